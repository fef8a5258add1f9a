// The Win32 implementation of KitOps, over the calls the DLL imports and
// the few it looks up by name (system_functions.h).
#ifndef VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_
#define VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_

#include "kit/core/kit_ops.h"

namespace velmor::kit {

class Win32KitOps final : public KitOps {
 public:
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
};

}  // namespace velmor::kit

#endif  // VELMOR_KIT_WIN32_WIN32_KIT_OPS_H_
