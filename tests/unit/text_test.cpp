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

// ---- ExtractProgramTitle ----------------------------------------------------

struct TitleCase {
  const char* name;
  const char* modulePath;
  const char* title;
};

class ProgramTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ProgramTitle, IsTheFileNameCutBeforeItsFirstPeriod) {
  Text title("left over");
  ExtractProgramTitle(Text(GetParam().modulePath), title);
  EXPECT_EQ(std::string(title.c_str()), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramTitle,
    ::testing::Values(
        TitleCase{"program", "C:\\Programme\\Velmor\\velmor-cleanup.exe", "velmor-cleanup"},
        TitleCase{"first_period_cuts", "C:\\a.b\\Velmor.Setup.Tool.exe", "Velmor"},
        TitleCase{"no_extension", "C:\\Velmor\\velmor", "velmor"},
        TitleCase{"drive_only", "C:velmor.exe", "velmor"},
        TitleCase{"leading_period", "C:\\x\\.exe", ""},
        TitleCase{"trailing_backslash", "C:\\x\\", ""},
        TitleCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velmor
