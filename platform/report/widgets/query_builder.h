#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "platform/report/render/data_view.h"

class QComboBox;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace norvex {

// The edits the query builder makes to a data view. Names the dictionary does not know are taken as written.
//
// Adds a table. A table after the first is joined by the dictionary's join with a table already in the view
// (the first found, in the view's order) when automatic joins are on; the join is copied into the view, so the
// view keeps it whatever the dictionary later holds. The table's Searchable fields marked Autosearch become
// search fields (mandatory as the dictionary says). A table already in the view is not added twice.
void AddQueryTable(TDataView& view, const TReportDataDictionary& dictionary, const std::string& table);
// Sets the view's own join for join.Table2 (a table of the view), replacing the one it had.
void SetQueryJoin(TDataView& view, const TReportJoinRow& join);
// Adds a column, a sort field or a search field once; a search field takes the dictionary's type and
// Mandatory flag.
void AddQueryField(TDataView& view, const std::string& table, const std::string& field);
void AddQueryOrder(TDataView& view, const std::string& table, const std::string& field, bool descending);
TReportSearchField& AddQuerySearchField(TDataView& view, const TReportDataDictionary& dictionary,
                                        const std::string& table, const std::string& field);
// Typed SQL: from now on the view is the text as written and has no search fields.
void SetQueryTypedSQL(TDataView& view, const std::string& sql);
// The SELECT text the view stands for, as the SQL page shows it: search values as parameters, a mandatory
// field left empty not refused; the error's text when the view cannot be built.
std::string ShowQuerySQL(const TDataView& view, const TReportDataDictionary& dictionary);

// The name a table or field is shown by: its alias, else its name.
std::string QueryTableCaption(const TReportDataDictionary& dictionary, const std::string& table);
std::string QueryFieldCaption(const TReportDataDictionary& dictionary, const std::string& table,
                              const std::string& field);

// The query builder: pages "Tables", "Fields", "Joins", "Sort", "Search" and "SQL" over a copy of a data view;
// OK hands the copy back through View(). The SQL page shows the built text; a text typed there turns the view
// into hand-edited SQL when the page is left or OK is pressed (only while SQL editing is allowed).
class TQueryBuilder : public QDialog {
 public:
  TQueryBuilder(const TDataView& view, const TReportDataDictionary& dictionary, bool allowEditSQL,
                QWidget* parent = nullptr);

  const TDataView& View() const { return FView; }
  bool Execute();
  void accept() override;

  QTabWidget* Pages() const { return FPages; }
  QListWidget* DictionaryTables() const { return FDictTables; }
  QListWidget* ViewTables() const { return FViewTables; }
  QListWidget* FieldList() const { return FFields; }
  QListWidget* JoinList() const { return FJoins; }
  QListWidget* SortList() const { return FSort; }
  QListWidget* SearchList() const { return FSearch; }
  QPlainTextEdit* SQLEditor() const { return FSQL; }

  // The commands of the pages' buttons, on the current rows.
  void AddTable();
  void AddField();
  void AddSort();
  void AddSearch();
  void SetJoin();
  // The SQL page's text, when typed, becomes the view's SQL.
  void TakeTypedSQL();
  // Fills every page from the view.
  void Refresh();

 private:
  // The dictionary rows of the view's tables that have a flag, as "table\tfield".
  void FillOffered(QListWidget* list, bool TDictionaryFieldRow::*flag);

  TDataView FView;
  const TReportDataDictionary& FDictionary;
  bool FAllowEditSQL;

  QTabWidget* FPages;
  QListWidget* FDictTables;
  QListWidget* FViewTables;
  QListWidget* FFields;
  QListWidget* FChosenFields;
  QListWidget* FSort;
  QCheckBox* FDescending;
  QListWidget* FChosenSort;
  QListWidget* FSearch;
  QListWidget* FChosenSearch;
  QComboBox* FOperator;
  QLineEdit* FExpression;
  QCheckBox* FMandatory;
  QListWidget* FJoins;
  QComboBox* FJoinTable1;
  QComboBox* FJoinTable2;
  QComboBox* FJoinType;
  QLineEdit* FJoinFields1;
  QComboBox* FJoinOperator;
  QLineEdit* FJoinFields2;
  QPlainTextEdit* FSQL;
  // The text the SQL page last showed; any other text there was typed.
  std::string FShownSQL;
  int FLastPage = 0;
};

}  // namespace norvex
