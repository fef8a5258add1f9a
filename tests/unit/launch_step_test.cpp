// The launch step and the run frame, driven with step lists of the tests' own.
#include <gtest/gtest.h>

#include <string>

#include "core/launch_step.h"
#include "tests/unit/run_helpers.h"

namespace velmor {
namespace testing_support {
namespace {

// Runs launch steps against RecordingOps, which gives scripted answers and records platform calls
// as lines of text, so their order is compared as well as their content. Some tests go through
// RunToEnd, which adds the frame: the current directory is read first and ExitProcess comes last.
// The others build a ProgramRun and call RunLaunchStep or RunLaunchSteps directly. A step looks
// for its tool in the folder it asked for, moves to its work folder below installDir, starts the
// program and closes both handles.
constexpr LaunchStep kRegisterA = {ToolFolder::SystemDir, "\\regsvr32.exe",
                                   StartFolder::LookupFolder, "\\regsvr32.exe",
                                   "\\Filters\\A", " /s a.ax"};
constexpr LaunchStep kRegisterB = {ToolFolder::SystemDir, "\\regsvr32.exe",
                                   StartFolder::LookupFolder, "\\regsvr32.exe",
                                   "\\Filters\\B", " /s b.ax"};
constexpr LaunchStep kTwoRegistrations[] = {kRegisterA, kRegisterB};

// The uninstaller's kind of step: started from the installation folder, in
// it, with an empty command line.
constexpr LaunchStep kUninstall = {ToolFolder::SystemDir, "\\regsvr32.exe",
                                   StartFolder::InstallDir, "\\unins000.exe", "", ""};

// Drops the outcome, so under RunToEnd a stop shows only in the recorded messages, starts and
// calls.
void TwoRegistrations(ProgramRun& run) { RunLaunchSteps(run, kTwoRegistrations); }

// The folder is asked afresh before every step: each answer shows up in that
// step's paths and messages, and a shorter answer leaves nothing of a longer one.
TEST(RunLaunchStep, AsksTheFolderAfreshForEveryStep) {
  RecordingOps ops;
  ops.currentDirectory = "C:\\Paket";
  // The second answer is 4 characters against 19, so a tail left over from the first would show in
  // the second step's paths.
  ops.systemDirectories = {"C:\\WINDOWS\\SYSTEM32", "D:\\S"};
  ops.files = {"C:\\WINDOWS\\SYSTEM32\\regsvr32.exe", "D:\\S\\regsvr32.exe"};

  ASSERT_EQ(RunToEnd(ops, TwoRegistrations).kind, RunEnd::Exited);

  EXPECT_EQ(ops.calls,
            (Lines{"GetCurrentDirectoryA", "GetSystemDirectoryA",
                   "FileExists C:\\WINDOWS\\SYSTEM32\\regsvr32.exe",
                   "SetCurrentDirectoryA C:\\Paket\\Filters\\A",
                   "CreateProcessA app=C:\\WINDOWS\\SYSTEM32\\regsvr32.exe cmd=' /s a.ax' "
                   "cb=ok zeroed=yes",
                   "CloseHandle thread 1", "CloseHandle process 1", "GetSystemDirectoryA",
                   "FileExists D:\\S\\regsvr32.exe", "SetCurrentDirectoryA C:\\Paket\\Filters\\B",
                   "CreateProcessA app=D:\\S\\regsvr32.exe cmd=' /s b.ax' cb=ok zeroed=yes",
                   "CloseHandle thread 2", "CloseHandle process 2", "ExitProcess 0"}));
}

TEST(RunLaunchStep, NamesTheFolderOfItsOwnStepWhenTheToolIsMissing) {
  RecordingOps ops;
  ops.currentDirectory = "C:\\Paket";
  ops.systemDirectories = {"C:\\WINDOWS\\SYSTEM32", "D:\\S"};
  // The tool is missing only from the second answer's folder, so the first step still starts.
  ops.files = {"C:\\WINDOWS\\SYSTEM32\\regsvr32.exe"};

  ASSERT_EQ(RunToEnd(ops, TwoRegistrations).kind, RunEnd::Exited);

  EXPECT_EQ(ops.messages, Lines{"D:\\S\\regsvr32.exe found failed"});
  EXPECT_EQ(ops.starts.size(), 1u);
  EXPECT_EQ(ops.calls.back(), "ExitProcess 0");
}

TEST(RunLaunchStep, StopsWhenTheFolderComesBackEmptyAtALaterStep) {
  RecordingOps ops;
  ops.currentDirectory = "C:\\Paket";
  ops.systemDirectories = {"C:\\WINDOWS\\SYSTEM32", ""};
  ops.files = {"C:\\WINDOWS\\SYSTEM32\\regsvr32.exe"};

  ASSERT_EQ(RunToEnd(ops, TwoRegistrations).kind, RunEnd::Exited);

  // An empty answer stops the step with a message of its own, not with the one for a missing tool.
  EXPECT_EQ(ops.messages, Lines{"getsysdir failed"});
  EXPECT_EQ(ops.starts.size(), 1u);
  EXPECT_EQ(ops.calls.back(), "ExitProcess 0");
}

TEST(RunLaunchStep, ReportsStartedAndStopped) {
  RecordingOps ops;
  ops.systemDirectories = {"C:\\W\\S", ""};
  ops.files = {"C:\\W\\S\\regsvr32.exe"};
  // The frame would have filled installDir from the current directory; without it the test sets
  // the folder by hand.
  ProgramRun run(ops);
  run.installDir = Text("C:\\Paket");

  EXPECT_EQ(RunLaunchStep(run, kRegisterA), StepOutcome::Started);
  // The same step again: only the folder answer has changed, from C:\W\S to empty.
  EXPECT_EQ(RunLaunchStep(run, kRegisterA), StepOutcome::Stopped);
}

// The step must zero the record itself each time: the platform may have
// written into it at the step before (the fake does).
TEST(RunLaunchStep, HandsEveryStartAFreshlyZeroedStartupRecord) {
  RecordingOps ops;
  ops.systemDirectories = {"C:\\W\\S"};
  ops.files = {"C:\\W\\S\\regsvr32.exe"};
  ProgramRun run(ops);
  run.installDir = Text("C:\\Paket");
  // Spoils the record before the first start too; what the fake writes during a start can only
  // test the second.
  run.startup.cb = 12345;
  run.startup.dwFlags = 0xFFFFFFFF;

  ASSERT_EQ(RunLaunchStep(run, kRegisterA), StepOutcome::Started);
  ASSERT_EQ(RunLaunchStep(run, kRegisterB), StepOutcome::Started);

  ASSERT_EQ(ops.starts.size(), 2u);
  for (const CreateProcessCall& start : ops.starts) {
    EXPECT_EQ(start.cb, sizeof(StartupInfo));
    EXPECT_TRUE(start.otherBytesZero);
    EXPECT_FALSE(start.commandLineNull);
  }
}

TEST(RunLaunchStep, StartsFromTheInstallFolderWithAnEmptyButPresentCommandLine) {
  RecordingOps ops;
  ops.systemDirectories = {"C:\\W\\S"};
  ops.files = {"C:\\W\\S\\regsvr32.exe"};
  ProgramRun run(ops);
  run.installDir = Text("C:\\Paket");

  ASSERT_EQ(RunLaunchStep(run, kUninstall), StepOutcome::Started);

  // An empty work folder leaves installDir itself as the current directory. unins000.exe is not
  // among ops.files and is started all the same: the step looks only for regsvr32.exe, so a caller
  // that needs the program to be there must test for it first.
  EXPECT_EQ(ops.calls,
            (Lines{"GetSystemDirectoryA", "FileExists C:\\W\\S\\regsvr32.exe",
                   "SetCurrentDirectoryA C:\\Paket",
                   "CreateProcessA app=C:\\Paket\\unins000.exe cmd='' cb=ok zeroed=yes",
                   "CloseHandle thread 1", "CloseHandle process 1"}));
}

TEST(RunLaunchSteps, RunsNoStepAfterAStop) {
  static constexpr LaunchStep kSteps[] = {
      {ToolFolder::WindowsDir, "\\regedit.exe", StartFolder::LookupFolder, "\\regedit.exe",
       "", " /s x.reg"},
      kRegisterA,
  };
  RecordingOps ops;
  // Only the first step asks for the Windows folder, and ops.files has no regedit.exe there, so
  // that step stops.
  ops.windowsDirectories = {"C:\\W"};
  ops.systemDirectories = {"C:\\W\\S"};
  ops.files = {"C:\\W\\S\\regsvr32.exe"};  // the second step would find its tool
  ProgramRun run(ops);
  run.installDir = Text("C:\\Paket");

  EXPECT_EQ(RunLaunchSteps(run, kSteps), StepOutcome::Stopped);

  // No GetSystemDirectoryA follows, so the second step was not even begun.
  EXPECT_EQ(ops.calls, (Lines{"GetWindowsDirectoryA", "FileExists C:\\W\\regedit.exe",
                              "ShowMessage C:\\W\\regedit.exe found failed"}));
}

// ---- RunProgram -------------------------------------------------------------

std::string seenInstallDir;
// Copies the text into a std::string, which stays readable once the run is over.
void RememberInstallDir(ProgramRun& run) { seenInstallDir = run.installDir.c_str(); }

TEST(RunProgram, RecordsTheFolderAtStartRunsTheBodyAndExitsWithZero) {
  RecordingOps ops;
  ops.currentDirectory = "E:\\Wo Auch Immer";
  // Cleared so that a value from an earlier run cannot pass for this one's.
  seenInstallDir.clear();

  const RunEnd end = RunToEnd(ops, RememberInstallDir);

  ASSERT_EQ(end.kind, RunEnd::Exited);
  EXPECT_EQ(end.exitCode, 0u);
  EXPECT_EQ(seenInstallDir, "E:\\Wo Auch Immer");
  EXPECT_EQ(ops.calls, (Lines{"GetCurrentDirectoryA", "ExitProcess 0"}));
}

// The steps really move the current directory here; reading it again for the
// second step would put that step's work folder inside the first one's.
TEST(RunProgram, ReadsTheCurrentDirectoryOnlyOnce) {
  RecordingOps ops;
  ops.currentDirectory = "C:\\Paket";
  ops.folders = {"C:\\Paket\\Filters\\A", "C:\\Paket\\Filters\\B"};
  ops.systemDirectories = {"C:\\W\\S"};
  ops.files = {"C:\\W\\S\\regsvr32.exe"};

  ASSERT_EQ(RunToEnd(ops, TwoRegistrations).kind, RunEnd::Exited);

  int reads = 0;
  Lines sets;
  for (const std::string& line : ops.calls) {
    reads += line == "GetCurrentDirectoryA";
    if (line.rfind("SetCurrentDirectoryA ", 0) == 0) sets.push_back(line);
  }
  EXPECT_EQ(reads, 1);
  // One read, and in first place: it comes before any step has moved the directory.
  EXPECT_EQ(ops.calls[0], "GetCurrentDirectoryA");
  // A second read would have given C:\Paket\Filters\A, and the second step would have gone to
  // C:\Paket\Filters\A\Filters\B.
  EXPECT_EQ(sets, (Lines{"SetCurrentDirectoryA C:\\Paket\\Filters\\A",
                         "SetCurrentDirectoryA C:\\Paket\\Filters\\B"}));
  // The run leaves the directory where the last step put it; nothing moves it back.
  EXPECT_EQ(ops.currentDirectory, "C:\\Paket\\Filters\\B");
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
