// The folder checks. The helpers know their folder only as the system's
// ANSI code page spells it (they call only ANSI functions): a folder it
// cannot spell comes back to them as "?" or best-fit letters, and none of
// their work finds its files. So a package refuses such a folder before it
// copies anything, and these tell it which.
#ifndef VELMOR_KIT_CORE_CODE_PAGE_H_
#define VELMOR_KIT_CORE_CODE_PAGE_H_

#include "kit/core/kit_ops.h"

namespace velmor::kit {

// Whether `text` comes back unchanged from the system's ANSI code page; a
// best-fit letter ("u" for a German u-umlaut under 1251) counts as a change.
bool SurvivesAnsiCodePage(KitOps& ops, const char16_t* text);

// The folder given with /D= when the code page cannot spell it as it was
// given, into `folder` (`size` bytes): as this installer got it, in the
// code page. Empty when it can, when none was given, and on the 9x family.
// `cmdline` is the command line as NSIS keeps it ($CMDLINE), which ends
// where " /D=" begins.
void FolderGivenUnspelt(KitOps& ops, const char* cmdline, char* folder, int size);

// For NSIS's directory page: whether the folder typed is one the code page
// cannot spell. `typed` is the page's field in wide text, nullptr where the
// system keeps none (the 9x family); `instDir` the folder as $INSTDIR holds
// it, in the code page.
bool FolderTypedUnspelt(KitOps& ops, const char16_t* typed, const char* instDir);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_CODE_PAGE_H_
