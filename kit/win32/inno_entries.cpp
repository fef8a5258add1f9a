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
//   int InnoSpeltInCodePage(const wchar_t* text)
//       1 when `text` comes back unchanged from the system's ANSI code page
//       (kit/core/code_page.h), else 0.
//
// The folder and names come as the script's AnsiString, in the system's
// code page: the helpers know their folder only so.
#include <windows.h>

#include "kit/core/bounded_text.h"
#include "kit/core/code_page.h"
#include "kit/core/helper_wait.h"
#include "kit/core/outcome.h"
#include "kit/core/time_limit.h"
#include "kit/win32/win32_kit_ops.h"

namespace velmor::kit {

namespace {

void ReportLine(void* context, const Line& line) {
  static_cast<LineBuffer*>(context)->AppendLine(line.text);
}

using Run = Outcome (*)(KitOps& ops, const char* folder, const char* name, uint32_t seconds,
                        const Report& report);

int RunFor(Run run, const char* folder, const char* name, const char* seconds, char* lines,
           int size) {
  Win32KitOps ops;
  LineBuffer buffer(lines, size);
  const Report report = {ReportLine, &buffer};
  return InnoResult(run(ops, folder, name,
                        SecondsOf(seconds != nullptr ? seconds : "", kDefaultTimeLimit), report));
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

extern "C" __declspec(dllexport) int __stdcall InnoSpeltInCodePage(const wchar_t* text) {
  velmor::kit::Win32KitOps ops;
  return text != nullptr &&
                 velmor::kit::SurvivesAnsiCodePage(ops, reinterpret_cast<const char16_t*>(text))
             ? 1
             : 0;
}
