/*
 * Runs the report search panels without a user and checks what they write back. A test typically
 * builds a TReportSearchField, constructs a panel on it, calls Init to load the widgets from the
 * field, changes the widgets and calls Valid, which stores the outcome in the same field's
 * Expression and ShowAll. Lookup panels also read the fixture's open "ReportLookup" table and its
 * Settings, whose popup callback is replaced by a recorder. The last test drives the whole dialog
 * and compares its widget tree with a stored text.
 */
#include "hq/reports/report_search_panels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/query.h"
#include "engine/components/table_component.h"
#include "engine/storage/engine_error.h"
#include "hq/reports/report_search_form.h"
#include "hq/reports/report_windows_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using O = TSearchOperator;
using T = TSearchDataType;

// The table name is fixed to "Order" because Lookup() writes its rows under that name; a field
// therefore meets its lookup row through its field name alone.
TReportSearchField Field(T type, O op, const std::string& expression, bool mandatory = false,
                         const std::string& name = "Date Created") {
  TReportSearchField f;
  f.TableName = "Order";
  f.FieldName = name;
  f.DataType = type;
  f.Operator = op;
  f.Expression = expression;
  f.Mandatory = mandatory;
  return f;
}

// Midnight matters here: SearchDateTimeText leaves out a time of 0:00, so At(2024, 3, 5) reads
// "3/5/2024" in an expression.
QDateTime At(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); }

// The system and company tables in one folder: "ReportLookup" as the data creator makes it, and a company
// "Store" table (index "By Code") of three stores; "Product" is a company table the search list does not know.
class SearchPanels : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    // Has to come first, since the Lookup() calls below append to the "ReportLookup" table made
    // here.
    CreateReportLibraryTables(Dir.Path());
    Sql("CREATE TABLE \"Store\" (\"Code\" VARCHAR(10), \"Name\" VARCHAR(30), \"City\" VARCHAR(20))");
    Sql("CREATE INDEX \"By Code\" ON \"Store\" (\"Code\")");
    for (const char* row : {"'S01', 'North', 'Oslo'", "'S02', 'South', 'Rome'", "'S03', 'East', 'Kyiv'"})
      Sql(std::string("INSERT INTO \"Store\" VALUES (") + row + ")");
    Sql("CREATE TABLE \"Product\" (\"Code\" VARCHAR(20))");
    Sql("CREATE INDEX \"By Code\" ON \"Product\" (\"Code\")");
    // Two columns, Code 10 wide and Name 30 wide. The rows that follow each vary one thing a panel
    // must react to: the button, a missing lookup table, a missing index, a path in the name, an
    // unsupported table and a mask.
    Lookup("Store Code", "Store", "Code", "Code,10;Name,30", false);
    Lookup("Store Button", "Store", "Code", "Code,10", true);
    Lookup("Server", "", "Code", "", false);
    Lookup("Store Name", "Store", "Name", "", false);  // no "By Name" index
    Lookup("Elsewhere", "../Store", "Code", "", false);
    Lookup("Product Code", "Product", "Code", "", false);
    Lookup("Store Masked", "Store", "Code", "Code,10", false, "&##");
    // Both databases are the same folder, so the lookup rows and the "Store" table they point to
    // are found side by side.
    Settings.SystemDatabase = Dir.Path();
    Settings.AppDatabase = Dir.Path();
    Settings.SessionName = "";
    // Stands in for the real search list: it notes which box asked for which table, puts
    // PopupChoice into that box and reports PopupConfirms as the user's answer, so no window waits
    // for input.
    Settings.SearchPopup = [this](QWidget*, TDataLookupCombo* box, TNORVEXTable* table) {
      Popups.push_back(box->objectName().toStdString() + " " + table->TableName());
      box->ShowKey(PopupChoice);
      return PopupConfirms;
    };
    // Opened after all rows are posted and kept open for the whole test; the lookup panels are
    // given this one table.
    ReportLookup = NewTable("ReportLookup");
    ReportLookup->SetIndexName("By Table Field");
    ReportLookup->Open();
  }

  void Sql(const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Dir.Path());
    query.SetSQLText(text);
    query.ExecSQL();
  }

  // Each call opens its own table object and posts one row; the row is stored by Post, so a field
  // set after it would be lost.
  void Lookup(const std::string& field, const std::string& table, const std::string& lookupField,
              const std::string& columns, bool button, const std::string& mask = "") {
    auto t = NewTable("ReportLookup");
    t->Open();
    t->Append();
    t->FieldByName("Table Name")->SetAsString("Order");
    t->FieldByName("Field Name")->SetAsString(field);
    t->FieldByName("Lookup Table")->SetAsString(table);
    t->FieldByName("Lookup Field")->SetAsString(lookupField);
    t->FieldByName("Selected Fields")->SetAsString(columns);
    t->FieldByName("Show Button")->SetAsBoolean(button);
    t->FieldByName("Mask")->SetAsString(mask);
    t->Post();
  }

  TSearchLookupSettings Settings;
  std::unique_ptr<TNORVEXTable> ReportLookup;
  // One entry for each opened search, box name first: "end Store" means the second box of a
  // between panel searched "Store".
  std::vector<std::string> Popups;
  // Left empty, it makes the recorder clear the box, which is how a test plays a search that ends
  // without a value.
  std::string PopupChoice;
  bool PopupConfirms = true;
};

// Date and date-time fields get their panel from type and operator alone, while for the other
// types the lookup row decides between a lookup panel and the platform's proposal.
TEST_F(SearchPanels, PanelChoice) {
  struct Case {
    T type;
    O op;
    const char* field;
    const char* panel;
  };
  const Case cases[] = {
      {T::Date, O::Equal, "Date Created", "TmyDateSimpleSearchPanel"},
      {T::Date, O::Between, "Date Created", "TmyDateBetweenSearchPanel"},
      {T::Date, O::NotInList, "Date Created", "TmyDateListSearchPanel"},
      {T::DateTime, O::Greater, "Time Ordered", "TmyDateSimpleSearchPanel"},
      {T::DateTime, O::NotBetween, "Time Ordered", "TmyDateTimeBetweenSearchPanel"},
      {T::DateTime, O::InList, "Time Ordered", "TmyDateListSearchPanel"},
      {T::Text, O::Equal, "Store Code", "TmyLUSimpleSearchPanel"},
      {T::Text, O::Between, "Store Code", "TmyLookupSearchBetweenSearchPanel"},
      {T::Text, O::InList, "Store Code", "TmyLookupListSearchPanel"},
      // The platform's panel: no lookup row, or a row without a lookup table.
      {T::Integer, O::Equal, "Number", "TSimpleSearchPanel"},
      {T::Integer, O::Between, "Number", "TBetweenSearchPanel"},
      {T::Text, O::Equal, "Server", "TSimpleSearchPanel"},
      {T::Text, O::InList, "Server", "TInListSearchPanel"},
  };
  // GetPanelClassForField is given its field as an argument, so the dialog itself can be built on
  // an empty list.
  std::vector<TReportSearchField> none;
  TmyAutoSearchDialog dialog(none, nullptr, Settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + SearchOperatorName(c.op));
    // Only Between and InList get a matching proposal. NotBetween and NotInList propose the simple
    // class, which does no harm because those cases are all date fields, where the dialog's own
    // panel replaces the proposal.
    const TSearchPanelClass* proposed = c.op == O::Between ? &BetweenSearchPanelClass()
                                        : c.op == O::InList ? &InListSearchPanelClass()
                                                            : &SimpleSearchPanelClass();
    EXPECT_EQ(dialog.GetPanelClassForField(Field(c.type, c.op, "", false, c.field), *proposed).Name, c.panel);
  }
}

TEST_F(SearchPanels, SimpleDateValid) {
  struct Case {
    bool mandatory;
    bool showAll;
    QDateTime date;  // invalid: the zero date
    bool valid;
    const char* expression;
    bool showAllAfter;
  };
  const QDateTime none;
  // In order: a plain date, show-all winning over a date, a blank date that drops the optional
  // field, a time other than midnight that is kept in the text, and a blank date refused because
  // the field is mandatory.
  const Case cases[] = {
      {false, false, At(2024, 3, 5), true, "3/5/2024", false},
      {false, true, At(2024, 3, 5), true, "", true},
      {false, false, none, true, "", true},
      {true, false, QDateTime(QDate(2024, 3, 5), QTime(13, 2, 3)), true, "3/5/2024 1:02:03 PM", false},
      {true, false, none, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + (c.mandatory ? " mandatory" : "") + (c.showAll ? " all" : ""));
    // The field starts with a date no case expects, so a leftover "1/1/2020" would show that Valid
    // did not write. The refused case also ends with an empty expression.
    TReportSearchField f = Field(T::Date, O::Equal, "1/1/2020", c.mandatory);
    TmyDateSimpleSearchPanel panel(f, "Date Created =");
    panel.Init();
    panel.ShowAllBox()->setChecked(c.showAll);
    // The picker has no invalid state to set here, so a blank is entered as 12/30/1899 at
    // midnight, which Valid has to take as no date.
    panel.Picker()->SetDateTime(c.date.isValid() ? c.date : QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    TDialogScript script;
    if (!c.valid) script.Expect("Date Created cannot be left blank", TDialogAnswer::Ok);
    EXPECT_EQ(panel.Valid(), c.valid);
    EXPECT_EQ(f.Expression, c.expression);
    EXPECT_EQ(f.ShowAll, c.showAllAfter);
    // Nothing pending means the expected warning was really shown, not just allowed.
    EXPECT_EQ(script.Pending(), 0u);
    if (!c.valid) {
      EXPECT_EQ(script.Shown().front().Kind, TDialogKind::Warning);
    }
  }
}

TEST_F(SearchPanels, BetweenAndListDatesValid) {
  struct Case {
    T type;
    O op;
    bool mandatory;
    bool showAll;
    const char* expression;
    bool showAllAfter;
  };
  // The date-time range covers whole days: the same input "3/3/2024,3/5/2024" comes back with
  // 12:00:00 AM on the first day and 11:59:59 PM on the last. Midnight is spelled out here, unlike
  // in SearchDateTimeText.
  const Case cases[] = {
      {T::Date, O::Between, false, false, "3/3/2024,3/5/2024", false},
      {T::Date, O::Between, false, true, "", true},
      {T::Date, O::NotBetween, true, false, "3/3/2024,3/5/2024", false},
      {T::DateTime, O::Between, false, false, "3/3/2024 12:00:00 AM,3/5/2024 11:59:59 PM", false},
      {T::DateTime, O::Between, false, true, "", true},
      {T::Date, O::InList, false, false, "3/3/2024,3/5/2024", false},
      {T::Date, O::InList, false, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + (c.showAll ? " all" : ""));
    TReportSearchField f = Field(c.type, c.op, "3/3/2024,3/5/2024", c.mandatory);
    // Held by the base class, so Init, ShowAllBox and Valid are reached the way a dialog reaches
    // them, without knowing the kind of panel.
    std::unique_ptr<TSearchPanel> panel;
    if (c.op == O::InList) {
      panel = std::make_unique<TmyDateListSearchPanel>(f, "");
    } else if (c.type == T::DateTime) {
      panel = std::make_unique<TmyDateTimeBetweenSearchPanel>(f, "");
    } else {
      panel = std::make_unique<TmyDateBetweenSearchPanel>(f, "");
    }
    panel->Init();
    panel->ShowAllBox()->setChecked(c.showAll);
    EXPECT_TRUE(panel->Valid());
    EXPECT_EQ(f.Expression, c.expression);
    EXPECT_EQ(f.ShowAll, c.showAllAfter);
  }
  // An empty list of a field that may be dropped drops it.
  TReportSearchField f = Field(T::Date, O::InList, "");
  TmyDateListSearchPanel panel(f, "");
  panel.Init();
  EXPECT_TRUE(panel.Valid());
  EXPECT_EQ(f.Expression, "");
  EXPECT_TRUE(f.ShowAll);
}

// A picker that would start on 1/1/1980 starts on today instead. Each end is judged by itself:
// "1/1/1980,3/5/2024" changes the first picker and leaves the second on 3/5/2024.
TEST_F(SearchPanels, InitialDates) {
  const QDate today = QDate::currentDate();
  TReportSearchField between = Field(T::Date, O::Between, "1/1/1980,1/1/1980");
  TmyDateBetweenSearchPanel both(between, "");
  both.Init();
  EXPECT_EQ(both.Picker()->date(), today);
  EXPECT_EQ(both.Picker2()->date(), today);
  TReportSearchField stamps = Field(T::DateTime, O::Between, "1/1/1980,3/5/2024");
  TmyDateTimeBetweenSearchPanel one(stamps, "");
  one.Init();
  EXPECT_EQ(one.Picker()->date(), today);
  EXPECT_EQ(one.Picker2()->date(), QDate(2024, 3, 5));

  // A mandatory field without a date also starts on today, and its picker is enabled because the
  // field cannot be dropped.
  TReportSearchField mandatory = Field(T::Date, O::Equal, "", true);
  TmyDateSimpleSearchPanel simple(mandatory, "");
  simple.Init();
  EXPECT_EQ(simple.Picker()->date(), today);
  EXPECT_TRUE(simple.Picker()->isEnabled());

  // A field that may be dropped: the picker follows show-all.
  TReportSearchField optional = Field(T::Date, O::Equal, "3/5/2024");
  // With show-all set, Init still loads 3/5/2024 but disables the picker, so the date is there
  // again when the user wants it.
  optional.ShowAll = true;
  TmyDateSimpleSearchPanel dropped(optional, "");
  dropped.Init();
  EXPECT_EQ(dropped.Picker()->date(), QDate(2024, 3, 5));
  EXPECT_FALSE(dropped.Picker()->isEnabled());
  // The box starts ticked from ShowAll, so this click unticks it, and the picker must follow at
  // once.
  dropped.ShowAllBox()->click();
  EXPECT_TRUE(dropped.Picker()->isEnabled());
}

TEST_F(SearchPanels, BetweenPickersSitBesideEachOther) {
  TReportSearchField f = Field(T::Date, O::Between, "3/3/2024,3/5/2024");
  TmyDateBetweenSearchPanel panel(f, "");
  panel.Init();
  // Init alone places the widgets, so the geometry can be read without showing the panel.
  const QRect first = panel.Picker()->geometry();
  const QRect label = panel.AndLabel()->geometry();
  const QRect second = panel.Picker2()->geometry();
  EXPECT_EQ(first.width(), 95);
  EXPECT_EQ(second.width(), 95);
  // The row is picker, 5 pixels, label, 5 pixels, picker. With a first picker at x 10, the label
  // would start at 10 + 95 + 5 = 110.
  EXPECT_EQ(label.x(), first.x() + first.width() + 5);
  EXPECT_EQ(second.x(), label.x() + label.width() + 5);
  EXPECT_EQ(label.y(), first.y());
  EXPECT_EQ(second.y(), first.y());
  // The platform's edit boxes still exist beneath the pickers and must be hidden themselves.
  // isVisible would prove nothing, being false for every child of a panel that is not shown.
  EXPECT_TRUE(panel.EditBox()->isHidden());
  EXPECT_TRUE(panel.EditBox2()->isHidden());
}

TEST_F(SearchPanels, YearChooserListsYearsInThreeColumns) {
  TSearchCalendar calendar;
  // The month is set as well, because the end of the test checks that choosing a year leaves it
  // alone.
  calendar.setCurrentPage(2024, 3);
  TYearChooser* chooser = calendar.ShowYearChooser();
  QList<QToolButton*> years = chooser->findChildren<QToolButton*>();
  ASSERT_EQ(years.size(), TYearChooser::kColumns * TYearChooser::kRows);
  // Three to a row, in order.
  EXPECT_EQ(years[0]->y(), years[2]->y());
  // Index 3 is the first year of the second row: lower than index 2 and in the same column as
  // index 0.
  EXPECT_LT(years[2]->y(), years[3]->y());
  EXPECT_EQ(years[0]->x(), years[3]->x());
  chooser->close();
  // The closed chooser is deleted by a posted event, and no event loop runs here. Delivering that
  // event now keeps the null check below from finding this first chooser.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The calendar's year button opens the chooser in place of its spin box.
  auto* yearButton = calendar.findChild<QToolButton*>("qt_calendar_yearbutton");
  // The name looked up is the one Qt gives the button inside its calendar, not one set by this
  // program, so a Qt that names it differently stops the test here.
  ASSERT_NE(yearButton, nullptr);
  yearButton->click();
  EXPECT_EQ(calendar.findChild<QWidget*>("YearChooser"), nullptr);  // a click alone is the button's, not the user's
  // A real press and release pair, sent straight to the button. The release carries no held
  // buttons, as the left one is already up by then.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(yearButton, &press);
  QApplication::sendEvent(yearButton, &release);
  QWidget* shown = calendar.findChild<QWidget*>("YearChooser");
  ASSERT_NE(shown, nullptr);
  QToolButton* y2030 = shown->findChild<QToolButton*>("Year2030");
  ASSERT_NE(y2030, nullptr);
  // The chosen year reaches the calendar through the button's click handler, so the page can be
  // checked right after the call.
  y2030->click();
  EXPECT_EQ(calendar.yearShown(), 2030);
  EXPECT_EQ(calendar.monthShown(), 3);
}

TEST_F(SearchPanels, InListAddListsAValueOnce) {
  TReportSearchField f = Field(T::Date, O::InList, "");
  TmyDateListSearchPanel dates(f, "");
  dates.Init();
  // The date stays the same for both clicks below, so the second one offers a duplicate; the list
  // keeps one entry and selects it.
  dates.Picker()->SetDateTime(At(2024, 3, 3));
  dates.AddButton()->click();
  dates.AddButton()->click();
  ASSERT_EQ(dates.ListBox()->count(), 1);
  EXPECT_EQ(dates.ListBox()->item(0)->text().toStdString(), "3/3/2024");
  EXPECT_EQ(dates.ListBox()->currentRow(), 0);

  TReportSearchField codes = Field(T::Text, O::InList, "", false, "Store Code");
  TmyLookupListSearchPanel stores(codes, "", *ReportLookup, Settings);
  stores.Init();
  stores.show();
  stores.activateWindow();
  stores.AddButton()->click();  // an empty box adds nothing
  EXPECT_EQ(stores.ListBox()->count(), 0);
  // The third code repeats the first: the list ends as S02, S03 in the order of adding, and the
  // box is emptied even when the value was already listed.
  for (const char* code : {"S02", "S03", "S02"}) {
    stores.LookupBox()->SetValue(code);
    stores.AddButton()->click();
    EXPECT_EQ(stores.LookupBox()->currentText().toStdString(), "");
  }
  // Add leaves the focus in the box, so the next code can be typed without reaching for the mouse.
  EXPECT_EQ(stores.focusWidget(), stores.LookupBox());
  ASSERT_EQ(stores.ListBox()->count(), 2);
  EXPECT_TRUE(stores.Valid());
  EXPECT_EQ(codes.Expression, "S02,S03");
  EXPECT_FALSE(codes.ShowAll);
}

TEST_F(SearchPanels, LookupValid) {
  struct Case {
    O op;
    bool mandatory;
    bool showAll;
    const char* first;
    const char* second;
    bool valid;
    const char* expression;
    bool showAllAfter;
  };
  // Show-all beats whatever the boxes hold, and an empty optional box turns into show-all. A
  // mandatory empty box makes Valid return false and leaves ShowAll off.
  const Case cases[] = {
      {O::Equal, false, false, "S02", "", true, "S02", false},
      {O::Equal, false, false, "", "", true, "", true},
      {O::Equal, false, true, "S02", "", true, "", true},
      {O::Equal, true, false, "", "", false, "", false},  // no message
      {O::Equal, true, false, "S01", "", true, "S01", false},
      {O::Between, false, false, "S01", "S03", true, "S01,S03", false},
      // The comma is always there: the between panel never drops the field by itself.
      {O::Between, false, false, "", "", true, ",", false},
      {O::Between, false, true, "S01", "S03", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + (c.mandatory ? " mandatory" : "") + (c.showAll ? " all" : ""));
    TReportSearchField f = Field(T::Text, c.op, "", c.mandatory, "Store Code");
    TDialogScript script;  // any message fails the test
    if (c.op == O::Between) {
      TmyLookupSearchBetweenSearchPanel panel(f, "", *ReportLookup, Settings);
      panel.Init();
      // Ticked before the values go in: the show-all cases thus also prove that setting a value
      // from code does not untick it.
      panel.ShowAllBox()->setChecked(c.showAll);
      panel.LookupBox()->SetValue(c.first);
      panel.LookupBox2()->SetValue(c.second);
      EXPECT_EQ(panel.Valid(), c.valid);
    } else {
      TmyLUSimpleSearchPanel panel(f, "", *ReportLookup, Settings);
      panel.Init();
      panel.ShowAllBox()->setChecked(c.showAll);
      panel.LookupBox()->SetValue(c.first);
      EXPECT_EQ(panel.Valid(), c.valid);
    }
    EXPECT_EQ(f.Expression, c.expression);
    EXPECT_EQ(f.ShowAll, c.showAllAfter);
  }
}

TEST_F(SearchPanels, LookupBoxOffersTheStoresWithTheChosenColumns) {
  TReportSearchField f = Field(T::Text, O::Equal, "S02", false, "Store Code");
  TmyLUSimpleSearchPanel panel(f, "", *ReportLookup, Settings);
  panel.Init();
  TSearchLookupBox* box = panel.LookupBox();
  // The key is shown before the list has been filled, and filling it below must not change the
  // selection.
  EXPECT_EQ(box->currentText().toStdString(), "S02");
  EXPECT_FALSE(box->isEditable());
  EXPECT_EQ(box->maxVisibleItems(), 20);
  box->FillColumns();
  EXPECT_EQ(box->currentText().toStdString(), "S02");
  auto* model = qobject_cast<QStandardItemModel*>(box->model());
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->rowCount(), 3);
  // Two fields were selected, but the model has one more column in front, which the view hides;
  // Code is therefore column 1 and Name column 2.
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(model->horizontalHeaderItem(1)->text().toStdString(), "Code");
  EXPECT_EQ(model->horizontalHeaderItem(2)->text().toStdString(), "Name");
  std::vector<std::string> rows;
  for (int r = 0; r < 3; ++r)
    rows.push_back(model->item(r, 1)->text().toStdString() + " " + model->item(r, 2)->text().toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"S01 North", "S02 South", "S03 East"}));
  auto* view = qobject_cast<QTableView*>(box->view());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->showGrid());
  EXPECT_FALSE(view->horizontalHeader()->isHidden());
  EXPECT_TRUE(view->isColumnHidden(0));
  // The width comes from "Name,30" in the lookup row: 30 average characters of the box's font, so
  // it grows with the font.
  EXPECT_EQ(view->columnWidth(2), 30 * box->fontMetrics().averageCharWidth());
}

// The typed text finds the entry it starts; the row's "Mask" shapes what is typed and refuses what it does not
// take.
TEST_F(SearchPanels, TypedTextFindsItsEntryThroughTheInputPicture) {
  // Traces: "sx03" gives S, refuses x, then S0 and S03. "s02" and Backspace leave S0, and 1 makes
  // S01. Without a mask "s0" still finds S01 despite the small letter, and since no entry starts
  // with "s0x", the last match stays current.
  struct Case {
    const char* field;
    const char* keys;
    const char* typed;
    const char* current;
  } cases[] = {
      {"Store Masked", "sx03", "S03", "S03"},  // "x" is no digit: refused
      {"Store Masked", "s02\\b1", "S01", "S01"},  // "\\b": Backspace
      {"Store Code", "s0x", "s0x", "S01"},  // no picture: taken as typed, the entry of "s0" stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TReportSearchField f = Field(T::Text, O::Equal, "", false, c.field);
    TmyLUSimpleSearchPanel panel(f, "", *ReportLookup, Settings);
    panel.Init();
    TSearchLookupBox* box = panel.LookupBox();
    // A backslash followed by b stands for one Backspace; the extra step at the end of the loop
    // skips the b, so it is not typed as a letter.
    for (const char* k = c.keys; *k != 0; ++k) {
      const bool back = *k == '\\' && k[1] == 'b';
      // Ordinary characters are sent by their text alone, with no key code, so the box has to work
      // from the event's text.
      QKeyEvent key(QEvent::KeyPress, back ? Qt::Key_Backspace : Qt::Key_unknown, Qt::NoModifier,
                    back ? QString() : QString(QChar(*k)));
      // Once the list is down, keys go where the keyboard sends them: the list's window.
      QWidget* popup = QApplication::activePopupWidget();
      // Worked out anew for each key, because typing can open the list in the middle of the word.
      QWidget* target = popup == nullptr ? box : popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
      QApplication::sendEvent(target, &key);
      if (back) ++k;
    }
    EXPECT_EQ(box->TypedText().toStdString(), c.typed);
    // Reads the highlighted row in the list, which is separate from the typed text and can differ
    // from it, as in the last case.
    EXPECT_EQ(box->view()->currentIndex().data().toString().toStdString(), c.current);
    // An open list would still be the active popup for the next case and would receive its keys.
    box->hidePopup();
  }
}

TEST_F(SearchPanels, SearchKeyAndButtonOpenTheSearchListForTheirBox) {
  TReportSearchField f = Field(T::Text, O::Between, "S01,S02", false, "Store Code");
  TmyLookupSearchBetweenSearchPanel panel(f, "", *ReportLookup, Settings);
  panel.Init();
  // The event goes directly to a box, so the boxes' own key handling is tested whichever widget
  // has the focus.
  QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
  QApplication::sendEvent(panel.LookupBox2(), &f6);
  // The names "begin" and "end" tell the two boxes apart. The whole log is compared here, which
  // also shows that one key press opens one search.
  EXPECT_EQ(Popups, (std::vector<std::string>{"end Store"}));
  QApplication::sendEvent(panel.LookupBox(), &f6);
  EXPECT_EQ(Popups.back(), "begin Store");

  TReportSearchField b = Field(T::Text, O::Equal, "", false, "Store Button");
  TmyLUSimpleSearchPanel buttoned(b, "", *ReportLookup, Settings);
  buttoned.Init();
  auto* button = buttoned.findChild<QToolButton*>("LookupBoxSearchButton");
  ASSERT_NE(button, nullptr);
  const QRect box = buttoned.LookupBox()->geometry();
  EXPECT_EQ(button->geometry(), QRect(box.x() + box.width() + 1, box.y(), 22, 22));
  // The box gives up the button's 22 pixels from the width the edit box would take: 120 would
  // leave 98 for the box.
  EXPECT_EQ(box.width(), buttoned.EditBox()->sizeHint().width() - 22);
  EXPECT_TRUE(button->autoRaise());
  EXPECT_FALSE(button->icon().isNull());
  button->click();
  // The button takes the same route as the key; the box of a simple panel is logged as
  // "LookupBox".
  EXPECT_EQ(Popups.back(), "LookupBox Store");
}

TEST_F(SearchPanels, AConfirmedSearchTicksShowAllExactlyWhenTheBoxIsEmpty) {
  struct Case {
    const char* choice;
    bool confirms;
    bool ticked;
  };
  // The box starts with S01. The last case empties it as well but without confirming, which shows
  // that an empty box alone is not enough to tick show-all.
  const Case cases[] = {{"", true, true}, {"S03", true, false}, {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + (c.confirms ? " confirmed" : ""));
    TReportSearchField f = Field(T::Text, O::Equal, "S01", false, "Store Code");
    TmyLUSimpleSearchPanel panel(f, "", *ReportLookup, Settings);
    panel.Init();
    // Set after the panel is built, which works because the recorder reads these members only when
    // a search opens.
    PopupChoice = c.choice;
    PopupConfirms = c.confirms;
    QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
    QApplication::sendEvent(panel.LookupBox(), &f6);
    EXPECT_EQ(panel.ShowAllBox()->isChecked(), c.ticked);
  }
}

TEST_F(SearchPanels, TheSearchListRefusesATableItDoesNotKnow) {
  // Without a callback the panel falls back to its own search list, the part under test here.
  Settings.SearchPopup = nullptr;
  TReportSearchField f = Field(T::Text, O::Equal, "", false, "Product Code");
  TmyLUSimpleSearchPanel panel(f, "", *ReportLookup, Settings);
  // The panel itself builds normally, as "Product" has the table and the index it needs; the
  // refusal comes only when the search is asked for.
  panel.Init();
  TDialogScript script;
  script.Expect("Table \"Product\" is not supported.", TDialogAnswer::Ok);
  QKeyEvent f6(QEvent::KeyPress, Qt::Key_F6, Qt::NoModifier);
  QApplication::sendEvent(panel.LookupBox(), &f6);
  EXPECT_EQ(script.Pending(), 0u);
  // A refused search does not count as confirmed, so the empty box leaves show-all unticked.
  EXPECT_FALSE(panel.ShowAllBox()->isChecked());
}

TEST_F(SearchPanels, ALookupTableThatDoesNotOpenFailsThePanel) {
  // Two different causes: "Store Name" needs an index by Name that "Store" lacks, and "Elsewhere"
  // names its table with a path, which is not a bare table name.
  for (const char* name : {"Store Name", "Elsewhere"}) {
    SCOPED_TRACE(name);
    TReportSearchField f = Field(T::Text, O::Equal, "", false, name);
    // The constructor itself must throw, so a failed panel never gets as far as Init.
    EXPECT_THROW(TmyLUSimpleSearchPanel(f, "", *ReportLookup, Settings), ENORVEXEngineError);
  }
  // Nothing was opened outside the company folder.
  EXPECT_TRUE(ReportLookup->Active());
}

TEST_F(SearchPanels, DialogWithOnePanelOfEachKind) {
  // The order counts: the panels are created in the same order, and the list panel is fetched
  // below as number 3.
  std::vector<TReportSearchField> fields = {
      Field(T::Date, O::Equal, "3/5/2024", false, "Date Created"),
      Field(T::Date, O::Between, "3/3/2024,3/5/2024", false, "Business Day"),
      Field(T::DateTime, O::Between, "3/3/2024,3/5/2024", true, "Time Ordered"),
      Field(T::Date, O::InList, "3/3/2024", false, "Order Date"),
      Field(T::Text, O::Equal, "S02", false, "Store Button"),
      Field(T::Text, O::Between, "S01,S03", false, "Store Code"),
      Field(T::Text, O::InList, "S01", false, "Store Code"),
      Field(T::Integer, O::Equal, "7", false, "Number"),
  };
  RegisterReportSearchDialog(Settings);
  std::unique_ptr<TAutoSearchDialog> dialog = CreateAutoSearchDialog(fields, nullptr, nullptr);
  // The registration outlives this test's objects, so it is undone right after use, before an
  // assertion can end the test and leave it to later ones. The dialog already made stays as it is.
  UnregisterReportSearchDialog();
  ASSERT_NE(dynamic_cast<TmyAutoSearchDialog*>(dialog.get()), nullptr);
  dialog->CreatePanels();
  ASSERT_EQ(dialog->Panels().size(), fields.size());
  // The list's picker starts on today: a fixed day keeps the picture the same.
  auto* list = dynamic_cast<TmyDateListSearchPanel*>(dialog->Panels()[3]);
  ASSERT_NE(list, nullptr);
  list->Picker()->SetDateTime(At(2024, 3, 1));
  // A fixed size keeps positions in the described tree the same from run to run.
  dialog->resize(640, 900);
  dialog->show();
  // Lets the pending layout and paint events run, so the description sees the final geometry.
  QApplication::processEvents();
  // An empty result means the two texts agree; otherwise the returned text appears in the failure.
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*dialog), test::ReportGolden("search_dialog.txt")), "");
  std::filesystem::create_directories("snapshots");
  // The picture is only written for people to look at; the test checks that saving works, not what
  // it shows.
  EXPECT_TRUE(GrabToPng(*dialog, "snapshots/search_dialog.png"));
  // The platform's own dialog is back.
  std::vector<TReportSearchField> none;
  EXPECT_EQ(dynamic_cast<TmyAutoSearchDialog*>(CreateAutoSearchDialog(none, nullptr, nullptr).get()), nullptr);
}

}  // namespace
}  // namespace norvex
