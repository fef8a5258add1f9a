// The custom actions of velmor-sample.wxs, in a DLL that the package keeps in
// its Binary table:
//
//   RunHelper           deferred: starts the helper named by CustomActionData
//                       with the folder that holds it as its current
//                       directory, and waits until it and every tool it
//                       started have ended
//   UnregisterModule    rollback: unregisters the module named by
//                       CustomActionData with the system's regsvr32.exe, in
//                       the module's folder, and waits likewise
//   CheckInstallFolder  immediate: refuses an installation folder that the
//                       system's ANSI code page cannot spell
//
// A deployment runs the deferred actions where nobody sees a window (the
// installer service, in session 0 on Vista and later): a helper's message
// or error box there would wait for ever. So every window the helper's tree
// shows is written to the log, answered with OK and fails the action, and a
// tree not done within HELPERTIMELIMIT seconds is ended and fails it too.
//
// Windows Installer's own actions cannot do this: an exe action waits for
// the program alone, never for what it starts. Built like the helpers: no C
// runtime, only system DLLs (KERNEL32, USER32 and MSI). Every call is ANSI
// but the two wide ones CheckInstallFolder needs, MsiGetPropertyW and
// MsiRecordSetStringW, which every Windows Installer from 2.0 on has, the
// 9x family's too.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

namespace {

// A kernel handle closed when its owner goes. The DLL ships on its own, so
// it has its own rather than the test harness's.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  // For a call that closes the handle itself.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
void Release(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// A property's value from the process heap, or nullptr. The length asked
// for first counts characters; a double-byte code page may need twice that
// in bytes.
char* PropertyA(MSIHANDLE install, const char* name) {
  char none[1] = "";
  DWORD length = 0;
  UINT result = MsiGetPropertyA(install, name, none, &length);
  if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return nullptr;
  DWORD size = (length + 1) * 2;
  char* value = static_cast<char*>(Allocate(size));
  if (value == nullptr) return nullptr;
  if (MsiGetPropertyA(install, name, value, &size) != ERROR_SUCCESS) {
    Release(value);
    return nullptr;
  }
  return value;
}

// A line in the installer's log. Names and numbers go in as fields, not into
// the record's template, so that brackets in a folder name are not read as
// properties.
void Log(MSIHANDLE install, const char* format, const char* first, const char* second = "") {
  MSIHANDLE record = MsiCreateRecord(2);
  if (record == 0) return;
  MsiRecordSetStringA(record, 0, format);
  MsiRecordSetStringA(record, 1, first);
  MsiRecordSetStringA(record, 2, second);
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

// An exit code or error code in decimal, whole: a crash's 3221225477 too.
struct Decimal {
  explicit Decimal(DWORD value) {
    char* end = text + sizeof text - 1;
    *end = '\0';
    do {
      *--end = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    start = end;
  }
  char text[12];
  const char* start;
};

// How long a helper and its tools may take, in seconds, when the package
// gives no HELPERTIMELIMIT.
constexpr DWORD kDefaultTimeLimit = 300;

// What one deferred action is told: "LIMIT;UILEVEL;PATH", the time limit in
// seconds, the install's UILevel and a full path. The path comes last and is
// taken whole, so a ';' in a folder name does no harm.
struct ActionData {
  DWORD timeLimit;
  // The installer shows its own dialogs (reduced or full UI), so a person
  // at this machine can read an error message; at basic UI or none nobody
  // may be there to answer one.
  bool installerDialogs;
  const char* path;
};

bool ReadActionData(char* data, ActionData* action) {
  char* fields[2] = {};
  char* c = data;
  for (int field = 0; field < 2; ++field) {
    fields[field] = c;
    while (c != nullptr && *c != '\0' && *c != ';') ++c;
    if (c == nullptr || *c != ';') return false;
    *c++ = '\0';
  }
  DWORD limit = 0;
  for (const char* digit = fields[0]; *digit >= '0' && *digit <= '9' && limit < 100000; ++digit) {
    limit = limit * 10 + static_cast<DWORD>(*digit - '0');
  }
  action->timeLimit = limit != 0 ? limit : kDefaultTimeLimit;
  action->installerDialogs =
      (fields[1][0] == '4' || fields[1][0] == '5') && fields[1][1] == '\0';
  action->path = c;
  return *c != '\0';
}

// The processes of the helper's tree: the helper and, where the system can
// list processes (Windows 95 and 2000 and later, not NT 4.0), every process
// started from one of them. A process stays in once seen, so that a tool
// whose starter has ended is still known as ours.
class ProcessTree {
 public:
  explicit ProcessTree(DWORD helper) { Add(helper); }

  bool Contains(DWORD id) const {
    for (int i = 0; i < count_; ++i) {
      if (ids_[i] == id) return true;
    }
    return false;
  }

  int size() const { return count_; }
  DWORD at(int i) const { return ids_[i]; }

  // Takes in the processes started since the last look.
  void Refresh();

 private:
  void Add(DWORD id) {
    if (count_ < kMaxProcesses && !Contains(id)) ids_[count_++] = id;
  }

  static constexpr int kMaxProcesses = 64;
  DWORD ids_[kMaxProcesses] = {};
  int count_ = 0;
};

// The process list is looked up by name, as NT 4.0's KERNEL32 has none; the
// names stand in a table that the API check of the tests reads.
constexpr char kLookedUpFunctions[] =
    "velmor system functions\0kernel32.dll\0"
    "\0" "0CreateToolhelp32Snapshot"
    "\0" "0Process32First"
    "\0" "0Process32Next"
    "\0";

const char* LookedUpName(int function) {
  const char* name = kLookedUpFunctions;
  // Past the mark, the DLL's name and the empty name that ends the DLLs.
  for (int skip = 0; skip < 3 + function; ++skip) {
    while (*name != '\0') ++name;
    ++name;
  }
  return name + 1;  // past the DLL's number
}

void ProcessTree::Refresh() {
  using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using Walk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  const auto snapshot = reinterpret_cast<Snapshot>(GetProcAddress(kernel, LookedUpName(0)));
  const auto first = reinterpret_cast<Walk>(GetProcAddress(kernel, LookedUpName(1)));
  const auto next = reinterpret_cast<Walk>(GetProcAddress(kernel, LookedUpName(2)));
  if (snapshot == nullptr || first == nullptr || next == nullptr) return;
  // A child can be listed before its parent: look again until nothing new.
  for (int before = -1; before != count_;) {
    before = count_;
    OwnedHandle list(snapshot(TH32CS_SNAPPROCESS, 0));
    if (list.get() == INVALID_HANDLE_VALUE) {
      list.Release();
      return;
    }
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = first(list.get(), &entry); more; more = next(list.get(), &entry)) {
      if (entry.th32ProcessID != 0 && Contains(entry.th32ParentProcessID)) {
        Add(entry.th32ProcessID);
      }
    }
  }
}

// A window that one of the tree's processes shows: a helper's message or
// error box, which in a deployment nobody may see (on Vista and later the
// installer service runs the actions in session 0).
struct WindowSearch {
  const ProcessTree* tree;
  HWND found;
};

BOOL CALLBACK FindTreeWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (!IsWindowVisible(window) || !search->tree->Contains(process)) return TRUE;
  search->found = window;
  return FALSE;
}

// A bounded text, appended to piece by piece.
struct Text {
  char chars[2048];
  SIZE_T length;

  void Append(const char* more) {
    for (; *more != '\0' && length + 1 < sizeof chars; ++more) chars[length++] = *more;
    chars[length] = '\0';
  }
};

// A control's text, through the window's owner: a window of another process
// gives its controls' texts only when asked by message.
BOOL CALLBACK CollectStaticText(HWND control, LPARAM context) {
  auto* text = reinterpret_cast<Text*>(context);
  char kind[16] = "";
  GetClassNameA(control, kind, sizeof kind);
  if (lstrcmpiA(kind, "Static") != 0) return TRUE;
  char line[1024] = "";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, sizeof line, reinterpret_cast<LPARAM>(line),
                           SMTO_ABORTIFHUNG, 2000, &copied) ||
      line[0] == '\0') {
    return TRUE;
  }
  line[sizeof line - 1] = '\0';
  text->Append(text->length == 0 ? "" : " ");
  text->Append(line);
  return TRUE;
}

// What `window` says: its caption, then the texts it shows.
void WindowText(HWND window, Text* text) {
  text->length = 0;
  text->chars[0] = '\0';
  char caption[256] = "";
  GetWindowTextA(window, caption, sizeof caption);
  Text body = {};
  EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&body));
  text->Append("\"");
  text->Append(caption);
  text->Append("\": ");
  text->Append(body.chars);
}

// How a run of a helper ended.
enum class RunEnd { kEnded, kNotStarted, kOverTime };

struct Run {
  RunEnd end;
  DWORD exitCode;   // kEnded
  DWORD error;      // kNotStarted
  int windows;      // windows that came up and were answered
};

// Logs a window of the tree and answers it with OK, as the person who is
// not there would; a person at this machine sees its text from the
// installer, whose own messages reach them.
void AnswerWindow(MSIHANDLE install, const ActionData& action, const char* helper, HWND window) {
  Text text;
  WindowText(window, &text);
  Log(install, "[1] showed a window, answered with OK: [2]", helper, text.chars);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  if (!action.installerDialogs) return;
  MSIHANDLE record = MsiCreateRecord(2);
  if (record == 0) return;
  MsiRecordSetStringA(record, 0, "[1] stopped with this message: [2]");
  MsiRecordSetStringA(record, 1, helper);
  MsiRecordSetStringA(record, 2, text.chars);
  MsiProcessMessage(install,
                    static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
                    record);
  MsiCloseHandle(record);
}

// Ends every process of the tree that still runs.
void EndTree(ProcessTree* tree, HANDLE helper) {
  tree->Refresh();
  TerminateProcess(helper, ERROR_TIMEOUT);
  for (int i = 1; i < tree->size(); ++i) {
    OwnedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, tree->at(i)));
    if (process.get() != nullptr) TerminateProcess(process.get(), ERROR_TIMEOUT);
  }
}

// Starts `program` with `commandLine` in `folder`, with the write end of a
// pipe as its one handle of ours, and waits until that pipe is broken. The
// helpers start their tools with handle inheritance, so each tool holds the
// write end as long as it runs: the pipe breaks only once the helper and the
// last of its tools have ended. Pipes and inherited handles work alike on
// every Windows that Windows Installer runs on, the 9x family too; job
// objects came only with Windows 2000. Meanwhile every window the tree
// shows is logged and answered, and a tree still running after the time
// limit is ended.
Run RunAndWait(MSIHANDLE install, const ActionData& action, const char* helper,
               const char* program, char* commandLine, const char* folder) {
  Run run = {RunEnd::kNotStarted, 0, 0, 0};
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
    run.error = GetLastError();
    return run;
  }
  OwnedHandle readEnd(readHandle);
  OwnedHandle writeEnd(writeHandle);
  // Only the write end is inheritable; the read end stays ours. The call
  // closes the source handle whether it succeeds or not, so it is given up.
  HANDLE self = GetCurrentProcess();
  HANDLE inheritable = nullptr;
  if (!DuplicateHandle(self, writeEnd.Release(), self, &inheritable, 0, TRUE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
    run.error = GetLastError();
    return run;
  }
  OwnedHandle handedOn(inheritable);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program, commandLine, nullptr, nullptr, TRUE, 0, nullptr,
                                      folder, &startup, &process);
  run.error = GetLastError();
  // The helper has its own copy now; ours would keep the pipe from breaking.
  handedOn.Close();
  if (!started) return run;
  run.end = RunEnd::kEnded;
  const OwnedHandle thread(process.hThread);
  const OwnedHandle helperProcess(process.hProcess);
  ProcessTree tree(process.dwProcessId);
  const DWORD limitMs = action.timeLimit * 1000;
  const DWORD start = GetTickCount();
  HWND answered[8] = {};
  int answeredCount = 0;
  DWORD available = 0;
  while (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) {
    tree.Refresh();
    WindowSearch search = {&tree, nullptr};
    EnumWindows(FindTreeWindow, reinterpret_cast<LPARAM>(&search));
    bool seen = false;
    for (int i = 0; i < answeredCount && i < 8; ++i) seen = seen || answered[i] == search.found;
    if (search.found != nullptr && !seen) {
      AnswerWindow(install, action, helper, search.found);
      answered[answeredCount++ % 8] = search.found;
      ++run.windows;
    } else if (search.found != nullptr) {
      // Still up: the answer has not arrived yet, or was not taken.
      PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    if (GetTickCount() - start >= limitMs) {
      run.end = RunEnd::kOverTime;
      EndTree(&tree, helperProcess.get());
      break;
    }
    Sleep(200);
  }
  readEnd.Close();
  // The helper has closed its end, so it is ending; its exit code is set
  // once its process is signalled.
  WaitForSingleObject(helperProcess.get(), run.end == RunEnd::kOverTime ? 10000 : INFINITE);
  GetExitCodeProcess(helperProcess.get(), &run.exitCode);
  return run;
}

// The installer's answer to a run: ERROR_SUCCESS only when the helper and
// its tools ended by themselves, showed nothing and the helper's exit code
// is 0. A helper that stops with a message ends with 0 all the same, so the
// window is what tells.
UINT Judge(MSIHANDLE install, const ActionData& action, const char* helper, const Run& run) {
  switch (run.end) {
    case RunEnd::kNotStarted:
      Log(install, "[1] could not be started: system error [2]", helper,
          Decimal(run.error).start);
      return ERROR_INSTALL_FAILURE;
    case RunEnd::kOverTime:
      Log(install, "[1] and its tools had not ended after [2] seconds (HELPERTIMELIMIT): ended",
          helper, Decimal(action.timeLimit).start);
      return ERROR_INSTALL_FAILURE;
    case RunEnd::kEnded:
      break;
  }
  if (run.windows != 0) {
    Log(install, "[1] failed: it showed a window, exit code [2]", helper,
        Decimal(run.exitCode).start);
    return ERROR_INSTALL_FAILURE;
  }
  if (run.exitCode != 0) {
    Log(install, "[1] failed: exit code [2]", helper, Decimal(run.exitCode).start);
    return ERROR_INSTALL_FAILURE;
  }
  Log(install, "[1] ended with exit code [2], and so did every tool it started", helper,
      Decimal(run.exitCode).start);
  return ERROR_SUCCESS;
}

// The last backslash of `path`, or nullptr; in a double-byte code page a
// backslash's byte can be a letter's second.
const char* LastSeparator(const char* path) {
  const char* separator = nullptr;
  for (const char* c = path; *c != '\0'; ++c) {
    if (IsDBCSLeadByte(static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
    } else if (*c == '\\') {
      separator = c;
    }
  }
  return separator;
}

// The folder of `path` without the backslash, as GetCurrentDirectory gives
// it (a drive's root keeps its own), from the process heap.
char* FolderOf(const char* path, const char* separator) {
  const SIZE_T length = static_cast<SIZE_T>(separator - path);
  const SIZE_T keep = length == 2 && path[1] == ':' ? 3 : length;
  char* folder = static_cast<char*>(Allocate(keep + 1));
  if (folder != nullptr) {
    for (SIZE_T i = 0; i < keep; ++i) folder[i] = path[i];
  }
  return folder;
}

// CustomActionData read into `action`, `*data` to be released by the
// caller; false, logged, when it names no file.
bool ActionDataOf(MSIHANDLE install, const char* entry, char** data, ActionData* action,
                  const char** separator) {
  *data = PropertyA(install, "CustomActionData");
  if (*data != nullptr) Log(install, "[1]: [2]", entry, *data);
  *separator = nullptr;
  if (*data != nullptr && ReadActionData(*data, action)) {
    *separator = LastSeparator(action->path);
  }
  if (*separator == nullptr || (*separator)[1] == '\0') {
    Log(install, "[1]: CustomActionData is not LIMIT;UILEVEL;full path", entry);
    return false;
  }
  return true;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// `text` in the system's ANSI code page, into `ansi` (`size` bytes; 0 only
// measures). WC_NO_BEST_FIT_CHARS makes a look-alike ("ü" as "u" under 1251)
// a missing letter, which `lost` tells. Where the flag is refused (the 9x
// family; UTF-8 as the system code page, an option of Windows 10 and later)
// the conversion goes without it: the round trip tells all the same.
int ToAnsi(const wchar_t* text, char* ansi, int size, bool* lost) {
  BOOL usedDefault = FALSE;
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi, size, nullptr,
                                  &usedDefault);
  if (bytes == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FLAGS || error == ERROR_INVALID_PARAMETER) {
      usedDefault = FALSE;
      bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, size, nullptr, nullptr);
    }
  }
  *lost = usedDefault != FALSE;
  return bytes;
}

// Whether `text` comes back unchanged from the system's ANSI code page.
bool SurvivesAnsiCodePage(const wchar_t* text) {
  bool lost = false;
  const int bytes = ToAnsi(text, nullptr, 0, &lost);
  if (bytes <= 0 || lost) return false;
  char* ansi = static_cast<char*>(Allocate(bytes));
  bool survives = false;
  if (ansi != nullptr && ToAnsi(text, ansi, bytes, &lost) == bytes && !lost) {
    const int characters = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    wchar_t* back = characters > 0 ? static_cast<wchar_t*>(Allocate(characters * sizeof(wchar_t)))
                                   : nullptr;
    survives = back != nullptr && MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, characters) > 0 &&
               SameText(text, back);
    Release(back);
  }
  Release(ansi);
  return survives;
}

}  // namespace

// CustomActionData: "LIMIT;UILEVEL;[INSTALLDIR]velmor-...exe", the helper's
// full path last. It runs in the folder that holds it, the installation
// folder, which is the one thing every helper needs. Fails when the helper
// cannot be started, shows a window, is not done within the time limit or
// ends with an exit code other than 0 (the package says whether that stops
// it); the log names the helper and what happened either way.
extern "C" __declspec(dllexport) UINT __stdcall RunHelper(MSIHANDLE install) {
  char* data = nullptr;
  ActionData action = {};
  const char* separator = nullptr;
  if (!ActionDataOf(install, "RunHelper", &data, &action, &separator)) {
    Release(data);
    return ERROR_INSTALL_FAILURE;
  }
  const char* helper = separator + 1;
  char* folder = FolderOf(action.path, separator);
  UINT result = ERROR_INSTALL_FAILURE;
  if (folder != nullptr) {
    result = Judge(install, action, helper,
                   RunAndWait(install, action, helper, action.path, nullptr, folder));
  }
  Release(folder);
  Release(data);
  return result;
}

// The rollback of a helper that registered a module alone: CustomActionData
// "LIMIT;UILEVEL;[INSTALLDIR]...\module.ax". Starts the system's
// regsvr32.exe with " /u /s" and the module's name, in the module's folder,
// as the helpers start it, and waits as RunHelper does.
extern "C" __declspec(dllexport) UINT __stdcall UnregisterModule(MSIHANDLE install) {
  char* data = nullptr;
  ActionData action = {};
  const char* separator = nullptr;
  if (!ActionDataOf(install, "UnregisterModule", &data, &action, &separator)) {
    Release(data);
    return ERROR_INSTALL_FAILURE;
  }
  const char* module = separator + 1;
  char* folder = FolderOf(action.path, separator);
  Text program = {};
  program.length = GetSystemDirectoryA(program.chars, MAX_PATH);
  UINT result = ERROR_INSTALL_FAILURE;
  if (folder != nullptr && program.length != 0 && program.length < MAX_PATH) {
    program.Append("\\regsvr32.exe");
    Text commandLine = {};
    commandLine.Append("\"");
    commandLine.Append(program.chars);
    commandLine.Append("\" /u /s \"");
    commandLine.Append(module);
    commandLine.Append("\"");
    result = Judge(install, action, "regsvr32.exe /u",
                   RunAndWait(install, action, "regsvr32.exe /u", program.chars,
                              commandLine.chars, folder));
  }
  Release(folder);
  Release(data);
  return result;
}

// The helpers know their folder only as the system's ANSI code page spells
// it (they call only ANSI functions): a folder it cannot spell comes back to
// them as "?" characters and none of their work finds its files. So the
// folder is refused before anything is copied.
extern "C" __declspec(dllexport) UINT __stdcall CheckInstallFolder(MSIHANDLE install) {
  // Here, and only here, these actions call wide functions: the check needs
  // the folder as the user gave it, before any code page has changed it.
  wchar_t none[1] = L"";
  DWORD length = 0;
  UINT got = MsiGetPropertyW(install, L"INSTALLDIR", none, &length);
  wchar_t* folder = nullptr;
  if (got == ERROR_MORE_DATA || got == ERROR_SUCCESS) {
    DWORD size = length + 1;
    folder = static_cast<wchar_t*>(Allocate(size * sizeof(wchar_t)));
    if (folder != nullptr &&
        MsiGetPropertyW(install, L"INSTALLDIR", folder, &size) != ERROR_SUCCESS) {
      Release(folder);
      folder = nullptr;
    }
  }
  if (folder == nullptr) {
    Log(install, "CheckInstallFolder: INSTALLDIR could not be read", "");
    return ERROR_INSTALL_FAILURE;
  }
  if (SurvivesAnsiCodePage(folder)) {
    Release(folder);
    return ERROR_SUCCESS;
  }
  // The folder goes into the record wide as well, for the message box of an
  // install with a window; the log is written in the code page all the same.
  MSIHANDLE record = MsiCreateRecord(2);
  if (record != 0) {
    MsiRecordSetStringA(record, 0,
                        "The folder \"[1]\" cannot be used: its name has letters that this "
                        "system's code page ([2]) cannot spell, and the package's helpers know "
                        "their folder only as that code page spells it. Choose a folder whose "
                        "name has only letters of that code page, such as English letters.");
    MsiRecordSetStringW(record, 1, folder);
    MsiRecordSetStringA(record, 2, Decimal(GetACP()).start);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    char* uiLevel = PropertyA(install, "UILevel");
    // 2 is no window at all; any other level shows the reason in a box.
    if (uiLevel != nullptr && !(uiLevel[0] == '2' && uiLevel[1] == '\0')) {
      const auto box = static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR);
      MsiProcessMessage(install, box, record);
    }
    Release(uiLevel);
    MsiCloseHandle(record);
  }
  Release(folder);
  return ERROR_INSTALL_FAILURE;
}

// No C runtime: the DLL's own entry, which has nothing to set up.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
