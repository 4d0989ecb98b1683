#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/string_list.h"

namespace norvex {

class TNORVEXEngineManager;

// The locale of ID 0: byte order, the engine's own.
constexpr uint32_t NORVEX_LOCALE_ANSI = 0;

// One locale of the engine's locale list.
class TNORVEXLocale : public TNORVEXBaseObject {
 public:
  // The map is not built until it is first asked for.
  TNORVEXLocale(TNORVEXEngineManager* engineManager, uint32_t id, std::string name, std::string shortName);

  TNORVEXEngineManager* EngineManager() const { return FEngineManager; }
  uint32_t ID() const { return FID; }
  const std::string& Name() const { return FName; }
  const std::string& ShortName() const { return FShortName; }

  // The locale's character map, built on first use and never changed afterwards: entries 0 to 31 map to
  // themselves; entry 32 + k is the character at position k when the characters 32 to 255 are sorted by the
  // locale's single-character collation (accents ignored; equal characters in byte order), so entry 255 is
  // the character that sorts last. Locale 0 keeps byte order. Safe to call from several threads at once.
  const std::array<uint8_t, 256>& GetCharMap();
  bool CharMapBuilt() const { return FCharMapBuilt.load(std::memory_order_acquire); }

 private:
  TNORVEXEngineManager* FEngineManager;
  uint32_t FID;
  std::string FName;
  std::string FShortName;
  std::array<uint8_t, 256> FCharMap{};
  std::atomic<bool> FCharMapBuilt{false};
  std::once_flag FCharMapOnce;
};

// The engine manager's locale list: "ANSI Standard" (ID 0) first, then the supported locales sorted by name.
// Filled while the engine starts and cleared when it stops; read without locking in between.
class TNORVEXLocaleList {
 public:
  TNORVEXLocaleList() = default;
  TNORVEXLocaleList(const TNORVEXLocaleList&) = delete;
  TNORVEXLocaleList& operator=(const TNORVEXLocaleList&) = delete;

  // Installs the built-in collation and fills the list afresh (a second call does not add the locales twice).
  // Each table locale, then the German phone-book locale 0x00010407 when 0x0407 is present, all sorted by
  // name (CompareLocales), and "ANSI Standard" / "ANSI" inserted at position 0. The list is replaced only
  // when it is complete.
  void PopulateLocales(TNORVEXEngineManager* engineManager);
  void Clear() { FLocales.clear(); }

  int Count() const { return static_cast<int>(FLocales.size()); }
  TNORVEXLocale* Get(int index) const { return FLocales.at(static_cast<size_t>(index)).get(); }

  // True when a locale of the list has that name, compared ignoring case.
  bool IsValidLocaleConstant(const std::string& name) const;
  // The ID of the first locale whose name equals the name ignoring case; 0 when none (so a caller that must
  // tell "ANSI Standard" from an unknown name asks IsValidLocaleConstant first).
  uint32_t ConvertLocaleConstantToID(const std::string& name) const;
  // The name of the first locale with that ID; empty when none.
  std::string ConvertIDToLocaleConstant(uint32_t id) const;
  // Clears the list, then adds every locale's name with its ID as the line's object, in list order.
  void GetLocaleNames(TNORVEXStringList& list) const;
  // The character map of the locale with that ID; the map of position 0 ("ANSI Standard", byte order) when
  // the ID is unknown, and byte order too while the list is empty.
  const std::array<uint8_t, 256>& GetLocaleCharMap(uint32_t id) const;

 private:
  TNORVEXLocale* Find(uint32_t id) const;

  std::vector<std::unique_ptr<TNORVEXLocale>> FLocales;
};

// True for 0 and every ID the operating-system layer accepts (the built-in locales once installed).
bool IsValidLocale(uint32_t id);

// A locale's conventions for the text conversions of dates, times and numbers.
struct TNORVEXLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 0;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
};

// The default settings of a locale. ID 0 has fixed settings with the ANSI forms ("yyyy-mm-dd", "hh:mm",
// "$"-less currency), whatever the process settings are. Any other ID takes the built-in table's values: the
// clock (hour "hh" with a leading zero, else "h"; " AMPM" after the time for a 12-hour locale) and the
// currency decimals; every other value is the fallback a locale without its own value gets ("$", ",", ".",
// "/", "M/d/yyyy", English names, day names Sunday first). An unknown ID gets the fallbacks throughout
// (12-hour, "h", no currency decimals).
void GetDefaultLocaleSettings(uint32_t id, TNORVEXLocaleSettings& settings);

// Copy the process-wide format settings into the record, and set them from it. The engine manager runs both
// under its locale lock while a table's settings are applied.
void GetLocaleSettings(TNORVEXLocaleSettings& settings);
void SetLocaleSettings(const TNORVEXLocaleSettings& settings);

}  // namespace norvex
