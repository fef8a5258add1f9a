// Text: a NUL-terminated 8-bit string in a fixed buffer.
//
// The Windows programs link no C++ runtime, so there is no std::string; every
// path and message is built in one of these. The capacity holds the longest
// path Windows knows (32,767 characters) plus room for our suffixes, and the
// folder queries give up on anything longer, so a path built from a folder
// and a suffix always fits. Should an append still not fit, it writes what
// fits, never past the buffer, and marks the text as Cut().
#ifndef VELMOR_CORE_TEXT_H
#define VELMOR_CORE_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace velmor {

size_t TextLength(const char* text);
bool TextEquals(const char* a, const char* b);
void FillZero(void* data, size_t size);

class Text {
 public:
  static constexpr size_t kCapacity = 32767 + 256;

  Text() { chars_[0] = '\0'; }
  explicit Text(const char* text) { Append(text); }
  Text(const Text& other) { Append(other); }
  Text& operator=(const Text& other);

  const char* c_str() const { return chars_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool Cut() const { return cut_; }
  char operator[](size_t i) const { return chars_[i]; }

  void Clear();
  Text& Append(const char* text);
  Text& Append(const char* text, size_t count);
  Text& Append(const Text& text) { return Append(text.c_str(), text.size()); }
  Text& Append(char c) { return Append(&c, 1); }
  // Signed decimal, as "%d" prints a 32-bit value.
  Text& AppendDecimal(int32_t value);
  // Eight upper-case hexadecimal digits, as "%p" prints on 32-bit Windows.
  Text& AppendHex8(uint32_t value);

  // For platform calls that write into the buffer: at most Room() characters
  // plus the NUL, then SetSize with what the call reports.
  char* Buffer() { return chars_; }
  static constexpr size_t Room() { return kCapacity; }
  void SetSize(size_t count);

 private:
  size_t size_ = 0;
  bool cut_ = false;
  char chars_[kCapacity + 1];
};

}  // namespace velmor

#endif  // VELMOR_CORE_TEXT_H
