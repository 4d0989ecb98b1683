/*
 * Divides by each unit from the largest down, passing the remainder on: 3725 gives 1 hour, and the
 * 125 left give 2 minutes and 5 seconds. Negative input counts as 0 and yields an empty text.
 */
#include "platform/base/duration_text.h"

namespace norvex {

std::string DurationToString(int64_t seconds) {
  static const char* const kWords[6] = {"Month", " Week", "Day", "Hour", "Minute", "Second"};
  static const int64_t kUnits[5] = {2678400, 604800, 86400, 3600, 60};
  int64_t values[6];
  int64_t rest = seconds < 0 ? 0 : seconds;
  for (int i = 0; i < 5; ++i) {
    values[i] = rest / kUnits[i];
    rest %= kUnits[i];
  }
  values[5] = rest;
  std::string text;
  bool started = false;
  for (int i = 0; i < 6; ++i) {
    started = started || values[i] != 0;
    if (!started) continue;
    text += std::to_string(values[i]) + " " + kWords[i] + (values[i] == 1 ? "" : "s");
    if (i < 5) text += ", ";
  }
  return text;
}

}  // namespace norvex
