// Starts a program in a folder through Wine's own calls, where a Linux
// process cannot stand in since Wine's rules decide:
//
//   start_in_folder DIR PROGRAM
//
// makes DIR the current directory, prints what Wine made of it ("chdir",
// changed 0 or 1, the error code, the length, the current directory then),
// starts PROGRAM with no command line of its own, waits for it and ends
// with its exit code ("exit" line). Fields are separated by tabs.
#include <windows.h>

#include <cstdio>

#include "owned_handle.h"

namespace {

using velmor_test::OwnedProcess;

// Waits for a started process and gives its exit code.
DWORD AwaitExit(const OwnedProcess& process) {
  WaitForSingleObject(process.process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.process.get(), &code);
  return code;
}

int Start(const char* dir, const char* program) {
  SetLastError(0);
  const BOOL changed = SetCurrentDirectoryA(dir);
  const DWORD error = GetLastError();
  static char cwd[40000];
  const DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
  std::printf("chdir\t%d\t%lu\t%lu\t%s\n", changed ? 1 : 0, error, length, cwd);
  std::fflush(stdout);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(program, nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    std::printf("start-failed\t%lu\n", GetLastError());
    return 99;
  }
  const DWORD code = AwaitExit(OwnedProcess(started));
  std::printf("exit\t%lu\n", code);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return Start(argv[1], argv[2]);
  std::fprintf(stderr, "usage: start_in_folder DIR PROGRAM\n");
  return 2;
}
