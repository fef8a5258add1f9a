// System functions looked up on first use.
//
// Only KERNEL32 is imported statically. USER32 (with GDI32 behind it) and
// ADVAPI32 are loaded when a run first needs them, so a run that shows no
// window and reads no registry does not pay for loading them. Each is loaded
// from the system folder by its full path: by then the program has moved its
// current directory into the package's folders, where a DLL of the same name
// must not be picked up. Only when the system folder cannot be had is USER32
// loaded by its bare name, so that the run can still show why it stops.
#ifndef VELMOR_CORE_WIN32_SYSTEM_DLLS_H
#define VELMOR_CORE_WIN32_SYSTEM_DLLS_H

#include <windows.h>

// Every function the programs look up, by DLL, in the order of the DLLs of
// SystemDll. tests/audit reads the names
// from the table this makes in the program file and holds them against the
// functions known on Windows 95 and NT 4.0.
#define VELMOR_SYSTEM_FUNCTIONS(X)  \
  X(USER32, AdjustWindowRectEx)      \
  X(USER32, CharLowerA)              \
  X(USER32, CharNextA)               \
  X(USER32, DialogBoxIndirectParamA) \
  X(USER32, DrawTextA)               \
  X(USER32, EndDialog)               \
  X(USER32, GetDC)                   \
  X(USER32, GetDlgItem)              \
  X(USER32, GetSystemMetrics)        \
  X(USER32, GetWindowLongA)          \
  X(USER32, MessageBoxA)             \
  X(USER32, MoveWindow)              \
  X(USER32, OemToCharA)              \
  X(USER32, ReleaseDC)               \
  X(USER32, SendMessageA)            \
  X(USER32, SetDlgItemTextA)         \
  X(USER32, SetWindowPos)            \
  X(USER32, SetWindowTextA)          \
  X(GDI32, GetTextExtentPoint32A)    \
  X(GDI32, GetTextMetricsA)          \
  X(GDI32, SelectObject)             \
  X(ADVAPI32, RegCloseKey)           \
  X(ADVAPI32, RegOpenKeyExA)         \
  X(ADVAPI32, RegQueryValueExA)

namespace velmor {

enum SystemDll { USER32, GDI32, ADVAPI32, kSystemDllCount };

enum class SystemFunctionId {
#define VELMOR_SYSTEM_FUNCTION_ID(dll, function) function,
  VELMOR_SYSTEM_FUNCTIONS(VELMOR_SYSTEM_FUNCTION_ID)
#undef VELMOR_SYSTEM_FUNCTION_ID
};

// The DLL of each function, in SystemFunctionId order.
#define VELMOR_SYSTEM_FUNCTION_DLL(dll, function) dll,
constexpr unsigned char kDllOf[] = {VELMOR_SYSTEM_FUNCTIONS(VELMOR_SYSTEM_FUNCTION_DLL)};
#undef VELMOR_SYSTEM_FUNCTION_DLL

// The address of a system function, looked up once. A DLL or function that
// cannot be had ends the process with exit code 1, as the loader refuses to
// start a program whose imports are missing.
FARPROC SystemFunction(SystemFunctionId function);

// SystemFunction for a call written as a function of `dll`: a function
// listed under another DLL does not compile.
template <SystemDll dll, SystemFunctionId function>
inline FARPROC SystemFunctionOf() {
  static_assert(kDllOf[static_cast<int>(function)] == dll,
                "the function is listed under another DLL");
  return SystemFunction(function);
}

}  // namespace velmor

// VELMOR_USER32(MessageBoxA)(...) calls MessageBoxA of USER32 with its
// declared type.
#define VELMOR_SYSTEM_CALL(dll, function)                                     \
  (reinterpret_cast<decltype(&::function)>(                                  \
      ::velmor::SystemFunctionOf<::velmor::dll,                              \
                                 ::velmor::SystemFunctionId::function>()))
#define VELMOR_USER32(function) VELMOR_SYSTEM_CALL(USER32, function)
#define VELMOR_GDI32(function) VELMOR_SYSTEM_CALL(GDI32, function)
#define VELMOR_ADVAPI32(function) VELMOR_SYSTEM_CALL(ADVAPI32, function)

#endif  // VELMOR_CORE_WIN32_SYSTEM_DLLS_H
