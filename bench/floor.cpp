// Reference: the same CreateProcessA calls as one of the programs, and nothing
// else: no tool checks, no dialog, no registry. The starts come from the
// harness's table, generated for each floor (bench/CMakeLists.txt names the
// header and the program).
#include <windows.h>

#include VELMOR_FLOOR_STARTS_HEADER

namespace {

using velmor_behaviour::kInstall;
using velmor_behaviour::VELMOR_FLOOR_PROGRAM::kStarts;
using velmor_behaviour::kSystem;
using velmor_behaviour::kWindows;
using velmor_behaviour::Start;

void Join(char* out, const char* a, const char* b) {
  while (*a != '\0') *out++ = *a++;
  while (*b != '\0') *out++ = *b++;
  *out = '\0';
}

}  // namespace

extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
  char install[MAX_PATH + 1];
  char folder[MAX_PATH];
  char application[2 * MAX_PATH];
  char directory[2 * MAX_PATH];
  GetCurrentDirectoryA(sizeof install, install);
  for (const Start& start : kStarts) {
    if (start.folder == kSystem) GetSystemDirectoryA(folder, sizeof folder);
    if (start.folder == kWindows) GetWindowsDirectoryA(folder, sizeof folder);
    Join(application, start.folder == kInstall ? install : folder, start.file);
    Join(directory, install, start.workFolder);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessA(application, const_cast<char*>(start.arguments), nullptr, nullptr, TRUE,
                       0, nullptr, directory, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  ExitProcess(0);
}
