// The running program's own title, as its windows show it.
#ifndef VELMOR_CORE_WIN32_OWN_TITLE_H
#define VELMOR_CORE_WIN32_OWN_TITLE_H

#include "core/text.h"

namespace velmor {

// Its file name without folder, cut before the first ".", every character
// after the first in lower case.
void GetProgramTitle(Text& title);

}  // namespace velmor

#endif  // VELMOR_CORE_WIN32_OWN_TITLE_H
