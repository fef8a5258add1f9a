/*
 * Writes numbers as digits and appends text within fixed bounds, allocating nothing.
 */
#include "kit/core/bounded_text.h"

namespace velmor::kit {

Decimal::Decimal(uint32_t value) {
  char* end = text + sizeof text - 1;
  *end = '\0';
  // Digits come lowest first, so 407 is stored backwards from the end as 7, 0, 4; testing last
  // gives 0 its digit.
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  start = end;
}

LineBuffer::LineBuffer(char* buffer, int bytes)
    : lines(buffer), size(buffer != nullptr && bytes > 0 ? bytes : 0), length(0) {
  Append("");
}

void LineBuffer::Append(const char* text) {
  // One byte stays free for the NUL: size 3 holds two characters.
  for (; *text != '\0' && length + 1 < size; ++text) lines[length++] = *text;
  if (size > 0) lines[length] = '\0';
}

int LengthOf(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

int LengthOf(const char16_t* text) {
  int length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

}  // namespace velmor::kit
