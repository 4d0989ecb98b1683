/*
 * Translates a scheduled server event between the form the remote event operations use and the
 * boxes of a schedule dialog, and puts those boxes into sentences. Loading goes from the session
 * through TScheduleEvent and BoxesOfEvent to the boxes; saving goes back through EventOfBoxes,
 * which checks them before the server is contacted. Both conversions must agree on the codes for
 * days, positions and empty dates. Describing works from boxes, so a server event is loaded first.
 * Nothing is kept between calls besides constant tables and format settings.
 */
#include "maintenance/tarnock/core/backup_schedule.h"

#include <algorithm>
#include <cmath>

#include "engine/components/session.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "platform/qt/dialogs.h"

namespace norvex {

// The order of these four lists runs parallel to the frequency enum, the ordinal and weekday
// indexes, and the day and month flags, so reordering one changes what existing events appear to
// say. The extern declarations in the header give them external linkage, which constants at
// namespace scope lack by default.
const char* const kFrequencyNames[5] = {"Once", "Hourly", "Daily", "Weekly", "Monthly"};
const char* const kOrdinalNames[5] = {"First", "Second", "Third", "Fourth", "Last"};
const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

// The administrator's texts are the engine's US formats, never the host's.
const TNORVEXFormatSettings& UsFormats() {
  // Built once, on first use, from default settings, so a SetFormatSettings call elsewhere leaves
  // these texts alone.
  static const TNORVEXFormatSettings settings;
  return settings;
}

std::string Format(const char* format, double value) {
  return FormatDateTime(format, FloatToDateTime(value), UsFormats());
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  // The comma goes in front of a name once the text holds something: one name gets none, and two
  // give "Monday, Friday".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Both arguments deduce N, so a flag array and a name list of different lengths do not compile
// together. The result follows the order of the list.
template <size_t N>
std::vector<std::string> Ticked(const std::array<bool, N>& flags, const char* const (&names)[N]) {
  std::vector<std::string> ticked;
  for (size_t i = 0; i < N; ++i)
    if (flags[i]) ticked.push_back(names[i]);
  return ticked;
}

// Clamps before narrowing, since a bare cast would wrap: 70000 becomes 65535 instead of 4464, and
// -1 becomes 0 instead of 65535.
uint16_t Whole(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 65535)); }

}  // namespace

std::string DateBoxText(const std::optional<double>& date) {
  return date ? Format("m/d/yyyy", std::floor(*date)) : std::string();
}

std::string TimeBoxText(const std::optional<double>& time) {
  // Subtracting the floor leaves the fraction of the day, so a full date-time such as 45296.5
  // shows as 12:00 PM.
  return time ? Format("h:nn AM/PM", *time - std::floor(*time)) : std::string();
}

TScheduleBoxes NewEventBoxes(const std::string& eventName) {
  TScheduleBoxes boxes;
  boxes.EventName = eventName;
  return boxes;
}

// Starts from a new event's boxes, so the fields that belong to other frequencies keep their
// defaults.
TScheduleBoxes BoxesOfEvent(const std::string& eventName, const TScheduleEvent& event) {
  TScheduleBoxes boxes = NewEventBoxes(eventName);
  boxes.IsNew = false;
  boxes.Description = event.Description;
  if (event.StartDate != 0) boxes.StartDate = std::floor(event.StartDate);
  // Both 0 and the open end load as an empty box, and EventOfBoxes turns an empty box into
  // kOpenEndDate.
  if (event.EndDate != 0 && std::floor(event.EndDate) < kOpenEndDate)
    boxes.EndDate = std::floor(event.EndDate);
  // Times fill their boxes without a test for the open end, so a stored kOpenEndTime comes back as
  // 11:59 PM and not as an empty box.
  boxes.StartTime = event.StartTime - std::floor(event.StartTime);
  boxes.EndTime = event.EndTime - std::floor(event.EndTime);
  boxes.LastRun = event.LastRun == 0 ? "Never" : Format("m/d/yyyy \"at\" h:nn am/pm", event.LastRun);
  boxes.OtherInterval = event.Interval;
  switch (event.RunType) {
    case rtOnce:
      boxes.Frequency = TScheduleBoxes::fqOnce;
      break;
    case rtHourly:
      boxes.Frequency = TScheduleBoxes::fqHourly;
      boxes.Hours = event.Interval;
      break;
    case rtDaily:
      boxes.Frequency = TScheduleBoxes::fqDaily;
      boxes.Days = event.Interval;
      break;
    case rtWeekly:
      boxes.Frequency = TScheduleBoxes::fqWeekly;
      boxes.Weeks = event.Interval;
      boxes.WeekDays = event.Days;
      break;
    case rtMonthly:
      boxes.Frequency = TScheduleBoxes::fqMonthly;
      // Values from mdFirstDayOfWeek (31) up are positions, lower ones are days counted from 0: 35
      // gives Ordinal 4, "Last", while 30 gives day 31.
      if (event.DayOfMonth >= mdFirstDayOfWeek) {
        boxes.OnDay = false;
        boxes.Ordinal = std::min<int>(event.DayOfMonth - mdFirstDayOfWeek, 4);
        // A weekday past Saturday falls back to Sunday, which keeps the index inside
        // kWeekdayNames.
        boxes.Weekday = event.DayOfWeek <= wdSaturday ? static_cast<int>(event.DayOfWeek) : 0;
      } else {
        boxes.OnDay = true;
        boxes.DayNumber = event.DayOfMonth + 1;
        boxes.Ordinal = 0;
        boxes.Weekday = 0;
      }
      boxes.Months = event.Months;
      break;
    default:
      // The every-minute kind has no page here.
      boxes.Frequency = TScheduleBoxes::fqUnset;
      break;
  }
  return boxes;
}

// Rebuilds the event from scratch, so nothing of its former content survives and LastRun stays 0.
// The message is written only on failure; the event is then partly filled and not meant for use.
bool EventOfBoxes(const TScheduleBoxes& boxes, TScheduleEvent& event, std::string& message) {
  event = TScheduleEvent();
  event.Description = boxes.Description;
  // An empty start box becomes 0, which BoxesOfEvent reads as empty again.
  event.StartDate = boxes.StartDate ? std::floor(*boxes.StartDate) : 0;
  event.EndDate = boxes.EndDate ? std::floor(*boxes.EndDate) : kOpenEndDate;
  event.StartTime = boxes.StartTime ? *boxes.StartTime - std::floor(*boxes.StartTime) : 0;
  event.EndTime = boxes.EndTime ? *boxes.EndTime - std::floor(*boxes.EndTime) : kOpenEndTime;
  switch (boxes.Frequency) {
    case TScheduleBoxes::fqOnce:
      event.RunType = rtOnce;
      event.Interval = 1;
      break;
    case TScheduleBoxes::fqHourly:
      event.RunType = rtHourly;
      event.Interval = Whole(boxes.Hours);
      break;
    case TScheduleBoxes::fqDaily:
      event.RunType = rtDaily;
      event.Interval = Whole(boxes.Days);
      break;
    case TScheduleBoxes::fqWeekly:
      event.RunType = rtWeekly;
      event.Interval = Whole(boxes.Weeks);
      event.Days = boxes.WeekDays;
      break;
    case TScheduleBoxes::fqMonthly:
      event.RunType = rtMonthly;
      // The scheduler reads no interval for a monthly event; the day box's value travels as it always has.
      event.Interval = Whole(boxes.DayNumber);
      if (boxes.OnDay) {
        // Checked ahead of the cast, since day 32 would otherwise become 31, which already means
        // the first weekday of the month.
        if (boxes.DayNumber < 1 || boxes.DayNumber > 31) {
          message = "The day of the month specified must be between 1 and 31";
          return false;
        }
        event.DayOfMonth = static_cast<TEventDayOfMonth>(boxes.DayNumber - 1);
      } else {
        // A list without a selection counts as its first entry.
        event.DayOfMonth = static_cast<TEventDayOfMonth>(mdFirstDayOfWeek + std::clamp(boxes.Ordinal, 0, 4));
        // Ordinal 4 with Weekday 0 thus gives 35 and 0, the last Sunday.
        event.DayOfWeek = static_cast<TEventDayOfWeek>(std::clamp(boxes.Weekday, 0, 6));
      }
      event.Months = boxes.Months;
      break;
    // An every-minute event loads with an unset frequency, so its kind and interval are restored
    // here unchanged.
    default:
      event.RunType = rtMinute;
      event.Interval = boxes.OtherInterval;
      break;
  }
  return true;
}

// Joins frequency, ticked names, dates and times into the last line. Each part carries its own
// spaces and punctuation, so a change to one affects how it meets the next.
std::vector<std::string> DescribeSchedule(const TScheduleBoxes& boxes) {
  if (boxes.IsNew) return {"This data is not scheduled for a backup."};
  std::vector<std::string> lines;
  lines.push_back("Last Backup was " + boxes.LastRun);
  lines.push_back(std::string(57, '-'));
  std::string frequency;
  std::string names;
  switch (boxes.Frequency) {
    case TScheduleBoxes::fqOnce:
      frequency = "once";
      break;
    case TScheduleBoxes::fqHourly:
      frequency = "every " + std::to_string(boxes.Hours) + " hour(s)";
      break;
    case TScheduleBoxes::fqDaily:
      frequency = "every " + std::to_string(boxes.Days) + " day(s)";
      break;
    case TScheduleBoxes::fqWeekly:
      frequency = "every " + std::to_string(boxes.Weeks) + " week(s) on ";
      names = Join(Ticked(boxes.WeekDays, kWeekdayNames));
      break;
    case TScheduleBoxes::fqMonthly:
      if (boxes.OnDay) {
        frequency = "on day " + std::to_string(boxes.DayNumber) + " of ";
      } else {
        // An index of -1 (nothing selected) would read outside the list, so it gives an empty word
        // instead.
        const std::string ordinal =
            boxes.Ordinal >= 0 && boxes.Ordinal < 5 ? kOrdinalNames[boxes.Ordinal] : "";
        const std::string weekday =
            boxes.Weekday >= 0 && boxes.Weekday < 7 ? kWeekdayNames[boxes.Weekday] : "";
        frequency = "on the " + ordinal + " " + weekday + " of ";
      }
      names = Join(Ticked(boxes.Months, kMonthNames));
      break;
    default:
      break;
  }
  const std::string start = DateBoxText(boxes.StartDate);
  const std::string end = DateBoxText(boxes.EndDate);
  std::string dates;
  if (!start.empty())
    dates = " beginning on " + start + (end.empty() ? ". " : " through " + end + ". ");
  else if (!end.empty())
    dates = " ending on " + end + ". ";
  // Ends the sentence when there are neither names nor dates, as in "Backup will run once.  It
  // will start at".
  if (dates.empty() && names.empty()) names = ". ";
  dates += " It will start at " + TimeBoxText(boxes.StartTime) + " and not run later than " +
           TimeBoxText(boxes.EndTime) + ".";
  lines.push_back("Backup will run " + frequency + names + dates);
  return lines;
}

// Finds the name by exact, case-sensitive comparison before reading the event. Errors of the
// session pass to the caller, unlike in SaveScheduleEvent.
TScheduleBoxes LoadScheduleEvent(TNORVEXSession& session, const std::string& eventName) {
  std::vector<std::string> names;
  session.GetRemoteEventNames(names);
  if (std::find(names.begin(), names.end(), eventName) == names.end()) return NewEventBoxes(eventName);
  TScheduleEvent event;
  // The call fills the event's fields in place. Four neighbouring arguments are doubles, so a
  // swapped order would compile unnoticed.
  session.GetRemoteEvent(eventName, event.Description, event.RunType, event.StartDate, event.EndDate,
                         event.StartTime, event.EndTime, event.Interval, event.Days, event.DayOfMonth,
                         event.DayOfWeek, event.Months, event.LastRun);
  return BoxesOfEvent(eventName, event);
}

bool SaveScheduleEvent(TNORVEXSession& session, const TScheduleBoxes& boxes) {
  TScheduleEvent event;
  std::string message;
  if (!EventOfBoxes(boxes, event, message)) {
    Dialogs::ShowError(message);
    return false;
  }
  try {
    std::vector<std::string> names;
    session.GetRemoteEventNames(names);
    // The server's current names decide between modify and add, not boxes.IsNew, since the event
    // may have appeared or gone while the dialog was open.
    const bool exists = std::find(names.begin(), names.end(), boxes.EventName) != names.end();
    if (exists)
      session.ModifyRemoteEvent(boxes.EventName, event.Description, event.RunType, event.StartDate,
                                event.EndDate, event.StartTime, event.EndTime, event.Interval, event.Days,
                                event.DayOfMonth, event.DayOfWeek, event.Months);
    else
      session.AddRemoteEvent(boxes.EventName, event.Description, event.RunType, event.StartDate,
                             event.EndDate, event.StartTime, event.EndTime, event.Interval, event.Days,
                             event.DayOfMonth, event.DayOfWeek, event.Months);
  } catch (const std::exception& error) {
    Dialogs::ShowError(error.what());
    return false;
  }
  return true;
}

bool EditBackupSchedule(TNORVEXSession& session, const std::string& eventName,
                        std::vector<std::string>& lines, bool describeOnly,
                        const std::function<bool(TScheduleBoxes& boxes)>& dialog) {
  TScheduleBoxes boxes = LoadScheduleEvent(session, eventName);
  // An empty dialog function counts as describing only.
  if (describeOnly || !dialog) {
    lines = DescribeSchedule(boxes);
    return false;
  }
  // Without a save, lines keep what the caller passed in.
  if (!dialog(boxes)) return false;
  // A saved event is no longer new, whatever the boxes said when they were loaded.
  lines = DescribeSchedule(LoadScheduleEvent(session, eventName));
  return true;
}

// No lookup comes first and nothing is caught here, so whatever the session throws reaches the
// caller.
void DeleteScheduleEvent(TNORVEXSession& session, const std::string& eventName) {
  session.DeleteRemoteEvent(eventName);
}

std::vector<std::string> DescribeServerSchedule(TNORVEXSession& session, const std::string& eventName) {
  return DescribeSchedule(LoadScheduleEvent(session, eventName));
}

}  // namespace norvex
