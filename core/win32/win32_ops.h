// The Win32 implementation of WindowsOps, over the ANSI calls.
#ifndef VELMOR_CORE_WIN32_WIN32_OPS_H
#define VELMOR_CORE_WIN32_WIN32_OPS_H

#include "core/windows_ops.h"

namespace velmor {

// Holds no state of its own, so an instance can live on the stack.
class Win32Ops final : public WindowsOps {
 public:
  void GetCurrentDirectoryA(Text& directory) override;
  void GetSystemDirectoryA(Text& directory) override;
  void GetWindowsDirectoryA(Text& directory) override;
  bool FileExists(const Text& path) override;
  void SetCurrentDirectoryA(const Text& path) override;
  bool CreateProcessA(const Text& application, const char* commandLine,
                      StartupInfo& startup, ProcessInformation& process) override;
  void CloseHandle(Handle handle) override;
  void DeleteFileA(const Text& path) override;
  bool GetVersionExA(OsVersionInfo& version) override;
  // Sets *key to 0 on failure. The ADVAPI32 calls are looked up on first use, and a failed lookup
  // ends the process instead of returning an error.
  long RegOpenKeyExA(RegistryKey root, const char* subKey, uint32_t access,
                     RegistryKey* key) override;
  // `size` goes in as the room in `data` and is overwritten with the system's answer, whatever the
  // result.
  long RegQueryValueExA(RegistryKey key, const char* valueName, uint32_t* type,
                        uint8_t* data, uint32_t* size) override;
  long RegCloseKey(RegistryKey key) override;
  void* HeapAlloc(size_t size) override;
  void HeapFree(void* block) override;
  // Converts through a 256-byte buffer that also holds the terminator; when the conversion fails,
  // `narrow` stays unchanged.
  void WideCharToMultiByte(const char16_t* text, Text& narrow) override;
  void ShowMessage(const Text& message) override;
  // Reads GetLastError first, so call it before another system call can replace the code.
  [[noreturn]] void RaiseLastOSError() override;
  [[noreturn]] void Raise(const char* className, const Text& message) override;
  [[noreturn]] void ExitProcess(uint32_t exitCode) override;
};

}  // namespace velmor

#endif  // VELMOR_CORE_WIN32_WIN32_OPS_H
