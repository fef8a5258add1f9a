// How a run came out, and what each front door makes of it.
#ifndef VELMOR_KIT_CORE_OUTCOME_H_
#define VELMOR_KIT_CORE_OUTCOME_H_

#include <stdint.h>

namespace velmor::kit {

enum class Outcome { Succeeded, Failed };

// NSIS: the error flag, set for a failure and cleared otherwise.
constexpr bool NsisErrorFlag(Outcome outcome) { return outcome == Outcome::Failed; }

// Inno Setup: 1 for success, 0 for a failure.
constexpr int InnoResult(Outcome outcome) { return outcome == Outcome::Succeeded ? 1 : 0; }

// Windows Installer: ERROR_SUCCESS, or ERROR_INSTALL_FAILURE, which stops
// the install (or for a rollback action, is logged).
constexpr uint32_t kMsiSuccess = 0;
constexpr uint32_t kMsiInstallFailure = 1603;
constexpr uint32_t MsiResult(Outcome outcome) {
  return outcome == Outcome::Succeeded ? kMsiSuccess : kMsiInstallFailure;
}

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_OUTCOME_H_
