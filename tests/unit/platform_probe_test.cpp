// GetPlatformDescription over every platform id GetVersionExA can answer,
// with what it opens, reads and closes in the registry.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "cleanup/platform_probe.h"
#include "tests/unit/run_helpers.h"

namespace velmor {
namespace testing_support {
namespace {

// Runs GetPlatformDescription against a scripted version answer and registry, then compares the
// text it leaves in the description, the calls it made, and the keys and heap blocks still held.
// Each table row starts from the registry that ScriptRegistry fills and adjusts the machine
// through its script before the probe runs. Query and Read build expected lines without buffer
// sizes, and Summary strips those sizes from the recorded ones, so the two sides can match. The
// last test covers an error that is raised instead of a description.
const char kVersionQuery[] = "GetVersionExA size=148";
// A successful open ends in the key's full path; a failed one ends in an error code, as in the
// rows with -> 2 and -> 5.
const char kOpenNt[] =
    "RegOpenKeyExA HKLM 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion' access=F003F -> key "
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char kOpen9x[] =
    "RegOpenKeyExA HKLM 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion' access=F003F -> key "
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const char kCloseNt[] = "RegCloseKey HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char kClose9x[] = "RegCloseKey HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// The calls without the buffer sizes the reader happens to pass, so the lines
// say what was asked, not how big a buffer was offered.
Lines Summary(const Lines& calls) {
  Lines lines;
  for (std::string line : calls) {
    // Only value queries are cut: the size in the GetVersionExA line is part of what the tests
    // check.
    if (line.rfind("RegQueryValueExA", 0) == 0) {
      const size_t from = line.find(" size=");
      const size_t to = line.find(" ->", from);
      // Cuts from " size=" up to the arrow, so a line ending in "data size=23 -> 0" becomes "data
      // -> 0", the form Query builds.
      if (from != std::string::npos && to != std::string::npos) line.erase(from, to - from);
    }
    lines.push_back(line);
  }
  return lines;
}

// Covers successful queries under the NT key only; the row with missing values writes out its own
// lines, ending in -> 2.
std::string Query(const char* name, const char* kind) {
  return std::string("RegQueryValueExA ") + kNtKey + " '" + name + "' " + kind + " -> 0";
}

// Reading one value of `size` bytes (NUL included) through heap block `block`.
Lines Read(const char* name, size_t size, int block) {
  // The reader asks for the size, allocates exactly that, reads the data and frees the block. For
  // "5.0" that is 3 characters and the NUL, so 4 bytes; blocks are numbered in the order of
  // allocation.
  return {Query(name, "size-only"),
          "HeapAlloc " + std::to_string(size) + " -> block " + std::to_string(block),
          Query(name, "data"), "HeapFree block " + std::to_string(block)};
}

// Both keys are there and filled, as on a real machine of either family.
void ScriptRegistry(RecordingOps& ops) {
  ops.registry[kNtKey] = {{"ProductName", StringValue("Microsoft Windows 2000")},
                          {"CurrentVersion", StringValue("5.0")}};
  // The win9x row expects the plain text win9x, so none of these values may reach the description.
  ops.registry[k9xKey] = {{"ProductName", StringValue("Microsoft Windows 98")},
                          {"Version", StringValue("Windows 98")},
                          {"VersionNumber", StringValue("4.10.1998")}};
}

struct ProbeCase {
  const char* name;
  std::function<void(RecordingOps&)> script;
  std::string expected;
  Lines expectedCalls;
};

std::ostream& operator<<(std::ostream& out, const ProbeCase& c) { return out << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, DescribesThePlatformAndClosesWhatItOpened) {
  RecordingOps ops;
  ScriptRegistry(ops);
  GetParam().script(ops);

  // Starts filled, so a row that finds nothing must still replace the old text, with " (version
  // )".
  Text description("alt");
  GetPlatformDescription(ops, description);

  // Built with the size, so text after an embedded NUL would be compared too.
  EXPECT_EQ(std::string(description.c_str(), description.size()), GetParam().expected);
  EXPECT_EQ(Summary(ops.calls), GetParam().expectedCalls);
  EXPECT_TRUE(ops.openKeys.empty());
  EXPECT_EQ(ops.HeapProblems(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, Probe,
    ::testing::Values(
        ProbeCase{"win32s",
                  [](RecordingOps& ops) { ops.platformId = kVerPlatformWin32s; },
                  "Windows 3.1 (version )",
                  {kVersionQuery}},
        ProbeCase{"win9x",
                  [](RecordingOps& ops) { ops.platformId = kVerPlatformWin32Windows; },
                  "win9x",
                  {kVersionQuery, kOpen9x, kClose9x}},
        ProbeCase{"win9x_without_the_key",
                  [](RecordingOps& ops) {
                    ops.platformId = kVerPlatformWin32Windows;
                    // The text win9x comes from the platform id: without the key it is the same,
                    // and the failed open is followed by no close.
                    ops.registry.erase(k9xKey);
                  },
                  "win9x",
                  {kVersionQuery,
                   "RegOpenKeyExA HKLM 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion' "
                   "access=F003F -> 2"}},
        ProbeCase{"nt",
                  [](RecordingOps& ops) { ops.platformId = kVerPlatformWin32Nt; },
                  "Microsoft Windows 2000 (version 5.0)",
                  Join({{kVersionQuery, kOpenNt}, Read("ProductName", 23, 1),
                        Read("CurrentVersion", 4, 2), {kCloseNt}})},
        // Read whole; the description keeps what a Text holds of it, and
        // that is still no "win9x".
        ProbeCase{"nt_product_name_of_1_mib",
                  [](RecordingOps& ops) {
                    // 1048575 characters and the NUL make 1048576 bytes. The name fills the
                    // description up to Text::Room(), so nothing of the version fits, yet
                    // CurrentVersion is still read.
                    ops.registry[kNtKey]["ProductName"] = StringValue(std::string(1048575, 'W'));
                  },
                  std::string(Text::Room(), 'W'),
                  Join({{kVersionQuery, kOpenNt}, Read("ProductName", 1048576, 1),
                        Read("CurrentVersion", 4, 2), {kCloseNt}})},
        ProbeCase{"nt_key_access_denied",
                  [](RecordingOps& ops) { ops.deniedKeys = {kNtKey}; },
                  " (version )",
                  {kVersionQuery,
                   "RegOpenKeyExA HKLM 'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion' "
                   "access=F003F -> 5"}},
        ProbeCase{"nt_values_missing",
                  [](RecordingOps& ops) { ops.registry[kNtKey].clear(); },
                  " (version )",
                  {kVersionQuery, kOpenNt,
                   std::string("RegQueryValueExA ") + kNtKey + " 'ProductName' size-only -> 2",
                   std::string("RegQueryValueExA ") + kNtKey +
                       " 'CurrentVersion' size-only -> 2",
                   kCloseNt}},
        ProbeCase{"platform_3",
                  [](RecordingOps& ops) { ops.platformId = 3; },
                  " (version )",
                  {kVersionQuery}},
        ProbeCase{"platform_unknown",
                  [](RecordingOps& ops) { ops.platformId = 0x80000001u; },
                  " (version )",
                  {kVersionQuery}},
        // A failed query says nothing about the platform: not Win32s either,
        // which the untouched record would suggest.
        ProbeCase{"version_query_fails",
                  [](RecordingOps& ops) { ops.versionQueryFails = true; },
                  " (version )",
                  {kVersionQuery}}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

TEST(Probe, RaisesForAProductNameThatIsNoTextAndLeavesTheKeyOpen) {
  RecordingOps ops;
  ScriptRegistry(ops);
  // Four bytes of a number type where text is expected: the data is read in full before the type
  // is refused, so the calls still show a 4-byte block.
  ops.registry[kNtKey]["ProductName"] = BinaryValue(platform::kRegDword, {5, 0, 0, 0});

  Text description;
  try {
    GetPlatformDescription(ops, description);
    FAIL() << "returned '" << description.c_str() << "'";
  } catch (const RaisedError& error) {
    EXPECT_EQ(error.className, kERegistryException);
    EXPECT_EQ(error.message, "Ung\xFCltiger Datentyp f\xFCr 'ProductName'");
  }

  // The block goes back before the raise; the key stays open.
  EXPECT_EQ(Summary(ops.calls),
            Join({{kVersionQuery, kOpenNt},
                  Read("ProductName", 4, 1),
                  {std::string("Raise ERegistryException Ung\xFCltiger Datentyp f\xFCr "
                               "'ProductName'")}}));
  // Ends the test when no key is open, since begin() could not be dereferenced then.
  ASSERT_EQ(ops.openKeys.size(), 1u);
  EXPECT_EQ(ops.openKeys.begin()->second, kNtKey);
  EXPECT_EQ(ops.HeapProblems(), Lines{});
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
