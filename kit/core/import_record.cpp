#include "kit/core/import_record.h"

#include "kit/core/bounded_text.h"
#include "kit/core/paths.h"
#include "kit/core/reg_file.h"

namespace velmor::kit {

namespace {

constexpr uint8_t kMagic[8] = {'V', 'E', 'L', 'M', 'R', 'E', 'C', '1'};
constexpr uint32_t kHeaderBytes = 20;
constexpr uint8_t kIsValue = 1;
constexpr uint8_t kBefore = 2;
constexpr uint8_t kAfter = 4;
// A key's name is at most 255 letters, a value's 16383, a path 32767.
constexpr uint32_t kKeyNameLetters = 256;
constexpr uint32_t kValueNameLetters = 16384;
constexpr uint32_t kPathLetters = 32768;

// ---- memory: what a record or an undo holds, released at its end -------------

class Arena {
 public:
  explicit Arena(KitOps& ops) : ops_(ops) {}
  ~Arena() {
    while (chunks_ != nullptr) {
      Chunk* next = chunks_->next;
      ops_.Release(chunks_);
      chunks_ = next;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `bytes` zeroed, or nullptr when there is no memory or the record would
  // grow past what it may hold.
  void* Take(uint32_t bytes) {
    bytes = (bytes + 7) & ~7u;
    if (bytes > 3 * kMaxRecordBytes - taken_) return nullptr;
    if (chunks_ == nullptr || bytes > chunks_->size - chunks_->used) {
      const uint32_t size = bytes > kChunkBytes ? bytes : kChunkBytes;
      auto* chunk = static_cast<Chunk*>(ops_.Allocate(sizeof(Chunk) + size));
      if (chunk == nullptr) return nullptr;
      chunk->next = chunks_;
      chunk->size = size;
      chunks_ = chunk;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(chunks_ + 1) + chunks_->used;
    chunks_->used += bytes;
    taken_ += bytes;
    return at;
  }

 private:
  struct Chunk {
    Chunk* next;
    uint32_t size;
    uint32_t used;
    uint32_t align;
  };
  static constexpr uint32_t kChunkBytes = 64 * 1024;
  KitOps& ops_;
  Chunk* chunks_ = nullptr;
  uint32_t taken_ = 0;
};

// ---- the entries: each key and value the import touches ----------------------

struct State {
  uint32_t type;
  uint32_t size;
  const uint8_t* data;
  bool present;
};

struct Entry {
  Entry* next;
  char16_t* path;  // below the root, NUL-ended; a value's key's
  char16_t* name;  // a value's, NUL-ended; nullptr for the key itself
  uint32_t pathLength;
  uint32_t nameLength;
  int root;
  bool marked;  // recording: its subkeys and values are entries too;
                // undoing: done with
  State before;
  State after;
};

// An entry as the record file holds it: then its path and name, each
// with its NUL, the data before and the data after, and zeros to a
// multiple of 4.
struct Stored {
  uint8_t root;
  uint8_t flags;
  uint16_t pathLength;
  uint16_t nameLength;
  uint16_t zero;
  uint32_t beforeType;
  uint32_t beforeSize;
  uint32_t afterType;
  uint32_t afterSize;
};
static_assert(sizeof(Stored) == 24, "the record's layout");

bool SameState(const State& a, const State& b) {
  if (a.present != b.present) return false;
  if (!a.present) return true;
  if (a.type != b.type || a.size != b.size) return false;
  for (uint32_t i = 0; i < a.size; ++i) {
    if (a.data[i] != b.data[i]) return false;
  }
  return true;
}

// The registry compares names in any case; ASCII letters are the ones a
// file of file types is made of.
bool SameLetters(const char16_t* a, const char16_t* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

uint32_t Letters(const char16_t* text) {
  uint32_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

class Entries {
 public:
  Entries(KitOps& ops, Arena& arena) : ops_(ops), arena_(arena) {}

  Entry* first() const { return first_; }
  uint32_t count() const { return count_; }

  // A new entry at the end; nullptr when the record is full.
  Entry* New() {
    auto* entry = count_ < kMaxRecordEntries ? static_cast<Entry*>(arena_.Take(sizeof(Entry)))
                                             : nullptr;
    if (entry == nullptr) return nullptr;
    *tail_ = entry;
    tail_ = &entry->next;
    ++count_;
    return entry;
  }

  // `text`'s `length` letters and a NUL, or `size` bytes of data, copied.
  char16_t* Copy(const char16_t* text, uint32_t length) {
    auto* copy = static_cast<char16_t*>(arena_.Take((length + 1) * sizeof(char16_t)));
    for (uint32_t i = 0; copy != nullptr && i < length; ++i) copy[i] = text[i];
    return copy;
  }
  uint8_t* Copy(const uint8_t* data, uint32_t size) {
    auto* copy = static_cast<uint8_t*>(arena_.Take(size + 1));
    for (uint32_t i = 0; copy != nullptr && i < size; ++i) copy[i] = data[i];
    return copy;
  }

  // What the registry holds for `entry` now, into `state`: 0, or the error
  // that kept it from being read.
  uint32_t Read(const Entry& entry, State* state) {
    *state = {};
    RegistryKey key = nullptr;
    uint32_t error = ops_.OpenKey(entry.root, entry.path, false, false, &key);
    if (error == kErrorFileNotFound) return 0;
    if (error != 0) return error;
    state->present = entry.name == nullptr;
    // A value that grows between the two reads is read again.
    for (int tries = 0; entry.name != nullptr && tries < 4; ++tries) {
      uint32_t size = 0;
      error = ops_.QueryValue(key, entry.name, &state->type, nullptr, &size);
      if (error != 0) break;
      auto* data = size < kMaxRecordBytes ? static_cast<uint8_t*>(arena_.Take(size + 1)) : nullptr;
      error = data == nullptr ? kErrorNotEnoughMemory
                              : ops_.QueryValue(key, entry.name, &state->type, data, &size);
      *state = {state->type, size, data, error == 0};
      if (error != kErrorMoreData) break;
    }
    ops_.CloseKey(key);
    if (error != 0) state->present = false;
    return error == kErrorFileNotFound ? 0 : error;
  }

 private:
  KitOps& ops_;
  Arena& arena_;
  Entry* first_ = nullptr;
  Entry** tail_ = &first_;
  uint32_t count_ = 0;
};

// ---- the log --------------------------------------------------------------------

void AppendWide(KitOps& ops, LineText* line, const char16_t* text) {
  const int bytes = ops.WideToAnsi(text, nullptr, 0, false, nullptr);
  char* ansi = bytes > 0 ? static_cast<char*>(ops.Allocate(static_cast<size_t>(bytes))) : nullptr;
  if (ansi != nullptr && ops.WideToAnsi(text, ansi, bytes, false, nullptr) > 0) line->Append(ansi);
  ops.Release(ansi);
}

// One line of the log: the record's name, then `pattern` with each %s a
// text, %u a number and %e an entry in turn, the entry a key as the
// registry editor names it and a value as its file writes it:
// HKEY_CLASSES_ROOT\.velmortest "Content Type", @ for the default.
void Say(KitOps& ops, const Report& report, const char* record, const char* pattern, ...) {
  LineText line;
  line.Append(record).Append(": ");
  __builtin_va_list args;
  __builtin_va_start(args, pattern);
  for (const char* at = pattern; *at != '\0'; ++at) {
    const char letter[2] = {*at, '\0'};
    if (*at != '%') {
      line.Append(letter);
    } else if (*++at == 's') {
      line.Append(__builtin_va_arg(args, const char*));
    } else if (*at == 'u') {
      line.Append(Decimal(__builtin_va_arg(args, uint32_t)).start);
    } else {
      const Entry& entry = *__builtin_va_arg(args, const Entry*);
      line.Append(RootName(entry.root)).Append(entry.pathLength != 0 ? "\\" : "");
      AppendWide(ops, &line, entry.path);
      if (entry.name != nullptr) {
        line.Append(entry.nameLength == 0 ? " @" : " \"");
        AppendWide(ops, &line, entry.name);
        line.Append(entry.nameLength == 0 ? "" : "\"");
      }
    }
  }
  __builtin_va_end(args);
  report.line(report.context, Line{line.chars, record, nullptr});
}

// ---- recording -------------------------------------------------------------------

struct Recorder {
  KitOps& ops;
  Entries& entries;
  char16_t* name;  // kValueNameLetters
  char16_t* path;  // kPathLetters + kKeyNameLetters
  uint32_t error;  // the registry's, when it could not be read

  // The entry of a key (name nullptr) or value, made with what the
  // registry holds now when it is new; nullptr when the record cannot
  // take it or the registry cannot be read.
  Entry* Touch(int root, const char16_t* path, uint32_t pathLength, const char16_t* name) {
    const uint32_t nameLength = name != nullptr ? Letters(name) : 0;
    for (Entry* entry = entries.first(); entry != nullptr; entry = entry->next) {
      if (entry->root == root && entry->pathLength == pathLength &&
          (entry->name == nullptr) == (name == nullptr) && entry->nameLength == nameLength &&
          SameLetters(entry->path, path, pathLength) &&
          (name == nullptr || SameLetters(entry->name, name, nameLength))) {
        return entry;
      }
    }
    Entry* entry = entries.New();
    if (entry == nullptr) return nullptr;
    entry->path = entries.Copy(path, pathLength);
    entry->pathLength = pathLength;
    entry->nameLength = nameLength;
    entry->root = root;
    if (name != nullptr) entry->name = entries.Copy(name, nameLength);
    if (entry->path == nullptr || (name != nullptr && entry->name == nullptr)) return nullptr;
    error = entries.Read(*entry, &entry->before);
    entry->after = entry->before;
    return error == 0 ? entry : nullptr;
  }

  // Makes entries of what the key `key` holds, its subkeys and values.
  bool List(const Entry& key) {
    RegistryKey open = nullptr;
    error = ops.OpenKey(key.root, key.path, false, false, &open);
    if (error != 0) return false;
    uint32_t length = key.pathLength;
    for (uint32_t i = 0; i < length; ++i) path[i] = key.path[i];
    if (length != 0) path[length++] = u'\\';
    bool listed = true;
    uint32_t index = 0;
    for (; listed && (error = ops.EnumKey(open, index, path + length, kKeyNameLetters)) == 0;
         ++index) {
      listed = Touch(key.root, path, length + Letters(path + length), nullptr) != nullptr;
    }
    listed = listed && error == kErrorNoMoreItems;
    for (index = 0; listed && (error = ops.EnumValue(open, index, name, kValueNameLetters)) == 0;
         ++index) {
      listed = Touch(key.root, key.path, key.pathLength, name) != nullptr;
    }
    ops.CloseKey(open);
    if (listed && error == kErrorNoMoreItems) error = 0;
    return listed && error == 0;
  }

  static bool Take(void* context, const RegChange& change) {
    return static_cast<Recorder*>(context)->Change(change);
  }

  bool Change(const RegChange& change) {
    const uint32_t pathLength = Letters(change.path);
    if (change.kind == RegChange::kCreateKey) {
      // The key, and each key it lies in that the import makes with it.
      for (uint32_t length = 1; length <= pathLength; ++length) {
        if (length != pathLength && change.path[length] != u'\\') continue;
        Entry* key = Touch(change.root, change.path, length, nullptr);
        if (key == nullptr) return false;
        key->after.present = true;
      }
      return true;
    }
    Entry* entry = Touch(change.root, change.path, pathLength,
                         change.kind == RegChange::kDeleteKey ? nullptr : change.name);
    if (entry == nullptr) return false;
    entry->after = {change.type, change.size, nullptr, change.kind == RegChange::kSetValue};
    if (change.kind == RegChange::kSetValue &&
        (entry->after.data = entries.Copy(change.data, change.size)) == nullptr) {
      return false;
    }
    if (change.kind != RegChange::kDeleteKey) return true;
    // Everything the key holds, listed as it comes: the entries made here
    // come at the end, and are listed in their turn. Then all of it goes.
    for (Entry* held = entries.first(); held != nullptr; held = held->next) {
      const bool under = held->root == change.root && held->pathLength >= pathLength &&
                         SameLetters(held->path, change.path, pathLength) &&
                         (held->pathLength == pathLength || held->path[pathLength] == u'\\');
      if (!under) continue;
      if (held->name == nullptr && !held->marked && held->before.present && !List(*held)) {
        return false;
      }
      held->marked = true;
      held->after = {};
    }
    return true;
  }
};

// ---- the record file ---------------------------------------------------------------

uint32_t Fnv(const uint8_t* bytes, uint32_t size) {
  uint32_t sum = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 16777619u;
  return sum;
}

// The record's body into `out`, or with nullptr only its size.
uint32_t WriteBody(const Entries& entries, uint8_t* out) {
  uint32_t at = 0;
  const auto put = [&](const void* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i, ++at) {
      if (out != nullptr) out[at] = static_cast<const uint8_t*>(bytes)[i];
    }
  };
  for (const Entry* entry = entries.first(); entry != nullptr; entry = entry->next) {
    const bool value = entry->name != nullptr;
    const Stored stored = {
        static_cast<uint8_t>(entry->root),
        static_cast<uint8_t>((value ? kIsValue : 0) | (entry->before.present ? kBefore : 0) |
                             (entry->after.present ? kAfter : 0)),
        static_cast<uint16_t>(entry->pathLength), static_cast<uint16_t>(entry->nameLength), 0,
        entry->before.type, entry->before.size, entry->after.type, entry->after.size};
    put(&stored, sizeof stored);
    put(entry->path, 2 * entry->pathLength + 2);
    if (value) put(entry->name, 2 * entry->nameLength + 2);
    if (entry->before.present) put(entry->before.data, entry->before.size);
    if (entry->after.present) put(entry->after.data, entry->after.size);
    const uint32_t zeros = 0;
    put(&zeros, -at & 3);
  }
  return at;
}

// Reads a record file, in place: each entry's texts and data stay in
// `bytes`. False for a damaged one.
bool ReadRecord(uint8_t* bytes, uint32_t size, Entries& entries) {
  const auto* header = reinterpret_cast<const uint32_t*>(bytes);
  if (size < kHeaderBytes || header[3] != size - kHeaderBytes ||
      header[4] != Fnv(bytes + kHeaderBytes, size - kHeaderBytes) || header[2] > kMaxRecordEntries) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (bytes[i] != kMagic[i]) return false;
  }
  uint32_t at = kHeaderBytes;
  // `length` letters and a NUL at `at`, and none among them: a NUL would
  // make the name another one.
  const auto text = [&](uint32_t length) -> char16_t* {
    auto* letters = reinterpret_cast<char16_t*>(bytes + at);
    if (2 * length + 2 > size - at || letters[length] != u'\0') return nullptr;
    at += 2 * length + 2;
    return Letters(letters) == length ? letters : nullptr;
  };
  const auto data = [&](State* state, bool present, uint32_t bytesHeld) {
    *state = {state->type, bytesHeld, bytes + at, present};
    if (!present) return true;
    if (bytesHeld > size - at) return false;
    at += bytesHeld;
    return true;
  };
  for (uint32_t count = header[2]; count > 0; --count) {
    if (sizeof(Stored) > size - at) return false;
    const Stored stored = *reinterpret_cast<const Stored*>(bytes + at);
    at += sizeof(Stored);
    Entry* entry = entries.New();
    const bool value = (stored.flags & kIsValue) != 0;
    if (entry == nullptr || RootName(stored.root) == nullptr || stored.flags > 7 ||
        stored.nameLength >= kValueNameLetters || (entry->path = text(stored.pathLength)) == nullptr ||
        (value && (entry->name = text(stored.nameLength)) == nullptr)) {
      return false;
    }
    entry->root = stored.root;
    entry->pathLength = stored.pathLength;
    entry->nameLength = stored.nameLength;
    entry->before.type = stored.beforeType;
    entry->after.type = stored.afterType;
    entry->before.present = (stored.flags & kBefore) != 0;
    entry->after.present = (stored.flags & kAfter) != 0;
    // A key is there or not, and holds no data of its own.
    if (value && (!data(&entry->before, entry->before.present, stored.beforeSize) ||
                  !data(&entry->after, entry->after.present, stored.afterSize))) {
      return false;
    }
    at += -at & 3;
    if (at > size) return false;
  }
  return at == size;
}

// Why a registry file leaves no record, after its name, by
// RegFileResult::Error from kNotRegistryFile on.
constexpr const char* kReadErrors[] = {"is not a registry file", "is larger than 1048576 bytes",
                                       "is cut off", "has a line the kit does not read",
                                       "", "could not be read whole: no memory"};

constexpr char kNotMade[] = "not made, the import will not be undone: ";

}  // namespace

Outcome RecordImportIn(KitOps& ops, const char* folder, const char* record, uint32_t,
                       const Report& report) {
  PathText recordPath;
  JoinPath(ops, &recordPath, folder, record);
  if (ops.FileExists(recordPath.chars)) {
    Say(ops, report, record, "kept from the first install");
    return Outcome::Succeeded;
  }
  PathText regFile;
  JoinPath(ops, &regFile, folder, kImportedFile);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint32_t error = ops.ReadWholeFile(regFile.chars, kMaxRegFileBytes, &bytes, &size);
  if (error == kErrorFileTooLarge) {
    Say(ops, report, record, "%s%s %s", kNotMade, kImportedFile,
        kReadErrors[RegFileResult::kTooLarge - 1]);
  } else if (error != 0) {
    Say(ops, report, record, "%s%s cannot be read (system error %u)", kNotMade, kImportedFile,
        error);
  }
  if (error != 0) return Outcome::Succeeded;
  Arena arena(ops);
  Entries entries(ops, arena);
  Recorder recorder = {ops, entries,
                       static_cast<char16_t*>(arena.Take(2 * kValueNameLetters)),
                       static_cast<char16_t*>(arena.Take(2 * (kPathLetters + kKeyNameLetters))),
                       0};
  RegFileResult result = {RegFileResult::kNoMemory, 0};
  if (recorder.path != nullptr) result = ReadRegFile(ops, bytes, size, Recorder::Take, &recorder);
  ops.Release(bytes);
  // The record whole: its header, then its body.
  const uint32_t body = WriteBody(entries, nullptr);
  auto* file = result.error == RegFileResult::kRead && body <= kMaxRecordBytes
                   ? static_cast<uint8_t*>(ops.Allocate(kHeaderBytes + body)) : nullptr;
  if (file != nullptr) {
    WriteBody(entries, file + kHeaderBytes);
    const uint32_t header[5] = {0, 0, entries.count(), body, Fnv(file + kHeaderBytes, body)};
    for (uint32_t i = 0; i < kHeaderBytes; ++i) {
      file[i] = i < 8 ? kMagic[i] : reinterpret_cast<const uint8_t*>(header)[i];
    }
    error = ops.WriteNewFile(recordPath.chars, file, kHeaderBytes + body);
    ops.Release(file);
  }
  if (result.error == RegFileResult::kStopped && recorder.error != 0) {
    Say(ops, report, record, "%sthe registry could not be read (system error %u)", kNotMade,
        recorder.error);
  } else if (result.error == RegFileResult::kStopped ||
             (result.error == RegFileResult::kRead && file == nullptr)) {
    Say(ops, report, record, "%sit changes more than a record holds (%u keys and values)",
        kNotMade, kMaxRecordEntries);
  } else if (result.error != RegFileResult::kRead) {
    Say(ops, report, record, result.line != 0 ? "%s%s %s (line %u)" : "%s%s %s", kNotMade,
        kImportedFile, kReadErrors[result.error - 1], result.line);
  } else if (error != 0) {
    Say(ops, report, record, "%sit could not be written (system error %u)", kNotMade, error);
  } else {
    uint32_t keys = 0;
    for (const Entry* entry = entries.first(); entry != nullptr; entry = entry->next) {
      keys += entry->name == nullptr ? 1 : 0;
    }
    Say(ops, report, record, "recorded before the import of %s: %u keys and %u values",
        kImportedFile, keys, entries.count() - keys);
  }
  return Outcome::Succeeded;
}

namespace {

// The undo of one record's entries, and its counts for the log.
struct Undo {
  KitOps& ops;
  Entries& entries;
  const Report& report;
  const char* record;
  uint32_t putBack;
  uint32_t deleted;
  bool failed;

  // Puts `entry` back as it was before the import, when it is as the
  // import left it: a value set again or deleted, a key the import deleted
  // made again, a key it made deleted. False to try again later: a key it
  // made that still holds something, maybe a key it made in it.
  bool Step(Entry& entry) {
    State now = {};
    uint32_t error = entries.Read(entry, &now);
    if (error == 0 && SameState(now, entry.before)) return true;
    const bool key = entry.name == nullptr;
    const bool made = key && !entry.before.present;
    // Not what the import left: someone changed it, or its key, since.
    if (error == 0 && !SameState(now, entry.after)) error = kErrorFileNotFound;
    RegistryKey open = nullptr;
    if (error == 0 && made &&
        (error = ops.OpenKey(entry.root, entry.path, false, false, &open)) == 0) {
      char16_t name[2];
      const bool empty = ops.EnumKey(open, 0, name, 2) == kErrorNoMoreItems &&
                         ops.EnumValue(open, 0, name, 2) == kErrorNoMoreItems;
      ops.CloseKey(open);
      if (!empty) return false;
    }
    // Where the work is done: the value's key, the deleted key itself, or
    // the key a made key lies in ("" for the root).
    uint32_t split = made ? entry.pathLength : 0;
    while (split > 0 && entry.path[split - 1] != u'\\') --split;
    char16_t* cut = made ? entry.path + (split > 0 ? split - 1 : entry.pathLength) : nullptr;
    const char16_t kept = cut != nullptr ? *cut : u'\0';
    if (cut != nullptr) *cut = u'\0';
    if (error == 0) {
      error = ops.OpenKey(entry.root, split > 0 || !made ? entry.path : cut, true, key && !made,
                          &open);
    }
    if (cut != nullptr) *cut = kept;
    if (error == kErrorFileNotFound) {
      Say(ops, report, record, "left as it is, changed since the install: %e", &entry);
      return true;
    }
    if (error == 0) {
      if (made) {
        error = ops.DeleteKey(open, entry.path + split);
      } else if (!key) {
        error = entry.before.present ? ops.SetValue(open, entry.name, entry.before.type,
                                                    entry.before.data, entry.before.size)
                                     : ops.DeleteValue(open, entry.name);
      }
      ops.CloseKey(open);
    }
    if (error != 0) {
      failed = true;
      Say(ops, report, record, "could not put back %e (system error %u)", &entry, error);
    } else {
      ++(entry.before.present ? putBack : deleted);
    }
    return true;
  }

  void Run() {
    for (bool again = true; again;) {
      again = false;
      for (Entry* entry = entries.first(); entry != nullptr; entry = entry->next) {
        if (!entry->marked && !SameState(entry->before, entry->after) && Step(*entry)) {
          entry->marked = again = true;
        }
      }
    }
    for (const Entry* entry = entries.first(); entry != nullptr; entry = entry->next) {
      if (!entry->marked && !SameState(entry->before, entry->after)) {
        Say(ops, report, record, "kept, it holds what others wrote: %e", entry);
      }
    }
  }
};

}  // namespace

Outcome UndoImportIn(KitOps& ops, const char* folder, const char* record, uint32_t,
                     const Report& report) {
  PathText recordPath;
  JoinPath(ops, &recordPath, folder, record);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  const uint32_t error = ops.ReadWholeFile(recordPath.chars, kMaxRecordBytes, &bytes, &size);
  if (error == kErrorFileNotFound) {
    Say(ops, report, record, "missing, nothing put back");
    return Outcome::Succeeded;
  }
  if (error != 0 && error != kErrorFileTooLarge) {
    Say(ops, report, record, "cannot be read (system error %u), nothing put back",
        error);
    return Outcome::Failed;
  }
  Arena arena(ops);
  Entries entries(ops, arena);
  Undo undo = {ops, entries, report, record, 0, 0, true};
  if (error != 0 || !ReadRecord(bytes, size, entries)) {
    Say(ops, report, record, "damaged, nothing put back; deleted");
  } else {
    undo.failed = false;
    undo.Run();
    Say(ops, report, record, "the import undone: %u keys and values put back, %u deleted",
        undo.putBack, undo.deleted);
  }
  ops.Release(bytes);
  if (const uint32_t removeError = ops.RemoveFile(recordPath.chars); removeError != 0) {
    Say(ops, report, record, "could not be deleted (system error %u)", removeError);
  }
  // The folder too, should the record have been all it held: Wine's
  // Windows Installer removes a failed install's files before its rollback
  // actions run, and the record kept the folder.
  ops.RemoveEmptyFolder(folder);
  return undo.failed ? Outcome::Failed : Outcome::Succeeded;
}

}  // namespace velmor::kit
