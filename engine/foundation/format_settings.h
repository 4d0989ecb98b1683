#pragma once

#include <array>
#include <memory>
#include <string>

namespace norvex {

// The locale's text conventions that the run-time conversions of dates, times and numbers read: separators,
// the short and long date formats, AM and PM texts, month and day names. The engine never consults the host's
// locale; one process-wide object holds the settings in force (defaults: English, United States), and the
// storage core swaps it when the engine's locale settings change. Conversions read the process-wide settings
// unless the caller passes its own.
struct TNORVEXFormatSettings {
  std::string CurrencyString = "$";
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  // Index 0 is January.
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
  // Index 0 is Sunday.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Two-digit years read as the year within this many years before the current year and (100 - window) after.
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings in force. The snapshot stays valid (and unchanged) while the caller holds it, even
// when another thread installs new settings meanwhile. Thread-safe.
std::shared_ptr<const TNORVEXFormatSettings> GetFormatSettings();

// Installs new process-wide settings; conversions that start afterwards read them. Thread-safe.
void SetFormatSettings(const TNORVEXFormatSettings& settings);

// Puts the defaults back (tests that changed the settings call it when they end).
void ResetFormatSettings();

}  // namespace norvex
