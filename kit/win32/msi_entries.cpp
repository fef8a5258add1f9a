// Windows Installer's front door: the custom actions of velmor-helpers.wxi,
// from the package's Binary table.
//
//   RunHelper           deferred: starts the helper named by CustomActionData
//                       with the folder that holds it as its current
//                       directory, and waits until it and every tool it
//                       started have ended
//   UnregisterModule    rollback: unregisters the module named by
//                       CustomActionData with the system's regsvr32.exe, in
//                       the module's folder, and waits likewise
//   CheckInstallFolder  immediate: refuses an installation folder that the
//                       system's ANSI code page cannot spell, with the
//                       refusal of kit/core/refusal.h in the log and, at
//                       any UILevel but 2, in an error box
//   RecordFileTypes     deferred: records what velmor-ffdshow-setup's
//                       import of the registry file will change
//                       (kit/core/import_record.h); rollback: records
//                       again what a failed uninstall's undo put back
//   UndoFileTypes       deferred: undoes the import by its record, after
//                       the uninstall's helpers; rollback: after a failed
//                       install
//
// Windows Installer's own actions cannot do this: an exe action waits for
// the program alone, never for what it starts.
//
// MSI.DLL is not imported but loaded here, from the system folder by its
// full path, and its functions looked up by name: the same DLL is an NSIS
// plug-in and holds Inno Setup's functions, and those packages must load it
// on a Windows 95 that has no Windows Installer. Its full path, so that no
// msi.dll beside the package's files is taken for it. The two wide calls,
// MsiGetPropertyW and MsiRecordSetStringW, which CheckInstallFolder needs,
// are in every Windows Installer from 2.0 on, the 9x family's too.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "kit/core/action_data.h"
#include "kit/core/bounded_text.h"
#include "kit/core/code_page.h"
#include "kit/core/helper_wait.h"
#include "kit/core/import_record.h"
#include "kit/core/outcome.h"
#include "kit/core/paths.h"
#include "kit/core/refusal.h"
#include "kit/win32/system_functions.h"
#include "kit/win32/win32_kit_ops.h"

namespace velmor::kit {

namespace {

// Windows Installer's functions, as looked up in its msi.dll.
class Msi {
 public:
  explicit Msi(KitOps& ops) : ops_(ops), dll_(static_cast<HMODULE>(LoadMsi(ops))) {
    closeHandle = reinterpret_cast<decltype(closeHandle)>(LookUp(dll_, LookedUp::kMsiCloseHandle));
    createRecord = reinterpret_cast<decltype(createRecord)>(LookUp(dll_, LookedUp::kMsiCreateRecord));
    getPropertyA = reinterpret_cast<decltype(getPropertyA)>(LookUp(dll_, LookedUp::kMsiGetPropertyA));
    getPropertyW = reinterpret_cast<decltype(getPropertyW)>(LookUp(dll_, LookedUp::kMsiGetPropertyW));
    processMessage =
        reinterpret_cast<decltype(processMessage)>(LookUp(dll_, LookedUp::kMsiProcessMessage));
    recordSetStringA =
        reinterpret_cast<decltype(recordSetStringA)>(LookUp(dll_, LookedUp::kMsiRecordSetStringA));
    recordSetStringW =
        reinterpret_cast<decltype(recordSetStringW)>(LookUp(dll_, LookedUp::kMsiRecordSetStringW));
  }
  ~Msi() { ops_.FreeDll(dll_); }
  Msi(const Msi&) = delete;
  Msi& operator=(const Msi&) = delete;

  bool complete() const {
    return closeHandle != nullptr && createRecord != nullptr && getPropertyA != nullptr &&
           getPropertyW != nullptr && processMessage != nullptr &&
           recordSetStringA != nullptr && recordSetStringW != nullptr;
  }

  // A property's value from the process heap, or nullptr. The length asked
  // for first counts characters; a double-byte code page may need twice
  // that in bytes.
  char* PropertyA(MSIHANDLE install, const char* name) const {
    char none[1] = "";
    DWORD length = 0;
    const UINT result = getPropertyA(install, name, none, &length);
    if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return nullptr;
    DWORD size = (length + 1) * 2;
    char* value = static_cast<char*>(ops_.Allocate(size));
    if (value != nullptr && getPropertyA(install, name, value, &size) != ERROR_SUCCESS) {
      ops_.Release(value);
      return nullptr;
    }
    return value;
  }

  wchar_t* PropertyW(MSIHANDLE install, const wchar_t* name) const {
    wchar_t none[1] = L"";
    DWORD length = 0;
    const UINT result = getPropertyW(install, name, none, &length);
    if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS) return nullptr;
    DWORD size = length + 1;
    wchar_t* value = static_cast<wchar_t*>(ops_.Allocate(size * sizeof(wchar_t)));
    if (value != nullptr && getPropertyW(install, name, value, &size) != ERROR_SUCCESS) {
      ops_.Release(value);
      return nullptr;
    }
    return value;
  }

  // A message from a template and up to two fields. Names and numbers go
  // in as fields, not into the template, so that brackets in a folder name
  // are not read as properties.
  void Message(MSIHANDLE install, INSTALLMESSAGE kind, const char* format, const char* first,
               const char* second = "") const {
    const MSIHANDLE record = createRecord(2);
    if (record == 0) return;
    recordSetStringA(record, 0, format);
    recordSetStringA(record, 1, first);
    recordSetStringA(record, 2, second);
    processMessage(install, kind, record);
    closeHandle(record);
  }

  // A line in the installer's log.
  void Log(MSIHANDLE install, const char* text) const {
    Message(install, INSTALLMESSAGE_INFO, "[1]", text);
  }

  UINT(WINAPI* closeHandle)(MSIHANDLE) = nullptr;
  MSIHANDLE(WINAPI* createRecord)(UINT) = nullptr;
  UINT(WINAPI* getPropertyA)(MSIHANDLE, LPCSTR, LPSTR, DWORD*) = nullptr;
  UINT(WINAPI* getPropertyW)(MSIHANDLE, LPCWSTR, LPWSTR, DWORD*) = nullptr;
  int(WINAPI* processMessage)(MSIHANDLE, INSTALLMESSAGE, MSIHANDLE) = nullptr;
  UINT(WINAPI* recordSetStringA)(MSIHANDLE, UINT, LPCSTR) = nullptr;
  UINT(WINAPI* recordSetStringW)(MSIHANDLE, UINT, LPCWSTR) = nullptr;

 private:
  KitOps& ops_;
  HMODULE dll_;
};


const auto kErrorBox = static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR);

// Where a run's lines go: the installer's log, and for a window answered,
// where the installer shows its dialogs, a message box as well: a person at
// this machine sees the helper's text from the installer, whose own
// messages reach them.
struct MsiReport {
  const Msi* msi;
  MSIHANDLE install;
  bool installerDialogs;
};

void ReportLine(void* context, const Line& line) {
  const auto* report = static_cast<const MsiReport*>(context);
  report->msi->Log(report->install, line.text);
  if (line.window != nullptr && report->installerDialogs) {
    report->msi->Message(report->install, kErrorBox, "[1] stopped with this message: [2]",
                         line.name, line.window);
  }
}

using Run = Outcome (*)(KitOps& ops, const char* folder, const char* name, uint32_t seconds,
                        const Report& report);

// Runs `run` on CustomActionData's path, split into its folder and name.
UINT RunAction(MSIHANDLE install, const char* entry, Run run) {
  Win32KitOps ops;
  const Msi msi(ops);
  if (!msi.complete()) return MsiResult(Outcome::Failed);
  char* data = msi.PropertyA(install, "CustomActionData");
  ActionData action = {};
  bool read = false;
  if (data != nullptr) {
    LineText line;
    msi.Log(install, line.Append(entry).Append(": ").Append(data).chars);
    read = ReadActionData(ops, data, &action);
  }
  Outcome outcome = Outcome::Failed;
  if (!read) {
    LineText line;
    msi.Log(install, line.Append(entry).Append(": CustomActionData is not LIMIT;UILEVEL;full path")
                         .chars);
  } else {
    MsiReport context = {&msi, install, action.installerDialogs};
    const Report report = {ReportLine, &context};
    outcome = run(ops, action.folder.chars, action.name, action.seconds, report);
  }
  ops.Release(data);
  return MsiResult(outcome);
}

}  // namespace

}  // namespace velmor::kit

using velmor::kit::RunAction;

// CustomActionData: "LIMIT;UILEVEL;[INSTALLDIR]velmor-...exe", the helper's
// full path last. It runs in the folder that holds it, the installation
// folder, which is the one thing every helper needs. Fails when the helper
// cannot be started, shows a window, is not done within the time limit or
// ends with an exit code other than 0 (the package says whether that stops
// it); the log names the helper and what happened either way.
extern "C" __declspec(dllexport) UINT __stdcall RunHelper(MSIHANDLE install) {
  return RunAction(install, "RunHelper", velmor::kit::RunHelperIn);
}

// The rollback of a helper that registered a module alone: CustomActionData
// "LIMIT;UILEVEL;[INSTALLDIR]...\module.ax". Starts the system's
// regsvr32.exe with " /u /s" and the module's name, in the module's folder,
// as the helpers start it, and waits as RunHelper does.
extern "C" __declspec(dllexport) UINT __stdcall UnregisterModule(MSIHANDLE install) {
  return RunAction(install, "UnregisterModule", velmor::kit::UnregisterModuleIn);
}

// CustomActionData "LIMIT;UILEVEL;[INSTALLDIR]velmor-registry.undo": the
// record's path, in the installation folder. Never fails: without a
// record the install goes on as before, the import not to be undone.
extern "C" __declspec(dllexport) UINT __stdcall RecordFileTypes(MSIHANDLE install) {
  return RunAction(install, "RecordFileTypes", velmor::kit::RecordImportIn);
}

// The same CustomActionData. Fails when the record was damaged or a key or
// value could not be put back; the line says which.
extern "C" __declspec(dllexport) UINT __stdcall UndoFileTypes(MSIHANDLE install) {
  return RunAction(install, "UndoFileTypes", velmor::kit::UndoImportIn);
}

// A folder the code page cannot spell is refused before anything is
// copied (see kit/core/code_page.h).
extern "C" __declspec(dllexport) UINT __stdcall CheckInstallFolder(MSIHANDLE install) {
  using namespace velmor::kit;
  Win32KitOps ops;
  const Msi msi(ops);
  if (!msi.complete()) return MsiResult(Outcome::Failed);
  // The folder as the user gave it, before any code page has changed it.
  wchar_t* folder = msi.PropertyW(install, L"INSTALLDIR");
  if (folder == nullptr) {
    msi.Log(install, "CheckInstallFolder: INSTALLDIR could not be read");
    return MsiResult(Outcome::Failed);
  }
  if (SurvivesAnsiCodePage(ops, reinterpret_cast<const char16_t*>(folder))) {
    ops.Release(folder);
    return MsiResult(Outcome::Succeeded);
  }
  // The folder goes into the record wide, for the message box of an
  // install with a window; the log is written in the code page all the same.
  const MSIHANDLE record = msi.createRecord(2);
  if (record != 0) {
    char format[kRefusalTemplateSize];
    RefusalTemplate(format);
    msi.recordSetStringA(record, 0, format);
    msi.recordSetStringW(record, 1, folder);
    msi.recordSetStringA(record, 2, Decimal(ops.AnsiCodePage()).start);
    msi.processMessage(install, INSTALLMESSAGE_INFO, record);
    char* uiLevel = msi.PropertyA(install, "UILevel");
    // 2 is no window at all; any other level shows the reason in a box.
    if (uiLevel != nullptr && !(uiLevel[0] == '2' && uiLevel[1] == '\0')) {
      msi.processMessage(install, kErrorBox, record);
    }
    ops.Release(uiLevel);
    msi.closeHandle(record);
  }
  ops.Release(folder);
  return MsiResult(Outcome::Failed);
}
