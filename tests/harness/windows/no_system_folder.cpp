// A program whose system folder query answers nothing, which Wine itself
// cannot be made to do. Its one launch step then stops with the message
// "getsysdir failed", and showing it takes USER32 loaded by its bare name,
// since there is no folder to load it from. Ends with exit code 0 once the
// message is closed, as a program does; with 3 when USER32 was loaded
// before the run, where the run would show nothing of that.
//
// The query is replaced when the program is linked: every call of
// GetSystemDirectoryA goes through its import slot, and this program brings
// its own slot, which points at a function that answers 0.
#include <windows.h>

#include "core/launch_step.h"
#include "core/win32/program_entry.h"

namespace {

UINT WINAPI AnswerNoSystemFolder(LPSTR, UINT) { return 0; }

constexpr velmor::LaunchStep kSteps[] = {
    {velmor::ToolFolder::SystemDir, "\\regsvr32.exe", velmor::StartFolder::LookupFolder,
     "\\regsvr32.exe", "", " /s ffdshow.ax"},
};

void Register(velmor::ProgramRun& run) { velmor::RunLaunchSteps(run, kSteps); }

}  // namespace

#ifdef _WIN64
#define VELMOR_IMPORT_SLOT "__imp_GetSystemDirectoryA"
#else
#define VELMOR_IMPORT_SLOT "__imp__GetSystemDirectoryA@8"
#endif
extern "C" decltype(&GetSystemDirectoryA) g_getSystemDirectorySlot __asm__(VELMOR_IMPORT_SLOT);
decltype(&GetSystemDirectoryA) g_getSystemDirectorySlot = AnswerNoSystemFolder;

int main() {
  if (GetModuleHandleA("user32.dll") != nullptr) return 3;
  velmor::RunProgramOnWindows(Register);
}
