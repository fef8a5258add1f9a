// A stand-in for a started tool (regsvr32.exe, regedit.exe, the uninstaller):
// it records how it was started, so that a test can see the exact program
// path, command line and current directory that the child really got.
//
//   VELMOR_TEST_LOG       file to append to (a Windows path); nothing is
//                         recorded without it
//   VELMOR_TEST_DELAY_MS  stay alive this long after the "started" line,
//                         then write an "ended" line
//
// One line per event, fields separated by tabs:
//   started|ended  creation-time  tick  pid  module-path  "command line"  cwd
// The creation time (100 ns units) orders the starts even when the stand-ins
// write their lines in another order.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_append.h"

namespace {

void Record(const char* event) {
  if (GetEnvironmentVariableA("VELMOR_TEST_LOG", nullptr, 0) == 0) return;

  char module[MAX_PATH * 2] = "";
  GetModuleFileNameA(nullptr, module, sizeof module);
  char cwd[MAX_PATH * 2] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  const char* commandLine = GetCommandLineA();

  FILETIME creation = {}, exit = {}, kernel = {}, user = {};
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  const unsigned long long created =
      (static_cast<unsigned long long>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;

  static char line[8192];
  int length = std::snprintf(line, sizeof line, "%s\t%llu\t%llu\t%lu\t%s\t\"%s\"\t%s\r\n",
                             event, created,
                             static_cast<unsigned long long>(GetTickCount64()),
                             GetCurrentProcessId(), module, commandLine, cwd);
  if (length < 0) return;
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  velmor_test::AppendLogLine("VELMOR_TEST_LOG", line, static_cast<DWORD>(length));
}

}  // namespace

int main() {
  Record("started");
  char delay[32];
  DWORD n = GetEnvironmentVariableA("VELMOR_TEST_DELAY_MS", delay, sizeof delay);
  if (n > 0 && n < sizeof delay) {
    Sleep(static_cast<DWORD>(std::strtoul(delay, nullptr, 10)));
    Record("ended");
  }
  return 0;
}
