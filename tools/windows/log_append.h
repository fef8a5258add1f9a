// One line appended to the log a test names in an environment variable:
// the stand-ins, the test module and the decoy DLL all write this way.
// Several processes write at once, and Wine's appends are not atomic
// between processes: one named mutex keeps each line whole.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_LOG_APPEND_H
#define VELMOR_TESTS_HARNESS_WINDOWS_LOG_APPEND_H

#include <windows.h>

#include "owned_handle.h"

namespace velmor_test {

// Appends `length` bytes of `line` to the file that the environment
// variable `logVariable` names (a Windows path); nothing without it.
inline void AppendLogLine(const char* logVariable, const char* line, DWORD length) {
  char logPath[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableA(logVariable, logPath, sizeof logPath);
  if (n == 0 || n >= sizeof logPath) return;
  const OwnedHandle mutex(CreateMutexA(nullptr, FALSE, "VelmorTestLog"));
  if (mutex.valid()) WaitForSingleObject(mutex.get(), 10000);
  // Another process may hold the file for a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const OwnedHandle file(CreateFileA(logPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
      SetFilePointer(file.get(), 0, nullptr, FILE_END);
      DWORD written = 0;
      WriteFile(file.get(), line, length, &written, nullptr);
      break;
    }
    Sleep(20);
  }
  if (mutex.valid()) ReleaseMutex(mutex.get());
}

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_LOG_APPEND_H
