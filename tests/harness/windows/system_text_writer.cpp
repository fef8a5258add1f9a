// Writes the system's text for an error code, exactly as the OS error
// fetches it (system_text.h), not yet cut, and nothing else:
//
//   system_text_writer CODE
//
// Ends with 1 when the system has no text for CODE.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "system_text.h"

namespace {

int SystemText(const char* code) {
  const std::string text = velmor_test::RawSystemText(std::strtoul(code, nullptr, 10));
  if (text.empty()) return 1;
  // Past the C runtime, whose text mode would turn each "\n" into "\r\n".
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
  return written == text.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return argc == 2 ? SystemText(argv[1]) : 2;
}
