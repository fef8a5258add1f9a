/*
 * Derives the program's title from its own path, scanning for the file name here and lowering the
 * rest in place.
 */
#include <windows.h>

#include "core/win32/system_dlls.h"
#include "core/win32/win32_ops.h"

namespace velmor {

void GetProgramTitle(Text& title) {
  Text path;
  path.SetSize(::GetModuleFileNameA(nullptr, path.Buffer(), static_cast<DWORD>(Text::Room())));
  VELMOR_USER32(OemToCharA)(path.c_str(), path.Buffer());

  // For C:\DIR\MY.APP.EXE start ends at 7; copying stops at the first dot from there, giving MY,
  // then My.
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == ':') start = i + 1;
  }
  title.Clear();
  for (size_t i = start; i < path.size() && path[i] != '.'; ++i) title.Append(path[i]);

  if (!title.empty()) {
    char* rest = VELMOR_USER32(CharNextA)(title.Buffer());
    VELMOR_USER32(CharLowerA)(rest);
  }
}

}  // namespace velmor
