// The install and uninstall sequences: their rows, in order, and what a
// failure of one does to the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/sequences.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Lines = std::vector<std::string>;

// No trailing backslash, so each path below is this folder, one backslash and the file name. It is
// a char array, which is why it is wrapped in std::string before anything is joined to it.
constexpr char kInstall[] = "C:\\Velmor";
const std::string kAc3filterSetup = "C:\\Velmor\\velmor-ac3filter-setup.exe";
const std::string kFfdshowSetup = "C:\\Velmor\\velmor-ffdshow-setup.exe";
const std::string kCleanup = "C:\\Velmor\\velmor-cleanup.exe";
const std::string kFfdshowRemove = "C:\\Velmor\\velmor-ffdshow-remove.exe";
const std::string kRegsvr32 = "C:\\WINDOWS\\SYSTEM32\\regsvr32.exe";

FakeTree Fine() { return HelperAlone(300); }
FakeTree Exits1() { return HelperAlone(300, 1); }
// The program cannot be started at all: 2 is the Win32 error code for a file that is not found.
FakeTree Missing() {
  FakeTree tree;
  tree.startError = 2;
  return tree;
}
// The same tree as Fine() with one window added, so a failure in the cases that use it comes from
// the window alone.
FakeTree ShowsAWindow() {
  FakeTree tree = HelperAlone(300);
  tree.windows = {{1000, 0, "velmor", {"found failed"}}};
  return tree;
}

// One run of a whole sequence. The tree at position i belongs to the i-th start; when an install
// stops early the remaining trees are simply left over, and Problems() is still expected to be
// empty.
struct SequenceCase {
  const char* what;
  const Sequence* sequence;
  std::vector<FakeTree> trees;
  Outcome outcome;
  Lines programs;  // what was started, in order
  // 0 where the install fails at its first helper, before the record is made; 1 where it fails at
  // the second, after it. It enters the count of reported lines: a good install gives 2 programs +
  // 0 windows + 1 record = 3.
  size_t records;  // the registry file's record or undo: its one line
};

TEST(RunSequence, RunsItsRowsInOrderAndStopsOnlyAtInstall) {
  // A failed install row keeps the later ones from starting. An uninstall starts all three
  // whatever fails, yet one failure is enough to make its outcome Failed.
  const SequenceCase cases[] = {
      {"install", &kInstallSequence, {Fine(), Fine()}, Outcome::Succeeded,
       {kAc3filterSetup, kFfdshowSetup}, 1},
      {"install, the first exits with 1", &kInstallSequence, {Exits1(), Fine()}, Outcome::Failed,
       {kAc3filterSetup}, 0},
      {"install, the first cannot start", &kInstallSequence, {Missing(), Fine()},
       Outcome::Failed, {kAc3filterSetup}, 0},
      {"install, the first shows a window", &kInstallSequence, {ShowsAWindow(), Fine()},
       Outcome::Failed, {kAc3filterSetup}, 0},
      {"install, the second exits with 1", &kInstallSequence, {Fine(), Exits1()},
       Outcome::Failed, {kAc3filterSetup, kFfdshowSetup}, 1},
      {"uninstall", &kUninstallSequence, {Fine(), Fine(), Fine()}, Outcome::Succeeded,
       {kCleanup, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall, the first exits with 1", &kUninstallSequence, {Exits1(), Fine(), Fine()},
       Outcome::Failed, {kCleanup, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall, the second cannot start", &kUninstallSequence, {Fine(), Missing(), Fine()},
       Outcome::Failed, {kCleanup, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall, the first shows a window", &kUninstallSequence,
       {ShowsAWindow(), Fine(), Fine()}, Outcome::Failed, {kCleanup, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall, the unregistration fails", &kUninstallSequence, {Fine(), Fine(), Exits1()},
       Outcome::Failed, {kCleanup, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall without the cleanup", &kUninstallWithoutCleanupSequence,
       {Fine(), Fine(), Fine()}, Outcome::Succeeded, {kRegsvr32, kFfdshowRemove, kRegsvr32}, 1},
      {"uninstall without the cleanup, its first fails", &kUninstallWithoutCleanupSequence,
       {Exits1(), Fine(), Fine()}, Outcome::Failed, {kRegsvr32, kFfdshowRemove, kRegsvr32}, 1},
  };
  for (const SequenceCase& c : cases) {
    RecordingKitOps ops;
    ops.trees = c.trees;
    CapturedLines lines;

    EXPECT_EQ(RunSequence(ops, kInstall, *c.sequence, 300, lines.report()), c.outcome) << c.what;

    Lines programs;
    for (const StartCall& start : ops.starts) programs.push_back(start.program);
    // A start that fails is listed too: when the first install helper is missing, its path is
    // still expected here.
    EXPECT_EQ(programs, c.programs) << c.what;
    // One line for each row that ran, or two for a window and its end.
    EXPECT_EQ(lines.lines.size(), c.programs.size() + lines.windows.size() + c.records)
        << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

TEST(RunSequence, EachRowStartsAsItsOwnEntryWould) {
  struct Case {
    std::string install;
    bool japanese;
    std::string filters;
  };
  // The filters folder needs exactly one backslash after the installation folder. "D:\" already
  // ends in one, so none is added. In code page 932 the bytes 95 5C are a single letter whose
  // second byte equals a backslash, so that folder still needs its own separator.
  const Case cases[] = {
      {"C:\\Velmor", false, "C:\\Velmor\\Filters"},
      {"D:\\", false, "D:\\Filters"},
      {"C:\\\x95\x5C", true, "C:\\\x95\x5C\\Filters"},
  };
  for (const Case& c : cases) {
    RecordingKitOps ops;
    if (c.japanese) ops.codePage = CodePage932();
    CapturedLines lines;

    // No trees are scripted; the lines expected below show that such starts end with exit code 0.
    RunSequence(ops, c.install.c_str(), kUninstallSequence, 300, lines.report());

    ASSERT_EQ(ops.starts.size(), 3u) << c.install;
    // The first two rows are helpers, started with a null command line in the installation folder.
    // The third, regsvr32, gets a full command line and runs in the filters folder.
    for (int helper = 0; helper < 2; ++helper) {
      EXPECT_TRUE(ops.starts[helper].commandLineNull) << ops.starts[helper].commandLine;
      EXPECT_EQ(ops.starts[helper].folder, c.install);
    }
    EXPECT_EQ(ops.starts[2].commandLine, "\"" + kRegsvr32 + "\" /u /s \"cddareader.ax\"");
    EXPECT_EQ(ops.starts[2].folder, c.filters);
    // The undo row reports last. With no undo file it only says so; the uninstall in the table
    // above has none either and still succeeds.
    EXPECT_EQ(lines.lines,
              (Lines{"velmor-cleanup.exe ended with exit code 0, and so did every tool it "
                     "started (ran 0.0 s)",
                     "velmor-ffdshow-remove.exe ended with exit code 0, and so did every tool "
                     "it started (ran 0.0 s)",
                     "regsvr32.exe /u ended with exit code 0, and so did every tool it started "
                     "(ran 0.0 s)",
                     "velmor-registry.undo: missing, nothing put back"}));
  }
}

TEST(RunSequence, WithoutTheCleanupUnregistersWhatItWouldHave) {
  RecordingKitOps ops;
  CapturedLines lines;

  RunSequence(ops, kInstall, kUninstallWithoutCleanupSequence, 300, lines.report());

  // An assertion that ends the test, because the lines after it index into the starts.
  ASSERT_EQ(ops.starts.size(), 3u);
  // This row stands where velmor-cleanup.exe does in the full uninstall, and works in AC3Filter's
  // own subfolder, not in Filters as the last row does.
  EXPECT_EQ(ops.starts[0].commandLine, "\"" + kRegsvr32 + "\" /u /s \"ac3filter.ax\"");
  EXPECT_EQ(ops.starts[0].folder, "C:\\Velmor\\Filters\\AC3Filter");
  EXPECT_TRUE(ops.starts[1].commandLineNull);
  EXPECT_EQ(ops.starts[2].commandLine, "\"" + kRegsvr32 + "\" /u /s \"cddareader.ax\"");
  EXPECT_EQ(ops.starts[2].folder, "C:\\Velmor\\Filters");
}

// The import's record is made after velmor-ac3filter-setup and before
// velmor-ffdshow-setup, which imports; it is undone after every helper of
// the uninstall, in the installation folder.
TEST(RunSequence, RecordsBeforeTheImportAndUndoesLast) {
  // One fake serves both runs, so the undo file written by the install is there for the uninstall
  // to find.
  RecordingKitOps ops;
  // Only the REGEDIT4 header and no keys, hence the zero counts in the lines expected below.
  ops.files[std::string(kInstall) + "\\Filters\\ffdshow\\ffshow_Filetypes.reg"] = {
      'R', 'E', 'G', 'E', 'D', 'I', 'T', '4'};
  CapturedLines lines;

  EXPECT_EQ(RunSequence(ops, kInstall, kInstallSequence, 300, lines.report()),
            Outcome::Succeeded);
  // Checked between the two runs: the file has to outlive the install and be gone after the
  // uninstall.
  EXPECT_EQ(ops.files.count(std::string(kInstall) + "\\velmor-registry.undo"), 1u);
  RunSequence(ops, kInstall, kUninstallSequence, 300, lines.report());

  // Both runs report into the same lines: three from the install (setup, record, setup) at 0 to 2,
  // then four from the uninstall (three programs, undo) at 3 to 6.
  ASSERT_EQ(lines.lines.size(), 7u);
  EXPECT_EQ(lines.lines[1],
            "velmor-registry.undo: recorded before the import of "
            "Filters\\ffdshow\\ffshow_Filetypes.reg: 0 keys and 0 values");
  // Compares only the start of the line, which is enough to show that the record came before this
  // helper.
  EXPECT_EQ(lines.lines[2].rfind("velmor-ffdshow-setup.exe ended", 0), 0u) << lines.lines[2];
  EXPECT_EQ(lines.lines[6],
            "velmor-registry.undo: the import undone: 0 keys and values put back, 0 deleted");
  EXPECT_EQ(ops.files.count(std::string(kInstall) + "\\velmor-registry.undo"), 0u);
}

TEST(RunSequence, EveryRowHasTheTimeLimit) {
  RecordingKitOps ops;
  // None of the three ends by itself, so each row has to be stopped by the limit.
  ops.trees = {HelperAlone(kForever), HelperAlone(kForever), HelperAlone(kForever)};
  CapturedLines lines;

  EXPECT_EQ(RunSequence(ops, kInstall, kUninstallSequence, 10, lines.report()), Outcome::Failed);

  ASSERT_EQ(ops.ends.size(), 3u);
  // The limit is passed in seconds and the end is noted in milliseconds: 10 becomes 10000. Each
  // row gets the full limit, not a share of one for the whole sequence.
  for (const TreeEnd& end : ops.ends) EXPECT_EQ(end.ms, 10000u);
}

}  // namespace
}  // namespace velmor::kit::testing_support
