/*
 * Checks the locale name and its number against the environment, then the formats that follow from
 * a locale set by override. Because the code under test writes to process-wide state, the fixture
 * saves that state before each test and puts it back afterwards, and the second test also resets
 * it before each locale. Patterns are judged by the text they produce for one fixed moment, not by
 * their letters.
 */
#include "hq/international_formats.h"

#include <gtest/gtest.h>

#include "engine/foundation/date_time_text.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/locales.h"
#include "hq/text_helpers.h"

namespace norvex {
namespace {

// Puts the process-wide formats, the program's patterns and the phone settings back after each case.
class InternationalFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    GetLocaleSettings(FSaved);
    FSavedPhone = PhoneSettings();
  }
  void TearDown() override {
    SetLocaleSettings(FSaved);
    PhoneSettings() = FSavedPhone;
    MyFormats() = TMyFormats{};
    // Without this the last override would stay in force and hide LC_ALL and LANG from later
    // tests.
    SetUserLocaleOverride(std::string());
  }
  // Lists the fields in the same order as the expected texts, which are compared by index.
  static std::vector<std::string> Patterns() {
    const TMyFormats& f = MyFormats();
    return {f.MyLongDateFormat,    f.MyDateDOWFormat, f.MyDateTimeFormat,    f.MyReallyShortDate,
            f.MyReallyShortTime,   f.MyDOWDateTimeFormat, f.MyDOWDateFormat, f.MyDateTimeDOWFormat,
            f.MyReallyLongDOWDateTime};
  }

  TNORVEXLocaleSettings FSaved;
  TPhoneSettings FSavedPhone;
};

TEST_F(InternationalFormats, LocaleNameAndSubLanguage) {
  // The cases cover LC_ALL ahead of LANG, an empty LC_ALL that is passed over, a codeset or
  // modifier that is cut off, and a well-formed name that the table lacks, which keeps its name
  // but gets 0.
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* name;
    int sub;
  } cases[] = {
      {"en_GB.UTF-8", "de_DE.UTF-8", "en_GB", 2}, {nullptr, "fr_CA.UTF-8", "fr_CA", 3},
      {"", "de_AT@euro", "de_AT", 3},             {nullptr, "C", "en_US", 1},
      {"POSIX", nullptr, "en_US", 1},             {nullptr, nullptr, "en_US", 1},
      {"C.UTF-8", nullptr, "en_US", 1},           {nullptr, "fr_BE.ISO-8859-1", "fr_BE", 2},
      {nullptr, "de_DE.UTF-8", "de_DE", 1},       {nullptr, "en_NZ.UTF-8", "en_NZ", 5},
      {nullptr, "xx_YY", "xx_YY", 0},
  };
  for (const Case& c : cases) {
    // Null is swapped for "-" because a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-"));
    test::ScopedEnv all("LC_ALL", c.lcAll);
    test::ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(UserLocaleName(), c.name);
    EXPECT_EQ(SubLanguageOf(UserLocaleName()), c.sub);
  }
  // Comes after the loop, since an override set earlier would take precedence over the variables
  // of every case.
  SetUserLocaleOverride("en_AU");
  EXPECT_EQ(UserLocaleName(), "en_AU");
}

TEST_F(InternationalFormats, PatternsPhoneAndClockByLocale) {
  // Day 5 and month 3 differ, so swapped fields show up; both have one digit, so padding would
  // show too. 14:07 tests the 12-hour clock and the two-digit minute, and the 9 seconds must
  // appear nowhere.
  TNORVEXDateTime moment;
  TryEncodeDate(2024, 3, 5, moment.Date);
  TryEncodeTime(14, 7, 9, 0, moment.Time);
  const std::vector<std::string> us = {"March 5, 2024",
                                       "Mar 5, 2024  Tuesday",
                                       "3/5/2024 2:07 pm",
                                       "3/5/24",
                                       "2:07 p",
                                       "Tuesday - 3/5/2024  2:07 pm",
                                       "Tuesday - 3/5/2024",
                                       "3/5/2024  2:07 pm   Tuesday",
                                       "Tuesday March 5, 2024 2:07pm"};
  const std::vector<std::string> dayFirst = {"5 March 2024",
                                             "5 Mar 2024, Tuesday",
                                             "5/3/2024 2:07 pm",
                                             "5/3/24",
                                             "2:07 p",
                                             "Tuesday - 5/3/2024  2:07 pm",
                                             "Tuesday - 5/3/2024",
                                             "5/3/2024  2:07 pm   Tuesday",
                                             "Tuesday 5 March 2024 2:07pm"};
  struct Case {
    const char* locale;
    const std::vector<std::string>* texts;  // null: every pattern empty
    int style;
    int length;
    int negCurr;  // -1: left as it was
  } cases[] = {
      {"en_US", &us, 0, 10, 1},       {"en_GB", &dayFirst, 1, 11, -1}, {"en_AU", &dayFirst, 2, 10, 1},
      {"fr_CA", &dayFirst, 2, 10, 1}, {"de_DE", &us, 0, 10, 1},        {"en_NZ", nullptr, 0, 0, -1},
      {"en_IE", &dayFirst, 3, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // Each round starts from the saved settings, so nothing one locale sets can pass for the work
    // of the next.
    SetLocaleSettings(FSaved);
    TNORVEXLocaleSettings before = FSaved;
    before.NegCurrFormat = 7;  // a value none of the locales gives
    before.ShortTimeFormat = "hh:mm";
    SetLocaleSettings(before);
    // SetMyInternationalFormats leaves the patterns alone for en_NZ (number 5); without this reset
    // they would still be those of de_DE, the case before it. The phone settings are cleared for
    // the same reason.
    MyFormats() = TMyFormats{};
    PhoneSettings() = TPhoneSettings{};
    SetUserLocaleOverride(c.locale);
    SetMyInternationalFormats();

    const std::vector<std::string> patterns = Patterns();
    for (size_t i = 0; i < patterns.size(); ++i) {
      SCOPED_TRACE(i);
      // An empty pattern is compared as it stands, so the check doesn't depend on what
      // FormatDateTime makes of one.
      if (c.texts == nullptr) EXPECT_EQ(patterns[i], "");
      else EXPECT_EQ(FormatDateTime(patterns[i], moment), (*c.texts)[i]);
    }
    EXPECT_EQ(PhoneSettings().Style, c.style);
    EXPECT_EQ(PhoneSettings().Length, c.length);
    TNORVEXLocaleSettings after;
    GetLocaleSettings(after);
    EXPECT_EQ(after.TimeAMString, "am");
    EXPECT_EQ(after.TimePMString, "pm");
    // "hh:mm" is the value planted above; finding it again shows that an unsupported locale leaves
    // the time format alone, though the am and pm texts are still set.
    EXPECT_EQ(after.ShortTimeFormat, c.texts == nullptr ? "hh:mm" : "h:mm am/pm");
    EXPECT_EQ(after.NegCurrFormat, c.negCurr < 0 ? 7 : c.negCurr);
  }
}

}  // namespace
}  // namespace norvex
