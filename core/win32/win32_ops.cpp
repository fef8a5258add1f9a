#include "core/win32/win32_ops.h"

#include <windows.h>

#include <stddef.h>

#include "core/error_text.h"
#include "core/folder_answer.h"
#include "core/win32/error_report.h"
#include "core/win32/message_dialog.h"
#include "core/win32/own_title.h"
#include "core/win32/system_dlls.h"
#include "core/win32/system_folder.h"

namespace velmor {

static_assert(sizeof(StartupInfo) == sizeof(STARTUPINFOA), "STARTUPINFOA layout");
static_assert(offsetof(StartupInfo, hStdError) == offsetof(STARTUPINFOA, hStdError),
              "STARTUPINFOA layout");
static_assert(sizeof(ProcessInformation) == sizeof(PROCESS_INFORMATION),
              "PROCESS_INFORMATION layout");
static_assert(offsetof(ProcessInformation, dwThreadId) ==
                  offsetof(PROCESS_INFORMATION, dwThreadId),
              "PROCESS_INFORMATION layout");
static_assert(sizeof(OsVersionInfo) == sizeof(OSVERSIONINFOA) &&
                  sizeof(OSVERSIONINFOA) == 148,
              "OSVERSIONINFOA layout");
static_assert(offsetof(OsVersionInfo, dwPlatformId) ==
                  offsetof(OSVERSIONINFOA, dwPlatformId),
              "OSVERSIONINFOA layout");
#ifndef _WIN64
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes on 32-bit Windows");
#endif

// The core spells out the system's constants so that it builds without
// windows.h; these keep them from drifting apart.
static_assert(kVerPlatformWin32s == VER_PLATFORM_WIN32s, "VER_PLATFORM_WIN32s");
static_assert(kVerPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS,
              "VER_PLATFORM_WIN32_WINDOWS");
static_assert(kVerPlatformWin32Nt == VER_PLATFORM_WIN32_NT, "VER_PLATFORM_WIN32_NT");
static_assert(kKeyAllAccess == KEY_ALL_ACCESS, "KEY_ALL_ACCESS");
static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ, "registry value types");
static_assert(kErrorSuccess == ERROR_SUCCESS, "ERROR_SUCCESS");
// HKEY_LOCAL_MACHINE casts to a pointer, which no constant expression may do;
// spelled with our integer key type, the system's own expansion is one, and
// it keeps the sign extension the platform gives it.
#define HKEY RegistryKey
static_assert(HKEY_LOCAL_MACHINE == kHkeyLocalMachine, "HKEY_LOCAL_MACHINE");
#undef HKEY

void Win32Ops::GetCurrentDirectoryA(Text& directory) {
  ReadFolderAnswer(directory, MAX_PATH + 1, [](char* buffer, DWORD size) {
    return ::GetCurrentDirectoryA(size, buffer);
  });
}

void Win32Ops::GetSystemDirectoryA(Text& directory) { ReadSystemDirectory(directory); }

void Win32Ops::GetWindowsDirectoryA(Text& directory) {
  ReadFolderAnswer(directory, MAX_PATH, [](char* buffer, DWORD size) {
    return ::GetWindowsDirectoryA(buffer, size);
  });
}

bool Win32Ops::FileExists(const Text& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  FILETIME localTime;
  WORD dosDate;
  WORD dosTime;
  return ::FileTimeToLocalFileTime(&entry.ftLastWriteTime, &localTime) &&
         ::FileTimeToDosDateTime(&localTime, &dosDate, &dosTime);
}

void Win32Ops::SetCurrentDirectoryA(const Text& path) {
  ::SetCurrentDirectoryA(path.c_str());
}

bool Win32Ops::CreateProcessA(const Text& application, const char* commandLine,
                              StartupInfo& startup, ProcessInformation& process) {
  // The ANSI call does not write to the command line, so the fixed texts can
  // be handed over as they are.
  return ::CreateProcessA(application.c_str(), const_cast<char*>(commandLine), nullptr,
                          nullptr, TRUE, 0, nullptr, nullptr,
                          reinterpret_cast<STARTUPINFOA*>(&startup),
                          reinterpret_cast<PROCESS_INFORMATION*>(&process)) != FALSE;
}

void Win32Ops::CloseHandle(Handle handle) { ::CloseHandle(handle); }

void Win32Ops::DeleteFileA(const Text& path) { ::DeleteFileA(path.c_str()); }

bool Win32Ops::GetVersionExA(OsVersionInfo& version) {
  return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != FALSE;
}

long Win32Ops::RegOpenKeyExA(RegistryKey root, const char* subKey, uint32_t access,
                             RegistryKey* key) {
  HKEY opened = nullptr;
  const LONG result = VELMOR_ADVAPI32(RegOpenKeyExA)(reinterpret_cast<HKEY>(root), subKey,
                                                     0, access, &opened);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<RegistryKey>(opened) : 0;
  return result;
}

long Win32Ops::RegQueryValueExA(RegistryKey key, const char* valueName, uint32_t* type,
                                uint8_t* data, uint32_t* size) {
  DWORD valueType = 0;
  DWORD valueSize = *size;
  const LONG result = VELMOR_ADVAPI32(RegQueryValueExA)(
      reinterpret_cast<HKEY>(key), valueName, nullptr, &valueType, data, &valueSize);
  *type = valueType;
  *size = valueSize;
  return result;
}

long Win32Ops::RegCloseKey(RegistryKey key) {
  return VELMOR_ADVAPI32(RegCloseKey)(reinterpret_cast<HKEY>(key));
}

void* Win32Ops::HeapAlloc(size_t size) { return ::HeapAlloc(::GetProcessHeap(), 0, size); }

void Win32Ops::HeapFree(void* block) { ::HeapFree(::GetProcessHeap(), 0, block); }

void Win32Ops::WideCharToMultiByte(const char16_t* text, Text& narrow) {
  static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 code units");
  // Room for the program's own texts, two bytes a letter in a DBCS code page.
  char converted[256];
  const int length = ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text), -1,
                                           converted, sizeof converted, nullptr, nullptr);
  // The code page is the system's own and the room enough: this does not fail.
  if (length > 0) narrow.Append(converted, static_cast<size_t>(length) - 1);
}

void Win32Ops::ShowMessage(const Text& message) {
  Text title;
  GetProgramTitle(title);
  ShowMessageDialog(message.c_str(), title.c_str());
}

void Win32Ops::RaiseLastOSError() {
  const DWORD code = ::GetLastError();
  // IGNORE_INSERTS: with no argument array, a system text such as
  // "%1 is not a valid Win32 application" would otherwise read arguments
  // that are not there.
  char systemText[256];
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, systemText, sizeof systemText, nullptr);
  systemText[length < sizeof systemText ? length : sizeof systemText - 1] = '\0';
  Text message;
  FormatOSErrorMessage(code, systemText, message);
  RaiseAt(kEOSError, message, __builtin_return_address(0));
}

void Win32Ops::Raise(const char* className, const Text& message) {
  RaiseAt(className, message, __builtin_return_address(0));
}

void Win32Ops::ExitProcess(uint32_t exitCode) { ::ExitProcess(exitCode); }

}  // namespace velmor
