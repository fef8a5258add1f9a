#include "core/win32/system_dlls.h"

namespace velmor {

FARPROC SystemFunction(const char* dll, const char* function) {
  HMODULE module = GetModuleHandleA(dll);
  if (module == nullptr) module = LoadLibraryA(dll);
  FARPROC address = module != nullptr ? GetProcAddress(module, function) : nullptr;
  if (address == nullptr) ExitProcess(1);
  return address;
}

}  // namespace velmor
