// The small pieces of text work the kit's DLL needs. It ships on its own,
// beside the programs, and links nothing of theirs: no C runtime, and not
// the programs' core either, whose texts grow on the heap as they go.
#ifndef VELMOR_KIT_WIN32_BOUNDED_TEXT_H_
#define VELMOR_KIT_WIN32_BOUNDED_TEXT_H_

#include <windows.h>

namespace velmor::kit {

// A text of at most N - 1 characters, appended to piece by piece; what
// does not fit is cut off.
template <SIZE_T N>
struct BoundedText {
  char chars[N] = "";
  SIZE_T length = 0;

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
using PathText = BoundedText<MAX_PATH + 64>;

// An exit code or error code in decimal, whole: a crash's 3221225477 too.
struct Decimal {
  explicit Decimal(DWORD value);
  char text[12];
  const char* start;
};

void* Allocate(SIZE_T bytes);
void Release(void* block);

// The last backslash of `path`, or nullptr; in a double-byte code page a
// backslash's byte can be a letter's second.
const char* LastSeparator(const char* path);

// `folder` and `name` joined by one backslash, as the folder's last letter
// (not its last byte) asks: a drive's root has its own already.
void JoinPath(PathText* path, const char* folder, const char* name);

// Seconds from the decimal digits `digits` begins with; `fallback` for
// none or 0. At most six digits count, so that the milliseconds fit.
DWORD SecondsOf(const char* digits, DWORD fallback);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_WIN32_BOUNDED_TEXT_H_
