#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/engine_events.h"
#include "engine/storage/server_admin.h"

namespace norvex {

class TNORVEXSession;

// A server event as the schedule dialog reads and writes it through the remote event operations. Dates and
// times are floating-point date-times (days since 1899-12-30; a time is the fraction of a day).
struct TScheduleEvent {
  std::string Description;
  TEventRunType RunType = rtOnce;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  uint16_t Interval = 1;
  TEventDays Days{};
  TEventDayOfMonth DayOfMonth = md1st;  // 0..30 a day, 31..35 first..last weekday of the month
  TEventDayOfWeek DayOfWeek = wdSunday;
  TEventMonths Months{};
  double LastRun = 0;
};

// The boxes of the schedule dialog, without widgets. Index values of lists are -1 while nothing is selected.
struct TScheduleBoxes {
  enum TFrequency : int { fqUnset = -1, fqOnce = 0, fqHourly = 1, fqDaily = 2, fqWeekly = 3, fqMonthly = 4 };

  std::string EventName;  // "Backup Name:"
  bool IsNew = true;
  std::string Description;
  int Frequency = fqOnce;  // "Run Frequency:"
  std::string LastRun = "Never";
  // Date boxes hold day numbers since 1899-12-30, time boxes a fraction of a day; empty boxes have none.
  std::optional<double> StartDate;
  std::optional<double> EndDate;
  std::optional<double> StartTime;
  std::optional<double> EndTime;
  int Hours = 1;
  int Days = 1;
  int Weeks = 1;
  int DayNumber = 1;  // "On day"
  bool OnDay = true;  // "On day" (else "On the")
  int Ordinal = -1;   // "First".."Last"
  int Weekday = -1;   // "Sunday".."Saturday"
  TEventDays WeekDays{};
  TEventMonths Months{};
  // The interval of an event of a kind the dialog does not offer, written back as it came.
  uint16_t OtherInterval = 1;
};

// The texts of the lists and boxes, as the dialog shows them.
extern const char* const kFrequencyNames[5];  // "Once" .. "Monthly"
extern const char* const kOrdinalNames[5];    // "First" .. "Last"
extern const char* const kWeekdayNames[7];    // "Sunday" .. "Saturday"
extern const char* const kMonthNames[12];     // "January" .. "December"

// The text of a date box ("m/d/yyyy") and of a time box ("h:mm AM/PM"), in the engine's US formats whatever
// the host's locale; empty for an empty box.
std::string DateBoxText(const std::optional<double>& date);
std::string TimeBoxText(const std::optional<double>& time);

// The end of the date and time windows that stands for an empty "End Date:" and "Do Not Run Later Than:": the
// server checks both ends of both windows, so an empty end must lie after every moment it is asked about.
inline constexpr double kOpenEndDate = 2958465.0;          // 31 December 9999
inline constexpr double kOpenEndTime = 86399.0 / 86400.0;  // 11:59:59 PM

// The boxes of an existing event. An end date at kOpenEndDate and a start date of 0 load as empty boxes.
TScheduleBoxes BoxesOfEvent(const std::string& eventName, const TScheduleEvent& event);
// A new event's boxes: "Once", numbers 1, "On day", nothing ticked or selected, empty date and time boxes.
TScheduleBoxes NewEventBoxes(const std::string& eventName);

// The event the boxes describe; false with the message when the boxes cannot make one (a monthly "On day"
// outside 1 to 31).
bool EventOfBoxes(const TScheduleBoxes& boxes, TScheduleEvent& event, std::string& message);

// The description the main window shows for the boxes (one entry per line).
std::vector<std::string> DescribeSchedule(const TScheduleBoxes& boxes);

// The server's side, over an administration session.
// Reads the event of the name (new when the server has no event of that name).
TScheduleBoxes LoadScheduleEvent(TNORVEXSession& session, const std::string& eventName);
// Adds or modifies the event. A day outside 1 to 31 is refused with its message through Dialogs; an error of
// the server is shown as well (the dialog then stays open). True when the server holds the event.
bool SaveScheduleEvent(TNORVEXSession& session, const TScheduleBoxes& boxes);
// The schedule dialog's flow. The boxes of the named event are loaded; describing only, the lines describe
// them and the answer is false. Otherwise the dialog runs on the boxes (it saves through SaveScheduleEvent
// and closes only when that succeeds) and answers whether it closed by a successful save; then the lines
// describe the saved boxes.
bool EditBackupSchedule(TNORVEXSession& session, const std::string& eventName,
                        std::vector<std::string>& lines, bool describeOnly,
                        const std::function<bool(TScheduleBoxes& boxes)>& dialog);
// The dialog's "Delete": the server's event of the name goes without a question.
void DeleteScheduleEvent(TNORVEXSession& session, const std::string& eventName);

// Describes the named event without showing the dialog.
std::vector<std::string> DescribeServerSchedule(TNORVEXSession& session, const std::string& eventName);

}  // namespace norvex
