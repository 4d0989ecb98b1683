/*
 * Edits a private copy of a data view through tabbed pages, with the rules for each edit held in
 * free functions. The button commands read the names stored in the current row, or the join form,
 * pass them to the matching function on FView and call Refresh, which rebuilds the lists and the
 * SQL text from the view. Typed SQL goes the other way: TakeTypedSQL compares the editor with
 * FShownSQL, the text Refresh last put there, and a difference replaces the view's SQL. It has to
 * run before Refresh, which overwrites the editor.
 */
#include "platform/report/widgets/query_builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/dataset/params.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

bool HasTable(const TDataView& view, const std::string& table) {
  for (const std::string& t : view.Tables) {
    if (ReportSameName(t, table)) return true;
  }
  return false;
}

// Serves both Fields and Order, whose rows name their members Table and Field. Search fields use
// TableName and FieldName, so AddQuerySearchField does its own comparison.
template <typename T>
bool HasField(const std::vector<T>& list, const std::string& table, const std::string& field) {
  for (const T& f : list) {
    if (ReportSameName(f.Table, table) && ReportSameName(f.Field, field)) return true;
  }
  return false;
}

// List rows carry the table and the field they stand for.
constexpr int TableRole = Qt::UserRole;
// The names are stored beside the caption because the caption may show aliases, while the view and
// the dictionary are searched by real names.
constexpr int FieldRole = Qt::UserRole + 1;

// The list passed as parent appends the row and owns it, so clearing the list deletes the item and
// any pointer to it goes stale.
QListWidgetItem* AddRow(QListWidget* list, const std::string& caption, const std::string& table,
                        const std::string& field = {}) {
  auto* item = new QListWidgetItem(QString::fromStdString(caption), list);
  item->setData(TableRole, QString::fromStdString(table));
  item->setData(FieldRole, QString::fromStdString(field));
  return item;
}

std::string Role(const QListWidgetItem* item, int role) { return item->data(role).toString().toStdString(); }

// Created without a parent; the layout it is later added to gives it one, and with that an owner.
QListWidget* NewList(const char* name) {
  auto* list = new QListWidget;
  list->setObjectName(name);
  return list;
}

QPushButton* NewButton(const char* name, const char* text) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  return button;
}

// Sets the order of the operator box only. The choice is read back by its text through
// SearchOperatorFromName, not by its index, so rows can be reordered without changing what a
// choice means.
constexpr TSearchOperator Operators[] = {
    TSearchOperator::Equal,      TSearchOperator::NotEqual,       TSearchOperator::Less,
    TSearchOperator::LessOrEqual, TSearchOperator::Greater,       TSearchOperator::GreaterOrEqual,
    TSearchOperator::BeginsWith, TSearchOperator::Contains,       TSearchOperator::Between,
    TSearchOperator::NotBetween, TSearchOperator::InList,         TSearchOperator::NotInList};

}  // namespace

// With tables A and B in the view, adding C asks the dictionary for a join of A and C, then of B
// and C, and copies the first one found. When there is none, the table is still added, without a
// join.
void AddQueryTable(TDataView& view, const TReportDataDictionary& dictionary, const std::string& table) {
  if (table.empty() || HasTable(view, table)) return;
  if (!view.Tables.empty() && dictionary.AutoJoins) {
    TReportJoinRow join;
    for (const std::string& earlier : view.Tables) {
      if (dictionary.FindJoin(earlier, table, join)) {
        view.Joins.push_back(join);
        break;
      }
    }
  }
  // Added after the join search, so that the loop above sees only the earlier tables and never
  // pairs the table with itself.
  view.Tables.push_back(table);
  for (const TDictionaryFieldRow& row : dictionary.Fields) {
    // Both flags are needed: a field marked Autosearch that is not Searchable is passed over.
    if (ReportSameName(row.TableName, table) && row.Searchable && row.Autosearch) {
      AddQuerySearchField(view, dictionary, row.TableName, row.FieldName);
    }
  }
}

// Joins are keyed by Table2 alone. If B is joined to A and a join from C to B is set, the one from
// A goes, and the new one takes the last place in the list.
void SetQueryJoin(TDataView& view, const TReportJoinRow& join) {
  std::erase_if(view.Joins, [&](const TReportJoinRow& j) { return ReportSameName(j.Table2, join.Table2); });
  view.Joins.push_back(join);
}

void AddQueryField(TDataView& view, const std::string& table, const std::string& field) {
  if (!HasField(view.Fields, table, field)) view.Fields.push_back({table, field});
}

// The direction is no part of the comparison: adding a field that is already sorted ascending with
// descending set leaves it ascending.
void AddQueryOrder(TDataView& view, const std::string& table, const std::string& field, bool descending) {
  if (!HasField(view.Order, table, field)) view.Order.push_back({table, field, descending});
}

// Returns the existing entry untouched, with its operator and expression, or a new one at the end.
// The reference points into view.SearchFields, so it must not be kept across a later addition or
// removal there.
TReportSearchField& AddQuerySearchField(TDataView& view, const TReportDataDictionary& dictionary,
                                        const std::string& table, const std::string& field) {
  for (TReportSearchField& f : view.SearchFields) {
    if (ReportSameName(f.TableName, table) && ReportSameName(f.FieldName, field)) return f;
  }
  TReportSearchField f;
  f.TableName = table;
  f.FieldName = field;
  const TDictionaryFieldRow* row = dictionary.FindField(table, field);
  // A field the dictionary does not know keeps the type and flag a new TReportSearchField starts
  // with.
  if (row != nullptr) {
    f.DataType = SearchDataTypeFor(row->DataType);
    f.Mandatory = row->Mandatory;
  }
  view.SearchFields.push_back(std::move(f));
  return view.SearchFields.back();
}

// Tables, Fields, Joins and Order stay in the view; only the search fields are dropped.
void SetQueryTypedSQL(TDataView& view, const std::string& sql) {
  view.SQLEdited = true;
  view.SQLText = sql;
  view.SearchFields.clear();
}

std::string ShowQuerySQL(const TDataView& view, const TReportDataDictionary& dictionary) {
  // The flags are cleared on a copy, so the caller's view keeps its mandatory fields. The params
  // are needed for the call only and are discarded with it.
  TDataView shown = view;
  for (TReportSearchField& f : shown.SearchFields) f.Mandatory = false;
  TParams params;
  try {
    return shown.BuildSQL(dictionary, params);
  } catch (const EReportError& error) {
    return error.what();
  }
}

std::string QueryTableCaption(const TReportDataDictionary& dictionary, const std::string& table) {
  const TDataTableRow* row = dictionary.FindTable(table);
  return row != nullptr && !row->TableAlias.empty() ? row->TableAlias : table;
}

std::string QueryFieldCaption(const TReportDataDictionary& dictionary, const std::string& table,
                              const std::string& field) {
  const TDictionaryFieldRow* row = dictionary.FindField(table, field);
  return row != nullptr && !row->FieldAlias.empty() ? row->FieldAlias : field;
}

// Copies the view but keeps only a reference to the dictionary, which must therefore outlive the
// dialog. The pages are built first, the signals connected next, and Refresh fills everything at
// the end, since it touches widgets of every page.
TQueryBuilder::TQueryBuilder(const TDataView& view, const TReportDataDictionary& dictionary, bool allowEditSQL,
                             QWidget* parent)
    : QDialog(parent), FView(view), FDictionary(dictionary), FAllowEditSQL(allowEditSQL) {
  setObjectName("QueryBuilder");
  setWindowTitle("Query Builder");
  // Connects the button and hands it back, so that a button can be created, wired and placed
  // within one call of page.
  auto button = [this](QPushButton* b, void (TQueryBuilder::*command)()) {
    connect(b, &QPushButton::clicked, this, [this, command] { GuardSlot([this, command] { (this->*command)(); }); });
    return b;
  };
  // A page: the offered rows on the left, a button and the chosen rows on the right, extra controls below.
  auto page = [](const char* name, QListWidget* offered, QPushButton* add, QListWidget* chosen) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* grid = new QGridLayout(w);
    grid->addWidget(offered, 0, 0);
    grid->addWidget(add, 0, 1, Qt::AlignTop);
    grid->addWidget(chosen, 0, 2);
    return w;
  };

  FDictTables = NewList("DictionaryTables");
  FViewTables = NewList("ViewTables");
  QWidget* tables = page("TablesPage", FDictTables, button(NewButton("AddTable", "&Add"), &TQueryBuilder::AddTable),
                         FViewTables);

  FFields = NewList("OfferedFields");
  FChosenFields = NewList("ChosenFields");
  QWidget* fields = page("FieldsPage", FFields, button(NewButton("AddField", "&Add"), &TQueryBuilder::AddField),
                         FChosenFields);

  FJoins = NewList("Joins");
  FJoinTable1 = new QComboBox;
  FJoinTable1->setObjectName("JoinTable1");
  FJoinTable2 = new QComboBox;
  FJoinTable2->setObjectName("JoinTable2");
  FJoinType = new QComboBox;
  FJoinType->setObjectName("JoinType");
  FJoinType->addItems({"INNER", "LEFT OUTER", "RIGHT OUTER"});
  FJoinFields1 = new QLineEdit;
  FJoinFields1->setObjectName("JoinFields1");
  FJoinOperator = new QComboBox;
  FJoinOperator->setObjectName("JoinOperator");
  FJoinOperator->addItems({"=", "<>", "<", "<=", ">", ">="});
  FJoinFields2 = new QLineEdit;
  FJoinFields2->setObjectName("JoinFields2");
  auto* joins = new QWidget;
  joins->setObjectName("JoinsPage");
  auto* joinLayout = new QVBoxLayout(joins);
  joinLayout->addWidget(FJoins);
  auto* joinForm = new QFormLayout;
  joinForm->addRow("Table &1", FJoinTable1);
  joinForm->addRow("Table &2", FJoinTable2);
  joinForm->addRow("Join &type", FJoinType);
  joinForm->addRow("&Fields of table 1", FJoinFields1);
  joinForm->addRow("&Operator", FJoinOperator);
  joinForm->addRow("F&ields of table 2", FJoinFields2);
  joinLayout->addLayout(joinForm);
  joinLayout->addWidget(button(NewButton("SetJoin", "&Set Join"), &TQueryBuilder::SetJoin), 0, Qt::AlignLeft);

  FSort = NewList("SortableFields");
  FChosenSort = NewList("ChosenSort");
  QWidget* sort = page("SortPage", FSort, button(NewButton("AddSort", "&Add"), &TQueryBuilder::AddSort), FChosenSort);
  FDescending = new QCheckBox("&Descending");
  FDescending->setObjectName("Descending");
  // The cast holds because page gives its widget a QGridLayout. Row 0 has the lists, so row 1 is
  // the first free one.
  static_cast<QGridLayout*>(sort->layout())->addWidget(FDescending, 1, 0);

  FSearch = NewList("SearchableFields");
  FChosenSearch = NewList("ChosenSearch");
  QWidget* search = page("SearchPage", FSearch, button(NewButton("AddSearch", "&Add"), &TQueryBuilder::AddSearch),
                         FChosenSearch);
  FOperator = new QComboBox;
  FOperator->setObjectName("SearchOperator");
  for (TSearchOperator op : Operators) FOperator->addItem(SearchOperatorName(op));
  FExpression = new QLineEdit;
  FExpression->setObjectName("SearchExpression");
  FMandatory = new QCheckBox("&Mandatory");
  FMandatory->setObjectName("Mandatory");
  auto* searchForm = new QFormLayout;
  searchForm->addRow("&Operator", FOperator);
  searchForm->addRow("&Default", FExpression);
  searchForm->addRow("", FMandatory);
  // Spans the three columns that page fills: offered rows, button and chosen rows.
  static_cast<QGridLayout*>(search->layout())->addLayout(searchForm, 1, 0, 1, 3);

  FSQL = new QPlainTextEdit;
  FSQL->setObjectName("SQLText");
  // This only stops typing; TakeTypedSQL checks the same flag again before it changes the view.
  FSQL->setReadOnly(!FAllowEditSQL);
  auto* sql = new QWidget;
  sql->setObjectName("SQLPage");
  auto* sqlLayout = new QVBoxLayout(sql);
  sqlLayout->addWidget(FSQL);

  FPages = new QTabWidget;
  FPages->setObjectName("Pages");
  FPages->addTab(tables, "Tables");
  FPages->addTab(fields, "Fields");
  FPages->addTab(joins, "Joins");
  FPages->addTab(sort, "Sort");
  FPages->addTab(search, "Search");
  FPages->addTab(sql, "SQL");
  // Connected after the tabs are added, because the first addTab makes that tab current and would
  // emit the signal during construction. FLastPage starts at 0, which matches that tab.
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) {
    GuardSlot([this, index] {
      // The tabs count from 0 in the order added above, so 5 is the SQL page; moving or inserting
      // a tab means changing this number and the one in accept. The text must be taken before
      // Refresh replaces it.
      if (FLastPage == 5) TakeTypedSQL();
      FLastPage = index;
      Refresh();
    });
  });
  // The chosen search field's operator, default and flag edit it in place.
  connect(FChosenSearch, &QListWidget::currentRowChanged, this, [this](int row) {
    // Refresh adds the rows in the order of FView.SearchFields, so the row number is also the
    // index there. It is -1 when no row is current, as after the list is cleared.
    if (row < 0 || row >= static_cast<int>(FView.SearchFields.size())) return;
    const TReportSearchField& f = FView.SearchFields[static_cast<size_t>(row)];
    // Showing a field is no edit of it.
    const QSignalBlocker quiet(FOperator);
    // Without the blocker this would emit currentIndexChanged and run editSearch, which would
    // write the previous field's expression and flag into this one. The other two controls need
    // none: textEdited and clicked are not emitted when code sets the value.
    FOperator->setCurrentText(SearchOperatorName(f.Operator));
    FExpression->setText(QString::fromStdString(f.Expression));
    FMandatory->setChecked(f.Mandatory);
  });
  // Writes all three controls at once, so they must already show the current field. With no
  // current row there is nothing to edit and the controls' contents are ignored.
  auto editSearch = [this] {
    const int row = FChosenSearch->currentRow();
    if (row < 0 || row >= static_cast<int>(FView.SearchFields.size())) return;
    TReportSearchField& f = FView.SearchFields[static_cast<size_t>(row)];
    f.Operator = SearchOperatorFromName(FOperator->currentText().toStdString());
    f.Expression = FExpression->text().toStdString();
    f.Mandatory = FMandatory->isChecked();
  };
  connect(FOperator, &QComboBox::currentIndexChanged, this, [editSearch] { GuardSlot(editSearch); });
  connect(FExpression, &QLineEdit::textEdited, this, [editSearch] { GuardSlot(editSearch); });
  connect(FMandatory, &QCheckBox::clicked, this, [editSearch] { GuardSlot(editSearch); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("Buttons");
  // accept is virtual, so this connection still reaches the override below, which takes the typed
  // SQL before closing.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FPages);
  layout->addWidget(buttons);
  resize(640, 420);
  Refresh();
}

bool TQueryBuilder::Execute() { return exec() == QDialog::Accepted; }

// Pressing OK on the SQL page causes no page change, so currentChanged does not take the text and
// it has to be done here.
void TQueryBuilder::accept() {
  if (FPages->currentIndex() == 5) TakeTypedSQL();
  QDialog::accept();
}

// The flag is a pointer to a bool member of the dictionary row, which lets one loop fill the
// field, sort and search lists. Rows are grouped by table in the view's order, and within a table
// follow the dictionary's order.
void TQueryBuilder::FillOffered(QListWidget* list, bool TDictionaryFieldRow::*flag) {
  list->clear();
  for (const std::string& table : FView.Tables) {
    for (const TDictionaryFieldRow& row : FDictionary.Fields) {
      if (!ReportSameName(row.TableName, table) || !(row.*flag)) continue;
      AddRow(list, QueryTableCaption(FDictionary, table) + "." + QueryFieldCaption(FDictionary, table, row.FieldName),
             table, row.FieldName);
    }
  }
}

// Clearing deletes the old rows, so no selection survives a refresh and item pointers taken before
// it are dead. The commands therefore copy the names out of a row before they call this.
void TQueryBuilder::Refresh() {
  FDictTables->clear();
  for (const TDataTableRow& t : FDictionary.Tables) {
    AddRow(FDictTables, t.TableAlias.empty() ? t.TableName : t.TableAlias, t.TableName);
  }
  FViewTables->clear();
  FJoinTable1->clear();
  FJoinTable2->clear();
  for (const std::string& t : FView.Tables) {
    AddRow(FViewTables, QueryTableCaption(FDictionary, t), t);
    FJoinTable1->addItem(QString::fromStdString(t));
    // Compares addresses to skip the first table, which starts the FROM list and is not joined to
    // anything before it. With A, B and C in the view, the second box offers B and C; with one
    // table it stays empty and SetJoin refuses.
    if (&t != &FView.Tables.front()) FJoinTable2->addItem(QString::fromStdString(t));
  }
  FillOffered(FFields, &TDictionaryFieldRow::Selectable);
  FillOffered(FSort, &TDictionaryFieldRow::Sortable);
  FillOffered(FSearch, &TDictionaryFieldRow::Searchable);
  FChosenFields->clear();
  for (const TDataViewField& f : FView.Fields) {
    AddRow(FChosenFields, QueryTableCaption(FDictionary, f.Table) + "." + QueryFieldCaption(FDictionary, f.Table, f.Field),
           f.Table, f.Field);
  }
  FChosenSort->clear();
  for (const TDataViewOrder& o : FView.Order) {
    AddRow(FChosenSort,
           QueryTableCaption(FDictionary, o.Table) + "." + QueryFieldCaption(FDictionary, o.Table, o.Field) +
               (o.Descending ? " DESC" : ""),
           o.Table, o.Field);
  }
  FChosenSearch->clear();
  for (const TReportSearchField& f : FView.SearchFields) {
    AddRow(FChosenSearch,
           QueryFieldCaption(FDictionary, f.TableName, f.FieldName) + " " + SearchOperatorName(f.Operator) +
               (f.Mandatory ? " (mandatory)" : ""),
           f.TableName, f.FieldName);
  }
  FJoins->clear();
  for (const TReportJoinRow& j : FView.Joins) {
    // Reads like "A INNER JOIN B ON Id = AId"; an empty operator is shown as "=".
    AddRow(FJoins, j.Table1 + " " + j.JoinType + " JOIN " + j.Table2 + " ON " + j.Field1Names + " " +
                       (j.Operators.empty() ? std::string("=") : j.Operators) + " " + j.Field2Names,
           j.Table2);
  }
  // Remembered so that TakeTypedSQL can tell typing from what was shown. When the view cannot be
  // built, this holds the error's text.
  FShownSQL = FView.SQLEdited ? FView.SQLText : ShowQuerySQL(FView, FDictionary);
  FSQL->setPlainText(QString::fromStdString(FShownSQL));
}

// Without a current row the view stays as it is and the pages are merely filled again; the three
// commands below behave the same way.
void TQueryBuilder::AddTable() {
  if (QListWidgetItem* item = FDictTables->currentItem()) AddQueryTable(FView, FDictionary, Role(item, TableRole));
  Refresh();
}

void TQueryBuilder::AddField() {
  if (QListWidgetItem* item = FFields->currentItem()) {
    AddQueryField(FView, Role(item, TableRole), Role(item, FieldRole));
  }
  Refresh();
}

// The direction is the state of the check box at the moment the button is pressed.
void TQueryBuilder::AddSort() {
  if (QListWidgetItem* item = FSort->currentItem()) {
    AddQueryOrder(FView, Role(item, TableRole), Role(item, FieldRole), FDescending->isChecked());
  }
  Refresh();
}

// A field that is already chosen keeps its operator, default and flag, since the function then
// returns the existing entry.
void TQueryBuilder::AddSearch() {
  if (QListWidgetItem* item = FSearch->currentItem()) {
    AddQuerySearchField(FView, FDictionary, Role(item, TableRole), Role(item, FieldRole));
  }
  Refresh();
}

void TQueryBuilder::SetJoin() {
  TReportJoinRow join;
  join.Table1 = FJoinTable1->currentText().toStdString();
  join.Table2 = FJoinTable2->currentText().toStdString();
  join.JoinType = FJoinType->currentText().toStdString();
  join.Field1Names = FJoinFields1->text().toStdString();
  join.Field2Names = FJoinFields2->text().toStdString();
  join.Operators = FJoinOperator->currentText().toStdString();
  // Returning before Refresh keeps the chosen tables in the form, as Refresh refills both table
  // boxes and so puts them back on their first entry.
  if (join.Table2.empty() || join.Field1Names.empty() || join.Field2Names.empty()) return;
  SetQueryJoin(FView, join);
  Refresh();
}

void TQueryBuilder::TakeTypedSQL() {
  const std::string text = FSQL->toPlainText().toStdString();
  if (!FAllowEditSQL || text == FShownSQL) return;
  SetQueryTypedSQL(FView, text);
  // Recording the text makes a second call with the same text do nothing.
  FShownSQL = text;
}

}  // namespace norvex
