#include "core/program_title.h"

namespace velmor {

void ExtractProgramTitle(const Text& modulePath, Text& title) {
  size_t start = 0;
  for (size_t i = 0; i < modulePath.size(); ++i) {
    if (modulePath[i] == '\\' || modulePath[i] == ':') start = i + 1;
  }
  title.Clear();
  for (size_t i = start; i < modulePath.size() && modulePath[i] != '.'; ++i) {
    title.Append(modulePath[i]);
  }
}

}  // namespace velmor
