// Windows Installer's CustomActionData is whatever the package's author
// wrote, and a command line whatever the installer was started with: any
// bytes, in a code page of one or two bytes per letter. The reader must
// stay inside the text and give back only a folder and a name that the
// path holds; the time limit parser only what the option says.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/core/action_data.h"
#include "kit/core/paths.h"
#include "kit/core/time_limit.h"
#include "tests/unit/kit_recording_ops.h"

using velmor::kit::ActionData;
using velmor::kit::testing_support::CodePage932;
using velmor::kit::testing_support::RecordingKitOps;

namespace {

bool HasOption(const std::string& text) {
  static const char kOption[] = "/helpertimelimit=";
  for (size_t at = 0; at + sizeof kOption - 1 <= text.size(); ++at) {
    if (strncasecmp(text.c_str() + at, kOption, sizeof kOption - 1) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  if (length < 1) return 0;
  // The first byte picks the code page; the rest is the text, to its first NUL.
  static RecordingKitOps western;
  static RecordingKitOps japanese;
  static bool once = [] {
    japanese.codePage = CodePage932();
    return true;
  }();
  (void)once;
  RecordingKitOps& ops = (input[0] & 1) != 0 ? japanese : western;
  const std::string text(reinterpret_cast<const char*>(input + 1),
                         strnlen(reinterpret_cast<const char*>(input + 1), length - 1));

  // Exactly as long as the text, so that AddressSanitizer sees a read past it.
  std::vector<char> data(text.begin(), text.end());
  data.push_back('\0');
  ActionData action = {};
  if (velmor::kit::ReadActionData(ops, data.data(), &action)) {
    if (action.seconds < 1 || action.seconds > 999999) abort();
    const size_t second = text.find(';', text.find(';') + 1);
    if (second == std::string::npos) abort();
    const std::string path = text.substr(second + 1);
    const std::string name = action.name;
    const std::string folder = action.folder.chars;
    if (name.empty() || path.size() < name.size()) abort();
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) abort();
    if (velmor::kit::LastSeparator(ops, action.name) != nullptr) abort();
    if (path.compare(0, folder.size(), folder) != 0) abort();
  }

  const uint32_t seconds = velmor::kit::TimeLimitIn(text.c_str(), 300);
  if (seconds < 1 || seconds > 999999) abort();
  if (seconds != 300 && !HasOption(text)) abort();
  return 0;
}
