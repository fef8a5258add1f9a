// The error texts are built from what the system and the module table give:
// any bytes, any length. They must never run past their buffer, and keep
// their shape.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "core/error_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t length) {
  if (length < 4) return 0;
  const uint32_t code = static_cast<uint32_t>(input[0]) | static_cast<uint32_t>(input[1]) << 8 |
                        static_cast<uint32_t>(input[2]) << 16 |
                        static_cast<uint32_t>(input[3]) << 24;
  // Split the rest into a system text and a module name at the first NUL.
  const std::string rest(reinterpret_cast<const char*>(input + 4), length - 4);
  const std::string systemText = rest.substr(0, rest.find('\0'));
  const std::string moduleName =
      rest.find('\0') == std::string::npos ? "" : rest.substr(rest.find('\0') + 1);

  static velmor::Text message;
  velmor::FormatOSErrorMessage(code, systemText.c_str(), message);
  if (strlen(message.c_str()) != message.size()) abort();
  if (code != 0) {
    const std::string prefix =
        "Systemfehler.  Code: " + std::to_string(static_cast<int32_t>(code)) + ".\r\n";
    const std::string text(message.c_str(), message.size());
    if (text.compare(0, prefix.size(), prefix) != 0) abort();
    // The system's text keeps no trailing blank, control character or period,
    // and loses nothing else.
    const std::string kept = text.substr(prefix.size());
    if (!kept.empty()) {
      const unsigned char last = static_cast<unsigned char>(kept.back());
      if (last <= ' ' || last == '.') abort();
    }
    if (systemText.compare(0, kept.size(), kept) != 0) abort();
  }

  static velmor::Text report;
  velmor::FormatErrorReport(moduleName.c_str(), moduleName.c_str(), code, message, report);
  if (strlen(report.c_str()) != report.size()) abort();
  if (strncmp(report.c_str(), "Exception ", 10) != 0) abort();
  if (!report.Cut() && !message.empty() && report[report.size() - 1] != '.') abort();
  return 0;
}
