// The registry file's reader: a table of files, each with the changes the
// registry editor's import makes of it (or the error that refuses it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/reg_file.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The bytes are taken by range and not up to a NUL, so a zero inside the text stays in the file.
// Letters beyond ASCII have to be spelt as the code page's bytes, such as \xFC for a u-umlaut in
// 1252.
Bytes Ansi(const std::string& text) { return Bytes(text.begin(), text.end()); }

// UTF-16 with its byte-order mark, as the NT family's editor exports.
Bytes Utf16(const std::u16string& text) {
  Bytes bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    // Low byte first, to agree with the mark FF FE: U+4E2D becomes 2D 4E.
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// Letters beyond ASCII become their code in angle brackets, U+4E2D giving "<4E2D>", so that the
// expected lines and a failure's output stay plain ASCII.
std::string Shown(const char16_t* text) {
  std::string shown;
  for (; *text != u'\0'; ++text) {
    if (*text < 0x80) {
      shown += static_cast<char>(*text);
    } else {
      // Two brackets, four hex digits and the NUL take 7 of the 8; a char16_t never needs more
      // digits.
      char letter[8];
      snprintf(letter, sizeof letter, "<%04X>", static_cast<unsigned>(*text));
      shown += letter;
    }
  }
  return shown;
}

// A change as one line: "+ ROOT\path" made, "- ROOT\path" deleted,
// "ROOT\path "name" = TYPE: bytes" set, "ROOT\path "name" deleted".
std::string Shown(const RegChange& change) {
  // A root itself has an empty path and gets no backslash: "+ HKEY_CURRENT_USER".
  std::string key = std::string(RootName(change.root)) + (change.path[0] ? "\\" : "") +
                    Shown(change.path);
  switch (change.kind) {
    case RegChange::kCreateKey: return "+ " + key;
    case RegChange::kDeleteKey: return "- " + key;
    case RegChange::kDeleteValue: return key + " \"" + Shown(change.name) + "\" deleted";
    case RegChange::kSetValue: break;
  }
  std::string line = key + " \"" + Shown(change.name) + "\" = " + std::to_string(change.type) + ":";
  // The data goes by its size and not up to a NUL, so a text's closing zeros are part of what is
  // compared, and an empty value ends right after the colon, as in "= 3:".
  for (uint32_t i = 0; i < change.size; ++i) {
    char byte[4];
    snprintf(byte, sizeof byte, " %02x", change.data[i]);
    line += byte;
  }
  return line;
}

// The change is turned into a string of its own before returning, so nothing here depends on how
// long the reader keeps its pointers valid. Returning true asks for the next change; false ends
// the reading with kStopped.
bool Collect(void* context, const RegChange& change) {
  static_cast<Lines*>(context)->push_back(Shown(change));
  return true;
}

// The file as ReadWholeFile gives it, a zero byte after it; exactly so
// long, so that AddressSanitizer sees a read past it.
RegFileResult Read(KitOps& ops, const Bytes& file, Lines* changes,
                   bool (*change)(void*, const RegChange&) = Collect) {
  // The size passed on is the file's own, without the added zero. Even the empty file therefore
  // comes with a pointer to one readable byte, and size 0.
  Bytes read = file;
  read.push_back(0);
  // The push_back may have left spare room behind the zero, where a read past the end could go
  // unnoticed.
  read.shrink_to_fit();
  return ReadRegFile(ops, read.data(), static_cast<uint32_t>(file.size()), change, changes);
}

// One row of either table. The changes are those handed over before the reading ended, so a
// refused file can have some too. The second test does not look at `japanese`: a row there that
// sets it would still run with code page 1252.
struct FileCase {
  const char* what;
  Bytes file;
  Lines changes;
  RegFileResult::Error error = RegFileResult::kRead;
  uint32_t line = 0;  // for kCut and kBadLine
  bool nineX = false;
  bool japanese = false;
};

// The literal doubles the file's own escapes: the name line reads "C:\\Velmor\\" in the file and
// means C:\Velmor\. The "Raw" value goes on over a line's end and gives 00 1a ff. The short HKLM
// is reported by its full name. The no-memory test reads this text as well.
constexpr char kTypes[] =
    "REGEDIT4\r\n"
    "\r\n"
    "; the file types\r\n"
    "[HKEY_CLASSES_ROOT\\.velmortest]\r\n"
    "@=\"VelmorTest.Sample\"\r\n"
    "\"Content Type\" = \"video/x-velmortest\"\r\n"
    "\"Quoted \\\"name\\\"\"=\"C:\\\\Velmor\\\\\"\r\n"
    "\"Size\"=dword:0000a01F\r\n"
    "\"Raw\"=hex:00,1a,\\\r\n"
    "  ff\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Path\"=hex(2):25,41,25,00\r\n"
    "\"List\"=hex(7):61,00,fc,00,00\r\n"
    "\"Other\"=hex(b):01,02\r\n"
    "\"Old\"=-\r\n"
    "\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "[HKLM\\Software\\VelmorTest\\FileTypes]\r\n"
    "\"Imported\"=\"yes\"";

TEST(ReadRegFile, GivesTheChangesOfEachFileInItsOrder) {
  // The expected bytes are what gets stored, not what the file holds. On the NT family a REGEDIT4
  // file's hex(2) and hex(7) are widened letter by letter, so the 5 bytes 61,00,fc,00,00 become
  // 10, while hex and hex(b) stay as they are. Version 5 files hold UTF-16 there already, and on
  // the 9x family the code page's bytes are the stored form, so neither is widened.
  const FileCase cases[] = {
      {"REGEDIT4: every kind of value, a deletion of each kind, no line end at the end",
       Ansi(kTypes),
       {"+ HKEY_CLASSES_ROOT\\.velmortest",
        "HKEY_CLASSES_ROOT\\.velmortest \"\" = 1: 56 00 65 00 6c 00 6d 00 6f 00 72 00 54 00 65 "
        "00 73 00 74 00 2e 00 53 00 61 00 6d 00 70 00 6c 00 65 00 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"Content Type\" = 1: 76 00 69 00 64 00 65 00 6f 00 2f "
        "00 78 00 2d 00 76 00 65 00 6c 00 6d 00 6f 00 72 00 74 00 65 00 73 00 74 00 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"Quoted \"name\"\" = 1: 43 00 3a 00 5c 00 56 00 65 00 "
        "6c 00 6d 00 6f 00 72 00 5c 00 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"Size\" = 4: 1f a0 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"Raw\" = 3: 00 1a ff",
        "HKEY_CLASSES_ROOT\\.velmortest \"Empty\" = 3:",
        // A REGEDIT4 file's texts in hex are the code page's: stored in UTF-16.
        "HKEY_CLASSES_ROOT\\.velmortest \"Path\" = 2: 25 00 41 00 25 00 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"List\" = 7: 61 00 00 00 fc 00 00 00 00 00",
        "HKEY_CLASSES_ROOT\\.velmortest \"Other\" = 11: 01 02",
        "HKEY_CLASSES_ROOT\\.velmortest \"Old\" deleted", "- HKEY_CURRENT_USER\\Software\\Old",
        "+ HKEY_LOCAL_MACHINE\\Software\\VelmorTest\\FileTypes",
        "HKEY_LOCAL_MACHINE\\Software\\VelmorTest\\FileTypes \"Imported\" = 1: 79 00 65 00 73 00 "
        "00 00"}},
      {"version 5 in UTF-16: letters no code page has, hex texts as they stand",
       Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n"
             u"[HKEY_CURRENT_USER\\Software\\\u4E2D\u6587]\r\n"
             u"\"\u540D\"=\"\u503C\"\r\n"
             u"\"Path\"=hex(2):25,00,41,00,00,00\r\n"),
       {"+ HKEY_CURRENT_USER\\Software\\<4E2D><6587>",
        "HKEY_CURRENT_USER\\Software\\<4E2D><6587> \"<540D>\" = 1: 3c 50 00 00",
        "HKEY_CURRENT_USER\\Software\\<4E2D><6587> \"Path\" = 2: 25 00 41 00 00 00"}},
      {"version 5 in the code page, LF line ends",
       Ansi("Windows Registry Editor Version 5.00\n[HKEY_USERS\\.DEFAULT\\M\xFC]\n@=\"\xE9\"\n"),
       {"+ HKEY_USERS\\.DEFAULT\\M<00FC>",
        "HKEY_USERS\\.DEFAULT\\M<00FC> \"\" = 1: e9 00 00 00"}},
      {"REGEDIT4 in UTF-16", Utf16(u"REGEDIT4\r\n[HKEY_CURRENT_CONFIG\\A]\r\n"),
       {"+ HKEY_CURRENT_CONFIG\\A"}},
      {"code page 932: a letter whose second byte is a backslash's is no separator or escape",
       Ansi("REGEDIT4\r\n[HKEY_CLASSES_ROOT\\\x95\x5C\\\x83\x5C]\r\n\"\x93\xFA\"=\"\x95\x5C\"\r\n"),
       {"+ HKEY_CLASSES_ROOT\\<8868>\\<30BD>",
        "HKEY_CLASSES_ROOT\\<8868>\\<30BD> \"<65E5>\" = 1: 68 88 00 00"},
       RegFileResult::kRead, 0, false, true},
      {"the 9x family: texts in the code page, hex texts as they stand",
       Ansi("REGEDIT4\r\n[HKEY_DYN_DATA\\A]\r\n@=\"M\xFC\"\r\n\"P\"=hex(2):25,00\r\n"),
       {"+ HKEY_DYN_DATA\\A", "HKEY_DYN_DATA\\A \"\" = 1: 4d fc 00",
        "HKEY_DYN_DATA\\A \"P\" = 2: 25 00"},
       RegFileResult::kRead, 0, true},
      {"the root itself", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER]\r\n\"A\"=dword:1\r\n"),
       {"+ HKEY_CURRENT_USER", "HKEY_CURRENT_USER \"A\" = 4: 01 00 00 00"}},
      {"a header and nothing else", Ansi("REGEDIT4\r\n"), {}},
  };
  for (const FileCase& c : cases) {
    RecordingKitOps ops;
    ops.nineX = c.nineX;
    // Under 932 the byte 0x95 leads a pair and takes the 0x5C after it along, giving U+8868. Read
    // as single bytes, that 0x5C would split the key's path or escape the text's closing quote.
    if (c.japanese) ops.codePage = CodePage932();
    Lines changes;

    const RegFileResult result = Read(ops, c.file, &changes);

    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(changes, c.changes) << c.what;
    // Problems also names blocks that were never released, so this checks that the reader gives
    // back what it allocated.
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

TEST(ReadRegFile, RefusesAFileItCannotReadWholeAndSaysWhere) {
  // Changes are handed over as the lines are read, so those before a bad line have already reached
  // the taker when the error comes. A caller that wants all or nothing has to collect them first.
  // A file that ends inside an item is kCut, while the same item broken off by a line end is
  // kBadLine: "[HKEY_CURRENT_USER\A" gives the one at the file's end and the other before a next
  // line. Where a text holds a NUL, its length is given explicitly, as the literal would otherwise
  // stop there.
  const FileCase cases[] = {
      {"empty", Ansi(""), {}, RegFileResult::kNotRegistryFile},
      {"no header", Ansi("[HKEY_CURRENT_USER\\A]\r\n"), {}, RegFileResult::kNotRegistryFile},
      {"another header", Ansi("REGEDIT5\r\n"), {}, RegFileResult::kNotRegistryFile},
      {"UTF-8's mark", Ansi("\xEF\xBB\xBFREGEDIT4\r\n"), {}, RegFileResult::kNotRegistryFile},
      {"UTF-16 without its mark", Bytes{'R', 0, 'E', 0}, {}, RegFileResult::kNotRegistryFile},
      {"a NUL in the code page's text", Ansi(std::string("REGEDIT4\r\n\0", 11)), {},
       RegFileResult::kNotRegistryFile},
      {"UTF-16 cut inside a letter", Bytes{0xFF, 0xFE, 'R', 0, 'E'}, {}, RegFileResult::kCut},
      {"cut inside a text", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=\"unend"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kCut, 3},
      {"cut after a continued line",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=hex:00,\\\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kCut, 4},
      {"cut inside a key's name", Ansi("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A"), {},
       RegFileResult::kCut, 3},
      {"cut after the equals sign", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"="),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kCut, 3},
      {"a key line without its bracket",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A\r\n[HKEY_CURRENT_USER\\B]\r\n"), {},
       RegFileResult::kBadLine, 2},
      {"a value before any key", Ansi("REGEDIT4\r\n\"A\"=\"B\"\r\n"), {}, RegFileResult::kBadLine,
       2},
      {"a value after a key's deletion",
       Ansi("REGEDIT4\r\n[-HKEY_CURRENT_USER\\A]\r\n\"B\"=\"C\"\r\n"),
       {"- HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"a root the registry has not", Ansi("REGEDIT4\r\n[HKEY_LOCAL\\A]\r\n"), {},
       RegFileResult::kBadLine, 2},
      {"the root deleted", Ansi("REGEDIT4\r\n[-HKEY_CURRENT_USER]\r\n"), {},
       RegFileResult::kBadLine, 2},
      {"an empty step", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A\\\\B]\r\n"), {},
       RegFileResult::kBadLine, 2},
      {"a trailing backslash", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A\\]\r\n"), {},
       RegFileResult::kBadLine, 2},
      {"an escape the editor does not take",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=\"line\\n\"\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"nine hex digits",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=dword:000000001\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"no byte", Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=hex:0g\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"a list that stops at a comma",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=hex:00,\r\n\"C\"=hex:00\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"something after a value",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=\"C\" ; no\r\n"),
       {"+ HKEY_CURRENT_USER\\A"}, RegFileResult::kBadLine, 3},
      {"a line numbered past a continued one",
       Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=hex:00,\\\r\n  01\r\n# no\r\n"),
       {"+ HKEY_CURRENT_USER\\A", "HKEY_CURRENT_USER\\A \"B\" = 3: 00 01"},
       RegFileResult::kBadLine, 5},
      {"a NUL inside UTF-16", Utf16(std::u16string(u"REGEDIT4\r\n\0\r\n", 13)), {},
       RegFileResult::kBadLine, 2},
      {"the 9x family: version 5", Ansi("Windows Registry Editor Version 5.00\r\n"), {},
       RegFileResult::kNotRegistryFile, 0, true},
      {"the 9x family: UTF-16", Utf16(u"REGEDIT4\r\n"), {}, RegFileResult::kNotRegistryFile, 0,
       true},
  };
  for (const FileCase& c : cases) {
    RecordingKitOps ops;
    ops.nineX = c.nineX;
    Lines changes;

    const RegFileResult result = Read(ops, c.file, &changes);

    EXPECT_EQ(result.error, c.error) << c.what;
    if (c.error == RegFileResult::kCut || c.error == RegFileResult::kBadLine) {
      EXPECT_EQ(result.line, c.line) << c.what;
    }
    EXPECT_EQ(changes, c.changes) << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

TEST(ReadRegFile, RefusesAFileOverItsBoundUnread) {
  Bytes file = Ansi("REGEDIT4\r\n");
  // One byte over the bound. The filler makes a single long comment line after a valid header, so
  // nothing but the size can be the reason for the refusal.
  file.resize(kMaxRegFileBytes + 1, ';');
  RecordingKitOps ops;
  Lines changes;

  EXPECT_EQ(Read(ops, file, &changes).error, RegFileResult::kTooLarge);
  EXPECT_EQ(changes, Lines{});
}

TEST(ReadRegFile, StopsWhereItsTakerSays) {
  const Bytes file = Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n[HKEY_CURRENT_USER\\B]\r\n");
  RecordingKitOps ops;
  Lines changes;
  // It captures nothing, so it converts to the plain function pointer that Read takes; what it
  // collects goes through the context.
  const auto once = [](void* context, const RegChange& change) {
    Collect(context, change);
    return false;
  };

  const RegFileResult result = Read(ops, file, &changes, once);

  EXPECT_EQ(result.error, RegFileResult::kStopped);
  EXPECT_EQ(result.line, 2u);
  EXPECT_EQ(changes, Lines{"+ HKEY_CURRENT_USER\\A"});
  EXPECT_EQ(ops.Problems(), Lines{});
}

TEST(ReadRegFile, FindsNoMemoryAndSaysSo) {
  const Bytes file = Ansi(kTypes);
  // Each round lets another of the first three allocations fail. That no change arrives in any
  // round shows that all three come before the first one is handed over. The bound goes with the
  // reader: if it made fewer allocations, the last round would find its memory and read the file
  // whole.
  for (int failing = 1; failing <= 3; ++failing) {
    RecordingKitOps ops;
    ops.failingAllocations = {failing};
    Lines changes;

    EXPECT_EQ(Read(ops, file, &changes).error, RegFileResult::kNoMemory) << failing;
    EXPECT_EQ(changes, Lines{}) << failing;
    // When the third allocation fails, the two blocks before it still have to be released.
    EXPECT_EQ(ops.Problems(), Lines{}) << failing;
  }
}

}  // namespace
}  // namespace velmor::kit::testing_support
