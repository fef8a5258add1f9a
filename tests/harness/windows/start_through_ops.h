// Starts a program through Win32Ops as a launch step starts a tool: the
// program path as the application name, a fixed argument text, a zeroed
// STARTUPINFOA. Shared by the Windows-side helpers that start the report
// child.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_START_THROUGH_OPS_H
#define VELMOR_TESTS_HARNESS_WINDOWS_START_THROUGH_OPS_H

#include "core/win32/win32_ops.h"

namespace velmor_test {

inline bool StartThroughOps(velmor::Win32Ops& ops, const char* program,
                            velmor::ProcessInformation& process) {
  static velmor::Text path;  // too big for a helper's stack
  path.Clear();
  path.Append(program);
  velmor::StartupInfo startup;
  velmor::FillZero(&startup, sizeof startup);
  startup.cb = sizeof startup;
  return ops.CreateProcessA(path, " /s ffdshow.ax", startup, process);
}

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_START_THROUGH_OPS_H
