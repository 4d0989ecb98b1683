/*
 * Checks the exact text of durations through one table, covering singular and plural words, zero
 * units and a large value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/duration_text.h"

namespace norvex {
namespace {

TEST(DurationToString, UnitsFromTheFirstNonZeroOne) {
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit from the day down, so every word is singular.
  // 1209600 is exactly two weeks, so the four smaller units appear as zeros.
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // 2^40 seconds, as Python's divmod splits them: 410,510 months of 31 days, 2 weeks, 5 days, 0 hours,
  // 36 minutes and 16 seconds.
  const Case cases[] = {
      {3725, "1 Hour, 2 Minutes, 5 Seconds"},
      {60, "1 Minute, 0 Seconds"},
      {90061, "1 Day, 1 Hour, 1 Minute, 1 Second"},
      {0, ""},
      {1, "1 Second"},
      {1209600, "2  Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds"},
      {2678400, "1 Month, 0  Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds"},
      {604800 + 86400, "1  Week, 1 Day, 0 Hours, 0 Minutes, 0 Seconds"},
      {int64_t{1} << 40, "410510 Months, 2  Weeks, 5 Days, 0 Hours, 36 Minutes, 16 Seconds"},
  };
  for (const Case& c : cases) {
    // Names the failing input, since all cases share one check.
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DurationToString(c.seconds), c.text);
  }
}

}  // namespace
}  // namespace norvex
