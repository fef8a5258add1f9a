// Starts a command line as a deployment tool starts an installer, and
// waits for it and everything it starts:
//
//   deployment_start COMMAND_LINE
//
// starts COMMAND_LINE exactly as given, the program named by its first
// word (an installer's "/D=" must stay unquoted, which Wine's own start
// from Linux would not leave it) and every letter as given, whatever the
// code page (a deployment tool starts an installer with a folder of any
// name), inside a job object. Prints "exit<TAB>code" when the process ends
// and "tree-ended" once it and everything it started have ended, and
// meanwhile "window<TAB>class<TAB>caption" for every top-level window that
// comes up visible, at any moment, and "running<TAB>program" for every
// process of the tree still running when the started process ended. Each
// time processes of the tree end, it prints "ended<TAB>program" for each,
// then "now" and a tab and a program for each one still running: an
// uninstaller that runs on from a copy of its own ends last, and whatever
// runs when it ends was not waited for. Ends with the process's exit code.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>

#include "owned_handle.h"

namespace {

using velmor_test::OwnedHandle;
using velmor_test::OwnedProcess;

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

// The job's processes as last seen, by id and program.
struct Members {
  DWORD ids[256];
  char programs[256][MAX_PATH];
  DWORD count;
};

// Reads the job's processes now into `now`; false when the job cannot say.
bool ReadMembers(HANDLE job, Members* now) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids = {};
  now->count = 0;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return false;
  }
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot.get(), &entry); more && now->count < 256;
       more = Process32Next(snapshot.get(), &entry)) {
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      if (ids.list.ProcessIdList[i] == entry.th32ProcessID) {
        now->ids[now->count] = entry.th32ProcessID;
        lstrcpynA(now->programs[now->count], entry.szExeFile, MAX_PATH);
        ++now->count;
      }
    }
  }
  return true;
}

bool HasMember(const Members& members, DWORD id) {
  for (DWORD i = 0; i < members.count; ++i) {
    if (members.ids[i] == id) return true;
  }
  return false;
}

// Prints the processes of `before` that are gone from `now`, and if any
// went, what still runs.
void PrintEnded(const Members& before, const Members& now) {
  bool any = false;
  for (DWORD i = 0; i < before.count; ++i) {
    if (!HasMember(now, before.ids[i])) {
      std::printf("ended\t%s\n", before.programs[i]);
      any = true;
    }
  }
  if (!any) return;
  std::printf("now");
  for (DWORD i = 0; i < now.count; ++i) std::printf("\t%s", now.programs[i]);
  std::printf("\n");
  std::fflush(stdout);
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
  // Static: two lists of 256 paths are too big for the stack's first page.
  static Members members[2];
  int current = 0;
  ReadMembers(job.get(), &members[current]);
  DWORD seenTotal = 1, seenActive = 1;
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
    if (accounting.TotalProcesses != seenTotal || accounting.ActiveProcesses != seenActive) {
      seenTotal = accounting.TotalProcesses;
      seenActive = accounting.ActiveProcesses;
      if (ReadMembers(job.get(), &members[1 - current])) {
        PrintEnded(members[current], members[1 - current]);
        current = 1 - current;
      }
    }
    if (exited && accounting.ActiveProcesses == 0) break;
    Sleep(50);
  }
  if (!failed) std::printf("tree-ended\n");
  return failed ? 99 : static_cast<int>(code);
}

}  // namespace

int main() {
  // The command line as given, not as the ANSI code page spells it.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  const int code = wide != nullptr && count == 2 ? Tree(wide[1]) : 64;
  LocalFree(wide);
  return code;
}
