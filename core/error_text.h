// The texts of the OS error and of the top-level error report.
#ifndef VELMOR_CORE_ERROR_TEXT_H
#define VELMOR_CORE_ERROR_TEXT_H

#include <stdint.h>

#include "core/text.h"

namespace velmor {

// The OS error's message for `code`, given the system's text for the code.
// Trailing control characters, blanks and periods of the system's text are
// dropped; code 0 gets the fixed text for an unknown failure.
void FormatOSErrorMessage(uint32_t code, const char* systemText, Text& message);

// The top-level report of an uncaught exception: class name, the file name of
// the module that raised it, the raise address as an offset from that
// module's base, and the message with a closing period.
void FormatErrorReport(const char* className, const char* moduleFileName,
                       uint32_t offset, const Text& message, Text& report);

constexpr const char kErrorReportCaption[] = "Anwendungsfehler";

}  // namespace velmor

#endif  // VELMOR_CORE_ERROR_TEXT_H
