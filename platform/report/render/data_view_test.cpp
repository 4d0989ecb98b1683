/*
 * Checks the data view from both ends: the exact SQL and parameters it builds, and the rows that
 * SQL selects from a test database of orders. The DataViewSQL tests mostly compare text and
 * parameters without running a query. The DataViewCriteria tests run the built query through the
 * fixture's source and compare the customers found with those a C++ predicate picks from the same
 * rows. Further tests load the dictionary from real tables, so its column names, defaults and
 * joins are exercised as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "engine/foundation/format_settings.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/dataset/params.h"
#include "platform/report/render/data_view.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"

namespace norvex {
namespace {

using testing::TEngineQuerySource;
using testing::TOrderDatabase;
using testing::TOrderRow;

// Compares whole SQL strings, so quoting, join order and operators are all pinned; none of these
// statements is executed.
TEST(DataViewSQL, TablesJoinsAndNamesAreWrittenQuoted) {
  TReportDataDictionary dictionary;
  // The second row is stored as Product to OrderItems, but the view adds Product last. It
  // therefore comes back turned: LEFT OUTER becomes RIGHT OUTER, and Size < Portion is written as
  // Portion > Size.
  dictionary.Joins = {{"Order", "OrderItems", "INNER", "Number", "Order Number", ""},
                      {"Product", "OrderItems", "LEFT OUTER", "Code;Size", "Product;Portion", "=;<"}};
  struct Case {
    const char* name;
    TDataView view;
    bool autoJoins;
    const char* sql;
  };
  TDataView plain;
  plain.Tables = {"Odd \"Name\""};
  plain.Fields = {{"Odd \"Name\"", "A \"b\""}};
  TDataView joined;
  joined.Tables = {"Order", "OrderItems", "Product"};
  joined.Fields = {{"Order", "Number"}, {"Product", "Name"}};
  joined.Order = {{"Order", "Number", true}};
  // The copy keeps the selected Product column although that table is taken out below. That does
  // no harm here because only the text is compared.
  TDataView own = joined;
  own.Tables = {"Order", "OrderItems"};
  // The dictionary also has an INNER join for these two tables, so RIGHT OUTER in the result shows
  // that the view's own join was taken. The blank first operator in ";>=" becomes "=".
  own.Joins = {{"Order", "OrderItems", "RIGHT OUTER", "Number;Date", "Order Number;Day", ";>="}};
  const Case cases[] = {
      {"quotes doubled", plain, true, "SELECT \"Odd \"\"Name\"\"\".\"A \"\"b\"\"\" FROM \"Odd \"\"Name\"\"\""},
      {"dictionary joins, one stored the other way round", joined, true,
       "SELECT \"Order\".\"Number\", \"Product\".\"Name\" FROM \"Order\" INNER JOIN \"OrderItems\" ON "
       "(\"Order\".\"Number\" = \"OrderItems\".\"Order Number\") RIGHT OUTER JOIN \"Product\" ON "
       "(\"OrderItems\".\"Product\" = \"Product\".\"Code\" AND \"OrderItems\".\"Portion\" > \"Product\".\"Size\") "
       "ORDER BY \"Order\".\"Number\" DESC"},
      {"the view's own join wins", own, true,
       "SELECT \"Order\".\"Number\", \"Product\".\"Name\" FROM \"Order\" RIGHT OUTER JOIN \"OrderItems\" ON "
       "(\"Order\".\"Number\" = \"OrderItems\".\"Order Number\" AND \"Order\".\"Date\" >= \"OrderItems\".\"Day\") "
       "ORDER BY \"Order\".\"Number\" DESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dictionary.AutoJoins = c.autoJoins;
    TParams params;
    EXPECT_EQ(c.view.BuildSQL(dictionary, params), c.sql);
    // Without search fields there is nothing to bind; table and join names must not produce
    // parameters.
    EXPECT_EQ(params.Count(), 0);
  }
  // Without automatic joins two tables need the view's own join.
  dictionary.AutoJoins = false;
  TParams params;
  // This view has no joins of its own, so the build fails at the second table, OrderItems.
  EXPECT_THROW(joined.BuildSQL(dictionary, params), EReportError);
}

// Writes a view to a template object, reads it back and compares the SQL both build, which covers
// tables, joins, fields, order and criteria in one step.
TEST(DataViewSQL, TheTemplateFormRoundTrips) {
  TDataView view;
  view.Name = "dvOrders";
  view.PipelineName = "plOrders";
  view.DatabaseName = "AppDatabase";
  view.Tables = {"Order", "OrderItems"};
  view.Joins = {{"Order", "OrderItems", "LEFT OUTER", "Number", "Order Number", "="}};
  view.Fields = {{"Order", "Number"}};
  view.Order = {{"Order", "Number", true}};
  // The last two values are ShowAll and Mandatory. The range is a single text that is split at the
  // comma only when the SQL is built.
  view.SearchFields = {{"Order", "Order Date", TSearchDataType::Date, TSearchOperator::Between, "3/1/2024,3/5/2024",
                        false, true}};
  TReportObject object("TDataView", "dvOrders");
  view.ToObject(object);
  // The dictionary is empty on purpose: the Date type can then come only from the "DataType"
  // property that ToObject wrote.
  TDataView back = TDataView::FromObject(object, TReportDataDictionary{});
  TParams p1, p2;
  EXPECT_EQ(back.BuildSQL({}, p1), view.BuildSQL({}, p2));
  ASSERT_EQ(back.SearchFields.size(), 1u);
  EXPECT_EQ(back.SearchFields[0].DataType, TSearchDataType::Date);
  EXPECT_TRUE(back.SearchFields[0].Mandatory);
  // "DatabaseApp" in a template is the company database.
  object.SetValue("DatabaseName", TReportValue::Str("DatabaseApp"));
  EXPECT_EQ(TDataView::FromObject(object, {}).DatabaseName, "AppDatabase");
  EXPECT_EQ(ResolveReportDatabaseName("DatabaseSystem"), "SystemDatabase");
}

// Shared ground for tests that run queries: a database of orders, a query source and a dictionary
// giving the types of three CustomerOrder fields. GoogleTest builds a new fixture for each test,
// so tables created in one test do not reach the next.
class DataViewCriteria : public ::testing::Test {
 protected:
  DataViewCriteria() {
    Dictionary.Fields = {{"CustomerOrder", "Business Day", "", "dtDate"},
                         {"CustomerOrder", "Date Created", "", "dtDateTime"},
                         {"CustomerOrder", "Store", "", "dtString"}};
  }

  // Puts the given criteria on the order view of the test template, replacing those it came with.
  // Cases may leave the table and type blank: the table is filled in here and the type comes from
  // the dictionary. A field without a row, such as Customer, keeps its default type, which is
  // text.
  TDataView OrdersView(std::vector<TReportSearchField> fields) {
    TDataView view = TDataView::FromObject(*testing::CustomerOrderTemplate().Root().FindObject("dvOrders"), Dictionary);
    for (TReportSearchField& f : fields) {
      f.TableName = "CustomerOrder";
      const TDictionaryFieldRow* row = Dictionary.FindField(f.TableName, f.FieldName);
      if (row != nullptr) f.DataType = SearchDataTypeFor(row->DataType);
    }
    view.SearchFields = std::move(fields);
    return view;
  }

  // The customers a view selects, sorted.
  std::vector<std::string> Customers(const TDataView& view) {
    TParams params;
    std::string sql = view.BuildSQL(Dictionary, params);
    std::unique_ptr<TDataSet> data = Source.OpenQuery("AppDatabase", sql, params);
    std::vector<std::string> out;
    for (data->First(); !data->Eof(); data->Next()) out.push_back(data->FindField("Customer")->AsString());
    // Sorted here and in Expected, so a comparison depends on which rows are selected and not on
    // their order.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Picks the rows in plain C++ from the same data, so the expected result does not pass through
  // the SQL being tested.
  std::vector<std::string> Expected(const std::function<bool(const TOrderRow&)>& keep) {
    std::vector<std::string> out;
    for (const TOrderRow& r : Db.Rows) {
      if (keep(r)) out.push_back(r.Customer);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TOrderDatabase Db;
  TEngineQuerySource Source;
  TReportDataDictionary Dictionary;
};

TEST_F(DataViewCriteria, EachOperatorSelectsTheRowsItNames) {
  using testing::DateOf;
  // Dates are doubles that count days, so adding 1 to a date gives the following midnight. The
  // date-time case uses this: its predicate ends before March 6, the search text at 11:59:59 PM on
  // March 5.
  const double mar1 = DateOf(2024, 3, 1), mar4 = DateOf(2024, 3, 4), mar5 = DateOf(2024, 3, 5),
               mar12 = DateOf(2024, 3, 12);
  using O = TSearchOperator;
  struct Case {
    const char* name;
    TReportSearchField field;
    std::function<bool(const TOrderRow&)> keep;
  };
  // Each case pairs a criterion with a predicate of the same meaning. The last two select all rows
  // for different reasons: one sets ShowAll although it has a value, the other has an empty value
  // that is not mandatory.
  const Case cases[] = {
      {"date between", {"", "Business Day", {}, O::Between, "3/1/2024,3/5/2024"},
       [&](const TOrderRow& r) { return r.BusinessDay >= mar1 && r.BusinessDay <= mar5; }},
      {"date-time between two whole days",
       {"", "Date Created", {}, O::Between, "3/1/2024 12:00:00 AM,3/5/2024 11:59:59 PM"},
       [&](const TOrderRow& r) { return r.Created >= mar1 && r.Created < mar5 + 1; }},
      {"date not between", {"", "Business Day", {}, O::NotBetween, "3/4/2024,3/12/2024"},
       [&](const TOrderRow& r) { return r.BusinessDay < mar4 || r.BusinessDay > mar12; }},
      {"date equal", {"", "Business Day", {}, O::Equal, "3/13/2024"},
       [&](const TOrderRow& r) { return r.BusinessDay == DateOf(2024, 3, 13); }},
      {"in list of two stores", {"", "Store", {}, O::InList, "North,West"},
       [](const TOrderRow& r) { return r.Store == "North" || r.Store == "West"; }},
      {"not in list", {"", "Store", {}, O::NotInList, "North"}, [](const TOrderRow& r) { return r.Store != "North"; }},
      {"begins with", {"", "Customer", {}, O::BeginsWith, "Customer 1"},
       [](const TOrderRow& r) { return r.Customer.rfind("Customer 1", 0) == 0; }},
      {"contains", {"", "Customer", {}, O::Contains, "er 2"},
       [](const TOrderRow& r) { return r.Customer.find("er 2") != std::string::npos; }},
      {"greater or equal", {"", "Store", {}, O::GreaterOrEqual, "South"},
       [](const TOrderRow& r) { return r.Store >= "South"; }},
      {"show all drops the criterion", {"", "Store", {}, O::Equal, "South", true},
       [](const TOrderRow&) { return true; }},
      {"an empty optional value selects all", {"", "Store", {}, O::Equal, ""}, [](const TOrderRow&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = Expected(c.keep);
    EXPECT_EQ(Customers(OrdersView({c.field})), expected);
    // Guards against a case that passes only because both sides are empty.
    EXPECT_FALSE(expected.empty());
  }
  // The order created late on the last day is kept by the date-time range.
  std::vector<std::string> created =
      Customers(OrdersView({{"", "Date Created", {}, O::Between, "3/1/2024 12:00:00 AM,3/5/2024 11:59:59 PM"}}));
  // A range whose upper bound lost its time would end at midnight on March 5 and miss this order.
  EXPECT_NE(std::find(created.begin(), created.end(), Db.Rows[2].Customer), created.end());
}

// Each value contains characters with a meaning in SQL or in a LIKE pattern and must match only
// customers that contain them literally.
TEST_F(DataViewCriteria, HostileValuesSelectTheirLiteralTextAndNeverEnterTheSQL) {
  using O = TSearchOperator;
  struct Case {
    TReportSearchField field;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"", "Customer", {}, O::Equal, "x' OR '1'='1"}, {"x' OR '1'='1"}},
      {{"", "Customer", {}, O::Equal, "\"); DROP TABLE \"CustomerOrder"}, {"\"); DROP TABLE \"CustomerOrder"}},
      {{"", "Customer", {}, O::BeginsWith, "50%_"}, {"50%_ Deli"}},
      {{"", "Customer", {}, O::Contains, "%"}, {"50%_ Deli"}},
      {{"", "Customer", {}, O::Contains, "_"}, {"50%_ Deli"}},
      {{"", "Customer", {}, O::InList, "x' OR '1'='1,nobody"}, {"x' OR '1'='1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.Expression);
    // Without escaping, the pattern for "%" would match every customer and the one for "_" every
    // customer with at least one character. Finding only "50%_ Deli" shows that both are taken
    // literally.
    EXPECT_EQ(Customers(OrdersView({c.field})), c.expected);
    // The typed text must be absent from the statement that ran, and the marker present in its
    // place.
    EXPECT_EQ(Source.LastSQL.find(c.field.Expression), std::string::npos) << Source.LastSQL;
    EXPECT_NE(Source.LastSQL.find(":p1"), std::string::npos);
  }
  // All 60 rows are still there, so the DROP TABLE text was only compared and never executed.
  EXPECT_EQ(Db.Count(), 60);
}

TEST_F(DataViewCriteria, ValuesThatDoNotReadAsTheirTypeAreRefusedBeforeTheQuery) {
  using O = TSearchOperator;
  // The first value has no valid month. The other two give one and three values where a range
  // needs exactly two.
  const TReportSearchField cases[] = {
      {"", "Business Day", {}, O::Equal, "31/31/2024"},
      {"", "Business Day", {}, O::Between, "3/1/2024"},
      {"", "Business Day", {}, O::Between, "3/1/2024,3/2/2024,3/3/2024"},
  };
  for (const TReportSearchField& f : cases) {
    SCOPED_TRACE(f.Expression);
    TParams params;
    EXPECT_THROW(OrdersView({f}).BuildSQL(Dictionary, params), EReportError);
  }
  // The error comes while the SQL is being built, so the source has not been called.
  EXPECT_EQ(Source.Calls, 0);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Sets process-wide formats in which "3/13/2024" is not the usual way to write a date. The value
// must still read as March 13, because the parameter writer uses its own fixed settings.
TEST_F(DataViewCriteria, DatesReadInTheUSFormWhateverTheProcessSettings) {
  TNORVEXFormatSettings european;
  european.ShortDateFormat = "d.M.yyyy";
  european.DateSeparator = '.';
  SetFormatSettings(european);
  std::vector<std::string> found =
      Customers(OrdersView({{"", "Business Day", {}, TSearchOperator::Equal, "3/13/2024"}}));
  // Put back before the comparison, so that the settings do not reach other tests in the same
  // process.
  ResetFormatSettings();
  EXPECT_EQ(found, Expected([](const TOrderRow& r) { return r.BusinessDay == testing::DateOf(2024, 3, 13); }));
}

// Follows the dictionary the whole way: rows are loaded from tables, a join and a field type are
// taken from them, and the resulting query is run.
TEST_F(DataViewCriteria, TheDictionaryIsCopiedFromItsTablesAndJoinsThem) {
  Db.Database->Execute(
      "CREATE TABLE \"DataField\" (\"Table Name\" VARCHAR(60), \"Field Name\" VARCHAR(60), \"Field Alias\" "
      "VARCHAR(60), \"Data Type\" VARCHAR(60), \"Searchable\" VARCHAR(1), \"Mandatory\" VARCHAR(1))");
  Db.Database->Execute(
      "INSERT INTO \"DataField\" VALUES ('CustomerOrder', 'Business Day', 'Day', 'dtDate', 'T', 'F')");
  Db.Database->Execute(
      "CREATE TABLE \"ReportJoin\" (\"Table 1 Name\" VARCHAR(60), \"Table 2 Name\" VARCHAR(60), \"Join Type\" "
      "VARCHAR(20), \"Field 1 Names\" VARCHAR(200), \"Field 2 Names\" VARCHAR(200), \"Operators\" VARCHAR(60))");
  // The operators are left empty, so the single field pair has to be compared with "=".
  Db.Database->Execute(
      "INSERT INTO \"ReportJoin\" VALUES ('CustomerOrder', 'Store', 'LEFT OUTER', 'Store', 'Name', '')");
  Db.Database->Execute("CREATE TABLE \"Store\" (\"Name\" VARCHAR(20), \"City\" VARCHAR(20))");
  // Only the North store gets a row. Orders from other stores therefore have no partner, which is
  // what makes the outer join visible in the counts below.
  Db.Database->Execute("INSERT INTO \"Store\" VALUES ('North', 'Oslo')");
  TParams none;
  std::unique_ptr<TDataSet> fields = Source.OpenQuery("AppDatabase", "SELECT * FROM \"DataField\"", none);
  std::unique_ptr<TDataSet> joins = Source.OpenQuery("AppDatabase", "SELECT * FROM \"ReportJoin\"", none);
  TReportDataDictionary dictionary;
  // The table list may be left out: BuildSQL uses only the joins, and the test reads the field
  // rows itself.
  dictionary.Load(nullptr, fields.get(), joins.get());
  ASSERT_EQ(dictionary.Fields.size(), 1u);
  EXPECT_EQ(dictionary.Fields[0].FieldAlias, "Day");
  ASSERT_EQ(dictionary.Joins.size(), 1u);

  TDataView view;
  view.Tables = {"CustomerOrder", "Store"};
  view.Fields = {{"CustomerOrder", "Customer"}, {"Store", "City"}};
  // The type is taken from the loaded row, so the date is bound as a date only if "dtDate" was
  // copied correctly.
  view.SearchFields = {{"CustomerOrder", "Business Day", SearchDataTypeFor(dictionary.Fields[0].DataType),
                        TSearchOperator::Equal, "3/1/2024"}};
  TParams params;
  std::string sql = view.BuildSQL(dictionary, params);
  EXPECT_NE(sql.find("LEFT OUTER JOIN \"Store\" ON (\"CustomerOrder\".\"Store\" = \"Store\".\"Name\")"),
            std::string::npos)
      << sql;
  std::unique_ptr<TDataSet> rows = Source.OpenQuery("AppDatabase", sql, params);
  int cities = 0, total = 0;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    ++total;
    cities += rows->FindField("City")->AsString() == "Oslo";
  }
  const int expected = static_cast<int>(std::count_if(Db.Rows.begin(), Db.Rows.end(), [](const TOrderRow& r) {
    return r.BusinessDay == testing::DateOf(2024, 3, 1);
  }));
  // Every order of March 1 must appear, with or without a store row. An INNER JOIN would drop
  // those outside North, while the city count covers North alone.
  EXPECT_EQ(total, expected);
  EXPECT_EQ(cities, static_cast<int>(std::count_if(Db.Rows.begin(), Db.Rows.end(), [](const TOrderRow& r) {
              return r.BusinessDay == testing::DateOf(2024, 3, 1) && r.Store == "North";
            })));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Runs one value through each listed dictionary type and checks the parameter's type and content.
// Unlisted and empty types must end up as text.
TEST(DataViewSQL, SearchValuesBecomeParametersOfTheFieldsType) {
  struct Case {
    const char* dataType;
    const char* value;
    TFieldType paramType;
    const char* shown;  // the parameter's value as text
  };
  // " 42 " keeps its spaces because text is not trimmed. The dtLongint case shares the integer
  // parameter type with dtInteger.
  const Case cases[] = {
      {"dtString", " 42 ", ftString, " 42 "},   {"dtMemo", "x", ftString, "x"},
      {"dtInteger", "42", ftInteger, "42"},     {"dtLongint", "-7", ftInteger, "-7"},
      {"dtDouble", "2.5", ftFloat, "2.5"},      {"dtBoolean", "True", ftBoolean, "True"},
      {"", "3", ftString, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    TDataView view;
    view.Tables = {"T"};
    view.SearchFields = {{"T", "F", SearchDataTypeFor(c.dataType), TSearchOperator::Equal, c.value}};
    TParams params;
    // No fields are chosen, so "*" is selected. The SQL is the same for every type; only the
    // parameter differs.
    EXPECT_EQ(view.BuildSQL({}, params), "SELECT * FROM \"T\" WHERE \"T\".\"F\" = :p1");
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Items(0)->Name(), "p1");
    EXPECT_EQ(params.Items(0)->DataType(), c.paramType);
    EXPECT_EQ(params.Items(0)->Value().AsString(), c.shown);
  }
  // Three ways to fail: "4x" has a character left over, 99999999999 exceeds 32 bits, and the empty
  // text is refused only because the field is mandatory; an optional one would just drop the
  // criterion.
  for (const char* bad : {"4x", "", "99999999999"}) {
    SCOPED_TRACE(bad);
    TDataView view;
    view.Tables = {"T"};
    view.SearchFields = {{"T", "F", TSearchDataType::Integer, TSearchOperator::Equal, bad, false, true}};
    TParams params;
    EXPECT_THROW(view.BuildSQL({}, params), EReportError);
  }
}

// Covers set, cleared and NULL flags, so that each flag's own default shows up in the last row.
TEST_F(DataViewCriteria, TheDictionaryReadsTheFieldFlagsAndDefaultsMissingOnes) {
  Db.Database->Execute(
      "CREATE TABLE \"DataField\" (\"Table Name\" VARCHAR(60), \"Field Name\" VARCHAR(60), \"Selectable\" "
      "VARCHAR(1), \"Searchable\" VARCHAR(1), \"Sortable\" VARCHAR(1), \"Autosearch\" VARCHAR(1), "
      "\"Mandatory\" VARCHAR(1))");
  // The values follow the column order of the CREATE TABLE above, which differs from the member
  // order of TDictionaryFieldRow.
  Db.Database->Execute("INSERT INTO \"DataField\" VALUES ('T', 'All', 'T', 'T', 'T', 'T', 'T')");
  Db.Database->Execute("INSERT INTO \"DataField\" VALUES ('T', 'None', 'F', 'F', 'F', 'F', 'F')");
  // NULL reads as empty text, so each flag takes the default that Load passes for it: true for
  // Selectable, Searchable and Sortable, false for Autosearch and Mandatory.
  Db.Database->Execute("INSERT INTO \"DataField\" VALUES ('T', 'Blank', NULL, NULL, NULL, NULL, NULL)");
  TParams none;
  std::unique_ptr<TDataSet> fields = Source.OpenQuery("AppDatabase", "SELECT * FROM \"DataField\"", none);
  TReportDataDictionary dictionary;
  dictionary.Load(nullptr, fields.get(), nullptr);
  // Selectable, Searchable, Sortable, Autosearch, Mandatory; a blank flag offers the field but asks nothing.
  const std::pair<const char*, std::array<bool, 5>> cases[] = {{"All", {true, true, true, true, true}},
                                                               {"None", {false, false, false, false, false}},
                                                               {"Blank", {true, true, true, false, false}}};
  for (const auto& [name, flags] : cases) {
    const TDictionaryFieldRow* row = dictionary.FindField("T", name);
    ASSERT_NE(row, nullptr) << name;
    // All five flags are compared as one array, in the order used in the cases, so a failure shows
    // the whole set at once.
    EXPECT_EQ((std::array<bool, 5>{row->Selectable, row->Searchable, row->Sortable, row->Autosearch, row->Mandatory}),
              flags)
        << name;
  }
}

}  // namespace
}  // namespace norvex
