/*
 * Gives the tests scratch folders, text file access, child processes and a view of another
 * process's windows. A test usually starts a program through StartedProcess, passes its id to
 * WaitForDialog, then reads the returned window with the small window readers. Failures come back
 * as values to check, such as a null window, STILL_ACTIVE or a text in angle brackets, and no call
 * here throws on its own account. Cleanup hangs on destructors.
 */
#include "win32_test_support.h"

namespace velmor_test {

namespace {

// Depth first, because RemoveDirectoryA takes only an empty folder. Results are ignored, so what
// cannot be deleted stays behind.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // Following ".." would climb out of the tree and delete the parent's contents.
      if (name == "." || name == "..") continue;
      const std::string child = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &entry));
    // An open search keeps the folder in use, so it ends before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder() {
  static LONG counter = 0;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string base = temp;
  if (!base.empty() && base.back() == '\\') base.pop_back();
  path_ = base + "\\velmor-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(InterlockedIncrement(&counter));
  CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

void WriteTextFile(const std::string& path, const std::string& content) {
  const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  DWORD written;
  WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

std::string ReadTextFile(const std::string& path) {
  const OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A missing file thus reads differently from an empty one, which gives "".
  if (!file.valid()) return "<no file " + path + ">";
  std::string content;
  char chunk[4096];
  DWORD got;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    content.append(chunk, got);
  }
  return content;
}

std::string HelperPath(const char* fileName) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string folder(self, length);
  // C:\t\run.exe is cut at index 4 to C:\t, and the helper's name is joined to that.
  folder.erase(folder.find_last_of('\\'));
  return folder + "\\" + fileName;
}

StartedProcess::StartedProcess(const std::string& application, const std::string& commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // CreateProcessA wants a writable, terminated buffer, and the iterators leave out the string's
  // terminator.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  PROCESS_INFORMATION started{};
  if (CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &started)) {
    process_ = OwnedProcess(started);
  }
}

// A process still running when its test ends is ended with it.
StartedProcess::~StartedProcess() {
  if (started() && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.process.get(), 99);
  }
}

DWORD StartedProcess::WaitForExit(DWORD milliseconds) {
  // A failed wait also counts as not ended.
  if (WaitForSingleObject(process_.process.get(), milliseconds) != WAIT_OBJECT_0) {
    return STILL_ACTIVE;
  }
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process_.process.get(), &code);
  return code;
}

namespace {

struct DialogSearch {
  DWORD processId;
  const char* caption;
  HWND found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // The owner is checked before any text is asked for: WindowText sends a message and can block
  // for 20 seconds on a window that does not answer.
  if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
  if (ClassName(window) != "#32770") return TRUE;
  if (search->caption != nullptr && WindowText(window) != search->caption) return TRUE;
  search->found = window;
  // Ends the enumeration at the first match, which EnumWindows reports like a failure, so callers
  // look at `found`.
  return FALSE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
  return TRUE;
}

}  // namespace

HWND WaitForDialog(DWORD processId, const char* caption, DWORD milliseconds) {
  DialogSearch search = {processId, caption, nullptr};
  WaitUntil([&] {
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  }, milliseconds);
  return search.found;
}

std::string WindowText(HWND window) {
  std::vector<char> text(70000);
  DWORD_PTR length = 0;
  // No SMTO_ABORTIFHUNG: under the emulated 32-bit Wine on a loaded machine a
  // box still drawing itself can pass for hung for seconds, and a window
  // that never answers still ends the wait.
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_NORMAL, 20000, &length)) {
    return "<no answer>";
  }
  // WM_GETTEXT answers with the count copied, without the terminator.
  return std::string(text.data(), length);
}

std::string ClassName(HWND window) {
  char name[256];
  const int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, length > 0 ? length : 0);
}

std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

RECT ScreenRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

bool BringToFront(HWND window) {
  // The request may be refused, so success is reported only once a later pass sees the window in
  // front.
  return WaitUntil([window] {
    if (GetForegroundWindow() == window) return true;
    SetForegroundWindow(window);
    return false;
  }, 5000);
}

}  // namespace velmor_test
