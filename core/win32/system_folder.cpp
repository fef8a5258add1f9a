/*
 * Lets ReadFolderAnswer fetch the system folder through a callback around GetSystemDirectoryA,
 * with MAX_PATH as the size.
 */
#include "core/win32/system_folder.h"

#include <windows.h>

#include "core/folder_answer.h"

namespace velmor {

void ReadSystemDirectory(Text& directory) {
  ReadFolderAnswer(directory, MAX_PATH, [](char* buffer, DWORD size) {
    return ::GetSystemDirectoryA(buffer, size);
  });
}

}  // namespace velmor
