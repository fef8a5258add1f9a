// A DLL that stands in a package folder under the name of a system DLL
// (user32.dll, advapi32.dll). Should a program load it there, it
// leaves a line "<its path>" in the file VELMOR_DECOY_LOG names and refuses
// to load, so that the program never calls into it.
#include <windows.h>

#include <cstring>

#include "log_append.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char line[MAX_PATH * 2 + 2] = "";
  const DWORD size = GetModuleFileNameA(instance, line, MAX_PATH * 2);
  std::strcpy(line + size, "\r\n");
  velmor_test::AppendLogLine("VELMOR_DECOY_LOG", line, size + 2);
  return FALSE;
}
