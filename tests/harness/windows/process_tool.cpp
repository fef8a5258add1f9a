// The process tool: Windows-side help for the tests where a Linux process
// cannot stand in, since Wine's own rules and texts decide.
//
//   start DIR PROGRAM  make DIR the current directory, print what Wine made
//                      of it, start PROGRAM with no command line of its own,
//                      wait for it and end with its exit code
//   hold FILE GUARD    open FILE without FILE_SHARE_DELETE, print "held",
//                      and keep it open while the file GUARD exists (60 s at
//                      most); a Linux process holding a file blocks no
//                      deletion under Wine, a Windows one does
//   systext CODE       write the system's text for the error CODE, exactly
//                      as the OS error fetches it (system_text.h), not yet
//                      cut, and nothing else
//   tree COMMAND_LINE  start COMMAND_LINE exactly as given, the program
//                      named by its first word (an installer's "/D=" must
//                      stay unquoted, which Wine's own start from Linux would
//                      not leave it) and every letter as given, whatever the
//                      code page (a deployment tool starts an installer with
//                      a folder of any name), inside a job object, as a
//                      deployment tool starts an installer and waits for it: prints
//                      "exit<TAB>code" when the process ends and "tree-ended"
//                      once it and everything it started have ended, and
//                      meanwhile "window<TAB>class<TAB>caption" for every top-level
//                      window that comes up visible, at any moment, and
//                      "running<TAB>program" for every process of the tree
//                      still running when the started process ended; ends
//                      with the process's exit code
//
// Output lines go to stdout, fields separated by tabs.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "owned_handle.h"
#include "system_text.h"

namespace {

using velmor_test::OwnedHandle;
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

// The visible top-level windows seen so far, each printed once (once
// `print` is set: those there before the start are only noted).
struct WindowWatch {
  HWND seen[256];
  int count;
  bool print;
};

BOOL CALLBACK NoteVisibleWindow(HWND window, LPARAM parameter) {
  WindowWatch* watch = reinterpret_cast<WindowWatch*>(parameter);
  if (!IsWindowVisible(window)) return TRUE;
  for (int i = 0; i < watch->count; ++i) {
    if (watch->seen[i] == window) return TRUE;
  }
  if (watch->count < 256) watch->seen[watch->count++] = window;
  if (!watch->print) return TRUE;
  char className[128] = "";
  GetClassNameA(window, className, sizeof className);
  char caption[512] = "";
  GetWindowTextA(window, caption, sizeof caption);
  std::printf("window\t%s\t%s\n", className, caption);
  std::fflush(stdout);
  return TRUE;
}

// The programs of the job's processes that run now, one line each.
void PrintRunning(HANDLE job) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids = {};
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    std::printf("job-failed\t%lu\n", GetLastError());
    return;
  }
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      if (ids.list.ProcessIdList[i] == entry.th32ProcessID) {
        std::printf("running\t%s\n", entry.szExeFile);
      }
    }
  }
}

int Tree(wchar_t* commandLine) {
  const OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (!job.valid()) {
    std::printf("job-failed\t%lu\n", GetLastError());
    return 99;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &started)) {
    std::printf("start-failed\t%lu\n", GetLastError());
    return 99;
  }
  const OwnedProcess process(started);
  if (!AssignProcessToJobObject(job.get(), process.process.get())) {
    std::printf("job-failed\t%lu\n", GetLastError());
    TerminateProcess(process.process.get(), 99);
    return 99;
  }
  // What was there before is no window of the started process's.
  WindowWatch watch = {};
  EnumWindows(NoteVisibleWindow, reinterpret_cast<LPARAM>(&watch));
  watch.print = true;
  ResumeThread(process.thread.get());

  bool exited = false;
  DWORD code = 0;
  bool failed = false;
  for (;;) {
    EnumWindows(NoteVisibleWindow, reinterpret_cast<LPARAM>(&watch));
    if (!exited && WaitForSingleObject(process.process.get(), 0) == WAIT_OBJECT_0) {
      exited = true;
      GetExitCodeProcess(process.process.get(), &code);
      std::printf("exit\t%lu\n", code);
      PrintRunning(job.get());
      std::fflush(stdout);
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
      std::printf("job-failed\t%lu\n", GetLastError());
      failed = true;
      break;
    }
    if (exited && accounting.ActiveProcesses == 0) break;
    Sleep(50);
  }
  if (!failed) std::printf("tree-ended\n");
  return failed ? 99 : static_cast<int>(code);
}

int Hold(const char* file, const char* guard) {
  const OwnedHandle held(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held.valid()) {
    std::printf("open-failed\t%lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && GetFileAttributesA(guard) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(50);
  }
  return 0;
}

int SystemText(const char* code) {
  const std::string text = velmor_test::RawSystemText(std::strtoul(code, nullptr, 10));
  if (text.empty()) return 1;
  // Past the C runtime, whose text mode would turn each "\n" into "\r\n".
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
  return written == text.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "start") == 0) return Start(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "systext") == 0) return SystemText(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "tree") == 0) {
    // The command line as given, not as the ANSI code page spells it.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    const int code = wide != nullptr && count == 3 ? Tree(wide[2]) : 64;
    LocalFree(wide);
    return code;
  }
  std::fprintf(stderr,
               "usage: start DIR PROGRAM | hold FILE GUARD | systext CODE | tree COMMAND_LINE\n");
  return 2;
}
