#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "hq/centres/row_undo_journal.h"

class QAction;
class QMenu;
class QPushButton;
class QTableView;

namespace norvex {

class TDataEdit;
class TDataLookupCombo;
class TDataSet;
class TDataSetModel;
class TDataSource;
class TNORVEXTable;

// The picture mask of a description box: words that start with a capital (or a digit, "#" or "&"), separated by
// spaces, digits and punctuation.
extern const char* const kDescriptionMask;

// The name a table is known by in the type editor: without its extension, in lower case.
std::string TypeTableBaseName(const std::string& tableName);

// "Type List": the rows of a description table ("Description", index "By Description") in a grid, the current
// one's description in a box. Every post stamps "Date Modified" with the server's time and "User Code" with
// the user's code, where the table has them. OK posts a pending row whose box is not empty; any other close
// drops it.
class TformTypeEntry : public QDialog {
 public:
  explicit TformTypeEntry(QWidget* owner);
  ~TformTypeEntry() override;

  // The steps of TypeEntry::Execute.
  bool Run(TDataLookupCombo* lookupBox, TDataSet* dataTable, TNORVEXTable& typeTable);

  // With a name typed over a stored row's, appends a row of that name and leaves the stored row as it was;
  // otherwise posts the pending row and appends "New item" for the box to name.
  void AddItem();
  void DeleteItem();
  void PressOK();
  void done(int result) override;

  TNORVEXTable& Table() const { return *FTable; }

  QTableView* grdTypes = nullptr;
  TDataEdit* editSelected = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  QMenu* mnuTypes = nullptr;
  QAction* actNewItem = nullptr;
  QAction* actDeleteItem = nullptr;

 private:
  // Caption, width, box length and help topic by the table's name.
  void ApplyLook(const std::string& baseName);
  // Posts the pending row when its box has text, drops it otherwise; false when the post was refused (shown).
  bool FinishPending();
  // Appends and posts a row of the description; a refused post is shown and dropped.
  void AppendItem(const std::string& description);
  void UpdateCommands();

  TRowUndoJournal FJournal;  // outlives the table whose handlers reach it
  std::unique_ptr<TNORVEXTable> FTable;
  std::unique_ptr<TNORVEXTable> FCheck;
  std::unique_ptr<TDataSource> FSource;
  TDataSetModel* FModel = nullptr;
  int FHelpTopic = 151;
  bool FOKPressed = false;
};

}  // namespace norvex
