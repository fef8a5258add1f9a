// A started program that tells how it was started: its whole command line,
// a line feed, its current directory, written to the file named by
// VELMOR_CHILD_REPORT (the environment is inherited from the starter).
//
// With VELMOR_INHERITED_EVENT set to a handle value (hexadecimal), it also
// sets that event and adds a line saying whether it could: the value names
// the starter's event here only when the start let the child inherit it.
#include <windows.h>

#include <stdlib.h>

int main() {
  char reportPath[MAX_PATH];
  if (GetEnvironmentVariableA("VELMOR_CHILD_REPORT", reportPath, sizeof reportPath) == 0) return 2;
  static char directory[32768];
  const DWORD directoryLength = GetCurrentDirectoryA(sizeof directory, directory);
  const char* commandLine = GetCommandLineA();
  char eventValue[32];
  const bool eventGiven =
      GetEnvironmentVariableA("VELMOR_INHERITED_EVENT", eventValue, sizeof eventValue) != 0;

  HANDLE file = CreateFileA(reportPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written;
  WriteFile(file, commandLine, lstrlenA(commandLine), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  WriteFile(file, directory, directoryLength, &written, nullptr);
  if (eventGiven) {
    HANDLE event = reinterpret_cast<HANDLE>(
        static_cast<UINT_PTR>(strtoull(eventValue, nullptr, 16)));
    const char* line = SetEvent(event) ? "\nevent set" : "\nevent not set";
    WriteFile(file, line, lstrlenA(line), &written, nullptr);
  }
  CloseHandle(file);
  return 0;
}
