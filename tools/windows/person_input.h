// Input as a person gives it: keys and mouse clicks through the system's
// input queue, so that they reach whatever window is in front. Shared by the
// Win32 tests and the end-to-end window probe.
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_PERSON_INPUT_H
#define VELMOR_TESTS_HARNESS_WINDOWS_PERSON_INPUT_H

#include <windows.h>

namespace velmor_test {

// A key pressed and let go.
inline void PressKey(WORD virtualKey) {
  INPUT keys[2] = {};
  keys[0].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = virtualKey;
  keys[1] = keys[0];
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
}

// A left click at the screen point: the move, the press and the release,
// a moment apart as a hand makes them.
inline void ClickAt(POINT point) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT mouse[3] = {};
  for (INPUT& input : mouse) {
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(point.x, 65536, width) + 1;
    input.mi.dy = MulDiv(point.y, 65536, height) + 1;
  }
  mouse[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  mouse[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  mouse[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  for (INPUT& input : mouse) {
    SendInput(1, &input, sizeof(INPUT));
    Sleep(100);
  }
}

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_PERSON_INPUT_H
