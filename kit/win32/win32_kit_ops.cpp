#include "kit/win32/win32_kit_ops.h"

#include <windows.h>
#include <tlhelp32.h>

#include "kit/core/outcome.h"
#include "kit/win32/system_functions.h"

namespace velmor::kit {

// The core spells out the system's constants so that it builds without
// windows.h; these keep them from drifting apart.
static_assert(kMaxPath == MAX_PATH, "MAX_PATH");
static_assert(kInfinite == INFINITE, "INFINITE");
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER");
static_assert(kErrorInvalidFlags == ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS");
static_assert(kMsiSuccess == ERROR_SUCCESS, "ERROR_SUCCESS");
static_assert(kMsiInstallFailure == ERROR_INSTALL_FAILURE, "ERROR_INSTALL_FAILURE");
// The core's wide text is the system's.
static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 letters");
static_assert(sizeof(WindowId) == sizeof(HWND), "window handles");

namespace {

LPCWSTR Wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
HWND WindowOf(WindowId window) { return reinterpret_cast<HWND>(window); }

// A window that one of the tree's processes shows: a helper's message or
// error box.
struct WindowSearch {
  const ProcessTree* tree;
  HWND found;
};

BOOL CALLBACK FindTreeWindowIn(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (!IsWindowVisible(window) || !search->tree->Contains(process)) return TRUE;
  search->found = window;
  return FALSE;
}

struct TextCollection {
  void (*text)(void* context, char* line);
  void* context;
};

// A control's text, through the window's owner: a window of another process
// gives its controls' texts only when asked by message.
BOOL CALLBACK CollectStaticText(HWND control, LPARAM context) {
  const auto* collection = reinterpret_cast<const TextCollection*>(context);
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
  collection->text(collection->context, line);
  return TRUE;
}

void Close(Handle* handle) {
  if (*handle != nullptr) CloseHandle(*handle);
  *handle = nullptr;
}

}  // namespace

bool Win32KitOps::StartWithPipe(const char* program, char* commandLine, const char* folder,
                                Started* started, uint32_t* error) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    *error = GetLastError();
    return false;
  }
  // Only the write end is inheritable; the read end stays ours. The call
  // closes the source handle whether it succeeds or not, so it is given up.
  HANDLE self = GetCurrentProcess();
  HANDLE inheritable = nullptr;
  if (!DuplicateHandle(self, writeEnd, self, &inheritable, 0, TRUE,
                       DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) {
    *error = GetLastError();
    CloseHandle(readEnd);
    return false;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL done = CreateProcessA(program, commandLine, nullptr, nullptr, TRUE, 0, nullptr,
                                   folder, &startup, &process);
  *error = GetLastError();
  // The helper has its own copy now; ours would keep the pipe from breaking.
  CloseHandle(inheritable);
  if (!done) {
    CloseHandle(readEnd);
    return false;
  }
  *started = {readEnd, process.hProcess, process.hThread, process.dwProcessId};
  return true;
}

bool Win32KitOps::PipeOpen(const Started& started) {
  DWORD available = 0;
  return PeekNamedPipe(started.pipe, nullptr, 0, nullptr, &available, nullptr) != FALSE;
}

bool Win32KitOps::ListProcesses(void (*seen)(void* context, uint32_t id, uint32_t parent),
                                void* context) {
  using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using Walk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  const HMODULE kernel = Kernel32();
  const auto snapshot = reinterpret_cast<Snapshot>(LookUp(kernel, LookedUp::kCreateToolhelp32Snapshot));
  const auto first = reinterpret_cast<Walk>(LookUp(kernel, LookedUp::kProcess32First));
  const auto next = reinterpret_cast<Walk>(LookUp(kernel, LookedUp::kProcess32Next));
  if (snapshot == nullptr || first == nullptr || next == nullptr) return false;
  const HANDLE list = snapshot(TH32CS_SNAPPROCESS, 0);
  if (list == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = first(list, &entry); more; more = next(list, &entry)) {
    seen(context, entry.th32ProcessID, entry.th32ParentProcessID);
  }
  CloseHandle(list);
  return true;
}

WindowId Win32KitOps::FindTreeWindow(const ProcessTree& tree) {
  WindowSearch search = {&tree, nullptr};
  EnumWindows(FindTreeWindowIn, reinterpret_cast<LPARAM>(&search));
  return reinterpret_cast<WindowId>(search.found);
}

void Win32KitOps::ReadWindow(WindowId window, char* caption, size_t size,
                             void (*text)(void* context, char* line), void* context) {
  GetWindowTextA(WindowOf(window), caption, static_cast<int>(size));
  TextCollection collection = {text, context};
  EnumChildWindows(WindowOf(window), CollectStaticText, reinterpret_cast<LPARAM>(&collection));
}

void Win32KitOps::AnswerWindow(WindowId window) {
  PostMessageA(WindowOf(window), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void Win32KitOps::EndTree(const Started& started, const ProcessTree& tree) {
  TerminateProcess(started.process, ERROR_TIMEOUT);
  for (int i = 1; i < tree.size(); ++i) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, tree.at(i));
    if (process == nullptr) continue;
    TerminateProcess(process, ERROR_TIMEOUT);
    CloseHandle(process);
  }
}

uint32_t Win32KitOps::ExitCode(const Started& started, uint32_t waitMs) {
  WaitForSingleObject(started.process, waitMs);
  DWORD exitCode = 0;
  GetExitCodeProcess(started.process, &exitCode);
  return exitCode;
}

void Win32KitOps::ClosePipe(Started& started) { Close(&started.pipe); }

void Win32KitOps::CloseProcess(Started& started) {
  Close(&started.thread);
  Close(&started.process);
}

uint32_t Win32KitOps::TickCount() { return GetTickCount(); }
void Win32KitOps::Sleep(uint32_t ms) { ::Sleep(ms); }
uint32_t Win32KitOps::LastError() { return GetLastError(); }

uint32_t Win32KitOps::SystemFolder(char* folder, uint32_t size) {
  return GetSystemDirectoryA(folder, size);
}

Module Win32KitOps::LoadDll(const char* path) { return LoadLibraryA(path); }

void Win32KitOps::FreeDll(Module dll) {
  if (dll != nullptr) FreeLibrary(static_cast<HMODULE>(dll));
}

int Win32KitOps::WideToAnsi(const char16_t* text, char* ansi, int size, bool noBestFit,
                            bool* usedDefault) {
  BOOL used = FALSE;
  const int bytes =
      WideCharToMultiByte(CP_ACP, noBestFit ? WC_NO_BEST_FIT_CHARS : 0, Wide(text), -1, ansi,
                          size, nullptr, usedDefault != nullptr ? &used : nullptr);
  if (usedDefault != nullptr) *usedDefault = used != FALSE;
  return bytes;
}

int Win32KitOps::AnsiToWide(const char* ansi, char16_t* wide, int size) {
  return MultiByteToWideChar(CP_ACP, 0, ansi, -1, reinterpret_cast<LPWSTR>(wide), size);
}

bool Win32KitOps::IsLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != FALSE; }
uint32_t Win32KitOps::AnsiCodePage() { return GetACP(); }
bool Win32KitOps::On9x() { return (GetVersion() & 0x80000000) != 0; }
const char* Win32KitOps::AnsiCommandLine() { return GetCommandLineA(); }

const char16_t* Win32KitOps::WideCommandLine() {
  using WideCommandLine = LPWSTR(WINAPI*)();
  const auto wideCommandLine =
      reinterpret_cast<WideCommandLine>(LookUp(Kernel32(), LookedUp::kGetCommandLineW));
  return wideCommandLine != nullptr ? reinterpret_cast<const char16_t*>(wideCommandLine())
                                    : nullptr;
}

void* Win32KitOps::Allocate(size_t bytes) {
  return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void Win32KitOps::Release(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace velmor::kit
