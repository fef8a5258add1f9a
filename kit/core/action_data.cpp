/*
 * Cuts the data in place at its first two semicolons, then splits the rest, the path, at its last
 * separator.
 */
#include "kit/core/action_data.h"

#include "kit/core/paths.h"
#include "kit/core/time_limit.h"

namespace velmor::kit {

bool ReadActionData(KitOps& ops, char* data, ActionData* action) {
  char* fields[2] = {};
  char* c = data;
  for (int field = 0; field < 2; ++field) {
    fields[field] = c;
    while (*c != '\0' && *c != ';') ++c;
    if (*c != ';') return false;
    *c++ = '\0';
  }
  action->seconds = SecondsOf(fields[0], kDefaultTimeLimit);
  // The field must be exactly one character: "5" passes, while "50" and an empty field give false.
  action->installerDialogs =
      (fields[1][0] == '4' || fields[1][0] == '5') && fields[1][1] == '\0';
  const char* path = c;
  const char* separator = LastSeparator(ops, path);
  if (separator == nullptr || separator[1] == '\0') return false;
  FolderOf(path, separator, &action->folder);
  action->name = separator + 1;
  return true;
}

}  // namespace velmor::kit
