// The small pieces of text work the kit's DLL needs. It ships on its own,
// beside the programs, and links nothing of theirs: no C runtime, and not
// the programs' core either, whose texts grow on the heap as they go.
#ifndef VELMOR_KIT_CORE_BOUNDED_TEXT_H_
#define VELMOR_KIT_CORE_BOUNDED_TEXT_H_

#include <stddef.h>
#include <stdint.h>

#include "kit/core/kit_ops.h"

namespace velmor::kit {

// A text of at most N - 1 characters, appended to piece by piece; what
// does not fit is cut off.
template <size_t N>
struct BoundedText {
  char chars[N] = {};
  size_t length = 0;

  BoundedText& Append(const char* more) {
    for (; *more != '\0' && length + 1 < N; ++more) chars[length++] = *more;
    chars[length] = '\0';
    return *this;
  }
  void Clear() {
    length = 0;
    chars[0] = '\0';
  }
};

// A line of the log: a name, what happened and a window's texts.
using LineText = BoundedText<3072>;
// A window's caption and texts.
using WindowText = BoundedText<2048>;
using PathText = BoundedText<kMaxPath + 64>;

// An exit code or error code in decimal, whole: a crash's 3221225477 too.
struct Decimal {
  explicit Decimal(uint32_t value);
  char text[12];
  const char* start;
};

// A caller's buffer of `size` bytes (none for nullptr or a size below 1),
// filled line by line, each line ended by CR LF; what does not fit is cut
// off, and what is there is always ended by a NUL.
struct LineBuffer {
  LineBuffer(char* lines, int size);
  void Append(const char* text);
  void AppendLine(const char* text) {
    Append(text);
    Append("\r\n");
  }

  char* lines;
  int size;
  int length;
};

int LengthOf(const char* text);
int LengthOf(const char16_t* text);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_BOUNDED_TEXT_H_
