// The system folder as the system answers it. The launch steps look their
// tools up in it (Win32Ops) and the system DLLs are loaded from it
// (system_dlls), so the two read it the same way from here.
#ifndef VELMOR_CORE_WIN32_SYSTEM_FOLDER_H
#define VELMOR_CORE_WIN32_SYSTEM_FOLDER_H

#include "core/text.h"

namespace velmor {

// However long the answer; empty when the system gives none.
void ReadSystemDirectory(Text& directory);

}  // namespace velmor

#endif  // VELMOR_CORE_WIN32_SYSTEM_FOLDER_H
