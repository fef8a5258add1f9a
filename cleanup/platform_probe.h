// Which Windows family the program runs on.
#ifndef VELMOR_CLEANUP_PLATFORM_PROBE_H
#define VELMOR_CLEANUP_PLATFORM_PROBE_H

#include "core/text.h"
#include "core/windows_ops.h"

namespace velmor {

constexpr const char kWin9x[] = "win9x";

// "win9x" on the Windows 9x family; elsewhere "<product> (version <version>)",
// from the registry on the NT family, "Windows 3.1" on Win32s, and empty
// product and version on a platform it does not know. Only the 9x family
// ever gives "win9x": every other answer adds " (version ...)" to the
// product, and one whose product name fills the text is far longer still.
void GetPlatformDescription(WindowsOps& ops, Text& description);

}  // namespace velmor

#endif  // VELMOR_CLEANUP_PLATFORM_PROBE_H
