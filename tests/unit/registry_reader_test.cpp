// The registry reader against the fake's registry: opening, reading string
// values with every way a value can be unfit, and releasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "core/registry_reader.h"
#include "tests/unit/recording_ops.h"

namespace velmor {
namespace testing_support {
namespace {

using Lines = std::vector<std::string>;

// INT32_C(-2147483647) is the bit pattern 0x80000001. Going through intptr_t sign-extends it, so
// on a 64-bit build the handle becomes 0xFFFFFFFF80000001, the value the Windows headers give
// HKEY_CURRENT_USER.
constexpr RegistryKey kHkeyCurrentUser =
    static_cast<RegistryKey>(static_cast<intptr_t>(INT32_C(-2147483647)));

// The fake names keys by a short root name plus the path, so opening "\\Software\\Paket" under
// HKLM must land on exactly this string.
const char kKey[] = "HKLM\\Software\\Paket";

// The most a registry value holds, near enough.
constexpr size_t kMiB = 1048576;

// Gives each test a fresh fake and a reader already rooted at HKLM. Paket and its empty subkey
// Unter exist, but no key is open yet: a test calls OpenKey itself, after it has scripted the
// values it needs.
class RegistryReaderTest : public ::testing::Test {
 protected:
  // The access passed here is what the expected call lines show as access=F003F.
  RegistryReaderTest() : reader(ops, kKeyAllAccess) {
    ops.registry[kKey] = {{"Pfad", StringValue("C:\\Paket")}};
    ops.registry["HKLM\\Software\\Paket\\Unter"] = {};
    // Setting the root makes no registry call, so the call logs below begin with the first
    // OpenKey.
    reader.SetRootKey(kHkeyLocalMachine);
  }

  // Must stay declared before reader: members are built in declaration order, and the reader's
  // constructor is handed ops.
  RecordingOps ops;
  RegistryReader reader;
};

TEST_F(RegistryReaderTest, OpensAPathWithALeadingBackslashFromTheRootWithTheGivenAccess) {
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));
  // Taken from the root again, not from the key now open; the old key is closed.
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket\\Unter"));

  // The order matters: the new key is opened first and the old one closed only afterwards.
  EXPECT_EQ(ops.calls,
            (Lines{"RegOpenKeyExA HKLM 'Software\\Paket' access=F003F -> key "
                   "HKLM\\Software\\Paket",
                   "RegOpenKeyExA HKLM 'Software\\Paket\\Unter' access=F003F -> key "
                   "HKLM\\Software\\Paket\\Unter",
                   "RegCloseKey HKLM\\Software\\Paket"}));
  ASSERT_EQ(ops.openKeys.size(), 1u);
  EXPECT_EQ(ops.openKeys.begin()->second, "HKLM\\Software\\Paket\\Unter");
}

TEST_F(RegistryReaderTest, OpensAPathWithoutALeadingBackslashFromTheOpenKey) {
  // The fixture registers only Paket and Unter, so their parent needs an entry of its own to be
  // opened.
  ops.registry["HKLM\\Software"] = {};
  ASSERT_TRUE(reader.OpenKey("\\Software"));
  ASSERT_TRUE(reader.OpenKey("Paket"));

  // The second open starts from the handle of HKLM\Software, which therefore has to stay open
  // until that call has been made; its close comes last.
  EXPECT_EQ(ops.calls,
            (Lines{"RegOpenKeyExA HKLM 'Software' access=F003F -> key HKLM\\Software",
                   "RegOpenKeyExA HKLM\\Software 'Paket' access=F003F -> key "
                   "HKLM\\Software\\Paket",
                   "RegCloseKey HKLM\\Software"}));
}

TEST_F(RegistryReaderTest, OpensAPathWithoutALeadingBackslashFromTheRootWhenNoKeyIsOpen) {
  // Neither before any open nor after a failed one is there a key to start from.
  ASSERT_TRUE(reader.OpenKey("Software\\Paket"));
  reader.Release();
  // Release has already closed the first key, so this failure has nothing to close and the log
  // shows only the error, 2.
  EXPECT_FALSE(reader.OpenKey("\\Software\\Fehlt"));
  ASSERT_TRUE(reader.OpenKey("Software\\Paket\\Unter"));

  EXPECT_EQ(ops.calls,
            (Lines{"RegOpenKeyExA HKLM 'Software\\Paket' access=F003F -> key "
                   "HKLM\\Software\\Paket",
                   "RegCloseKey HKLM\\Software\\Paket",
                   "RegOpenKeyExA HKLM 'Software\\Fehlt' access=F003F -> 2",
                   "RegOpenKeyExA HKLM 'Software\\Paket\\Unter' access=F003F -> key "
                   "HKLM\\Software\\Paket\\Unter"}));
}

TEST_F(RegistryReaderTest, OpensUnderTheRootKeySet) {
  // The same path also exists under HKLM. A reader that kept the old root would open that one
  // successfully, so only the logged HKCU tells the two apart.
  ops.registry["HKCU\\Software\\Paket"] = {};
  reader.SetRootKey(kHkeyCurrentUser);

  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));
  EXPECT_EQ(ops.calls, Lines{"RegOpenKeyExA HKCU 'Software\\Paket' access=F003F -> key "
                             "HKCU\\Software\\Paket"});
}

TEST_F(RegistryReaderTest, AFailedOpenLeavesNoKeyOpenAndReadsGiveEmptyTexts) {
  // Two ways to fail are covered: a key that exists but is denied, and below it one that does not
  // exist.
  ops.deniedKeys = {kKey};

  EXPECT_FALSE(reader.OpenKey("\\Software\\Paket"));
  EXPECT_FALSE(reader.OpenKey("\\Software\\Fehlt"));
  Text value("alt");
  // Pfad does have a value in the denied key, so an empty result shows that nothing was read, and
  // losing "alt" shows that the text is cleared even without an open key.
  reader.ReadString("Pfad", value);
  EXPECT_STREQ(value.c_str(), "");
  reader.Release();

  EXPECT_TRUE(ops.openKeys.empty());
  for (const std::string& call : ops.calls) {
    // rfind with position 0 can match only at the start, so this says that the call is not a
    // RegCloseKey.
    EXPECT_EQ(call.rfind("RegCloseKey", 0), std::string::npos) << call;
  }
}

TEST_F(RegistryReaderTest, ReleaseClosesTheOpenKeyOnce) {
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));
  reader.Release();
  // The second call must not reach the registry: closing a handle twice could hit a key that has
  // since been given the same handle.
  reader.Release();

  EXPECT_EQ(ops.calls, (Lines{"RegOpenKeyExA HKLM 'Software\\Paket' access=F003F -> key "
                              "HKLM\\Software\\Paket",
                              "RegCloseKey HKLM\\Software\\Paket"}));
  EXPECT_TRUE(ops.openKeys.empty());
}

// ---- reading a string value ---------------------------------------------------

std::vector<uint8_t> Bytes(const std::string& chars) {
  // Adds no NUL, so Bytes("abc") is three bytes. Contents with a NUL inside need a std::string
  // built with an explicit length, or the literal ends at the first one.
  return std::vector<uint8_t>(chars.begin(), chars.end());
}

// One value and the outcome of reading it. expectedError selects the branch: if empty, the text
// and cut are checked; otherwise the error is, and expectedText and cut are ignored.
struct ReadCase {
  const char* name;
  // Edits the values of kKey before the key is opened; doing nothing leaves "Wert" missing.
  std::function<void(std::map<std::string, RegistryValue>& values)> script;
  std::string expectedText;   // when nothing is raised
  std::string expectedError;  // the ERegistryException's message, or empty
  bool cut = false;           // the value was longer than a Text holds
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// The messages are bytes of the code page, \xFC being the u umlaut in 1252, and are compared byte
// for byte.
const std::string kGetDataFailed = "Fehler beim Holen der Daten f\xFCr 'Wert'";
const std::string kInvalidDataType = "Ung\xFCltiger Datentyp f\xFCr 'Wert'";

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ReadString : public RegistryReaderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadString, GivesTheTextOrRaisesAndLeavesTheKeyOpenOnError) {
  GetParam().script(ops.registry[kKey]);
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));

  // The text held something before: a read never keeps any of it.
  Text value("alt");
  bool raised = false;
  try {
    reader.ReadString("Wert", value);
  } catch (const RaisedError& error) {
    raised = true;
    EXPECT_EQ(error.className, kERegistryException);
    // If a case that expects a text raises, the message is compared with an empty string and fails
    // here, which shows what was raised before the test stops below.
    EXPECT_EQ(error.message, GetParam().expectedError);
  }

  // Whatever the end: every block the read took is back, and no query was
  // offered more room than its block has.
  EXPECT_EQ(ops.HeapProblems(), Lines{});

  if (GetParam().expectedError.empty()) {
    ASSERT_FALSE(raised);
    // Built from the size, so characters beyond a NUL would show up instead of being hidden by
    // c_str().
    EXPECT_EQ(std::string(value.c_str(), value.size()), GetParam().expectedText);
    EXPECT_EQ(value.size(), GetParam().expectedText.size());
    EXPECT_EQ(value.Cut(), GetParam().cut);
  } else {
    ASSERT_TRUE(raised) << "read as '" << value.c_str() << "'";
    // The error leaves the reader as it is: nothing closed.
    EXPECT_EQ(ops.openKeys.size(), 1u);
    for (const std::string& call : ops.calls) {
      EXPECT_EQ(call.rfind("RegCloseKey", 0), std::string::npos) << call;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadString,
    ::testing::Values(
        ReadCase{"missing", [](auto&) {}, "", ""},
        ReadCase{"size_zero", [](auto& v) { v["Wert"] = BinaryValue(platform::kRegSz, {}); }, "", ""},
        // The size query answers 0 before the type is ever looked at.
        ReadCase{"size_zero_dword", [](auto& v) { v["Wert"] = BinaryValue(platform::kRegDword, {}); },
                 "", ""},
        ReadCase{"string", [](auto& v) { v["Wert"] = StringValue("Windows 2000"); },
                 "Windows 2000", ""},
        ReadCase{"text_in_code_page",
                 [](auto& v) { v["Wert"] = StringValue("Gr\xF6\xDF" "e \xFC"); },
                 "Gr\xF6\xDF" "e \xFC", ""},
        ReadCase{"expand_sz_not_expanded",
                 [](auto& v) { v["Wert"] = StringValue("%SystemRoot%\\x", platform::kRegExpandSz); },
                 "%SystemRoot%\\x", ""},
        ReadCase{"embedded_nul_cuts",
                 [](auto& v) { v["Wert"] = BinaryValue(platform::kRegSz, Bytes(std::string("ab\0cd\0", 6))); },
                 "ab", ""},
        ReadCase{"no_nul_gives_all_bytes",
                 [](auto& v) { v["Wert"] = BinaryValue(platform::kRegSz, Bytes("abc")); }, "abc", ""},
        ReadCase{"exactly_the_buffer_without_nul",
                 [](auto& v) {
                   // Fills the Text to its last character, so nothing is lost and cut stays false.
                   v["Wert"] = BinaryValue(platform::kRegSz, std::vector<uint8_t>(Text::Room(), 'x'));
                 },
                 std::string(Text::Room(), 'x'), ""},
        ReadCase{"shrinks_between_queries",
                 [](auto& v) {
                   v["Wert"] = StringValue("lang und breit");
                   // Query 1 asks for the size and query 2 fetches the data, so the change falls
                   // between them: 15 bytes are reported, 5 arrive, and the text must follow the
                   // second answer.
                   v["Wert"].changeOnQuery = 2;
                   v["Wert"].changedData = Bytes(std::string("kurz\0", 5));
                 },
                 "kurz", ""},
        ReadCase{"second_query_fails",
                 [](auto& v) {
                   v["Wert"] = StringValue("da");
                   v["Wert"].failOnQuery = 2;
                   // As if the value had been deleted in between. A value missing from the start
                   // gives an empty text, but one lost after its size was reported raises.
                   v["Wert"].failError = kErrorFileNotFound;
                 },
                 "", kGetDataFailed},
        // The failed data query is reported before the type is looked at.
        ReadCase{"second_query_fails_on_a_dword",
                 [](auto& v) {
                   v["Wert"] = BinaryValue(platform::kRegDword, {1, 0, 0, 0});
                   v["Wert"].failOnQuery = 2;
                   v["Wert"].failError = kErrorFileNotFound;
                 },
                 "", kGetDataFailed},
        ReadCase{"grows_between_queries",
                 [](auto& v) {
                   v["Wert"] = StringValue("kurz");
                   v["Wert"].changeOnQuery = 2;
                   // The block was sized for the 5 bytes of "kurz" and its NUL; these 15 do not
                   // fit, and the read raises instead of trying again.
                   v["Wert"].changedData = Bytes(std::string("lang und breit\0", 15));
                 },
                 "", kGetDataFailed},
        // Read whole all the same; the Text keeps what it holds.
        ReadCase{"one_larger_than_a_text_without_nul",
                 [](auto& v) {
                   // One character more than fits: the last is dropped and cut is set.
                   v["Wert"] = BinaryValue(platform::kRegSz, std::vector<uint8_t>(Text::Room() + 1, 'x'));
                 },
                 std::string(Text::Room(), 'x'), "", true},
        ReadCase{"far_larger_than_a_text",
                 [](auto& v) { v["Wert"] = StringValue(std::string(100000, 'x')); },
                 std::string(Text::Room(), 'x'), "", true},
        // Its first NUL ends the text, however much follows it.
        ReadCase{"nul_early_in_1_mib",
                 [](auto& v) {
                   std::vector<uint8_t> bytes(kMiB, 'x');
                   // The text ends at index 4, so cut stays false although the value is far larger
                   // than a Text: what counts is the length up to the NUL.
                   bytes[4] = 0;
                   v["Wert"] = BinaryValue(platform::kRegSz, bytes);
                 },
                 "xxxx", ""},
        ReadCase{"shrinks_from_1_mib_to_no_nul",
                 [](auto& v) {
                   v["Wert"] = StringValue(std::string(kMiB - 1, 'x'));
                   v["Wert"].changeOnQuery = 2;
                   // Four bytes without a NUL in a block of 1048576: the text must end at the size
                   // the second query returns, not at the block's end.
                   v["Wert"].changedData = Bytes("kurz");
                 },
                 "kurz", ""},
        ReadCase{"grows_past_1_mib_between_queries",
                 [](auto& v) {
                   v["Wert"] = StringValue(std::string(kMiB - 1, 'x'));
                   v["Wert"].changeOnQuery = 2;
                   // With its NUL this is 1048577 bytes, one more than the block allocated for the
                   // first size.
                   v["Wert"].changedData = StringValue(std::string(kMiB, 'x')).data;
                 },
                 "", kGetDataFailed},
        ReadCase{"dword_of_1_mib",
                 [](auto& v) {
                   // The type is judged only after the data has been read, so even this value gets
                   // its full block, which must be freed although the read raises.
                   v["Wert"] = BinaryValue(platform::kRegDword, std::vector<uint8_t>(kMiB, 1));
                 },
                 "", kInvalidDataType},
        ReadCase{"dword", [](auto& v) { v["Wert"] = BinaryValue(platform::kRegDword, {1, 0, 0, 0}); },
                 "", kInvalidDataType},
        ReadCase{"binary", [](auto& v) { v["Wert"] = BinaryValue(platform::kRegBinary, Bytes("abc")); },
                 "", kInvalidDataType},
        ReadCase{"multi_sz",
                 [](auto& v) { v["Wert"] = StringValue(std::string("a\0b\0", 4), platform::kRegMultiSz); },
                 "", kInvalidDataType},
        ReadCase{"none_type", [](auto& v) { v["Wert"] = StringValue("a", 0); }, "",
                 kInvalidDataType}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// ---- the block a value is read into -------------------------------------------

const std::string kSizeQuery = std::string("RegQueryValueExA ") + kKey + " 'Wert' size-only size=0";

// A string value of GetParam() bytes, its NUL included.
class ReadIntoABlock : public RegistryReaderTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ReadIntoABlock, OfExactlyTheReportedSizeAndGivesTheWholeText) {
  const size_t size = GetParam();
  // StringValue adds the NUL, so size - 1 characters make size bytes. At size 1 the text is empty,
  // yet a block of one byte is still allocated and read into.
  ops.registry[kKey]["Wert"] = StringValue(std::string(size - 1, 'x'));
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));
  // Drops the open, so that the log compared below is that of the read alone.
  ops.calls.clear();

  Text value;
  reader.ReadString("Wert", value);

  const std::string bytes = std::to_string(size);
  EXPECT_EQ(ops.calls,
            (Lines{kSizeQuery + " -> 0", "HeapAlloc " + bytes + " -> block 1",
                   std::string("RegQueryValueExA ") + kKey + " 'Wert' data size=" + bytes +
                       " -> 0",
                   "HeapFree block 1"}));
  EXPECT_EQ(ops.HeapProblems(), Lines{});
  // The NUL takes no room in the Text: a value of Room() + 1 bytes is kept whole, while Room() + 2
  // bytes hold one character too many and are cut.
  const size_t kept = std::min(size - 1, Text::Room());
  EXPECT_EQ(std::string(value.c_str(), value.size()), std::string(kept, 'x'));
  EXPECT_EQ(value.Cut(), size - 1 > Text::Room());
}

// Around the edge of what a Text holds, and up to the registry's own limit.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadIntoABlock,
                         ::testing::Values(size_t{1}, size_t{2}, size_t{261}, Text::Room(),
                                           Text::Room() + 1, Text::Room() + 2, size_t{65536},
                                           kMiB),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names; size 261 becomes "Bytes261".
                           return "Bytes" + std::to_string(info.param);
                         });

TEST_F(RegistryReaderTest, RaisesTheGetDataErrorWhenNoBlockCanBeHad) {
  ops.registry[kKey]["Wert"] = StringValue(std::string(kMiB - 1, 'x'));
  // Makes the first allocation fail, which is the block for the value.
  ops.failingAllocations = {1};
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));
  ops.calls.clear();

  Text value;
  try {
    reader.ReadString("Wert", value);
    // Reached only if the read returns normally; FAIL then ends the test.
    FAIL() << "read " << value.size() << " characters";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.className, kERegistryException);
    EXPECT_EQ(error.message, kGetDataFailed);
  }

  // After the null there is neither a data query nor a HeapFree, and the caller gets the same
  // error as for a failed query.
  EXPECT_EQ(ops.calls, (Lines{kSizeQuery + " -> 0", "HeapAlloc 1048576 -> null",
                              "Raise ERegistryException " + kGetDataFailed}));
  EXPECT_EQ(ops.HeapProblems(), Lines{});
}

// A value without a NUL ends where the read says it ends, not at whatever
// lies behind it, such as what a longer value left in the same Text.
TEST_F(RegistryReaderTest, AShorterValueWithoutNulAfterALongerOneIsExactlyItself) {
  ops.registry[kKey]["Lang"] = StringValue("ein langer alter Wert");
  ops.registry[kKey]["Kurz"] = BinaryValue(platform::kRegSz, Bytes("abc"));
  ASSERT_TRUE(reader.OpenKey("\\Software\\Paket"));

  Text value;
  reader.ReadString("Lang", value);
  ASSERT_STREQ(value.c_str(), "ein langer alter Wert");
  // Reuses the Text that still holds the longer value; character 3 of that one is a space, so a
  // missing terminator would show.
  reader.ReadString("Kurz", value);

  // Checks the size; the next line checks that a NUL really stands behind the third character.
  EXPECT_EQ(std::string(value.c_str(), value.size()), "abc");
  EXPECT_STREQ(value.c_str(), "abc");
  EXPECT_EQ(ops.HeapProblems(), Lines{});
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
