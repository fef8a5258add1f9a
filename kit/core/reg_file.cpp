#include "kit/core/reg_file.h"

namespace velmor::kit {

// A value's text goes to the registry as the UTF-16 letters themselves.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16LE in memory");

namespace {

constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE", "HKEY_USERS", nullptr,
                                      "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
// As reg.exe names them, which the NT family's editor takes too.
constexpr const char* kShortNames[] = {"HKCR", "HKCU", "HKLM", "HKU", nullptr, "HKCC", "HKDD"};
constexpr int kRoots = 7;

constexpr char kRegedit4[] = "REGEDIT4";
constexpr char kVersion5[] = "WINDOWS REGISTRY EDITOR VERSION 5.00";

// The registry's own limits: a value's name, a key's path.
constexpr int kMaxValueName = 16383;
constexpr int kMaxKeyPath = 32767;

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = Upper(c);
  return c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
}

// Whether `text` begins with the ASCII `word` (in capitals where it has
// letters), in any case.
bool Begins(const char16_t* text, const char* word) {
  for (; *word != '\0'; ++word, ++text) {
    if (Upper(*text) != static_cast<char16_t>(*word)) return false;
  }
  return true;
}

int RootNamed(const char16_t* name, int length) {
  for (int at = 0; at < 2 * kRoots; ++at) {
    const char* known = at < kRoots ? kRootNames[at] : kShortNames[at - kRoots];
    int i = 0;
    while (known != nullptr && known[i] != '\0' && i < length &&
           Upper(name[i]) == static_cast<char16_t>(known[i])) {
      ++i;
    }
    if (known != nullptr && known[i] == '\0' && i == length) return at % kRoots;
  }
  return -1;
}

const char16_t kNoText[1] = {u'\0'};

class Reader {
 public:
  Reader(KitOps& ops, char16_t* text, char16_t* end, uint8_t* data, uint8_t* spare,
         bool (*change)(void*, const RegChange&), void* context)
      : ops_(ops), at_(text), end_(end), data_(data), spare_(spare), change_(change),
        context_(context) {}

  RegFileResult Read();

 private:
  using Error = RegFileResult::Error;

  RegFileResult Result(Error error) const { return {error, line_}; }
  // Where the text ends inside a line: the file was cut there, unless a
  // NUL stands inside it.
  Error Broken() const { return at_ == end_ ? RegFileResult::kCut : RegFileResult::kBadLine; }
  void SkipBlanks() {
    while (IsBlank(*at_)) ++at_;
  }
  // Whether only blanks are left of the line, so that what it says may be
  // handed on.
  bool AtLineEnd() {
    SkipBlanks();
    return *at_ != u'\0' ? IsLineEnd(*at_) : at_ == end_;
  }
  // Past the line's end (CR LF, LF or CR); false when something else stands
  // there.
  bool EndOfLine() {
    SkipBlanks();
    if (*at_ == u'\0') return at_ == end_;
    if (*at_ != u'\r' && *at_ != u'\n') return false;
    if (*at_++ == u'\r' && *at_ == u'\n') ++at_;
    ++line_;
    return true;
  }
  bool Hand(RegChange::Kind kind, const char16_t* name = kNoText, uint32_t type = 0,
            const uint8_t* data = nullptr, uint32_t size = 0) {
    const RegChange change = {kind, root_, path_, name, type, data, size};
    return change_(context_, change);
  }

  // 1 to 8 hex digits, or false.
  bool HexNumber(uint32_t* value) {
    int digits = 0;
    *value = 0;
    for (int digit; (digit = HexDigit(*at_)) >= 0 && digits < 9; ++at_, ++digits) {
      *value = *value * 16 + static_cast<uint32_t>(digit);
    }
    return digits >= 1 && digits <= 8;
  }
  Error KeyLine();
  Error ValueLine();
  Error Quoted(char16_t** text, int* length);
  Error HexList(uint32_t* size);
  uint32_t InCodePage(uint32_t size);

  KitOps& ops_;
  char16_t* at_;
  char16_t* const end_;
  uint8_t* const data_;
  uint8_t* const spare_;
  bool (*change_)(void*, const RegChange&);
  void* context_;
  uint32_t line_ = 1;
  bool regedit4_ = false;
  bool haveKey_ = false;
  int root_ = 0;
  const char16_t* path_ = kNoText;
};

RegFileResult Reader::Read() {
  const bool nineX = ops_.On9x();
  regedit4_ = Begins(at_, kRegedit4);
  const bool version5 = Begins(at_, kVersion5);
  if (!regedit4_ && !version5) return {RegFileResult::kNotRegistryFile, 0};
  // The 9x family's editor knows only the first header.
  if (version5 && nineX) return {RegFileResult::kNotRegistryFile, 0};
  at_ += regedit4_ ? sizeof kRegedit4 - 1 : sizeof kVersion5 - 1;
  if (!EndOfLine()) return {RegFileResult::kNotRegistryFile, 0};
  while (*at_ != u'\0' || at_ != end_) {
    SkipBlanks();
    Error error = RegFileResult::kRead;
    if (*at_ == u';') {
      while (!IsLineEnd(*at_)) ++at_;
    } else if (*at_ == u'[') {
      error = KeyLine();
    } else if (*at_ == u'"' || *at_ == u'@') {
      error = ValueLine();
    }
    if (error == RegFileResult::kRead && !EndOfLine()) error = RegFileResult::kBadLine;
    if (error != RegFileResult::kRead) return Result(error);
  }
  return Result(RegFileResult::kRead);
}

// [ROOT\A\B] makes the key and what it lies in; [-ROOT\A\B] deletes it
// with all it holds. The key's name runs to the line's last "]".
Reader::Error Reader::KeyLine() {
  char16_t* start = ++at_;
  char16_t* close = nullptr;
  for (; !IsLineEnd(*at_); ++at_) {
    if (*at_ == u']') close = at_;
  }
  if (close == nullptr) return Broken();
  at_ = close + 1;
  const bool deleting = *start == u'-';
  if (deleting) ++start;
  char16_t* separator = start;
  while (separator < close && *separator != u'\\') ++separator;
  root_ = RootNamed(start, static_cast<int>(separator - start));
  if (root_ < 0) return RegFileResult::kBadLine;
  path_ = kNoText;
  if (separator < close) {
    path_ = separator + 1;
    // No empty step: "ROOT\", "ROOT\A\", "ROOT\\A" or "ROOT\A\\B".
    if (path_ == close || close[-1] == u'\\' || close - path_ > kMaxKeyPath) {
      return RegFileResult::kBadLine;
    }
    for (const char16_t* c = separator; c + 1 < close; ++c) {
      if (c[0] == u'\\' && c[1] == u'\\') return RegFileResult::kBadLine;
    }
  }
  if (!AtLineEnd()) return RegFileResult::kBadLine;
  *close = u'\0';
  // The root itself cannot be deleted, nor can values follow a deletion.
  if (deleting && path_[0] == u'\0') return RegFileResult::kBadLine;
  haveKey_ = !deleting;
  return Hand(deleting ? RegChange::kDeleteKey : RegChange::kCreateKey) ? RegFileResult::kRead
                                                                         : RegFileResult::kStopped;
}

// A text in quotes from the opening one: \\ and \" are a backslash and a
// quote, any other escape is refused. Unescaped where it stands, ended by
// a NUL; `at_` then past the closing quote.
Reader::Error Reader::Quoted(char16_t** text, int* length) {
  char16_t* out = ++at_;
  *text = out;
  for (;;) {
    const char16_t c = *at_;
    if (IsLineEnd(c)) return Broken();
    ++at_;
    if (c == u'"') break;
    if (c == u'\\') {
      if (*at_ != u'\\' && *at_ != u'"') return IsLineEnd(*at_) ? Broken() : RegFileResult::kBadLine;
      *out++ = *at_++;
    } else {
      *out++ = c;
    }
  }
  *length = static_cast<int>(out - *text);
  *out = u'\0';
  return RegFileResult::kRead;
}

// Bytes in hex, "00,1a,ff", into data_: a line that ends in ",\" goes on
// in the next, its leading blanks skipped. No bytes at all is an empty
// value.
Reader::Error Reader::HexList(uint32_t* size) {
  uint32_t count = 0;
  for (bool first = true;; first = false) {
    SkipBlanks();
    if (*at_ == u'\\' && (first || at_[-1] == u',' || IsBlank(at_[-1]))) {
      ++at_;
      if (!EndOfLine()) return RegFileResult::kBadLine;
      if (at_ == end_ && *at_ == u'\0') return RegFileResult::kCut;
      SkipBlanks();
    }
    if (first && IsLineEnd(*at_)) break;
    const int high = HexDigit(*at_);
    if (high < 0) return IsLineEnd(*at_) ? Broken() : RegFileResult::kBadLine;
    int value = high;
    const int low = HexDigit(*++at_);
    if (low >= 0) {
      value = value * 16 + low;
      ++at_;
    }
    data_[count++] = static_cast<uint8_t>(value);
    SkipBlanks();
    if (*at_ != u',') break;
    ++at_;
    SkipBlanks();
    // A comma at the line's end with no backslash: the list stops short.
    if (IsLineEnd(*at_)) return Broken();
  }
  *size = count;
  return RegFileResult::kRead;
}

// In a REGEDIT4 file the editor of the NT family takes the bytes of a
// text's hex(1), hex(2) and hex(7) as the code page's and stores them in
// UTF-16: data_'s `size` bytes, each NUL a NUL of its own, into spare_.
uint32_t Reader::InCodePage(uint32_t size) {
  auto* wide = reinterpret_cast<char16_t*>(spare_);
  uint32_t letters = 0;
  data_[size] = 0;
  for (uint32_t at = 0; at <= size;) {
    uint32_t end = at;
    while (end < size && data_[end] != 0) ++end;
    // Room: at least as many letters as bytes are left, and the NUL.
    const int made = ops_.AnsiToWide(reinterpret_cast<const char*>(data_ + at), wide + letters,
                                     static_cast<int>(size - at + 1));
    letters += made > 0 ? static_cast<uint32_t>(made) - 1 : 0;
    if (end < size) wide[letters++] = u'\0';
    at = end + 1;
  }
  return letters * 2;
}

// "name"=..., @=... for the default value: a text, dword:, hex:, hex(N):,
// or - to delete the value.
Reader::Error Reader::ValueLine() {
  if (!haveKey_) return RegFileResult::kBadLine;
  const char16_t* name = kNoText;
  int length = 0;
  if (*at_ == u'@') {
    ++at_;
  } else {
    char16_t* quoted = nullptr;
    if (const Error error = Quoted(&quoted, &length); error != RegFileResult::kRead) return error;
    name = quoted;
  }
  if (length > kMaxValueName) return RegFileResult::kBadLine;
  SkipBlanks();
  if (*at_ != u'=') return IsLineEnd(*at_) ? Broken() : RegFileResult::kBadLine;
  ++at_;
  SkipBlanks();
  uint32_t type = kRegBinary;
  const uint8_t* data = data_;
  uint32_t size = 0;
  if (*at_ == u'-') {
    ++at_;
    if (!AtLineEnd()) return RegFileResult::kBadLine;
    return Hand(RegChange::kDeleteValue, name) ? RegFileResult::kRead : RegFileResult::kStopped;
  }
  if (*at_ == u'"') {
    char16_t* text = nullptr;
    int letters = 0;
    if (const Error error = Quoted(&text, &letters); error != RegFileResult::kRead) return error;
    type = kRegSz;
    if (ops_.On9x()) {
      // The 9x family's registry keeps texts in the code page.
      const int made = ops_.WideToAnsi(text, reinterpret_cast<char*>(data_),
                                       2 * letters + 2, false, nullptr);
      size = made > 0 ? static_cast<uint32_t>(made) : 0;
    } else {
      data = reinterpret_cast<const uint8_t*>(text);
      size = static_cast<uint32_t>(letters + 1) * 2;
    }
  } else if (Begins(at_, "DWORD:")) {
    at_ += 6;
    uint32_t value = 0;
    if (!HexNumber(&value)) return RegFileResult::kBadLine;
    for (int i = 0; i < 4; ++i) data_[i] = static_cast<uint8_t>(value >> (8 * i));
    type = kRegDword;
    size = 4;
  } else if (Begins(at_, "HEX")) {
    at_ += 3;
    if (*at_ == u'(') {
      ++at_;
      if (!HexNumber(&type) || *at_ != u')') return RegFileResult::kBadLine;
      ++at_;
    }
    if (*at_ != u':') return RegFileResult::kBadLine;
    ++at_;
    if (const Error error = HexList(&size); error != RegFileResult::kRead) return error;
    if (regedit4_ && !ops_.On9x() &&
        (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
      size = InCodePage(size);
      data = spare_;
    }
  } else {
    return IsLineEnd(*at_) ? Broken() : RegFileResult::kBadLine;
  }
  if (!AtLineEnd()) return RegFileResult::kBadLine;
  return Hand(RegChange::kSetValue, name, type, data, size) ? RegFileResult::kRead
                                                           : RegFileResult::kStopped;
}

}  // namespace

const char* RootName(int root) { return root >= 0 && root < kRoots ? kRootNames[root] : nullptr; }

RegFileResult ReadRegFile(KitOps& ops, const uint8_t* bytes, uint32_t size,
                          bool (*change)(void* context, const RegChange& change), void* context) {
  if (size > kMaxRegFileBytes) return {RegFileResult::kTooLarge, 0};
  const bool utf16 = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  if (utf16 && size % 2 != 0) return {RegFileResult::kCut, 0};
  // The 9x family's editor reads the code page alone.
  if (utf16 && ops.On9x()) return {RegFileResult::kNotRegistryFile, 0};
  // The text in UTF-16, ended by a NUL; a NUL inside it stays, and is
  // refused where it stands.
  uint32_t letters = utf16 ? (size - 2) / 2 : 0;
  char16_t* text = nullptr;
  if (utf16) {
    text = static_cast<char16_t*>(ops.Allocate((letters + 1) * sizeof(char16_t)));
    for (uint32_t i = 0; text != nullptr && i < letters; ++i) {
      text[i] = static_cast<char16_t>(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
    }
  } else {
    // The code page's conversion takes the text up to a NUL: one inside
    // it is no registry file's.
    for (uint32_t i = 0; i < size; ++i) {
      if (bytes[i] == 0) return {RegFileResult::kNotRegistryFile, 0};
    }
    const auto* ansi = reinterpret_cast<const char*>(bytes);
    const int made = ops.AnsiToWide(ansi, nullptr, 0);
    if (made > 0) text = static_cast<char16_t*>(ops.Allocate(made * sizeof(char16_t)));
    if (text != nullptr && ops.AnsiToWide(ansi, text, made) != made) {
      ops.Release(text);
      text = nullptr;
    }
    letters = made > 0 ? static_cast<uint32_t>(made) - 1 : 0;
  }
  // A value's data is never more than two bytes a letter, and its NUL.
  const uint32_t room = 2 * letters + 4;
  auto* data = text != nullptr ? static_cast<uint8_t*>(ops.Allocate(room)) : nullptr;
  auto* spare = data != nullptr ? static_cast<uint8_t*>(ops.Allocate(room)) : nullptr;
  RegFileResult result = {RegFileResult::kNoMemory, 0};
  if (spare != nullptr) {
    text[letters] = u'\0';
    result = Reader(ops, text, text + letters, data, spare, change, context).Read();
  }
  ops.Release(spare);
  ops.Release(data);
  ops.Release(text);
  return result;
}

}  // namespace velmor::kit
