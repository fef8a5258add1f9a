// The texts of the OS error and of the error report, and the Text buffer
// they are built in.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/error_text.h"
#include "core/program_title.h"
#include "core/text.h"

namespace velmor {
namespace {

// ---- FormatOSErrorMessage ---------------------------------------------------

struct OSErrorCase {
  const char* name;
  uint32_t code;
  const char* systemText;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const OSErrorCase& c) { return out << c.name; }

class OSErrorMessage : public ::testing::TestWithParam<OSErrorCase> {};

TEST_P(OSErrorMessage, IsBuiltAsTheErrorBoxShowsIt) {
  Text message("left over");
  FormatOSErrorMessage(GetParam().code, GetParam().systemText, message);
  EXPECT_EQ(std::string(message.c_str()), GetParam().expected);
  EXPECT_EQ(message.size(), strlen(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OSErrorMessage,
    ::testing::Values(
        OSErrorCase{"file_not_found", 2,
                    "Das System kann die angegebene Datei nicht finden.\r\n",
                    "Systemfehler.  Code: 2.\r\nDas System kann die angegebene Datei nicht finden"},
        // Only 0 has no code: 1 is a code like any other.
        OSErrorCase{"code_one", 1, "Unzul\xE4ssige Funktion.\r\n",
                    "Systemfehler.  Code: 1.\r\nUnzul\xE4ssige Funktion"},
        OSErrorCase{"code_zero", 0, "Der Vorgang wurde erfolgreich beendet.\r\n",
                    "Ein Aufruf einer Betriebssystemfunktion ist fehlgeschlagen"},
        // %d of a 32-bit value: codes with the top bit set come out negative.
        OSErrorCase{"code_with_top_bit", 0x80070005u, "Zugriff verweigert.\r\n",
                    "Systemfehler.  Code: -2147024891.\r\nZugriff verweigert"},
        OSErrorCase{"code_all_ones", 0xFFFFFFFFu, "x", "Systemfehler.  Code: -1.\r\nx"},
        OSErrorCase{"largest_positive", 0x7FFFFFFFu, "x",
                    "Systemfehler.  Code: 2147483647.\r\nx"},
        OSErrorCase{"trailing_mix_cut", 5, "Zugriff verweigert. \t..\r\n \x01.",
                    "Systemfehler.  Code: 5.\r\nZugriff verweigert"},
        OSErrorCase{"inner_periods_and_breaks_kept", 5, "Eins. Zwei\r\n\tDrei.\r\n",
                    "Systemfehler.  Code: 5.\r\nEins. Zwei\r\n\tDrei"},
        // Letters of the code page above 0x7F are text, not control characters.
        OSErrorCase{"high_letters_kept", 5, "Zugriff f\xFCr \xC4nderung \xE4\r\n",
                    "Systemfehler.  Code: 5.\r\nZugriff f\xFCr \xC4nderung \xE4"},
        OSErrorCase{"trailing_delete_cut", 5, "Zugriff verweigert.\x7F\r\n",
                    "Systemfehler.  Code: 5.\r\nZugriff verweigert"},
        OSErrorCase{"no_system_text", 1234, "", "Systemfehler.  Code: 1234.\r\n"},
        OSErrorCase{"only_cut_characters", 1234, " .\r\n.",
                    "Systemfehler.  Code: 1234.\r\n"}),
    [](const ::testing::TestParamInfo<OSErrorCase>& info) { return info.param.name; });

// ---- FormatErrorReport ------------------------------------------------------

struct ReportCase {
  const char* name;
  const char* className;
  const char* module;
  uint32_t offset;
  const char* message;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) { return out << c.name; }

class ErrorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, IsBuiltAsTheErrorBoxShowsIt) {
  Text report("left over");
  FormatErrorReport(GetParam().className, GetParam().module, GetParam().offset,
                    Text(GetParam().message), report);
  EXPECT_EQ(std::string(report.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorReport,
    ::testing::Values(
        ReportCase{"os_error_gets_closing_period", "EOSError", "velmor-ffdshow-setup.exe",
                   0xABCD, "Systemfehler.  Code: 2.\r\nDie Datei fehlt",
                   "Exception EOSError in Modul velmor-ffdshow-setup.exe bei 0000ABCD.\n"
                   "Systemfehler.  Code: 2.\r\nDie Datei fehlt."},
        ReportCase{"period_not_doubled", "EOSError", "velmor-ffdshow-setup.exe", 0xABCD,
                   "Schon zu Ende.",
                   "Exception EOSError in Modul velmor-ffdshow-setup.exe bei 0000ABCD.\n"
                   "Schon zu Ende."},
        ReportCase{"empty_message_no_period", "EOSError", "velmor-ffdshow-setup.exe", 0xABCD,
                   "", "Exception EOSError in Modul velmor-ffdshow-setup.exe bei 0000ABCD.\n"},
        // A line break is not a period: the closing one still follows.
        ReportCase{"message_ending_in_break", "ERegistryException", "velmor-cleanup.exe",
                   0x1234ABCDu, "Zeile.\r\n",
                   "Exception ERegistryException in Modul velmor-cleanup.exe bei 1234ABCD.\n"
                   "Zeile.\r\n."},
        ReportCase{"offset_zero", "EOSError", "m.exe", 0, "x",
                   "Exception EOSError in Modul m.exe bei 00000000.\nx."},
        ReportCase{"offset_upper_case_full_width", "EOSError", "m.exe", 0xFEDCBA98u, "x",
                   "Exception EOSError in Modul m.exe bei FEDCBA98.\nx."}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// ---- Text -------------------------------------------------------------------

// A Text with guard bytes behind it, to see that nothing is written past it.
struct GuardedText {
  Text text;
  unsigned char guard[64];
};

constexpr unsigned char kGuardByte = 0x5A;

std::unique_ptr<GuardedText> MakeGuarded() {
  auto guarded = std::make_unique<GuardedText>();
  memset(guarded->guard, kGuardByte, sizeof guarded->guard);
  return guarded;
}

bool GuardIntact(const GuardedText& guarded) {
  for (unsigned char byte : guarded.guard) {
    if (byte != kGuardByte) return false;
  }
  return true;
}

TEST(Text, AnAppendThatWouldOverflowMarksCutAndStaysInsideTheBuffer) {
  auto guarded = MakeGuarded();
  Text& text = guarded->text;
  const std::string almostFull(Text::kCapacity - 2, 'a');
  text.Append(almostFull.c_str());
  ASSERT_FALSE(text.Cut());

  text.Append("xyz");

  EXPECT_TRUE(text.Cut());
  EXPECT_LE(text.size(), Text::kCapacity);
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  EXPECT_EQ(strlen(text.c_str()), text.size());
  EXPECT_TRUE(GuardIntact(*guarded));

  // Once cut, it stays cut and unchanged until cleared.
  const size_t cutSize = text.size();
  text.Append("more").AppendDecimal(12345).AppendHex8(1);
  EXPECT_TRUE(text.Cut());
  EXPECT_EQ(text.size(), cutSize);
  EXPECT_TRUE(GuardIntact(*guarded));

  text.Clear();
  EXPECT_FALSE(text.Cut());
  EXPECT_TRUE(text.empty());
}

TEST(Text, ExactlyFullIsNotCut) {
  auto guarded = MakeGuarded();
  const std::string full(Text::kCapacity, 'b');
  guarded->text.Append(full.c_str());
  EXPECT_FALSE(guarded->text.Cut());
  EXPECT_EQ(guarded->text.size(), Text::kCapacity);
  EXPECT_TRUE(GuardIntact(*guarded));

  guarded->text.Append('c');
  EXPECT_TRUE(guarded->text.Cut());
  EXPECT_EQ(guarded->text.size(), Text::kCapacity);
  EXPECT_TRUE(GuardIntact(*guarded));
}

TEST(Text, SetSizeBeyondTheBufferIsClamped) {
  auto guarded = MakeGuarded();
  guarded->text.SetSize(Text::kCapacity + 100);
  EXPECT_EQ(guarded->text.size(), Text::kCapacity);
  EXPECT_TRUE(GuardIntact(*guarded));
}

// What a platform call writes through Buffer() is taken as it is, but a cut
// text stays cut: what was lost is not back because the size is smaller.
TEST(Text, SetSizeKeepsWhetherTheTextIsCut) {
  struct Case {
    const char* name;
    bool cutBefore;
    size_t size;
  } const cases[] = {
      {"cut_to_nothing", true, 0},
      {"cut_to_a_few", true, 5},
      {"cut_to_one_below_full", true, Text::kCapacity - 1},
      {"cut_to_full", true, Text::kCapacity},
      {"whole_to_a_few", false, 5},
      {"whole_to_one_below_full", false, Text::kCapacity - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto guarded = MakeGuarded();
    Text& text = guarded->text;
    const std::string full(Text::kCapacity, 'a');
    text.Append(full.c_str());
    if (c.cutBefore) text.Append('b');
    ASSERT_EQ(text.Cut(), c.cutBefore);

    text.SetSize(c.size);

    EXPECT_EQ(text.Cut(), c.cutBefore);
    EXPECT_EQ(text.size(), c.size);
    EXPECT_EQ(strlen(text.c_str()), c.size);
    // A cut text takes nothing more; a whole one takes what fits.
    text.Append("xy");
    const bool fits = c.size + 2 <= Text::kCapacity;
    EXPECT_EQ(text.size(), c.cutBefore ? c.size : fits ? c.size + 2 : Text::kCapacity);
    EXPECT_EQ(text.Cut(), c.cutBefore || !fits);
    EXPECT_TRUE(GuardIntact(*guarded));
  }
}

TEST(Text, AppendDecimalPrintsAs32BitPercentD) {
  struct Case {
    int32_t value;
    const char* expected;
  } const cases[] = {
      {0, "0"}, {7, "7"}, {-1, "-1"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) {
    Text text("n=");
    text.AppendDecimal(c.value);
    EXPECT_EQ(std::string(text.c_str()), std::string("n=") + c.expected);
  }
}

TEST(Text, AppendHex8PrintsEightUpperCaseDigits) {
  struct Case {
    uint32_t value;
    const char* expected;
  } const cases[] = {
      {0, "00000000"}, {0xABCD, "0000ABCD"}, {0xFFFFFFFFu, "FFFFFFFF"}, {0x0F1E2D3Cu, "0F1E2D3C"},
  };
  for (const Case& c : cases) {
    Text text;
    text.AppendHex8(c.value);
    EXPECT_EQ(std::string(text.c_str()), c.expected);
  }
}

TEST(Text, AssignmentReplacesTheWholeText) {
  Text longer("C:\\WINDOWS\\SYSTEM32");
  const Text shorter("D:\\S");
  longer = shorter;
  EXPECT_EQ(std::string(longer.c_str()), "D:\\S");
  EXPECT_EQ(longer.size(), 4u);
  const Text& same = longer;  // through a reference: the self-assignment is the point
  longer = same;
  EXPECT_EQ(std::string(longer.c_str()), "D:\\S");
}

// ---- ExtractProgramTitle and FindFileName ----------------------------------

// The lead bytes of code page 932 (Shift JIS), whose second bytes include the
// backslash: "\x95\x5C\x8E\xA6" is "表示", "\x83\x5C\x83\x74\x83\x67" "ソフト".
int CodePage932(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// A code page of one byte a letter, as 1252 and 1251.
int SingleByte(unsigned char) { return 0; }

struct TitleCase {
  const char* name;
  LeadByteTest codePage;
  const char* modulePath;
  const char* fileName;
  const char* title;
};

std::ostream& operator<<(std::ostream& out, const TitleCase& c) { return out << c.name; }

class ProgramTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ProgramTitle, IsTheFileNameCutBeforeItsFirstPeriod) {
  const TitleCase& c = GetParam();
  Text title("left over");
  ExtractProgramTitle(Text(c.modulePath), title, c.codePage);
  EXPECT_EQ(std::string(title.c_str()), c.title);
  EXPECT_EQ(title.size(), strlen(c.title));
  const FileNameBounds bounds = FindFileName(c.modulePath, strlen(c.modulePath), c.codePage);
  EXPECT_EQ(std::string(c.modulePath + bounds.start), c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramTitle,
    ::testing::Values(
        TitleCase{"program", SingleByte, "C:\\Programme\\Velmor\\velmor-cleanup.exe",
                  "velmor-cleanup.exe", "velmor-cleanup"},
        TitleCase{"first_period_cuts", SingleByte, "C:\\a.b\\Velmor.Setup.Tool.exe",
                  "Velmor.Setup.Tool.exe", "Velmor"},
        TitleCase{"no_extension", SingleByte, "C:\\Velmor\\velmor", "velmor", "velmor"},
        TitleCase{"drive_only", SingleByte, "C:velmor.exe", "velmor.exe", "velmor"},
        TitleCase{"leading_period", SingleByte, "C:\\x\\.exe", ".exe", ""},
        TitleCase{"trailing_backslash", SingleByte, "C:\\x\\", "", ""},
        TitleCase{"empty", SingleByte, "", "", ""},
        // The same bytes as "dbcs_name" below: one byte a letter, the
        // backslash inside is one.
        TitleCase{"single_byte_code_page", SingleByte, "C:\\x\\\x95\x5C\x8E\xA6.exe",
                  "\x8E\xA6.exe", "\x8E\xA6"},
        TitleCase{"ascii_in_dbcs_code_page", CodePage932,
                  "C:\\Programme\\Velmor\\Velmor.Setup.exe", "Velmor.Setup.exe", "Velmor"},
        // \表示.exe
        TitleCase{"dbcs_name", CodePage932, "C:\\x\\\x95\x5C\x8E\xA6.exe",
                  "\x95\x5C\x8E\xA6.exe", "\x95\x5C\x8E\xA6"},
        // \アプリ.exe: the second byte of "ア" is an "A"'s, and belongs to
        // the letter as a backslash's does.
        TitleCase{"dbcs_name_second_byte_a_capital", CodePage932,
                  "C:\\x\\\x83\x41\x83\x76\x83\x8A.exe", "\x83\x41\x83\x76\x83\x8A.exe",
                  "\x83\x41\x83\x76\x83\x8A"},
        // \表示ソフト\velmor.exe
        TitleCase{"dbcs_folder", CodePage932,
                  "C:\\\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67\\velmor.exe",
                  "velmor.exe", "velmor"},
        // \表示ソフト\ソ表.x.exe
        TitleCase{"dbcs_folder_and_name", CodePage932,
                  "C:\\\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67\\\x83\x5C\x95\x5C.x.exe",
                  "\x83\x5C\x95\x5C.x.exe", "\x83\x5C\x95\x5C"},
        // C:表.exe
        TitleCase{"dbcs_after_drive", CodePage932, "C:\x95\x5C.exe", "\x95\x5C.exe",
                  "\x95\x5C"},
        // A folder whose last letter ends in a backslash's byte: nothing of
        // it is a separator (the system DLLs' folder gets one appended).
        TitleCase{"folder_ending_in_such_a_letter", CodePage932, "C:\\WINDOWS\\\x95\x5C",
                  "\x95\x5C", "\x95\x5C"},
        // A lead byte with nothing after it is a letter of its own.
        TitleCase{"lead_byte_at_the_end", CodePage932, "C:\\x\\ab\x95", "ab\x95", "ab\x95"},
        TitleCase{"lead_byte_alone_after_backslash", CodePage932, "C:\\x\\\x95", "\x95",
                  "\x95"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

// ---- NeedsTrailingBackslash --------------------------------------------------

struct FolderCase {
  const char* name;
  LeadByteTest codePage;
  const char* folder;
  bool needsBackslash;
};

std::ostream& operator<<(std::ostream& out, const FolderCase& c) { return out << c.name; }

class TrailingBackslash : public ::testing::TestWithParam<FolderCase> {};

TEST_P(TrailingBackslash, GoesBeforeAFileNameUnlessTheLastLetterIsOne) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(NeedsTrailingBackslash(Text(c.folder), c.codePage), c.needsBackslash);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TrailingBackslash,
    ::testing::Values(
        FolderCase{"system_folder", CodePage932, "C:\\WINDOWS\\system32", true},
        FolderCase{"ending_in_backslash", CodePage932, "C:\\WINDOWS\\system32\\", false},
        FolderCase{"drive_root", CodePage932, "C:\\", false},
        FolderCase{"drive_without_root", CodePage932, "C:", true},
        FolderCase{"empty", CodePage932, "", false},
        // C:\WINDOWS\表: the letter's second byte is a backslash's.
        FolderCase{"ending_in_two_byte_letter", CodePage932, "C:\\WINDOWS\\\x95\x5C", true},
        FolderCase{"same_bytes_single_byte_code_page", SingleByte, "C:\\WINDOWS\\\x95\x5C",
                   false},
        // C:\表示ソ\: two-byte letters, then a backslash of its own.
        FolderCase{"two_byte_letters_then_backslash", CodePage932,
                   "C:\\\x95\x5C\x8E\xA6\x83\x5C\\", false},
        // The second byte of a letter may have a lead byte's value: read from
        // the start, the backslash after it is one of its own.
        FolderCase{"second_byte_like_a_lead_byte", CodePage932, "C:\\x\x95\x95\\", false},
        FolderCase{"second_byte_like_a_lead_byte_then_letter", CodePage932,
                   "C:\\x\x95\x95\x95\x5C", true},
        // A lead byte with nothing after it is a letter of its own.
        FolderCase{"lead_byte_at_the_end", CodePage932, "C:\\x\\ab\x95", true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmor
