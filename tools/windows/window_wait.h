// Waiting for windows, the one way the Windows-side helpers and tests wait:
// a condition asked every 50 ms until it holds or the time is up.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_WINDOW_WAIT_H
#define VELMOR_TESTS_HARNESS_WINDOWS_WINDOW_WAIT_H

#include <windows.h>

namespace velmor_test {

// True once `done()` is; false when `milliseconds` passed first. `done` is
// asked at least once, and once more at the end of the time.
template <typename Condition>
bool WaitUntil(Condition done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= milliseconds) return done();
    Sleep(50);
  }
}

// Once the window is gone or hidden.
inline bool WaitUntilGone(HWND window, DWORD milliseconds) {
  return WaitUntil([window] { return !IsWindow(window) || !IsWindowVisible(window); },
                   milliseconds);
}

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_WINDOW_WAIT_H
