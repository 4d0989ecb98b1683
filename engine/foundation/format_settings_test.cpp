#include "engine/foundation/format_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/foundation/number_text.h"

namespace norvex {
namespace {

TEST(FormatSettings, SwapKeepsSnapshotsAndDefaultsComeBack) {
  auto before = GetFormatSettings();
  EXPECT_EQ(before->DecimalSeparator, '.');
  EXPECT_EQ(before->ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(before->LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(before->CurrencyString, "$");
  EXPECT_EQ(before->LongMonthNames[11], "December");
  EXPECT_EQ(before->ShortDayNames[0], "Sun");
  TNORVEXFormatSettings comma = *before;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(before->DecimalSeparator, '.');  // a snapshot taken earlier does not change under its holder
  EXPECT_EQ(GetFormatSettings()->DecimalSeparator, ',');
  ResetFormatSettings();
  EXPECT_EQ(GetFormatSettings()->DecimalSeparator, '.');
}

// Conversions on other threads see either the old or the new settings whole, never a torn mixture.
TEST(FormatSettings, SwapWhileOthersConvert) {
  TNORVEXFormatSettings comma;
  comma.DecimalSeparator = ',';
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = FloatToString(1.5);
      if (text != "1.5" && text != "1,5") ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    SetFormatSettings(comma);
    ResetFormatSettings();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace norvex
