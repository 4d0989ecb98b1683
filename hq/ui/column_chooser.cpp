/*
 * Lets the user pick and order the columns of a list in a modal dialog. The constructor deals the
 * fields on offer into two lists: those among the incoming columns, in column order, and the rest.
 * Buttons and double clicks shift items between the lists through Move, or along the selected list
 * through MoveBy. On acceptance the selected list is read from top to bottom and turned back into
 * column entries.
 */
#include "hq/ui/column_chooser.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "hq/ui/grid_columns.h"
#include "hq/ui/help_topics.h"
#include "hq/ui/list_window.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

QPushButton* Button(const char* name, const char* text, const char* hint, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  button->setToolTip(QString::fromUtf8(hint));
  return button;
}

}  // namespace

// Columns is both input and output: it is overwritten only when the dialog is accepted, so a
// cancelled dialog leaves the caller's entries as they were.
bool TformCustomizeView::Execute(QWidget* owner, const std::string& table, std::vector<std::string>& columns,
                                 const std::vector<TDataFieldRow>& rows) {
  TformCustomizeView dialog(owner, table, columns, rows);
  if (dialog.exec() != QDialog::Accepted) return false;
  columns = dialog.ChosenColumns();
  return true;
}

TformCustomizeView::TformCustomizeView(QWidget* owner, const std::string& table,
                                       const std::vector<std::string>& columns, const std::vector<TDataFieldRow>& rows)
    : QDialog(owner), FRows(rows) {
  setObjectName("formCustomizeView");
  setWindowTitle("Customize List View");
  setProperty("helpTopic", kHelpTopic);
  setProperty("tableName", QString::fromStdString(table));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel("Select from the list of available fields to control which columns display in the list.",
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel("Available Fields", this), 0, 0);
  grid->addWidget(new QLabel("Selected Fields", this), 0, 2);
  FAvailable = new QListWidget(this);
  FAvailable->setObjectName("lbAvailable");
  FAvailable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Sorting puts a field that is sent back in its alphabetical place. The selected list stays
  // unsorted, because its order is the order of the columns.
  FAvailable->setSortingEnabled(true);
  FSelected = new QListWidget(this);
  FSelected->setObjectName("lbSelected");
  FSelected->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->addWidget(FAvailable, 1, 0);
  auto* moves = new QVBoxLayout();
  FInclude = Button("btnInclude", ">", "Include field", this);
  FIncludeAll = Button("btnIncludeAll", ">>", "Include all fields", this);
  FExclude = Button("btnExclude", "<", "Exclude field", this);
  FExcludeAll = Button("btnExcludeAll", "<<", "Exclude All fields", this);
  for (QPushButton* b : {FInclude, FIncludeAll, FExclude, FExcludeAll}) moves->addWidget(b);
  moves->addStretch();
  grid->addLayout(moves, 1, 1);
  grid->addWidget(FSelected, 1, 2);
  auto* order = new QVBoxLayout();
  QPushButton* up = Button("btnUp", "Up", "Move field up", this);
  QPushButton* down = Button("btnDown", "Down", "Move field down", this);
  order->addWidget(up);
  order->addWidget(down);
  order->addStretch();
  grid->addLayout(order, 1, 3);
  layout->addLayout(grid);
  auto* note = new QLabel("Note: Making changes to fields will reset the column widths to their default width.", this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  QPushButton* help = buttons->addButton("Help", QDialogButtonBox::HelpRole);
  help->setObjectName("btnHelp");
  connect(help, &QPushButton::clicked, this, [] { GuardSlot([] { ShowHelpTopic(kHelpTopic); }); });
  layout->addWidget(buttons);

  // One blank entry per column; the offered fields take their column's place, the others are available.
  std::vector<std::string> chosen(columns.size());
  for (const TDataFieldRow& row : rows) {
    // Such a row is offered in neither list; a column that shows its field keeps the blank entry.
    if (!row.Sortable || row.Hidden) continue;
    // An entry starts with its field name and a tab. With the tab in the comparison, "Name" does
    // not match an entry that starts with "Name 2".
    const auto at = std::find_if(columns.begin(), columns.end(), [&](const std::string& entry) {
      return entry.rfind(row.FieldName + "\t", 0) == 0;
    });
    if (at != columns.end()) {
      // Stored by the column's position, not the row's: with columns B, A and rows A, B, the list
      // still shows B before A.
      chosen[static_cast<size_t>(at - columns.begin())] = row.FieldName;
    } else {
      FAvailable->addItem(QString::fromStdString(row.FieldName));
    }
  }
  for (const std::string& name : chosen) FSelected->addItem(QString::fromStdString(name));

  connect(FInclude, &QPushButton::clicked, this, [this] { GuardSlot([this] { Include(); }); });
  connect(FIncludeAll, &QPushButton::clicked, this, [this] { GuardSlot([this] { IncludeAll(); }); });
  connect(FExclude, &QPushButton::clicked, this, [this] { GuardSlot([this] { Exclude(); }); });
  connect(FExcludeAll, &QPushButton::clicked, this, [this] { GuardSlot([this] { ExcludeAll(); }); });
  connect(FAvailable, &QListWidget::itemDoubleClicked, this, [this] { GuardSlot([this] { Include(); }); });
  connect(FSelected, &QListWidget::itemDoubleClicked, this, [this] { GuardSlot([this] { Exclude(); }); });
  connect(up, &QPushButton::clicked, this, [this] { GuardSlot([this] { MoveUp(); }); });
  connect(down, &QPushButton::clicked, this, [this] { GuardSlot([this] { MoveDown(); }); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  UpdateButtons();
}

void TformCustomizeView::Include() { Move(FAvailable, FSelected, false); }
void TformCustomizeView::IncludeAll() { Move(FAvailable, FSelected, true); }
void TformCustomizeView::Exclude() { Move(FSelected, FAvailable, false); }
void TformCustomizeView::ExcludeAll() { Move(FSelected, FAvailable, true); }

// Hands items from one list to the other; takeItem gives up ownership and addItem takes it, so no
// item is copied or deleted. If nothing was selected, first stays -1 and focus and selection are
// left alone.
void TformCustomizeView::Move(QListWidget* from, QListWidget* to, bool all) {
  int first = -1;
  if (all) {
    first = 0;
    while (from->count() > 0) to->addItem(from->takeItem(0));
  } else {
    // Runs backwards because taking an item shifts only the rows after it, which have been visited
    // already. First therefore ends as the topmost row taken: with rows 1 and 3 selected it is 1.
    for (int i = from->count() - 1; i >= 0; --i) {
      if (!from->item(i)->isSelected()) continue;
      first = i;
      to->addItem(from->takeItem(i));
    }
  }
  if (first >= 0) {
    from->setFocus();
    from->clearSelection();
    // Selects the row that moved up into the gap, so repeated clicks work down the list. Taking
    // the last of five rows gives min(4, 3) = 3, the new last row; an emptied list gives -1 and
    // selects nothing.
    const int place = std::min(first, from->count() - 1);
    if (place >= 0) {
      from->setCurrentRow(place);
      from->item(place)->setSelected(true);
    }
  }
  UpdateButtons();
}

void TformCustomizeView::MoveUp() { MoveBy(-1); }
void TformCustomizeView::MoveDown() { MoveBy(1); }

// Moves only the current row, even when several are selected. No current row (-1), or a step past
// either end, changes nothing.
void TformCustomizeView::MoveBy(int step) {
  const int row = FSelected->currentRow();
  const int target = row + step;
  if (row < 0 || target < 0 || target >= FSelected->count()) return;
  QListWidgetItem* item = FSelected->takeItem(row);
  // The target counts rows after the removal: moving row 1 of three down takes it out, leaving
  // two, and inserts it at 2, the end.
  FSelected->insertItem(target, item);
  FSelected->clearSelection();
  FSelected->setCurrentRow(target);
  item->setSelected(true);
  FSelected->setFocus();
}

// Needed whenever an item changes lists; MoveBy leaves both counts as they are and does not call
// it.
void TformCustomizeView::UpdateButtons() {
  FInclude->setEnabled(FAvailable->count() > 0);
  FIncludeAll->setEnabled(FAvailable->count() > 0);
  FExclude->setEnabled(FSelected->count() > 0);
  FExcludeAll->setEnabled(FSelected->count() > 0);
}

// Builds each entry anew from the field rows, so widths held in the incoming entries do not
// survive, even for columns that were not touched.
std::vector<std::string> TformCustomizeView::ChosenColumns() const {
  std::vector<std::string> columns;
  for (int i = 0; i < FSelected->count(); ++i) {
    const std::string name = FSelected->item(i)->text().toStdString();
    // The test for an empty name keeps a blank entry from matching a row whose field name is
    // empty.
    const auto row = std::find_if(FRows.begin(), FRows.end(),
                                  [&](const TDataFieldRow& r) { return !name.empty() && r.FieldName == name; });
    if (row == FRows.end()) {
      // A name without a row gets width 1 and stands in for its own alias.
      columns.push_back(FormatGridColumn({name, 1, name}));
    } else {
      columns.push_back(FormatGridColumn({name, row->WidthDefault, row->Alias.empty() ? name : row->Alias}));
    }
  }
  return columns;
}

}  // namespace norvex
