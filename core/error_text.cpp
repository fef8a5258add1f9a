/*
 * Builds the German texts for a failed system call and for the top-level report; both functions
 * clear their output first, so it must not be one of their inputs.
 */
#include "core/error_text.h"

namespace velmor {

void FormatOSErrorMessage(uint32_t code, const char* systemText, Text& message) {
  message.Clear();
  if (code == 0) {
    message.Append("Ein Aufruf einer Betriebssystemfunktion ist fehlgeschlagen");
    return;
  }
  size_t length = TextLength(systemText);
  while (length > 0) {
    const unsigned char last = static_cast<unsigned char>(systemText[length - 1]);
    // Compared unsigned, since umlauts would be negative as signed characters and be trimmed.
    // "Datei fehlt.\r\n" keeps 11 characters.
    if (last > ' ' && last != '.' && last != 0x7F) break;  // 0x7F: DEL
    --length;
  }
  message.Append("Systemfehler.  Code: ")
      .AppendDecimal(static_cast<int32_t>(code))
      .Append(".\r\n")
      .Append(systemText, length);
}

void FormatErrorReport(const char* className, const char* moduleFileName,
                       uint32_t offset, const Text& message, Text& report) {
  report.Clear();
  report.Append("Exception ")
      .Append(className)
      .Append(" in Modul ")
      .Append(moduleFileName)
      .Append(" bei ")
      .AppendHex8(offset)
      .Append(".\n")
      .Append(message);
  // The size test comes first, as an empty message has no last character.
  if (!message.empty() && message[message.size() - 1] != '.') report.Append('.');
}

}  // namespace velmor
