// What the kit reads from its callers: Windows Installer's CustomActionData
// and the time limits of every front door.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kit/core/action_data.h"
#include "kit/core/time_limit.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

// Runs two kinds of parser over tables of caller text and expected results. ReadActionData gets a
// "limit;UILevel;path" text together with a recording fake of the system calls, whose code page
// decides which 0x5C bytes are separators. SecondsOf and TimeLimitIn read a limit from bare digits
// or from a command line, and both are handed the value to return when they find none. An
// ActionCase with read false keeps its later fields at their defaults, because the test returns
// before comparing them.
struct ActionCase {
  const char* what;
  std::string data;
  bool read;
  uint32_t seconds = 0;
  bool dialogs = false;
  std::string folder = "";
  std::string name = "";
  bool japanese = false;  // code page 932
};

// Only the first two semicolons split: "10;4;C:\Velmor;\x;y.exe" gives limit 10 and level 4, and
// the rest is one path, cut at its last backslash into "C:\Velmor;" and "x;y.exe". A level that is
// not exactly 4 or 5 still reads, but without dialogs.
const std::vector<ActionCase> kActionCases = {
    {"a helper", "300;5;C:\\Program Files\\Velmor\\velmor-cleanup.exe", true, 300, true,
     "C:\\Program Files\\Velmor", "velmor-cleanup.exe"},
    {"a module", "45;3;C:\\Velmor\\Filters\\cddareader.ax", true, 45, false,
     "C:\\Velmor\\Filters", "cddareader.ax"},
    {"no time limit", ";5;C:\\Velmor\\x.exe", true, 300, true, "C:\\Velmor", "x.exe"},
    {"a time limit of 0", "0;5;C:\\Velmor\\x.exe", true, 300, true, "C:\\Velmor", "x.exe"},
    {"';' in folder names", "10;4;C:\\Velmor; Filme\\A;B\\x.exe", true, 10, true,
     "C:\\Velmor; Filme\\A;B", "x.exe"},
    {"a ';' ending the folder", "10;4;C:\\Velmor;\\x;y.exe", true, 10, true, "C:\\Velmor;",
     "x;y.exe"},
    {"a drive's root keeps its backslash", "10;5;D:\\velmor-cleanup.exe", true, 10, true, "D:\\",
     "velmor-cleanup.exe"},
    {"a share", "10;5;\\\\server\\share\\x.exe", true, 10, true, "\\\\server\\share", "x.exe"},
    // The installer's UILevel: 2 none, 3 basic, 4 reduced, 5 full.
    {"UILevel 2", "10;2;C:\\V\\x.exe", true, 10, false, "C:\\V", "x.exe"},
    {"UILevel 3", "10;3;C:\\V\\x.exe", true, 10, false, "C:\\V", "x.exe"},
    {"UILevel 4", "10;4;C:\\V\\x.exe", true, 10, true, "C:\\V", "x.exe"},
    {"UILevel 45", "10;45;C:\\V\\x.exe", true, 10, false, "C:\\V", "x.exe"},
    {"UILevel empty", "10;;C:\\V\\x.exe", true, 10, false, "C:\\V", "x.exe"},
    {"UILevel 5 with a blank", "10;5 ;C:\\V\\x.exe", true, 10, false, "C:\\V", "x.exe"},
    // Under code page 932 a letter's second byte may be a backslash's.
    {"a name whose last byte is 0x5C", "10;5;C:\\V\\\x83\x5C", true, 10, true, "C:\\V",
     "\x83\x5C", true},
    {"a folder whose last byte is 0x5C", "10;5;C:\\\x95\x5C\\x.exe", true, 10, true,
     "C:\\\x95\x5C", "x.exe", true},
    {"a 0x5C byte the only separator", "10;5;\x95\x5Cx.exe", false, 0, false, "", "", true},
    {"empty", "", false},
    {"the limit alone", "300", false},
    {"no path field", "300;5", false},
    {"an empty path", "300;5;", false},
    {"no folder", "300;5;velmor-cleanup.exe", false},
    {"no name", "300;5;C:\\Velmor\\", false},
};

class ReadActionDataTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ReadActionDataTest, SplitsLimitUiLevelFolderAndName) {
  const ActionCase& c = GetParam();
  RecordingKitOps ops;
  if (c.japanese) ops.codePage = CodePage932();
  // The vector is a writable copy of the row's text and brings no terminator of its own, so the
  // NUL is pushed by hand.
  std::vector<char> data(c.data.begin(), c.data.end());
  data.push_back('\0');
  ActionData action = {};

  ASSERT_EQ(ReadActionData(ops, data.data(), &action), c.read);
  if (!c.read) return;
  EXPECT_EQ(action.seconds, c.seconds);
  EXPECT_EQ(action.installerDialogs, c.dialogs);
  EXPECT_EQ(action.folder.chars, c.folder);
  EXPECT_EQ(action.name, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadActionDataTest, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; ++c) {
                             // GoogleTest wants letters, digits or underscores in a test name, and
                             // each name once, so two rows differing only in blanks or signs would
                             // clash. The cast keeps negative char values out of isalnum, where
                             // they are undefined.
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

struct SecondsCase {
  const char* digits;
  uint32_t seconds;
};

// The cap counts digits, not value: "0000042" is read as 000004 and gives 4, and "1234567" loses
// its 7. The fallback 77 appears in no input, so a row expecting it can't pass by parsing.
TEST(SecondsOf, TakesUpToSixLeadingDigitsAndFallsBackForNoneOrZero) {
  const SecondsCase cases[] = {
      {"10", 10},         {"300", 300},          {"999999", 999999}, {"1234567", 123456},
      {"0000042", 4},     {"", 77},              {"0", 77},          {"000000", 77},
      {"abc", 77},        {"12abc", 12},         {" 10", 77},        {"-5", 77},
  };
  for (const SecondsCase& c : cases) {
    // The quotes in the message make an empty text or a leading blank visible.
    EXPECT_EQ(SecondsOf(c.digits, 77), c.seconds) << '"' << c.digits << '"';
  }
}

struct CommandLineCase {
  const char* commandLine;
  uint32_t seconds;
};

// The slash and the "=" belong to the option: without either the fallback 300 comes back, as it
// does for no digits or for 0. The digits follow the rule of SecondsOf, so 1234567 gives 123456
// here too.
TEST(TimeLimitIn, FindsTheOptionAnywhereInAnyCase) {
  const CommandLineCase cases[] = {
      {"\"C:\\setup.exe\" /HELPERTIMELIMIT=10", 10},
      {"\"C:\\setup.exe\" /S /HELPERTIMELIMIT=10 /NCRC", 10},
      {"\"C:\\setup.exe\" /helpertimelimit=7 /S", 7},
      {"\"C:\\setup.exe\" /S /HelperTimeLimit=1234567", 123456},
      {"/HELPERTIMELIMIT=5", 5},
      {"\"C:\\setup.exe\" /S", 300},
      {"", 300},
      {"\"C:\\setup.exe\" /HELPERTIMELIMIT=", 300},
      {"\"C:\\setup.exe\" /HELPERTIMELIMIT=0", 300},
      {"\"C:\\setup.exe\" /HELPERTIMELIMIT 10", 300},
      {"\"C:\\setup.exe\" /HELPERTIMELIMIT=x10", 300},
      {"\"C:\\setup.exe\" HELPERTIMELIMIT=10", 300},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(TimeLimitIn(c.commandLine, 300), c.seconds) << c.commandLine;
  }
}

}  // namespace
}  // namespace velmor::kit::testing_support
