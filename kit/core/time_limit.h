// How long a helper and every tool it starts may take.
#ifndef VELMOR_KIT_CORE_TIME_LIMIT_H_
#define VELMOR_KIT_CORE_TIME_LIMIT_H_

#include <stdint.h>

namespace velmor::kit {

// In seconds, when the package gives no time limit.
constexpr uint32_t kDefaultTimeLimit = 300;

// Seconds from the decimal digits `digits` begins with; `fallback` for
// none or 0. At most six digits count, so that the milliseconds fit.
uint32_t SecondsOf(const char* digits, uint32_t fallback);

// The time limit /HELPERTIMELIMIT=<seconds> in `commandLine`, anywhere and
// in any case, as NSIS compares its options; else `fallback`.
uint32_t TimeLimitIn(const char* commandLine, uint32_t fallback);

}  // namespace velmor::kit

#endif  // VELMOR_KIT_CORE_TIME_LIMIT_H_
