#include "kit/core/sequences.h"

#include "kit/core/bounded_text.h"
#include "kit/core/paths.h"

namespace velmor::kit {

namespace {

constexpr SequenceStep kInstallSteps[] = {
    {SequenceStep::kRunHelper, "", "velmor-ac3filter-setup.exe"},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-setup.exe"},
};

constexpr SequenceStep kUninstallSteps[] = {
    {SequenceStep::kRunHelper, "", "velmor-cleanup.exe"},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-remove.exe"},
    {SequenceStep::kUnregisterModule, "Filters", "cddareader.ax"},
};

constexpr SequenceStep kUninstallWithoutCleanupSteps[] = {
    {SequenceStep::kUnregisterModule, "Filters\\AC3Filter", "ac3filter.ax"},
    {SequenceStep::kRunHelper, "", "velmor-ffdshow-remove.exe"},
    {SequenceStep::kUnregisterModule, "Filters", "cddareader.ax"},
};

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
    const Outcome row = step.kind == SequenceStep::kRunHelper
                            ? RunHelperIn(ops, folder.chars, step.file, seconds, report)
                            : UnregisterModuleIn(ops, folder.chars, step.file, seconds, report);
    if (row == Outcome::Failed) {
      outcome = Outcome::Failed;
      if (sequence.stopAtFailure) break;
    }
  }
  return outcome;
}

}  // namespace velmor::kit
