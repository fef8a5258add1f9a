#include "kit/win32/win32_kit_ops.h"

#include <windows.h>
#include <tlhelp32.h>

#include "kit/core/outcome.h"
#include "kit/core/paths.h"
#include "kit/win32/system_functions.h"

namespace velmor::kit {

// The core spells out the system's constants so that it builds without
// windows.h; these keep them from drifting apart.
static_assert(kMaxPath == MAX_PATH, "MAX_PATH");
static_assert(kInfinite == INFINITE, "INFINITE");
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER");
static_assert(kErrorInvalidFlags == ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS");
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND");
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY");
static_assert(kErrorFileExists == ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS");
static_assert(kErrorFileTooLarge == ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE");
static_assert(kErrorMoreData == ERROR_MORE_DATA, "ERROR_MORE_DATA");
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS");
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

// The registry's 32-bit view, where the helpers' 32-bit regedit writes on
// 64-bit Windows; 32-bit Windows XP and later ignore the flag, and earlier
// systems do not know it.
constexpr REGSAM kWow64_32Key = 0x0200;
REGSAM ViewAccess() {
  const DWORD version = GetVersion();
  const DWORD major = version & 0xFF;
  const DWORD minor = (version >> 8) & 0xFF;
  const bool xpOrLater = (version & 0x80000000) == 0 && (major > 5 || (major == 5 && minor >= 1));
  return xpOrLater ? kWow64_32Key : 0;
}

// The registry calls, with a name as either the Unicode or the ANSI call
// takes it.
using OpenKeyCall = LONG(WINAPI*)(HKEY, const void*, DWORD, REGSAM, HKEY*);
using CreateKeyCall = LONG(WINAPI*)(HKEY, const void*, DWORD, void*, DWORD, REGSAM, void*,
                                    HKEY*, DWORD*);
using CloseKeyCall = LONG(WINAPI*)(HKEY);
using QueryValueCall = LONG(WINAPI*)(HKEY, const void*, DWORD*, DWORD*, BYTE*, DWORD*);
using SetValueCall = LONG(WINAPI*)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
using NameCallType = LONG(WINAPI*)(HKEY, const void*);
using EnumCall = LONG(WINAPI*)(HKEY, DWORD, void*, DWORD*, DWORD*, void*, void*, void*);

HKEY KeyOf(RegistryKey key) { return static_cast<HKEY>(key); }

}  // namespace

Win32KitOps::~Win32KitOps() { FreeDll(advapi_); }

// A name as the registry call takes it: the UTF-16 text itself, or on the
// 9x family its spelling in the code page, from the heap (*ansi, which the
// caller releases). nullptr when it could not be spelt.
const void* Win32KitOps::CallName(const char16_t* name, char** ansi) {
  *ansi = nullptr;
  if (!On9x()) return name;
  const int bytes = WideToAnsi(name, nullptr, 0, false, nullptr);
  *ansi = bytes > 0 ? static_cast<char*>(Allocate(static_cast<size_t>(bytes))) : nullptr;
  return *ansi != nullptr && WideToAnsi(name, *ansi, bytes, false, nullptr) > 0 ? *ansi : nullptr;
}

void* Win32KitOps::Registry(int unicode) {
  if (advapi_ == nullptr) advapi_ = LoadSystemDll(*this, "advapi32.dll");
  // The ANSI call stands right after the Unicode one; RegCloseKey is both.
  const int call = unicode + (unicode != static_cast<int>(LookedUp::kRegCloseKey) && On9x());
  return reinterpret_cast<void*>(LookUp(static_cast<HMODULE>(advapi_),
                                        static_cast<LookedUp>(call)));
}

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

uint32_t Win32KitOps::ReadWholeFile(const char* path, uint32_t maxBytes, uint8_t** data,
                                    uint32_t* size) {
  *data = nullptr;
  *size = 0;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD high = 0;
  const DWORD bytes = GetFileSize(file, &high);
  uint32_t error = bytes == 0xFFFFFFFF ? GetLastError() : 0;
  if (error == 0 && (high != 0 || bytes > maxBytes)) error = kErrorFileTooLarge;
  auto* block = error == 0 ? static_cast<uint8_t*>(Allocate(bytes + 1)) : nullptr;
  if (error == 0 && block == nullptr) error = ERROR_NOT_ENOUGH_MEMORY;
  DWORD read = 0;
  if (block != nullptr && (!ReadFile(file, block, bytes, &read, nullptr) || read != bytes)) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_HANDLE_EOF;
    Release(block);
    block = nullptr;
  }
  CloseHandle(file);
  *data = block;
  *size = block != nullptr ? bytes : 0;
  return error;
}

uint32_t Win32KitOps::WriteNewFile(const char* path, const uint8_t* data, uint32_t size) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  uint32_t error = 0;
  if (!WriteFile(file, data, size, &written, nullptr) || written != size) {
    error = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
  }
  CloseHandle(file);
  if (error != 0) DeleteFileA(path);
  return error;
}

bool Win32KitOps::FileExists(const char* path) { return GetFileAttributesA(path) != 0xFFFFFFFF; }

uint32_t Win32KitOps::RemoveFile(const char* path) {
  return DeleteFileA(path) ? 0 : GetLastError();
}

bool Win32KitOps::RemoveEmptyFolder(const char* path) { return RemoveDirectoryA(path) != FALSE; }

uint32_t Win32KitOps::OpenKey(int root, const char16_t* path, bool write, bool create,
                              RegistryKey* key) {
  const HKEY base = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u | root));
  const REGSAM access = KEY_READ | (write ? KEY_WRITE : 0) | ViewAccess();
  char* ansi = nullptr;
  const void* name = CallName(path, &ansi);
  void* call = Registry(int(create ? LookedUp::kRegCreateKeyExW : LookedUp::kRegOpenKeyExW));
  HKEY opened = nullptr;
  DWORD made = 0;
  LONG error = ERROR_INVALID_NAME;
  if (call != nullptr && name != nullptr) {
    error = create ? reinterpret_cast<CreateKeyCall>(call)(base, name, 0, nullptr, 0, access,
                                                           nullptr, &opened, &made)
                   : reinterpret_cast<OpenKeyCall>(call)(base, name, 0, access, &opened);
  }
  Release(ansi);
  // The 9x family tells a missing key so at times.
  if (error == ERROR_BADKEY) error = ERROR_FILE_NOT_FOUND;
  *key = error == ERROR_SUCCESS ? opened : nullptr;
  return static_cast<uint32_t>(error);
}

void Win32KitOps::CloseKey(RegistryKey key) {
  const auto call = reinterpret_cast<CloseKeyCall>(Registry(int(LookedUp::kRegCloseKey)));
  if (call != nullptr && key != nullptr) call(KeyOf(key));
}

uint32_t Win32KitOps::QueryValue(RegistryKey key, const char16_t* name, uint32_t* type,
                                 uint8_t* data, uint32_t* size) {
  const auto call = reinterpret_cast<QueryValueCall>(Registry(int(LookedUp::kRegQueryValueExW)));
  char* ansi = nullptr;
  const void* called = CallName(name, &ansi);
  DWORD kind = 0;
  DWORD bytes = *size;
  const LONG error = call != nullptr && called != nullptr
                         ? call(KeyOf(key), called, nullptr, &kind, data, &bytes)
                         : ERROR_INVALID_NAME;
  Release(ansi);
  *type = kind;
  *size = bytes;
  return static_cast<uint32_t>(error);
}

uint32_t Win32KitOps::SetValue(RegistryKey key, const char16_t* name, uint32_t type,
                               const uint8_t* data, uint32_t size) {
  const auto call = reinterpret_cast<SetValueCall>(Registry(int(LookedUp::kRegSetValueExW)));
  char* ansi = nullptr;
  const void* called = CallName(name, &ansi);
  const LONG error = call != nullptr && called != nullptr
                         ? call(KeyOf(key), called, 0, type, data, size)
                         : ERROR_INVALID_NAME;
  Release(ansi);
  return static_cast<uint32_t>(error);
}

uint32_t Win32KitOps::NameCall(int unicode, RegistryKey key, const char16_t* name) {
  const auto call = reinterpret_cast<NameCallType>(Registry(unicode));
  char* ansi = nullptr;
  const void* called = CallName(name, &ansi);
  const LONG error =
      call != nullptr && called != nullptr ? call(KeyOf(key), called) : ERROR_INVALID_NAME;
  Release(ansi);
  return static_cast<uint32_t>(error);
}

uint32_t Win32KitOps::DeleteValue(RegistryKey key, const char16_t* name) {
  return NameCall(int(LookedUp::kRegDeleteValueW), key, name);
}

uint32_t Win32KitOps::DeleteKey(RegistryKey key, const char16_t* name) {
  return NameCall(int(LookedUp::kRegDeleteKeyW), key, name);
}

uint32_t Win32KitOps::EnumName(int unicode, RegistryKey key, uint32_t index, char16_t* name,
                               uint32_t size) {
  const auto call = reinterpret_cast<EnumCall>(Registry(unicode));
  if (call == nullptr) return ERROR_PROC_NOT_FOUND;
  DWORD letters = size;
  if (!On9x()) {
    return static_cast<uint32_t>(
        call(KeyOf(key), index, name, &letters, nullptr, nullptr, nullptr, nullptr));
  }
  // A name in the code page takes up to two bytes a letter.
  DWORD bytes = 2 * size;
  auto* ansi = static_cast<char*>(Allocate(bytes));
  if (ansi == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  LONG error = call(KeyOf(key), index, ansi, &bytes, nullptr, nullptr, nullptr, nullptr);
  if (error == ERROR_SUCCESS && AnsiToWide(ansi, name, static_cast<int>(size)) == 0) {
    error = ERROR_MORE_DATA;
  }
  Release(ansi);
  return static_cast<uint32_t>(error);
}

uint32_t Win32KitOps::EnumKey(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) {
  return EnumName(int(LookedUp::kRegEnumKeyExW), key, index, name, size);
}

uint32_t Win32KitOps::EnumValue(RegistryKey key, uint32_t index, char16_t* name,
                                uint32_t size) {
  return EnumName(int(LookedUp::kRegEnumValueW), key, index, name, size);
}

}  // namespace velmor::kit
