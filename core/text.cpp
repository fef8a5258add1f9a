/*
 * Implements the bounded string and small helpers for C strings and memory. The other appends all
 * end in the counted Append, which enforces the capacity and restores the closing NUL. Once a text
 * is cut, it ignores further appends until Clear.
 */
#include "core/text.h"

namespace velmor {

size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool TextEquals(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // Equal only if both ended together: "win" against "win9x" compares NUL with '9'.
  return *a == *b;
}

void FillZero(void* data, size_t size) {
  // volatile keeps this a loop; a memset call would work as well, since the
  // programs link our own (core/win32/freestanding_runtime.cpp).
  volatile unsigned char* bytes = static_cast<unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

Text& Text::operator=(const Text& other) {
  // Without this test, Clear would empty the source before it is copied.
  if (this != &other) {
    Clear();
    Append(other);
  }
  return *this;
}

void Text::Clear() {
  size_ = 0;
  cut_ = false;
  chars_[0] = '\0';
}

Text& Text::Append(const char* text) { return Append(text, TextLength(text)); }

Text& Text::Append(const char* text, size_t count) {
  if (cut_) return *this;
  // The subtraction cannot wrap, because size_ never exceeds kCapacity; size_ + count could.
  if (count > kCapacity - size_) {
    cut_ = true;
    count = kCapacity - size_;
  }
  for (size_t i = 0; i < count; ++i) chars_[size_ + i] = text[i];
  size_ += count;
  chars_[size_] = '\0';
  return *this;
}

Text& Text::AppendDecimal(int32_t value) {
  char digits[12];
  size_t n = 0;
  // Work in unsigned so that the most negative value needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  // Runs at least once so that 0 gives "0". Digits come out lowest first, 120 as 0, 2, 1, and are
  // appended backwards.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) Append('-');
  while (n > 0) Append(digits[--n]);
  return *this;
}

Text& Text::AppendHex8(uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) Append(kDigits[(value >> shift) & 0xF]);
  return *this;
}

void Text::SetSize(size_t count) {
  size_ = count > kCapacity ? kCapacity : count;
  chars_[size_] = '\0';
}

}  // namespace velmor
