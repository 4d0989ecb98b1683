#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// A number of seconds (not negative) as months of 31 days, weeks, days, hours, minutes and seconds, starting
// with the first unit that is not 0 and writing every unit after it, zeros included:
// 3725 -> "1 Hour, 2 Minutes, 5 Seconds"; 0 -> "". The weeks' word carries a leading space, so they read
// "2  Weeks".
std::string DurationToString(int64_t seconds);

}  // namespace norvex
