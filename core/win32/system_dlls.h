// System functions looked up on first use.
//
// Only KERNEL32 is imported statically. USER32 (with GDI32 behind it) and
// ADVAPI32 are loaded when a run first needs them, so a run that shows no
// window and reads no registry does not pay for loading them. Each is loaded
// from the system folder by its full path: by then the program has moved its
// current directory into the package's folders, where a DLL of the same name
// must not be picked up.
#ifndef VELMOR_CORE_WIN32_SYSTEM_DLLS_H
#define VELMOR_CORE_WIN32_SYSTEM_DLLS_H

#include <windows.h>

// Every function the programs look up, by DLL. tests/audit reads the names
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

enum class SystemFunctionId {
#define VELMOR_SYSTEM_FUNCTION_ID(dll, function) function,
  VELMOR_SYSTEM_FUNCTIONS(VELMOR_SYSTEM_FUNCTION_ID)
#undef VELMOR_SYSTEM_FUNCTION_ID
};

// The address of a system function, looked up once. A DLL or function that
// cannot be had ends the process with exit code 1, as the loader refuses to
// start a program whose imports are missing.
FARPROC SystemFunction(SystemFunctionId function);

}  // namespace velmor

// VELMOR_USER32(MessageBoxA)(...) calls MessageBoxA with its declared type.
#define VELMOR_SYSTEM_CALL(function)                    \
  (reinterpret_cast<decltype(&::function)>(            \
      ::velmor::SystemFunction(::velmor::SystemFunctionId::function)))
#define VELMOR_USER32(function) VELMOR_SYSTEM_CALL(function)
#define VELMOR_GDI32(function) VELMOR_SYSTEM_CALL(function)
#define VELMOR_ADVAPI32(function) VELMOR_SYSTEM_CALL(function)

#endif  // VELMOR_CORE_WIN32_SYSTEM_DLLS_H
