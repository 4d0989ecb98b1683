/*
 * Carries schedules and text lists between the callers of the administration calls and the engine,
 * converting them as they cross. A turns a text into the engine's code page and U turns it back;
 * the list functions apply one of them to each entry. EventInfo packs loose arguments into one
 * record and FromEventInfo unpacks such a record, so a change to one needs the matching change in
 * the other. The last run time travels one way, out of the record.
 */
#pragma once

// The conversions of the administration calls of the components: texts cross as 8-bit text in the engine's
// code page, lists as string lists, and an event's day of month and day of week as the enumeration value + 1.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/engine_events.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/server_admin.h"
#include "platform/base/code_page.h"

namespace norvex {
namespace admin_text {

inline std::string A(const std::string& text) { return UTF8ToAnsi(text); }
inline std::string U(const std::string& text) { return AnsiToUTF8(text); }

inline void ToVector(const TNORVEXStringList& from, std::vector<std::string>& to) {
  // The target's old entries are dropped, so nothing is merged.
  to.clear();
  for (int i = 0; i < from.Count(); ++i) to.push_back(U(from.Get(i)));
}

inline void FromVector(const std::vector<std::string>& from, TNORVEXStringList& to) {
  to.Clear();
  for (const std::string& text : from) to.Add(A(text));
}

// In place: 8-bit texts to 16-bit ones.
inline void ToText(std::vector<std::string>& list) {
  // Call it once for a list: a second pass would convert texts that are already UTF-8 as if they
  // were 8-bit ones.
  for (std::string& text : list) text = U(text);
}

inline std::vector<std::string> ToAnsi(const std::vector<std::string>& list) {
  std::vector<std::string> result;
  result.reserve(list.size());
  for (const std::string& text : list) result.push_back(A(text));
  return result;
}

inline TNORVEXServerEvent EventInfo(const std::string& description, TEventRunType runType, double startDate,
                                    double endDate, double startTime, double endTime, uint16_t interval,
                                    const TEventDays& days, TEventDayOfMonth dayOfMonth,
                                    TEventDayOfWeek dayOfWeek, const TEventMonths& months) {
  TNORVEXServerEvent info;
  info.Description = A(description);
  info.RunType = runType;
  info.StartDate = startDate;
  info.EndDate = endDate;
  info.StartTime = startTime;
  info.EndTime = endTime;
  info.Interval = interval;
  info.Days = days;
  info.DayOfMonth = static_cast<uint8_t>(dayOfMonth + 1);
  info.DayOfWeek = static_cast<uint8_t>(dayOfWeek + 1);
  info.Months = months;
  return info;
}

inline void FromEventInfo(const TNORVEXServerEvent& info, std::string& description, TEventRunType& runType,
                          double& startDate, double& endDate, double& startTime, double& endTime,
                          uint16_t& interval, TEventDays& days, TEventDayOfMonth& dayOfMonth,
                          TEventDayOfWeek& dayOfWeek, TEventMonths& months, double& lastRun) {
  description = U(info.Description);
  runType = static_cast<TEventRunType>(info.RunType);
  startDate = info.StartDate;
  endDate = info.EndDate;
  startTime = info.StartTime;
  endTime = info.EndTime;
  interval = static_cast<uint16_t>(info.Interval);
  days = info.Days;
  // Undoes the + 1 of EventInfo: a stored 1 gives enumeration value 0. A stored 0 would give -1,
  // which the inner cast wraps to 255.
  dayOfMonth = static_cast<TEventDayOfMonth>(static_cast<uint8_t>(info.DayOfMonth - 1));
  dayOfWeek = static_cast<TEventDayOfWeek>(static_cast<uint8_t>(info.DayOfWeek - 1));
  months = info.Months;
  lastRun = info.LastRun;
}

}  // namespace admin_text
}  // namespace norvex
