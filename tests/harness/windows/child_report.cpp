// A started program that tells how it was started: its whole command line,
// a line feed, its current directory, written to the file named by
// VELMOR_CHILD_REPORT (the environment is inherited from the starter).
//
// With VELMOR_INHERITED_EVENT set to a handle value (hexadecimal), it also
// sets that event and adds a line saying whether it could: the value names
// the starter's event here only when the start let the child inherit it.
//
// With VELMOR_REPORT_CONSOLE set, two more lines: the ids of the other
// processes on its console ("no console" without one), and whether it takes
// a CTRL+C sent to that console, which a process started in a process group
// of its own ignores.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "owned_handle.h"

namespace {

HANDLE ctrlCTaken;

BOOL WINAPI TakeCtrlC(DWORD type) {
  if (type == CTRL_C_EVENT) SetEvent(ctrlCTaken);
  return TRUE;
}

void WriteText(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
}

void WriteConsoleLines(HANDLE file) {
  DWORD ids[64];
  const DWORD count = GetConsoleProcessList(ids, 64);
  if (count == 0) {
    WriteText(file, "\nno console");
  } else {
    WriteText(file, "\nother processes on the console:");
    for (DWORD i = 0; i < count && i < 64; ++i) {
      if (ids[i] == GetCurrentProcessId()) continue;
      char id[16];
      snprintf(id, sizeof id, " %lu", static_cast<unsigned long>(ids[i]));
      WriteText(file, id);
    }
  }
  // Sent to every process on the console, this one included; the starter
  // keeps running through its own handler.
  ctrlCTaken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(TakeCtrlC, TRUE);
  const char* line = "\nctrl-c not sent";
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    line = WaitForSingleObject(ctrlCTaken, 10000) == WAIT_OBJECT_0 ? "\nctrl-c taken"
                                                                   : "\nctrl-c ignored";
  }
  WriteText(file, line);
}

}  // namespace

int main() {
  char reportPath[MAX_PATH];
  if (GetEnvironmentVariableA("VELMOR_CHILD_REPORT", reportPath, sizeof reportPath) == 0) return 2;
  static char directory[32768];
  const DWORD directoryLength = GetCurrentDirectoryA(sizeof directory, directory);
  const char* commandLine = GetCommandLineA();
  char eventValue[32];
  const bool eventGiven =
      GetEnvironmentVariableA("VELMOR_INHERITED_EVENT", eventValue, sizeof eventValue) != 0;

  const velmor_test::OwnedHandle report(CreateFileA(reportPath, GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!report.valid()) return 3;
  const HANDLE file = report.get();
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
  if (GetEnvironmentVariableA("VELMOR_REPORT_CONSOLE", nullptr, 0) != 0) WriteConsoleLines(file);
  return 0;
}
