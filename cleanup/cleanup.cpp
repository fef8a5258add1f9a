// velmor-cleanup: unregisters AC3Filter, registers ffdshow and (outside the
// Windows 9x family) cddareader, deletes the playlist and the log files, and
// starts the uninstaller when it is there. Nothing it starts is awaited, so
// the deletions may run while the registrations still do.
#include "cleanup/cleanup.h"

#include "cleanup/platform_probe.h"
#include "core/win32/program_entry.h"

namespace velmor {

namespace {

constexpr LaunchStep kRegistrationSteps[] = {
    // lookup folder       checked tool      start folder               start file
    // work folder            arguments
    {ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
     "\\Filters\\AC3Filter", " /u /s ac3filter.ax"},
    {ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
     "\\Filters\\ffdshow", " /s ffdshow.ax"},
};

constexpr LaunchStep kRegisterCddareader = {
    ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::LookupFolder, "\\regsvr32.exe",
    "\\Filters", " /s cddareader.ax"};

constexpr const char* kLeftoverFiles[] = {"\\config\\playlist.m3u", "\\Err.log", "\\Reg.log"};

constexpr const char kUninstaller[] = "\\unins000.exe";

// The uninstaller is started only after the same check for regsvr32.exe as
// the other steps, with an empty command line, in the installation folder.
constexpr LaunchStep kStartUninstaller = {
    ToolFolder::SystemDir, "\\regsvr32.exe", StartFolder::InstallDir, kUninstaller, "", ""};

}  // namespace

void DeleteIfPresent(ProgramRun& run, const char* suffix) {
  // Without a known installation folder the path would name a file at the
  // root of the current drive instead.
  if (run.installDir.empty()) return;
  run.path = run.installDir;
  run.path.Append(suffix);
  if (run.ops.FileExists(run.path)) run.ops.DeleteFileA(run.path);
}

void Cleanup(ProgramRun& run) {
  if (RunLaunchSteps(run, kRegistrationSteps) == StepOutcome::Stopped) return;

  Text platform;
  GetPlatformDescription(run.ops, platform);
  if (!TextEquals(platform.c_str(), kWin9x) &&
      RunLaunchStep(run, kRegisterCddareader) == StepOutcome::Stopped) {
    return;
  }

  for (const char* file : kLeftoverFiles) DeleteIfPresent(run, file);

  // Likewise the uninstaller: never one found at the root of the drive.
  if (run.installDir.empty()) return;
  run.path = run.installDir;
  run.path.Append(kUninstaller);
  if (run.ops.FileExists(run.path)) RunLaunchStep(run, kStartUninstaller);
}

}  // namespace velmor

VELMOR_PROGRAM(velmor::Cleanup)
