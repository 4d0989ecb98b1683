/*
 * Holds the engine's locales in a sorted list, answers lookups on it by ID or name, and moves
 * formatting conventions between a settings record and the process-wide format settings.
 * PopulateLocales has to run before a lookup can find a locale; until then, and after Clear, the
 * lookups give their not-found results. Each locale builds its character map at the first request
 * and hands out references to it. The settings functions do not touch the list: defaults come from
 * constants and the built-in table.
 */
#include "engine/storage/locales.h"

#include <algorithm>
#include <numeric>

#include "engine/foundation/format_settings.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/storage/comparers.h"
#include "engine/storage/locale_collation.h"

namespace norvex {

namespace {

const std::array<std::string, 12> kShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> kLongMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
const std::array<std::string, 7> kShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<std::string, 7> kLongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
// The day names as a locale numbers them, day 1 being Monday and day 7 Sunday.
const std::array<std::string, 7> kLocaleShortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<std::string, 7> kLocaleLongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};

// A locale's day names Sunday first: its day 7, then days 1 to 6.
std::array<std::string, 7> SundayFirst(const std::array<std::string, 7>& localeDays) {
  // With Monday to Sunday as input, element 6 ("Sun") becomes out[0], element 0 ("Mon") becomes
  // out[1] and element 5 ("Sat") becomes out[6].
  std::array<std::string, 7> out;
  out[0] = localeDays[6];
  for (size_t d = 0; d < 6; ++d) out[d + 1] = localeDays[d];
  return out;
}

// The byte-order map, for a list that holds no locale (the engine is not running).
constexpr std::array<uint8_t, 256> kByteOrderMap = [] {
  std::array<uint8_t, 256> map{};
  for (size_t b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
  return map;
}();

// The sizes are compared first, so names of different length never match, whatever the string
// comparison would say of them: "ANSI Standard " with its trailing space is not "ANSI Standard".
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && OSCompareStrings(0, a.c_str(), b.c_str(), 0, true) == 0;
}

// The format settings have no room for the currency formats and decimals; they are kept here so that
// GetLocaleSettings gives back what SetLocaleSettings was given.
struct CurrencyNumbers {
  // Guards the three numbers as one group, so that a reader does not mix values of two
  // SetLocaleSettings calls.
  std::mutex Lock;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  int32_t CurrencyDecimals = 2;
};

CurrencyNumbers& ProcessCurrencyNumbers() {
  static CurrencyNumbers numbers;
  return numbers;
}

}  // namespace

TNORVEXLocale::TNORVEXLocale(TNORVEXEngineManager* engineManager, uint32_t id, std::string name,
                             std::string shortName)
    : FEngineManager(engineManager), FID(id), FName(std::move(name)), FShortName(std::move(shortName)) {}

const std::array<uint8_t, 256>& TNORVEXLocale::GetCharMap() {
  // One caller builds the map while others arriving meanwhile wait here; afterwards the map is not
  // written again, so the returned reference can be read without a lock for as long as the locale
  // lives.
  std::call_once(FCharMapOnce, [this] {
    for (int b = 0; b < 32; ++b) FCharMap[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    std::array<uint8_t, 224> chars{};
    std::iota(chars.begin(), chars.end(), static_cast<uint8_t>(32));
    if (FID != NORVEX_LOCALE_ANSI) {
      // Stable over byte order: characters the locale holds equal keep their byte order.
      std::stable_sort(chars.begin(), chars.end(), [this](uint8_t a, uint8_t b) {
        return CompareLocaleChars({FID, static_cast<char>(a)}, {FID, static_cast<char>(b)}) < 0;
      });
    }
    // The 224 sorted characters fill the rest of the map: chars[0] lands in entry 32 and
    // chars[223] in entry 255.
    std::copy(chars.begin(), chars.end(), FCharMap.begin() + 32);
    // Set after the copy with release order: a thread that reads true through CharMapBuilt also
    // sees the finished map.
    FCharMapBuilt.store(true, std::memory_order_release);
  });
  return FCharMap;
}

void TNORVEXLocaleList::PopulateLocales(TNORVEXEngineManager* engineManager) {
  InstallLocaleCollation();
  std::vector<std::unique_ptr<TNORVEXLocale>> locales;
  for (const TNORVEXBuiltInLocale& l : BuiltInLocales()) {
    if (l.ShortName[0] == '\0') continue;  // as the system's enumeration: no abbreviation, no locale
    locales.push_back(std::make_unique<TNORVEXLocale>(engineManager, l.ID, l.Name, l.ShortName));
    // The low half of an ID is the language, the high half the sort. 0x0407 splits into primary
    // language 7 and sublanguage 1 (1 * 1024 + 7); requiring a zero high half keeps an entry that
    // already carries a sort from adding the phone-book locale.
    const uint16_t language = static_cast<uint16_t>(l.ID & 0xFFFF);
    if (OSPrimaryLanguageID(language) == 7 && OSSubLanguageID(language) == 1 && (l.ID >> 16) == 0) {
      const uint32_t phoneBook = OSLocaleID(OSLanguageID(7, 1), 1);
      locales.push_back(
          std::make_unique<TNORVEXLocale>(engineManager, phoneBook, "German (German Phone Book)", "DEP"));
    }
  }
  std::stable_sort(locales.begin(), locales.end(),
                   [](const auto& a, const auto& b) { return CompareLocales(*a, *b) < 0; });
  // Inserted after the sort, because by name it would not stay in front: "Afrikaans" sorts before
  // it when case is ignored. GetLocaleCharMap relies on finding it at position 0.
  locales.insert(locales.begin(),
                 std::make_unique<TNORVEXLocale>(engineManager, NORVEX_LOCALE_ANSI, "ANSI Standard", "ANSI"));
  // Destroys the locales of the former list, so pointers from Get and references to their maps
  // must not be used after this.
  FLocales = std::move(locales);
}

TNORVEXLocale* TNORVEXLocaleList::Find(uint32_t id) const {
  for (const auto& l : FLocales)
    if (l->ID() == id) return l.get();
  return nullptr;
}

bool TNORVEXLocaleList::IsValidLocaleConstant(const std::string& name) const {
  return std::any_of(FLocales.begin(), FLocales.end(),
                     [&name](const auto& l) { return SameNameIgnoringCase(l->Name(), name); });
}

uint32_t TNORVEXLocaleList::ConvertLocaleConstantToID(const std::string& name) const {
  for (const auto& l : FLocales)
    if (SameNameIgnoringCase(l->Name(), name)) return l->ID();
  return 0;
}

std::string TNORVEXLocaleList::ConvertIDToLocaleConstant(uint32_t id) const {
  const TNORVEXLocale* l = Find(id);
  return l != nullptr ? l->Name() : std::string();
}

void TNORVEXLocaleList::GetLocaleNames(TNORVEXStringList& list) const {
  list.Clear();
  for (const auto& l : FLocales) list.AddObject(l->Name(), l->ID());
}

const std::array<uint8_t, 256>& TNORVEXLocaleList::GetLocaleCharMap(uint32_t id) const {
  TNORVEXLocale* l = Find(id);
  if (l == nullptr) {
    // An empty list has no front() to fall back on; the constant has static storage, so it can be
    // returned by reference.
    if (FLocales.empty()) return kByteOrderMap;
    l = FLocales.front().get();
  }
  return l->GetCharMap();
}

bool IsValidLocale(uint32_t id) { return id == NORVEX_LOCALE_ANSI || OSValidLocale(id); }

// The common part and either branch together assign every field of the record, so a record that
// was used before keeps none of its old values.
void GetDefaultLocaleSettings(uint32_t id, TNORVEXLocaleSettings& settings) {
  settings.ShortMonthNames = kShortMonthNames;
  settings.LongMonthNames = kLongMonthNames;
  settings.CurrencyFormat = 0;
  settings.NegCurrFormat = 0;
  settings.ThousandSeparator = ',';
  settings.DecimalSeparator = '.';
  settings.TimeSeparator = ':';
  settings.TimeAMString = "AM";
  settings.TimePMString = "PM";
  if (id == NORVEX_LOCALE_ANSI) {
    settings.ShortDayNames = kShortDayNames;
    settings.LongDayNames = kLongDayNames;
    settings.CurrencyString.clear();
    settings.CurrencyDecimals = 2;
    settings.DateSeparator = '-';
    settings.ShortDateFormat = "yyyy-mm-dd";
    settings.LongDateFormat = "dddd, mmmm dd, yyyy";
    settings.ShortTimeFormat = "hh:mm";
    settings.LongTimeFormat = "hh:mm:ss";
    return;
  }
  // Null for an ID the table does not hold, which is why each read of l below is guarded.
  const TNORVEXBuiltInLocale* l = FindBuiltInLocale(id);
  settings.ShortDayNames = SundayFirst(kLocaleShortDayNames);
  settings.LongDayNames = SundayFirst(kLocaleLongDayNames);
  NORVEX_STRING_ASSIGN_WARNING_OFF
  settings.CurrencyString = "$";
  NORVEX_STRING_ASSIGN_WARNING_ON
  settings.CurrencyDecimals = l != nullptr ? l->CurrencyDigits : 0;
  settings.DateSeparator = '/';
  settings.ShortDateFormat = "M/d/yyyy";
  settings.LongDateFormat = "dddd, MMMM dd, yyyy";
  // A 12-hour locale with a leading zero gets "hh" and " AMPM", hence "hh:mm AMPM" and "hh:mm:ss
  // AMPM"; with l null both conditions fail and the short form is "h:mm AMPM".
  const std::string hour = l != nullptr && l->HourLeadingZero ? "hh" : "h";
  const std::string suffix = l != nullptr && l->Hour24 ? "" : " AMPM";
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
}

void GetLocaleSettings(TNORVEXLocaleSettings& settings) {
  // Holding the pointer keeps the settings object alive during the copy, and the fields taken from
  // it come from that one object.
  const std::shared_ptr<const TNORVEXFormatSettings> f = GetFormatSettings();
  settings.CurrencyString = f->CurrencyString;
  settings.ThousandSeparator = f->ThousandSeparator;
  settings.DecimalSeparator = f->DecimalSeparator;
  settings.DateSeparator = f->DateSeparator;
  settings.ShortDateFormat = f->ShortDateFormat;
  settings.LongDateFormat = f->LongDateFormat;
  settings.TimeSeparator = f->TimeSeparator;
  settings.TimeAMString = f->TimeAMString;
  settings.TimePMString = f->TimePMString;
  settings.ShortTimeFormat = f->ShortTimeFormat;
  settings.LongTimeFormat = f->LongTimeFormat;
  settings.ShortMonthNames = f->ShortMonthNames;
  settings.LongMonthNames = f->LongMonthNames;
  settings.ShortDayNames = f->ShortDayNames;
  settings.LongDayNames = f->LongDayNames;
  CurrencyNumbers& n = ProcessCurrencyNumbers();
  // This lock covers the three numbers but not the format settings read above; a caller that needs
  // both halves from the same SetLocaleSettings call has to keep writers out itself.
  std::lock_guard<std::mutex> guard(n.Lock);
  settings.CurrencyFormat = n.CurrencyFormat;
  settings.NegCurrFormat = n.NegCurrFormat;
  settings.CurrencyDecimals = n.CurrencyDecimals;
}

void SetLocaleSettings(const TNORVEXLocaleSettings& settings) {
  TNORVEXFormatSettings f = *GetFormatSettings();  // keeps what the record does not carry (century window)
  f.CurrencyString = settings.CurrencyString;
  f.ThousandSeparator = settings.ThousandSeparator;
  f.DecimalSeparator = settings.DecimalSeparator;
  f.DateSeparator = settings.DateSeparator;
  f.ShortDateFormat = settings.ShortDateFormat;
  f.LongDateFormat = settings.LongDateFormat;
  f.TimeSeparator = settings.TimeSeparator;
  f.TimeAMString = settings.TimeAMString;
  f.TimePMString = settings.TimePMString;
  f.ShortTimeFormat = settings.ShortTimeFormat;
  f.LongTimeFormat = settings.LongTimeFormat;
  f.ShortMonthNames = settings.ShortMonthNames;
  f.LongMonthNames = settings.LongMonthNames;
  f.ShortDayNames = settings.ShortDayNames;
  f.LongDayNames = settings.LongDayNames;
  SetFormatSettings(f);
  CurrencyNumbers& n = ProcessCurrencyNumbers();
  std::lock_guard<std::mutex> guard(n.Lock);
  n.CurrencyFormat = settings.CurrencyFormat;
  n.NegCurrFormat = settings.NegCurrFormat;
  n.CurrencyDecimals = settings.CurrencyDecimals;
}

}  // namespace norvex
