// Reading a folder from a platform query that, like GetSystemDirectoryA and
// GetCurrentDirectoryA, reports the characters it wrote, or the size it needs
// (terminating NUL included) when the buffer is too small.
#ifndef VELMOR_CORE_FOLDER_ANSWER_H
#define VELMOR_CORE_FOLDER_ANSWER_H

#include <stdint.h>

#include "core/text.h"

namespace velmor {

// The answer is first read into the classic buffer of `classicSize`
// characters; a longer one is read again whole, so that no path is ever cut.
// An answer that does not fit even then (or grew past the buffer between the
// two reads) counts as no answer: an empty text.
// `query(buffer, size)` returns what the platform call returns.
template <typename Query>
void ReadFolderAnswer(Text& folder, uint32_t classicSize, Query query) {
  uint32_t length = query(folder.Buffer(), classicSize);
  if (length >= classicSize) {
    const uint32_t room = static_cast<uint32_t>(Text::Room()) + 1;
    length = length <= room ? query(folder.Buffer(), room) : 0;
    if (length >= room) length = 0;
  }
  folder.SetSize(length);
}

}  // namespace velmor

#endif  // VELMOR_CORE_FOLDER_ANSWER_H
