// Paths in the system's code page, and the system DLL loaded by its path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/paths.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Lines = std::vector<std::string>;

// U+8868 and U+30BD in code page 932: each one's second byte is 0x5C.
constexpr char kHyou[] = "\x95\x5C";
constexpr char kSo[] = "\x83\x5C";

struct SeparatorCase {
  std::string path;
  bool japanese;
  int at;  // the separator's index, -1 for none
};

TEST(LastSeparator, IsTheLastBackslashThatIsALetterOfItsOwn) {
  const SeparatorCase cases[] = {
      {"C:\\Velmor\\x.exe", false, 9},
      {"x.exe", false, -1},
      {"", false, -1},
      {"C:\\", false, 2},
      {std::string("C:\\") + kHyou, false, 4},
      {std::string("C:\\") + kHyou, true, 2},
      {std::string("C:\\") + kHyou + kSo, true, 2},
      {kHyou, true, -1},
      {std::string(kHyou) + "\\" + kSo, true, 2},
      // A lead byte with nothing after it is a letter of its own.
      {"C:\\a\x95", true, 2},
  };
  for (const SeparatorCase& c : cases) {
    RecordingKitOps ops;
    if (c.japanese) ops.codePage = CodePage932();
    const char* separator = LastSeparator(ops, c.path.c_str());
    EXPECT_EQ(separator == nullptr ? -1 : static_cast<int>(separator - c.path.c_str()), c.at)
        << c.path << (c.japanese ? " (932)" : "");
  }
}

struct JoinCase {
  std::string folder;
  bool japanese;
  std::string joined;
};

TEST(JoinPath, AddsOneBackslashUnlessTheFoldersLastLetterIsOne) {
  const JoinCase cases[] = {
      {"C:\\Velmor", false, "C:\\Velmor\\x.exe"},
      {"C:\\Velmor\\", false, "C:\\Velmor\\x.exe"},
      {"C:\\", false, "C:\\x.exe"},
      {"", false, "\\x.exe"},
      {std::string("C:\\") + kHyou, true, std::string("C:\\") + kHyou + "\\x.exe"},
      {std::string("C:\\") + kSo + kHyou, true, std::string("C:\\") + kSo + kHyou + "\\x.exe"},
      {std::string("C:\\") + kHyou + "\\", true, std::string("C:\\") + kHyou + "\\x.exe"},
      // The same bytes in a code page of one byte per letter end in a
      // backslash.
      {std::string("C:\\") + kHyou, false, std::string("C:\\") + kHyou + "x.exe"},
  };
  for (const JoinCase& c : cases) {
    RecordingKitOps ops;
    if (c.japanese) ops.codePage = CodePage932();
    PathText path;
    JoinPath(ops, &path, c.folder.c_str(), "x.exe");
    EXPECT_EQ(path.chars, c.joined) << c.folder << (c.japanese ? " (932)" : "");
  }
}

// A package's folder, the current one, holds an msi.dll of its own: only
// the system folder's may ever be loaded.
void WithDecoy(RecordingKitOps& ops) {
  ops.currentFolder = "C:\\Users\\Anna\\Downloads";
  ops.dllFiles.insert("C:\\Users\\Anna\\Downloads\\msi.dll");
}

TEST(LoadMsi, LoadsTheSystemFoldersByItsFullPath) {
  struct Case {
    std::string system;
    bool japanese;
    std::string path;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM32", false, "C:\\WINDOWS\\SYSTEM32\\msi.dll"},
      {"C:\\WINDOWS\\SYSTEM", false, "C:\\WINDOWS\\SYSTEM\\msi.dll"},
      {"C:\\", false, "C:\\msi.dll"},
      {std::string("C:\\") + kHyou, true, std::string("C:\\") + kHyou + "\\msi.dll"},
  };
  for (const Case& c : cases) {
    RecordingKitOps ops;
    WithDecoy(ops);
    ops.systemFolder = c.system;
    ops.dllFiles.insert(c.path);
    if (c.japanese) ops.codePage = CodePage932();

    const Module msi = LoadMsi(ops);

    EXPECT_NE(msi, nullptr) << c.system;
    EXPECT_EQ(ops.loads, Lines{c.path}) << c.system;
    EXPECT_EQ(ops.loaded, Lines{c.path}) << c.system;
    ops.FreeDll(msi);
    EXPECT_EQ(ops.Problems(), Lines{});
  }
}

TEST(LoadMsi, WithoutTheSystemsNeverTakesTheDecoy) {
  RecordingKitOps ops;
  WithDecoy(ops);

  EXPECT_EQ(LoadMsi(ops), nullptr);
  EXPECT_EQ(ops.loads, Lines{"C:\\WINDOWS\\SYSTEM32\\msi.dll"});
}

TEST(LoadMsi, WithoutASystemFolderLoadsNothing) {
  for (const std::string& system : {std::string(), std::string(300, 'S')}) {
    RecordingKitOps ops;
    WithDecoy(ops);
    ops.systemFolder = system;

    EXPECT_EQ(LoadMsi(ops), nullptr);
    EXPECT_EQ(ops.loads, Lines{}) << system.size() << " letters";
  }
}

}  // namespace
}  // namespace velmor::kit::testing_support
