#include "kit/win32/helper_wait.h"

#include <tlhelp32.h>

#include "kit/win32/bounded_text.h"
#include "kit/win32/system_functions.h"

namespace velmor::kit {

namespace {

// A kernel handle closed when its owner goes.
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

void ProcessTree::Refresh() {
  using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using Walk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  const HMODULE kernel = Kernel32();
  const auto snapshot = reinterpret_cast<Snapshot>(LookUp(kernel, LookedUp::kCreateToolhelp32Snapshot));
  const auto first = reinterpret_cast<Walk>(LookUp(kernel, LookedUp::kProcess32First));
  const auto next = reinterpret_cast<Walk>(LookUp(kernel, LookedUp::kProcess32Next));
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
// error box.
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

// A text on one line: each line break becomes a blank (CR LF one blank), so
// that a window's text is one line of the log and of the installer's details.
// No byte of a double-byte letter is a CR or an LF.
void OnOneLine(char* text) {
  char* out = text;
  char before = '\0';
  for (const char* in = text; *in != '\0'; ++in) {
    const char c = *in;
    if (c != '\r' && c != '\n') {
      *out++ = c;
    } else if (c == '\r' || before != '\r') {
      *out++ = ' ';
    }
    before = c;
  }
  *out = '\0';
}

// A control's text, through the window's owner: a window of another process
// gives its controls' texts only when asked by message.
BOOL CALLBACK CollectStaticText(HWND control, LPARAM context) {
  auto* text = reinterpret_cast<WindowText*>(context);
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
  OnOneLine(line);
  text->Append(text->length == 0 ? "" : " ");
  text->Append(line);
  return TRUE;
}

// What `window` says: its caption, then the texts it shows.
void TextOf(HWND window, WindowText* text) {
  char caption[256] = "";
  GetWindowTextA(window, caption, sizeof caption);
  WindowText body;
  EnumChildWindows(window, CollectStaticText, reinterpret_cast<LPARAM>(&body));
  text->Clear();
  text->Append("\"").Append(caption).Append("\": ").Append(body.chars);
}

void Say(const Report& report, const char* name, const char* what, const char* number = "",
         const char* more = "", const char* window = nullptr) {
  LineText text;
  text.Append(name).Append(what).Append(number).Append(more);
  report.line(report.context, Line{text.chars, name, window});
}

// Logs a window of the tree and answers it with OK, as the person who is
// not there would.
void AnswerWindow(const Report& report, const char* name, HWND window) {
  WindowText text;
  TextOf(window, &text);
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  Say(report, name, " showed a window, answered with OK: ", text.chars, "", text.chars);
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
// the 9x and the NT family; job objects came only with Windows 2000.
// Meanwhile every window the tree shows is logged and answered, and a tree
// still running after the time limit is ended.
bool RunAndWait(const char* name, const char* program, char* commandLine, const char* folder,
                DWORD seconds, const Report& report) {
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
    Say(report, name, " could not be started: system error ", Decimal(GetLastError()).start);
    return false;
  }
  OwnedHandle readEnd(readHandle);
  OwnedHandle writeEnd(writeHandle);
  // Only the write end is inheritable; the read end stays ours. The call
  // closes the source handle whether it succeeds or not, so it is given up.
  HANDLE self = GetCurrentProcess();
  HANDLE inheritable = nullptr;
  if (!DuplicateHandle(self, writeEnd.Release(), self, &inheritable, 0, TRUE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
    Say(report, name, " could not be started: system error ", Decimal(GetLastError()).start);
    return false;
  }
  OwnedHandle handedOn(inheritable);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program, commandLine, nullptr, nullptr, TRUE, 0, nullptr,
                                      folder, &startup, &process);
  const DWORD error = GetLastError();
  // The helper has its own copy now; ours would keep the pipe from breaking.
  handedOn.Close();
  if (!started) {
    Say(report, name, " could not be started: system error ", Decimal(error).start);
    return false;
  }
  const OwnedHandle thread(process.hThread);
  const OwnedHandle helperProcess(process.hProcess);
  ProcessTree tree(process.dwProcessId);
  const DWORD limitMs = seconds * 1000;
  const DWORD start = GetTickCount();
  HWND answered[8] = {};
  int windows = 0;
  bool overTime = false;
  DWORD available = 0;
  while (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) {
    tree.Refresh();
    WindowSearch search = {&tree, nullptr};
    EnumWindows(FindTreeWindow, reinterpret_cast<LPARAM>(&search));
    bool seen = false;
    for (int i = 0; i < windows && i < 8; ++i) seen = seen || answered[i] == search.found;
    if (search.found != nullptr && !seen) {
      AnswerWindow(report, name, search.found);
      answered[windows++ % 8] = search.found;
    } else if (search.found != nullptr) {
      // Still up: the answer has not arrived yet, or was not taken.
      PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    if (GetTickCount() - start >= limitMs) {
      overTime = true;
      EndTree(&tree, helperProcess.get());
      break;
    }
    Sleep(200);
  }
  readEnd.Close();
  // The helper has closed its end, so it is ending; its exit code is set
  // once its process is signalled.
  WaitForSingleObject(helperProcess.get(), overTime ? 10000 : INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(helperProcess.get(), &exitCode);
  const Decimal code(exitCode);
  if (overTime) {
    Say(report, name, " and its tools had not ended after ", Decimal(seconds).start,
        " seconds (HELPERTIMELIMIT): ended");
  } else if (windows != 0) {
    Say(report, name, " failed: it showed a window, exit code ", code.start);
  } else if (exitCode != 0) {
    Say(report, name, " failed: exit code ", code.start);
  } else {
    Say(report, name, " ended with exit code 0, and so did every tool it started");
    return true;
  }
  return false;
}

}  // namespace

bool RunHelperIn(const char* folder, const char* helper, DWORD seconds, const Report& report) {
  PathText program;
  JoinPath(&program, folder, helper);
  // No command line: the helpers read none, and every installer starts
  // them alike.
  return RunAndWait(helper, program.chars, nullptr, folder, seconds, report);
}

bool UnregisterModuleIn(const char* folder, const char* module, DWORD seconds,
                        const Report& report) {
  const char* name = "regsvr32.exe /u";
  char system[MAX_PATH] = "";
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    Say(report, name, " could not be started: system error ", Decimal(GetLastError()).start);
    return false;
  }
  PathText program;
  JoinPath(&program, system, "regsvr32.exe");
  LineText commandLine;
  commandLine.Append("\"").Append(program.chars).Append("\" /u /s \"").Append(module).Append("\"");
  return RunAndWait(name, program.chars, commandLine.chars, folder, seconds, report);
}

}  // namespace velmor::kit
