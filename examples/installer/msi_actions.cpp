// The custom actions of velmor-sample.wxs, in a DLL that the package keeps in
// its Binary table:
//
//   RunHelper           deferred: starts the helper named by CustomActionData
//                       (its full path) with the folder that holds it as its
//                       current directory, and waits until it and every tool
//                       it started have ended
//   CheckInstallFolder  immediate: refuses an installation folder that the
//                       system's ANSI code page cannot spell
//
// Windows Installer's own actions cannot do this: an exe action waits for
// the program alone, never for what it starts, and wixl has no way to give
// one a working folder. Built like the helpers: ANSI calls, no C runtime,
// only system DLLs (KERNEL32 and MSI).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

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

// Starts `program` in `folder` with the write end of a pipe as its one
// handle of ours, and waits until that pipe is broken. The helpers start
// their tools with handle inheritance, so each tool holds the write end as
// long as it runs: the pipe breaks only once the helper and the last of its
// tools have ended. Pipes and inherited handles work alike on every Windows
// that Windows Installer runs on, the 9x family too; job objects came only
// with Windows 2000. Gives the helper's exit code, or false and the system's
// error when it could not be started.
bool RunAndWait(const char* program, const char* folder, DWORD* exitCode, DWORD* error) {
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
    *error = GetLastError();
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
    *error = GetLastError();
    return false;
  }
  OwnedHandle handedOn(inheritable);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessA(program, nullptr, nullptr, nullptr, TRUE, 0, nullptr, folder,
                                      &startup, &process);
  *error = GetLastError();
  // The helper has its own copy now; ours would keep the pipe from breaking.
  handedOn.Close();
  if (!started) return false;
  const OwnedHandle thread(process.hThread);
  const OwnedHandle helper(process.hProcess);
  DWORD available = 0;
  while (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) Sleep(100);
  readEnd.Close();
  // The helper has closed its end, so it is ending; its exit code is set
  // once its process is signalled.
  WaitForSingleObject(helper.get(), INFINITE);
  GetExitCodeProcess(helper.get(), exitCode);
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

// CustomActionData: the helper's full path, "[INSTALLDIR]velmor-...exe". It
// runs in the folder that holds it, the installation folder, which is the
// one thing every helper needs. Fails when the helper cannot be started or
// ends with an exit code other than 0 (the package says whether that stops
// it); the log names the helper and the code either way.
extern "C" __declspec(dllexport) UINT __stdcall RunHelper(MSIHANDLE install) {
  char* program = PropertyA(install, "CustomActionData");
  char* separator = nullptr;
  for (char* c = program; c != nullptr && *c != '\0'; ++c) {
    // In a double-byte code page a backslash's byte can be a letter's second.
    if (IsDBCSLeadByte(static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
    } else if (*c == '\\') {
      separator = c;
    }
  }
  if (separator == nullptr || separator[1] == '\0') {
    Log(install, "RunHelper: CustomActionData names no program: [1]", program ? program : "");
    Release(program);
    return ERROR_INSTALL_FAILURE;
  }
  const char* helper = separator + 1;
  // The folder without the backslash, as GetCurrentDirectory gives it;
  // a drive's root keeps its own.
  const SIZE_T folderLength = static_cast<SIZE_T>(separator - program);
  const SIZE_T keep = folderLength == 2 && program[1] == ':' ? 3 : folderLength;
  char* folder = static_cast<char*>(Allocate(keep + 1));
  if (folder == nullptr) {
    Release(program);
    return ERROR_INSTALL_FAILURE;
  }
  for (SIZE_T i = 0; i < keep; ++i) folder[i] = program[i];

  DWORD exitCode = 0;
  DWORD error = 0;
  UINT result = ERROR_SUCCESS;
  if (!RunAndWait(program, folder, &exitCode, &error)) {
    Log(install, "[1] could not be started: system error [2]", helper, Decimal(error).start);
    result = ERROR_INSTALL_FAILURE;
  } else if (exitCode != 0) {
    Log(install, "[1] failed: exit code [2]", helper, Decimal(exitCode).start);
    result = ERROR_INSTALL_FAILURE;
  } else {
    Log(install, "[1] ended with exit code [2], and so did every tool it started", helper,
        Decimal(exitCode).start);
  }
  Release(folder);
  Release(program);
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
