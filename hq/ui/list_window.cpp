/*
 * Runs a list window: puts a SELECT together from the columns, the find box, the owner's filters
 * and the sort field, opens it and shows the rows in a grid. RunQuery rebuilds the statement and
 * RefreshTheQuery reopens the present one; both pass through RunStep, which admits one step at a
 * time, and end in OpenAndLand, which returns to the record the list stood on. Cursor and grid
 * follow each other through the model. Layout and sort order are loaded by the first run that has
 * no columns and saved by the destructor.
 */
#include "hq/ui/list_window.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/remote_read_size.h"
#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/string_utils.h"
#include "hq/ui/column_chooser.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/grid_columns.h"
#include "hq/ui/step_progress.h"
#include "platform/base/user_registry.h"
#include "platform/base/variant.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/busy_cursor.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

// The windows now open, as plain pointers that the set does not own: the constructor inserts and
// the destructor erases. There is no lock, so use it only on the thread the widgets live on.
std::set<TformChildList*>& OpenLists() {
  static std::set<TformChildList*> lists;
  return lists;
}

// One row per list action. The rows must stand in the numeric order of TListAction, because
// FHandlers and FActions are indexed by the enum's value; a row put in the wrong place ties
// handlers to the wrong captions. An empty Shortcut leaves the action without a key.
struct TActionText {
  const char* Caption;
  const char* Shortcut;
};

// By TListAction.
const TActionText kActionTexts[] = {
    {"&New", "F8"},          {"C&opy", "F7"},           {"E&dit", "F9"},
    {"View", ""},            {"Delete", "Del"},         {"Print Report", ""},
    {"Preview Report", ""},  {"Mark As Favorite", ""},  {"Change Report Password...", ""},
    {"Remove Import Data", ""}, {"Redo Import", ""},
};

// The pop-up menu: entries (a null caption is a separator) and the action each runs.
struct TMenuEntry {
  const char* Caption;
  // On a separator row this is a filler that the constructor does not read.
  TListAction Action;
  const char* Shortcut;
};
// The order here is the order on screen and is free of the enum's order, since each row names its
// action.
const TMenuEntry kMenu[] = {
    {"&New", TListAction::New, "F8"},
    {"C&opy", TListAction::Copy, "F7"},
    {"E&dit", TListAction::Edit, "F9"},
    {"View", TListAction::View, "F8"},
    {nullptr, TListAction::New, ""},
    {"Remove Import Data", TListAction::UndoImport, ""},
    {"Redo Import", TListAction::RedoImport, ""},
    {nullptr, TListAction::New, ""},
    {"Delete", TListAction::Delete, "Del"},
    {nullptr, TListAction::New, ""},
    {"Preview Report", TListAction::Preview, ""},
    {"Print Report", TListAction::Print, ""},
    {"Mark/Unmark As Favorite", TListAction::MarkFavorite, ""},
    {"Change Report Password...", TListAction::ChangePassword, ""},
};

enum class TSearch { Kind, Refused, Unsearchable };

// How a find on a field of the type is written.
TSearch SearchKind(TFieldType type, TFindKind& kind) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: kind = TFindKind::Text; return TSearch::Kind;
    case ftBoolean: kind = TFindKind::Boolean; return TSearch::Kind;
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: case ftFMTBcd:
      kind = TFindKind::Number;
      return TSearch::Kind;
    case ftDate: kind = TFindKind::Date; return TSearch::Kind;
    case ftTime: kind = TFindKind::Time; return TSearch::Kind;
    case ftDateTime: case ftTimeStamp: kind = TFindKind::DateTime; return TSearch::Kind;
    default: return TSearch::Unsearchable;
  }
}

// Result fields the field box offers when the field table has nothing for the list.
bool OfferedResultType(TFieldType type) {
  TFindKind kind;
  // The two byte types are offered on top of the searchable ones, although SearchKind writes no
  // find for them; a find on one ends in the warning of SetWhereFilter.
  return SearchKind(type, kind) == TSearch::Kind || type == ftBytes || type == ftVarBytes;
}

std::string ColumnName(const std::string& entry) { return ParseGridColumn(entry).FieldName; }

// A remote read brings about 64 KiB of the list's records, so a block of rows the grid shows is one round trip.
void SetListReadSize(TNORVEXQuery& query) {
  if (query.Active()) UseBlockRemoteReads(query);
}

}  // namespace

const char* const TformChildList::kDefaultNoDataText =
    "There is no data found.  To add a record click the \"New\" button on the upper left side of this window.";

// The match is exact, case included, and other text gives ftUnknown, which SearchKind does not
// search. No entry yields ftTime, so a time find arises only where the types come from the
// result's own fields, in SetFieldList.
TFieldType DataFieldType(const std::string& dataType) {
  static const struct {
    const char* Text;
    TFieldType Type;
  } kTypes[] = {{"dtString", ftString}, {"dtInteger", ftInteger}, {"dtLongint", ftInteger},
                {"dtBoolean", ftBoolean}, {"dtDouble", ftFloat},  {"dtDate", ftDate},
                {"dtDateTime", ftDateTime}, {"dtMemo", ftMemo},    {"dtBLOB", ftBlob},
                {"dtGraphic", ftGraphic}};
  for (const auto& t : kTypes) {
    if (dataType == t.Text) return t.Type;
  }
  return ftUnknown;
}

// Reads no data: the query just gets default session and database names, which SetDataConnection
// can replace, and the first run opens it. The handlers start empty, one slot per row of
// kActionTexts, so an action stays hidden until SetAction gives it one.
TformChildList::TformChildList(QWidget* parent)
    : TChildForm(parent),
      FHandlers(std::size(kActionTexts)),
      FQuery(std::make_unique<TNORVEXQuery>(nullptr)),
      FSource(std::make_unique<TDataSource>(nullptr)) {
  setObjectName("formChildList");
  FQuery->SetSessionName("RemoteSession");
  FQuery->SetDatabaseName("AppDatabase");
  FSource->SetDataSet(FQuery.get());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FPanelFind = new QFrame(this);
  FPanelFind->setObjectName("panelFind");
  FPanelFind->setAutoFillBackground(true);
  auto* find = new QHBoxLayout(FPanelFind);
  find->setContentsMargins(4, 2, 4, 2);
  FEdFind = new QLineEdit(FPanelFind);
  FEdFind->setObjectName("edFind");
  FCbFields = new QComboBox(FPanelFind);
  FCbFields->setObjectName("cbFields");
  FCbFields->setMaxVisibleItems(25);
  FBtnFindNow = new QPushButton("Find &Now", FPanelFind);
  FBtnFindNow->setObjectName("btnFindNow");
  FBtnCancel = new QPushButton("Cancel", FPanelFind);
  FBtnCancel->setObjectName("btnCancel");
  FBtnCancel->setToolTip("Cancel Find Results");
  FBtnClose = new QPushButton("Cl&ose", FPanelFind);
  FBtnClose->setObjectName("btnClose");
  find->addWidget(FEdFind);
  find->addWidget(FCbFields);
  find->addWidget(FBtnFindNow);
  find->addWidget(FBtnCancel);
  find->addWidget(FBtnClose);
  find->addStretch();
  FPanelFind->hide();
  // The panel keeps its own height: with the grid hidden (a find that returns nothing) the no-data text takes
  // the room.
  FPanelFind->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(FPanelFind);

  FPanelNoData = new QLabel(QString::fromUtf8(kDefaultNoDataText), this);
  FPanelNoData->setObjectName("panelNoData");
  FPanelNoData->setWordWrap(true);
  FPanelNoData->setAlignment(Qt::AlignCenter);
  FPanelNoData->hide();
  layout->addWidget(FPanelNoData, 1);

  FLoading = new QLabel("Loading Data...", this);
  FLoading->setObjectName("lblLoading");
  FLoading->setAlignment(Qt::AlignCenter);
  layout->addWidget(FLoading);

  FProgress = new TStepProgress(this);
  layout->addWidget(FProgress);
  FQuery->OnQueryProgress = [this](TNORVEXBaseObject*, uint16_t percentDone, bool& abort) {
    // The flag is only ever raised here, so an abort that was already set stays set.
    if (FProgress->Report(percentDone)) abort = true;
  };

  FModel = new TDataSetModel(this);
  FModel->SetDataSource(FSource.get());
  FModel->SetSortImages(style()->standardIcon(QStyle::SP_ArrowUp), style()->standardIcon(QStyle::SP_ArrowDown));
  // One half of a circle: the cursor's moves reach the grid here, and the grid's row changes reach
  // the model through currentRowChanged below. FollowRow ends it by returning when the grid
  // already stands on the row.
  FModel->OnCurrentRowChanged = [this](int row) { FollowRow(row); };
  FModel->OnRowColours = [this](TDataSet& data) {
    TField* status = data.FindField("Status");
    TField* highlighted = data.FindField("Highlighted");
    // Without a Status field the rows keep their default colours. A missing or null Highlighted
    // counts as not marked.
    if (status == nullptr) return TDataSetModel::TRowColours{};
    const bool marked = highlighted != nullptr && !highlighted->IsNull() && highlighted->AsBoolean();
    return ImportBatchColours(ListCaption(), status->AsString(), marked);
  };
  FGrid = new QTableView(this);
  FGrid->setObjectName("gridList");
  FGrid->setModel(FModel);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FGrid->setAlternatingRowColors(true);
  FGrid->setWordWrap(true);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->horizontalHeader()->setSectionsClickable(true);
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Hidden until the first showEvent; before that ShowNoData leaves the grid alone.
  FGrid->hide();
  layout->addWidget(FGrid, 1);

  FPopupMenu = new QMenu(this);
  for (size_t i = 0; i < std::size(kActionTexts); ++i) {
    auto* action = new QAction(QString::fromUtf8(kActionTexts[i].Caption), this);
    if (*kActionTexts[i].Shortcut) action->setShortcut(QKeySequence(QString::fromUtf8(kActionTexts[i].Shortcut)));
    // The keys work only while the focus is in this window, so two open lists do not compete for
    // the same F8.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setVisible(false);
    connect(action, &QAction::triggered, this, [this, i, action] {
      GuardSlot([&] {
        // The handler is looked up when the action fires, so a later SetAction takes effect
        // without a new connection.
        if (FHandlers[i]) FHandlers[i](action);
      });
    });
    addAction(action);
    FActions.push_back(action);
  }
  for (const TMenuEntry& entry : kMenu) {
    if (entry.Caption == nullptr) {
      FPopupMenu->addSeparator();
      continue;
    }
    QAction* target = FActions[static_cast<size_t>(entry.Action)];
    auto* item = FPopupMenu->addAction(QString::fromUtf8(entry.Caption));
    if (*entry.Shortcut) item->setShortcut(QKeySequence(QString::fromUtf8(entry.Shortcut)));
    item->setShortcutContext(Qt::WidgetShortcut);  // the list's own actions answer the keys
    item->setVisible(false);
    // The signal reports later changes only, so the item starts hidden just as its target does.
    connect(target, &QAction::visibleChanged, item, [item, target] { item->setVisible(target->isVisible()); });
    // Goes through the list's own action, so the handler receives that action and not the menu
    // item.
    connect(item, &QAction::triggered, target, &QAction::trigger);
  }

  connect(FGrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FPopupMenu->popup(FGrid->viewport()->mapToGlobal(at)); });
  connect(FGrid, &QAbstractItemView::doubleClicked, this, [this] { GuardSlot([this] { GridDoubleClicked(); }); });
  connect(FGrid->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { GuardSlot([&] { TitleClicked(column); }); });
  connect(FGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { GuardSlot([&] { FModel->SetCurrentRow(current.row()); }); });
  connect(FGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // FSelectionOrder keeps the rows in the order they were selected, which
            // GetSelectedList passes on. The view reports one index per column: selecting a row in
            // a list of four columns brings four indexes with the same row number, and the search
            // before push_back lets it in once.
            for (const QModelIndex& index : deselected.indexes()) {
              FSelectionOrder.erase(std::remove(FSelectionOrder.begin(), FSelectionOrder.end(), index.row()),
                                    FSelectionOrder.end());
            }
            for (const QModelIndex& index : selected.indexes()) {
              if (std::find(FSelectionOrder.begin(), FSelectionOrder.end(), index.row()) == FSelectionOrder.end()) {
                FSelectionOrder.push_back(index.row());
              }
            }
          });
  // After a reset the row numbers stand for other records, and Qt's selection model drops its
  // selection on a reset without sending selectionChanged, so the order has to be emptied here.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { FSelectionOrder.clear(); });
  connect(FEdFind, &QLineEdit::returnPressed, this, [this] { GuardSlot([this] { FindNow(); }); });
  connect(FBtnFindNow, &QPushButton::clicked, this, [this] { GuardSlot([this] { FindNow(); }); });
  connect(FBtnCancel, &QPushButton::clicked, this, [this] { GuardSlot([this] { CancelFind(); }); });
  // Esc cancels the find while the panel has the focus; elsewhere it stays the window's (a dialog's Cancel).
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), FPanelFind);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, FBtnCancel, &QPushButton::click);
  connect(FBtnClose, &QPushButton::clicked, this, [this] { GuardSlot([this] { SetFindActive(false); }); });
  OpenLists().insert(this);
}

TformChildList::~TformChildList() {
  OpenLists().erase(this);
  try {
    // The grid and the model are child objects, deleted only after this body by the base class, so
    // the column widths can still be read.
    SaveLayout();
  } catch (const std::exception&) {
    // A store that cannot be written loses the layout, never the window's end.
  }
  // Model, source and query are unhooked from the top down, because the model outlives this body
  // and must not be left pointing at a destroyed source or query.
  FModel->SetDataSource(nullptr);
  FSource->SetDataSet(nullptr);
  FQuery.reset();
}

// The connections end with the receiver. One run of the query can call `changed` several times, so
// it should be cheap and bear repeating.
void TformChildList::ConnectRowChanges(QObject* receiver, const std::function<void()>& changed) {
  connect(FModel, &QAbstractItemModel::modelReset, receiver, changed);
  connect(FModel, &QAbstractItemModel::rowsInserted, receiver, changed);
  connect(FModel, &QAbstractItemModel::rowsRemoved, receiver, changed);
  if (QItemSelectionModel* selection = FGrid->selectionModel())
    connect(selection, &QItemSelectionModel::currentRowChanged, receiver, changed);
}

void TformChildList::SetListCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

std::string TformChildList::ListCaption() const { return windowTitle().toStdString(); }

// Leaves the list closed, so a run must follow before rows show. The names are copied from the
// database object here and the pointer is not kept.
void TformChildList::SetDataConnection(TNORVEXDatabase* database) {
  FQuery->Close();
  FQuery->SetSessionName(database->SessionName());
  FQuery->SetDatabaseName(database->DatabaseName());
}

void TformChildList::SetListRegistryPath(const std::string& path) {
  // Takes the caption as it is now, so set the caption first; a later change does not move the
  // key. Path P and caption Items give P\ListWindows\Items\, and the closing backslash matters
  // because "Columns" is appended directly.
  FRegistryKey = path + "\\ListWindows\\" + ListCaption() + "\\";
}

// This pointer is kept and used at each ReadFieldRows, so the database object must live as long as
// the list may run queries.
void TformChildList::SetSystemDataConnection(TNORVEXDatabase* database) { FSystemDatabase = database; }

void TformChildList::SetAction(TListAction which, THandler handler) {
  const size_t i = static_cast<size_t>(which);
  FHandlers[i] = std::move(handler);
  // An empty handler hides the action again, and the menu item follows through visibleChanged.
  FActions[i]->setVisible(static_cast<bool>(FHandlers[i]));
}

QAction* TformChildList::Action(TListAction which) const { return FActions[static_cast<size_t>(which)]; }

// Runs one action at most: a list with both Edit and View handlers opens Edit, as it comes first
// in the row.
void TformChildList::GridDoubleClicked() {
  for (TListAction which : {TListAction::Preview, TListAction::Edit, TListAction::View}) {
    if (FHandlers[static_cast<size_t>(which)]) {
      Action(which)->trigger();
      return;
    }
  }
}

// The field table's rows for this list's table, read afresh at each call. Without a system
// database or a table name the result is empty, which callers take as "no field information" and
// make up for from the query's own result.
std::vector<TDataFieldRow> TformChildList::ReadFieldRows() {
  std::vector<TDataFieldRow> rows;
  if (FSystemDatabase == nullptr || FFindTableName.empty()) return rows;
  TNORVEXTable table(nullptr);
  table.SetSessionName(FSystemDatabase->SessionName());
  table.SetDatabaseName(FSystemDatabase->DatabaseName());
  table.SetTableName("DataField");
  table.SetIndexName("BY TABLE NAME");
  table.SetReadOnly(true);
  table.Open();
  // Both ends of the range are the same name, so the loop walks the rows of that one table.
  table.SetRange({Variant(FFindTableName)}, {Variant(FFindTableName)});
  for (table.First(); !table.Eof(); table.Next()) {
    TDataFieldRow row;
    row.FieldName = table.FieldByName("Field Name")->AsString();
    // Staff's PIN and fingerprint: never a column, a find field or a chooser's entry.
    if (NeverListed(FFindTableName, row.FieldName)) continue;
    row.Alias = table.FieldByName("Field Alias")->AsString();
    row.DataType = table.FieldByName("Data Type")->AsString();
    row.Sortable = table.FieldByName("Sortable")->AsString() == "T";
    row.WidthDefault = table.FieldByName("Width Default")->AsInteger();
    row.ViewDefault = table.FieldByName("View Default")->AsBoolean();
    row.QueryRequires = table.FieldByName("Query Requires")->AsBoolean();
    row.Hidden = table.FieldByName("Hidden")->AsBoolean();
    rows.push_back(row);
  }
  table.Close();
  return rows;
}

// Reads the column names from the table's definitions without opening it, over the list's own
// connection rather than the system database. The names are unfiltered; TListBaseSelect drops
// those that must not be listed.
std::vector<std::string> TformChildList::TableColumns() {
  TNORVEXTable table(nullptr);
  table.SetSessionName(FQuery->SessionName());
  table.SetDatabaseName(FQuery->DatabaseName());
  table.SetTableName(FFindTableName);
  table.FieldDefs().Update();
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) names.push_back(table.FieldDefs().Items(i)->Name());
  return names;
}

void TformChildList::SetFieldTableName(const std::string& table) {
  FFindTableName = table;
  // The SELECT lines belong to one table and can only be extended, so they are dropped here and
  // the next run builds them anew.
  FBase.reset();
  BuildFindFieldList();
}

void TformChildList::BuildFindFieldList() {
  // Read before clear() empties the box, so that the user's present choice survives the rebuild.
  const std::string preferred = !FCbFields->currentText().isEmpty() ? FCbFields->currentText().toStdString()
                                : !FCenterNameField.empty()          ? FCenterNameField
                                                                     : FPrimaryKeyField;
  FFindFields.clear();
  FCbFields->clear();
  const std::vector<TDataFieldRow> rows = ReadFieldRows();
  FHaveFieldInfo = !rows.empty();
  int selected = -1;
  for (const TDataFieldRow& row : rows) {
    // Memo, BLOB, graphic and hidden rows are recorded too, although the box leaves them out:
    // CheckSQLSelect needs the Required flag of every row.
    FFindFields.push_back({row.FieldName, DataFieldType(row.DataType), row.QueryRequires});
    if (row.DataType == "dtMemo" || row.DataType == "dtBLOB" || row.DataType == "dtGraphic" || row.Hidden) continue;
    FCbFields->addItem(QString::fromStdString(row.Alias));
    if (selected < 0 && row.Alias == preferred) selected = FCbFields->count() - 1;
  }
  // An empty box keeps -1, which SetWhereFilter takes as no find.
  if (selected < 0 && FCbFields->count() > 0) selected = 0;
  FCbFields->setCurrentIndex(selected);
}

void TformChildList::LoadLayout() {
  TUserRegistry registry;
  if (registry.KeyExists(FRegistryKey)) {
    if (const auto sort = registry.ReadString(FRegistryKey, "SortField")) FSortField = *sort;
    if (const auto ascending = registry.ReadBool(FRegistryKey, "SortDirection")) FAscendingSort = *ascending;
  }
  // The columns come before the sort check because that check reads them. With Name and Code in
  // the layout, a saved sort on City is dropped, and with no columns at all a saved sort field is
  // dropped as well. Values missing from the store leave the present ones as they are.
  if (const auto layout = registry.ReadString(FRegistryKey + "Columns", "Layout")) {
    FColumns = DecodeColumnLayout(*layout);
  }
  // A saved sort field is used only when it names a column of the list.
  if (!FSortField.empty()) FSortField = UsableSortField(FSortField, FColumns);
  ApplyColumns();
}

void TformChildList::SaveLayout() {
  if (FRegistryKey.empty()) return;
  // The widths the user gave the columns, in characters.
  const int character = std::max(1, FGrid->fontMetrics().averageCharWidth());
  std::vector<std::string> columns = FColumns;
  for (size_t i = 0; i < columns.size() && static_cast<int>(i) < FModel->columnCount(); ++i) {
    TGridColumn column = ParseGridColumn(columns[i]);
    const int width = FGrid->horizontalHeader()->sectionSize(static_cast<int>(i));
    // The reverse of ApplyColumns, which gives a column its characters times the average character
    // width plus 8 pixels. At 7 pixels a character, 20 characters make 148 pixels, and (148 - 8) /
    // 7 is 20 again. A width of 0, as Qt reports for a hidden section, keeps the stored one.
    if (width > 0) column.Width = std::max(1, (width - 8) / character);
    columns[i] = FormatGridColumn(column);
  }
  TUserRegistry registry;
  registry.CreateKey(FRegistryKey);
  registry.WriteString(FRegistryKey + "Columns", "Layout", EncodeColumnLayout(columns));
  registry.WriteString(FRegistryKey, "SortField", FSortField);
  registry.WriteBool(FRegistryKey, "SortDirection", FAscendingSort);
}

void TformChildList::SetColumnList(const std::vector<std::string>& columns) {
  FColumns = columns;
  ApplyColumns();
}

void TformChildList::ApplyColumns() {
  if (FModel->Columns() != FColumns) FModel->SetColumns(FColumns);
  const int character = std::max(1, FGrid->fontMetrics().averageCharWidth());
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const int width = ParseGridColumn(FColumns[i]).Width;
    FGrid->setColumnWidth(static_cast<int>(i), std::max(1, width) * character + 8);
  }
  FModel->SetSort(FSortField, FAscendingSort);
}

// Leaves FBase with the SELECT and FROM lines for this run. The first run builds them from the
// columns, or from the field table's rows when no entry names a column; later runs find them in
// place and append what is missing. The two flags skip an append whose names the build has just
// taken in.
void TformChildList::CheckSQLSelect() {
  if (FColumns.empty() && !FRegistryKey.empty()) LoadLayout();
  if (!FBase) FBase = std::make_unique<TListBaseSelect>(FFindTableName);
  bool fromColumns = false, fromRows = false;
  if (!FColumns.empty() && FBase->Empty()) fromColumns = FBase->BuildFromColumns(FColumns);
  // Reached with empty lines both when there are no columns and when the entries are all blank,
  // since BuildFromColumns then builds nothing.
  if (FBase->Empty()) {
    std::vector<std::string> names;
    for (const TDataFieldRow& row : ReadFieldRows()) {
      if (row.ViewDefault || row.QueryRequires) names.push_back(row.FieldName);
    }
    // "*" would select Staff's PIN and fingerprint: the table's other columns are named instead.
    if (names.empty() && NeverListed(FFindTableName, "Password")) names = TableColumns();
    FBase->BuildFromFieldRows(names);
    fromRows = true;
  }
  if (!fromColumns && !FColumns.empty()) {
    std::vector<std::string> names;
    for (const std::string& entry : FColumns) {
      if (NamesAColumn(entry)) names.push_back(ColumnName(entry));
    }
    FBase->AppendMissing(names);
  }
  // Lines built from the field rows already hold the required ones. A layout of Name and Code with
  // a required City first gives "Name", "Code" and then gets "City" at the end, so the value can
  // be read although the grid has no such column.
  if (!fromRows) {
    std::vector<std::string> required;
    for (const TFindField& field : FFindFields) {
      if (field.Required) required.push_back(field.Name);
    }
    FBase->AppendMissing(required);
  }
}

// Appends to FSQL, so it must run after the base lines are copied there and before SetSortOrder,
// because WHERE has to stand before ORDER BY.
void TformChildList::SetWhereFilter() {
  const std::string text = FEdFind->text().toStdString();
  std::optional<TFindRequest> request;
  // `asked` says that the box holds text and a field is chosen; `request` is filled only when the
  // field's type can be searched. With "abc" on a number field both are set, yet FilterLines
  // writes no condition, so the box is emptied below and the owner's filters still apply.
  bool asked = false;
  if (!text.empty() && FCbFields->currentIndex() >= 0) {
    asked = true;
    SetPanelColour(FindAppliedColour());
    const std::string entry = FCbFields->currentText().toStdString();
    const auto field = std::find_if(FFindFields.begin(), FFindFields.end(),
                                    [&](const TFindField& f) { return f.Name == entry; });
    if (field != FFindFields.end()) {
      TFindKind kind;
      if (SearchKind(field->Type, kind) == TSearch::Kind) {
        request = TFindRequest{entry, kind, text};
      } else {
        Dialogs::ShowWarning("Cannot search on field: " + entry);
      }
    }
  }
  const TFilterLines filter = FilterLines(FSQL, request, FPrimaryFilter, FSecondaryFilter);
  for (const std::string& line : filter.Lines) FSQL.push_back(line);
  // A list of a whole table asks for a live result: where an index gives the sort order the engine reads the
  // table through it, numbering the records by their place in the index, instead of building a sorted copy
  // (other sorts still get one). A filtered list keeps the copy, whose record count and numbers are known
  // without reading through the filter.
  FQuery->SetRequestLive(filter.Lines.empty());
  if (!asked) SetPanelColour(palette().color(QPalette::Window));
  if (asked && !filter.FindApplied) FEdFind->clear();
}

// The field the statement sorts by: the chosen one, else the name field, else the key field. Empty
// when none is set, and then no ORDER BY line is written.
std::string TformChildList::SortFieldName() const {
  return !FSortField.empty() ? FSortField : !FCenterNameField.empty() ? FCenterNameField : FPrimaryKeyField;
}

void TformChildList::SetSortOrder() {
  // A selection of several rows is held by row number, which means little once the rows are sorted
  // by another field.
  if (FSelectionOrder.size() > 1 && FSortField != FLastSortField) FGrid->clearSelection();
  // Without a chosen sort field the list sorts by its name or key field; the first click on that title then
  // chooses it, ascending.
  FModel->SetSort(FSortField, FAscendingSort);
  const std::string field = SortFieldName();
  if (field.empty()) return;
  FSQL.push_back(SortLine(field, FAscendingSort));
  FLastSortField = field;
}

// The record a reopened list lands on: its key and, when the list stood on that record, the record's value of
// the field the new statement sorts by. A sorted copy has no index on the key, and finding the key means
// reading the copy's rows up to the record; its index on the sort field finds the record's sort value at
// once, and the record is among the few rows that share that value.
struct TformChildList::TLanding {
  std::string Key;
  std::string SortField;
  Variant SortValue;
  // Tells a sort value that was read, and may itself be null, from none having been read.
  bool HasSortValue = false;
};

// Reads the current record, so call it while the query is still open. An empty key means "stay on
// this record".
TformChildList::TLanding TformChildList::Landing(const std::string& key) {
  TLanding landing;
  landing.Key = key.empty() ? GetKeyValue() : key;
  landing.SortField = SortFieldName();
  // The sort value is useful only when it comes from the wanted record itself; another record's
  // value would lead to the wrong rows. After a click on the Code title while on record 17, the
  // landing holds key 17 and that record's Code, although the rows are still in their old order.
  if (landing.Key.empty() || landing.SortField.empty() || GetKeyValue() != landing.Key) return landing;
  if (TField* field = FQuery->FindField(landing.SortField)) {
    landing.SortValue = field->Value();
    landing.HasSortValue = true;
  }
  return landing;
}

void TformChildList::RunQuery(const std::string& key) {
  RunStep([&] {
    // Comes first because it may load the saved sort field, which Landing reads.
    CheckSQLSelect();
    const TLanding land = Landing(key);
    FQuery->Close();
    // Starts again from the base lines, so the WHERE and ORDER BY lines of the last run do not
    // pile up.
    FSQL = FBase->Lines();
    SetWhereFilter();
    SetSortOrder();
    std::string text;
    for (const std::string& line : FSQL) text += line + "\n";
    FQuery->SetSQLText(text);
    // The query keeps the field definitions of its first open; a new statement may select other columns.
    FQuery->FieldDefs().SetUpdated(false);
    OpenAndLand(land);
  });
}

// Reopens the statement as it was last set. A change of find, filter, sort or columns needs
// RunQuery, which writes a new one.
void TformChildList::RefreshTheQuery(const std::string& key) {
  RunStep([&] {
    const TLanding land = Landing(key);
    FQuery->Close();
    OpenAndLand(land);
  });
}

void TformChildList::RunStep(const std::function<void()>& step) {
  // A step asked for while another runs (from the event loop the progress line lets run) waits for none.
  if (FProgress->Running()) return;
  TBusyCursor busy;
  FProgress->Begin();
  // End must be reached on failure too, or Running would stay true and later steps would be turned
  // away. The error itself goes on to the caller, for example that of a date find which does not
  // read.
  try {
    step();
  } catch (...) {
    FProgress->End();
    throw;
  }
  FProgress->End(FProgress->Cancelled() ? "Reading cancelled: the list shows only the rows read so far."
                                        : QString());
}

// True means the cursor stands on the record. False says nothing about where the cursor is, as it
// may have moved, so the caller must then search by key.
bool TformChildList::LandThroughSortValue(const TLanding& landing) {
  // Rows sharing the sort value that are stepped through before the key is searched for the usual way.
  constexpr int kTiedRows = 256;
  if (!landing.HasSortValue || FQuery->ResultIsLive()) return false;
  TField* sort = FQuery->FindField(landing.SortField);
  TField* key = FQuery->FindField(FPrimaryKeyField);
  if (sort == nullptr || key == nullptr || !FQuery->Locate(landing.SortField, landing.SortValue, 0)) return false;
  // Kept as text because `sort` follows the cursor and shows another row's value after Next. Rows
  // with the same value lie together in a result sorted by this field, so the first different
  // value ends the search. If three rows share "Bern", at most three keys are compared; if 300 do
  // and the record is the 280th, the loop gives up after 256.
  const std::string value = sort->AsString();
  for (int row = 0; row < kTiedRows && !FQuery->Eof(); ++row) {
    if (sort->AsString() != value) return false;
    if (SameText(key->AsString(), landing.Key)) return true;
    FQuery->Next();
  }
  return false;
}

void TformChildList::OpenAndLand(const TLanding& landing) {
  const std::string& key = landing.Key;
  try {
    FQuery->Open();
    SetListReadSize(*FQuery);
    // LandThroughSortValue stands last because it reads rows and moves the cursor; the tests
    // before it rule out a closed query, a missing key and a list without a key field.
    if (FQuery->Active() && !key.empty() && !FPrimaryKeyField.empty() && !LandThroughSortValue(landing)) {
      // The options are a set of bits, hence the shift. Ignoring case matches the SameText of the
      // quicker search. The result is not looked at, so a record that is no longer listed is no
      // error.
      FQuery->Locate(FPrimaryKeyField, Variant(key), 1u << loCaseInsensitive);
    }
  } catch (const std::exception&) {
    // A statement the server refuses lists nothing: the no-data panel says so.
    FQuery->Close();
  }
  if (!FQuery->Active()) {
    ShowNoData(true);
    return;
  }
  // Needs the open query, because the result's fields fill the find box when the field table has
  // nothing for the list.
  SetFieldList();
  // The grid shows the current record wherever it lies: only the rows in view are read.
  FollowRow(FModel->CurrentRow());
  ShowNoData(FQuery->IsEmpty());
}

void TformChildList::SetFieldList() {
  if (FColumns.empty()) {
    for (const TDataFieldRow& row : ReadFieldRows()) {
      if (!row.ViewDefault) continue;
      // A default width below 1 becomes 6 characters.
      FColumns.push_back(FormatGridColumn({row.FieldName, row.WidthDefault < 1 ? 6 : row.WidthDefault, row.Alias}));
    }
  }
  if (!FHaveFieldInfo) {
    // This part runs after each successful open, so the user's choice is saved before the box is
    // emptied and looked up again afterwards.
    const std::string kept = FCbFields->currentText().toStdString();
    FFindFields.clear();
    FCbFields->clear();
    for (int i = 0; i < FQuery->FieldCount(); ++i) {
      TField* field = FQuery->Fields(i);
      if (NeverListed(FFindTableName, field->FieldName())) continue;
      FFindFields.push_back({field->FieldName(), field->DataType(), false});
      if (OfferedResultType(field->DataType())) FCbFields->addItem(QString::fromStdString(field->FieldName()));
    }
    int index = -1;
    // The first of the three that is found wins: the former choice, the name field, the key field.
    // findText gives -1 for a missing entry, which lets the next one try; if none is there, the
    // first entry is taken.
    for (const std::string& wanted : {kept, FCenterNameField, FPrimaryKeyField}) {
      if (index < 0 && !wanted.empty()) index = FCbFields->findText(QString::fromStdString(wanted));
    }
    if (index < 0 && FCbFields->count() > 0) index = 0;
    FCbFields->setCurrentIndex(index);
  }
  ApplyColumns();
}

void TformChildList::FollowRow(int row) {
  // A negative row means no current record. Returning when the grid is already there also protects
  // a selection of several rows: a Ctrl-click moves the grid first, and the ClearAndSelect below
  // would otherwise cut the selection down to that one row.
  if (row < 0 || FGrid->currentIndex().row() == row) return;
  FGrid->selectionModel()->setCurrentIndex(FModel->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TformChildList::ShowNoData(bool show) {
  FLoading->hide();  // the first run is over
  FPanelNoData->setVisible(show);
  // Before the window is first shown only the panel's state is set; showEvent then takes the
  // grid's visibility from it.
  if (FShownOnce) FGrid->setVisible(!show);
}

// The colour also serves as state: CancelFind compares it with FindAppliedColour to see whether a
// find is in force.
void TformChildList::SetPanelColour(const QColor& colour) {
  QPalette palette = FPanelFind->palette();
  palette.setColor(QPalette::Window, colour);
  FPanelFind->setPalette(palette);
}

QColor TformChildList::FindPanelColour() const { return FPanelFind->palette().color(QPalette::Window); }

// Asks for the panel's own hidden flag, so the answer also holds while the window itself is not on
// screen.
bool TformChildList::NoDataShown() const { return !FPanelNoData->isHidden(); }

std::vector<std::string> TformChildList::FindFieldEntries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < FCbFields->count(); ++i) entries.push_back(FCbFields->itemText(i).toStdString());
  return entries;
}

std::string TformChildList::GetKeyValue() {
  if (FPrimaryKeyField.empty() || !FQuery->Active()) return std::string();
  return GetFieldValue(FPrimaryKeyField);
}

// Empty text stands for a closed query, an empty list, an unknown field and an empty value alike,
// so callers cannot tell these apart.
std::string TformChildList::GetFieldValue(const std::string& name) {
  if (name.empty() || !FQuery->Active() || FQuery->IsEmpty()) return std::string();
  TField* field = FQuery->FindField(name);
  return field == nullptr ? std::string() : field->AsString();
}

void TformChildList::GetSelectedList(std::vector<std::string>& list) {
  if (FPrimaryKeyField.empty()) return;
  FGrid->setUpdatesEnabled(false);
  // Keys are added in the order the rows were selected, and `list` is not emptied first. Without a
  // key field nothing is added.
  for (int row : FSelectionOrder) list.push_back(FModel->RowFieldText(row, FPrimaryKeyField));
  FGrid->setUpdatesEnabled(true);
}

void TformChildList::SetFindActive(bool active) {
  FFindActive = active;
  FPanelFind->setVisible(active);
  if (active) {
    FEdFind->setFocus();
    return;
  }
  // Closing the panel also ends the find: with the box empty, the run brings back the rows the
  // owner's filters allow.
  FEdFind->clear();
  FindNow();
}

// Fills in the find without running it; the next RunQuery applies it, even with the panel hidden,
// since SetWhereFilter looks at the box and not at its visibility. An empty value changes nothing.
void TformChildList::PassFindInfo(const std::string& value, const std::string& field, bool showPanel) {
  if (value.empty()) return;
  FFindActive = showPanel;
  FPanelFind->setVisible(showPanel);
  FEdFind->setText(QString::fromStdString(value));
  SetFindFieldName(field);
}

// The condition goes into the statement as given, so the caller must quote the values in it. Each
// of the two filter setters runs the query at once.
void TformChildList::SetPrimaryFilter(const std::string& condition) {
  FPrimaryFilter = condition;
  RunQuery("");
}

void TformChildList::SetSecondaryFilter(const std::string& condition) {
  FSecondaryFilter = condition;
  RunQuery("");
}

void TformChildList::SetNoDataMessage(const std::string& text) { FPanelNoData->setText(QString::fromStdString(text)); }

std::string TformChildList::GetFindText() const { return FEdFind->text().toStdString(); }

void TformChildList::SetFindText(const std::string& text) { FEdFind->setText(QString::fromStdString(text)); }

std::string TformChildList::GetFindFieldName() const { return FCbFields->currentText().toStdString(); }

void TformChildList::SetFindFieldName(const std::string& text) {
  const int index = FCbFields->findText(QString::fromStdString(text), Qt::MatchExactly);
  // A name the box does not offer leaves the present choice.
  if (index >= 0) FCbFields->setCurrentIndex(index);
}

void TformChildList::GoToLast() {
  if (!FQuery->Active()) return;
  // Going to the last record may read many rows, so it runs as a step, with progress and a way to
  // cancel.
  RunStep([this] {
    FQuery->Last();
    FollowRow(FModel->CurrentRow());
  });
}

void TformChildList::SetCustomPanel(QWidget* panel) {
  // The find panel becomes the owner and deletes the widget with itself. Qt hides a widget when
  // its parent changes, hence the show() below, and as it is not in the layout it stays at the
  // fixed position.
  panel->setParent(FPanelFind);
  panel->move(450, 2);
  panel->show();
}

void TformChildList::SetPopupSearchMode() {
  // The search form's own buttons carry the record keys (F8, F9): two owners of a key would leave it dead.
  for (QAction* action : FActions) action->setShortcut(QKeySequence());
  FGrid->setAlternatingRowColors(false);
  FFindActive = true;
  FPanelFind->show();
  FBtnClose->hide();
}

void TformChildList::actCustomizeViewExecute(QObject*) {
  const std::vector<TDataFieldRow> rows = ReadFieldRows();
  // A copy is edited, so cancelling the dialog leaves the list's columns as they were.
  std::vector<std::string> columns = FColumns;
  const bool chosen = CustomizeView ? CustomizeView(FFindTableName, columns, rows)
                                    : TformCustomizeView::Execute(this, FFindTableName, columns, rows);
  if (!chosen) return;
  // Set before the run, because CheckSQLSelect appends newly chosen columns to the SELECT from
  // this list.
  SetColumnList(columns);
  RunQuery("");
}

void TformChildList::FindNow() {
  RunQuery("");
  // Not reached when the run throws, as on a date that does not read; the typed text then stays in
  // the box and the grid does not take the focus.
  FGrid->setFocus();
}

void TformChildList::CancelFind() {
  if (FPanelFind->isHidden()) return;
  FEdFind->clear();
  // Text that was typed but not yet searched for is just cleared; the query runs again only when
  // the panel's colour shows a find in force.
  if (FindPanelColour() == FindAppliedColour()) RunQuery("");
  SetPanelColour(palette().color(QPalette::Window));
  FEdFind->setFocus();
}

void TformChildList::TitleClicked(int column) {
  if (column < 0 || static_cast<size_t>(column) >= FColumns.size()) return;
  const std::string field = ColumnName(FColumns[static_cast<size_t>(column)]);
  if (field.empty()) return;
  // The first click on Code sorts by it ascending, the second turns that to DESC, and a click on
  // Name starts ascending again.
  if (SameText(field, FSortField)) {
    FAscendingSort = !FAscendingSort;
  } else {
    FSortField = field;
    FAscendingSort = true;
  }
  // With an empty find box the field box follows the clicked column; with text in it the field
  // stays, so the running find keeps its meaning.
  if (FEdFind->text().isEmpty()) SetFindFieldName(field);
  RunQuery("");
}

void TformChildList::showEvent(QShowEvent* event) {
  TChildForm::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  // A query may have run before the window appeared, so the grid shows unless that run put up the
  // no-data panel.
  FGrid->setVisible(FPanelNoData->isHidden());
}


void PostImportDone() {
  for (TformChildList* list : OpenLists()) {
    // The empty key keeps each list on the record it stands on.
    PostGuarded(list, [list] { list->RefreshTheQuery(""); });
  }
}

}  // namespace norvex
