/*
 * Reads the running module's path, converts it from OEM to ANSI and lets ExtractProgramTitle cut
 * out the title, which is then lowered in place.
 */
#include "core/win32/own_title.h"

#include <windows.h>

#include "core/program_title.h"
#include "core/win32/system_dlls.h"

namespace velmor {

void GetProgramTitle(Text& title) {
  Text path;
  path.SetSize(::GetModuleFileNameA(nullptr, path.Buffer(), static_cast<DWORD>(Text::Room())));
  VELMOR_USER32(OemToCharA)(path.c_str(), path.Buffer());
  ExtractProgramTitle(path, title, ::IsDBCSLeadByte);
  if (!title.empty()) {
    // CharNextA steps over a two-byte first letter as a whole.
    char* rest = VELMOR_USER32(CharNextA)(title.Buffer());
    VELMOR_USER32(CharLowerA)(rest);
  }
}

}  // namespace velmor
