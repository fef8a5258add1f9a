// velmor-ac3filter-setup: registers the AC3Filter module.
#include "core/win32/program_entry.h"
#include "registration_programs/programs.h"

namespace velmor {

namespace {

constexpr LaunchStep kSteps[] = {
    // lookup folder       checked tool      start folder               start file
    // work folder            arguments
    {ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
     "\\Filters\\AC3Filter", " /s ac3filter.ax"},
};

}  // namespace

void Ac3filterSetup(ProgramRun& run) { RunLaunchSteps(run, kSteps); }

}  // namespace velmor

VELMOR_PROGRAM(velmor::Ac3filterSetup)
