// The entry point of a Windows program: VELMOR_PROGRAM(Body) at the end of a
// program's source hands Body to the run frame. Elsewhere (the unit tests)
// it adds nothing, so the same source builds there too.
#ifndef VELMOR_CORE_WIN32_PROGRAM_ENTRY_H
#define VELMOR_CORE_WIN32_PROGRAM_ENTRY_H

#include "core/launch_step.h"

namespace velmor {

[[noreturn]] void RunProgramOnWindows(ProgramBody body);

}  // namespace velmor

#if defined(_WIN32)
// The programs link no C runtime: this is the process's first code.
#define VELMOR_PROGRAM(body)                                     \
  extern "C" __attribute__((force_align_arg_pointer)) void       \
  WinMainCRTStartup() {                                          \
    ::velmor::RunProgramOnWindows(body);                         \
  }
#else
#define VELMOR_PROGRAM(body)
#endif

#endif  // VELMOR_CORE_WIN32_PROGRAM_ENTRY_H
