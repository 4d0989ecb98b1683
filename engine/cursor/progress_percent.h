#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace norvex {

// done / total x 100 rounded to the nearest whole number, halves to the even one (the rounding the progress
// texts of the long table operations have always shown: 12.5 gives 12, 13.5 gives 14). 0 when total is not
// positive.
inline uint16_t ProgressPercent(int64_t done, int64_t total) {
  if (total <= 0 || done <= 0) return 0;
  const int64_t scaled = done * 100;
  int64_t percent = scaled / total;
  const int64_t twiceRest = (scaled % total) * 2;
  if (twiceRest > total || (twiceRest == total && percent % 2 != 0)) ++percent;
  return static_cast<uint16_t>(percent);
}

// Progress of a long operation reported in steps: a percentage goes out when it has moved by at least the
// step since the last one sent (starting from 0), and 100 goes out once at the end unless it was the last.
class TNORVEXProgressSteps {
 public:
  // report: the callback to send through (null sends nothing).
  template <typename Report>
  TNORVEXProgressSteps(uint16_t step, Report&& report) : FStep(step), FReport(std::forward<Report>(report)) {}

  void Progress(int64_t done, int64_t total) {
    const uint16_t percent = ProgressPercent(done, total);
    if (percent >= FLast + FStep) Send(percent);
  }
  void Finish() {
    if (FLast != 100) Send(100);
  }

 private:
  void Send(uint16_t percent) {
    FLast = percent;
    if (FReport) FReport(percent);
  }

  uint16_t FStep;
  uint16_t FLast = 0;
  std::function<void(uint16_t)> FReport;
};

}  // namespace norvex
