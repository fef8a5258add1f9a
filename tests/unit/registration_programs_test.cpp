// The three filter registration programs, run whole through RunProgram.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "registration_programs/programs.h"
#include "tests/unit/run_helpers.h"

namespace velmor {
namespace testing_support {
namespace {

constexpr const char kInstall[] = "C:\\Programme\\Paket";

// ---- normal runs ------------------------------------------------------------

struct NormalRunCase {
  const char* name;
  ProgramBody body;
  Lines expected;
};

std::ostream& operator<<(std::ostream& out, const NormalRunCase& c) { return out << c.name; }

class NormalRun : public ::testing::TestWithParam<NormalRunCase> {};

TEST_P(NormalRun, MakesExactlyTheseCallsAndExitsWithZero) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);

  const RunEnd end = RunToEnd(ops, GetParam().body);

  ASSERT_EQ(end.kind, RunEnd::Exited);
  EXPECT_EQ(end.exitCode, 0u);
  EXPECT_EQ(ops.calls, GetParam().expected);
  EXPECT_TRUE(ops.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NormalRun,
    ::testing::Values(
        NormalRunCase{
            "ac3filter_setup",
            Ac3filterSetup,
            {"GetCurrentDirectoryA",
             "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\AC3Filter",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /s ac3filter.ax' "
             "cb=ok zeroed=yes",
             "CloseHandle thread 1",
             "CloseHandle process 1",
             "ExitProcess 0"}},
        NormalRunCase{
            "ffdshow_remove",
            FfdshowRemove,
            {"GetCurrentDirectoryA",
             "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /u /s ffdshow.ax' "
             "cb=ok zeroed=yes",
             "CloseHandle thread 1",
             "CloseHandle process 1",
             "ExitProcess 0"}},
        NormalRunCase{
            "ffdshow_setup",
            FfdshowSetup,
            {"GetCurrentDirectoryA",
             "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /s ffdshow.ax' "
             "cb=ok zeroed=yes",
             "CloseHandle thread 1",
             "CloseHandle process 1",
             "GetWindowsDirectoryA",
             "FileExists C:\\WINDOWS\\regedit.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
             "CreateProcessA app=C:\\WINDOWS\\regedit.exe cmd=' /s ffshow_Filetypes.reg' "
             "cb=ok zeroed=yes",
             "CloseHandle thread 2",
             "CloseHandle process 2",
             "ExitProcess 0"}}),
    [](const ::testing::TestParamInfo<NormalRunCase>& info) { return info.param.name; });

// ---- stops after a message ------------------------------------------------

struct StopCase {
  const char* name;
  ProgramBody body;
  std::function<void(RecordingOps&)> breakMachine;
  Lines expected;
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

class StopAfterMessage : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAfterMessage, ShowsTheMessageRunsNothingLaterAndExitsWithZero) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);
  GetParam().breakMachine(ops);

  const RunEnd end = RunToEnd(ops, GetParam().body);

  ASSERT_EQ(end.kind, RunEnd::Exited);
  EXPECT_EQ(end.exitCode, 0u);
  EXPECT_EQ(ops.calls, GetParam().expected);
}

void NoSystemFolder(RecordingOps& ops) { ops.systemDirectories = {""}; }
void NoRegsvr32(RecordingOps& ops) { ops.files.erase("C:\\WINDOWS\\SYSTEM\\regsvr32.exe"); }

const Lines kStep1NoFolder = {"GetCurrentDirectoryA", "GetSystemDirectoryA",
                              "ShowMessage getsysdir failed", "ExitProcess 0"};
const Lines kStep1NoRegsvr32 = {"GetCurrentDirectoryA", "GetSystemDirectoryA",
                                "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
                                "ShowMessage C:\\WINDOWS\\SYSTEM\\regsvr32.exe found failed",
                                "ExitProcess 0"};

Lines FfdshowSetupStep1Then(Lines tail) {
  Lines lines = {"GetCurrentDirectoryA",
                 "GetSystemDirectoryA",
                 "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
                 "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
                 "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /s ffdshow.ax' "
                 "cb=ok zeroed=yes",
                 "CloseHandle thread 1",
                 "CloseHandle process 1"};
  lines.insert(lines.end(), tail.begin(), tail.end());
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StopAfterMessage,
    ::testing::Values(
        StopCase{"ac3filter_setup_no_system_folder", Ac3filterSetup, NoSystemFolder,
                 kStep1NoFolder},
        StopCase{"ac3filter_setup_no_regsvr32", Ac3filterSetup, NoRegsvr32, kStep1NoRegsvr32},
        StopCase{"ffdshow_remove_no_system_folder", FfdshowRemove, NoSystemFolder,
                 kStep1NoFolder},
        StopCase{"ffdshow_remove_no_regsvr32", FfdshowRemove, NoRegsvr32, kStep1NoRegsvr32},
        // regedit.exe is there, yet the import is not even looked for.
        StopCase{"ffdshow_setup_no_system_folder", FfdshowSetup, NoSystemFolder,
                 kStep1NoFolder},
        StopCase{"ffdshow_setup_no_regsvr32", FfdshowSetup, NoRegsvr32, kStep1NoRegsvr32},
        // The empty Windows folder gets the same text as the system folder.
        StopCase{"ffdshow_setup_no_windows_folder", FfdshowSetup,
                 [](RecordingOps& ops) { ops.windowsDirectories = {""}; },
                 FfdshowSetupStep1Then({"GetWindowsDirectoryA", "ShowMessage getsysdir failed",
                                        "ExitProcess 0"})},
        StopCase{"ffdshow_setup_no_regedit", FfdshowSetup,
                 [](RecordingOps& ops) { ops.files.erase("C:\\WINDOWS\\regedit.exe"); },
                 FfdshowSetupStep1Then({"GetWindowsDirectoryA",
                                        "FileExists C:\\WINDOWS\\regedit.exe",
                                        "ShowMessage C:\\WINDOWS\\regedit.exe found failed",
                                        "ExitProcess 0"})}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// ---- failed starts --------------------------------------------------------

struct FailedStartCase {
  const char* name;
  ProgramBody body;
  int failingStart;
  Lines expected;
};

std::ostream& operator<<(std::ostream& out, const FailedStartCase& c) { return out << c.name; }

class FailedStart : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStart, RaisesTheOSErrorAndClosesNothingOfIt) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);
  ops.failingStarts = {GetParam().failingStart};
  ops.lastError = 2;
  ops.lastErrorText = "Das System kann die angegebene Datei nicht finden.\r\n";

  const RunEnd end = RunToEnd(ops, GetParam().body);

  ASSERT_EQ(end.kind, RunEnd::Raised);
  EXPECT_EQ(end.error.className, "EOSError");
  EXPECT_EQ(end.error.code, 2u);
  EXPECT_EQ(end.error.message,
            "Systemfehler.  Code: 2.\r\nDas System kann die angegebene Datei nicht finden");
  // No handle of the failed start is closed, and no later step or ExitProcess runs.
  EXPECT_EQ(ops.calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FailedStart,
    ::testing::Values(
        FailedStartCase{
            "ac3filter_setup",
            Ac3filterSetup,
            1,
            {"GetCurrentDirectoryA", "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\AC3Filter",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /s ac3filter.ax' "
             "cb=ok zeroed=yes",
             "RaiseLastOSError 2"}},
        FailedStartCase{
            "ffdshow_remove",
            FfdshowRemove,
            1,
            {"GetCurrentDirectoryA", "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /u /s ffdshow.ax' "
             "cb=ok zeroed=yes",
             "RaiseLastOSError 2"}},
        // regedit.exe is never looked for.
        FailedStartCase{
            "ffdshow_setup_regsvr32",
            FfdshowSetup,
            1,
            {"GetCurrentDirectoryA", "GetSystemDirectoryA",
             "FileExists C:\\WINDOWS\\SYSTEM\\regsvr32.exe",
             "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
             "CreateProcessA app=C:\\WINDOWS\\SYSTEM\\regsvr32.exe cmd=' /s ffdshow.ax' "
             "cb=ok zeroed=yes",
             "RaiseLastOSError 2"}},
        // The registration already started stays started: its handles were closed.
        FailedStartCase{
            "ffdshow_setup_regedit",
            FfdshowSetup,
            2,
            FfdshowSetupStep1Then(
                {"GetWindowsDirectoryA", "FileExists C:\\WINDOWS\\regedit.exe",
                 "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow",
                 "CreateProcessA app=C:\\WINDOWS\\regedit.exe cmd=' /s ffshow_Filetypes.reg' "
                 "cb=ok zeroed=yes",
                 "RaiseLastOSError 2"})}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) { return info.param.name; });

// ---- folders as the platform reports them ----------------------------------

TEST(FfdshowSetup, AsksEachFolderAtItsOwnStepAndUsesTheAnswerUnchanged) {
  RecordingOps ops;
  ops.currentDirectory = "D:\\Paket";
  ops.systemDirectories = {"E:\\System32"};
  ops.windowsDirectories = {"F:\\Win"};
  ops.files = {"E:\\System32\\regsvr32.exe", "F:\\Win\\regedit.exe"};

  ASSERT_EQ(RunToEnd(ops, FfdshowSetup).kind, RunEnd::Exited);

  ASSERT_EQ(ops.starts.size(), 2u);
  EXPECT_EQ(ops.starts[0].application, "E:\\System32\\regsvr32.exe");
  EXPECT_EQ(ops.starts[1].application, "F:\\Win\\regedit.exe");
}

// An installation folder at a drive root ends in a backslash; the suffix adds
// another, and the path goes to the platform as it is.
TEST(RegistrationPrograms, DriveRootInstallFolderGivesADoubledBackslash) {
  struct Case {
    ProgramBody body;
    const char* workFolder;
  } const cases[] = {
      {Ac3filterSetup, "C:\\\\Filters\\AC3Filter"},
      {FfdshowRemove, "C:\\\\Filters\\ffdshow"},
      {FfdshowSetup, "C:\\\\Filters\\ffdshow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workFolder);
    RecordingOps ops;
    ScriptUsualMachine(ops, "C:\\");
    ASSERT_EQ(RunToEnd(ops, c.body).kind, RunEnd::Exited);
    for (const std::string& line : ops.calls) {
      if (line.rfind("SetCurrentDirectoryA ", 0) == 0) {
        EXPECT_EQ(line, std::string("SetCurrentDirectoryA ") + c.workFolder);
      }
    }
  }
}

// RunProgram takes the installation folder once; the steps move the current
// directory, and the second step must still build on the folder at start.
TEST(FfdshowSetup, BuildsEveryWorkFolderOnTheFolderAtStart) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);
  ops.folders = {"C:\\Programme\\Paket\\Filters\\ffdshow"};

  ASSERT_EQ(RunToEnd(ops, FfdshowSetup).kind, RunEnd::Exited);

  int reads = 0;
  int sets = 0;
  for (const std::string& line : ops.calls) {
    if (line == "GetCurrentDirectoryA") ++reads;
    if (line.rfind("SetCurrentDirectoryA ", 0) == 0) {
      ++sets;
      EXPECT_EQ(line, "SetCurrentDirectoryA C:\\Programme\\Paket\\Filters\\ffdshow");
    }
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(sets, 2);
  EXPECT_EQ(ops.calls.front(), "GetCurrentDirectoryA");
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
