// A filter module for the tests: registering or unregistering it leaves a
// trace that a test can check afterwards, so a module that was named but
// never loaded, or loaded with the wrong call, shows.
//
// The trace: HKCU\Software\VelmorTest\Modules, value <module file name> set
// to "registered" or "unregistered", and the same under HKLM\Software, where
// a filter's own registration goes and which 64-bit Windows keeps apart for
// 32-bit programs (the registry's 32-bit view); and, if VELMOR_TEST_LOG names a file,
// a line "<call><TAB><module path><TAB><current directory><TAB><began><TAB>
// <ended>" appended to it, the two times the system's tick count (ms) as the
// call began and as it ended.
// With VELMOR_TEST_DELAY_MS set, each call first takes that long, as a big
// filter's registration may: whoever starts the registration and does not
// wait for it then meets the module still loaded and its folder in use, and
// the next step's calls begin before this one's ended.
//
// With VELMOR_TEST_GRANDCHILD_MS set, a registration first starts a tool of
// its own, as a filter's registration may: a further regsvr32.exe on this
// module with "/n /i", which calls DllInstall alone. That one takes
// VELMOR_TEST_GRANDCHILD_MS, sets no registration state and appends its own
// line, "DllInstall" with its own ticks; it starts nothing further. It is
// started as the helpers start their tools, with handle inheritance, in the
// current directory of the registration.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_append.h"
#include "owned_handle.h"

namespace {

HMODULE g_module = nullptr;

// Sleeps for the milliseconds the environment variable names, if set.
void TakeDelay(const char* variable) {
  char delay[16];
  const DWORD length = GetEnvironmentVariableA(variable, delay, sizeof delay);
  if (length > 0 && length < sizeof delay) Sleep(std::strtoul(delay, nullptr, 10));
}

// Appends the call's line: its module path, current directory and ticks.
void AppendCallLine(const char* call, const char* path, DWORD began) {
  char cwd[MAX_PATH * 2] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  char line[MAX_PATH * 5];
  const int written = std::snprintf(line, sizeof line, "%s\t%s\t%s\t%lu\t%lu\r\n", call, path,
                                    cwd, static_cast<unsigned long>(began),
                                    static_cast<unsigned long>(GetTickCount()));
  if (written > 0 && written < static_cast<int>(sizeof line)) {
    velmor_test::AppendLogLine("VELMOR_TEST_LOG", line, static_cast<DWORD>(written));
  }
}

// The tool of its own that a registration starts with
// VELMOR_TEST_GRANDCHILD_MS set (see the top of this file).
bool StartGrandchild(const char* path) {
  if (GetEnvironmentVariableA("VELMOR_TEST_GRANDCHILD_MS", nullptr, 0) == 0) return true;
  char system[MAX_PATH] = "";
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  char program[MAX_PATH * 2];
  char commandLine[MAX_PATH * 5];
  std::snprintf(program, sizeof program, "%s\\regsvr32.exe", system);
  std::snprintf(commandLine, sizeof commandLine, "\"%s\" /s /n /i \"%s\"", program, path);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(program, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  const velmor_test::OwnedHandle thread(started.hThread);
  const velmor_test::OwnedHandle process(started.hProcess);
  return true;
}

// `startsTool`: a registration, which starts the grandchild when asked to.
HRESULT Record(const char* state, const char* call, bool startsTool) {
  const DWORD began = GetTickCount();
  char path[MAX_PATH * 2] = "";
  GetModuleFileNameA(g_module, path, sizeof path);
  const bool started = !startsTool || StartGrandchild(path);
  TakeDelay("VELMOR_TEST_DELAY_MS");
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  }

  LONG result = ERROR_SUCCESS;
  const HKEY roots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  for (HKEY root : roots) {
    HKEY key;
    LONG opened = RegCreateKeyExA(root, "Software\\VelmorTest\\Modules", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) return E_FAIL;
    const LONG set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(state),
                                    static_cast<DWORD>(std::strlen(state) + 1));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) result = set;
  }

  AppendCallLine(call, path, began);
  return result == ERROR_SUCCESS && started ? S_OK : E_FAIL;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  return Record("registered", "DllRegisterServer", true);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return Record("unregistered", "DllUnregisterServer", false);
}

// The grandchild's call (see the top of this file).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllInstall(BOOL, const wchar_t*) {
  const DWORD began = GetTickCount();
  TakeDelay("VELMOR_TEST_GRANDCHILD_MS");
  char path[MAX_PATH * 2] = "";
  GetModuleFileNameA(g_module, path, sizeof path);
  AppendCallLine("DllInstall", path, began);
  return S_OK;
}
