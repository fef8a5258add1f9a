// The launch step and the run frame: what every program is built from.
#ifndef VELMOR_CORE_LAUNCH_STEP_H
#define VELMOR_CORE_LAUNCH_STEP_H

#include <stddef.h>

#include "core/text.h"
#include "core/windows_ops.h"

namespace velmor {

// Where a step looks for its tool: the system or the Windows folder, asked
// afresh by every step.
enum class ToolFolder { SystemDir, WindowsDir };

// Which folder holds the program a step starts: the one just looked up, or
// the installation folder recorded at start.
enum class StartFolder { LookupFolder, InstallDir };

// One tool start.
struct LaunchStep {
  ToolFolder lookupFolder;  // SystemDir or WindowsDir; must not come back empty
  const char* checkedTool;  // lookup folder + this must name an existing file
  StartFolder startFolder;
  const char* startFile;    // the program to start, inside startFolder
  const char* workFolder;   // appended to InstallDir for the current directory
  const char* arguments;    // the whole command line, leading blank included
};

enum class StepOutcome { Started, Stopped };

// One program run: the platform, the installation folder recorded at start,
// and the buffers that the steps reuse one after another.
struct ProgramRun {
  explicit ProgramRun(WindowsOps& platform) : ops(platform) {}
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  WindowsOps& ops;
  Text installDir;
  Text folder;
  Text path;
  StartupInfo startup;
  ProcessInformation process;
};

using ProgramBody = void (*)(ProgramRun& run);

constexpr const char kGetSysDirFailed[] = "getsysdir failed";
constexpr const char kFoundFailed[] = " found failed";

// Records InstallDir, runs the body and ends the process with exit code 0.
[[noreturn]] void RunProgram(WindowsOps& ops, ProgramBody body);

// Looks up the tool's folder, checks for the tool, sets the current directory
// and starts the tool without waiting. Stopped means a message was shown and
// the run must end; a failed start raises the OS error and does not return.
StepOutcome RunLaunchStep(ProgramRun& run, const LaunchStep& step);

// Runs the steps in order up to the first one that stops.
StepOutcome RunLaunchSteps(ProgramRun& run, const LaunchStep* steps, size_t count);

template <size_t N>
StepOutcome RunLaunchSteps(ProgramRun& run, const LaunchStep (&steps)[N]) {
  return RunLaunchSteps(run, steps, N);
}

}  // namespace velmor

#endif  // VELMOR_CORE_LAUNCH_STEP_H
