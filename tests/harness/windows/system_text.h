// The system's text for an error code, fetched as the OS error fetches it
// (a 256-character buffer, inserts left alone) and not yet cut: the Wine
// tests cut it by the program's own rule, the e2e tests by the harness's
// (velmor_tools.wine.Prefix.system_text).
#ifndef VELMOR_TESTS_HARNESS_WINDOWS_SYSTEM_TEXT_H
#define VELMOR_TESTS_HARNESS_WINDOWS_SYSTEM_TEXT_H

#include <windows.h>

#include <string>

namespace velmor_test {

// Empty when the system has no text for the code.
inline std::string RawSystemText(DWORD code) {
  char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  return std::string(text, length);
}

}  // namespace velmor_test

#endif  // VELMOR_TESTS_HARNESS_WINDOWS_SYSTEM_TEXT_H
