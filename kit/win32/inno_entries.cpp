// Inno Setup's front door: functions that velmor-helpers.iss declares
// `external`, stdcall, from velmor.dll: at setup time the copy that the
// files: prefix takes from the package, at uninstall time the one installed
// in {app}.
//
//   int InnoRunHelper(const char* folder, const char* helper,
//                     const char* seconds, char* lines, int size)
//       Runs `helper`, a file name, in `folder` and waits for it and its
//       tools (helper_wait.h); `seconds` is the time limit in decimal ("" or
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
//       (code_page.h), else 0.
//
// The folder and names come as the script's AnsiString, in the system's
// code page: the helpers know their folder only so.
#include <windows.h>

#include "kit/win32/bounded_text.h"
#include "kit/win32/code_page.h"
#include "kit/win32/helper_wait.h"

namespace velmor::kit {

namespace {

// The caller's buffer, filled line by line.
struct InnoReport {
  char* lines;
  int size;
  int length;

  void Append(const char* text) {
    for (; *text != '\0' && length + 1 < size; ++text) lines[length++] = *text;
    if (size > 0) lines[length] = '\0';
  }
};

void ReportLine(void* context, const Line& line) {
  auto* report = static_cast<InnoReport*>(context);
  report->Append(line.text);
  report->Append("\r\n");
}

template <typename Run>
int RunFor(Run run, const char* folder, const char* name, const char* seconds, char* lines,
           int size) {
  InnoReport context = {lines, lines != nullptr ? size : 0, 0};
  context.Append("");
  const Report report = {ReportLine, &context};
  return run(folder, name, SecondsOf(seconds != nullptr ? seconds : "", kDefaultTimeLimit), report)
             ? 1
             : 0;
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
  return text != nullptr && velmor::kit::SurvivesAnsiCodePage(text) ? 1 : 0;
}
