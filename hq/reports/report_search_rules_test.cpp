/*
 * Table-driven tests for the search rules: each test walks a local array of cases, names the
 * current case with SCOPED_TRACE and compares with EXPECT, so one bad case is reported by name and
 * the later ones still run. The tests share no state, may run in any order and open no window,
 * table or server. The rows also pin the order in which the rules are tried and their answers for
 * empty or malformed text.
 */
#include "hq/reports/report_search_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvex {
namespace {

using O = TSearchOperator;
using K = TSearchPanelKind;
using T = TSearchDataType;

TEST(SearchPanelKind, ByDataTypeOperatorAndLookup) {
  struct Case {
    T type;
    O op;
    bool lookup;
    K kind;
  };
  // The data type is judged before the lookup flag: a Date with GreaterOrEqual stays DateSimple
  // although its flag is true. Date and DateTime differ only for the two between operators; a
  // DateTime with Less or InList gets the same panel as a Date.
  const Case cases[] = {
      {T::Date, O::Equal, false, K::DateSimple},           {T::Date, O::GreaterOrEqual, true, K::DateSimple},
      {T::Date, O::Between, false, K::DateBetween},        {T::Date, O::NotBetween, false, K::DateBetween},
      {T::Date, O::InList, false, K::DateList},            {T::Date, O::NotInList, false, K::DateList},
      {T::DateTime, O::Less, false, K::DateSimple},        {T::DateTime, O::Between, false, K::DateTimeBetween},
      {T::DateTime, O::NotBetween, true, K::DateTimeBetween}, {T::DateTime, O::InList, false, K::DateList},
      {T::Text, O::Equal, true, K::LookupSimple},          {T::Text, O::BeginsWith, true, K::LookupSimple},
      {T::Text, O::Between, true, K::LookupBetween},       {T::Integer, O::NotBetween, true, K::LookupBetween},
      {T::Text, O::InList, true, K::LookupList},           {T::Text, O::NotInList, true, K::LookupList},
      {T::Integer, O::Equal, false, K::Platform},          {T::Text, O::Between, false, K::Platform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(SearchOperatorName(c.op)) + " type " + std::to_string(static_cast<int>(c.type)) +
                 (c.lookup ? " lookup" : ""));
    EXPECT_EQ(SearchPanelKindFor(c.type, c.op, c.lookup), c.kind);
  }
}

TEST(SelectedFields, ColumnsUntilTheFirstBadOne) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // The last semicolon is optional, and the width may be empty ("A,;") while the name may not. A
  // bad column in the middle keeps those before it and drops the good ones after it.
  const Case cases[] = {
      {"Code,10;Name,30", {"Code\t10\tCode", "Name\t30\tName"}},
      {"Code,10;Name,30;", {"Code\t10\tCode", "Name\t30\tName"}},
      {"Code,10", {"Code\t10\tCode"}},
      {"Code", {}},
      {",10;", {}},
      {"A,;", {"A\t\tA"}},
      {"Code,10;,5;Name,30", {"Code\t10\tCode"}},
      // A comma only after the semicolon ends the reading.
      {"Code;Name,30", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Goes through both functions, so an error in the splitting or in the joining shows here. The
    // third part of each line repeats the field name, because the text gives no title.
    EXPECT_EQ(LookupColumnLines(ParseSelectedFields(c.text)), c.lines);
  }
}

TEST(LookupTableName, OnlyBareNames) {
  struct Case {
    const char* name;
    bool bare;
  };
  // Only the characters are judged: an empty name passes, so a true answer does not mean that
  // there is a name. The backslash is refused whatever the platform's own separator is.
  const Case cases[] = {{"Store", true},      {"Import Batch", true}, {"../Store", false}, {"data\\Store", false},
                        {"c:Store", false},   {"/etc/Store", false},  {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBareLookupTableName(c.name), c.bare);
  }
}

TEST(SearchDates, WrittenAndReadInTheCriteriaForms) {
  struct Case {
    QDateTime value;
    const char* text;
  };
  // Midnight is exact: one second past it already brings the time, as 12:00:01 AM. Month, day and
  // hour have no leading zero, minutes and seconds have two digits, and noon stays 12 with PM.
  const Case cases[] = {
      {QDateTime(QDate(2024, 3, 5), QTime(0, 0)), "3/5/2024"},
      {QDateTime(QDate(2024, 3, 5), QTime(13, 2, 3)), "3/5/2024 1:02:03 PM"},
      {QDateTime(QDate(2024, 12, 31), QTime(0, 0, 1)), "12/31/2024 12:00:01 AM"},
      {QDateTime(QDate(1999, 1, 9), QTime(12, 30, 0)), "1/9/1999 12:30:00 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SearchDateTimeText(c.value).toStdString(), c.text);
    // Reading must undo writing: "3/5/2024" has no time and comes back as midnight, the value it
    // was written from.
    EXPECT_EQ(ReadSearchDateTime(c.text), c.value);
  }
  EXPECT_FALSE(ReadSearchDateTime("not a date").isValid());
}

// "Page  7 " leaves "  7 " after four characters, trimmed to 7. "Page" leaves nothing and gives 0,
// while "Pages" leaves "s" and keeps 4. "Page -3" keeps 4 too, so a negative count is treated like
// text that is no number.
TEST(LastPage, FromTheStatusTail) {
  struct Case {
    const char* status;
    int last;
  };
  // The current page is 4 in every case.
  const Case cases[] = {{"Page 1", 1}, {"Page 12", 12}, {"Page", 0}, {"Pages", 4}, {"Page x", 4},
                        {"Page  7 ", 7}, {"", 0}, {"Page -3", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(LastPageFromStatus(4, c.status), c.last);
  }
}

}  // namespace
}  // namespace norvex
