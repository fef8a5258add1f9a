// A started program that tells how it was started: its whole command line,
// a line feed, its current directory, written to the file named by
// VELMOR_CHILD_REPORT (the environment is inherited from the starter).
#include <windows.h>

int main() {
  char reportPath[MAX_PATH];
  if (GetEnvironmentVariableA("VELMOR_CHILD_REPORT", reportPath, sizeof reportPath) == 0) return 2;
  static char directory[32768];
  const DWORD directoryLength = GetCurrentDirectoryA(sizeof directory, directory);
  const char* commandLine = GetCommandLineA();

  HANDLE file = CreateFileA(reportPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written;
  WriteFile(file, commandLine, lstrlenA(commandLine), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  WriteFile(file, directory, directoryLength, &written, nullptr);
  CloseHandle(file);
  return 0;
}
