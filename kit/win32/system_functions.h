// The functions the kit's DLL asks for by name rather than imports: those
// that some Windows it loads on lacks, those of Windows Installer, which an
// NSIS or Inno Setup package on a system without it (Windows 95) must
// never need for the DLL to load, and the registry's, from ADVAPI32 loaded
// by its full path as MSI.DLL is.
#ifndef VELMOR_KIT_WIN32_SYSTEM_FUNCTIONS_H_
#define VELMOR_KIT_WIN32_SYSTEM_FUNCTIONS_H_

#include <windows.h>

namespace velmor::kit {

// In the order of the table in system_functions.cpp.
enum class LookedUp {
  // The process list: Windows 95, and NT from 2000 on; not NT 4.0.
  kCreateToolhelp32Snapshot,
  kProcess32First,
  kProcess32Next,
  // The two wide calls of the folder checks, which only the NT family has.
  kGetCommandLineW,
  kGetWindowTextW,
  // Windows Installer's, for the custom actions alone.
  kMsiCloseHandle,
  kMsiCreateRecord,
  kMsiGetPropertyA,
  kMsiGetPropertyW,
  kMsiProcessMessage,
  kMsiRecordSetStringA,
  kMsiRecordSetStringW,
  // The registry's: each Unicode call, which only the NT family has, right
  // before the ANSI one the 9x family calls instead.
  kRegCloseKey,
  kRegOpenKeyExW,
  kRegOpenKeyExA,
  kRegCreateKeyExW,
  kRegCreateKeyExA,
  kRegQueryValueExW,
  kRegQueryValueExA,
  kRegSetValueExW,
  kRegSetValueExA,
  kRegDeleteValueW,
  kRegDeleteValueA,
  kRegDeleteKeyW,
  kRegDeleteKeyA,
  kRegEnumKeyExW,
  kRegEnumKeyExA,
  kRegEnumValueW,
  kRegEnumValueA,
};

// The function from `dll`, or nullptr where that DLL has none.
FARPROC LookUp(HMODULE dll, LookedUp function);

// KERNEL32 and USER32, which the DLL imports and so are loaded.
HMODULE Kernel32();
HMODULE User32();

}  // namespace velmor::kit

#endif  // VELMOR_KIT_WIN32_SYSTEM_FUNCTIONS_H_
