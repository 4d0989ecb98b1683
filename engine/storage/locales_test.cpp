/*
 * Checks the locale list, its name and ID lookups, the character maps and the settings functions
 * against frozen expected values. The LocaleList fixture fills a fresh list for each test, which
 * also installs the collation that the maps are sorted by. The LocaleSettings fixture puts the
 * process-wide settings back after each test, since they outlive it. Tables of cases run in loops
 * with a trace of the name or ID, so a failure tells which row it belongs to.
 */
#include "engine/storage/locales.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/format_settings.h"
#include "engine/storage/comparers.h"
#include "engine/storage/locale_collation.h"

namespace norvex {
namespace {

class LocaleList : public ::testing::Test {
 protected:
  // The locale constructor stores the manager pointer and no test here reads it, so null is
  // enough.
  void SetUp() override { FList.PopulateLocales(nullptr); }

  // Writes the entries from the given one to 255 as two uppercase hex digits each, so that a map
  // compares as one string; from 32 on that is 224 entries and 448 digits.
  static std::string Hex(const std::array<uint8_t, 256>& map, int from) {
    std::string out;
    char byte[3];
    for (int i = from; i < 256; ++i) {
      std::snprintf(byte, sizeof(byte), "%02X", map[static_cast<size_t>(i)]);
      out += byte;
    }
    return out;
  }

  TNORVEXLocaleList FList;
};

struct Entry {
  uint32_t id;
  const char* name;
  const char* shortName;
};

// The whole list in its order: "ANSI Standard" first, then by name.
const Entry kExpectedList[] = {
    {0x00000000, "ANSI Standard", "ANSI"},
    {0x00000436, "Afrikaans", "AFK"},
    {0x0000042D, "Basque", "EUQ"},
    {0x00000403, "Catalan", "CAT"},
    {0x00000406, "Danish", "DAN"},
    {0x00000813, "Dutch (Belgian)", "NLB"},
    {0x00000413, "Dutch (Standard)", "NLD"},
    {0x00000C09, "English (Australian)", "ENA"},
    {0x00001009, "English (Canadian)", "ENC"},
    {0x00001809, "English (Ireland)", "ENI"},
    {0x00001409, "English (New Zealand)", "ENZ"},
    {0x00000809, "English (United Kingdom)", "ENG"},
    {0x00000409, "English (United States)", "ENU"},
    {0x0000040B, "Finnish", "FIN"},
    {0x0000080C, "French (Belgian)", "FRB"},
    {0x00000C0C, "French (Canadian)", "FRC"},
    {0x0000040C, "French (Standard)", "FRA"},
    {0x0000100C, "French (Swiss)", "FRS"},
    {0x00000456, "Galician", "GLC"},
    {0x00000C07, "German (Austrian)", "DEA"},
    {0x00010407, "German (German Phone Book)", "DEP"},
    {0x00000407, "German (Standard)", "DEU"},
    {0x00000807, "German (Swiss)", "DES"},
    {0x0000040F, "Icelandic", "ISL"},
    {0x00000421, "Indonesian", "IND"},
    {0x00000410, "Italian (Standard)", "ITA"},
    {0x00000810, "Italian (Swiss)", "ITS"},
    {0x0000043E, "Malay (Malaysia)", "MSL"},
    {0x00000414, "Norwegian (Bokmal)", "NOR"},
    {0x00000814, "Norwegian (Nynorsk)", "NON"},
    {0x00000416, "Portuguese (Brazilian)", "PTB"},
    {0x00000816, "Portuguese (Standard)", "PTG"},
    {0x0000080A, "Spanish (Mexican)", "ESM"},
    {0x00000C0A, "Spanish (Modern Sort)", "ESN"},
    {0x0000040A, "Spanish (Traditional Sort)", "ESP"},
    {0x00000441, "Swahili", "SWK"},
    {0x0000041D, "Swedish", "SVE"},
    {0x0000081D, "Swedish (Finland)", "SVF"},
};

TEST_F(LocaleList, OrderAndPhoneBookEntry) {
  // Stops the test on a mismatch, because the loop below indexes the expected table by list
  // position and a longer list would read past its end.
  ASSERT_EQ(FList.Count(), static_cast<int>(std::size(kExpectedList)));
  for (int i = 0; i < FList.Count(); ++i) {
    const Entry& e = kExpectedList[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(FList.Get(i)->ID(), e.id);
    EXPECT_EQ(FList.Get(i)->Name(), e.name);
    EXPECT_EQ(FList.Get(i)->ShortName(), e.shortName);
    // Starts at 2, since positions 0 and 1 are not in name order: "ANSI Standard" is put in front
    // of "Afrikaans" regardless. The exact -1 also rules out neighbours that compare equal.
    if (i >= 2) {
      EXPECT_EQ(CompareLocales(*FList.Get(i - 1), *FList.Get(i)), -1);
    }
  }
  // The phone-book sort is a sort ID over the German language ID.
  EXPECT_EQ(NORVEX_LOCALE_GERMAN_PHONE_BOOK, OSLocaleID(OSLanguageID(7, 1), 1));
}

TEST_F(LocaleList, PopulatingAgainDoesNotDuplicateAndClearEmpties) {
  const int count = FList.Count();
  FList.PopulateLocales(nullptr);
  EXPECT_EQ(FList.Count(), count);
  FList.Clear();
  EXPECT_EQ(FList.Count(), 0);
  TNORVEXStringList names;
  // A line already present shows that GetLocaleNames clears the target even when it has no locale
  // to add.
  names.Add("stale");
  FList.GetLocaleNames(names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_FALSE(FList.IsValidLocaleConstant("ANSI Standard"));
  // 0x0409 has a sorted map while the list is filled, so the identity here shows that an empty
  // list falls back to the byte-order map.
  const std::array<uint8_t, 256>& map = FList.GetLocaleCharMap(0x0409);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(map[static_cast<size_t>(b)], b);
}

TEST_F(LocaleList, LookupsByNameIgnoreCase) {
  struct Case {
    const char* name;
    bool valid;
    uint32_t id;
  };
  // The valid column tells the rows with ID 0 apart: the first two are the real locale 0, while an
  // unknown or empty name, a trailing space and the short name give 0 as the not-found result.
  const Case cases[] = {
      {"ANSI Standard", true, 0},
      {"ansi standard", true, 0},
      {"german (german phone book)", true, NORVEX_LOCALE_GERMAN_PHONE_BOOK},
      {"ENGLISH (UNITED STATES)", true, 0x0409},
      {"Spanish (traditional sort)", true, 0x040A},
      {"Klingon", false, 0},  // unknown names also give 0: ask IsValidLocaleConstant first
      {"", false, 0},
      {"ANSI Standard ", false, 0},
      {"ANSI", false, 0},  // short names are not locale constants
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FList.IsValidLocaleConstant(c.name), c.valid);
    EXPECT_EQ(FList.ConvertLocaleConstantToID(c.name), c.id);
  }
  EXPECT_EQ(FList.ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(FList.ConvertIDToLocaleConstant(NORVEX_LOCALE_GERMAN_PHONE_BOOK), "German (German Phone Book)");
  EXPECT_EQ(FList.ConvertIDToLocaleConstant(0x0419), "");

  TNORVEXStringList names;
  FList.GetLocaleNames(names);
  ASSERT_EQ(names.Count(), FList.Count());
  for (int i = 0; i < names.Count(); ++i) {
    EXPECT_EQ(names.Get(i), kExpectedList[i].name);
    EXPECT_EQ(names.GetObject(i), kExpectedList[i].id);
  }
}

TEST_F(LocaleList, ValidLocales) {
  EXPECT_TRUE(IsValidLocale(0));
  EXPECT_TRUE(IsValidLocale(0x0409));
  EXPECT_TRUE(IsValidLocale(NORVEX_LOCALE_GERMAN_PHONE_BOOK));
  EXPECT_FALSE(IsValidLocale(0x0419));
  // The German language with sort 2: the language half is known, but the ID is accepted or refused
  // as a whole, so the high half counts too.
  EXPECT_FALSE(IsValidLocale(0x00020407));
}

// The character maps: the characters 32 to 255 in collation order (entries 0 to 31 are the identity). The
// cursor builds key ranges from them, so they are frozen here; ties of the collation keep byte order.
TEST_F(LocaleList, CharacterMapsAreFrozen) {
  // 96 entries, 32 to 127, in three rows of 64 digits; they are expected to be the same for each
  // locale tested below, so they are written once.
  const std::string kSymbolsAndDigits =
      "7F818D8F909DAD272D969720A05F2C3B3A21A13FBF2E85B791928222939484AB"
      "BB8B9B28295B5D7B7DA7B6402A2F5C2623258986879560B45E88A8B8AF7E98B0"
      "A9AE992BB1F7D73C3D3EAC7CA6A4A224A3A5803031B9BDBC32B233B3BE343536";
  struct Golden {
    uint32_t id;
    const char* letters;  // the map from entry 128 on
  };
  // Each letters string has four rows of 64 digits, 128 entries, which with the 96 shared ones
  // makes the 224 that Hex returns. No two strings are equal, so a map built with another locale's
  // collation would fail.
  const Golden golden[] = {
      {0x0409,
       "37383961AAE0E1E2E3E4E541C0C1C2C3C4C5E6C6624263E743C764F044D065E8"
       "E9EAEB45C8C9CACB6683466747684869ECEDEEEF49CCCDCECF6A4A6B4B6C4C6D"
       "4D6EF14ED16FBAF2F3F4F5F6F84FD2D3D4D5D6D89C8C705071517252739A538A"
       "DF745475F9FAFBFC55D9DADBDC76567757785879FDFF599FDD7A9E5A8EFEDEB5"},
      {NORVEX_LOCALE_GERMAN_PHONE_BOOK,
       "37383961AAE0E1E2E3E541C0C1C2C3C5E4E6C4C6624263E743C764F044D065E8"
       "E9EAEB45C8C9CACB6683466747684869ECEDEEEF49CCCDCECF6A4A6B4B6C4C6D"
       "4D6EF14ED16FBAF2F3F4F5F84FD2D3D4D5D89CF68CD6705071517252739A538A"
       "DF745475F9FAFB55D9DADBFCDC76567757785879FDFF599FDD7A9E5A8EFEDEB5"},
      {0x040A,
       "37383961AAE0E1E2E3E4E541C0C1C2C3C4C5E6C6624263E743C764F044D065E8"
       "E9EAEB45C8C9CACB6683466747684869ECEDEEEF49CCCDCECF6A4A6B4B6C4C6D"
       "4D6E4EF1D16FBAF2F3F4F5F6F84FD2D3D4D5D6D89C8C705071517252739A538A"
       "DF745475F9FAFBFC55D9DADBDC76567757785879FDFF599FDD7A9E5A8EFEDEB5"},
      {0x041D,
       "37383961AAE0E1E2E341C0C1C2C3624263E743C764F044D065E8E9EAEB45C8C9"
       "CACB6683466747684869ECEDEEEF49CCCDCECF6A4A6B4B6C4C6D4D6EF14ED16F"
       "BAF2F3F4F54FD2D3D4D59C8C705071517252739A538ADF745475F9FAFB55D9DA"
       "DB76567757785879FCFDFF599FDCDD7A9E5A8EE5C5E4E6C4C6F6F8D6D8FEDEB5"},
      {0x0406,
       "37383961AAE0E1E2E341C0C1C2C3624263E743C764F044D065E8E9EAEB45C8C9"
       "CACB6683466747684869ECEDEEEF49CCCDCECF6A4A6B4B6C4C6D4D6EF14ED16F"
       "BAF2F3F4F54FD2D3D4D59C8C705071517252739A538ADF745475F9FAFBFC55D9"
       "DADBDC76567757785879FDFF599FDD7A9E5A8EE4E6C4C6F6F8D6D8E5C5FEDEB5"},
      {0x040F,
       "37383961AAE0E2E3E541C0C2C3C5E1C1624263E743C76444F0D065E8EAEB45C8"
       "CACBE9C96683466747684869ECEEEF49CCCECFEDCD6A4A6B4B6C4C6D4D6EF14E"
       "D16FBAF2F4F54FD2D4D59C8CF3D3705071517252739A538ADF745475F9FBFC55"
       "D9DBDCFADA76567757785879FF599FFDDD7A9E5A8EFEDEE4E6C4C6F6F8D6D8B5"},
  };
  for (const Golden& g : golden) {
    SCOPED_TRACE(FList.ConvertIDToLocaleConstant(g.id));
    const std::array<uint8_t, 256>& map = FList.GetLocaleCharMap(g.id);
    for (int b = 0; b < 32; ++b) EXPECT_EQ(map[static_cast<size_t>(b)], b);
    EXPECT_EQ(Hex(map, 32), kSymbolsAndDigits + g.letters);
    EXPECT_EQ(&FList.GetLocaleCharMap(g.id), &map) << "built once";
  }
}

TEST_F(LocaleList, AnsiAndUnknownLocalesKeepByteOrder) {
  const std::array<uint8_t, 256>& ansi = FList.GetLocaleCharMap(0);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ansi[static_cast<size_t>(b)], b);
  // Addresses are compared because contents could not tell the cases apart: an unknown ID must
  // give the map of the locale at position 0 itself, not the separate byte-order constant.
  EXPECT_EQ(&FList.GetLocaleCharMap(0x0419), &ansi);
}

TEST_F(LocaleList, CharMapBuiltOnceUnderConcurrentFirstUse) {
  // A locale outside the list, so that nothing has asked for its map before the threads do.
  TNORVEXLocale locale(nullptr, 0x041D, "Swedish", "SVE");
  EXPECT_FALSE(locale.CharMapBuilt());
  // Sized before the threads start: each thread writes its own element, so the vectors need no
  // lock and do not reallocate meanwhile.
  std::vector<const std::array<uint8_t, 256>*> seen(4);
  std::vector<std::array<uint8_t, 256>> copies(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      seen[i] = &locale.GetCharMap();
      // Copied right after the call, inside the thread: a map handed out before it was finished
      // could differ from the other copies.
      copies[i] = *seen[i];
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(locale.CharMapBuilt());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(copies[i], copies[0]);
  // The list's Swedish locale is another object, whose map is built by this thread alone, so it
  // serves as the reference.
  EXPECT_EQ(copies[0], FList.GetLocaleCharMap(0x041D));
}

class LocaleSettings : public ::testing::Test {
 protected:
  // The reset comes first, so that the record read back holds the default text fields. The
  // currency numbers live in a static of locales.cpp, outside the format settings, and are put
  // back to their initial 0, 0 and 2 through SetLocaleSettings.
  void TearDown() override {
    ResetFormatSettings();
    TNORVEXLocaleSettings restore;
    GetLocaleSettings(restore);
    restore.CurrencyFormat = 0;
    restore.NegCurrFormat = 0;
    restore.CurrencyDecimals = 2;
    SetLocaleSettings(restore);
  }
};

TEST_F(LocaleSettings, AnsiDefaultsWhateverTheProcessSettings) {
  // Process settings that differ from the ANSI defaults in date form, separators and clock; if one
  // of them leaked into the defaults, a check below would fail.
  TNORVEXFormatSettings german;
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = '.';
  german.DecimalSeparator = ',';
  german.ShortTimeFormat = "h:mm AMPM";
  SetFormatSettings(german);

  TNORVEXLocaleSettings s;
  GetDefaultLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(LocaleSettings, OtherLocalesDeriveTheClockFromTheirFlags) {
  struct Case {
    uint32_t id;
    const char* shortTime;
    const char* longTime;
    int currencyDecimals;
  };
  // The rows cover the four combinations of the two clock flags, leading zero and 24-hour, plus a
  // second German ID and an ID the table lacks.
  const Case cases[] = {
      {0x0409, "h:mm AMPM", "h:mm:ss AMPM", 2},         // 12-hour, no leading zero
      {0x0407, "hh:mm", "hh:mm:ss", 2},                 // 24-hour, leading zero
      {NORVEX_LOCALE_GERMAN_PHONE_BOOK, "hh:mm", "hh:mm:ss", 2},
      {0x040A, "h:mm", "h:mm:ss", 2},                   // 24-hour, no leading zero
      {0x080A, "hh:mm AMPM", "hh:mm:ss AMPM", 2},       // 12-hour, leading zero
      {0x0419, "h:mm AMPM", "h:mm:ss AMPM", 0},         // unknown: every fallback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TNORVEXLocaleSettings s;
    GetDefaultLocaleSettings(c.id, s);
    EXPECT_EQ(s.ShortTimeFormat, c.shortTime);
    EXPECT_EQ(s.LongTimeFormat, c.longTime);
    EXPECT_EQ(s.CurrencyDecimals, c.currencyDecimals);
    // From here on the expected values do not depend on the locale; the unknown ID gets them as
    // well.
    EXPECT_EQ(s.CurrencyString, "$");
    EXPECT_EQ(s.DateSeparator, '/');
    EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
    EXPECT_EQ(s.ShortDayNames, (std::array<std::string, 7>{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
    EXPECT_EQ(s.LongDayNames[0], "Sunday");
    EXPECT_EQ(s.LongDayNames[6], "Saturday");
  }
}

TEST_F(LocaleSettings, SetThenGetRoundTripsThroughTheProcessSettings) {
  TNORVEXLocaleSettings ansi;
  GetDefaultLocaleSettings(0, ansi);
  // 3, 8 and 4 differ from the initial 0, 0 and 2 and from the zeros of a new record, so numbers
  // that were not stored or not read back would show.
  ansi.CurrencyFormat = 3;
  ansi.NegCurrFormat = 8;
  ansi.CurrencyDecimals = 4;
  SetLocaleSettings(ansi);
  EXPECT_EQ(GetFormatSettings()->ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(GetFormatSettings()->DateSeparator, '-');

  TNORVEXLocaleSettings back;
  GetLocaleSettings(back);
  EXPECT_EQ(back.ShortDateFormat, ansi.ShortDateFormat);
  EXPECT_EQ(back.LongDateFormat, ansi.LongDateFormat);
  EXPECT_EQ(back.ShortTimeFormat, ansi.ShortTimeFormat);
  EXPECT_EQ(back.CurrencyString, ansi.CurrencyString);
  EXPECT_EQ(back.LongMonthNames, ansi.LongMonthNames);
  // These three come back from the static in locales.cpp, the fields above from the format
  // settings.
  EXPECT_EQ(back.CurrencyFormat, 3);
  EXPECT_EQ(back.NegCurrFormat, 8);
  EXPECT_EQ(back.CurrencyDecimals, 4);
}

}  // namespace
}  // namespace norvex
