// The import's record lies in the installation folder until the
// uninstall, where anything may damage it. Its reader must stay inside
// it, whatever its bytes: here the header is made whole for the bytes
// (the mark, the length, the sum), so that what a damaged body holds
// reaches the reader and the undo, over a registry that has something.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/core/import_record.h"
#include "kit/core/reg_file.h"
#include "tests/unit/kit_recording_ops.h"

using velmor::kit::Line;
using velmor::kit::Report;
using velmor::kit::testing_support::RecordingKitOps;

namespace {

void Ignore(void*, const Line&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  if (length < 1) return 0;
  // The first byte is the number of entries; the rest is the body.
  const size_t body = length - 1;
  std::vector<uint8_t> record = {'V', 'E', 'L', 'M', 'R', 'E', 'C', '1'};
  uint32_t sum = 2166136261u;
  for (size_t i = 1; i < length; ++i) sum = (sum ^ input[i]) * 16777619u;
  for (uint32_t value : {static_cast<uint32_t>(input[0]), static_cast<uint32_t>(body), sum}) {
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  record.insert(record.end(), input + 1, input + length);

  RecordingKitOps ops;
  ops.registry.SetText(velmor::kit::kClassesRoot, u".velmortest", u"", u"Prior.Handler");
  ops.registry.SetText(velmor::kit::kCurrentUser, u"A\\B", u"C", u"D");
  ops.files["C:\\Velmor\\velmor-registry.undo"] = record;
  const Report report = {Ignore, nullptr};

  velmor::kit::UndoImportIn(ops, "C:\\Velmor", velmor::kit::kRecordName, 300, report);

  if (ops.files.count("C:\\Velmor\\velmor-registry.undo") != 0) abort();
  if (!ops.Problems().empty()) abort();
  return 0;
}
