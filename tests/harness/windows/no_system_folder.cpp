// A program whose system folder query answers nothing (no_system_folder_slot).
// Its one launch step then stops with the message "getsysdir failed", and
// showing it takes USER32 loaded by its bare name, since there is no folder
// to load it from. Ends with exit code 0 once the message is closed, as a
// program does; with 3 when USER32 was loaded before the run, where the run
// would show nothing of that.
#include <windows.h>

#include "core/launch_step.h"
#include "core/win32/program_entry.h"

namespace {

constexpr velmor::LaunchStep kSteps[] = {
    {velmor::ToolFolder::SystemDir, "\\regsvr32.exe", velmor::StartFolder::LookupFolder,
     "\\regsvr32.exe", "", " /s ffdshow.ax"},
};

void Register(velmor::ProgramRun& run) { velmor::RunLaunchSteps(run, kSteps); }

}  // namespace

int main() {
  if (GetModuleHandleA("user32.dll") != nullptr) return 3;
  velmor::RunProgramOnWindows(Register);
}
