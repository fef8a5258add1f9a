// A DLL that stands in a package folder under the name of a system DLL
// (user32.dll, advapi32.dll). Should a program load it there, it
// leaves a line "<its path>" in the file VELMOR_DECOY_LOG names and refuses
// to load, so that the program never calls into it.
#include <windows.h>

#include <cstring>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char log[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableA("VELMOR_DECOY_LOG", log, sizeof log);
  if (length > 0 && length < sizeof log) {
    char line[MAX_PATH * 2 + 2] = "";
    const DWORD size = GetModuleFileNameA(instance, line, MAX_PATH * 2);
    std::strcpy(line + size, "\r\n");
    HANDLE file = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
      CloseHandle(file);
    }
  }
  return FALSE;
}
