// WindowsOps: everything the program logic asks of the operating system.
//
// The logic in core/, registration_programs/ and cleanup/ calls nothing else,
// so it builds without windows.h and runs against the recording fake of the
// unit tests as well as against the Win32 implementation in core/win32/.
// Each operation carries the name of the Win32 call (or class-library facility)
// that does the work, and the records below have the Win32 layouts, which the
// Win32 implementation checks at compile time.
#ifndef VELMOR_CORE_WINDOWS_OPS_H
#define VELMOR_CORE_WINDOWS_OPS_H

#include <stddef.h>
#include <stdint.h>

#include "core/text.h"

namespace velmor {

using Handle = void*;
using RegistryKey = uintptr_t;

// STARTUPINFOA: 68 bytes on 32-bit Windows.
struct StartupInfo {
  uint32_t cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  uint32_t dwX;
  uint32_t dwY;
  uint32_t dwXSize;
  uint32_t dwYSize;
  uint32_t dwXCountChars;
  uint32_t dwYCountChars;
  uint32_t dwFillAttribute;
  uint32_t dwFlags;
  uint16_t wShowWindow;
  uint16_t cbReserved2;
  uint8_t* lpReserved2;
  Handle hStdInput;
  Handle hStdOutput;
  Handle hStdError;
};

// PROCESS_INFORMATION.
struct ProcessInformation {
  Handle hProcess;
  Handle hThread;
  uint32_t dwProcessId;
  uint32_t dwThreadId;
};

// OSVERSIONINFOA: 148 bytes.
struct OsVersionInfo {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};

constexpr uint32_t kVerPlatformWin32s = 0;
constexpr uint32_t kVerPlatformWin32Windows = 1;
constexpr uint32_t kVerPlatformWin32Nt = 2;

// HKEY_LOCAL_MACHINE is the 32-bit value 0x80000002, sign-extended on 64-bit.
constexpr RegistryKey kHkeyLocalMachine =
    static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483646)));
constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr long kErrorSuccess = 0;

// The class names the error report shows.
constexpr const char kEOSError[] = "EOSError";
constexpr const char kERegistryException[] = "ERegistryException";

class WindowsOps {
 public:
  // The process's current directory; empty when the platform gives none.
  virtual void GetCurrentDirectoryA(Text& directory) = 0;
  // The system and Windows folders; empty when the platform gives none.
  virtual void GetSystemDirectoryA(Text& directory) = 0;
  virtual void GetWindowsDirectoryA(Text& directory) = 0;

  // The file test: true only for an existing entry that is not a directory
  // and whose last-write time has a DOS date and time.
  virtual bool FileExists(const Text& path) = 0;

  // The result is not looked at by the logic; a missing folder leaves the
  // current directory as it was.
  virtual void SetCurrentDirectoryA(const Text& path) = 0;

  // Starts `application` with `commandLine` as its whole command line (never
  // null), inherited handles, no environment block, no current directory.
  virtual bool CreateProcessA(const Text& application, const char* commandLine,
                              StartupInfo& startup,
                              ProcessInformation& process) = 0;
  virtual void CloseHandle(Handle handle) = 0;
  virtual void DeleteFileA(const Text& path) = 0;
  virtual bool GetVersionExA(OsVersionInfo& version) = 0;

  virtual long RegOpenKeyExA(RegistryKey root, const char* subKey,
                             uint32_t access, RegistryKey* key) = 0;
  // `data` may be null to ask for the size only.
  virtual long RegQueryValueExA(RegistryKey key, const char* valueName,
                                uint32_t* type, uint8_t* data,
                                uint32_t* size) = 0;
  virtual long RegCloseKey(RegistryKey key) = 0;

  // A block of `size` bytes from the process heap, for what does not fit a
  // Text (a registry value may hold about 1 MiB); null when there is no
  // memory for it. Every block goes back through HeapFree.
  virtual void* HeapAlloc(size_t size) = 0;
  virtual void HeapFree(void* block) = 0;

  // Appends `text`, kept in UTF-16, in the system's ANSI code page
  // (WideCharToMultiByte with CP_ACP): a letter the code page lacks becomes
  // the system's best fit for it.
  virtual void WideCharToMultiByte(const char16_t* text, Text& narrow) = 0;

  // The modal message dialog; returns once the user has closed it.
  virtual void ShowMessage(const Text& message) = 0;

  // Raises EOSError for GetLastError(). Nothing catches it: the top-level
  // error report shows it and the process ends with exit code 1.
  [[noreturn]] virtual void RaiseLastOSError() = 0;
  // Raises an exception of the named class with the message, likewise uncaught.
  [[noreturn]] virtual void Raise(const char* className,
                                  const Text& message) = 0;

  // The process end.
  [[noreturn]] virtual void ExitProcess(uint32_t exitCode) = 0;

 protected:
  ~WindowsOps() = default;
};

}  // namespace velmor

#endif  // VELMOR_CORE_WINDOWS_OPS_H
