/*
 * Builds decimal numbers and paths in fixed buffers; JoinPath looks for the closing backslash in
 * its copy of the folder, already cut to fit.
 */
#include "kit/win32/bounded_text.h"

namespace velmor::kit {

Decimal::Decimal(DWORD value) {
  char* end = text + sizeof text - 1;
  *end = '\0';
  // Digits are written from the end backwards; the body runs once even for 0, which gives "0".
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  start = end;
}

void* Allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void Release(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

const char* LastSeparator(const char* path) {
  const char* separator = nullptr;
  for (const char* c = path; *c != '\0'; ++c) {
    // A lead byte takes the next byte with it, except the NUL, which must still end the loop.
    if (IsDBCSLeadByte(static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
    } else if (*c == '\\') {
      separator = c;
    }
  }
  return separator;
}

void JoinPath(PathText* path, const char* folder, const char* name) {
  path->Clear();
  path->Append(folder);
  const char* separator = LastSeparator(path->chars);
  if (path->length == 0 || separator != path->chars + path->length - 1) path->Append("\\");
  path->Append(name);
}

DWORD SecondsOf(const char* digits, DWORD fallback) {
  DWORD seconds = 0;
  // Digits after the sixth are ignored: "1234567" gives 123456.
  for (int count = 0; count < 6 && *digits >= '0' && *digits <= '9'; ++count, ++digits) {
    seconds = seconds * 10 + static_cast<DWORD>(*digits - '0');
  }
  return seconds != 0 ? seconds : fallback;
}

}  // namespace velmor::kit
