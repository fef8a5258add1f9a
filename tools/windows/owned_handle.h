// A kernel handle with one owner that closes it when it goes, so that no
// early return of a helper leaves one open or closes one twice. Moving hands
// the handle on; Release gives it up to a call that closes it itself.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_OWNED_HANDLE_H
#define VELMOR_TESTS_HARNESS_WINDOWS_OWNED_HANDLE_H

#include <windows.h>

namespace velmor_test {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  // Null and INVALID_HANDLE_VALUE, the two answers of a call that made no
  // handle, are taken as none.
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Close(); }

  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

  // Closes it now, where a later step must not find it open (a pipe's end
  // that has to break).
  void Close() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The two handles a process start gives.
struct OwnedProcess {
  OwnedProcess() = default;
  explicit OwnedProcess(const PROCESS_INFORMATION& started)
      : process(started.hProcess), thread(started.hThread), id(started.dwProcessId) {}

  OwnedHandle process;
  OwnedHandle thread;
  DWORD id = 0;
};

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_OWNED_HANDLE_H
