// The three filter registration programs, run whole through RunProgram.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ac3filter_setup_starts.h"
#include "ffdshow_remove_starts.h"
#include "ffdshow_setup_starts.h"
#include "registration_programs/programs.h"
#include "tests/unit/run_helpers.h"

namespace velmor {
namespace testing_support {
namespace {

const std::string kInstall = "C:\\Programme\\Paket";
const std::string kSys = "C:\\WINDOWS\\SYSTEM";
const std::string kWin = "C:\\WINDOWS";
const std::string kRegsvr32 = kSys + "\\regsvr32.exe";
const std::string kRegedit = kWin + "\\regedit.exe";

// One launch step as the fake records it: the folder query, the tool it
// checks and starts, the work folder inside the installation folder and the
// argument text.
struct Step {
  std::string folderQuery;
  std::string tool;
  std::string workFolder;
  std::string arguments;
};

// A program's steps from its rows of the behaviour table, on this machine.
template <size_t N>
std::vector<Step> StepsOf(const velmor_behaviour::Start (&rows)[N]) {
  std::vector<Step> steps;
  for (const velmor_behaviour::Start& row : rows) {
    const bool windows = row.folder == velmor_behaviour::kWindows;
    const std::string& folder =
        row.folder == velmor_behaviour::kInstall ? kInstall : windows ? kWin : kSys;
    steps.push_back({windows ? "GetWindowsDirectoryA" : "GetSystemDirectoryA",
                     folder + row.file, row.workFolder, row.arguments});
  }
  return steps;
}

const std::vector<Step> kAc3filterSetup = StepsOf(velmor_behaviour::ac3filter_setup::kStarts);
const std::vector<Step> kFfdshowRemove = StepsOf(velmor_behaviour::ffdshow_remove::kStarts);
const std::vector<Step> kFfdshowSetup = StepsOf(velmor_behaviour::ffdshow_setup::kStarts);

// The steps the stops and failures below happen in: the one registration of
// each, and velmor-ffdshow-setup's registration and file-type import.
const Step& kAc3filter = kAc3filterSetup.at(0);
const Step& kFfdshowUnregister = kFfdshowRemove.at(0);
const Step& kFfdshow = kFfdshowSetup.at(0);
const Step& kFileTypes = kFfdshowSetup.at(1);

Lines UpToStart(const Step& step) {
  return {step.folderQuery, "FileExists " + step.tool,
          "SetCurrentDirectoryA " + kInstall + step.workFolder,
          "CreateProcessA app=" + step.tool + " cmd='" + step.arguments + "' cb=ok zeroed=yes"};
}

// A step that starts its tool as the `n`th start of the run.
Lines Started(const Step& step, int n) {
  return Join({UpToStart(step),
               {"CloseHandle thread " + std::to_string(n),
                "CloseHandle process " + std::to_string(n)}});
}

// Every step started, in order.
Lines AllStarted(const std::vector<Step>& steps) {
  Lines lines;
  for (size_t i = 0; i < steps.size(); ++i) {
    lines = Join({lines, Started(steps[i], static_cast<int>(i) + 1)});
  }
  return lines;
}

// No handle of the failed start is closed, and nothing runs after it.
Lines StartFails(const Step& step) { return Join({UpToStart(step), {"RaiseLastOSError 2"}}); }

// The empty Windows folder gets the same text as the system folder.
Lines StopNoFolder(const Step& step) {
  return {step.folderQuery, "ShowMessage getsysdir failed"};
}

Lines StopNoTool(const Step& step) {
  return {step.folderQuery, "FileExists " + step.tool,
          "ShowMessage " + step.tool + " found failed"};
}

const Lines kBegin = {"GetCurrentDirectoryA"};
const Lines kExit = {"ExitProcess 0"};

void AsScripted(RecordingOps&) {}
void NoSystemFolder(RecordingOps& ops) { ops.systemDirectories = {""}; }
void NoWindowsFolder(RecordingOps& ops) { ops.windowsDirectories = {""}; }
void NoRegsvr32(RecordingOps& ops) { ops.files.erase(kRegsvr32); }
void NoRegedit(RecordingOps& ops) { ops.files.erase(kRegedit); }
void FirstStartFails(RecordingOps& ops) { ops.failingStarts = {1}; }
void SecondStartFails(RecordingOps& ops) { ops.failingStarts = {2}; }

struct RunCase {
  const char* name;
  ProgramBody body;
  std::function<void(RecordingOps&)> script;
  Lines expected;
  // A run that raises the OS error; the others end with exit code 0.
  bool raises = false;
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) { return out << c.name; }

class RegistrationRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RegistrationRun, MakesExactlyTheseCallsAndEndsAsExpected) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);
  ops.lastError = 2;
  ops.lastErrorText = "Das System kann die angegebene Datei nicht finden.\r\n";
  GetParam().script(ops);

  const RunEnd end = RunToEnd(ops, GetParam().body);

  EXPECT_EQ(ops.calls, GetParam().expected);
  // The messages shown are those of the trace, each once.
  Lines shown;
  for (const std::string& call : GetParam().expected) {
    if (call.rfind("ShowMessage ", 0) == 0) shown.push_back(call.substr(sizeof "ShowMessage " - 1));
  }
  EXPECT_EQ(ops.messages, shown);
  if (GetParam().raises) {
    ASSERT_EQ(end.kind, RunEnd::Raised);
    EXPECT_EQ(end.error.className, kEOSError);
    EXPECT_EQ(end.error.code, 2u);
    EXPECT_EQ(end.error.message,
              "Systemfehler.  Code: 2.\r\nDas System kann die angegebene Datei nicht finden");
  } else {
    ASSERT_EQ(end.kind, RunEnd::Exited);
    EXPECT_EQ(end.exitCode, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RegistrationRun,
    ::testing::Values(
        RunCase{"ac3filter_setup", Ac3filterSetup, AsScripted,
                Join({kBegin, AllStarted(kAc3filterSetup), kExit})},
        RunCase{"ffdshow_remove", FfdshowRemove, AsScripted,
                Join({kBegin, AllStarted(kFfdshowRemove), kExit})},
        RunCase{"ffdshow_setup", FfdshowSetup, AsScripted,
                Join({kBegin, AllStarted(kFfdshowSetup), kExit})},

        // Stops after a message: exit code 0, nothing later.
        RunCase{"ac3filter_setup_no_system_folder", Ac3filterSetup, NoSystemFolder,
                Join({kBegin, StopNoFolder(kAc3filter), kExit})},
        RunCase{"ac3filter_setup_no_regsvr32", Ac3filterSetup, NoRegsvr32,
                Join({kBegin, StopNoTool(kAc3filter), kExit})},
        RunCase{"ffdshow_remove_no_system_folder", FfdshowRemove, NoSystemFolder,
                Join({kBegin, StopNoFolder(kFfdshowUnregister), kExit})},
        RunCase{"ffdshow_remove_no_regsvr32", FfdshowRemove, NoRegsvr32,
                Join({kBegin, StopNoTool(kFfdshowUnregister), kExit})},
        // regedit.exe is there, yet the import is not even looked for.
        RunCase{"ffdshow_setup_no_system_folder", FfdshowSetup, NoSystemFolder,
                Join({kBegin, StopNoFolder(kFfdshow), kExit})},
        RunCase{"ffdshow_setup_no_regsvr32", FfdshowSetup, NoRegsvr32,
                Join({kBegin, StopNoTool(kFfdshow), kExit})},
        RunCase{"ffdshow_setup_no_windows_folder", FfdshowSetup, NoWindowsFolder,
                Join({kBegin, Started(kFfdshow, 1), StopNoFolder(kFileTypes), kExit})},
        RunCase{"ffdshow_setup_no_regedit", FfdshowSetup, NoRegedit,
                Join({kBegin, Started(kFfdshow, 1), StopNoTool(kFileTypes), kExit})},

        // Failed starts: the OS error, nothing after it.
        RunCase{"ac3filter_setup_start_fails", Ac3filterSetup, FirstStartFails,
                Join({kBegin, StartFails(kAc3filter)}), true},
        RunCase{"ffdshow_remove_start_fails", FfdshowRemove, FirstStartFails,
                Join({kBegin, StartFails(kFfdshowUnregister)}), true},
        // regedit.exe is never looked for.
        RunCase{"ffdshow_setup_regsvr32_start_fails", FfdshowSetup, FirstStartFails,
                Join({kBegin, StartFails(kFfdshow)}), true},
        // The registration already started stays started: its handles were closed.
        RunCase{"ffdshow_setup_regedit_start_fails", FfdshowSetup, SecondStartFails,
                Join({kBegin, Started(kFfdshow, 1), StartFails(kFileTypes)}), true}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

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
    const char* name;
    ProgramBody body;
    const std::vector<Step>& steps;
  } const cases[] = {
      {"ac3filter_setup", Ac3filterSetup, kAc3filterSetup},
      {"ffdshow_remove", FfdshowRemove, kFfdshowRemove},
      {"ffdshow_setup", FfdshowSetup, kFfdshowSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingOps ops;
    ScriptUsualMachine(ops, "C:\\");
    ASSERT_EQ(RunToEnd(ops, c.body).kind, RunEnd::Exited);
    Lines sets;
    for (const std::string& line : ops.calls) {
      if (line.rfind("SetCurrentDirectoryA ", 0) == 0) sets.push_back(line);
    }
    Lines expected;
    for (const Step& step : c.steps) {
      expected.push_back("SetCurrentDirectoryA C:\\" + step.workFolder);
    }
    EXPECT_EQ(sets, expected);
  }
}

// RunProgram takes the installation folder once; the steps move the current
// directory, and the second step must still build on the folder at start.
TEST(FfdshowSetup, BuildsEveryWorkFolderOnTheFolderAtStart) {
  RecordingOps ops;
  ScriptUsualMachine(ops, kInstall);
  ops.folders = {kInstall + kFfdshow.workFolder};

  ASSERT_EQ(RunToEnd(ops, FfdshowSetup).kind, RunEnd::Exited);

  int reads = 0;
  int sets = 0;
  for (const std::string& line : ops.calls) {
    if (line == "GetCurrentDirectoryA") ++reads;
    if (line.rfind("SetCurrentDirectoryA ", 0) == 0) {
      ++sets;
      EXPECT_EQ(line, "SetCurrentDirectoryA " + kInstall + kFfdshow.workFolder);
    }
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(sets, 2);
  EXPECT_EQ(ops.calls.front(), "GetCurrentDirectoryA");
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
