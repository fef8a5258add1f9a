/*
 * Finds the file name in a path by offsets, without copying, and cuts the program title out
 * between them.
 */
#include "core/program_title.h"

namespace velmor {

FileNameBounds FindFileName(const char* path, size_t size, LeadByteTest isLeadByte) {
  FileNameBounds name = {0, size};
  for (size_t i = 0; i < size; ++i) {
    const char c = path[i];
    if (c == '\\' || c == ':') {
      // Starting over also forgets periods in folder names: "C:\a.b\c.d.exe" ends with start 7 and
      // firstPeriod 8, giving the title "c".
      name = {i + 1, size};
    } else if (c == '.') {
      if (name.firstPeriod == size) name.firstPeriod = i;
    } else if (isLeadByte(static_cast<unsigned char>(c))) {
      ++i;  // its second byte belongs to the letter, even a backslash
    }
  }
  return name;
}

void ExtractProgramTitle(const Text& modulePath, Text& title, LeadByteTest isLeadByte) {
  const FileNameBounds name = FindFileName(modulePath.c_str(), modulePath.size(), isLeadByte);
  title.Clear();
  title.Append(modulePath.c_str() + name.start, name.firstPeriod - name.start);
}

}  // namespace velmor
