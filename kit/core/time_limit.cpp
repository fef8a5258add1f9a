/*
 * Finds a time limit in a command line: TimeLimitIn tries the option at each position, and the
 * first match alone decides, even when SecondsOf then gives the fallback.
 */
#include "kit/core/time_limit.h"

namespace velmor::kit {

uint32_t SecondsOf(const char* digits, uint32_t fallback) {
  uint32_t seconds = 0;
  for (int count = 0; count < 6 && *digits >= '0' && *digits <= '9'; ++count, ++digits) {
    seconds = seconds * 10 + static_cast<uint32_t>(*digits - '0');
  }
  return seconds != 0 ? seconds : fallback;
}

uint32_t TimeLimitIn(const char* commandLine, uint32_t fallback) {
  static const char kOption[] = "/HELPERTIMELIMIT=";
  for (const char* at = commandLine; *at != '\0'; ++at) {
    int i = 0;
    for (; kOption[i] != '\0'; ++i) {
      char c = at[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      // The text's own NUL differs from every option letter, so the compare stops there and never
      // reads past it.
      if (c != kOption[i]) break;
    }
    if (kOption[i] == '\0') return SecondsOf(at + i, fallback);
  }
  return fallback;
}

}  // namespace velmor::kit
