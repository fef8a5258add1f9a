// Win32Ops against the real platform (this tree's Wine): the file test, the
// folder queries, process starts, registry values read through the heap and
// the registry errors' texts in the system's code page.
#include <windows.h>

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "core/registry_reader.h"
#include "core/win32/error_report.h"
#include "core/win32/win32_ops.h"
#include "gtest/gtest.h"
#include "system_text.h"
#include "win32_test_support.h"

namespace {

using velmor::Text;
using velmor::Win32Ops;
using velmor_test::ScratchFolder;

// Text is large; the tests keep theirs off the stack.
Text& Scratch() {
  static Text text;
  return text;
}

FILETIME LocalTimeToFileTime(WORD year, WORD month, WORD day) {
  SYSTEMTIME local{};
  local.wYear = year;
  local.wMonth = month;
  local.wDay = day;
  local.wHour = 12;
  FILETIME localTime;
  FILETIME utc;
  SystemTimeToFileTime(&local, &localTime);
  LocalFileTimeToFileTime(&localTime, &utc);
  return utc;
}

void SetLastWriteTime(const std::string& path, const FILETIME& time) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// ---- the file test ----

enum class Entry { File, Folder, Missing, FileFrom1975, FileFrom1980 };

struct FileCase {
  const char* name;
  Entry entry;
  bool exists;
};

void MakeEntry(Entry entry, const std::string& path) {
  switch (entry) {
    case Entry::File:
      velmor_test::WriteTextFile(path, "MZ");
      break;
    case Entry::Folder:
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
      break;
    case Entry::Missing:
      break;
    case Entry::FileFrom1975:
      velmor_test::WriteTextFile(path, "MZ");
      SetLastWriteTime(path, LocalTimeToFileTime(1975, 6, 1));
      break;
    case Entry::FileFrom1980:
      velmor_test::WriteTextFile(path, "MZ");
      SetLastWriteTime(path, LocalTimeToFileTime(1980, 1, 2));
      break;
  }
}

class FileExistsTest : public testing::TestWithParam<FileCase> {
 protected:
  // The case's entry, made in a scratch folder, as the path FileExists gets.
  Text& EntryPath() {
    path_ = folder_.Join("regsvr32.exe");
    MakeEntry(GetParam().entry, path_);
    Text& text = Scratch();
    text.Clear();
    text.Append(path_.c_str());
    return text;
  }

  ScratchFolder folder_;
  std::string path_;
};

TEST_P(FileExistsTest, FindsOnlyFilesWithADosTime) {
  Text& text = EntryPath();
  Win32Ops ops;
  EXPECT_EQ(ops.FileExists(text), GetParam().exists) << path_;
}

// The blocks in use on the process heap. A search left open stays there:
// Wine keeps no directory handle open for a search without wildcards (and
// reports no handle count), but its search handle is a heap block with
// buffers of its own.
size_t BusyHeapBlocks() {
  HANDLE heap = GetProcessHeap();
  size_t blocks = 0;
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
  }
  HeapUnlock(heap);
  return blocks;
}

TEST_P(FileExistsTest, LeavesNoSearchOpen) {
  Text& text = EntryPath();
  Win32Ops ops;
  // The first call may fill the platform's caches.
  ops.FileExists(text);
  const int kCalls = 200;
  const size_t before = BusyHeapBlocks();
  ASSERT_GT(before, 0u) << "the heap walk sees the blocks in use";
  for (int call = 0; call < kCalls; ++call) ops.FileExists(text);
  const size_t after = BusyHeapBlocks();
  EXPECT_LT(after, before + kCalls) << "blocks in use before " << kCalls
                                    << " calls: " << before << ", after: " << after;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FileExistsTest,
    testing::Values(FileCase{"ExistingFile", Entry::File, true},
                    FileCase{"Folder", Entry::Folder, false},
                    FileCase{"MissingPath", Entry::Missing, false},
                    // Before 1980 there is no DOS date, so the file counts as absent.
                    FileCase{"WrittenIn1975", Entry::FileFrom1975, false},
                    FileCase{"WrittenEarlyIn1980", Entry::FileFrom1980, true}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// ---- the folder queries ----

TEST(FolderQueryTest, SystemAndWindowsFoldersAreThePlatformsAnswers) {
  char expected[MAX_PATH];
  Win32Ops ops;
  Text& text = Scratch();

  const UINT systemLength = GetSystemDirectoryA(expected, MAX_PATH);
  ASSERT_GT(systemLength, 0u);
  ops.GetSystemDirectoryA(text);
  EXPECT_EQ(std::string(text.c_str()), std::string(expected, systemLength));
  EXPECT_EQ(text.size(), systemLength);

  const UINT windowsLength = GetWindowsDirectoryA(expected, MAX_PATH);
  ASSERT_GT(windowsLength, 0u);
  ops.GetWindowsDirectoryA(text);
  EXPECT_EQ(std::string(text.c_str()), std::string(expected, windowsLength));
  EXPECT_EQ(text.size(), windowsLength);
}

// Makes the current directory a folder whose full path has `length`
// characters, for as long as the object lives.
class CurrentDirectoryOfLength {
 public:
  CurrentDirectoryOfLength(const ScratchFolder& base, size_t length) {
    GetCurrentDirectoryA(sizeof previous_, previous_);
    path_ = base.path();
    while (path_.size() < length) {
      // Names of at most 200 characters, and never a last one left empty.
      const size_t remaining = length - path_.size();
      size_t name = remaining - 1;
      if (name > 200) name = remaining - 201 < 2 ? 197 : 200;
      path_ += "\\" + std::string(name, 'd');
      CreateDirectoryA(path_.c_str(), nullptr);
    }
    made_ = SetCurrentDirectoryA(path_.c_str()) != FALSE;
  }
  ~CurrentDirectoryOfLength() { SetCurrentDirectoryA(previous_); }
  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  char previous_[32768];
  std::string path_;
  bool made_ = false;
};

// The platform's own answer, from a buffer as large as a path can be.
std::string PlatformCurrentDirectory() {
  static char directory[32768];
  const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
  return length < sizeof directory ? std::string(directory, length) : "<too long>";
}

class CurrentDirectoryTest : public testing::TestWithParam<size_t> {};

TEST_P(CurrentDirectoryTest, GivesWhatThePlatformGivesUncut) {
  ScratchFolder base;
  ASSERT_LT(base.path().size() + 2, GetParam());
  CurrentDirectoryOfLength current(base, GetParam());
  ASSERT_EQ(current.path().size(), GetParam());
  if (!current.made()) {
    GTEST_SKIP() << "the platform refuses a current directory of " << GetParam()
                 << " characters";
  }
  const std::string platform = PlatformCurrentDirectory();

  Win32Ops ops;
  Text& text = Scratch();
  text.Append("left over from before");
  ops.GetCurrentDirectoryA(text);
  EXPECT_EQ(std::string(text.c_str()), platform);
  EXPECT_EQ(text.size(), platform.size());
  EXPECT_LE(text.size(), Text::Room());
  EXPECT_FALSE(text.Cut());
  // Where the platform reports the folder at all, it is the whole path.
  if (!platform.empty()) EXPECT_EQ(std::string(text.c_str()), current.path());
}

// 261 characters is the classic buffer: the neighbours of its edge and a path
// far past it. Wine keeps a current directory only below MAX_PATH, and for
// one of 260 characters it reports none, so the longer cases run only on a
// platform that accepts them.
INSTANTIATE_TEST_SUITE_P(Lengths, CurrentDirectoryTest,
                         testing::Values(size_t{100}, size_t{259}, size_t{260}, size_t{261},
                                         size_t{262}, size_t{600}),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "Length" + std::to_string(info.param);
                         });

// ---- process starts ----

// Starts the report helper through Win32Ops with `commandLine` from inside
// `workFolder` and returns what the child saw: command line, LF, directory.
std::string StartReporting(const char* commandLine, const std::string& workFolder,
                           const std::string& reportPath) {
  char previous[MAX_PATH];
  GetCurrentDirectoryA(sizeof previous, previous);
  SetEnvironmentVariableA("VELMOR_CHILD_REPORT", reportPath.c_str());
  SetCurrentDirectoryA(workFolder.c_str());

  Win32Ops ops;
  Text& program = Scratch();
  program.Clear();
  program.Append(velmor_test::HelperPath("velmor_child_report.exe").c_str());
  velmor::StartupInfo startup;
  velmor::FillZero(&startup, sizeof startup);
  startup.cb = sizeof startup;
  velmor::ProcessInformation process;
  velmor::FillZero(&process, sizeof process);
  const bool started = ops.CreateProcessA(program, commandLine, startup, process);
  SetCurrentDirectoryA(previous);
  if (!started) return "<start failed: " + std::to_string(GetLastError()) + ">";

  // A child still running holds the test's inherited output open, and the
  // test runner would wait for it.
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 99);
  DWORD exitCode = 99;
  GetExitCodeProcess(process.hProcess, &exitCode);
  ops.CloseHandle(process.hThread);
  ops.CloseHandle(process.hProcess);
  if (!ended) return "<child still running after 30 seconds>";
  if (exitCode != 0) return "<child ended with " + std::to_string(exitCode) + ">";
  return velmor_test::ReadTextFile(reportPath);
}

class CreateProcessTest : public testing::TestWithParam<const char*> {};

TEST_P(CreateProcessTest, ChildGetsExactlyTheCommandLineAndTheParentsDirectory) {
  ScratchFolder scratch;
  const std::string work = scratch.Join("Filters");
  CreateDirectoryA(work.c_str(), nullptr);
  const std::string report =
      StartReporting(GetParam(), work, scratch.Join("report.txt"));
  EXPECT_EQ(report, std::string(GetParam()) + "\n" + work);
}

INSTANTIATE_TEST_SUITE_P(ArgumentTexts, CreateProcessTest,
                         testing::Values(" /s ffdshow.ax", " /u /s ac3filter.ax",
                                         " /s ffshow_Filetypes.reg"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(ProcessStartTest, EmptyCommandLineStartsTheProgramInTheParentsDirectory) {
  ScratchFolder scratch;
  const std::string report = StartReporting("", scratch.path(), scratch.Join("report.txt"));
  const size_t lineEnd = report.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << report;
  // Windows hands the child the empty text; Wine makes the quoted program
  // path of it, as it does for no command line at all.
  const std::string commandLine = report.substr(0, lineEnd);
  EXPECT_TRUE(commandLine.empty() ||
              commandLine == "\"" + velmor_test::HelperPath("velmor_child_report.exe") + "\"")
      << commandLine;
  EXPECT_EQ(report.substr(lineEnd + 1), scratch.path());
}

// The tools are started to inherit the starter's inheritable handles. The
// child sets the event whose value it is given; only an inherited handle
// reaches the starter's own event, and one made without inheritance shows
// that nothing else does.
struct InheritCase {
  const char* name;
  BOOL inheritable;
};

class InheritHandlesTest : public testing::TestWithParam<InheritCase> {};

TEST_P(InheritHandlesTest, ChildHasExactlyTheInheritableHandles) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, GetParam().inheritable};
  HANDLE event = CreateEventA(&attributes, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  char value[32];
  snprintf(value, sizeof value, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(event)));
  SetEnvironmentVariableA("VELMOR_INHERITED_EVENT", value);

  ScratchFolder scratch;
  const std::string report =
      StartReporting(" /s ffdshow.ax", scratch.path(), scratch.Join("report.txt"));
  SetEnvironmentVariableA("VELMOR_INHERITED_EVENT", nullptr);
  const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);

  EXPECT_EQ(set, GetParam().inheritable != FALSE) << report;
  if (GetParam().inheritable) {
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), "event set") << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Handles, InheritHandlesTest,
                         testing::Values(InheritCase{"Inheritable", TRUE},
                                         InheritCase{"NotInheritable", FALSE}),
                         [](const testing::TestParamInfo<InheritCase>& info) {
                           return std::string(info.param.name);
                         });

// The tools start with no creation flags: in the starter's own console and
// process group, and running at once. The test program has no console under
// Wine, so a starter with a console of its own makes the start through
// Win32Ops; the report helper names the other processes on its console and
// tells whether it takes a CTRL+C, which a new process group ignores.
TEST(ProcessStartTest, ChildRunsAtOnceInTheStartersConsoleAndProcessGroup) {
  ScratchFolder scratch;
  const std::string reportPath = scratch.Join("report.txt");
  SetEnvironmentVariableA("VELMOR_CHILD_REPORT", reportPath.c_str());
  SetEnvironmentVariableA("VELMOR_REPORT_CONSOLE", "1");
  const std::string starter = velmor_test::HelperPath("velmor_console_starter.exe");
  std::string commandLine = "velmor_console_starter.exe \"" +
                            velmor_test::HelperPath("velmor_child_report.exe") + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessA(starter.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, scratch.path().c_str(), &startup, &process);
  const DWORD startError = GetLastError();
  SetEnvironmentVariableA("VELMOR_REPORT_CONSOLE", nullptr);
  ASSERT_TRUE(started) << startError;
  DWORD exitCode = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 90000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exitCode);
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  EXPECT_EQ(exitCode, 0u) << "3: the start failed; 4: the child had not ended after 30 seconds";
  EXPECT_EQ(velmor_test::ReadTextFile(reportPath),
            " /s ffdshow.ax\n" + scratch.path() + "\nother processes on the console: " +
                std::to_string(process.dwProcessId) + "\nctrl-c taken");
}

TEST(ProcessStartTest, MissingProgramFailsWithFileNotFound) {
  ScratchFolder scratch;
  Win32Ops ops;
  Text& program = Scratch();
  program.Clear();
  program.Append(scratch.Join("unins000.exe").c_str());
  velmor::StartupInfo startup;
  velmor::FillZero(&startup, sizeof startup);
  startup.cb = sizeof startup;
  velmor::ProcessInformation process;
  SetLastError(0);
  EXPECT_FALSE(ops.CreateProcessA(program, "", startup, process));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// ---- the OS error of a code without a system text ----

struct RaiseCase {
  const char* name;
  DWORD code;
  char stackFill;  // a byte the message keeps: no control character, blank or period
};

struct CaughtRaise {
  DWORD threadId;
  DWORD exceptionCode;
  std::string className;
  std::string message;
};

CaughtRaise& Caught() {
  static CaughtRaise caught;
  return caught;
}

// Takes the raise on the raising thread and ends that thread there: nothing
// would catch the exception, and Wine would hand it to a debugger.
LONG CALLBACK TakeRaiseAndEndThread(EXCEPTION_POINTERS* exception) {
  CaughtRaise& caught = Caught();
  if (GetCurrentThreadId() != caught.threadId) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  caught.exceptionCode = record->ExceptionCode;
  if (record->ExceptionCode == velmor::kVelmorException &&
      record->NumberParameters == velmor::kVelmorExceptionArguments) {
    caught.className = reinterpret_cast<const char*>(record->ExceptionInformation[0]);
    const Text& message = *reinterpret_cast<const Text*>(record->ExceptionInformation[1]);
    caught.message.assign(message.c_str(), message.size());
  }
  ExitThread(0);
}

// A fresh thread's stack is all zeros, which would end an unended text at
// once; this leaves the fill where the raising frame will lie.
__attribute__((noinline)) void FillStack(char fill) {
  volatile char block[128 * 1024];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = fill;
}

DWORD WINAPI RaiseFromAFilledStack(void* parameter) {
  const RaiseCase& raise = *static_cast<const RaiseCase*>(parameter);
  FillStack(raise.stackFill);
  SetLastError(raise.code);
  Win32Ops ops;
  ops.RaiseLastOSError();
}

// Runs `body` on a thread of its own, whose raise ends up in Caught().
testing::AssertionResult RunRaisingThread(LPTHREAD_START_ROUTINE body, void* parameter) {
  CaughtRaise& caught = Caught();
  caught = CaughtRaise{};
  void* handler = AddVectoredExceptionHandler(1, TakeRaiseAndEndThread);
  if (handler == nullptr) return testing::AssertionFailure() << "no exception handler";
  HANDLE thread =
      CreateThread(nullptr, 1024 * 1024, body, parameter, CREATE_SUSPENDED, &caught.threadId);
  if (thread == nullptr) {
    RemoveVectoredExceptionHandler(handler);
    return testing::AssertionFailure() << "no thread";
  }
  ResumeThread(thread);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  RemoveVectoredExceptionHandler(handler);
  if (waited != WAIT_OBJECT_0) return testing::AssertionFailure() << "the thread did not end";
  return testing::AssertionSuccess();
}

class UnknownCodeTest : public testing::TestWithParam<RaiseCase> {};

TEST_P(UnknownCodeTest, MessageEndsAfterTheCode) {
  ASSERT_EQ(velmor_test::RawSystemText(GetParam().code), "")
      << "the platform has a text for " << GetParam().code;

  RaiseCase raise = GetParam();
  ASSERT_TRUE(RunRaisingThread(RaiseFromAFilledStack, &raise));

  const CaughtRaise& caught = Caught();
  EXPECT_EQ(caught.exceptionCode, velmor::kVelmorException);
  EXPECT_EQ(caught.className, "EOSError");
  EXPECT_EQ(caught.message, "Systemfehler.  Code: " + std::to_string(GetParam().code) + ".\r\n");
}

// Codes far past the system's table, below and in the customer range (bit
// 29), each under a stack fill of its own.
INSTANTIATE_TEST_SUITE_P(
    Codes, UnknownCodeTest,
    testing::Values(RaiseCase{"FarPastTheSystemsCodes", 0x1FFFFFFF, 'x'},
                    RaiseCase{"CustomerCode", 0x20000123, '#'},
                    RaiseCase{"CustomerCodeOverNonAsciiBytes", 0x2000BEEF, '\xA5'}),
    [](const testing::TestParamInfo<RaiseCase>& info) { return std::string(info.param.name); });

// ---- registry values, read whole through the process heap ----

struct RegistryCase {
  const char* name;
  std::string bytes;  // as stored, NUL included where there is one
  std::string expected;
  bool cut;
};

// A raise from the reader is an exception that nothing here catches, and
// Wine would hand it to a debugger and wait; ending at once makes such a
// fault a quick failure instead.
LONG WINAPI EndTheTestProgram(EXCEPTION_POINTERS* exception) {
  fprintf(stderr, "uncaught exception %08lx\n",
          static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { SetUnhandledExceptionFilter(EndTheTestProgram); }
};

class RegistryValueTest : public RegistryTest,
                          public testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryValueTest, IsReadWholeAndKeptAsFarAsATextHoldsIt) {
  // A key for each case, as the cases may run side by side.
  const std::string keyPath = std::string("Software\\Velmor-Test-") + GetParam().name;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::string& bytes = GetParam().bytes;
  ASSERT_EQ(RegSetValueExA(key, "Wert", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);

  Win32Ops ops;
  velmor::RegistryReader reader(ops, velmor::kKeyAllAccess);
  reader.SetRootKey(reinterpret_cast<velmor::RegistryKey>(HKEY_CURRENT_USER));
  ASSERT_TRUE(reader.OpenKey(("\\" + keyPath).c_str()));
  Text& value = Scratch();
  value.Append("left over");
  reader.ReadString("Wert", value);
  reader.Release();
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str());

  EXPECT_EQ(std::string(value.c_str(), value.size()), GetParam().expected);
  EXPECT_EQ(value.Cut(), GetParam().cut);
}

const size_t kMiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryValueTest,
    testing::Values(
        RegistryCase{"Short", std::string("Velmor\0", 7), "Velmor", false},
        RegistryCase{"OneMiB", std::string(kMiB - 1, 'W') + '\0',
                     std::string(Text::Room(), 'W'), true},
        RegistryCase{"NulEarlyInOneMiB", std::string("kurz\0", 5) + std::string(kMiB - 5, 'x'),
                     "kurz", false}),
    [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

// ---- the registry errors' texts, in the system's code page ----

// Win32Ops with a heap that has no memory to give, so that the reader
// raises the error of a value it cannot read.
class NoMemoryOps final : public velmor::WindowsOps {
 public:
  void GetCurrentDirectoryA(Text& directory) override { ops_.GetCurrentDirectoryA(directory); }
  void GetSystemDirectoryA(Text& directory) override { ops_.GetSystemDirectoryA(directory); }
  void GetWindowsDirectoryA(Text& directory) override { ops_.GetWindowsDirectoryA(directory); }
  bool FileExists(const Text& path) override { return ops_.FileExists(path); }
  void SetCurrentDirectoryA(const Text& path) override { ops_.SetCurrentDirectoryA(path); }
  bool CreateProcessA(const Text& application, const char* commandLine,
                      velmor::StartupInfo& startup,
                      velmor::ProcessInformation& process) override {
    return ops_.CreateProcessA(application, commandLine, startup, process);
  }
  void CloseHandle(velmor::Handle handle) override { ops_.CloseHandle(handle); }
  void DeleteFileA(const Text& path) override { ops_.DeleteFileA(path); }
  bool GetVersionExA(velmor::OsVersionInfo& version) override {
    return ops_.GetVersionExA(version);
  }
  long RegOpenKeyExA(velmor::RegistryKey root, const char* subKey, uint32_t access,
                     velmor::RegistryKey* key) override {
    return ops_.RegOpenKeyExA(root, subKey, access, key);
  }
  long RegQueryValueExA(velmor::RegistryKey key, const char* valueName, uint32_t* type,
                        uint8_t* data, uint32_t* size) override {
    return ops_.RegQueryValueExA(key, valueName, type, data, size);
  }
  long RegCloseKey(velmor::RegistryKey key) override { return ops_.RegCloseKey(key); }
  void* HeapAlloc(size_t) override { return nullptr; }
  void HeapFree(void* block) override { ops_.HeapFree(block); }
  void WideCharToMultiByte(const char16_t* text, Text& narrow) override {
    ops_.WideCharToMultiByte(text, narrow);
  }
  void ShowMessage(const Text& message) override { ops_.ShowMessage(message); }
  [[noreturn]] void RaiseLastOSError() override { ops_.RaiseLastOSError(); }
  [[noreturn]] void Raise(const char* className, const Text& message) override {
    ops_.Raise(className, message);
  }
  [[noreturn]] void ExitProcess(uint32_t exitCode) override { ops_.ExitProcess(exitCode); }

 private:
  Win32Ops ops_;
};

enum class Unreadable { NotAString, NoMemory };

struct RegistryErrorCase {
  const char* name;
  UINT codePage;  // the locale's ANSI code page the row is for
  Unreadable value;
  const char* message;
};

// Reads the value "Wert" of the key that `parameter` names, as the case says.
DWORD WINAPI ReadUnreadableValue(void* parameter) {
  const RegistryErrorCase& c = *static_cast<const RegistryErrorCase*>(parameter);
  const std::string keyPath = std::string("\\Software\\Velmor-Test-") + c.name;
  Win32Ops win32;
  NoMemoryOps noMemory;
  velmor::WindowsOps& ops = c.value == Unreadable::NoMemory
                                ? static_cast<velmor::WindowsOps&>(noMemory)
                                : static_cast<velmor::WindowsOps&>(win32);
  velmor::RegistryReader reader(ops, velmor::kKeyAllAccess);
  reader.SetRootKey(reinterpret_cast<velmor::RegistryKey>(HKEY_CURRENT_USER));
  if (!reader.OpenKey(keyPath.c_str())) return 1;
  reader.ReadString("Wert", Scratch());
  return 2;
}

class RegistryErrorTextTest : public RegistryTest,
                              public testing::WithParamInterface<RegistryErrorCase> {};

// Both texts with a letter outside ASCII, each converted whole: where the
// code page lacks the letter, the system's best fit stands in for it.
TEST_P(RegistryErrorTextTest, IsTheWholeTextInTheSystemsCodePage) {
  ASSERT_EQ(GetACP(), GetParam().codePage) << "the test runs under another locale";
  const std::string keyPath = std::string("Software\\Velmor-Test-") + GetParam().name;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  const bool text = GetParam().value == Unreadable::NoMemory;
  ASSERT_EQ(RegSetValueExA(key, "Wert", 0, text ? REG_SZ : REG_DWORD,
                           text ? reinterpret_cast<const BYTE*>("Velmor")
                                : reinterpret_cast<const BYTE*>(&number),
                           text ? 7 : sizeof number),
            ERROR_SUCCESS);
  RegCloseKey(key);

  RegistryErrorCase row = GetParam();
  const testing::AssertionResult ran = RunRaisingThread(ReadUnreadableValue, &row);
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str());
  ASSERT_TRUE(ran);
  const CaughtRaise& caught = Caught();
  EXPECT_EQ(caught.exceptionCode, velmor::kVelmorException);
  EXPECT_EQ(caught.className, "ERegistryException");
  EXPECT_EQ(caught.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage1252, RegistryErrorTextTest,
    testing::Values(RegistryErrorCase{"NotAString1252", 1252, Unreadable::NotAString,
                                      "Ung\xFCltiger Datentyp f\xFCr 'Wert'"},
                    RegistryErrorCase{"NoMemory1252", 1252, Unreadable::NoMemory,
                                      "Fehler beim Holen der Daten f\xFCr 'Wert'"}),
    [](const testing::TestParamInfo<RegistryErrorCase>& info) {
      return std::string(info.param.name);
    });

// Run under ja_JP.UTF-8 (tests/win32/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(
    CodePage932, RegistryErrorTextTest,
    testing::Values(RegistryErrorCase{"NotAString932", 932, Unreadable::NotAString,
                                      "Ungultiger Datentyp fur 'Wert'"},
                    RegistryErrorCase{"NoMemory932", 932, Unreadable::NoMemory,
                                      "Fehler beim Holen der Daten fur 'Wert'"}),
    [](const testing::TestParamInfo<RegistryErrorCase>& info) {
      return std::string(info.param.name);
    });

// The root the platform probe uses, opened with the access it asks for.
TEST_F(RegistryTest, ProductNameUnderTheLocalMachineRootIsThePlatformsAnswer) {
  const char kKeyPath[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  char expected[1024];
  DWORD size = sizeof expected;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "ProductName", nullptr, &type,
                             reinterpret_cast<BYTE*>(expected), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_GT(size, 1u);

  Win32Ops ops;
  velmor::RegistryReader reader(ops, velmor::kKeyAllAccess);
  reader.SetRootKey(velmor::kHkeyLocalMachine);
  ASSERT_TRUE(reader.OpenKey("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
  Text& value = Scratch();
  reader.ReadString("ProductName", value);
  reader.Release();
  EXPECT_EQ(std::string(value.c_str()), std::string(expected));
}

}  // namespace
