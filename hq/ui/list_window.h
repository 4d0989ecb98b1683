#pragma once

#include <QColor>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/ui/child_form.h"
#include "hq/ui/list_sql.h"
#include "platform/base/field_type.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace norvex {

class TDataSetModel;
class TDataSource;
class TNORVEXDatabase;
class TNORVEXQuery;
class TNORVEXTable;
class TStepProgress;

// A row of the field table "DataField" for the listed table, as the list window and the column chooser read it.
struct TDataFieldRow {
  std::string FieldName;
  std::string Alias;
  std::string DataType;  // "dtString", "dtInteger", ...
  bool Sortable = false;
  int WidthDefault = 0;
  bool ViewDefault = false;
  bool QueryRequires = false;
  bool Hidden = false;
};

// The field type a "Data Type" text of the field table stands for (ftUnknown for any other text).
TFieldType DataFieldType(const std::string& dataType);

// The record actions a list window offers; each shows only once its owner has given a handler.
enum class TListAction {
  New, Copy, Edit, View, Delete, Print, Preview, MarkFavorite, ChangePassword, UndoImport, RedoImport
};

// The shared list window: the records of one table in a grid over a query it builds itself from the grid's
// columns and the field table, a find panel that turns a typed value into a condition, sorting by a click on a
// column title, the column layout and sort kept per list and per user in the settings store, and the record
// actions its owner supports. The owner sets it up in this order: caption, data connection, registry path,
// system data connection, key and name fields, field table, record actions, optionally PassFindInfo, then
// RunQuery("").
class TformChildList : public TChildForm {
 public:
  using THandler = std::function<void(QObject* sender)>;
  // The text the no-data panel shows until the owner sets its own.
  static const char* const kDefaultNoDataText;
  // The find panel's colour while a find is applied.
  static QColor FindAppliedColour() { return QColor(255, 253, 159); }

  explicit TformChildList(QWidget* parent = nullptr);
  // Saves the layout and sort when the registry key is set.
  ~TformChildList() override;

  void SetListCaption(const std::string& caption);
  std::string ListCaption() const;
  void SetDataConnection(TNORVEXDatabase* database);
  void SetListRegistryPath(const std::string& path);
  // The key the layout and sort are kept under: path + "\ListWindows\" + caption + "\", with the values
  // "SortField" and "SortDirection" (true: ascending) and the column list in its "Columns" key (the value
  // "Layout", entries joined by ";;"). Read by the first RunQuery, written when the window is destroyed.
  const std::string& RegistryKey() const { return FRegistryKey; }
  void SetSystemDataConnection(TNORVEXDatabase* database);

  void SetPrimaryKeyField(const std::string& name) { FPrimaryKeyField = name; }
  const std::string& PrimaryKeyField() const { return FPrimaryKeyField; }
  void SetCenterKeyField(const std::string& name) { FCenterKeyField = name; }
  const std::string& CenterKeyField() const { return FCenterKeyField; }
  void SetCenterNameField(const std::string& name) { FCenterNameField = name; }
  const std::string& CenterNameField() const { return FCenterNameField; }
  // Stores the table and builds the find field list from its field table rows.
  void SetFieldTableName(const std::string& table);
  const std::string& FieldTableName() const { return FFindTableName; }

  void SetNewAction(THandler handler) { SetAction(TListAction::New, std::move(handler)); }
  void SetCopyAction(THandler handler) { SetAction(TListAction::Copy, std::move(handler)); }
  void SetEditAction(THandler handler) { SetAction(TListAction::Edit, std::move(handler)); }
  void SetViewAction(THandler handler) { SetAction(TListAction::View, std::move(handler)); }
  void SetDeleteAction(THandler handler) { SetAction(TListAction::Delete, std::move(handler)); }
  void SetPrintAction(THandler handler) { SetAction(TListAction::Print, std::move(handler)); }
  void SetPreviewAction(THandler handler) { SetAction(TListAction::Preview, std::move(handler)); }
  void SetMarkFavoriteAction(THandler handler) { SetAction(TListAction::MarkFavorite, std::move(handler)); }
  void SetChangePasswordAction(THandler handler) { SetAction(TListAction::ChangePassword, std::move(handler)); }
  void SetUndoImportAction(THandler handler) { SetAction(TListAction::UndoImport, std::move(handler)); }
  void SetRedoImportAction(THandler handler) { SetAction(TListAction::RedoImport, std::move(handler)); }
  QAction* Action(TListAction which) const;
  // The grid's pop-up menu.
  QMenu* PopupMenu() const { return FPopupMenu; }
  // A double click: Preview Report when handled, else Edit, else View.
  void GridDoubleClicked();

  // Rebuilds and reruns the query, landing on the key (empty: the row that was current).
  void RunQuery(const std::string& key);
  // Reopens the query with its statement unchanged, landing on the key (empty: the row that was current).
  void RefreshTheQuery(const std::string& key);
  std::string GetKeyValue();
  std::string GetFieldValue(const std::string& name);
  // Appends the key of every selected row, in the order the rows were selected.
  void GetSelectedList(std::vector<std::string>& list);
  bool GetFindActive() const { return FFindActive; }
  // Showing the find panel focuses the find box; hiding it empties the box and shows all rows again.
  void SetFindActive(bool active);
  void PassFindInfo(const std::string& value, const std::string& field, bool showPanel);
  void SetPrimaryFilter(const std::string& condition);
  void SetSecondaryFilter(const std::string& condition);
  void SetNoDataMessage(const std::string& text);
  std::string GetFindText() const;
  void SetFindText(const std::string& text);
  std::string GetFindFieldName() const;
  void SetFindFieldName(const std::string& text);
  void GoToLast();
  // Places the owner's panel inside the find panel, 2 pixels from its top and 450 from its left.
  void SetCustomPanel(QWidget* panel);
  // For the search list: no alternate row colours, the find panel shown without its Close button.
  void SetPopupSearchMode();
  // Runs the column chooser over the field table's rows; a new column list reruns the query.
  void actCustomizeViewExecute(QObject* sender);
  // Replaces the column chooser (tests; the default runs the dialog).
  std::function<bool(const std::string& table, std::vector<std::string>& columns,
                     const std::vector<TDataFieldRow>& rows)>
      CustomizeView;

  // The find panel's commands.
  void FindNow();
  void CancelFind();
  // A click on a column title: sort by it (a second click on the sort column reverses the direction).
  void TitleClicked(int column);

  const std::string& SortField() const { return FSortField; }
  bool AscendingSort() const { return FAscendingSort; }
  const std::vector<std::string>& ColumnList() const { return FColumns; }
  void SetColumnList(const std::vector<std::string>& columns);
  // The statement of the last run.
  const std::vector<std::string>& SQL() const { return FSQL; }
  TNORVEXQuery& Query() const { return *FQuery; }
  TDataSetModel& Model() const { return *FModel; }
  QTableView* Grid() const { return FGrid; }
  // The progress line a long step shows (with Cancel) past two seconds.
  TStepProgress& Progress() const { return *FProgress; }
  // Calls changed, in the receiver's context, whenever the list's rows or its current row change.
  void ConnectRowChanges(QObject* receiver, const std::function<void()>& changed);
  bool NoDataShown() const;
  // The find field box's entries.
  std::vector<std::string> FindFieldEntries() const;
  QColor FindPanelColour() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TFindField {
    std::string Name;
    TFieldType Type = ftUnknown;
    bool Required = false;
  };

  void SetAction(TListAction which, THandler handler);
  std::vector<TDataFieldRow> ReadFieldRows();
  std::vector<std::string> TableColumns();
  void BuildFindFieldList();
  void CheckSQLSelect();
  void SetWhereFilter();
  void SetSortOrder();
  // The field the statement sorts by: the chosen one, else the name field, else the key.
  std::string SortFieldName() const;
  void SetFieldList();
  // The record a reopened list lands on (see list_window.cpp).
  struct TLanding;
  TLanding Landing(const std::string& key);
  void OpenAndLand(const TLanding& landing);
  bool LandThroughSortValue(const TLanding& landing);
  // Runs a step that opens or moves the query: the busy cursor at once, the progress line past two seconds; a
  // step cancelled there leaves the rows read so far, and the line says so.
  void RunStep(const std::function<void()>& step);
  void ShowNoData(bool show);
  void SetPanelColour(const QColor& colour);
  void ApplyColumns();
  void SaveLayout();
  void LoadLayout();
  void FollowRow(int row);

  std::string FPrimaryKeyField, FCenterKeyField, FCenterNameField, FFindTableName;
  std::string FSortField, FLastSortField;
  bool FAscendingSort = true;
  bool FHaveFieldInfo = false;
  bool FFindActive = false;
  std::vector<THandler> FHandlers;
  std::vector<QAction*> FActions;
  std::unique_ptr<TListBaseSelect> FBase;
  std::vector<TFindField> FFindFields;
  std::string FPrimaryFilter, FSecondaryFilter;
  std::string FRegistryKey;
  std::vector<std::string> FColumns;
  std::vector<std::string> FSQL;
  std::vector<int> FSelectionOrder;
  TNORVEXDatabase* FSystemDatabase = nullptr;

  std::unique_ptr<TNORVEXQuery> FQuery;
  std::unique_ptr<TDataSource> FSource;
  TDataSetModel* FModel = nullptr;
  QTableView* FGrid = nullptr;
  QFrame* FPanelFind = nullptr;
  QLineEdit* FEdFind = nullptr;
  QComboBox* FCbFields = nullptr;
  QPushButton* FBtnFindNow = nullptr;
  QPushButton* FBtnCancel = nullptr;
  QPushButton* FBtnClose = nullptr;
  QLabel* FPanelNoData = nullptr;
  QLabel* FLoading = nullptr;
  TStepProgress* FProgress = nullptr;
  QMenu* FPopupMenu = nullptr;
  bool FShownOnce = false;
};

// Every open list window refreshes (RefreshTheQuery("")), each from the event loop: an import is done.
void PostImportDone();

}  // namespace norvex
