// NSIS's front door: the DLL as an NSIS plug-in of the ANSI build, which a
// script calls as velmor::NsisRunHelper and so on (velmor-helpers.nsh wraps
// them); makensis carries it in the installer and in the uninstaller and
// puts it into $PLUGINSDIR. Each entry has the plug-in interface that NSIS
// documents:
//
//   void __cdecl Name(HWND parent, int string_size, char* variables,
//                     stack_t** stacktop, extra_parameters* extra)
//
// `variables` holds NSIS's variables in a row of string_size bytes each,
// and the stack is a list of such texts in blocks from GlobalAlloc.
//
//   NsisRunHelper HELPER LOG SECONDS
//       Runs HELPER, a file name, in $INSTDIR and waits for it and its
//       tools (kit/core/helper_wait.h). The time limit is /HELPERTIMELIMIT=<seconds>
//       on the command line, else SECONDS. Sets the error flag when the
//       helper failed and clears it otherwise.
//   NsisUnregisterModule FOLDER MODULE LOG SECONDS
//       Unregisters MODULE in FOLDER with regsvr32 /u /s, awaited; the
//       same time limit and error flag.
//   NsisInstallHelpers LOG SECONDS
//       Runs the install's helpers in $INSTDIR, velmor-ac3filter-setup.exe
//       and then velmor-ffdshow-setup.exe, each as NsisRunHelper runs one,
//       with the record of what the second's import of the registry file
//       will change made before it (kit/core/import_record.h); the first
//       that fails ends it (kit/core/sequences.h). The same time
//       limit; sets the error flag when a helper failed, clears it otherwise.
//   NsisUninstallHelpers LOG SECONDS
//       Runs velmor-cleanup.exe and velmor-ffdshow-remove.exe in $INSTDIR,
//       then unregisters cddareader.ax in $INSTDIR\Filters, each awaited
//       and each whatever the one before did, then undoes the registry
//       file's import by its record. The same time limit; sets the
//       error flag when any of them failed, clears it otherwise.
//   NsisFolderGivenUnspelt
//       Pushes the folder given with /D= as this installer got it when the
//       code page cannot spell it as given, else "" (kit/core/code_page.h).
//   NsisFolderTypedUnspelt
//       For the directory page's leave function: pushes the system's ANSI
//       code page's number when the folder in the page's field is one that
//       code page cannot spell, else "".
//   NsisCodePage
//       Pushes the number of the system's ANSI code page.
//   NsisFolderRefusal FOLDER
//       Pushes the text that refuses FOLDER, with the number of the
//       system's ANSI code page (kit/core/refusal.h), for a MessageBox.
//
// Each line of a run goes to the installer's details, where it shows them,
// and is appended to the file LOG, unless that is "".
#include <windows.h>
#include <commctrl.h>

#include "kit/core/bounded_text.h"
#include "kit/core/code_page.h"
#include "kit/core/helper_wait.h"
#include "kit/core/outcome.h"
#include "kit/core/refusal.h"
#include "kit/core/sequences.h"
#include "kit/core/time_limit.h"
#include "kit/win32/system_functions.h"
#include "kit/win32/win32_kit_ops.h"

namespace velmor::kit {

namespace {

// The few parts of NSIS's plug-in interface used here, as its
// documentation gives them.
struct NsisStackEntry {
  NsisStackEntry* next;
  char text[1];  // string_size bytes in truth
};
struct NsisExecFlags {
  int autoclose;
  int all_user_var;
  int exec_error;  // the error flag that IfErrors and ${Errors} read
  // Further flags follow, which these entries leave alone.
};
struct NsisExtraParameters {
  NsisExecFlags* exec_flags;
  // Further members follow, which these entries do not use.
};

// NSIS's variables by their place: $0-$9 and $R0-$R9 come first.
constexpr int kCmdLine = 20;
constexpr int kInstDir = 21;
// The instfiles page's list of details, in the inner dialog.
constexpr int kDetailsList = 1016;
// The directory page's folder field, in the inner dialog.
constexpr int kFolderField = 1019;

class Plugin {
 public:
  Plugin(HWND parent, int stringSize, char* variables, NsisStackEntry** stack,
         NsisExtraParameters* extra)
      : parent_(parent), stringSize_(stringSize), variables_(variables), stack_(stack),
        extra_(extra) {}

  const char* Variable(int index) const { return variables_ + index * stringSize_; }

  // The text on top of the stack into `text` (`size` bytes), and off the
  // stack; "" when it is empty.
  void Pop(char* text, int size) {
    text[0] = '\0';
    NsisStackEntry* top = stack_ != nullptr ? *stack_ : nullptr;
    if (top == nullptr) return;
    int i = 0;
    for (; i + 1 < size && i + 1 < stringSize_ && top->text[i] != '\0'; ++i) text[i] = top->text[i];
    text[i] = '\0';
    *stack_ = top->next;
    GlobalFree(top);
  }

  void Push(const char* text) {
    if (stack_ == nullptr) return;
    auto* entry = static_cast<NsisStackEntry*>(
        GlobalAlloc(GPTR, sizeof(NsisStackEntry) + static_cast<SIZE_T>(stringSize_)));
    if (entry == nullptr) return;
    int i = 0;
    for (; i + 1 < stringSize_ && text[i] != '\0'; ++i) entry->text[i] = text[i];
    entry->text[i] = '\0';
    entry->next = *stack_;
    *stack_ = entry;
  }

  // The error flag, set for a failure and cleared otherwise.
  void SetError(Outcome outcome) {
    if (extra_ != nullptr && extra_->exec_flags != nullptr) {
      extra_->exec_flags->exec_error = NsisErrorFlag(outcome);
    }
  }

  // The installer's inner dialog, which holds the page shown; nullptr in
  // a silent run or before the window is there.
  HWND Page() const {
    return parent_ != nullptr ? FindWindowExA(parent_, nullptr, "#32770", nullptr) : nullptr;
  }

 private:
  HWND parent_;
  int stringSize_;
  char* variables_;
  NsisStackEntry** stack_;
  NsisExtraParameters* extra_;
};

// Where a run's lines go: the details list and the package's log file.
struct NsisReport {
  HWND details;
  const char* log;
};

void AppendToFile(const char* path, const char* text) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD length = 0;
  while (text[length] != '\0') ++length;
  DWORD written = 0;
  WriteFile(file, text, length, &written, nullptr);
  WriteFile(file, "\r\n", 2, &written, nullptr);
  CloseHandle(file);
}

void ReportLine(void* context, const Line& line) {
  const auto* report = static_cast<const NsisReport*>(context);
  if (report->details != nullptr) {
    // As DetailPrint adds a line: at the end, scrolled to.
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(SendMessageA(report->details, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char*>(line.text);
    const LRESULT at = SendMessageA(report->details, LVM_INSERTITEMA, 0,
                                    reinterpret_cast<LPARAM>(&item));
    SendMessageA(report->details, LVM_ENSUREVISIBLE, static_cast<WPARAM>(at), FALSE);
  }
  if (report->log[0] != '\0') AppendToFile(report->log, line.text);
}

// The arguments every run takes after its own: the log file and the time
// limit the script gives.
struct RunArguments {
  char log[MAX_PATH * 2];
  NsisReport context;
  Report report;
  uint32_t seconds;
};

void ReadRunArguments(Plugin* plugin, RunArguments* run) {
  plugin->Pop(run->log, sizeof run->log);
  char seconds[16] = "";
  plugin->Pop(seconds, sizeof seconds);
  run->seconds = TimeLimitIn(plugin->Variable(kCmdLine), SecondsOf(seconds, kDefaultTimeLimit));
  const HWND page = plugin->Page();
  run->context = {page != nullptr ? GetDlgItem(page, kDetailsList)
                                  : nullptr,
                  run->log};
  run->report = {ReportLine, &run->context};
}

}  // namespace

}  // namespace velmor::kit

using velmor::kit::NsisExtraParameters;
using velmor::kit::NsisStackEntry;
using velmor::kit::Plugin;

extern "C" __declspec(dllexport) void __cdecl NsisRunHelper(HWND parent, int stringSize,
                                                            char* variables,
                                                            NsisStackEntry** stack,
                                                            NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  char helper[MAX_PATH] = "";
  plugin.Pop(helper, sizeof helper);
  RunArguments run;
  ReadRunArguments(&plugin, &run);
  Win32KitOps ops;
  plugin.SetError(RunHelperIn(ops, plugin.Variable(kInstDir), helper, run.seconds, run.report));
}

extern "C" __declspec(dllexport) void __cdecl NsisUnregisterModule(HWND parent, int stringSize,
                                                                   char* variables,
                                                                   NsisStackEntry** stack,
                                                                   NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  char folder[MAX_PATH * 2] = "";
  plugin.Pop(folder, sizeof folder);
  char module[MAX_PATH] = "";
  plugin.Pop(module, sizeof module);
  RunArguments run;
  ReadRunArguments(&plugin, &run);
  Win32KitOps ops;
  plugin.SetError(UnregisterModuleIn(ops, folder, module, run.seconds, run.report));
}

extern "C" __declspec(dllexport) void __cdecl NsisInstallHelpers(HWND parent, int stringSize,
                                                                 char* variables,
                                                                 NsisStackEntry** stack,
                                                                 NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  RunArguments run;
  ReadRunArguments(&plugin, &run);
  Win32KitOps ops;
  plugin.SetError(
      RunSequence(ops, plugin.Variable(kInstDir), kInstallSequence, run.seconds, run.report));
}

extern "C" __declspec(dllexport) void __cdecl NsisUninstallHelpers(HWND parent, int stringSize,
                                                                   char* variables,
                                                                   NsisStackEntry** stack,
                                                                   NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  RunArguments run;
  ReadRunArguments(&plugin, &run);
  Win32KitOps ops;
  plugin.SetError(
      RunSequence(ops, plugin.Variable(kInstDir), kUninstallSequence, run.seconds, run.report));
}

extern "C" __declspec(dllexport) void __cdecl NsisFolderGivenUnspelt(HWND parent, int stringSize,
                                                                     char* variables,
                                                                     NsisStackEntry** stack,
                                                                     NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  char folder[MAX_PATH * 4] = "";
  Win32KitOps ops;
  FolderGivenUnspelt(ops, plugin.Variable(kCmdLine), folder, sizeof folder);
  plugin.Push(folder);
}

extern "C" __declspec(dllexport) void __cdecl NsisFolderTypedUnspelt(HWND parent, int stringSize,
                                                                     char* variables,
                                                                     NsisStackEntry** stack,
                                                                     NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  Win32KitOps ops;
  // The field as typed, in wide text, where the system keeps it so (the NT
  // family): $INSTDIR holds it as the code page spells it.
  const HWND page = plugin.Page();
  const HWND field = page != nullptr ? GetDlgItem(page, kFolderField) : nullptr;
  using WideText = int(WINAPI*)(HWND, LPWSTR, int);
  const auto wideText = reinterpret_cast<WideText>(LookUp(User32(), LookedUp::kGetWindowTextW));
  wchar_t typed[1024] = L"";
  const bool readTyped = field != nullptr && wideText != nullptr && !ops.On9x();
  if (readTyped) wideText(field, typed, sizeof typed / sizeof typed[0]);
  const bool unspelt = FolderTypedUnspelt(
      ops, readTyped ? reinterpret_cast<const char16_t*>(typed) : nullptr,
      plugin.Variable(kInstDir));
  plugin.Push(unspelt ? Decimal(ops.AnsiCodePage()).start : "");
}

extern "C" __declspec(dllexport) void __cdecl NsisCodePage(HWND parent, int stringSize,
                                                           char* variables, NsisStackEntry** stack,
                                                           NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  Win32KitOps ops;
  plugin.Push(Decimal(ops.AnsiCodePage()).start);
}

extern "C" __declspec(dllexport) void __cdecl NsisFolderRefusal(HWND parent, int stringSize,
                                                                char* variables,
                                                                NsisStackEntry** stack,
                                                                NsisExtraParameters* extra) {
  using namespace velmor::kit;
  Plugin plugin(parent, stringSize, variables, stack, extra);
  char folder[MAX_PATH * 4] = "";
  plugin.Pop(folder, sizeof folder);
  Win32KitOps ops;
  char text[MAX_PATH * 4 + kRefusalTemplateSize];
  RefusalText(folder, Decimal(ops.AnsiCodePage()).start, text, sizeof text);
  plugin.Push(text);
}
