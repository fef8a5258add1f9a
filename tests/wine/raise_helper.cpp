// Starts the program named by its command line (after the helper's own name)
// through Win32Ops, and raises the OS error when the start fails, as a launch
// step does: the process then ends through the error box with exit code 1.
#include <windows.h>

#include "core/win32/win32_ops.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  velmor::InstallErrorReport();
  velmor::Win32Ops ops;
  static velmor::Text program;
  program.Append(argv[1]);
  velmor::StartupInfo startup;
  velmor::FillZero(&startup, sizeof startup);
  startup.cb = sizeof startup;
  velmor::ProcessInformation process;
  if (!ops.CreateProcessA(program, " /s ffdshow.ax", startup, process)) ops.RaiseLastOSError();
  ops.CloseHandle(process.hThread);
  ops.CloseHandle(process.hProcess);
  return 0;
}
