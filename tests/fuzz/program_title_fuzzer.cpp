// The caption comes from the program's own path, whatever bytes it holds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>

#include "core/program_title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  static velmor::Text path;
  static velmor::Text title;
  path.Clear();
  path.Append(reinterpret_cast<const char*>(input), length);
  velmor::ExtractProgramTitle(path, title);
  if (strlen(title.c_str()) > title.size()) abort();
  // Nothing of a folder, a drive or an extension is left, and what is left
  // stands in the path as it was.
  for (size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '\\' || title[i] == ':' || title[i] == '.') abort();
  }
  if (title.size() > path.size()) abort();
  if (title.size() > 0 && strstr(path.c_str(), title.c_str()) == nullptr &&
      memchr(path.c_str(), '\0', path.size()) == nullptr) {
    abort();
  }
  return 0;
}
