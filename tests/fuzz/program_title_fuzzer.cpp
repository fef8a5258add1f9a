// The caption comes from the program's own path, whatever bytes it holds,
// in a code page of one byte a letter and in one of two-byte letters; the
// same walk tells whether a folder needs a backslash before a file name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>

#include "core/program_title.h"

namespace {

int SingleByte(unsigned char) { return 0; }

// Code page 932's lead bytes.
int CodePage932(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

void Check(const velmor::Text& path, velmor::LeadByteTest isLeadByte) {
  static velmor::Text title;
  velmor::ExtractProgramTitle(path, title, isLeadByte);
  if (strlen(title.c_str()) > title.size()) abort();
  if (title.size() > path.size()) abort();
  // The title is the path's bytes from where its file name starts, and no
  // letter of it is a backslash, a colon or a period.
  const size_t start = velmor::FindFileName(path.c_str(), path.size(), isLeadByte).start;
  if (start > path.size() || title.size() > path.size() - start) abort();
  if (memcmp(title.c_str(), path.c_str() + start, title.size()) != 0) abort();
  for (size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (c == '\\' || c == ':' || c == '.') abort();
    if (isLeadByte(c)) ++i;
  }
  // It ends at a period of the path, or at the path's end.
  if (start + title.size() < path.size() && path[start + title.size()] != '.') abort();

  // A name appended to the path as a folder gets a backslash before it
  // unless the path's last letter is one; an empty path gets none.
  bool endsInBackslash = true;
  for (size_t i = 0; i < path.size(); ++i) {
    endsInBackslash = path[i] == '\\';
    if (isLeadByte(static_cast<unsigned char>(path[i]))) ++i;
  }
  if (velmor::NeedsTrailingBackslash(path, isLeadByte) == endsInBackslash) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  static velmor::Text path;
  path.Clear();
  path.Append(reinterpret_cast<const char*>(input), length);
  Check(path, SingleByte);
  Check(path, CodePage932);
  return 0;
}
