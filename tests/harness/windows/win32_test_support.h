// What the Win32 tests share: scratch folders, the helper programs beside
// the test program, starting and awaiting processes, and reading live windows
// of another process.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_WIN32_TEST_SUPPORT_H
#define VELMOR_TESTS_HARNESS_WINDOWS_WIN32_TEST_SUPPORT_H

#include <windows.h>

#include <string>
#include <vector>

#include "owned_handle.h"
#include "person_input.h"
#include "window_wait.h"

namespace velmor_test {

// A fresh folder under the prefix's temporary folder, removed with all it
// holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Puts `content` into a new file.
void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);

// A helper program built beside the running test program.
std::string HelperPath(const char* fileName);

// A started process; both handles are closed when the object goes.
class StartedProcess {
 public:
  // Starts `application` with exactly `commandLine`; check started().
  StartedProcess(const std::string& application, const std::string& commandLine);
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  bool started() const { return process_.process.valid(); }
  DWORD id() const { return process_.id; }
  // The exit code, or STILL_ACTIVE when the process did not end in time.
  DWORD WaitForExit(DWORD milliseconds);

 private:
  OwnedProcess process_;
};

// The visible top-level dialog (class #32770) of process `processId` with
// the caption, or any caption when `caption` is null; null when none has
// appeared within the time.
HWND WaitForDialog(DWORD processId, const char* caption, DWORD milliseconds);

std::string WindowText(HWND window);
std::string ClassName(HWND window);
std::vector<HWND> ChildWindows(HWND parent);
RECT ScreenRect(HWND window);

// Makes the window the foreground window, as a click on it would.
bool BringToFront(HWND window);

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_WIN32_TEST_SUPPORT_H
