// The body of velmor-cleanup.
#ifndef VELMOR_CLEANUP_CLEANUP_H
#define VELMOR_CLEANUP_CLEANUP_H

#include "core/launch_step.h"

namespace velmor {

void Cleanup(ProgramRun& run);

// Deletes InstallDir + `suffix` when the file test finds a file there.
void DeleteIfPresent(ProgramRun& run, const char* suffix);

}  // namespace velmor

#endif  // VELMOR_CLEANUP_CLEANUP_H
