#include "kit/win32/system_functions.h"

namespace velmor::kit {

namespace {

// The names stand in the one table that the tests' API check reads from the
// file (tests/audit/check-api.py): a mark, the DLLs' names, an empty name,
// then each function after its DLL's number, and an empty entry.
constexpr char kLookedUpFunctions[] =
    "velmor system functions\0kernel32.dll\0user32.dll\0msi.dll\0advapi32.dll\0"
    "\0" "0CreateToolhelp32Snapshot"
    "\0" "0Process32First"
    "\0" "0Process32Next"
    "\0" "0GetCommandLineW"
    "\0" "1GetWindowTextW"
    "\0" "2MsiCloseHandle"
    "\0" "2MsiCreateRecord"
    "\0" "2MsiGetPropertyA"
    "\0" "2MsiGetPropertyW"
    "\0" "2MsiProcessMessage"
    "\0" "2MsiRecordSetStringA"
    "\0" "2MsiRecordSetStringW"
    "\0" "3RegCloseKey"
    "\0" "3RegOpenKeyExW"
    "\0" "3RegOpenKeyExA"
    "\0" "3RegCreateKeyExW"
    "\0" "3RegCreateKeyExA"
    "\0" "3RegQueryValueExW"
    "\0" "3RegQueryValueExA"
    "\0" "3RegSetValueExW"
    "\0" "3RegSetValueExA"
    "\0" "3RegDeleteValueW"
    "\0" "3RegDeleteValueA"
    "\0" "3RegDeleteKeyW"
    "\0" "3RegDeleteKeyA"
    "\0" "3RegEnumKeyExW"
    "\0" "3RegEnumKeyExA"
    "\0" "3RegEnumValueW"
    "\0" "3RegEnumValueA"
    "\0";
constexpr int kDlls = 4;

const char* FunctionName(LookedUp function) {
  const char* name = kLookedUpFunctions;
  // Past the mark, the DLLs' names and the empty name that ends them.
  for (int skip = 0; skip < 2 + kDlls + static_cast<int>(function); ++skip) {
    while (*name != '\0') ++name;
    ++name;
  }
  return name + 1;  // past the DLL's number
}

}  // namespace

FARPROC LookUp(HMODULE dll, LookedUp function) {
  return dll != nullptr ? GetProcAddress(dll, FunctionName(function)) : nullptr;
}

HMODULE Kernel32() { return GetModuleHandleA("kernel32.dll"); }
HMODULE User32() { return GetModuleHandleA("user32.dll"); }

}  // namespace velmor::kit
