// The one refusal of a folder the code page cannot spell, in each form a
// front door hands on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "kit/core/refusal.h"

namespace velmor::kit {
namespace {

// The tests let the refusal be written into buffers of their own, narrow and wide, and compare the
// text, the returned length and what happens at a buffer's end. This is the whole narrow text for
// one folder and code page 1252. Its size is also the expected return value, so the length leaves
// out the closing NUL.
const std::string kGerman =
    "The folder \"C:\\Programme\\Velmor\" cannot be used: its name has letters that this "
    "system's code page (1252) cannot spell, and the package's helpers know their folder only "
    "as that code page spells it. Choose a folder whose name has only letters of that code "
    "page, such as English letters.";

TEST(RefusalText, NamesTheFolderAndTheCodePage) {
  char text[1024];
  const int length = RefusalText("C:\\Programme\\Velmor", "1252", text, sizeof text);

  EXPECT_EQ(std::string(text), kGerman);
  EXPECT_EQ(length, static_cast<int>(kGerman.size()));
}

TEST(RefusalText, TakesTheFolderWideAsGiven) {
  char16_t text[1024];
  // The "[1]" and "%s" in the folder must come out as they went in: a name is neither a template
  // field nor a format. The size counts char16_t units, so sizeof, twice as large, would be wrong
  // here.
  RefusalText(u"C:\\\u041F\u0430\u043F\u043A\u0430 [1] 100%s", "1252", text, 1024);

  EXPECT_EQ(std::u16string(text),
            u"The folder \"C:\\\u041F\u0430\u043F\u043A\u0430 [1] 100%s\" cannot be used: its "
            u"name has letters that this system's code page (1252) cannot spell, and the "
            u"package's helpers know their folder only as that code page spells it. Choose a "
            u"folder whose name has only letters of that code page, such as English letters.");
}

// What CheckInstallFolder has always shown, as packages' translations and
// log checks know it.
TEST(RefusalTemplate, IsWindowsInstallersMessageWithItsTwoFields) {
  char text[kRefusalTemplateSize];
  RefusalTemplate(text);

  EXPECT_EQ(std::string(text),
            "The folder \"[1]\" cannot be used: its name has letters that this system's code "
            "page ([2]) cannot spell, and the package's helpers know their folder only as that "
            "code page spells it. Choose a folder whose name has only letters of that code "
            "page, such as English letters.");
}

TEST(RefusalText, IsCutToTheBufferAndAlwaysEnded) {
  struct Case {
    int size;
    std::u16string text;
    int length;
  };
  // The size includes the NUL: 12 leaves room for the 11 letters of "The folder ", and 1 for the
  // NUL alone. The returned length is that of the cut text, not of the full one.
  const Case cases[] = {
      {12, u"The folder ", 11},
      {16, u"The folder \"C:\\", 15},
      {2, u"T", 1},
      {1, u"", 0},
  };
  for (const Case& c : cases) {
    char16_t text[32];
    // With x's in place, a missing NUL shows up as extra letters instead of passing on a zero that
    // was already there.
    std::fill(std::begin(text), std::end(text), u'x');
    EXPECT_EQ(RefusalText(u"C:\\V", "1252", text, c.size), c.length) << c.size;
    EXPECT_EQ(std::u16string(text), c.text) << c.size;
  }
}

TEST(RefusalText, WritesNothingWithoutRoom) {
  // With size 0 not even a NUL may be written, so "xyz" has to survive.
  char16_t text[4] = u"xyz";
  EXPECT_EQ(RefusalText(u"C:\\V", "1252", text, 0), 0);
  EXPECT_EQ(std::u16string(text), u"xyz");
  EXPECT_EQ(RefusalText(u"C:\\V", "1252", static_cast<char16_t*>(nullptr), 10), 0);
}

TEST(RefusalText, TakesNoFolderAsAnEmptyOne) {
  char text[1024];
  RefusalText(static_cast<const char*>(nullptr), "932", text, sizeof text);
  EXPECT_EQ(std::string(text).substr(0, 40), "The folder \"\" cannot be used: its name h");
}

}  // namespace
}  // namespace velmor::kit
