// Reference: the same CreateProcessA calls as one of the programs, and nothing
// else: no tool checks, no dialog, no registry. FLOOR_PROGRAM picks which.
#include <windows.h>

namespace {

enum Folder { kSystem, kWindows, kInstall };

struct Start {
  Folder folder;
  const char* file;
  const char* workFolder;
  const char* arguments;
};

#define FLOOR_ac3filter_setup 1
#define FLOOR_ffdshow_setup 2
#define FLOOR_ffdshow_remove 3
#define FLOOR_cleanup 4

#if FLOOR_PROGRAM == FLOOR_ac3filter_setup
const Start kStarts[] = {{kSystem, "\\regsvr32.exe", "\\Filters\\AC3Filter", " /s ac3filter.ax"}};
#elif FLOOR_PROGRAM == FLOOR_ffdshow_setup
const Start kStarts[] = {{kSystem, "\\regsvr32.exe", "\\Filters\\ffdshow", " /s ffdshow.ax"},
                         {kWindows, "\\regedit.exe", "\\Filters\\ffdshow", " /s ffshow_Filetypes.reg"}};
#elif FLOOR_PROGRAM == FLOOR_ffdshow_remove
const Start kStarts[] = {{kSystem, "\\regsvr32.exe", "\\Filters\\ffdshow", " /u /s ffdshow.ax"}};
#elif FLOOR_PROGRAM == FLOOR_cleanup
const Start kStarts[] = {{kSystem, "\\regsvr32.exe", "\\Filters\\AC3Filter", " /u /s ac3filter.ax"},
                         {kSystem, "\\regsvr32.exe", "\\Filters\\ffdshow", " /s ffdshow.ax"},
                         {kSystem, "\\regsvr32.exe", "\\Filters", " /s cddareader.ax"},
                         {kInstall, "\\unins000.exe", "", ""}};
#else
#error "FLOOR_PROGRAM names no program"
#endif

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
