/*
 * Checks the throttle's waits at the default of five free failures, passing made-up time points to
 * Failure so that minutes go by without sleeping.
 */
#include "engine/server/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(LoginThrottle, FailuresWaitLongerEachTimeUpToTheCap) {
  TNORVEXLoginThrottle throttle;
  const auto start = TNORVEXLoginThrottle::TClock::now();
  const milliseconds expected[] = {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0),
                                   milliseconds(0), seconds(1),      seconds(2),      seconds(4),
                                   seconds(8),      seconds(16),     seconds(30),     seconds(30)};
  int n = 0;
  for (const milliseconds wait : expected) {
    SCOPED_TRACE("failure " + std::to_string(++n));
    // SCOPED_TRACE has already raised n, so the failures fall one second apart, far inside Forget,
    // and the count keeps growing.
    EXPECT_EQ(throttle.Failure("10.0.0.7", start + seconds(n)), wait);
  }
  // Another address is counted on its own.
  EXPECT_EQ(throttle.Failure("10.0.0.8", start + seconds(n)), milliseconds(0));
}

TEST(LoginThrottle, SuccessOrAQuarterHourWithoutFailureStartsAfresh) {
  TNORVEXLoginThrottle throttle;
  const auto start = TNORVEXLoginThrottle::TClock::now();
  auto fail = [&](int times, TNORVEXLoginThrottle::TClock::time_point at) {
    milliseconds last{0};
    for (int i = 0; i < times; ++i) last = throttle.Failure("10.0.0.7", at);
    return last;
  };
  EXPECT_EQ(fail(6, start), seconds(1));
  // Erasing the entry clears the count and the last wait together: five more failures are free,
  // and the sixth waits 1 s again, not 2 s.
  throttle.Success("10.0.0.7");
  EXPECT_EQ(fail(5, start), milliseconds(0));
  EXPECT_EQ(fail(1, start), seconds(1));
  // Failures less than 15 minutes apart keep counting; a longer pause forgets them.
  EXPECT_EQ(fail(1, start + minutes(14)), seconds(2));
  // The pause runs from the latest failure, at 14 minutes, so this one comes 15 minutes and 1
  // second after it.
  EXPECT_EQ(fail(1, start + minutes(29) + seconds(1)), milliseconds(0));
}

}  // namespace
}  // namespace norvex
