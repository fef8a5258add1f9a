// velmor-ffdshow-setup: registers the ffdshow module, then imports its
// file-type entries. The import is started without waiting for the
// registration, so the two may run at the same time.
#include "core/win32/program_entry.h"
#include "registration_programs/programs.h"

namespace velmor {

namespace {

constexpr LaunchStep kSteps[] = {
    // lookup folder        checked tool      start folder               start file
    // work folder            arguments
    {ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
     "\\Filters\\ffdshow", " /s ffdshow.ax"},
    {ToolFolder::WindowsDir, "\\regedit.exe", StartFolder::LookupFolder, "\\regedit.exe",
     "\\Filters\\ffdshow", " /s ffshow_Filetypes.reg"},
};

}  // namespace

void FfdshowSetup(ProgramRun& run) { RunLaunchSteps(run, kSteps); }

}  // namespace velmor

VELMOR_PROGRAM(velmor::FfdshowSetup)
