// The record of what the registry file's import changes, and its undo,
// against the fake registry: each registry file of the table recorded,
// imported, perhaps changed by someone after the install, and undone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/core/import_record.h"
#include "kit/core/reg_file.h"
#include "tests/unit/kit_recording_ops.h"

namespace velmor::kit::testing_support {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Change = std::function<void(FakeRegistry&)>;

constexpr char kFolder[] = "C:\\Velmor";
const std::string kRegFile = "C:\\Velmor\\Filters\\ffdshow\\ffshow_Filetypes.reg";
// Must be kFolder joined with the record's name, since the tests look here for what RecordImportIn
// wrote.
const std::string kRecord = "C:\\Velmor\\velmor-registry.undo";
constexpr int kHkcr = kClassesRoot;
constexpr int kHkcu = kCurrentUser;
constexpr int kHklm = kLocalMachine;

Bytes Ansi(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Utf16(const std::u16string& text) {
  // FF FE is the byte order mark of little-endian UTF-16, so each unit follows low byte first:
  // U+4E2D becomes 2D 4E.
  Bytes bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

Bytes Dword(uint32_t value) {
  // Low byte first, as the registry keeps a REG_DWORD: 7 becomes 07 00 00 00.
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The test registry file of the harness, as a packager's file of file types.
constexpr char kFileTypes[] =
    "REGEDIT4\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\.velmortest]\r\n"
    "@=\"VelmorTest.Sample\"\r\n"
    "\"Content Type\"=\"video/x-velmortest\"\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\VelmorTest.Sample]\r\n"
    "@=\"Velmor test sample\"\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\VelmorTest.Sample\\DefaultIcon]\r\n"
    "@=\"velmortest.ico,0\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\VelmorTest\\FileTypes]\r\n"
    "\"Imported\"=\"yes\"\r\n";

// What any machine has that the file does not name, its names close to
// the file's: none of it may change.
void Elsewhere(FakeRegistry& registry) {
  // Begins with the whole name of the file's .velmortest. A comparison by prefix without a
  // separator would take it for the same key or one below.
  registry.SetText(kHkcr, u".velmortestx", u"", u"Other.Handler");
  registry.SetText(kHkcr, u".other", u"", u"Other.Handler");
  registry.SetText(kHklm, u"Software\\Other", u"Kept", u"yes");
  // Has no values, so it also shows whether an empty key beside the file's keys survives.
  registry.Make(kHklm, u"Software\\VelmorTestX");
}

// The import as the registry editor makes it, change by change.
bool Apply(void* context, const RegChange& change) {
  // The context is the registry that Import hands to ReadRegFile, so changes land there in the
  // order of the file.
  auto& registry = *static_cast<FakeRegistry*>(context);
  const std::u16string path = change.path;
  // The fake stores its keys under folded names, so a lookup must fold as well, or another case
  // would miss.
  const std::u16string folded = FakeRegistry::Folded(path);
  switch (change.kind) {
    case RegChange::kCreateKey:
      registry.Make(change.root, path);
      break;
    case RegChange::kDeleteKey:
      for (auto key = registry.keys.begin(); key != registry.keys.end();) {
        const std::u16string& found = key->first.second;
        const bool under = key->first.first == change.root &&
                           (found == folded || found.rfind(folded + u"\\", 0) == 0);
        // erase returns the next iterator; stepping from the erased one would be undefined.
        key = under ? registry.keys.erase(key) : std::next(key);
      }
      break;
    case RegChange::kSetValue:
      registry.Set(change.root, path, change.name, change.type,
                   Bytes(change.data, change.data + change.size));
      break;
    case RegChange::kDeleteValue:
      // The index operator would create a missing key, so the key's presence is checked first;
      // deleting a value must not make its key.
      if (registry.keys.count({change.root, folded}) != 0) {
        registry.keys[{change.root, folded}].values.erase(FakeRegistry::Folded(change.name));
      }
      break;
  }
  return true;
}

void Import(RecordingKitOps& ops) {
  Bytes file = ops.files.at(kRegFile);
  // The NUL lies behind the text, and the size passed on leaves it out.
  file.push_back(0);
  // A failed assertion returns from Import alone, so the calling test goes on. GoogleTest allows
  // this kind of assertion only in functions that return void.
  ASSERT_EQ(ReadRegFile(ops, file.data(), static_cast<uint32_t>(file.size() - 1), Apply,
                        &ops.registry)
                .error,
            RegFileResult::kRead);
}

Lines Record(RecordingKitOps& ops) {
  CapturedLines lines;
  // Success is expected even where no record can be made, since the import is to go ahead all the
  // same; the line tells the two apart.
  EXPECT_EQ(RecordImportIn(ops, kFolder, kRecordName, 300, lines.report()), Outcome::Succeeded);
  return lines.lines;
}

Outcome Undo(RecordingKitOps& ops, Lines* lines) {
  // The lines leave by pointer because the outcome takes the return value, and the tests differ in
  // which outcome they expect.
  CapturedLines captured;
  const Outcome outcome = UndoImportIn(ops, kFolder, kRecordName, 300, captured.report());
  *lines = captured.lines;
  return outcome;
}

// Looks for a part of a line, so a row can name what matters to it and ignore the lines around it.
bool Has(const Lines& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

struct UndoCase {
  const char* what;
  Bytes file;
  Change before;  // the registry before the install
  Change since;   // what someone changed after the install; nullptr: nothing
  // Fills an empty registry, not a copy of the earlier one, so it must repeat whatever was there
  // before and is to stay.
  Change left;    // the registry the undo leaves, from `before`; nullptr: as before
  Lines said;     // lines the undo says, among others
  bool nineX = false;
  bool japanese = false;
};

// Each row's two counts cover keys and values together. For the first row ten are deleted: the
// file's five values and five keys, namely its four sections and Software\VelmorTest on the way to
// the last.
TEST(ImportRecord, TheUndoLeavesTheRegistryAsItWasBeforeTheInstall) {
  const UndoCase cases[] = {
      {"new keys and values", Ansi(kFileTypes), Elsewhere, nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 0 keys and values put back, 10 deleted"}},
      {"a handler there before, and the keys the file makes in a key there before",
       Ansi(kFileTypes),
       [](FakeRegistry& registry) {
         // Two of the file's keys exist here, .velmortest and Software\VelmorTest. The undo puts
         // back one value, the handler, and deletes seven items: the other three keys and the four
         // values that were new.
         Elsewhere(registry);
         registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
         registry.SetText(kHklm, u"Software\\VelmorTest\\Modules", u"ac3filter.ax", u"registered");
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 1 keys and values put back, 7 deleted"}},
      {"a key deleted with all it holds, a value deleted, a value of each type overwritten",
       Ansi("REGEDIT4\r\n"
            "[HKEY_CURRENT_USER\\Software\\OldX]\r\n"
            "\"Set\"=\"by the file\"\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
            "\"Gone\"=-\r\n"
            "\"Text\"=dword:00000001\r\n"
            "\"Number\"=\"one\"\r\n"
            "\"Bytes\"=hex(2):25,41,25,00\r\n"),
       [](FakeRegistry& registry) {
         // Thirteen come back: the tree of Old with five keys, B among them though it holds only a
         // key, and its four values, then the four values of Keep. The one deletion is the file's
         // own value in OldX, a sibling that must not go with Old.
         Elsewhere(registry);
         registry.SetText(kHkcu, u"Software\\Old", u"", u"old");
         registry.Set(kHkcu, u"Software\\Old\\A", u"Count", 4, Dword(7));
         registry.Set(kHkcu, u"Software\\Old\\A", u"Raw", 3, {0, 1, 2});
         registry.Make(kHkcu, u"Software\\Old\\A\\Empty");
         registry.SetText(kHkcu, u"Software\\Old\\B\\C", u"Deep", u"deep", 2);
         registry.SetText(kHkcu, u"Software\\OldX", u"", u"a sibling");
         registry.SetText(kHkcu, u"Software\\Keep", u"Gone", u"here");
         registry.SetText(kHkcu, u"Software\\Keep", u"Text", u"text");
         registry.Set(kHkcu, u"Software\\Keep", u"Number", 4, Dword(1));
         // An empty value has to come back as present with no bytes, not as missing.
         registry.Set(kHkcu, u"Software\\Keep", u"Bytes", 3, {});
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 13 keys and values put back, 1 deleted"}},
      {"a key deleted and made again, in another case",
       Ansi("REGEDIT4\r\n[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Old\\NEW]\r\n\"new\"=\"1\"\r\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\OLD\\new]\r\n\"NEW\"=\"2\"\r\n"),
       [](FakeRegistry& registry) {
         // The file deletes this key, then makes it again under two spellings that are one key to
         // the registry. The undo must see both sections as the same new key, remove it, and
         // restore the old value and Sub.
         registry.SetText(kHkcu, u"Software\\Old", u"old", u"old");
         registry.SetText(kHkcu, u"Software\\Old\\Sub", u"", u"sub");
       },
       nullptr, nullptr, {}},
      {"the same value as there was: nothing to undo",
       Ansi("REGEDIT4\r\n[HKEY_CLASSES_ROOT\\.velmortest]\r\n@=\"Prior.Handler\"\r\n"),
       [](FakeRegistry& registry) {
         // The import writes what is already there, so both counts are 0; deleting the value as
         // the file's own would lose the earlier handler.
         registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 0 keys and values put back, 0 deleted"}},
      {"code page 932: letters whose second byte is a backslash's, in names and data",
       Ansi("REGEDIT4\r\n[HKEY_CLASSES_ROOT\\\x95\x5C\\\x83\x5C]\r\n\"\x93\xFA\"=\"\x95\x5C\"\r\n"
            "[-HKEY_CLASSES_ROOT\\\x93\xFA]\r\n"),
       [](FakeRegistry& registry) {
         // The file sets this value's name in a key below, not here, so this one stays out of the
         // counts. Three items come back, a deleted key with its subkey and value; two go, the new
         // subkey and its value. Splitting at a letter's second byte would name other keys.
         registry.SetText(kHkcr, u"\u8868", u"\u65E5", u"before");
         registry.SetText(kHkcr, u"\u65E5\\\u30BD", u"", u"\u8868");
         registry.SetText(kHkcr, u"\u8868x", u"", u"a sibling");
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 3 keys and values put back, 2 deleted"}, false,
       true},
      {"version 5 in UTF-16: letters the code page has not",
       Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n"
             u"[HKEY_CURRENT_USER\\Software\\\u4E2D\u6587]\r\n\"\u540D\"=\"\u503C\"\r\n"
             u"\"List\"=hex(7):61,00,00,00,00,00\r\n"),
       [](FakeRegistry& registry) {
         // The code page can't spell these names, so record and undo must carry them as UTF-16.
         // One old value comes back, and the new "List" is deleted.
         registry.SetText(kHkcu, u"Software\\\u4E2D\u6587", u"\u540D", u"\u65E7");
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 1 keys and values put back, 1 deleted"}},
      {"version 5 in the code page",
       Ansi("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\M\xFC]\r\n"
            "\"\xE9\"=hex:00,\\\r\n  01\r\n"),
       [](FakeRegistry& registry) { registry.Set(kHkcu, u"M\u00FC", u"\u00E9", 4, Dword(3)); },
       nullptr, nullptr, {}},
      {"the 9x family: texts in the code page",
       Ansi("REGEDIT4\r\n[HKEY_CLASSES_ROOT\\.velmortest]\r\n@=\"M\xFC\"\r\n"),
       [](FakeRegistry& registry) {
         // Type 1 is REG_SZ, stored here as bytes of the code page, one for each character, where
         // the other rows keep UTF-16. The old bytes must return exactly.
         registry.Set(kHkcr, u".velmortest", u"", 1, {'P', 0});
       },
       nullptr, nullptr,
       {"velmor-registry.undo: the import undone: 1 keys and values put back, 0 deleted"}, true},
      {"a value changed since the install stays, and its key with it", Ansi(kFileTypes), Elsewhere,
       [](FakeRegistry& registry) {
         registry.SetText(kHkcr, u".velmortest", u"Content Type", u"video/mine");
       },
       [](FakeRegistry& registry) {
         Elsewhere(registry);
         // Builds .velmortest again with this value alone: the default value is still as the file
         // wrote it and goes, but the key can't, though the import made it.
         registry.SetText(kHkcr, u".velmortest", u"Content Type", u"video/mine");
       },
       {"velmor-registry.undo: left as it is, changed since the install: "
        "HKEY_CLASSES_ROOT\\.velmortest \"Content Type\"",
        "velmor-registry.undo: kept, it holds what others wrote: HKEY_CLASSES_ROOT\\.velmortest"}},
      {"a key the file made that holds what others wrote since", Ansi(kFileTypes), Elsewhere,
       [](FakeRegistry& registry) {
         registry.SetText(kHkcr, u"VelmorTest.Sample\\shell\\open\\command", u"", u"player %1");
       },
       [](FakeRegistry& registry) {
         // Only the path to the foreign command stays. The sample's default value and its
         // DefaultIcon key were untouched and are removed.
         Elsewhere(registry);
         registry.SetText(kHkcr, u"VelmorTest.Sample\\shell\\open\\command", u"", u"player %1");
       },
       {"velmor-registry.undo: kept, it holds what others wrote: "
        "HKEY_CLASSES_ROOT\\VelmorTest.Sample"}},
      {"a key deleted since the install stays deleted", Ansi(kFileTypes),
       [](FakeRegistry& registry) {
         registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
       },
       [](FakeRegistry& registry) { registry.keys.erase({kHkcr, u".VELMORTEST"}); },
       [](FakeRegistry& registry) { registry.keys.clear(); },
       {"velmor-registry.undo: left as it is, changed since the install: "
        "HKEY_CLASSES_ROOT\\.velmortest @"}},
  };
  for (const UndoCase& c : cases) {
    RecordingKitOps ops;
    ops.nineX = c.nineX;
    if (c.japanese) ops.codePage = CodePage932();
    ops.files[kRegFile] = c.file;
    c.before(ops.registry);
    // A copy, since the import and the undo below change the registry itself.
    const FakeRegistry before = ops.registry;

    // Must come before the import: the record holds what the registry has now, and afterwards the
    // earlier values are gone.
    const Lines recorded = Record(ops);
    // Asserted, because without a record the undo would put nothing back and the later checks
    // would only repeat the failure.
    ASSERT_TRUE(ops.files.count(kRecord)) << c.what << ": " << ::testing::PrintToString(recorded);
    Import(ops);
    // A null std::function tests false, and calling it would throw.
    if (c.since) c.since(ops.registry);
    Lines lines;
    const Outcome outcome = Undo(ops, &lines);

    FakeRegistry expected = before;
    if (c.left) {
      expected = FakeRegistry();
      c.left(expected);
    }
    EXPECT_EQ(outcome, Outcome::Succeeded) << c.what;
    EXPECT_TRUE(ops.registry == expected) << c.what << ": " << ::testing::PrintToString(lines);
    for (const std::string& line : c.said) {
      EXPECT_TRUE(Has(lines, line)) << c.what << ": " << line << " not in "
                                    << ::testing::PrintToString(lines);
    }
    // The record is used up by its undo; left behind, it would be taken for a first install's by
    // the next one.
    EXPECT_EQ(ops.files.count(kRecord), 0u) << c.what;
    // The folder holds the package's files still.
    EXPECT_EQ(ops.removedFolders, Lines{}) << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

// As a rollback under Wine finds it: the package's files gone before the
// undo, the record alone in the folder.
TEST(ImportRecord, TheFolderGoesWithTheRecordWhenItHeldNothingElse) {
  RecordingKitOps ops;
  ops.files[kRegFile] = Ansi(kFileTypes);
  Record(ops);
  Import(ops);
  // Taken away only now, since both the record and the import read it.
  ops.files.erase(kRegFile);
  Lines lines;

  EXPECT_EQ(Undo(ops, &lines), Outcome::Succeeded);

  EXPECT_EQ(ops.removedFolders, Lines{kFolder});
  // Against an empty registry even Software, made on the way to the file's last key, has to go.
  EXPECT_TRUE(ops.registry == FakeRegistry()) << ::testing::PrintToString(lines);
}

TEST(ImportRecord, SaysWhatItRecorded) {
  RecordingKitOps ops;
  ops.files[kRegFile] = Ansi(kFileTypes);
  // The six keys are the file's four sections and the two above the last, Software and
  // Software\VelmorTest. Software is counted though it exists already.
  ops.registry.Make(kHklm, u"Software");

  EXPECT_EQ(Record(ops),
            Lines{"velmor-registry.undo: recorded before the import of "
                  "Filters\\ffdshow\\ffshow_Filetypes.reg: 6 keys and 5 values"});
}

TEST(ImportRecord, AReinstallKeepsTheFirstRecord) {
  RecordingKitOps ops;
  ops.files[kRegFile] = Ansi(kFileTypes);
  ops.registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
  const FakeRegistry before = ops.registry;
  Record(ops);
  Import(ops);

  // The registry now holds the imported values. A new record would take them for the earlier
  // state, and the undo would leave them in place and lose Prior.Handler.
  EXPECT_EQ(Record(ops), Lines{"velmor-registry.undo: kept from the first install"});
  Import(ops);
  Lines lines;
  Undo(ops, &lines);

  EXPECT_TRUE(ops.registry == before) << ::testing::PrintToString(lines);
}

struct RefusedCase {
  const char* what;
  std::function<void(RecordingKitOps&)> make;
  std::string said;
};

// Nothing recorded: the import goes on, and its undo puts nothing back.
TEST(ImportRecord, AFileItCannotTakeLeavesNoRecordAndNothingIsTouched) {
  // Each row adds its reason to this, and the reason names the file as a path below the folder.
  const std::string notMade = "velmor-registry.undo: not made, the import will not be undone: ";
  const RefusedCase cases[] = {
      {"no registry file", [](RecordingKitOps&) {},
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg cannot be read (system error 2)"},
      {"a file that cannot be read",
       [](RecordingKitOps& ops) { ops.fileErrors[kRegFile] = 5; },
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg cannot be read (system error 5)"},
      {"a file over the bound",
       [](RecordingKitOps& ops) { ops.files[kRegFile].resize(kMaxRegFileBytes + 1, ';'); },
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg is larger than 1048576 bytes"},
      {"not a registry file", [](RecordingKitOps& ops) { ops.files[kRegFile] = Ansi("REGEDIT5"); },
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg is not a registry file"},
      {"cut off",
       [](RecordingKitOps& ops) {
         ops.files[kRegFile] = Ansi(std::string(kFileTypes).substr(0, 60));
       },
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg is cut off (line 4)"},
      {"a line the kit does not read",
       [](RecordingKitOps& ops) {
         ops.files[kRegFile] = Ansi("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"B\"=str:x\r\n");
       },
       notMade + "Filters\\ffdshow\\ffshow_Filetypes.reg has a line the kit does not read (line 3)"},
      {"a registry that cannot be read",
       [](RecordingKitOps& ops) {
         ops.files[kRegFile] = Ansi(kFileTypes);
         // Folded like the fake's own keys. The failing key is the second section's, so the record
         // is given up partway and what was gathered so far must be released.
         ops.keyErrors[{kHkcr, u"VELMORTEST.SAMPLE"}] = 5;
       },
       notMade + "the registry could not be read (system error 5)"},
      {"more than a record holds",
       [](RecordingKitOps& ops) {
         ops.files[kRegFile] = Ansi("REGEDIT4\r\n[-HKEY_CURRENT_USER\\Big]\r\n");
         // The file has a single line, but a deleted key is recorded with all below it. The loop
         // makes one-letter subkeys, 4100 times, to pass the bound of 4096.
         for (int i = 0; i < 4100; ++i) {
           ops.registry.Make(kHkcu, u"Big\\" + FakeRegistry::Folded(std::u16string(1, 0x100 + i)));
         }
       },
       notMade + "it changes more than a record holds (4096 keys and values)"},
      {"a record that cannot be written",
       [](RecordingKitOps& ops) {
         ops.files[kRegFile] = Ansi(kFileTypes);
         ops.fileErrors[kRecord] = 5;
       },
       notMade + "it could not be written (system error 5)"},
  };
  for (const RefusedCase& c : cases) {
    RecordingKitOps ops;
    Elsewhere(ops.registry);
    c.make(ops);
    // Taken after the row's own setup, which may add keys.
    const FakeRegistry before = ops.registry;

    // Compares the whole log, so the reason comes once and with no other line.
    EXPECT_EQ(Record(ops), Lines{c.said}) << c.what;
    // Lifted so that the undo meets a missing record; with the error still set it would report a
    // failed read.
    ops.fileErrors.erase(kRecord);
    Lines lines;
    // A missing record counts as success: the removal of the product must not fail for want of
    // something to undo.
    EXPECT_EQ(Undo(ops, &lines), Outcome::Succeeded) << c.what;

    EXPECT_EQ(lines, Lines{"velmor-registry.undo: missing, nothing put back"}) << c.what;
    EXPECT_TRUE(ops.registry == before) << c.what;
    EXPECT_EQ(ops.files.count(kRecord), 0u) << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

// The record's bytes, as RecordImportIn wrote them for the file types.
Bytes ARecord(RecordingKitOps& ops) {
  // Fills the fake as well as returning the bytes: registry file, earlier handler and record stay
  // in it, so a test can import and undo right after.
  ops.files[kRegFile] = Ansi(kFileTypes);
  ops.registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
  Record(ops);
  return ops.files.at(kRecord);
}

// The FNV-1a sum the record's header holds, made again for a body changed.
void Resum(Bytes* record) {
  // The sum covers the body alone, from byte 20 to the end, and wraps at 32 bits. The record must
  // have its 20 header bytes, or the writes below run past it.
  uint32_t sum = 2166136261u;
  for (size_t i = 20; i < record->size(); ++i) sum = (sum ^ (*record)[i]) * 16777619u;
  for (int i = 0; i < 4; ++i) (*record)[16 + i] = static_cast<uint8_t>(sum >> (8 * i));
  const auto body = static_cast<uint32_t>(record->size() - 20);
  // The body's length, low byte first like the sum. It stands in the header, outside the sum, so
  // the order of the two does not matter.
  for (int i = 0; i < 4; ++i) (*record)[12 + i] = static_cast<uint8_t>(body >> (8 * i));
}

struct DamageCase {
  const char* what;
  std::function<void(Bytes*)> damage;
};

// The rows without a new sum must fail on length, mark or sum. The others carry a matching one and
// get past that check, so the reading of the entries itself has to find the fault, and before the
// first change is made.
TEST(ImportRecord, ADamagedRecordPutsNothingBackAndGoes) {
  const DamageCase cases[] = {
      {"empty", [](Bytes* record) { record->clear(); }},
      {"its header alone", [](Bytes* record) { record->resize(20); }},
      {"cut off", [](Bytes* record) { record->resize(record->size() - 3); }},
      {"a byte of its body changed", [](Bytes* record) { (*record)[40] ^= 1; }},
      {"another mark", [](Bytes* record) { (*record)[0] = 'X'; }},
      {"a path longer than the record, its sum made again",
       [](Bytes* record) {
         (*record)[22] = 0xFF;
         (*record)[23] = 0x7F;
         // Bytes 22 and 23 are the first path's length, now 0x7FFF or 32767 characters, more than
         // the record holds. A reader has to compare it with what is left before it moves on.
         Resum(record);
       }},
      {"a NUL inside a name, its sum made again",
       [](Bytes* record) {
         (*record)[20 + 24] = 0;
         (*record)[20 + 25] = 0;
         Resum(record);
       }},
      {"a root the registry has not, its sum made again",
       [](Bytes* record) {
         (*record)[20] = 4;
         // Byte 20 opens the first entry and holds its root as a number, so it must be checked
         // before it is used to choose one.
         Resum(record);
       }},
      {"more entries than it holds, its sum made again",
       [](Bytes* record) {
         (*record)[8] += 1;
         Resum(record);
       }},
      {"a byte more, its sum made again",
       [](Bytes* record) {
         record->push_back(0);
         // The length now includes the added byte, so header and sum agree; only a check that the
         // entries use up the whole body can tell.
         Resum(record);
       }},
  };
  for (const DamageCase& c : cases) {
    RecordingKitOps ops;
    Bytes record = ARecord(ops);
    Import(ops);
    // Taken after the import, since "nothing put back" means that the imported state stays as it
    // is.
    const FakeRegistry imported = ops.registry;
    c.damage(&record);
    ops.files[kRecord] = record;
    Lines lines;

    // Unlike a missing record, a damaged one is a failure, because there was something to undo and
    // it is lost.
    EXPECT_EQ(Undo(ops, &lines), Outcome::Failed) << c.what;

    EXPECT_EQ(lines, Lines{"velmor-registry.undo: damaged, nothing put back; deleted"}) << c.what;
    EXPECT_TRUE(ops.registry == imported) << c.what;
    EXPECT_EQ(ops.files.count(kRecord), 0u) << c.what;
    EXPECT_EQ(ops.Problems(), Lines{}) << c.what;
  }
}

TEST(ImportRecord, AnUndoThatCannotWriteSaysSoAndDoesTheRest) {
  RecordingKitOps ops;
  ARecord(ops);
  Import(ops);
  // Set once the import is done, so it is the undo that meets it. The key is one of several, and
  // the two after it show whether the undo goes on.
  ops.writeErrors[{kHkcr, u".VELMORTEST"}] = 5;
  Lines lines;

  EXPECT_EQ(Undo(ops, &lines), Outcome::Failed);

  EXPECT_TRUE(Has(lines, "could not put back HKEY_CLASSES_ROOT\\.velmortest @ (system error 5)"))
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(ops.registry.Has(kHkcr, u"VelmorTest.Sample"));
  EXPECT_FALSE(ops.registry.Has(kHklm, u"Software\\VelmorTest"));
  // The record goes even after a failed write, so the undo can't be run a second time.
  EXPECT_EQ(ops.files.count(kRecord), 0u);
}

TEST(ImportRecord, AReadThatFailsSaysSo) {
  RecordingKitOps ops;
  ops.files[kRecord] = {1, 2, 3};
  // Read successfully, these three bytes would count as damaged. The expected line shows that a
  // failed read is told apart from bad content and doesn't claim a deletion.
  ops.fileErrors[kRecord] = 32;
  Lines lines;

  EXPECT_EQ(Undo(ops, &lines), Outcome::Failed);

  EXPECT_EQ(lines,
            Lines{"velmor-registry.undo: cannot be read (system error 32), nothing put back"});
}

// Whichever allocation finds no memory, the record is whole or not made,
// and nothing is left allocated or open.
TEST(ImportRecord, NoMemoryAnywhereLeavesNothingBehind) {
  // Fails one allocation in each run, counted from 1, so each step that asks for memory gets its
  // turn as the one that finds none.
  for (int failing = 1; failing <= 40; ++failing) {
    RecordingKitOps ops;
    ops.files[kRegFile] = Ansi(kFileTypes);
    ops.registry.SetText(kHkcr, u".velmortest", u"", u"Prior.Handler");
    const FakeRegistry before = ops.registry;
    ops.failingAllocations = {failing};

    const Lines lines = Record(ops);
    // Memory is back before the import and the undo, so the failure hits the recording alone.
    ops.failingAllocations.clear();
    Import(ops);
    Lines undone;
    Undo(ops, &undone);

    // Asserted because the next line reads the first entry. One line is expected whether the
    // record was made or not.
    ASSERT_EQ(lines.size(), 1u) << failing;
    // Where no record was made the import stays in place and there is nothing to compare. A record
    // that claims to be made must restore everything; half a one would show here.
    if (lines[0].find("recorded") != std::string::npos) {
      EXPECT_TRUE(ops.registry == before) << failing;
    }
    EXPECT_EQ(ops.Problems(), Lines{}) << failing;
  }
}

}  // namespace
}  // namespace velmor::kit::testing_support
