// What a package runs at install and at uninstall, as rows run in order:
// the helpers in the installation folder, each awaited as RunHelperIn
// awaits one, the module that no helper unregisters, and the record and
// undo of the registry file's import (import_record.h).
#ifndef VELMOR_KIT_CORE_SEQUENCES_H_
#define VELMOR_KIT_CORE_SEQUENCES_H_

#include <stddef.h>
#include <stdint.h>

#include "kit/core/helper_wait.h"
#include "kit/core/kit_ops.h"
#include "kit/core/outcome.h"

namespace velmor::kit {

// One row: a helper to run in the installation folder, a module to
// unregister in a folder below it, or the import's record to make or undo
// there.
struct SequenceStep {
  enum Kind { kRunHelper, kUnregisterModule, kRecordImport, kUndoImport } kind;
  const char* folder;  // below the installation folder; "" for the folder itself
  const char* file;    // the helper's, the module's or the record's file name
};

struct Sequence {
  const SequenceStep* steps;
  size_t count;
  // At install the first failure ends the sequence: the install fails
  // there, and a row that never ran leaves nothing to undo. At uninstall
  // every row runs whatever the one before did, so that as much as can be
  // is undone.
  bool stopAtFailure;
};

// velmor-ac3filter-setup.exe, the record of what the registry file's
// import will change, then velmor-ffdshow-setup.exe, which imports it.
extern const Sequence kInstallSequence;
// velmor-cleanup.exe, then velmor-ffdshow-remove.exe, then cddareader.ax
// unregistered in Filters, which velmor-cleanup registers and no helper
// unregisters, and last the import undone by its record.
extern const Sequence kUninstallSequence;
// The same uninstall without velmor-cleanup, for an uninstaller that could
// not keep its file out of velmor-cleanup's way (velmor-cleanup would start
// it a second time): ac3filter.ax unregistered in Filters\AC3Filter, as
// velmor-cleanup would, then the rest. It leaves the modules and the
// registry as the whole uninstall leaves them; the deletions are the
// uninstaller's own.
extern const Sequence kUninstallWithoutCleanupSequence;

// Runs `sequence`'s rows for the installation folder `installDir`, each
// with the time limit `seconds` and its lines to `report`. Failed when
// any row that ran failed.
Outcome RunSequence(KitOps& ops, const char* installDir, const Sequence& sequence,
                    uint32_t seconds, const Report& report);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_SEQUENCES_H_
