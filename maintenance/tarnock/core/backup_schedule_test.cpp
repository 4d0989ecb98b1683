/*
 * Checks the schedule texts and the two conversions between boxes and events, without needing a
 * session. The first two tests fill a table of named cases and then run one loop over it, with
 * SCOPED_TRACE naming the case that fails. The third sends one event through EventOfBoxes and
 * BoxesOfEvent and keeps changing it, so its steps depend on their order.
 */
#include "maintenance/tarnock/core/backup_schedule.h"

#include <gtest/gtest.h>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/format_settings.h"

namespace norvex {
namespace {

// Goes through the engine's own calendar, with a time part of zero, so the result is a whole day
// number. An invalid date is reported as a failure but does not stop the test.
double Day(int year, int month, int day) {
  int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  return DateTimeToFloat({date, 0});
}

// A day has 1440 minutes, so 2:00 is 120 / 1440 and 23:05 is 1385 / 1440.
double Time(int hour, int minute) { return (hour * 60 + minute) / 1440.0; }

// The common starting point: an event that runs once between 2:00 and 4:00 AM, with no dates and
// "Never" as its last run. Cases change just what they are about.
TScheduleBoxes Existing() {
  TScheduleBoxes boxes = NewEventBoxes("Backup:ZUL Data");
  boxes.IsNew = false;
  boxes.StartTime = Time(2, 0);
  boxes.EndTime = Time(4, 0);
  return boxes;
}

TEST(DescribeSchedule, Lines) {
  // Must have the same length as the dashes DescribeSchedule writes, since whole lines are
  // compared.
  const std::string rule(57, '-');
  struct Case {
    const char* name;
    TScheduleBoxes boxes;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases;
  {
    TScheduleBoxes b = Existing();
    b.Frequency = TScheduleBoxes::fqDaily;
    b.StartDate = Day(2024, 1, 5);
    cases.push_back(
        {"daily, no end date, never run",
         b,
         {"Last Backup was Never", rule,
          "Backup will run every 1 day(s) beginning on 1/5/2024.  It will start at 2:00 AM and not run "
          "later than 4:00 AM."}});
  }
  {
    TScheduleBoxes b = Existing();
    b.Frequency = TScheduleBoxes::fqWeekly;
    b.Weeks = 2;
    // Flags count from Sunday at 0, so 1 and 5 are Monday and Friday.
    b.WeekDays[1] = b.WeekDays[5] = true;
    b.StartDate = Day(2024, 1, 5);
    b.EndDate = Day(2024, 12, 31);
    b.StartTime = Time(12, 30);
    b.EndTime = Time(23, 5);
    cases.push_back(
        {"weekly Monday, Friday",
         b,
         {"Last Backup was Never", rule,
          "Backup will run every 2 week(s) on Monday, Friday beginning on 1/5/2024 through 12/31/2024.  "
          "It will start at 12:30 PM and not run later than 11:05 PM."}});
  }
  {
    TScheduleBoxes b = Existing();
    b.Frequency = TScheduleBoxes::fqMonthly;
    b.DayNumber = 31;
    // Months count from 0, so 0 and 6 are January and July.
    b.Months[0] = b.Months[6] = true;
    cases.push_back(
        {"monthly on day 31",
         b,
         {"Last Backup was Never", rule,
          "Backup will run on day 31 of January, July It will start at 2:00 AM and not run later than "
          "4:00 AM."}});
  }
  {
    TScheduleBoxes b = Existing();
    b.Frequency = TScheduleBoxes::fqMonthly;
    b.OnDay = false;
    // Index 4 is "Last" and weekday 0 is Sunday; DayNumber plays no part while OnDay is false.
    b.Ordinal = 4;
    b.Weekday = 0;
    b.Months[11] = true;
    b.EndDate = Day(2025, 6, 30);
    cases.push_back(
        {"monthly on the last Sunday, end date only",
         b,
         {"Last Backup was Never", rule,
          "Backup will run on the Last Sunday of December ending on 6/30/2025.  It will start at 2:00 AM "
          "and not run later than 4:00 AM."}});
  }
  // IsNew alone decides here: the answer is a single line, without a last run or a ruler.
  cases.push_back(
      {"new event", NewEventBoxes("Backup:ZUL Data"), {"This data is not scheduled for a backup."}});
  {
    TScheduleBoxes b = Existing();
    b.StartDate = Day(2024, 2, 29);
    // LastRun is already text in the boxes and is copied into the line as it stands.
    b.LastRun = "2/29/2024 at 2:00 am";
    cases.push_back(
        {"once, start date only",
         b,
         {"Last Backup was 2/29/2024 at 2:00 am", rule,
          "Backup will run once beginning on 2/29/2024.  It will start at 2:00 AM and not run later than "
          "4:00 AM."}});
  }
  {
    TScheduleBoxes b = Existing();
    b.Frequency = TScheduleBoxes::fqHourly;
    b.Hours = 3;
    b.EndDate = Day(2024, 2, 29);
    cases.push_back(
        {"hourly, end date only",
         b,
         {"Last Backup was Never", rule,
          "Backup will run every 3 hour(s) ending on 2/29/2024.  It will start at 2:00 AM and not run "
          "later than 4:00 AM."}});
  }
  {
    TScheduleBoxes b = Existing();
    // Midnight is a filled box holding 0.0, so it has to print as 12:00 AM and not as an empty
    // text. The open end prints as 11:59 PM because the format shows no seconds.
    b.StartTime = 0.0;
    b.EndTime = kOpenEndTime;
    cases.push_back({"once, no dates",
                     b,
                     {"Last Backup was Never", rule,
                      "Backup will run once.  It will start at 12:00 AM and not run later than 11:59 PM."}});
  }
  // The host's (or the engine's) settings do not change the texts.
  TNORVEXFormatSettings other;
  other.DateSeparator = '.';
  other.TimeAMString = "vorm.";
  // These settings are global to the engine, so they are reset after the loop. The loop uses
  // EXPECT_EQ, which lets a failing case still reach that reset.
  SetFormatSettings(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeSchedule(c.boxes), c.lines);
  }
  ResetFormatSettings();
}

// Each case holds a copy of b, so b can be changed further for the next one. The numbers at the
// end are the expected interval, day of the month and weekday.
TEST(ScheduleEvent, BoxesToEvent) {
  struct Case {
    const char* name;
    TScheduleBoxes boxes;
    bool ok;
    TEventRunType runType;
    int interval;
    int dayOfMonth;
    int dayOfWeek;
  };
  std::vector<Case> cases;
  TScheduleBoxes b = Existing();
  b.Frequency = TScheduleBoxes::fqMonthly;
  b.DayNumber = 31;
  // Day 31 is stored as 30, since days count from 0, while the interval carries the box's 31
  // unchanged.
  cases.push_back({"on day 31", b, true, rtMonthly, 31, 30, 0});
  b.DayNumber = 1;
  cases.push_back({"on day 1", b, true, rtMonthly, 1, 0, 0});
  b.DayNumber = 32;
  // For refused boxes the loop checks just the message, so the zeros are fillers.
  cases.push_back({"on day 32", b, false, rtMonthly, 0, 0, 0});
  b.DayNumber = 0;
  cases.push_back({"on day 0", b, false, rtMonthly, 0, 0, 0});
  b.DayNumber = 7;
  b.OnDay = false;
  b.Ordinal = 4;
  b.Weekday = 0;
  // The position is 31 + 4 = 35, and the interval is still the 7 left in the day box.
  cases.push_back({"on the last Sunday", b, true, rtMonthly, 7, 35, 0});
  b.Ordinal = 0;
  b.Weekday = 6;
  cases.push_back({"on the first Saturday", b, true, rtMonthly, 7, 31, 6});
  b = Existing();
  b.Frequency = TScheduleBoxes::fqWeekly;
  b.Weeks = 3;
  cases.push_back({"weekly", b, true, rtWeekly, 3, 0, 0});
  b.Frequency = TScheduleBoxes::fqOnce;
  // "Once" ignores the hours and gives interval 1; the hourly case below picks up the same 9.
  b.Hours = 9;
  cases.push_back({"once", b, true, rtOnce, 1, 0, 0});
  b.Frequency = TScheduleBoxes::fqHourly;
  cases.push_back({"hourly", b, true, rtHourly, 9, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScheduleEvent event;
    std::string message;
    ASSERT_EQ(EventOfBoxes(c.boxes, event, message), c.ok);
    if (!c.ok) {
      EXPECT_EQ(message, "The day of the month specified must be between 1 and 31");
      continue;
    }
    EXPECT_EQ(event.RunType, c.runType);
    EXPECT_EQ(event.Interval, c.interval);
    EXPECT_EQ(event.DayOfMonth, c.dayOfMonth);
    EXPECT_EQ(event.DayOfWeek, c.dayOfWeek);
  }
}

TEST(ScheduleEvent, EmptyEndsAndRoundTrip) {
  TScheduleBoxes boxes = Existing();
  boxes.Frequency = TScheduleBoxes::fqWeekly;
  boxes.WeekDays[1] = boxes.WeekDays[5] = true;
  boxes.StartDate = Day(2024, 1, 5);
  // Emptied to show that a missing end time is written as kOpenEndTime.
  boxes.EndTime.reset();
  TScheduleEvent event;
  std::string message;
  ASSERT_TRUE(EventOfBoxes(boxes, event, message));
  // Empty ends lie after every moment the scheduler checks.
  EXPECT_EQ(event.EndDate, Day(9999, 12, 31));
  EXPECT_EQ(event.EndTime, 86399.0 / 86400.0);
  EXPECT_FALSE(event.Months[0]);
  // EventOfBoxes leaves LastRun at 0, so a value is set by hand to check its text: 14:05 reads
  // "2:05 pm".
  event.LastRun = Day(2024, 1, 8) + Time(14, 5);
  const TScheduleBoxes back = BoxesOfEvent("Backup:ZUL Data", event);
  EXPECT_FALSE(back.IsNew);
  // The open end date returns as an empty box, whereas the open end time below returns as a filled
  // one.
  EXPECT_FALSE(back.EndDate.has_value());
  EXPECT_EQ(DateBoxText(back.StartDate), "1/5/2024");
  EXPECT_EQ(TimeBoxText(back.EndTime), "11:59 PM");
  EXPECT_EQ(back.LastRun, "1/8/2024 at 2:05 pm");
  EXPECT_EQ(back.Frequency, TScheduleBoxes::fqWeekly);
  EXPECT_EQ(back.WeekDays, boxes.WeekDays);

  // An event of the every-minute kind keeps no page: the frequency stays unset and goes back as it came.
  event.RunType = rtMinute;
  event.Interval = 5;
  const TScheduleBoxes minute = BoxesOfEvent("Other", event);
  EXPECT_EQ(minute.Frequency, TScheduleBoxes::fqUnset);
  // EventOfBoxes clears the event first, so the kind and interval checked next can come only from
  // the boxes.
  ASSERT_TRUE(EventOfBoxes(minute, event, message));
  EXPECT_EQ(event.RunType, rtMinute);
  EXPECT_EQ(event.Interval, 5);

  // A monthly "On the" loads its position and weekday; a position past the list keeps "Last".
  event.RunType = rtMonthly;
  event.DayOfMonth = mdLastDayOfWeek;
  event.DayOfWeek = wdSunday;
  const TScheduleBoxes monthly = BoxesOfEvent("M", event);
  EXPECT_FALSE(monthly.OnDay);
  EXPECT_EQ(monthly.Ordinal, 4);
  EXPECT_EQ(monthly.Weekday, 0);
  // 30 is the highest value that still means a day; the next one, 31, is the first position.
  event.DayOfMonth = md31st;
  const TScheduleBoxes onDay = BoxesOfEvent("M", event);
  EXPECT_TRUE(onDay.OnDay);
  EXPECT_EQ(onDay.DayNumber, 31);
}

}  // namespace
}  // namespace norvex
