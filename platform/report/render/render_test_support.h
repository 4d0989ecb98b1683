/*
 * Supplies a small order table with known rows, a report template that groups those rows by store,
 * and checks that damaged archives raise EReportStreamError. CustomerOrderRows is the common
 * source: TOrderDatabase writes its rows to the table and keeps them in Rows, so a test can work
 * out what a report should show. CustomerOrderTemplate adds bands to the data view that
 * TableReportTemplate builds, and its table and column names must match those TOrderDatabase
 * creates.
 */
#pragma once

// The report platform's tests over a real engine database: the head office's query source, the
// "CustomerOrder" fixture and a template that lists it, and the outside PDF tools run as processes.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/date_arith.h"
#include "engine/storage/file_test_support.h"
#include "hq/reports/report_query_source.h"
#include "platform/dataset/params.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/query_source.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex::testing {

// The head office's query source, counting its calls and keeping the last text it was given.
class TEngineQuerySource : public TNORVEXReportQuerySource {
 public:
  std::unique_ptr<TDataSet> OpenQuery(const std::string& databaseName, const std::string& sql,
                                      const TParams& params) override {
    // Recorded before the call is passed on, so a text that the base class refuses with an
    // exception is counted and kept as well.
    ++Calls;
    LastSQL = sql;
    return TNORVEXReportQuerySource::OpenQuery(databaseName, sql, params);
  }

  int Calls = 0;
  std::string LastSQL;
};

struct TOrderRow {
  std::string Store;
  std::string Customer;
  int32_t BusinessDay;  // day number (date-time count)
  double Created;       // date-time
  double Amount;
};

// Midnight of the day: with no time part the result is a whole number, so CustomerOrderRows can
// cast it to a day number and add fractions of a day to it.
inline double DateOf(int year, int month, int day) {
  int32_t date = 0;
  TryEncodeDate(year, month, day, date);
  return DateTimeToFloat({date, 0});
}

// 60 orders of 3 stores over 10 business days in March 2024; the order of row 2 was created at 23:30 on
// 5 March. Some customer names hold what a careless query builder would take for SQL or LIKE patterns.
inline std::vector<TOrderRow> CustomerOrderRows() {
  const char* stores[] = {"North", "South", "West"};
  const int days[] = {1, 4, 5, 6, 7, 8, 11, 12, 13, 14};
  std::vector<TOrderRow> rows;
  // Stores repeat every 3 rows and days every 10, so the 30 pairs of store and day occur twice
  // each: rows 0 and 30 are both North on 1 March. Each store gets 20 rows.
  for (int i = 0; i < 60; ++i) {
    TOrderRow r;
    r.Store = stores[i % 3];
    char name[32];
    std::snprintf(name, sizeof name, "Customer %02d", i + 1);
    r.Customer = name;
    r.BusinessDay = static_cast<int32_t>(DateOf(2024, 3, days[i % 10]));
    // One minute apart from 9:00 on: row 0 is at 9:00, row 59 at 9:59. A day has 1440 minutes.
    r.Created = r.BusinessDay + (9 * 60 + i) / 1440.0;
    // From 10.00 to 83.75. Multiples of 1.25 are exact in binary, so sums carry no rounding error:
    // North 912.50, South 937.50, West 962.50, together 2812.50.
    r.Amount = 10 + i * 1.25;
    rows.push_back(r);
  }
  // Still on the row's own business day, but 0.979 of a day past midnight, so a range that ends at
  // 5 March 0:00 misses it.
  rows[2].Created = DateOf(2024, 3, 5) + 23.5 / 24;
  // As an unescaped LIKE prefix, "50%_" matches this name and the next one; taken literally it
  // matches only this one.
  rows[0].Customer = "50%_ Deli";
  rows[1].Customer = "50xx Cafe";
  // The single quote here would end a string literal, and the double quote in the next name a
  // quoted identifier, if the value were pasted into SQL text.
  rows[3].Customer = "x' OR '1'='1";
  rows[4].Customer = "\"); DROP TABLE \"CustomerOrder";
  return rows;
}

// An engine database "AppDatabase" in a fresh directory holding "CustomerOrder".
class TOrderDatabase {
 public:
  // Rows, Runtime and Dir are ready when this body runs, as members are built in declaration order
  // before it.
  TOrderDatabase() {
    Session().SetLockRetryCount(1);
    Session().SetLockWaitTime(1);
    Database = std::make_unique<TNORVEXDatabase>(nullptr);
    Database->SetDatabaseName("AppDatabase");
    Database->SetDirectory(Dir.Path());
    Database->Execute(
        "CREATE TABLE \"CustomerOrder\" (\"Store\" VARCHAR(20), \"Customer\" VARCHAR(40), \"Business Day\" DATE, "
        "\"Date Created\" TIMESTAMP, \"Amount\" FLOAT)");
    for (const TOrderRow& r : Rows) Insert(r);
  }

  // Adds a row to the table (not to Rows).
  void Insert(const TOrderRow& r) {
    TNORVEXQuery insert(nullptr);
    insert.SetDatabaseName("AppDatabase");
    // No columns are named, so the parameters must stay in the column order of the CREATE TABLE in
    // the constructor.
    insert.SetSQLText("INSERT INTO \"CustomerOrder\" VALUES (:s, :c, :d, :t, :a)");
    insert.ParamByName("s")->SetAsString(r.Store);
    insert.ParamByName("c")->SetAsString(r.Customer);
    insert.ParamByName("d")->SetAsDate(r.BusinessDay);
    insert.ParamByName("t")->SetAsDateTime(r.Created);
    insert.ParamByName("a")->SetAsFloat(r.Amount);
    insert.ExecSQL();
  }
  // The database goes while its directory and the runtime still exist. Its place as the last
  // member has the same effect, so keep it declared after them.
  ~TOrderDatabase() { Database.reset(); }

  // Counts what the table holds, including rows added by Insert that Rows lacks: 61 after one
  // extra row.
  int Count() {
    TNORVEXQuery q(nullptr);
    q.SetDatabaseName("AppDatabase");
    q.SetSQLText("SELECT COUNT(*) FROM \"CustomerOrder\"");
    q.Open();
    return q.Fields(0)->AsInteger();
  }

  std::vector<TOrderRow> Rows = CustomerOrderRows();
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
  std::unique_ptr<TNORVEXDatabase> Database;
};

// Band and column measures of the order list (µm).
struct TOrderLayout {
  // The summary's 10160 holds two lines of 5080, for the order count and the grand total.
  static constexpr int32_t Title = 12700, Header = 6350, GroupHeader = 5080, GroupFooter = 5080, Summary = 10160,
                           Footer = 6350;
  // The only measure a test can vary. At 4233 the 60 detail rows take 253980 µm in all; a larger
  // value spreads them over more height.
  int32_t Detail = 4233;
};

// A template whose report reads the pipeline of a data view over one table of "DatabaseApp", its fields in
// order and sorted ascending by the order fields.
inline TReportTemplate TableReportTemplate(const std::string& reportName, const std::string& viewName,
                                          const std::string& pipeline, const std::string& table,
                                          const std::vector<std::string>& fieldNames,
                                          const std::vector<std::string>& orderNames) {
  using V = TReportValue;
  TReportTemplate t("TReport", reportName);
  TReportObject& root = t.Root();
  // The report finds its rows by this name, so the root and the data view must carry the same one.
  root.SetValue("DataPipelineName", V::Str(pipeline));
  TReportObject& view = root.AddChild("TDataView", viewName);
  view.SetValue("DataPipelineName", V::Str(pipeline));
  // Not the name TOrderDatabase uses: a query source is handed the resolved connection name,
  // "AppDatabase".
  view.SetValue("DatabaseName", V::Str("DatabaseApp"));
  view.SetValue("Tables", V::ListOf({V::Str(table)}));
  std::vector<TReportValue> fields, order;
  // A field is the pair of table and field name; an order entry adds a third value, where false
  // means ascending.
  for (const std::string& f : fieldNames) fields.push_back(V::ListOf({V::Str(table), V::Str(f)}));
  for (const std::string& f : orderNames) order.push_back(V::ListOf({V::Str(table), V::Str(f), V::Bool(false)}));
  view.SetValue("Fields", V::ListOf(fields));
  view.SetValue("OrderFields", V::ListOf(order));
  return t;
}

inline TReportTemplate CustomerOrderTemplate(const TOrderLayout& layout = {}) {
  using V = TReportValue;
  // Store leads the order because grpStore breaks on it: sorted that way the rows form three
  // groups, while sorting by day first would scatter each store over many groups.
  TReportTemplate t = TableReportTemplate("rptOrders", "dvOrders", "plOrders", "CustomerOrder",
                                          {"Store", "Customer", "Business Day", "Date Created", "Amount"},
                                          {"Store", "Business Day", "Customer"});
  TReportObject& root = t.Root();

  // Puts an object at the top of its band; callers that need it lower set Top again afterwards. It
  // returns the object so that further values can be chained.
  auto place = [](TReportObject& c, int32_t left, int32_t width) -> TReportObject& {
    c.SetValue("Left", V::Int(left));
    c.SetValue("Top", V::Int(0));
    c.SetValue("Width", V::Int(width));
    return c;
  };
  auto label = [&](TReportObject& band, const std::string& name, const std::string& caption, int32_t left,
                   int32_t width) -> TReportObject& {
    TReportObject& l = place(band.AddChild("TLabel", name), left, width);
    l.SetValue("Caption", V::Str(caption));
    return l;
  };
  auto dbText = [&](TReportObject& band, const std::string& name, const std::string& field, int32_t left,
                    int32_t width) -> TReportObject& {
    TReportObject& d = place(band.AddChild("TDBText", name), left, width);
    d.SetValue("DataField", V::Str(field));
    return d;
  };
  // The reset argument names the group whose break restarts the calculation; an empty one lets it
  // run over the whole report.
  auto calc = [&](TReportObject& band, const std::string& name, const char* type, const std::string& reset,
                  int32_t left) -> TReportObject& {
    TReportObject& c = place(band.AddChild("TDBCalc", name), left, 25400);
    c.SetValue("DataField", V::Str("Amount"));
    c.SetValue("DBCalcType", V::Ident(type));
    c.SetValue("ResetGroup", V::Str(reset));
    c.SetValue("Alignment", V::Ident("taRightJustify"));
    if (std::string(type) == "dcSum") c.SetValue("DisplayFormat", V::Str("0.00"));
    return c;
  };

  TReportObject& title = root.AddChild("TTitleBand", "Title");
  title.SetValue("Height", V::Int(TOrderLayout::Title));
  TReportObject& heading = label(title, "lblTitle", "Customer Orders", 0, 101600);
  heading.SetValue("Font.Size", V::Float(16));
  heading.SetValue("Font.Style", V::SetOf({"fsBold"}));
  // 16 points are about 5644 µm, so the heading fits in 8000, and the band of 12700 leaves room
  // below it.
  heading.SetValue("Height", V::Int(8000));

  TReportObject& header = root.AddChild("TPageHeaderBand", "PageHeader");
  header.SetValue("Height", V::Int(TOrderLayout::Header));
  // The captions use the same left edges and widths as the detail fields below; change both
  // together or the columns no longer line up.
  label(header, "lblStore", "Store", 0, 38100);
  label(header, "lblCustomer", "Customer", 38100, 63500);
  label(header, "lblDay", "Business Day", 101600, 38100);
  label(header, "lblAmount", "Amount", 152400, 25400).SetValue("Alignment", V::Ident("taRightJustify"));

  TReportObject& group = root.AddChild("TGroup", "grpStore");
  group.SetValue("BreakName", V::Str("Store"));
  TReportObject& groupHeader = group.AddChild("TGroupHeaderBand", "GroupHeader");
  groupHeader.SetValue("Height", V::Int(TOrderLayout::GroupHeader));
  dbText(groupHeader, "txtGroupStore", "Store", 0, 50800).SetValue("Font.Style", V::SetOf({"fsBold"}));
  TReportObject& groupFooter = group.AddChild("TGroupFooterBand", "GroupFooter");
  groupFooter.SetValue("Height", V::Int(TOrderLayout::GroupFooter));
  label(groupFooter, "lblStoreTotal", "Store total", 101600, 38100);
  // Same left edge and width as txtAmount, so the right-aligned totals end at 177800 like the
  // amounts above them.
  calc(groupFooter, "calcStoreSum", "dcSum", "grpStore", 152400);

  TReportObject& detail = root.AddChild("TDetailBand", "Detail");
  detail.SetValue("Height", V::Int(layout.Detail));
  dbText(detail, "txtStore", "Store", 0, 38100);
  dbText(detail, "txtCustomer", "Customer", 38100, 63500);
  dbText(detail, "txtDay", "Business Day", 101600, 38100);
  TReportObject& amount = dbText(detail, "txtAmount", "Amount", 152400, 25400);
  amount.SetValue("DisplayFormat", V::Str("0.00"));
  amount.SetValue("Alignment", V::Ident("taRightJustify"));

  TReportObject& summary = root.AddChild("TSummaryBand", "Summary");
  summary.SetValue("Height", V::Int(TOrderLayout::Summary));
  label(summary, "lblCount", "Orders", 101600, 25400);
  // For the unchanged fixture this counts 60 orders, and calcTotal below sums them to 2812.50.
  calc(summary, "calcCount", "dcCount", "", 152400);
  TReportObject& totalLabel = label(summary, "lblTotal", "Grand total", 101600, 38100);
  totalLabel.SetValue("Top", V::Int(5080));
  calc(summary, "calcTotal", "dcSum", "", 152400).SetValue("Top", V::Int(5080));

  TReportObject& footer = root.AddChild("TPageFooterBand", "PageFooter");
  footer.SetValue("Height", V::Int(TOrderLayout::Footer));
  TReportObject& pageNo = place(footer.AddChild("TSystemVariable", "svPage"), 0, 50800);
  pageNo.SetValue("VarType", V::Ident("vtPageNoDesc"));
  TReportObject& printed = place(footer.AddChild("TSystemVariable", "svPrinted"), 152400, 50800);
  printed.SetValue("VarType", V::Ident("vtPrintDate"));
  printed.SetValue("Top", V::Int(1000));
  return t;
}

// Every archive shorter than the whole is refused.
inline void ExpectEveryCutRefused(const std::string& archive) {
  // Starts with the empty archive and stops one byte short of the whole, which is the only length
  // not tried.
  for (size_t cut = 0; cut < archive.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(ReadReportArchive(std::string_view(archive).substr(0, cut)), EReportStreamError);
  }
}

// Bytes written over an archive at an offset, making it one the reader must refuse.
struct TArchivePatch {
  const char* Name;
  size_t Offset;
  std::string Value;
};

inline void ExpectEveryPatchRefused(const std::string& archive, const std::vector<TArchivePatch>& patches) {
  for (const TArchivePatch& patch : patches) {
    SCOPED_TRACE(patch.Name);
    std::string bad = archive;
    // Overwrites as many bytes as the value has, so the archive keeps its length as long as the
    // patch ends inside it. Each patch starts from a fresh copy, so they do not add up.
    bad.replace(patch.Offset, patch.Value.size(), patch.Value);
    EXPECT_THROW(ReadReportArchive(bad), EReportStreamError);
  }
}

// Runs a command; its standard output, and its exit status in status.
inline std::string RunTool(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  // When no pipe can be opened the result is empty and status stays untouched, so give it a
  // failing value before the call.
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // All output has been read by now, so the tool cannot hang on a full pipe while pclose waits.
  // The value is a wait status: 0 for success, but 256 on Linux for exit code 1.
  int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

}  // namespace norvex::testing
