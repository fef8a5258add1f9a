// A stand-in for a helper that fails without a word: it ends at once with
// exit code 1, shows no window and starts nothing. A GUI program, as the
// helpers are, so that no console comes up for it. With
// VELMOR_TEST_HELPER_LOG (a Windows path) it first records how it was
// started, one line: its command line and its current directory, with a
// tab between, so that a test sees what the kit hands a helper.
#include <windows.h>

#include "log_append.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  static char line[MAX_PATH * 6];
  const char* commandLine = GetCommandLineA();
  int length = 0;
  for (; commandLine[length] != '\0' && length < MAX_PATH * 3; ++length) {
    line[length] = commandLine[length];
  }
  line[length++] = '\t';
  const DWORD folder = GetCurrentDirectoryA(MAX_PATH * 2, line + length);
  if (folder < MAX_PATH * 2) length += static_cast<int>(folder);
  line[length++] = '\r';
  line[length++] = '\n';
  velmor_test::AppendLogLine("VELMOR_TEST_HELPER_LOG", line, static_cast<DWORD>(length));
  return 1;
}
