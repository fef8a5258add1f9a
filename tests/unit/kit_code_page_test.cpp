// The folder checks: whether the system's ANSI code page spells a folder.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "kit/core/code_page.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Lines = std::vector<std::string>;

// The 9x family takes no WC_NO_BEST_FIT_CHARS, nor does UTF-8 as the
// system's code page.
FakeCodePage NineX1251() {
  // A copy of 1251 keeps its letters and best fits; the one change makes a conversion with the
  // flag fail, so the code under test must ask again without it and find a best fit by reading the
  // bytes back.
  FakeCodePage page = CodePage1251();
  page.refusesNoBestFit = kErrorInvalidFlags;
  return page;
}

FakeCodePage Utf8() {
  FakeCodePage page;
  page.number = 65001;
  // Only these two letters are listed, which is enough for the one row that uses the page. The
  // refusal carries another error than the 9x page's, and both must lead to the second try.
  page.letters = {{u'\u00FC', "\xC3\xBC"}, {u'\u041F', "\xD0\x9F"}};
  page.refusesNoBestFit = kErrorInvalidParameter;
  return page;
}

// A code page that spells a letter without a word but reads it back as
// another: only the round trip tells.
FakeCodePage OneWay932() {
  FakeCodePage page = CodePage932();
  // U+FF5E is spelt 81 60, and 81 60 reads back as U+301C, so the conversion to bytes reports no
  // loss.
  page.letters.push_back({u'\uFF5E', "\x81\x60", FakeLetter::OneWay, u'\u301C'});
  return page;
}

struct SpellingCase {
  const char* what;
  std::u16string text;
  FakeCodePage page;
  bool survives;
  // Holds which allocations fail, counted from 1: the spelling asks for memory first, the round
  // trip second.
  std::set<int> failingAllocations = {};
};

// Running out of memory counts as not surviving, so the answer true is given only for a text that
// was really compared.
TEST(SurvivesAnsiCodePage, OnlyWhatComesBackUnchanged) {
  const SpellingCase cases[] = {
      {"English letters", u"C:\\Program Files\\Velmor", CodePage1252(), true},
      {"nothing", u"", CodePage1252(), true},
      {"a letter the code page has", u"C:\\M\u00FCller", CodePage1252(), true},
      {"a letter the code page has (1251)", u"C:\\\u041F", CodePage1251(), true},
      {"a double-byte letter", u"C:\\\u8868\\\u30BD", CodePage932(), true},
      {"a letter lost", u"C:\\\u041F", CodePage1252(), false},
      {"a best fit", u"C:\\M\u00FCller", CodePage1251(), false},
      {"a letter spelt one way only", u"C:\\\uFF5E", OneWay932(), false},
      {"9x: a best fit, told by the round trip", u"C:\\M\u00FCller", NineX1251(), false},
      {"9x: a letter the code page has", u"C:\\\u041F", NineX1251(), true},
      {"UTF-8 as the code page", u"C:\\M\u00FCller\\\u041F", Utf8(), true},
      {"no memory for the spelling", u"C:\\Velmor", CodePage1252(), false, {1}},
      {"no memory for the round trip", u"C:\\Velmor", CodePage1252(), false, {2}},
  };
  for (const SpellingCase& c : cases) {
    RecordingKitOps ops;
    ops.codePage = c.page;
    ops.failingAllocations = c.failingAllocations;
    EXPECT_EQ(SurvivesAnsiCodePage(ops, c.text.c_str()), c.survives) << c.what;
    // Checked on the failing rows as well, so an early return has to clean up like a full run.
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

// The folder is plain ASCII, which 1252 spells, so false can only come from the refused call. A
// retry after any error would answer true here.
TEST(SurvivesAnsiCodePage, RetriesWithoutTheFlagOnlyWhenTheFlagIsRefused) {
  FakeCodePage page = CodePage1252();
  page.refusesNoBestFit = 5;  // ERROR_ACCESS_DENIED: no refusal of the flag
  RecordingKitOps ops;
  ops.codePage = page;
  EXPECT_FALSE(SurvivesAnsiCodePage(ops, u"C:\\Velmor"));
}

// The installer's command line as the system spells it, and as it was
// given, wide; $CMDLINE ends where " /D=" begins.
struct GivenCase {
  const char* what;
  FakeCodePage page;
  std::string ansi;
  std::u16string wide;
  // What the call must leave in the buffer: the folder in the system's spelling if letters were
  // lost, or an empty text if there is nothing to tell.
  std::string unspelt;
  bool nineX = false;
  bool hasWide = true;
};

// Stands for $CMDLINE. Each row's tail is added to it to make the full command line, so " /D="
// starts right where this text ends.
constexpr char kSetup[] = "\"C:\\setup.exe\" /S";

TEST(FolderGivenUnspelt, GivesTheFolderAsThisInstallerGotIt) {
  const GivenCase cases[] = {
      {"a best fit", CodePage1251(), " /D=C:\\Muller", u" /D=C:\\M\u00FCller", "C:\\Muller"},
      {"a letter lost", CodePage1252(), " /D=C:\\?", u" /D=C:\\\u041F", "C:\\?"},
      {"a double-byte letter and one lost", CodePage932(), " /D=C:\\\x95\x5C\\?",
       u" /D=C:\\\u8868\\\u00C4", "C:\\\x95\x5C\\?"},
      {"a folder the code page spells", CodePage1252(), " /D=C:\\M\xFC" "ller",
       u" /D=C:\\M\u00FCller", ""},
      {"a double-byte folder it spells", CodePage932(), " /D=C:\\\x95\x5C",
       u" /D=C:\\\u8868", ""},
      {"no /D=", CodePage1252(), "", u"", ""},
      {"something else after $CMDLINE", CodePage1252(), " /X=C:\\?", u" /X=C:\\\u041F", ""},
      {"a wide command line that ends otherwise", CodePage1252(), " /D=C:\\?",
       u" /D=C:\\\u041F /NCRC", ""},
      {"the 9x family", CodePage1252(), " /D=C:\\?", u" /D=C:\\\u041F", "", true},
      {"no wide command line", CodePage1252(), " /D=C:\\?", u" /D=C:\\\u041F", "", false,
       false},
  };
  for (const GivenCase& c : cases) {
    RecordingKitOps ops;
    ops.codePage = c.page;
    ops.nineX = c.nineX;
    ops.hasWideCommandLine = c.hasWide;
    ops.ansiCommandLine = std::string(kSetup) + c.ansi;
    ops.wideCommandLine = u"\"C:\\setup.exe\" /S" + c.wide;
    char folder[64];
    // Filled with a letter so that a call that writes nothing fails the rows expecting an empty
    // text; a zeroed buffer would let them pass.
    memset(folder, 'x', sizeof folder);

    FolderGivenUnspelt(ops, kSetup, folder, sizeof folder);

    EXPECT_EQ(std::string(folder), c.unspelt) << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

TEST(FolderGivenUnspelt, CutsTheFolderToTheBuffer) {
  RecordingKitOps ops;
  ops.codePage = CodePage1251();
  ops.ansiCommandLine = std::string(kSetup) + " /D=C:\\Muller";
  ops.wideCommandLine = u"\"C:\\setup.exe\" /S /D=C:\\M\u00FCller";
  // Room for four characters and the NUL, so "C:\Muller" is cut to "C:\M".
  char folder[5];

  FolderGivenUnspelt(ops, kSetup, folder, sizeof folder);

  EXPECT_EQ(std::string(folder), "C:\\M");
}

struct TypedCase {
  const char* what;
  FakeCodePage page;
  // Null where the field can't be read as wide text; then instDir alone must decide.
  const char16_t* typed;
  std::string instDir;
  bool unspelt;
};

TEST(FolderTypedUnspelt, TellsAFolderTheCodePageCannotSpell) {
  const TypedCase cases[] = {
      {"a folder it spells", CodePage1252(), u"C:\\M\u00FCller", "C:\\M\xFC" "ller", false},
      {"a letter lost", CodePage1252(), u"C:\\\u041F", "C:\\?", true},
      {"a best fit", CodePage1251(), u"C:\\M\u00FCller", "C:\\Muller", true},
      {"no wide field, a \"?\" in $INSTDIR", CodePage1252(), nullptr, "C:\\?", true},
      {"no wide field, a folder it spells", CodePage1252(), nullptr, "C:\\Velmor", false},
      {"an ANSI field on the NT family", CodePage1252(), u"C:\\?", "C:\\?", true},
      {"a double-byte folder", CodePage932(), nullptr, "C:\\\x95\x5C\\\x83\x5C", false},
  };
  for (const TypedCase& c : cases) {
    RecordingKitOps ops;
    ops.codePage = c.page;
    EXPECT_EQ(FolderTypedUnspelt(ops, c.typed, c.instDir.c_str()), c.unspelt) << c.what;
  }
}

}  // namespace
}  // namespace velmor::kit::testing_support
