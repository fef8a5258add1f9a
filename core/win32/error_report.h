// Raising an exception, and the top-level report of one that nobody catches.
#ifndef VELMOR_CORE_WIN32_ERROR_REPORT_H
#define VELMOR_CORE_WIN32_ERROR_REPORT_H

#include <stdint.h>

#include "core/text.h"

namespace velmor {

// Makes uncaught exceptions raised through RaiseAt end in the error report.
// RunProgramOnWindows does this before the body runs.
void InstallErrorReport();

// What RaiseAt raises: a customer exception code (bit 29 set) that tells our
// exceptions apart, with the class name, the message (a Text) and the raise
// address as its arguments.
constexpr uint32_t kVelmorException = 0xE056454C;
constexpr uint32_t kVelmorExceptionArguments = 3;

// Raises the exception as if from `raiseAddress`. Never returns.
[[noreturn]] void RaiseAt(const char* className, const Text& message,
                          const void* raiseAddress);

// Shows the top-level error report for an exception raised at `raiseAddress`.
void ShowErrorReport(const char* className, const Text& message,
                     const void* raiseAddress);

}  // namespace velmor

#endif  // VELMOR_CORE_WIN32_ERROR_REPORT_H
