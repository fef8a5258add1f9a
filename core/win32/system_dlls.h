// System functions looked up on first use.
//
// Only KERNEL32 is imported statically. USER32 (with GDI32 behind it) and
// ADVAPI32 are loaded when a run first needs them, so a run that shows no
// window and reads no registry does not pay for loading them.
#ifndef VELMOR_CORE_WIN32_SYSTEM_DLLS_H
#define VELMOR_CORE_WIN32_SYSTEM_DLLS_H

#include <windows.h>

namespace velmor {

// The address of `function` in the system DLL `dll`. A system function that
// cannot be found ends the process with exit code 1, as the loader refuses to
// start a program whose imports are missing.
FARPROC SystemFunction(const char* dll, const char* function);

}  // namespace velmor

// VELMOR_USER32(MessageBoxA)(...) calls MessageBoxA with its declared type.
#define VELMOR_SYSTEM_CALL(dll, function) \
  (reinterpret_cast<decltype(&::function)>(::velmor::SystemFunction(dll, #function)))
#define VELMOR_USER32(function) VELMOR_SYSTEM_CALL("user32.dll", function)
#define VELMOR_GDI32(function) VELMOR_SYSTEM_CALL("gdi32.dll", function)
#define VELMOR_ADVAPI32(function) VELMOR_SYSTEM_CALL("advapi32.dll", function)

#endif  // VELMOR_CORE_WIN32_SYSTEM_DLLS_H
