// Starts the report helper named on its command line through Win32Ops, as a
// launch step starts a tool, and ends with the helper's exit code, or with 4
// when the helper has not ended within 30 seconds. It is itself started with
// a console of its own: the test program has none under Wine, and only in a
// console do the console and the process group a start gives the child show.
#include <windows.h>

#include "core/win32/win32_ops.h"
#include "start_through_ops.h"

namespace {

// The helper sends CTRL+C to the whole console, this process included.
BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  SetConsoleCtrlHandler(KeepRunning, TRUE);
  velmor::Win32Ops ops;
  velmor::ProcessInformation process;
  if (!velmor_test::StartThroughOps(ops, argv[1], process)) return 3;
  DWORD exitCode = 4;
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    TerminateProcess(process.hProcess, 4);
  }
  ops.CloseHandle(process.hThread);
  ops.CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
