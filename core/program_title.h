// The program's title, as its windows show it: the program file's name
// without its folder, cut off before its first ".".
#ifndef VELMOR_CORE_PROGRAM_TITLE_H
#define VELMOR_CORE_PROGRAM_TITLE_H

#include "core/text.h"

namespace velmor {

// The platform then turns every character after the first to lower case,
// which depends on the code page and so is left to it.
void ExtractProgramTitle(const Text& modulePath, Text& title);

}  // namespace velmor

#endif  // VELMOR_CORE_PROGRAM_TITLE_H
