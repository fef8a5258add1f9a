// Starts the program named by its command line (after the helper's own name)
// through Win32Ops, and raises the OS error when the start fails, as a launch
// step does: the process then ends through the error box with exit code 1.
#include <windows.h>

#include "core/win32/error_report.h"
#include "core/win32/win32_ops.h"
#include "start_through_ops.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  velmor::InstallErrorReport();
  velmor::Win32Ops ops;
  velmor::ProcessInformation process;
  if (!velmor_test::StartThroughOps(ops, argv[1], process)) ops.RaiseLastOSError();
  ops.CloseHandle(process.hThread);
  ops.CloseHandle(process.hProcess);
  return 0;
}
