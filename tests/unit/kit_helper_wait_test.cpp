// The one wait for a helper and its tree, on the fake clock: how it ends,
// the windows it answers, the time limit, and what each start is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/helper_wait.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Lines = std::vector<std::string>;

constexpr char kHelper[] = "velmor-ac3filter-setup.exe";
constexpr char kFolder[] = "C:\\Velmor";
// The id the fake gives the helper, as the lists of ended processes below expect; the tools' ids
// are set by the tests and name it as their parent.
constexpr uint32_t kHelperId = 1000;
constexpr uint32_t kToolId = 1010;
constexpr uint32_t kGrandchildId = 1020;

class HelperWaitTest : public ::testing::Test {
 protected:
  // Covers the fixture's own fake after each test. A test that builds a machine of its own must
  // ask that one for its problems itself.
  void TearDown() override { EXPECT_EQ(ops.Problems(), Lines{}); }

  Outcome RunHelper(uint32_t seconds = kDefaultSeconds) {
    return RunHelperIn(ops, kFolder, kHelper, seconds, lines.report());
  }

  // May stand below its use in RunHelper, because default arguments are read when the class is
  // complete.
  static constexpr uint32_t kDefaultSeconds = 300;
  RecordingKitOps ops;
  CapturedLines lines;
};

// Helper and tool end independently, each at its own time in milliseconds after the start.
// WithTool(300, 2900) is a tool that outlives its helper, and kForever for the tool leaves a tree
// that only the time limit ends.
FakeTree WithTool(uint32_t helperMs, uint32_t toolMs) {
  FakeTree tree = HelperAlone(helperMs);
  tree.processes.push_back({kToolId, kHelperId, toolMs, 50});
  return tree;
}

FakeTree ExitingWith(uint32_t ms, uint32_t exitCode) { return HelperAlone(ms, exitCode); }

struct EndingCase {
  const char* what;
  FakeTree tree;
  uint32_t seconds;
  // Milliseconds added to each sleep of the fake, as a real sleep may run longer than asked.
  uint32_t overshoot;
  Outcome outcome;
  std::string line;
};

// The polls come every 200 ms; the tree's end is seen at the first poll
// after it.
TEST_F(HelperWaitTest, OneLineSaysHowTheTreeEndedAndHowLongItRan) {
  // A run is timed to the poll that sees its end: 4100 ms is seen at 4200 and gives 4.2 s, 250 ms
  // at 400 gives 0.4 s. A tree that ends at once is seen by a first look before any sleep, at 0.0
  // s. With 59 ms of overshoot the polls fall 259 ms apart, the fifth at 1295 ms, which is cut to
  // 1.2 s where rounding would say 1.3.
  const EndingCase cases[] = {
      {"ended well", HelperAlone(4100), 300, 0, Outcome::Succeeded,
       "velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it started "
       "(ran 4.2 s)"},
      {"ended at once", HelperAlone(0), 300, 0, Outcome::Succeeded,
       "velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it started "
       "(ran 0.0 s)"},
      {"a tool ending after the helper", WithTool(300, 2900), 300, 0, Outcome::Succeeded,
       "velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it started "
       "(ran 3.0 s)"},
      {"tenths cut, not rounded", HelperAlone(1100), 300, 59, Outcome::Succeeded,
       "velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it started "
       "(ran 1.2 s)"},
      {"a minute and more", HelperAlone(61100), 300, 0, Outcome::Succeeded,
       "velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it started "
       "(ran 61.2 s)"},
      {"exit code 1", ExitingWith(250, 1), 300, 0, Outcome::Failed,
       "velmor-ac3filter-setup.exe failed: exit code 1 (ran 0.4 s)"},
      {"a crash's exit code, whole", ExitingWith(250, 3221225477u), 300, 0, Outcome::Failed,
       "velmor-ac3filter-setup.exe failed: exit code 3221225477 (ran 0.4 s)"},
      {"over the time limit", HelperAlone(kForever), 10, 0, Outcome::Failed,
       "velmor-ac3filter-setup.exe and its tools had not ended after 10 seconds "
       "(HELPERTIMELIMIT): ended (ran 10.0 s)"},
      {"a tool over the time limit", WithTool(500, kForever), 10, 0, Outcome::Failed,
       "velmor-ac3filter-setup.exe and its tools had not ended after 10 seconds "
       "(HELPERTIMELIMIT): ended (ran 10.0 s)"},
  };
  for (const EndingCase& c : cases) {
    // A fake and a log for each row, so clock and lines start afresh.
    RecordingKitOps machine;
    machine.trees = {c.tree};
    machine.sleepOvershoot = c.overshoot;
    CapturedLines captured;

    EXPECT_EQ(RunHelperIn(machine, kFolder, kHelper, c.seconds, captured.report()), c.outcome)
        << c.what;
    // Compares the whole log, so a second line would fail as well as a wrong one.
    EXPECT_EQ(captured.lines, Lines{c.line}) << c.what;
    EXPECT_EQ(machine.Problems(), Lines{}) << c.what;
  }
}

TEST_F(HelperWaitTest, StartsTheHelperInItsFolderWithNoCommandLine) {
  const Outcome outcome = RunHelper();

  EXPECT_EQ(outcome, Outcome::Succeeded);
  // Asserted because the next lines index the list.
  ASSERT_EQ(ops.starts.size(), 1u);
  EXPECT_EQ(ops.starts[0].program, "C:\\Velmor\\velmor-ac3filter-setup.exe");
  // The fake tells a null command line from an empty one; the helper must get null.
  EXPECT_TRUE(ops.starts[0].commandLineNull) << "'" << ops.starts[0].commandLine << "'";
  EXPECT_EQ(ops.starts[0].folder, "C:\\Velmor");
  // Ended by itself: awaited as long as it takes, never ended.
  EXPECT_EQ(ops.exitWaits, (std::vector<uint32_t>{kInfinite}));
  EXPECT_TRUE(ops.ends.empty());
}

TEST_F(HelperWaitTest, StartsTheHelperFromADrivesRootAndADoubleByteFolder) {
  struct Case {
    std::string folder;
    std::string program;
  };
  ops.codePage = CodePage932();
  // "D:\" already ends in a separator and gets no second one. The other folder's last byte is 0x5C
  // too, but as the second half of a letter, so a backslash must be added. A check of the last
  // byte alone would get one of the two wrong.
  const Case cases[] = {
      {"D:\\", "D:\\velmor-ac3filter-setup.exe"},
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\velmor-ac3filter-setup.exe"},
  };
  for (const Case& c : cases) {
    RunHelperIn(ops, c.folder.c_str(), kHelper, 300, lines.report());
    // Both rows share the fixture's fake, so its list grows and the latest start is at the back.
    EXPECT_EQ(ops.starts.back().program, c.program);
    EXPECT_EQ(ops.starts.back().folder, c.folder);
  }
}

// The line has no "(ran ...)" part, and no exit is awaited, since there is no process to wait for.
TEST_F(HelperWaitTest, AHelperThatCannotStartFailsWithTheSystemsErrorAndNoTime) {
  FakeTree missing;
  missing.startError = 2;
  ops.trees = {missing};

  EXPECT_EQ(RunHelper(), Outcome::Failed);
  EXPECT_EQ(lines.lines, Lines{"velmor-ac3filter-setup.exe could not be started: system error 2"});
  EXPECT_TRUE(ops.exitWaits.empty());
}

// The limit multiplied or the clock read wrongly shows here: the tree is
// ended at the first poll past the limit, not later.
TEST_F(HelperWaitTest, ATreeOverTheLimitIsEndedAtTheLimit) {
  struct Case {
    uint32_t seconds;
    uint32_t startTick;
    uint32_t overshoot;
  };
  // 0xFFFFF000 lies 4096 ms before the wrap, so ten seconds later the count stands at 5904.
  // Elapsed time must come from a 32-bit unsigned subtraction; comparing with a deadline of start
  // plus limit would go wrong here.
  const Case cases[] = {
      {10, 1000000, 0},
      {1, 1000000, 0},
      {300, 1000000, 0},
      {10, 1000000, 13},
      // The tick count wraps after 49.7 days, in the middle of the wait.
      {10, 0xFFFFF000, 0},
  };
  for (const Case& c : cases) {
    RecordingKitOps machine;
    machine.tick = c.startTick;
    machine.sleepOvershoot = c.overshoot;
    machine.trees = {WithTool(500, kForever)};
    CapturedLines captured;

    EXPECT_EQ(RunHelperIn(machine, kFolder, kHelper, c.seconds, captured.report()),
              Outcome::Failed);

    ASSERT_EQ(machine.ends.size(), 1u) << c.seconds << " s";
    EXPECT_GE(machine.ends[0].ms, c.seconds * 1000) << c.seconds << " s";
    // The limit can pass just after a poll, so the end may come one poll and its overshoot late.
    // With 13 ms of overshoot the polls are 213 ms apart, and the 47th, at 10011 ms, is the first
    // past 10 seconds.
    EXPECT_LE(machine.ends[0].ms, c.seconds * 1000 + kPollMs + c.overshoot) << c.seconds << " s";
    // The helper left by itself at 500 ms and is still listed with its tool: a process stays a
    // member of the tree after it has ended.
    EXPECT_EQ(machine.ends[0].ids, (std::vector<uint32_t>{kHelperId, kToolId}));
    // An ended helper is given a while to be gone, not for ever.
    EXPECT_EQ(machine.exitWaits, (std::vector<uint32_t>{10000}));
    EXPECT_EQ(machine.Problems(), Lines{});
  }
}

// The pipe, not the helper, says when the tree is done: a grandchild
// whose starters have ended still holds it.
TEST_F(HelperWaitTest, AGrandchildThatOutlivesItsStarterKeepsTheWaitGoing) {
  // Helper and tool are gone by 600 ms and the grandchild stays until 3000 ms, so a wait on the
  // helper's process alone would report less than a second.
  FakeTree tree = WithTool(400, 600);
  tree.processes.push_back({kGrandchildId, kToolId, 3000, 300});
  ops.trees = {tree};

  EXPECT_EQ(RunHelper(), Outcome::Succeeded);

  EXPECT_EQ(ops.pipeSeenBroken, 3000u);
  EXPECT_EQ(lines.lines,
            Lines{"velmor-ac3filter-setup.exe ended with exit code 0, and so did every tool it "
                  "started (ran 3.0 s)"});
}

// The window comes up at 2000 ms, long after both starters have gone, and must still be known as
// the tree's. The grandchild would run for 20 seconds, so the limit of 10 ends it, and its id has
// to be in the list.
TEST_F(HelperWaitTest, AGrandchildStaysInTheTreeAfterItsStartersEnded) {
  FakeTree tree = WithTool(400, 600);
  tree.processes.push_back({kGrandchildId, kToolId, 20000, 300});
  tree.windows = {{kGrandchildId, 2000, "regsvr32", {"DllRegisterServer failed."}}};
  ops.trees = {tree};

  EXPECT_EQ(RunHelper(10), Outcome::Failed);

  ASSERT_EQ(ops.answers.size(), 1u);
  EXPECT_EQ(ops.answers[0].first, 2000u);
  ASSERT_EQ(ops.ends.size(), 1u);
  EXPECT_EQ(ops.ends[0].ids, (std::vector<uint32_t>{kHelperId, kToolId, kGrandchildId}));
}

// A tool listed before its starter is still taken in at the same look.
TEST_F(HelperWaitTest, AProcessListedBeforeItsParentIsTakenInAtOnce) {
  // One pass over the list meets the grandchild while its parent is still unknown. The search must
  // go on until it adds nothing; otherwise the window of 100 ms would be answered at 400 and not
  // at the poll of 200.
  FakeTree tree = HelperAlone(1000);
  tree.processes.push_back({kGrandchildId, kToolId, 1000, 100});
  tree.processes.push_back({kToolId, kHelperId, 1000, 100});
  tree.windows = {{kGrandchildId, 100, "regsvr32", {"Registered."}}};
  ops.trees = {tree};

  RunHelper();

  ASSERT_EQ(ops.answers.size(), 1u);
  EXPECT_EQ(ops.answers[0].first, 200u);
}

TEST_F(HelperWaitTest, AWindowIsAnsweredAndLoggedOnOneLine) {
  FakeTree tree = HelperAlone(1100);
  // The texts are joined with one blank and the empty one adds none. Inside a text "\r\n" becomes
  // one blank, while "\n\n" becomes two; a break at the end leaves a trailing blank. The "%1" must
  // come through as it is, so the text can't be used as a format.
  tree.windows = {{kHelperId, 300, "Anwendungsfehler",
                   {"Exception EOSError in Modul velmor-ac3filter-setup.exe bei 00001234.",
                    "Systemfehler.  Code: 193.\r\n%1 ist keine zul\xE4ssige Win32-Anwendung",
                    "", "two\n\nbreaks, a\rcarriage return, and at the end\r\n"}}};
  ops.trees = {tree};

  // The exit code is 0, yet a window shown is enough for failure.
  EXPECT_EQ(RunHelper(), Outcome::Failed);

  const std::string window =
      "\"Anwendungsfehler\": Exception EOSError in Modul velmor-ac3filter-setup.exe bei "
      "00001234. Systemfehler.  Code: 193. %1 ist keine zul\xE4ssige Win32-Anwendung two  "
      "breaks, a carriage return, and at the end ";
  EXPECT_EQ(lines.lines,
            (Lines{"velmor-ac3filter-setup.exe showed a window, answered with OK: " + window,
                   "velmor-ac3filter-setup.exe failed: it showed a window, exit code 0 "
                   "(ran 1.2 s)"}));
  // The report also gets the window's text by itself, without the sentence around it.
  EXPECT_EQ(lines.windows, Lines{window});
  ASSERT_EQ(ops.answers.size(), 1u);
  EXPECT_EQ(ops.answers[0].first, 400u);
}

TEST_F(HelperWaitTest, AWindowStillUpIsAnsweredAgainButLoggedOnce) {
  FakeTree tree = HelperAlone(2000, 1);
  tree.windows = {{kHelperId, 0, "velmor-ac3filter-setup",
                   {"C:\\WINDOWS\\SYSTEM32\\regsvr32.exe found failed"}, kForever}};
  ops.trees = {tree};

  RunHelper();

  EXPECT_EQ(lines.lines,
            (Lines{"velmor-ac3filter-setup.exe showed a window, answered with OK: "
                   "\"velmor-ac3filter-setup\": C:\\WINDOWS\\SYSTEM32\\regsvr32.exe found failed",
                   "velmor-ac3filter-setup.exe failed: it showed a window, exit code 1 "
                   "(ran 2.0 s)"}));
  // The window stays up whatever it is told, so the polls from 0 to 1800 ms answer it ten times;
  // the poll at 2000 finds the tree ended.
  EXPECT_EQ(ops.answers.size(), 10u);
}

TEST_F(HelperWaitTest, EachWindowOfTheTreeIsLoggedButNoOtherProgramsNorAHiddenOne) {
  FakeTree tree = WithTool(1500, 1500);
  // A program of the shell's, started while the helper runs: not ours.
  tree.processes.push_back({1700, 1500, kForever, 0, false});
  tree.windows = {{1700, 0, "Explorer", {"Not ours."}},
                  {kHelperId, 0, "hidden", {"Not shown."}, 0, false},
                  {kHelperId, 200, "first", {"One."}},
                  {kToolId, 600, "second", {"Two."}}};
  ops.trees = {tree};

  RunHelper();

  EXPECT_EQ(lines.lines,
            (Lines{"velmor-ac3filter-setup.exe showed a window, answered with OK: \"first\": One.",
                   "velmor-ac3filter-setup.exe showed a window, answered with OK: \"second\": Two.",
                   "velmor-ac3filter-setup.exe failed: it showed a window, exit code 0 "
                   "(ran 1.6 s)"}));
}

// Without a process list (NT 4.0) the tree is the helper alone: its own
// windows are answered, and the pipe still waits for its tools.
TEST_F(HelperWaitTest, WithoutAProcessListTheHelpersOwnWindowsAreAnswered) {
  FakeTree tree = WithTool(400, 1400);
  tree.windows = {{kHelperId, 200, "mine", {"Mine."}}, {kToolId, 600, "tool's", {"Unseen."}}};
  ops.trees = {tree};
  // With no list the tool can't be linked to the helper, so its window goes unanswered. It still
  // holds the pipe, which breaks at 1400 ms, a second after the helper has gone.
  ops.processList = false;

  RunHelper();

  EXPECT_EQ(lines.windows, Lines{"\"mine\": Mine."});
  EXPECT_EQ(ops.pipeSeenBroken, 1400u);
}

// The program is named by its full path in the system folder, so that no other regsvr32 is found
// first. The module goes by its bare name, which works because the process starts in the module's
// folder; both names are quoted for blanks.
TEST_F(HelperWaitTest, UnregistersWithTheSystemsRegsvr32InTheModulesFolder) {
  EXPECT_EQ(UnregisterModuleIn(ops, "C:\\Velmor\\Filters", "cddareader.ax", 300, lines.report()),
            Outcome::Succeeded);

  ASSERT_EQ(ops.starts.size(), 1u);
  EXPECT_EQ(ops.starts[0].program, "C:\\WINDOWS\\SYSTEM32\\regsvr32.exe");
  EXPECT_FALSE(ops.starts[0].commandLineNull);
  EXPECT_EQ(ops.starts[0].commandLine,
            "\"C:\\WINDOWS\\SYSTEM32\\regsvr32.exe\" /u /s \"cddareader.ax\"");
  EXPECT_EQ(ops.starts[0].folder, "C:\\Velmor\\Filters");
  EXPECT_EQ(lines.lines, Lines{"regsvr32.exe /u ended with exit code 0, and so did every tool it "
                               "started (ran 0.0 s)"});
}

// The error of the failed folder query is reported like that of a failed start, and no start is
// tried without a full path.
TEST_F(HelperWaitTest, WithoutASystemFolderNothingIsUnregistered) {
  ops.systemFolder = "";
  ops.lastError = 5;

  EXPECT_EQ(UnregisterModuleIn(ops, "C:\\Velmor\\Filters", "cddareader.ax", 300, lines.report()),
            Outcome::Failed);

  EXPECT_TRUE(ops.starts.empty());
  EXPECT_EQ(lines.lines, Lines{"regsvr32.exe /u could not be started: system error 5"});
}

}  // namespace
}  // namespace velmor::kit::testing_support
