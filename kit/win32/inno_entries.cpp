// Inno Setup's front door: functions that velmor-helpers.iss declares
// `external`, stdcall, from velmor.dll: at setup time the copy that the
// files: prefix takes from the package, at uninstall time the one installed
// in {app}.
//
//   int InnoRunHelper(const char* folder, const char* helper,
//                     const char* seconds, char* lines, int size)
//       Runs `helper`, a file name, in `folder` and waits for it and its
//       tools (kit/core/helper_wait.h); `seconds` is the time limit in decimal ("" or
//       "0": the default). 1 when the helper ended well, else 0. The lines
//       of the run go into `lines`, the caller's buffer of `size` bytes,
//       each ended by CR LF, for the script to Log; what does not fit is
//       cut off.
//   int InnoUnregisterModule(const char* folder, const char* module,
//                            const char* seconds, char* lines, int size)
//       Unregisters `module` in `folder` with regsvr32 /u /s, awaited; the
//       same results.
//   int InnoInstallHelpers(const char* folder, const char* seconds,
//                          char* lines, int size)
//       Runs the install's helpers in `folder`, velmor-ac3filter-setup.exe
//       and then velmor-ffdshow-setup.exe, each as InnoRunHelper runs one,
//       with the record of what the second's import of the registry file
//       will change made before it (kit/core/import_record.h); the first
//       that fails ends it (kit/core/sequences.h). 1 when both ended well,
//       else 0; the lines of every run as InnoRunHelper gives them.
//   int InnoUninstallHelpers(const char* folder, const char* seconds,
//                            char* lines, int size)
//       Runs velmor-cleanup.exe and velmor-ffdshow-remove.exe in `folder`,
//       then unregisters cddareader.ax in `folder`\Filters, each awaited
//       and each whatever the one before did, then undoes the registry
//       file's import by its record. 1 when all of them ended well, else 0;
//       the same lines.
//   int InnoUninstallHelpersWithoutCleanup(const char* folder,
//                                          const char* seconds, char* lines,
//                                          int size)
//       The same for an uninstaller that could not put its file aside, so
//       that velmor-cleanup would start it again: ac3filter.ax unregistered
//       in `folder`\Filters\AC3Filter in velmor-cleanup's place, then the
//       rest as above.
//   int InnoSpeltInCodePage(const wchar_t* text)
//       1 when `text` comes back unchanged from the system's ANSI code page
//       (kit/core/code_page.h), else 0.
//   int InnoFolderRefusal(const wchar_t* folder, wchar_t* text, int size)
//       Writes the text that refuses `folder`, inserted as given, with the
//       number of the system's ANSI code page (kit/core/refusal.h) into
//       `text`, the caller's buffer of `size` wide letters, cut to fit and
//       always ended by a NUL; returns the letters written.
//
// The folder and names come as the script's AnsiString, in the system's
// code page: the helpers know their folder only so.
#include <windows.h>

#include "kit/core/bounded_text.h"
#include "kit/core/code_page.h"
#include "kit/core/helper_wait.h"
#include "kit/core/outcome.h"
#include "kit/core/refusal.h"
#include "kit/core/sequences.h"
#include "kit/core/time_limit.h"
#include "kit/win32/win32_kit_ops.h"

namespace velmor::kit {

namespace {

void ReportLine(void* context, const Line& line) {
  static_cast<LineBuffer*>(context)->AppendLine(line.text);
}

using Run = Outcome (*)(KitOps& ops, const char* folder, const char* name, uint32_t seconds,
                        const Report& report);

uint32_t TimeLimit(const char* seconds) {
  return SecondsOf(seconds != nullptr ? seconds : "", kDefaultTimeLimit);
}

int RunFor(Run run, const char* folder, const char* name, const char* seconds, char* lines,
           int size) {
  Win32KitOps ops;
  LineBuffer buffer(lines, size);
  const Report report = {ReportLine, &buffer};
  return InnoResult(run(ops, folder, name, TimeLimit(seconds), report));
}

int RunSequenceFor(const Sequence& sequence, const char* folder, const char* seconds,
                   char* lines, int size) {
  Win32KitOps ops;
  LineBuffer buffer(lines, size);
  const Report report = {ReportLine, &buffer};
  return InnoResult(RunSequence(ops, folder, sequence, TimeLimit(seconds), report));
}

}  // namespace

}  // namespace velmor::kit

extern "C" __declspec(dllexport) int __stdcall InnoRunHelper(const char* folder,
                                                             const char* helper,
                                                             const char* seconds, char* lines,
                                                             int size) {
  return velmor::kit::RunFor(velmor::kit::RunHelperIn, folder, helper, seconds, lines, size);
}

extern "C" __declspec(dllexport) int __stdcall InnoUnregisterModule(const char* folder,
                                                                    const char* module,
                                                                    const char* seconds,
                                                                    char* lines, int size) {
  return velmor::kit::RunFor(velmor::kit::UnregisterModuleIn, folder, module, seconds, lines,
                             size);
}

extern "C" __declspec(dllexport) int __stdcall InnoInstallHelpers(const char* folder,
                                                                  const char* seconds,
                                                                  char* lines, int size) {
  return velmor::kit::RunSequenceFor(velmor::kit::kInstallSequence, folder, seconds, lines, size);
}

extern "C" __declspec(dllexport) int __stdcall InnoUninstallHelpers(const char* folder,
                                                                    const char* seconds,
                                                                    char* lines, int size) {
  return velmor::kit::RunSequenceFor(velmor::kit::kUninstallSequence, folder, seconds, lines,
                                     size);
}

extern "C" __declspec(dllexport) int __stdcall InnoUninstallHelpersWithoutCleanup(
    const char* folder, const char* seconds, char* lines, int size) {
  return velmor::kit::RunSequenceFor(velmor::kit::kUninstallWithoutCleanupSequence, folder,
                                     seconds, lines, size);
}

extern "C" __declspec(dllexport) int __stdcall InnoSpeltInCodePage(const wchar_t* text) {
  velmor::kit::Win32KitOps ops;
  return text != nullptr &&
                 velmor::kit::SurvivesAnsiCodePage(ops, reinterpret_cast<const char16_t*>(text))
             ? 1
             : 0;
}

extern "C" __declspec(dllexport) int __stdcall InnoFolderRefusal(const wchar_t* folder,
                                                                 wchar_t* text, int size) {
  using namespace velmor::kit;
  Win32KitOps ops;
  return RefusalText(reinterpret_cast<const char16_t*>(folder),
                     Decimal(ops.AnsiCodePage()).start, reinterpret_cast<char16_t*>(text), size);
}
