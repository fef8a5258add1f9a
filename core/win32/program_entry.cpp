/*
 * Sets up the Win32 operations and installs the error report before running the body.
 */
#include "core/win32/program_entry.h"

#include "core/win32/error_report.h"
#include "core/win32/win32_ops.h"

namespace velmor {

void RunProgramOnWindows(ProgramBody body) {
  Win32Ops ops;
  InstallErrorReport();
  RunProgram(ops, body);
}

}  // namespace velmor
