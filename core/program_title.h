// The program's title, as its windows show it: the program file's name
// without its folder, cut off before its first "."; and the reading of
// paths letter by letter that it rests on, which the system DLLs' paths
// share.
#ifndef VELMOR_CORE_PROGRAM_TITLE_H
#define VELMOR_CORE_PROGRAM_TITLE_H

#include <stddef.h>

#include "core/text.h"

#ifdef _WIN32
#define VELMOR_WINAPI __stdcall
#else
#define VELMOR_WINAPI
#endif

namespace velmor {

// Whether a byte is the first of a two-byte letter in the system's code
// page. In the code pages with such letters the second byte may be a
// backslash ("\x95\x5C" is a letter in 932), so paths are walked letter by
// letter. Declared as IsDBCSLeadByte is, so that the Win32 side hands in
// the system's own function and the tests a rule of their own.
using LeadByteTest = int(VELMOR_WINAPI*)(unsigned char byte);

// The file name in a path: where it begins (after the path's last backslash
// or colon) and where its first period is (the path's end without one).
struct FileNameBounds {
  size_t start;
  size_t firstPeriod;
};
FileNameBounds FindFileName(const char* path, size_t size, LeadByteTest isLeadByte);

// Whether a file name appended to `folder` needs a backslash before it: the
// folder's last letter is not one. A drive root ends in one already, and an
// empty folder takes none. A name starts past a backslash or a colon read as
// a letter of its own; of the two, only the backslash separates a folder
// from a file.
inline bool NeedsTrailingBackslash(const Text& folder, LeadByteTest isLeadByte) {
  // Asked before the call, so that a caller's own test of it carries over
  // and costs the programs no bytes.
  const bool empty = folder.empty();
  return FindFileName(folder.c_str(), folder.size(), isLeadByte).start != folder.size() ||
         (!empty && folder[folder.size() - 1] != '\\');
}

// The platform then turns every character after the first to lower case,
// which depends on the code page and so is left to it.
void ExtractProgramTitle(const Text& modulePath, Text& title, LeadByteTest isLeadByte);

}  // namespace velmor

#endif  // VELMOR_CORE_PROGRAM_TITLE_H
