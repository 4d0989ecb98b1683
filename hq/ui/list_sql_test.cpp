/*
 * Pins the exact text of the SQL pieces a list window puts together: find conditions, filter
 * lines, sort lines and the base SELECT. The find, filter and date tests run a table of cases in a
 * loop, with SCOPED_TRACE naming the row that fails. Whole strings are compared, blanks included,
 * so a change of spacing in a builder fails here even where the SQL would mean the same. The date
 * test alone changes process-wide format settings and puts them back within the pass; the others
 * need no setup, and none opens a database.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/foundation/format_settings.h"
#include "hq/ui/list_sql.h"

namespace norvex {
namespace {

TEST(ListSql, FindConditions) {
  struct Case {
    const char* field;
    TFindKind kind;
    const char* value;
    const char* condition;  // nullptr: no find
  };
  // The pairs sit on either side of a limit. "Al Smith" has its first blank at position 3 and is
  // split over two fields, while "A Smith" has it at position 2 and stays one pattern. -2147483648
  // is the smallest 32-bit integer and is taken; 2147483648 is one past the largest and gives no
  // condition. $1F shows that the number is converted, not copied: it comes out as 31.
  const Case cases[] = {
      {"Name", TFindKind::Text, "ab", "WHERE ( UPPER(\"Name\" )  LIKE '%AB%')"},
      {"Name", TFindKind::Text, "o'brien", "WHERE ( UPPER(\"Name\" )  LIKE '%O''BRIEN%')"},
      {"Name", TFindKind::Text, "crème", "WHERE ( UPPER(\"Name\" )  LIKE '%CRÈME%')"},
      {"Last Name", TFindKind::Text, "Smith John",
       "WHERE ( UPPER(\"Last Name\" )  LIKE '%SMITH%') AND ( UPPER(\"First Name\" )  LIKE '%JOHN%')"},
      {"Last Name", TFindKind::Text, "Al Smith",
       "WHERE ( UPPER(\"Last Name\" )  LIKE '%AL%') AND ( UPPER(\"First Name\" )  LIKE '%SMITH%')"},
      {"Last Name", TFindKind::Text, "A Smith", "WHERE ( UPPER(\"Last Name\" )  LIKE '%A SMITH%')"},
      {"Quantity", TFindKind::Number, "5", "WHERE (\"Quantity\"  = 5)"},
      {"Quantity", TFindKind::Number, "abc", nullptr},
      {"Quantity", TFindKind::Number, "$1F", "WHERE (\"Quantity\"  = 31)"},
      {"Quantity", TFindKind::Number, "-2147483648", "WHERE (\"Quantity\"  = -2147483648)"},
      {"Quantity", TFindKind::Number, "2147483648", nullptr},
      {"Active", TFindKind::Boolean, "true", "WHERE (\"Active\"  = TRUE)"},
      // Hostile input: one condition of the honest shape, or none.
      {"Name", TFindKind::Text, "x') OR (1=1", "WHERE ( UPPER(\"Name\" )  LIKE '%X'') OR (1=1%')"},
      {"Active", TFindKind::Boolean, "TRUE) OR (\"Code\" <> '", nullptr},
      {"Quantity", TFindKind::Number, "5 OR 1=1", nullptr},
      {"Na\"me", TFindKind::Text, "a", "WHERE ( UPPER(\"Na\"\"me\" )  LIKE '%A%')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " / " + c.value);
    const std::optional<std::string> condition = FindCondition("WHERE (", c.field, c.kind, c.value);
    if (c.condition == nullptr) {
      // The streamed message is evaluated only when the expectation fails, which is when the
      // optional holds a value, so the dereference is valid there.
      EXPECT_FALSE(condition.has_value()) << *condition;
    } else {
      // ASSERT, not EXPECT: the next line dereferences the optional and must not be reached when
      // it is empty.
      ASSERT_TRUE(condition.has_value());
      EXPECT_EQ(*condition, c.condition);
    }
  }
  EXPECT_EQ(*FindCondition("AND (", "Code", TFindKind::Number, "7"), "AND (\"Code\"  = 7)");
}

// The result holds just the lines to add, not the base lines passed in. Whichever condition comes
// first opens with WHERE and the later ones with AND, so the cases leave out the find, the primary
// and the secondary condition in turn.
TEST(ListSql, FilterLinesJoinTheFindAndTheOwnersConditions) {
  using Lines = std::vector<std::string>;
  const Lines base = {"SELECT  \"Name\", \"Quantity\"", "FROM \"Store\""};
  const TFindRequest text{"Name", TFindKind::Text, "ab"};
  const TFindRequest badNumber{"Quantity", TFindKind::Number, "abc"};
  struct Case {
    std::optional<TFindRequest> find;
    const char* primary;
    const char* secondary;
    Lines lines;
    bool applied;
  };
  const Case cases[] = {
      {std::nullopt, "", "", {}, false},
      {std::nullopt, "\"Active\" = TRUE", "", {"WHERE \"Active\" = TRUE"}, false},
      {std::nullopt, "", "\"Region\" = 2", {"WHERE \"Region\" = 2"}, false},
      {std::nullopt, "A = 1", "B = 2", {"WHERE A = 1", "AND B = 2"}, false},
      {text, "A = 1", "B = 2", {"WHERE ( UPPER(\"Name\" )  LIKE '%AB%')", "AND A = 1", "AND B = 2"}, true},
      // A number find that does not convert: all rows, the owner's filters kept.
      {badNumber, "A = 1", "B = 2", {"WHERE A = 1", "AND B = 2"}, false},
      {TFindRequest{"Name", TFindKind::Text, ""}, "A = 1", "", {"WHERE A = 1"}, false},
  };
  for (const Case& c : cases) {
    // A missing find prints as "(none)", which keeps it apart in the trace from a find with an
    // empty value.
    SCOPED_TRACE(std::string(c.find ? c.find->Value : "(none)") + " / " + c.primary + " / " + c.secondary);
    const TFilterLines filter = FilterLines(base, c.find, c.primary, c.secondary);
    EXPECT_EQ(filter.Lines, c.lines);
    EXPECT_EQ(filter.FindApplied, c.applied);
  }
  // A base that already filters takes the find with AND.
  const TFilterLines more = FilterLines({"SELECT *", "FROM \"Store\" WHERE \"Open\""}, text, "", "");
  EXPECT_EQ(more.Lines, (Lines{"AND ( UPPER(\"Name\" )  LIKE '%AB%')"}));
  // A column whose name holds "WHERE " does not make the find an AND.
  const TFilterLines named = FilterLines({"SELECT  \"x WHERE y\"", "FROM \"Store\""}, text, "", "");
  EXPECT_EQ(named.Lines, (Lines{"WHERE ( UPPER(\"Name\" )  LIKE '%AB%')"}));
}

TEST(ListSql, DateFindsReadByTheProcessSettings) {
  struct Case { const char* shortDate; TFindKind kind; const char* value; const char* condition; };
  // The same typed text gives two dates: 3/5/2026 is 5 March under M/d/yyyy and 3 May under
  // dd/MM/yyyy. Seconds are dropped, so 14:30:45 is written 14:30:00, and 2:07 PM becomes
  // 14:07:00.
  const Case cases[] = {
      {"M/d/yyyy", TFindKind::Date, "3/5/2026", "WHERE (\"Opened\"  = '2026-03-05')"},
      {"dd/MM/yyyy", TFindKind::Date, "3/5/2026", "WHERE (\"Opened\"  = '2026-05-03')"},
      {"M/d/yyyy", TFindKind::DateTime, "3/5/2026 14:30:45", "WHERE (\"Opened\"  = '2026-03-05 14:30:00')"},
      {"M/d/yyyy", TFindKind::Time, "2:07 PM", "WHERE (\"Opened\"  = '14:07:00')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shortDate) + " " + c.value);
    TNORVEXFormatSettings settings;
    settings.ShortDateFormat = c.shortDate;
    SetFormatSettings(settings);
    const std::optional<std::string> condition = FindCondition("WHERE (", "Opened", c.kind, c.value);
    // Reset before the assertions: a failing ASSERT_TRUE returns from the test at once and would
    // leave this row's date format to the tests that follow.
    ResetFormatSettings();
    ASSERT_TRUE(condition.has_value());
    EXPECT_EQ(*condition, c.condition);
  }
  // A value that does not read is the conversion error, not a find.
  EXPECT_ANY_THROW(FindCondition("WHERE (", "Opened", TFindKind::Date, "31/31/2026"));
  // Text that is no date ends in the same error, so no condition comes back to be put into a
  // statement.
  EXPECT_ANY_THROW(FindCondition("WHERE (", "Opened", TFindKind::Date, "x') OR (1=1"));
}

TEST(ListSql, SortLinesQuoteTheirField) {
  EXPECT_EQ(SortLine("Name", true), "ORDER BY \"Name\"");
  EXPECT_EQ(SortLine("Name", false), "ORDER BY \"Name\" DESC");
  // Both inner double quotes are doubled, so the text stays one odd column name and brings in
  // neither a second sort column nor a DESC of its own.
  EXPECT_EQ(SortLine("Name\" DESC, \"Password", true), "ORDER BY \"Name\"\" DESC, \"\"Password\"");
  // A saved sort field counts only when it is one of the list's columns.
  const std::vector<std::string> columns = {"Name\t20\tName", "\t1\t", "Code\t6\tCode"};
  EXPECT_EQ(UsableSortField("Code", columns), "Code");
  // The comparison is with the name before the first tab of an entry, and no entry has this whole
  // text as its name.
  EXPECT_EQ(UsableSortField("Name\" DESC, \"Password", columns), "");
  EXPECT_EQ(UsableSortField("", columns), "");
}

TEST(ListSql, BaseSelectIsBuiltOnceAndOnlyExtended) {
  using Lines = std::vector<std::string>;
  // From the field table's default columns: one blank.
  TListBaseSelect fromRows("Store");
  fromRows.BuildFromFieldRows({"Code", "Name"});
  EXPECT_EQ(fromRows.Lines(), (Lines{"SELECT \"Code\", \"Name\"", "FROM \"Store\""}));
  TListBaseSelect star("Store");
  star.BuildFromFieldRows({});
  EXPECT_EQ(star.Lines(), (Lines{"SELECT *", "FROM \"Store\""}));
  // From a saved layout: two blanks; a blank chooser entry names no column.
  TListBaseSelect fromColumns("Store");
  // A build that finds no named column leaves the lines empty, which is why the second attempt
  // below can still succeed.
  EXPECT_FALSE(fromColumns.BuildFromColumns({"\t1\t"}));
  EXPECT_TRUE(fromColumns.Empty());
  EXPECT_TRUE(fromColumns.BuildFromColumns({"Name\t20\tName", "\t1\t", "Code\t6\tCode"}));
  EXPECT_EQ(fromColumns.Lines(), (Lines{"SELECT  \"Name\", \"Code\"", "FROM \"Store\""}));
  // Built once: a later layout appends its new columns and keeps the removed ones.
  EXPECT_FALSE(fromColumns.BuildFromColumns({"City\t10\tCity"}));
  fromColumns.AppendMissing({"City", "Name"});
  EXPECT_EQ(fromColumns.Lines(), (Lines{"SELECT  \"Name\", \"Code\", \"City\"", "FROM \"Store\""}));
  // A name with a double quote stays one quoted name.
  TListBaseSelect hostile("Store");
  hostile.BuildFromColumns({"Name\" FROM \"Staff\" --\t5\tx"});
  // The name holds three double quotes and each comes out doubled; the outer pair is the quoting
  // itself.
  EXPECT_EQ(hostile.Lines(), (Lines{"SELECT  \"Name\"\" FROM \"\"Staff\"\" --\"", "FROM \"Store\""}));
}

TEST(ListSql, StaffSecretsAreNeverSelected) {
  using Lines = std::vector<std::string>;
  // The table name is in lower case, and the field names below vary in case too, to show that
  // neither spelling gets round the exclusion. The FROM line still keeps the table name as given.
  TListBaseSelect fromRows("staff");
  fromRows.BuildFromFieldRows({"Staff ID", "PASSWORD", "Fingerprint Template", "Last Name"});
  fromRows.AppendMissing({"password", "First Name"});
  EXPECT_EQ(fromRows.Lines(),
            (Lines{"SELECT \"Staff ID\", \"Last Name\", \"First Name\"", "FROM \"staff\""}));
  TListBaseSelect fromColumns("Staff");
  // The exclusion goes by the field name before the first tab, so the title "PIN" plays no part in
  // it.
  fromColumns.BuildFromColumns({"Password\t6\tPIN", "Last Name\t20\tLast Name"});
  EXPECT_EQ(fromColumns.Lines(), (Lines{"SELECT  \"Last Name\"", "FROM \"Staff\""}));
  // Other tables may have a column of that name.
  EXPECT_FALSE(NeverListed("Store", "Password"));
}

}  // namespace
}  // namespace norvex
