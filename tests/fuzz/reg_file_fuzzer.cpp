// A registry file in the installation folder is whatever the package
// carries, and may be cut off or damaged: the reader must stay inside it,
// whatever its bytes, and hand on only changes that hold together.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <vector>

#include "kit/core/reg_file.h"
#include "tests/unit/kit_recording_ops.h"

using velmor::kit::RegChange;
using velmor::kit::RegFileResult;
using velmor::kit::testing_support::CodePage932;
using velmor::kit::testing_support::RecordingKitOps;

namespace {

struct Seen {
  size_t letters;  // of the file's text: no path, name or data is longer
  int changes;
};

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

bool Check(void* context, const RegChange& change) {
  auto* seen = static_cast<Seen*>(context);
  if (velmor::kit::RootName(change.root) == nullptr) abort();
  const size_t path = Length(change.path);
  const size_t name = Length(change.name);
  if (path > seen->letters || name > seen->letters) abort();
  if (change.path[0] == u'\\' || (path != 0 && change.path[path - 1] == u'\\')) abort();
  if (change.kind == RegChange::kDeleteKey && path == 0) abort();
  if (change.kind == RegChange::kSetValue) {
    if (change.size > 2 * seen->letters + 2) abort();
    // Every byte read, so that AddressSanitizer sees one past the data.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < change.size; ++i) sum = sum + change.data[i];
  }
  ++seen->changes;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  if (length < 1) return 0;
  // The first byte picks the code page and the family; the rest is the file.
  static RecordingKitOps western;
  static RecordingKitOps japanese;
  static RecordingKitOps nineX;
  static bool once = [] {
    japanese.codePage = CodePage932();
    nineX.nineX = true;
    return true;
  }();
  (void)once;
  RecordingKitOps& ops = (input[0] & 3) == 1 ? japanese : (input[0] & 3) == 2 ? nineX : western;
  // As ReadWholeFile gives it: a zero byte after, and not one more.
  std::vector<uint8_t> file(input + 1, input + length);
  file.push_back(0);
  file.shrink_to_fit();
  Seen seen = {2 * (length - 1) + 2, 0};

  const RegFileResult result = velmor::kit::ReadRegFile(
      ops, file.data(), static_cast<uint32_t>(length - 1), Check, &seen);

  size_t lines = 1;
  for (size_t i = 1; i < length; ++i) lines += input[i] == '\n' || input[i] == '\r';
  if (result.line > lines) abort();
  if (result.error == RegFileResult::kStopped || result.error == RegFileResult::kNoMemory) abort();
  if (result.error == RegFileResult::kNotRegistryFile && seen.changes != 0) abort();
  if (!ops.Problems().empty()) abort();
  return 0;
}
