#include "core/win32/system_dlls.h"

#include "core/program_title.h"
#include "core/text.h"
#include "core/win32/system_folder.h"

namespace velmor {

namespace {

constexpr int kSystemFunctionCount = sizeof kDllOf;

// The table the audit reads from the program file: a mark, the DLLs' file
// names in SystemDll order, an empty name, then the functions in
// SystemFunctionId order, each after its DLL's number, and an empty entry.
#define VELMOR_SYSTEM_FUNCTION_ENTRY(dll, function) "\0" VELMOR_DLL_NUMBER_##dll #function
#define VELMOR_DLL_NUMBER_USER32 "0"
#define VELMOR_DLL_NUMBER_GDI32 "1"
#define VELMOR_DLL_NUMBER_ADVAPI32 "2"
constexpr char kSystemFunctionTable[] =
    "velmor system functions\0user32.dll\0gdi32.dll\0advapi32.dll\0"
    VELMOR_SYSTEM_FUNCTIONS(VELMOR_SYSTEM_FUNCTION_ENTRY) "\0";
#undef VELMOR_SYSTEM_FUNCTION_ENTRY

const char* SkipText(const char* text) {
  while (*text != '\0') ++text;
  return text + 1;
}

// The entry after the mark: the first DLL name.
const char* DllNames() { return SkipText(kSystemFunctionTable); }

const char* DllName(int dll) {
  const char* name = DllNames();
  for (int i = 0; i < dll; ++i) name = SkipText(name);
  return name;
}

const char* FunctionName(int function) {
  const char* name = DllName(kSystemDllCount);  // the empty name
  name = SkipText(name);
  for (int i = 0; i < function; ++i) name = SkipText(name);
  return name + 1;  // past the DLL's number
}

// Zeroed by the loader; placed in .bss by hand, as the compiler would put
// them in .data, which takes room in the file.
__attribute__((section(".bss"))) HMODULE g_dlls[kSystemDllCount];
__attribute__((section(".bss"))) FARPROC g_functions[kSystemFunctionCount];

HMODULE LoadSystemDll(int dll) {
  const char* name = DllName(dll);
  // The system folder as the launch steps get it, however long.
  Text path;
  ReadSystemDirectory(path);
  if (!path.empty()) {
    // Its last letter, not its last byte: in a code page with two-byte
    // letters a backslash's byte may end one.
    if (NeedsTrailingBackslash(path, ::IsDBCSLeadByte)) path.Append('\\');
    return ::LoadLibraryA(path.Append(name).c_str());
  }
  // No system folder: what is loaded already, and USER32 by name, so that
  // the run can still show why it stops.
  HMODULE loaded = ::GetModuleHandleA(name);
  if (loaded == nullptr && dll == USER32) loaded = ::LoadLibraryA(name);
  return loaded;
}

}  // namespace

FARPROC SystemFunction(SystemFunctionId id) {
  const int function = static_cast<int>(id);
  if (g_functions[function] != nullptr) return g_functions[function];
  const int dll = kDllOf[function];
  if (g_dlls[dll] == nullptr) g_dlls[dll] = LoadSystemDll(dll);
  FARPROC address =
      g_dlls[dll] != nullptr ? ::GetProcAddress(g_dlls[dll], FunctionName(function)) : nullptr;
  if (address == nullptr) ::ExitProcess(1);
  g_functions[function] = address;
  return address;
}

}  // namespace velmor
