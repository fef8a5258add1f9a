/*
 * Runs a program body and the tool starts it asks for, all working on one ProgramRun. The
 * installation folder is recorded once before the body, and steps derive paths from it, while the
 * other buffers are overwritten from step to step. A missing folder or tool stops the sequence
 * after a message.
 */
#include "core/launch_step.h"

namespace velmor {

void RunProgram(WindowsOps& ops, ProgramBody body) {
  ProgramRun run(ops);
  ops.GetCurrentDirectoryA(run.installDir);
  body(run);
  ops.ExitProcess(0);
  __builtin_unreachable();  // the attribute does not carry through a virtual call
}

StepOutcome RunLaunchStep(ProgramRun& run, const LaunchStep& step) {
  WindowsOps& ops = run.ops;

  FillZero(&run.startup, sizeof run.startup);
  run.startup.cb = sizeof run.startup;

  if (step.lookupFolder == ToolFolder::WindowsDir) {
    ops.GetWindowsDirectoryA(run.folder);
  } else {
    ops.GetSystemDirectoryA(run.folder);
  }
  // An empty folder would make the check below look for the tool at the root of the current drive.
  if (run.folder.empty()) {
    run.path.Clear();
    run.path.Append(kGetSysDirFailed);
    ops.ShowMessage(run.path);
    return StepOutcome::Stopped;
  }

  run.path = run.folder;
  run.path.Append(step.checkedTool);
  if (!ops.FileExists(run.path)) {
    run.path.Append(kFoundFailed);
    ops.ShowMessage(run.path);
    return StepOutcome::Stopped;
  }

  run.path = run.installDir;
  run.path.Append(step.workFolder);
  ops.SetCurrentDirectoryA(run.path);

  // The path held the work folder until here; run.folder still holds this step's lookup.
  run.path = step.startFolder == StartFolder::InstallDir ? run.installDir : run.folder;
  run.path.Append(step.startFile);
  if (!ops.CreateProcessA(run.path, step.arguments, run.startup, run.process)) {
    ops.RaiseLastOSError();
  }
  // Closing these handles does not end the started program.
  ops.CloseHandle(run.process.hThread);
  ops.CloseHandle(run.process.hProcess);
  return StepOutcome::Started;
}

StepOutcome RunLaunchSteps(ProgramRun& run, const LaunchStep* steps, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (RunLaunchStep(run, steps[i]) == StepOutcome::Stopped) return StepOutcome::Stopped;
  }
  return StepOutcome::Started;
}

}  // namespace velmor
