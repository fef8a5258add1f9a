// velmor-ffdshow-remove: unregisters the ffdshow module.
#include "core/win32/program_entry.h"
#include "registration_programs/programs.h"

namespace velmor {

namespace {

constexpr LaunchStep kSteps[] = {
    // lookup folder       checked tool      start folder               start file
    // work folder            arguments
    {ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
     "\\Filters\\ffdshow", " /u /s ffdshow.ax"},
};

}  // namespace

void FfdshowRemove(ProgramRun& run) { RunLaunchSteps(run, kSteps); }

}  // namespace velmor

VELMOR_PROGRAM(velmor::FfdshowRemove)
