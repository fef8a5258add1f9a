// The registry part of the fake answers as RegQueryValueExA does, so that
// tests of registry readers can trust it.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/recording_ops.h"

namespace velmor {
namespace testing_support {
namespace {

// Gives each test two keys: one with a string and a four-byte number, and an empty one below it.
// The keys above them need no entries, since the fake looks up full paths.
class FakeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ops.registry["HKLM\\Software\\Paket"] = {
        {"Pfad", StringValue("C:\\Paket")},
        {"Zahl", BinaryValue(4, {1, 0, 0, 0})},
    };
    ops.registry["HKLM\\Software\\Paket\\Unter"] = {};
  }

  RegistryKey Open(RegistryKey parent, const char* path) {
    RegistryKey key = 0;
    // A failed open does not stop the test; the 0 returned is no open handle, so later queries
    // answer kErrorInvalidHandle.
    EXPECT_EQ(ops.RegOpenKeyExA(parent, path, kKeyAllAccess, &key), 0) << path;
    return key;
  }

  RecordingOps ops;
};

// Walks through the usual reader's sequence: ask for the size, offer too little, then offer
// enough.
TEST_F(FakeRegistry, AnswersSizeOnlyThenDataLikeThePlatform) {
  const RegistryKey key = Open(kHkeyLocalMachine, "Software\\Paket");
  uint32_t type = 0;
  uint32_t size = 0;
  ASSERT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, nullptr, &size), 0);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 9u);  // with its NUL

  uint8_t small[4];
  uint32_t room = sizeof small;
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, small, &room), kErrorMoreData);
  EXPECT_EQ(room, 9u);

  uint8_t data[16] = {};
  // The size goes in as room and comes back as bytes needed, so it must be set again before each
  // data query.
  room = sizeof data;
  ASSERT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, data, &room), 0);
  EXPECT_EQ(room, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "C:\\Paket");

  EXPECT_EQ(ops.RegQueryValueExA(key, "Fehlt", &type, nullptr, &size), kErrorFileNotFound);
  ASSERT_EQ(ops.RegQueryValueExA(key, "Zahl", &type, nullptr, &size), 0);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(size, 4u);
}

TEST_F(FakeRegistry, FailsTheScriptedQueryOnly) {
  // The size query is number 1 and passes, the first data query is number 2 and fails, and the
  // third query passes again.
  ops.registry["HKLM\\Software\\Paket"]["Pfad"].failOnQuery = 2;
  ops.registry["HKLM\\Software\\Paket"]["Pfad"].failError = kErrorFileNotFound;
  const RegistryKey key = Open(kHkeyLocalMachine, "Software\\Paket");
  uint32_t type = 0;
  uint32_t size = 0;
  uint8_t data[16];
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, nullptr, &size), 0);
  size = sizeof data;
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, data, &size), kErrorFileNotFound);
  size = sizeof data;
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, data, &size), 0);
}

TEST_F(FakeRegistry, OpensBelowAnOpenKeyAndTracksWhatIsStillOpen) {
  const RegistryKey parent = Open(kHkeyLocalMachine, "Software\\Paket");
  const RegistryKey child = Open(parent, "Unter");
  RegistryKey none = 0;
  EXPECT_EQ(ops.RegOpenKeyExA(kHkeyLocalMachine, "Software\\Fehlt", kKeyAllAccess, &none),
            kErrorFileNotFound);
  // The failed open must not have left an entry.
  EXPECT_EQ(ops.openKeys.size(), 2u);

  // The parent is closed first on purpose: the child keeps its own full path and can still be
  // closed by name.
  EXPECT_EQ(ops.RegCloseKey(parent), 0);
  EXPECT_EQ(ops.RegCloseKey(child), 0);
  EXPECT_EQ(ops.RegCloseKey(child), kErrorInvalidHandle);
  EXPECT_TRUE(ops.openKeys.empty());
  // The last line holds a handle number, so it is compared with itself here to keep the lengths
  // equal, and its beginning is checked separately below.
  EXPECT_EQ(ops.calls,
            (std::vector<std::string>{
                "RegOpenKeyExA HKLM 'Software\\Paket' access=F003F -> key HKLM\\Software\\Paket",
                "RegOpenKeyExA HKLM\\Software\\Paket 'Unter' access=F003F -> key "
                "HKLM\\Software\\Paket\\Unter",
                "RegOpenKeyExA HKLM 'Software\\Fehlt' access=F003F -> 2",
                "RegCloseKey HKLM\\Software\\Paket", "RegCloseKey HKLM\\Software\\Paket\\Unter",
                ops.calls.back()}));
  EXPECT_EQ(ops.calls.back().rfind("RegCloseKey unknown ", 0), 0u);
}

// The heap part must see what a reader does wrong with its blocks, or the
// readers' tests that find no problems would prove nothing.
TEST_F(FakeRegistry, TellsEveryMisuseOfAHeapBlock) {
  // The second call fails, so the third call makes block 2.
  ops.failingAllocations = {2};
  const RegistryKey key = Open(kHkeyLocalMachine, "Software\\Paket");
  uint32_t type = 0;
  uint32_t size = 0;

  uint8_t* first = static_cast<uint8_t*>(ops.HeapAlloc(8));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ops.HeapAlloc(8), nullptr);
  // Told of more room than the block has; the fake writes only the block.
  size = 9;
  // The value needs 9 bytes, so the query succeeds, but the offer exceeds the block of 8 and is
  // noted as a fault.
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, first, &size), 0);
  // The NUL did not fit, so the length is given; reading up to a NUL would run into the guard.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 8), "C:\\Paket");
  ops.HeapFree(first);
  ops.HeapFree(first);
  int local = 0;
  // The address of a local variable was never handed out by HeapAlloc.
  ops.HeapFree(&local);
  uint8_t* second = static_cast<uint8_t*>(ops.HeapAlloc(4));
  ASSERT_NE(second, nullptr);
  size = 4;
  // The offer matches the block, so being too small is an ordinary answer and no fault. This block
  // is left unfreed for the last problem.
  EXPECT_EQ(ops.RegQueryValueExA(key, "Pfad", &type, second, &size), kErrorMoreData);

  const std::vector<std::string> problems = ops.HeapProblems();
  // Freeing block 1 adds no entry about its end, because the fake stopped at 8 bytes.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], "RegQueryValueExA offered 9 bytes in block 1, which has 8");
  EXPECT_EQ(problems[1], "HeapFree block 1 again");
  EXPECT_EQ(problems[2].rfind("HeapFree unknown ", 0), 0u) << problems[2];
  // Comes last, although block 2 was never touched again, because unfreed blocks are added after
  // the recorded faults.
  EXPECT_EQ(problems[3], "block 2 of 4 bytes never freed");
  // Entry 0 is the opening of the key.
  EXPECT_EQ(ops.calls[1], "HeapAlloc 8 -> block 1");
  EXPECT_EQ(ops.calls[2], "HeapAlloc 8 -> null");
}

}  // namespace
}  // namespace testing_support
}  // namespace velmor
