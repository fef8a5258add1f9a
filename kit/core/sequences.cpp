#include "kit/core/sequences.h"

#include "kit/core/bounded_text.h"
#include "kit/core/import_record.h"
#include "kit/core/paths.h"

namespace velmor::kit {

namespace {

constexpr SequenceStep kInstallSteps[] = {
    {SequenceStep::kRunHelper, "", "velmor-ac3filter-setup.exe"},
    // What velmor-ffdshow-setup's import of the registry file will change.
    {SequenceStep::kRecordImport, "", kRecordName},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-setup.exe"},
};

// The import undone last: velmor-cleanup and velmor-ffdshow-remove have
// ended, and nothing of the package writes to the registry any more.
constexpr SequenceStep kUninstallSteps[] = {
    {SequenceStep::kRunHelper, "", "velmor-cleanup.exe"},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-remove.exe"},
    {SequenceStep::kUnregisterModule, "Filters", "cddareader.ax"},
    {SequenceStep::kUndoImport, "", kRecordName},
};

constexpr SequenceStep kUninstallWithoutCleanupSteps[] = {
    {SequenceStep::kUnregisterModule, "Filters\\AC3Filter", "ac3filter.ax"},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-remove.exe"},
    {SequenceStep::kUnregisterModule, "Filters", "cddareader.ax"},
    {SequenceStep::kUndoImport, "", kRecordName},
};

// What runs each kind of row, in the order of SequenceStep::Kind.
using Run = Outcome (*)(KitOps& ops, const char* folder, const char* file, uint32_t seconds,
                        const Report& report);
constexpr Run kRuns[] = {RunHelperIn, UnregisterModuleIn, RecordImportIn, UndoImportIn};

}  // namespace

const Sequence kInstallSequence = {kInstallSteps, sizeof kInstallSteps / sizeof kInstallSteps[0],
                                   true};
const Sequence kUninstallSequence = {kUninstallSteps,
                                     sizeof kUninstallSteps / sizeof kUninstallSteps[0], false};
const Sequence kUninstallWithoutCleanupSequence = {
    kUninstallWithoutCleanupSteps,
    sizeof kUninstallWithoutCleanupSteps / sizeof kUninstallWithoutCleanupSteps[0], false};

Outcome RunSequence(KitOps& ops, const char* installDir, const Sequence& sequence,
                    uint32_t seconds, const Report& report) {
  Outcome outcome = Outcome::Succeeded;
  for (size_t i = 0; i < sequence.count; ++i) {
    const SequenceStep& step = sequence.steps[i];
    PathText folder;
    if (step.folder[0] == '\0') {
      folder.Append(installDir);
    } else {
      JoinPath(ops, &folder, installDir, step.folder);
    }
    const Outcome row = kRuns[step.kind](ops, folder.chars, step.file, seconds, report);
    if (row == Outcome::Failed) {
      outcome = Outcome::Failed;
      if (sequence.stopAtFailure) break;
    }
  }
  return outcome;
}

}  // namespace velmor::kit
