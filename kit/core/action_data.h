// What one of Windows Installer's deferred custom actions is told, in its
// CustomActionData: "LIMIT;UILEVEL;PATH", the time limit in seconds, the
// install's UILevel and a full path (a helper's or a module's). The path
// comes last and is taken whole, so a ';' in a folder name does no harm.
#ifndef VELMOR_KIT_CORE_ACTION_DATA_H_
#define VELMOR_KIT_CORE_ACTION_DATA_H_

#include <stdint.h>

#include "kit/core/bounded_text.h"
#include "kit/core/kit_ops.h"

namespace velmor::kit {

struct ActionData {
  uint32_t seconds;
  // The installer shows its own dialogs (UILevel 4, reduced, or 5, full),
  // so a person at this machine can read an error message; at basic UI or
  // none nobody may be there to answer one.
  bool installerDialogs;
  // The path's folder, as GetCurrentDirectory gives it, and its file name.
  PathText folder;
  const char* name;
};

// Reads `data`, which it cuts into its fields in place; `name` points into
// it. False when a field is missing, or the path has no folder or no name.
bool ReadActionData(KitOps& ops, char* data, ActionData* action);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_ACTION_DATA_H_
