// The Win32 implementation of KitOps, over the calls the DLL imports and
// the few it looks up by name (system_functions.h).
#ifndef VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_
#define VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_

#include "kit/core/kit_ops.h"

namespace velmor::kit {

class Win32KitOps final : public KitOps {
 public:
  Win32KitOps() = default;
  ~Win32KitOps();
  Win32KitOps(const Win32KitOps&) = delete;
  Win32KitOps& operator=(const Win32KitOps&) = delete;

  bool StartWithPipe(const char* program, char* commandLine, const char* folder,
                     Started* started, uint32_t* error) override;
  bool PipeOpen(const Started& started) override;
  bool ListProcesses(void (*seen)(void* context, uint32_t id, uint32_t parent),
                     void* context) override;
  WindowId FindTreeWindow(const ProcessTree& tree) override;
  void ReadWindow(WindowId window, char* caption, size_t size,
                  void (*text)(void* context, char* line), void* context) override;
  void AnswerWindow(WindowId window) override;
  void EndTree(const Started& started, const ProcessTree& tree) override;
  uint32_t ExitCode(const Started& started, uint32_t waitMs) override;
  void ClosePipe(Started& started) override;
  void CloseProcess(Started& started) override;
  uint32_t TickCount() override;
  void Sleep(uint32_t ms) override;
  uint32_t LastError() override;
  uint32_t SystemFolder(char* folder, uint32_t size) override;
  Module LoadDll(const char* path) override;
  void FreeDll(Module dll) override;
  int WideToAnsi(const char16_t* text, char* ansi, int size, bool noBestFit,
                 bool* usedDefault) override;
  int AnsiToWide(const char* ansi, char16_t* wide, int size) override;
  bool IsLeadByte(uint8_t byte) override;
  uint32_t AnsiCodePage() override;
  bool On9x() override;
  const char* AnsiCommandLine() override;
  const char16_t* WideCommandLine() override;
  void* Allocate(size_t bytes) override;
  void Release(void* block) override;
  uint32_t ReadWholeFile(const char* path, uint32_t maxBytes, uint8_t** data,
                         uint32_t* size) override;
  uint32_t WriteNewFile(const char* path, const uint8_t* data, uint32_t size) override;
  bool FileExists(const char* path) override;
  uint32_t RemoveFile(const char* path) override;
  bool RemoveEmptyFolder(const char* path) override;
  uint32_t OpenKey(int root, const char16_t* path, bool write, bool create,
                   RegistryKey* key) override;
  void CloseKey(RegistryKey key) override;
  uint32_t QueryValue(RegistryKey key, const char16_t* name, uint32_t* type, uint8_t* data,
                      uint32_t* size) override;
  uint32_t SetValue(RegistryKey key, const char16_t* name, uint32_t type, const uint8_t* data,
                    uint32_t size) override;
  uint32_t DeleteValue(RegistryKey key, const char16_t* name) override;
  uint32_t DeleteKey(RegistryKey key, const char16_t* name) override;
  uint32_t EnumKey(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) override;
  uint32_t EnumValue(RegistryKey key, uint32_t index, char16_t* name, uint32_t size) override;

 private:
  // A registry call from ADVAPI32, loaded on first use by its full path:
  // `unicode`, or its ANSI twin on the 9x family.
  void* Registry(int unicode);
  const void* CallName(const char16_t* name, char** ansi);
  // RegDeleteValueW or RegDeleteKeyW, which take a key and a name alone.
  uint32_t NameCall(int unicode, RegistryKey key, const char16_t* name);
  // An enumeration's name into `name`: RegEnumKeyExW or RegEnumValueW, on
  // the 9x family the ANSI call and its name in the code page.
  uint32_t EnumName(int unicode, RegistryKey key, uint32_t index, char16_t* name,
                    uint32_t size);

  Module advapi_ = nullptr;
};

}  // namespace velmor::kit

#endif  // VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_
