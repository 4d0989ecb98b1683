/*
 * Checks data views from the query builder to the printed report: what SQL a view gives, how it is
 * written into a template, and how it moves between reports as a data module. The cases build a
 * view with the query functions or by driving the builder's widgets, then compare SQL text,
 * template objects or engine output. Modal dialogs block their caller, so the answer is armed
 * before the call that opens one. The fixtures stack up: one supplies a store with a scripted
 * template dialog, and the next puts a designer over a template with two views.
 */
#include "platform/report/widgets/data_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/storage/file_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/design_inspector.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/query_builder.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_search_dialog.h"
#include "platform/report/widgets/report_template_dialog.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

// Orders and the stores they were taken in. "Store" joins the two tables (a "ReportJoin" row stored from the
// store's side); "Customer" is the order's only Autosearch field, "Store" the only Mandatory one.
TReportDataDictionary OrderDictionary() {
  // The flags set here differ from field to field so that each list of the query builder can be
  // told apart by what it leaves out. "Region" has an empty alias, so its caption falls back to
  // the table name.
  TReportDataDictionary d;
  d.Tables = {{"CustomerOrder", "Orders"}, {"Store", "Stores"}, {"Region", ""}};
  // Leaves the flags at their defaults, so the rows below state just what is special about a
  // field.
  auto field = [](const char* table, const char* name, const char* alias, const char* type) {
    TDictionaryFieldRow row;
    row.TableName = table;
    row.FieldName = name;
    row.FieldAlias = alias;
    row.DataType = type;
    return row;
  };
  TDictionaryFieldRow store = field("CustomerOrder", "Store", "Store Code", "dtString");
  store.Mandatory = true;
  TDictionaryFieldRow customer = field("CustomerOrder", "Customer", "Customer Name", "dtString");
  customer.Autosearch = true;
  TDictionaryFieldRow amount = field("CustomerOrder", "Amount", "Order Amount", "dtDouble");
  // Offered for selecting and sorting but missing from the search list.
  amount.Searchable = false;
  TDictionaryFieldRow created = field("CustomerOrder", "Date Created", "Created", "dtDateTime");
  // The reverse of the amount: this field shows up in the search list alone.
  created.Selectable = false;
  created.Sortable = false;
  d.Fields = {store, customer, amount, created, field("Store", "Code", "Store Code", "dtString"),
              field("Store", "Name", "Store Name", "dtString"), field("Region", "Region Code", "", "dtString")};
  // Reads as Store.Code = CustomerOrder.Store. A query that adds the orders first has to use the
  // row the other way round.
  d.Joins = {{"Store", "CustomerOrder", "INNER", "Code", "Store", ""}};
  return d;
}

// Runs a script through the sqlite3 program and answers what it printed.
std::string RunSQLite(const test::TTempDir& dir, const std::string& script) {
  // The SQL goes through a file because its quotes would otherwise have to survive the shell. The
  // unnamed stream is closed at the end of its statement, so the text is on disk before sqlite3
  // reads it.
  const std::string file = dir / "script.sql";
  std::ofstream(file) << script;
  std::string out;
  // With no database named, sqlite3 works on a fresh one in memory, so each run may create the
  // same tables again. Error output is merged into the answer, so a statement SQLite rejects fails
  // the comparison and shows its message.
  FILE* pipe = popen(("sqlite3 -batch < '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return "no sqlite3";
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // Waits for the program to end. Its exit status is not looked at; the printed text decides.
  pclose(pipe);
  return out;
}

// Each view is checked twice: its SQL must match to the letter, and SQLite must answer the
// expected rows for it. The second check shows that the expected text is itself valid and joins as
// intended.
TEST(QueryBuilder, JoinsGiveTheExpectedSQLAndSQLiteAgreesWithIt) {
  const TReportDataDictionary dictionary = OrderDictionary();
  struct TCase {
    const char* Name;
    std::function<void(TDataView&)> Build;
    const char* SQL;
    const char* Rows;  // what SQLite answers for the text over the rows below
  };
  const TCase cases[] = {
      {"automatic join from the dictionary",
       [&](TDataView& v) {
         // The orders come first, so the stored join is turned round: the text reads
         // "CustomerOrder"."Store" = "Store"."Code". Being an INNER join it drops Cy, whose store
         // 'X' has no row, and leaves Ann and Bob.
         AddQueryTable(v, dictionary, "CustomerOrder");
         AddQueryTable(v, dictionary, "Store");
         AddQueryField(v, "CustomerOrder", "Customer");
         AddQueryField(v, "Store", "Name");
         AddQueryOrder(v, "CustomerOrder", "Customer", false);
         // Adding the order table preselected its Autosearch field. Clearing it leaves a view of
         // tables, fields, join and order alone.
         v.SearchFields.clear();
       },
       "SELECT \"CustomerOrder\".\"Customer\", \"Store\".\"Name\" FROM \"CustomerOrder\" INNER JOIN \"Store\" ON "
       "(\"CustomerOrder\".\"Store\" = \"Store\".\"Code\") ORDER BY \"CustomerOrder\".\"Customer\"",
       "Ann|North Street\nBob|South Road\n"},
      {"manual LEFT OUTER join on two fields",
       [&](TDataView& v) {
         AddQueryTable(v, dictionary, "CustomerOrder");
         AddQueryTable(v, dictionary, "Region");
         // The dictionary has no join for these two tables, so it is given by hand. The semicolon
         // lists pair up by position, Store with Region Code and Customer with Customer, and the
         // single "=" serves both pairs.
         SetQueryJoin(v, {"CustomerOrder", "Region", "LEFT OUTER", "Store;Customer", "Region Code;Customer", "="});
         AddQueryField(v, "CustomerOrder", "Customer");
         AddQueryField(v, "Region", "Region Code");
         // Sorting by a field that is not selected is allowed. Amounts 3, 2, 1 descending give Cy,
         // Bob, Ann. Bob alone matches on both fields: Ann's store 'N' has a region row, but for
         // the customer Nobody, so her region stays empty.
         AddQueryOrder(v, "CustomerOrder", "Amount", true);
         v.SearchFields.clear();
       },
       "SELECT \"CustomerOrder\".\"Customer\", \"Region\".\"Region Code\" FROM \"CustomerOrder\" LEFT OUTER JOIN "
       "\"Region\" ON (\"CustomerOrder\".\"Store\" = \"Region\".\"Region Code\" AND \"CustomerOrder\".\"Customer\" = "
       "\"Region\".\"Customer\") ORDER BY \"CustomerOrder\".\"Amount\" DESC",
       "Cy|\nBob|S\nAnn|\n"},
  };
  test::TTempDir dir;
  // The data is chosen to tell the joins apart: an order without a store, and a region row that
  // agrees with an order on one join field but not on the other.
  const std::string rows =
      "CREATE TABLE \"CustomerOrder\" (\"Store\" TEXT, \"Customer\" TEXT, \"Amount\" REAL);\n"
      "CREATE TABLE \"Store\" (\"Code\" TEXT, \"Name\" TEXT);\n"
      "CREATE TABLE \"Region\" (\"Region Code\" TEXT, \"Customer\" TEXT);\n"
      "INSERT INTO \"CustomerOrder\" VALUES ('N', 'Ann', 1), ('S', 'Bob', 2), ('X', 'Cy', 3);\n"
      "INSERT INTO \"Store\" VALUES ('N', 'North Street'), ('S', 'South Road');\n"
      "INSERT INTO \"Region\" VALUES ('S', 'Bob'), ('N', 'Nobody');\n";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataView view;
    view.Name = "dvOrders";
    c.Build(view);
    TParams params;
    const std::string sql = view.BuildSQL(dictionary, params);
    EXPECT_EQ(sql, c.SQL);
    EXPECT_EQ(RunSQLite(dir, rows + sql + ";\n"), c.Rows);
  }
}

// Drives the builder's widgets as a user would and reads the result from View(), starting from an
// empty view.
TEST(QueryBuilder, OffersFieldsByTheirFlagsAndKeepsUnknownNamesAsWritten) {
  const TReportDataDictionary dictionary = OrderDictionary();
  TDataView view;
  TQueryBuilder builder(view, dictionary, true);
  // Joins the captions in list order, so one comparison covers the content, the order and the
  // absence of further rows.
  auto rows = [](QListWidget* list) {
    std::string out;
    for (int i = 0; i < list->count(); ++i) out += list->item(i)->text().toStdString() + ";";
    return out;
  };
  EXPECT_EQ(rows(builder.DictionaryTables()), "Orders;Stores;Region;");
  // AddTable() takes the table on the list's current row; row 0 is "Orders".
  builder.DictionaryTables()->setCurrentRow(0);
  builder.AddTable();
  // The Autosearch field is preselected as a search field.
  ASSERT_EQ(builder.View().SearchFields.size(), 1u);
  EXPECT_EQ(builder.View().SearchFields[0].FieldName, "Customer");
  // Each list follows its own flag. "Created" is neither selectable nor sortable and is missing
  // from the first two; "Order Amount" is not searchable and is missing from the third.
  EXPECT_EQ(rows(builder.FieldList()), "Orders.Store Code;Orders.Customer Name;Orders.Order Amount;");
  EXPECT_EQ(rows(builder.SortList()), "Orders.Store Code;Orders.Customer Name;Orders.Order Amount;");
  EXPECT_EQ(rows(builder.SearchList()), "Orders.Store Code;Orders.Customer Name;Orders.Created;");
  // Row 0 is the store code, which the dictionary marks Mandatory. The search field made from it
  // has to carry that flag.
  builder.SearchList()->setCurrentRow(0);
  builder.AddSearch();
  ASSERT_EQ(builder.View().SearchFields.size(), 2u);
  EXPECT_TRUE(builder.View().SearchFields[1].Mandatory);
  // The chosen field's operator and default are edited in place; choosing another field only shows it.
  auto* chosen = builder.findChild<QListWidget*>("ChosenSearch");
  chosen->setCurrentRow(0);
  builder.findChild<QComboBox*>("SearchOperator")->setCurrentText("soBeginsWith");
  auto* expression = builder.findChild<QLineEdit*>("SearchExpression");
  expression->setText("Ann");
  // QLineEdit::setText() does not emit textEdited, which stands for typing by the user, so the
  // signal is sent by hand.
  emit expression->textEdited("Ann");
  // Moving to the other row loads the editors with that field's values. Were this loading taken
  // for an edit, "soBeginsWith" or "Ann" would land in the store's search field.
  chosen->setCurrentRow(1);
  EXPECT_EQ(builder.View().SearchFields[0].Operator, TSearchOperator::BeginsWith);
  EXPECT_EQ(builder.View().SearchFields[0].Expression, "Ann");
  EXPECT_EQ(builder.View().SearchFields[1].Operator, TSearchOperator::Equal);
  EXPECT_EQ(builder.View().SearchFields[1].Expression, "");
  EXPECT_EQ(expression->text().toStdString(), "");

  // A table and a field the dictionary does not know stay as written, in the text and in the captions.
  TDataView loose;
  // Neither name is in the dictionary, so there is no alias to show and no flag to consult.
  AddQueryTable(loose, dictionary, "Archive Orders");
  AddQueryField(loose, "Archive Orders", "Old Name");
  EXPECT_EQ(QueryTableCaption(dictionary, "Archive Orders"), "Archive Orders");
  EXPECT_EQ(QueryFieldCaption(dictionary, "Archive Orders", "Old Name"), "Old Name");
  EXPECT_EQ(ShowQuerySQL(loose, dictionary), "SELECT \"Archive Orders\".\"Old Name\" FROM \"Archive Orders\"");
}

// The view the order list template reads, built over "CustomerOrder" (its Autosearch field preselected).
TDataView OrdersView(const TReportDataDictionary& dictionary) {
  TDataView view;
  // The order list template has a view of this name, so applying this one rewrites that view
  // instead of adding another.
  view.Name = "dvOrders";
  view.PipelineName = "plOrders";
  view.DatabaseName = "DatabaseApp";
  AddQueryTable(view, dictionary, "CustomerOrder");
  return view;
}

// Follows typed SQL from the builder's editor into the template and on to the engine, where a
// statement other than SELECT has to be stopped.
TEST(QueryBuilder, TypedSQLDropsTheSearchFieldsAndStaysSelectOnly) {
  const TReportDataDictionary dictionary = OrderDictionary();
  TDataView view = OrdersView(dictionary);
  // The second search field; "Customer" was preselected when the table was added.
  AddQuerySearchField(view, dictionary, "CustomerOrder", "Store");
  ASSERT_EQ(view.SearchFields.size(), 2u);

  // Typed on the SQL page and confirmed with OK.
  TQueryBuilder builder(view, dictionary, true);
  builder.Pages()->setCurrentIndex(5);
  // Before anything is typed the page shows the statement built from the view.
  EXPECT_NE(builder.SQLEditor()->toPlainText().toStdString().find("FROM \"CustomerOrder\""), std::string::npos);
  // The builder takes this text as it is. The refusal comes later, when the report is printed.
  builder.SQLEditor()->setPlainText("DELETE FROM \"CustomerOrder\"");
  builder.accept();
  EXPECT_TRUE(builder.View().SQLEdited);
  EXPECT_TRUE(builder.View().SearchFields.empty());

  // Without SQL editing allowed the page only shows the text.
  TQueryBuilder shown(view, dictionary, false);
  EXPECT_TRUE(shown.SQLEditor()->isReadOnly());
  // Read-only stops the user's typing but not setPlainText(), so accept() does meet a changed text
  // here and still has to leave the view unedited.
  shown.SQLEditor()->setPlainText("SELECT 1");
  shown.accept();
  EXPECT_FALSE(shown.View().SQLEdited);

  // In the template the view has no criteria, and the engine's source refuses the text before it runs.
  testing::TOrderDatabase db;
  testing::TEngineQuerySource source;
  TReportTemplate report = testing::CustomerOrderTemplate();
  ApplyDataView(report, TReportDataSettings(), builder.View());
  TReportObject* object = report.Root().FindObject("dvOrders");
  ASSERT_NE(object, nullptr);
  // Reads the view back from its template object, which shows that the dropped search fields did
  // not survive from the view that was replaced.
  EXPECT_TRUE(TDataView::FromObject(*object, dictionary).SearchFields.empty());
  TReportEngine engine;
  engine.SetQuerySource(&source);
  engine.SetTemplate(report);
  EXPECT_THROW(engine.Print(), std::exception);
  // One call means that the engine got as far as the source and the source threw. The unchanged
  // count shows that the DELETE did not run.
  EXPECT_EQ(source.Calls, 1);
  EXPECT_EQ(db.Count(), 60);
}

// Prints twice with one engine: once with a value, which must narrow the rows, and once with a
// blank, which must stop the print.
TEST(QueryBuilder, AMandatoryFieldIsAskedByTheSearchDialog) {
  const TReportDataDictionary dictionary = OrderDictionary();
  TDataView view = OrdersView(dictionary);
  // Takes out the preselected "Customer", so that "Store" is the one panel the dialog shows.
  view.SearchFields.clear();
  AddQuerySearchField(view, dictionary, "CustomerOrder", "Store");
  // The same five fields, in the same order, as the template's own view gives to "plOrders".
  // "Business Day" is not in the dictionary and goes in as written.
  for (const char* f : {"Store", "Customer", "Business Day", "Date Created", "Amount"}) {
    AddQueryField(view, "CustomerOrder", f);
  }
  AddQueryOrder(view, "CustomerOrder", "Customer", false);
  TReportTemplate report = testing::CustomerOrderTemplate();
  ApplyDataView(report, TReportDataSettings(), view);

  testing::TOrderDatabase db;
  testing::TEngineQuerySource source;
  TReportEngine engine;
  engine.SetQuerySource(&source);
  engine.SetTemplate(report);
  // Keeps the pages, so that their texts can be read once Print() has returned.
  engine.SetCachePages(true);
  InstallAutoSearchDialog(engine, &dictionary);
  bool asked = false;
  // Armed ahead of Print(), which opens the dialog and does not return until it closes. The flag
  // proves that the dialog came up, since the checks inside would otherwise be skipped unnoticed.
  DriveNextModal([&](QWidget* modal) {
    auto* dialog = static_cast<TAutoSearchDialog*>(modal);
    ASSERT_EQ(dialog->Panels().size(), 1u);
    auto* panel = static_cast<TSimpleSearchPanel*>(dialog->Panels()[0]);
    asked = true;
    EXPECT_TRUE(panel->Field().Mandatory);
    // A mandatory field cannot be waved through with "Show all values".
    EXPECT_FALSE(panel->ShowAllBox()->isVisibleTo(dialog));
    panel->EditBox()->setText("South");
    dialog->accept();
  });
  ASSERT_TRUE(engine.Print());
  EXPECT_TRUE(asked);
  std::string texts;
  for (const TReportPage& page : engine.Pages()) {
    // The line break after each text lets the searches below match a text's end: "South\n" is
    // found where a drawn text ends in South.
    for (const TReportDrawOp& op : page.Ops) texts += op.Text + "\n";
  }
  EXPECT_NE(texts.find("South\n"), std::string::npos);
  // Without North the typed value must have reached the query, not just the dialog.
  EXPECT_EQ(texts.find("North\n"), std::string::npos);

  // Left blank it is refused before any query runs.
  const int calls = source.Calls;
  // The edit is emptied explicitly, so the blank does not depend on what the first run left in the
  // panel.
  DriveNextModal([](QWidget* modal) {
    auto* dialog = static_cast<TAutoSearchDialog*>(modal);
    static_cast<TSimpleSearchPanel*>(dialog->Panels()[0])->EditBox()->clear();
    dialog->accept();
  });
  // Caught by hand instead of with EXPECT_THROW so that the message can be compared. It names the
  // field "Store", not its alias "Store Code".
  try {
    engine.Print();
    ADD_FAILURE() << "a blank mandatory field was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Store cannot be left blank");
  }
  EXPECT_EQ(source.Calls, calls);
}

// The template dialog the test registers: answers a fixed name and notes the item type it was given.
class TNamedDialog : public TTemplateDialog {
 public:
  // The list belongs to the fixture: a new dialog is made for each request, so what it notes has
  // to be kept outside it.
  explicit TNamedDialog(std::vector<int>& types) : FTypes(types) {}
  bool Execute() override {
    // The caller has set the item type by the time it runs the dialog, so it can be noted here.
    // Returning true stands for OK with the name typed in.
    FTypes.push_back(ItemType);
    SetTemplateName("Order Views");
    return true;
  }

 private:
  std::vector<int>& FTypes;
};

// A template store over an in-memory table of items, with the scripted dialog registered in place
// of a real one, so that saving and loading run without a user.
class ReportDataModule : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTemplateDialogClass([this](QWidget*) { return std::make_unique<TNamedDialog>(Types); });
    Store.SetPipeline(&Items);
    Items.Open();
  }
  // The registered factory captures this fixture. Left in place, it would refer to a destroyed
  // object once the test is over.
  void TearDown() override { UnregisterTemplateDialogClass(); }

  std::vector<int> Types;
  // Declared ahead of the store, which is given its address: members are destroyed in reverse
  // order, so the table outlives its user.
  TMemoryPipeline Items{"plItems", {{"Name", TReportVariant::String}, {"Template", TReportVariant::String}}};
  TTemplateStore Store;
};

TEST_F(ReportDataModule, SavedAndLoadedIntoAnotherReportGivesTheSameDataViews) {
  const TReportDataDictionary dictionary = OrderDictionary();
  Store.Template() = testing::CustomerOrderTemplate();
  TDataView second;
  // The template's own view is "dvOrders", so number 1 is still free.
  second.Name = NewDataViewName(Store.Template());
  EXPECT_EQ(second.Name, "DataView1");
  AddQueryTable(second, dictionary, "CustomerOrder");
  AddQueryTable(second, dictionary, "Store");
  ApplyDataView(Store.Template(), TReportDataSettings(), second);
  Store.SetCurrentName("Orders");
  Store.SetModified(true);
  TReportTemplate saved;
  // A round trip through the binary form gives a separate copy to compare with, untouched by
  // whatever the save does to the store's template.
  saved.LoadFromBinary(Store.Template().SaveToBinary());
  std::vector<std::string> extensions;
  // Notes the extension while the save is under way. Afterwards the store holds the report again
  // and the swap could no longer be seen.
  Store.OnSaveEnd = [&] { extensions.push_back(Store.Extension()); };

  ASSERT_TRUE(SaveDataModuleAs(Store, nullptr));
  // The save hooks saw a data module; the designer still holds the report, its name and its changes.
  EXPECT_EQ(extensions, std::vector<std::string>{"dtm"});
  EXPECT_EQ(Store.CurrentName(), "Orders");
  EXPECT_TRUE(Store.Modified());
  EXPECT_TRUE(Store.Template().Root().SameAs(saved.Root()));
  ASSERT_EQ(Items.RowCount(), 1u);

  // Another report: its own view goes, the module's two come.
  Store.Template() = TReportTemplate("TReport", "rptOther");
  TDataView own;
  own.Name = "dvOwn";
  AddQueryTable(own, dictionary, "Region");
  ApplyDataView(Store.Template(), TReportDataSettings(), own);
  ASSERT_TRUE(LoadDataModuleInto(Store, nullptr));
  // One entry from the save and one from the load; both asked for item type 3.
  EXPECT_EQ(Types, (std::vector<int>{3, 3}));
  std::vector<const TReportObject*> views;
  for (const auto& child : Store.Template().Root().Children) views.push_back(child.get());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0]->SameAs(*saved.Root().FindObject("dvOrders")));
  EXPECT_TRUE(views[1]->SameAs(*saved.Root().FindObject("DataView1")));
  TParams a, b;
  // Beyond equal properties, the loaded object must still read back as a view that builds the same
  // statement.
  EXPECT_EQ(TDataView::FromObject(*views[1], dictionary).BuildSQL(dictionary, a),
            TDataView::FromObject(*saved.Root().FindObject("DataView1"), dictionary).BuildSQL(dictionary, b));
}

// A typed view is marked "(SQL)" and a published pipeline "(in memory)". The template's views come
// first, in template order.
TEST_F(ReportDataModule, TheDataTabListsViewsAndPublishedPipelines) {
  TMemoryPipeline labels("BoxLabelData", {{"Product", TReportVariant::String}});
  PublishReportPipeline(labels);
  Store.Template() = testing::CustomerOrderTemplate();
  TDataView typed;
  typed.Name = "dvTyped";
  SetQueryTypedSQL(typed, "SELECT 1");
  ApplyDataView(Store.Template(), TReportDataSettings(), typed);
  TDataTab tab(Store, TReportDataSettings());
  std::string rows;
  // Refresh() is not called here, so the constructor has to have filled the list.
  for (int i = 0; i < tab.ViewList()->count(); ++i) rows += tab.ViewList()->item(i)->text().toStdString() + ";";
  EXPECT_EQ(rows, "dvOrders;dvTyped (SQL);BoxLabelData (in memory);");
}

TEST_F(ReportDataModule, NewWritesTheBuiltViewIntoTheTemplateAndTheDesignerShowsIt) {
  const TReportDataDictionary dictionary = OrderDictionary();
  TReportEngine engine;
  // With no views in the report, the first new one is named "DataView1".
  Store.Template() = TReportTemplate("TReport", "rptNew");
  TReportDesigner designer(Store, engine);
  designer.SetDataDictionary(&dictionary);
  // Plays the user at the query builder that New() opens: picks "Orders", adds its second field
  // "Customer Name" and confirms.
  DriveNextModal([](QWidget* modal) {
    auto* builder = dynamic_cast<TQueryBuilder*>(modal);
    ASSERT_NE(builder, nullptr);
    builder->DictionaryTables()->setCurrentRow(0);
    builder->AddTable();
    builder->FieldList()->setCurrentRow(1);
    builder->AddField();
    builder->accept();
  });
  designer.DataTab()->New();
  EXPECT_TRUE(Store.Modified());
  TReportObject* object = Store.Template().Root().FindObject("DataView1");
  ASSERT_NE(object, nullptr);
  // The user's steps do not touch this property; a newly added view gets it from the data
  // settings.
  EXPECT_EQ(object->Value("SQLType")->Text, "sqSQL2");
  TParams params;
  EXPECT_EQ(TDataView::FromObject(*object, dictionary).BuildSQL(dictionary, params),
            "SELECT \"CustomerOrder\".\"Customer\" FROM \"CustomerOrder\"");
  // The change has to reach the designer's text page and the list as well as the template.
  EXPECT_NE(designer.TextEditor()->toPlainText().toStdString().find("object DataView1: TDataView"), std::string::npos);
  // At least one, not exactly one, because published pipelines are listed after the template's
  // views.
  ASSERT_GE(designer.DataTab()->ViewList()->count(), 1);
  EXPECT_EQ(designer.DataTab()->ViewList()->item(0)->text().toStdString(), "DataView1");

  // Cancel changes nothing.
  Store.SetModified(false);
  DriveNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  designer.DataTab()->New();
  EXPECT_FALSE(Store.Modified());
  EXPECT_EQ(Store.Template().Root().FindObject("DataView2"), nullptr);
}

// Guards the builder's layout. An empty string from the comparison or from the overlap search
// means that nothing was found.
TEST(QueryBuilder, ItsStructureMatchesTheGoldenFileWithoutOverlaps) {
  const TReportDataDictionary dictionary = OrderDictionary();
  TDataView view;
  AddQueryTable(view, dictionary, "CustomerOrder");
  AddQueryTable(view, dictionary, "Store");
  AddQueryField(view, "CustomerOrder", "Customer");
  TQueryBuilder builder(view, dictionary, true);
  builder.show();
  // Layouts are applied as events are handled, so the widgets' geometry is read after a pass
  // through the event loop.
  QApplication::processEvents();
  // Counts down to page 0. Each page is made current before it is measured, so that it is laid out
  // at its real size.
  for (int page = builder.Pages()->count(); page-- > 0;) {
    builder.Pages()->setCurrentIndex(page);
    QApplication::processEvents();
    EXPECT_EQ(FindOverlappingSiblings(*builder.Pages()->currentWidget()), "") << page;
  }
  // The description and the picture depend on the page in front, so a fixed one is chosen after
  // the loop.
  builder.Pages()->setCurrentIndex(2);
  QApplication::processEvents();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(builder), testing::GoldenFile("query_builder.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(builder), "");
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(builder, "snapshots/query_builder.png"));
  builder.close();
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// The row of the data tab's list with the text, made current as a click does.
void ChooseRow(TDataTab& tab, const char* text) {
  // The whole text has to match, so "dvSmall" does not find a row that has become "dvSmall (SQL)".
  const QList<QListWidgetItem*> found = tab.ViewList()->findItems(text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text;
  tab.ViewList()->setCurrentItem(found.front());
}

// A report over the order list's view and a view "dvSmall" of the customer alone, with a text reading it.
class DataViewEdits : public ReportDataModule {
 protected:
  // The template is completed before the designer is built over it, so the designer starts out
  // with both views and the text.
  void SetUp() override {
    ReportDataModule::SetUp();
    Store.Template() = testing::CustomerOrderTemplate();
    TDataView small;
    small.Name = "dvSmall";
    small.PipelineName = "plSmall";
    AddQueryTable(small, Dictionary, "CustomerOrder");
    small.SearchFields.clear();
    AddQueryField(small, "CustomerOrder", "Customer");
    ApplyDataView(Store.Template(), TReportDataSettings(), small);
    // The text is bound by pipeline and field name, not to the view object. That is why deleting
    // the view can leave it as written.
    TReportObject& text = Store.Template().Root().FindObject("Detail")->AddChild("TDBText", "txtSmall");
    text.SetValue("DataPipelineName", TReportValue::Str("plSmall"));
    text.SetValue("DataField", TReportValue::Str("Customer"));
    Designer = std::make_unique<TReportDesigner>(Store, Engine);
    Designer->SetDataDictionary(&Dictionary);
  }
  // The designer goes first, while the engine, the dictionary and the registered dialog it was set
  // up with still exist.
  void TearDown() override {
    Store.SetModified(false);
    Designer.reset();
    ReportDataModule::TearDown();
  }

  // The whole template as text: equal strings before and after a command mean that it changed
  // nothing.
  std::string Text() const { return Store.Template().SaveToText(); }

  // The designer keeps working with this dictionary by address, so it is declared ahead of it and
  // destroyed after it.
  const TReportDataDictionary Dictionary = OrderDictionary();
  TReportEngine Engine;
  std::unique_ptr<TReportDesigner> Designer;
};

TEST_F(DataViewEdits, TheInspectorIsOfferedTheFieldsOfTheDataViewsAndPublishedPipelines) {
  TMemoryPipeline labels("BoxLabelData", {{"Product", TReportVariant::String}, {"Copies", TReportVariant::Integer}});
  PublishReportPipeline(labels);
  TDataView all;
  all.Name = "dvStores";
  all.PipelineName = "plStores";
  AddQueryTable(all, Dictionary, "Store");
  ApplyDataView(Store.Template(), TReportDataSettings(), all);
  TDataView typed;
  typed.Name = "dvTyped";
  SetQueryTypedSQL(typed, "SELECT 1 AS \"One\"");
  ApplyDataView(Store.Template(), TReportDataSettings(), typed);
  using Names = std::vector<std::string>;
  struct TCase {
    const char* Pipeline;
    Names Fields;
  };
  // The cases cover each origin of a field list: chosen fields, all columns of a table, typed SQL,
  // a published pipeline and an unknown name. "PLSMALL" shows that letter case does not matter.
  const TCase cases[] = {
      {"plOrders", {"Store", "Customer", "Business Day", "Date Created", "Amount"}},
      {"PLSMALL", {"Customer"}},
      {"plStores", {"Code", "Name"}},  // every column: the dictionary's fields of its table
      {"dvTyped", {}},                 // typed SQL: its columns are not known before it runs
      {"BoxLabelData", {"Product", "Copies"}},
      {"plNowhere", {}},
  };
  // The designer has to have set this hook; calling an empty std::function throws.
  ASSERT_TRUE(Designer->DesignPage()->FieldsOf);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pipeline);
    EXPECT_EQ(Designer->DesignPage()->FieldsOf(c.Pipeline), c.Fields);
  }

  // The inspector's data field editor follows the Data tab: a column added to the view, then the view deleted.
  Designer->Refresh();
  TReportDesignPage& page = *Designer->DesignPage();
  // Answers what the "DataField" editor offers for the text. The selection is dropped and made
  // again so that the inspector is filled anew, and the text is found by name because places are
  // band and child indexes. An editor that is no combo box counts as offering nothing.
  auto offered = [&] {
    page.View()->SetSelection({});
    const std::vector<TDesignBand> bands = DesignBands(Store.Template().Root());
    for (size_t b = 0; b < bands.size(); ++b) {
      for (size_t i = 0; i < bands[b].Band->Children.size(); ++i) {
        if (bands[b].Band->Children[i]->Name == "txtSmall") {
          page.View()->SetSelection({{static_cast<int>(b), static_cast<int>(i)}});
        }
      }
    }
    auto* box = qobject_cast<QComboBox*>(page.Inspector()->Editor("DataField"));
    Names names;
    for (int i = 0; box != nullptr && i < box->count(); ++i) names.push_back(box->itemText(i).toStdString());
    return names;
  };
  EXPECT_EQ(offered(), Names{"Customer"});
  ChooseRow(*Designer->DataTab(), "dvSmall");
  DriveNextModal([](QWidget* modal) {
    auto* builder = dynamic_cast<TQueryBuilder*>(modal);
    ASSERT_NE(builder, nullptr);
    // The field page. The list is searched by caption, so the test does not rest on the row
    // number.
    builder->Pages()->setCurrentIndex(1);
    const QList<QListWidgetItem*> amount = builder->FieldList()->findItems("Orders.Order Amount", Qt::MatchExactly);
    ASSERT_EQ(amount.size(), 1);
    builder->FieldList()->setCurrentItem(amount.front());
    builder->AddField();
    builder->accept();
  });
  Designer->DataTab()->EditView();
  EXPECT_EQ(offered(), (Names{"Customer", "Amount"}));
  TDialogScript script;
  // The question is answered from the script. A pending count of 0 afterwards proves that it was
  // asked.
  script.Expect("Delete the data view dvSmall?", TDialogAnswer::Yes);
  ChooseRow(*Designer->DataTab(), "dvSmall");
  Designer->DataTab()->DeleteView();
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(offered(), Names{});
}

// Takes one view through cancel, edit, a refused delete and a confirmed delete; each step starts
// from the state the last one left.
TEST_F(DataViewEdits, EditReplacesTheViewCancelKeepsItAndDeleteLeavesItsReadersAsWritten) {
  const std::string before = Text();
  // Looks the view up on each call, so it reads what the template holds now and does not keep hold
  // of an object that an edit may replace.
  auto viewSQL = [&] {
    TParams params;
    return TDataView::FromObject(*Store.Template().Root().FindObject("dvSmall"), Dictionary).BuildSQL(Dictionary, params);
  };
  const std::string sql = viewSQL();

  // Cancel, and a published pipeline's row, change nothing.
  ChooseRow(*Designer->DataTab(), "dvSmall");
  DriveNextModal([](QWidget* modal) {
    auto* builder = dynamic_cast<TQueryBuilder*>(modal);
    ASSERT_NE(builder, nullptr);
    builder->Pages()->setCurrentIndex(5);
    // The typed text has to be lost with the cancel, even though the editor already shows it.
    builder->SQLEditor()->setPlainText("SELECT 1");
    builder->reject();
  });
  Designer->DataTab()->EditView();
  EXPECT_EQ(Text(), before);
  EXPECT_FALSE(Store.Modified());

  // OK writes the builder's view in place of the old, under the same name and with its settings.
  ChooseRow(*Designer->DataTab(), "dvSmall");
  DriveNextModal([](QWidget* modal) {
    auto* builder = static_cast<TQueryBuilder*>(modal);
    builder->Pages()->setCurrentIndex(5);
    builder->SQLEditor()->setPlainText("SELECT \"Customer\" FROM \"CustomerOrder\" WHERE \"Amount\" > 50");
    builder->accept();
  });
  Designer->DataTab()->EditView();
  EXPECT_TRUE(Store.Modified());
  const TReportObject* edited = Store.Template().Root().FindObject("dvSmall");
  ASSERT_NE(edited, nullptr);
  EXPECT_TRUE(edited->Value("SQLEdited")->AsBoolean());
  EXPECT_EQ(edited->Value("SQLType")->Text, "sqSQL2");
  // The pipeline name has to survive the edit, because the text finds its data by that name.
  EXPECT_EQ(edited->Value("DataPipelineName")->Text, "plSmall");
  EXPECT_NE(viewSQL(), sql);
  // Row 1, as before: the view was rewritten in its place behind "dvOrders", and its caption now
  // marks typed SQL.
  EXPECT_EQ(Designer->DataTab()->ViewList()->item(1)->text().toStdString(), "dvSmall (SQL)");
  EXPECT_NE(Designer->TextEditor()->toPlainText().toStdString().find("WHERE \"Amount\" > 50"), std::string::npos);

  // Delete asks first; No keeps the view.
  const std::string edits = Text();
  {
    TDialogScript script;
    script.Expect("Delete the data view dvSmall?", TDialogAnswer::No);
    ChooseRow(*Designer->DataTab(), "dvSmall (SQL)");
    Designer->DataTab()->DeleteView();
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(Text(), edits);
  {
    TDialogScript script;
    script.Expect("Delete the data view dvSmall?", TDialogAnswer::Yes);
    // Refusing changed nothing, so the row still carries the caption with the suffix.
    ChooseRow(*Designer->DataTab(), "dvSmall (SQL)");
    Designer->DataTab()->DeleteView();
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(Store.Template().Root().FindObject("dvSmall"), nullptr);
  // The text that read it keeps its pipeline and field as written.
  const TReportObject* reader = Store.Template().Root().FindObject("txtSmall");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Value("DataPipelineName")->Text, "plSmall");
  EXPECT_EQ(reader->Value("DataField")->Text, "Customer");
  std::string rows;
  for (int i = 0; i < Designer->DataTab()->ViewList()->count(); ++i) {
    rows += Designer->DataTab()->ViewList()->item(i)->text().toStdString() + ";";
  }
  EXPECT_EQ(rows.find("dvSmall"), std::string::npos);

  // Nothing chosen, or a published pipeline chosen: neither command does anything.
  TMemoryPipeline labels("BoxLabelData", {{"Product", TReportVariant::String}});
  PublishReportPipeline(labels);
  // Lists the pipeline just published, so that its row can be chosen.
  Designer->DataTab()->Refresh();
  const std::string now = Text();
  ChooseRow(*Designer->DataTab(), "BoxLabelData (in memory)");
  // No dialog answer is armed from here on: the commands have to return without opening the
  // builder or asking a question.
  Designer->DataTab()->EditView();
  Designer->DataTab()->DeleteView();
  // Row -1 leaves the list without a current item.
  Designer->DataTab()->ViewList()->setCurrentRow(-1);
  Designer->DataTab()->EditView();
  Designer->DataTab()->DeleteView();
  EXPECT_EQ(Text(), now);
}

}  // namespace
}  // namespace norvex
