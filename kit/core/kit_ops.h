// KitOps: everything the kit DLL's logic asks of the operating system.
//
// The logic in kit/core/ calls nothing else, so it builds without windows.h
// and runs against the recording fake of the unit tests as well as against
// the Win32 implementation in kit/win32/. Each operation names the Win32
// calls that do the work there.
#ifndef VELMOR_KIT_CORE_KIT_OPS_H_
#define VELMOR_KIT_CORE_KIT_OPS_H_

#include <stddef.h>
#include <stdint.h>

namespace velmor::kit {

using Handle = void*;
using Module = void*;
// A top-level window; 0 for none.
using WindowId = uintptr_t;
// An open registry key.
using RegistryKey = void*;

// MAX_PATH: what the ANSI calls give a path at most.
constexpr uint32_t kMaxPath = 260;
// INFINITE, for ExitCode's wait.
constexpr uint32_t kInfinite = 0xFFFFFFFF;
// The system's error codes the logic tells apart.
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInvalidFlags = 1004;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;

// A started helper: the read end of the pipe whose write end it inherited,
// its process and thread, and its process id.
struct Started {
  Handle pipe;
  Handle process;
  Handle thread;
  uint32_t id;
};

class KitOps;

// The processes of a helper's tree: the helper and, where the system can
// list processes (Windows 95 and 2000 and later, not NT 4.0), every process
// started from one of them. A process stays in once seen, so that a tool
// whose starter has ended is still known as ours.
class ProcessTree {
 public:
  explicit ProcessTree(uint32_t helper) { Add(helper); }

  bool Contains(uint32_t id) const {
    for (int i = 0; i < count_; ++i) {
      if (ids_[i] == id) return true;
    }
    return false;
  }

  int size() const { return count_; }
  uint32_t at(int i) const { return ids_[i]; }

  // Takes in the processes started since the last look.
  void Refresh(KitOps& ops);

 private:
  static void Seen(void* tree, uint32_t id, uint32_t parent);
  void Add(uint32_t id) {
    if (count_ < kMaxProcesses && !Contains(id)) ids_[count_++] = id;
  }

  static constexpr int kMaxProcesses = 64;
  uint32_t ids_[kMaxProcesses] = {};
  int count_ = 0;
};

class KitOps {
 public:
  // ---- a helper's tree ----------------------------------------------------
  // CreatePipe, DuplicateHandle and CreateProcessA: starts `program` with
  // `commandLine` (nullptr for none) in `folder`, inheriting handles, with
  // the pipe's write end as its one inheritable handle of ours, which it
  // and every tool it starts so hold until they end. False with the
  // system's error code when the pipe or the start fails; then nothing is
  // left open.
  virtual bool StartWithPipe(const char* program, char* commandLine, const char* folder,
                             Started* started, uint32_t* error) = 0;
  // PeekNamedPipe: false once every holder of the write end has ended.
  virtual bool PipeOpen(const Started& started) = 0;
  // CreateToolhelp32Snapshot, Process32First, Process32Next: `seen` for each
  // process that runs, with its parent's id. False where the system has no
  // process list.
  virtual bool ListProcesses(void (*seen)(void* context, uint32_t id, uint32_t parent),
                             void* context) = 0;
  // EnumWindows, GetWindowThreadProcessId, IsWindowVisible: a visible
  // top-level window of one of the tree's processes, or 0.
  virtual WindowId FindTreeWindow(const ProcessTree& tree) = 0;
  // GetWindowTextA, then EnumChildWindows, GetClassNameA and
  // SendMessageTimeoutA(WM_GETTEXT): the caption into `caption` (`size`
  // bytes), then `text` for each static control's text that is not empty,
  // as the window holds it.
  virtual void ReadWindow(WindowId window, char* caption, size_t size,
                          void (*text)(void* context, char* line), void* context) = 0;
  // PostMessageA(WM_COMMAND, IDOK): the OK button pressed.
  virtual void AnswerWindow(WindowId window) = 0;
  // TerminateProcess of the helper, then OpenProcess and TerminateProcess
  // of every other process of the tree.
  virtual void EndTree(const Started& started, const ProcessTree& tree) = 0;
  // WaitForSingleObject for up to `waitMs` (kInfinite: as long as it
  // takes), then GetExitCodeProcess.
  virtual uint32_t ExitCode(const Started& started, uint32_t waitMs) = 0;
  // CloseHandle of the read end; of the process and thread.
  virtual void ClosePipe(Started& started) = 0;
  virtual void CloseProcess(Started& started) = 0;

  // GetTickCount, Sleep, GetLastError.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual uint32_t LastError() = 0;

  // ---- folders and DLLs ---------------------------------------------------
  // GetSystemDirectoryA: what it returns (0 for no answer, `size` or more
  // for one that does not fit).
  virtual uint32_t SystemFolder(char* folder, uint32_t size) = 0;
  // LoadLibraryA and FreeLibrary.
  virtual Module LoadDll(const char* path) = 0;
  virtual void FreeDll(Module dll) = 0;

  // ---- the system's ANSI code page ----------------------------------------
  // WideCharToMultiByte(CP_ACP) of `text` with its NUL into `ansi` (`size`
  // bytes; 0 only measures), with WC_NO_BEST_FIT_CHARS when `noBestFit`;
  // `usedDefault`, when given, tells whether a letter was missing. The
  // bytes written or needed, or 0 with LastError.
  virtual int WideToAnsi(const char16_t* text, char* ansi, int size, bool noBestFit,
                         bool* usedDefault) = 0;
  // MultiByteToWideChar(CP_ACP) of `ansi` with its NUL, likewise.
  virtual int AnsiToWide(const char* ansi, char16_t* wide, int size) = 0;
  // IsDBCSLeadByte, GetACP.
  virtual bool IsLeadByte(uint8_t byte) = 0;
  virtual uint32_t AnsiCodePage() = 0;
  // GetVersion: the 9x family, where every name is in the code page already
  // and the wide calls are missing.
  virtual bool On9x() = 0;
  // GetCommandLineA; GetCommandLineW, nullptr where the system lacks it.
  virtual const char* AnsiCommandLine() = 0;
  virtual const char16_t* WideCommandLine() = 0;

  // ---- memory ----------------------------------------------------------------
  // HeapAlloc (zeroed) and HeapFree on the process heap; nullptr when there
  // is no memory. Release takes nullptr too.
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Release(void* block) = 0;

  // ---- files, by paths in the code page ---------------------------------------
  // CreateFileA, GetFileSize, ReadFile: the whole file into a block that
  // Allocate gave (the caller releases it; one byte more than the file,
  // zeroed), its size in `size`. 0, or the system's error code:
  // kErrorFileTooLarge for a file over `maxBytes`.
  virtual uint32_t ReadWholeFile(const char* path, uint32_t maxBytes, uint8_t** data,
                                 uint32_t* size) = 0;
  // CreateFileA(CREATE_NEW), WriteFile: a new file that holds `data`; 0 or
  // the error (kErrorFileExists when there is one). A file a failed write
  // cut short is deleted again.
  virtual uint32_t WriteNewFile(const char* path, const uint8_t* data, uint32_t size) = 0;
  // GetFileAttributesA, DeleteFileA; RemoveDirectoryA, which removes only
  // an empty folder.
  virtual bool FileExists(const char* path) = 0;
  virtual uint32_t RemoveFile(const char* path) = 0;
  virtual bool RemoveEmptyFolder(const char* path) = 0;

  // ---- the registry -------------------------------------------------------------
  // Names in UTF-16; on the 9x family, whose registry and calls are the
  // code page's, they go through the ANSI calls in the code page, and a
  // value's data as the registry holds it there.
  //
  // RegOpenKeyExW, or with `create` RegCreateKeyExW, which makes the keys
  // missing on the way: `path` below the root numbered `root` (the low bits
  // of its HKEY: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, ...; "" the root
  // itself), for reading, and writing too with `write`. On 64-bit Windows
  // in the registry's 32-bit view (KEY_WOW64_32KEY), where the helpers'
  // 32-bit regedit writes. 0 or the error (kErrorFileNotFound: no such key).
  virtual uint32_t OpenKey(int root, const char16_t* path, bool write, bool create,
                           RegistryKey* key) = 0;
  virtual void CloseKey(RegistryKey key) = 0;
  // RegQueryValueExW of `name` ("" the default value): its type and up to
  // *size bytes of its data into `data` (nullptr only measures), *size then
  // what it holds. 0, kErrorMoreData, or the error (kErrorFileNotFound: no
  // such value).
  virtual uint32_t QueryValue(RegistryKey key, const char16_t* name, uint32_t* type,
                              uint8_t* data, uint32_t* size) = 0;
  // RegSetValueExW, RegDeleteValueW.
  virtual uint32_t SetValue(RegistryKey key, const char16_t* name, uint32_t type,
                            const uint8_t* data, uint32_t size) = 0;
  virtual uint32_t DeleteValue(RegistryKey key, const char16_t* name) = 0;
  // RegDeleteKeyW: the subkey `name` of `key`. Only for a key that holds
  // nothing: the 9x family's call would delete whatever it holds.
  virtual uint32_t DeleteKey(RegistryKey key, const char16_t* name) = 0;
  // RegEnumKeyExW, RegEnumValueW: the name of the subkey or value numbered
  // `index` into `name` (`size` letters, its NUL among them). 0,
  // kErrorNoMoreItems past the last, or the error.
  virtual uint32_t EnumKey(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) = 0;
  virtual uint32_t EnumValue(RegistryKey key, uint32_t index, char16_t* name,
                             uint32_t size) = 0;

 protected:
  ~KitOps() = default;
};

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_KIT_OPS_H_
