#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;

namespace norvex {

class TDataLookupCombo;
class TDataSet;
class TNORVEXDatabase;
class TNORVEXTable;
class TformChildList;

// What the search list needs from the program: its databases, the user's settings path, the permission check
// and the entry dialogs it opens on the way (each gives the saved code, or nothing when none was saved; an
// exception counts as nothing).
struct TPopupSearchSeams {
  TNORVEXDatabase* AppDatabase = nullptr;
  TNORVEXDatabase* SystemDatabase = nullptr;
  std::string RegistryPath;
  // Whether the logged-in user may do the operation; none allows everything.
  std::function<bool(int operation)> CanUserDoOperation;
  std::function<std::string()> NewStaff;
  std::function<std::string(const std::string& code)> EditStaff;
  std::function<std::string()> NewStore;
};

// The search list: a modal list of staff, import batches or stores in which the user picks the record a lookup
// box shows, creating or editing it on the way.
class TformPopupSearch : public QDialog {
 public:
  enum TEntry { kNone = -1, kStaff = 0, kImportBatch = 1, kStore = 2 };

  // Runs the search list for the lookup box, whose list data set is the lookup table (staff, import batch or
  // store; any other is refused with a message). The list opens on the row of the text the box shows. With a
  // choice the lookup table is refreshed, the box shows the chosen key and, when a data set is given, its field
  // (the box's data field) takes it, the data set entering edit mode first; true then. False without a choice.
  static bool Execute(QWidget* owner, TDataLookupCombo* box, TDataSet* data, TNORVEXTable* lookupTable,
                      const TPopupSearchSeams& seams);

  // The set-up a lookup table name picks (its file name without extension, any case); kNone for others.
  static TEntry EntryFor(const std::string& tableName);

  TformPopupSearch(QWidget* owner, TEntry entry, const TPopupSearchSeams& seams);

  TformChildList* List() const { return FListForm; }
  QPushButton* NewButton() const { return FNew; }
  QPushButton* EditButton() const { return FEdit; }
  bool SelectPressed() const { return FSelectPressed; }
  const std::string& PassBackValue() const { return FPassBackValue; }

  // The buttons' commands.
  void NewRecord();
  void EditRecord();
  void SelectRecord();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Choose(const std::string& key);

  TPopupSearchSeams FSeams;
  TformChildList* FListForm = nullptr;
  TEntry FEntryID = kNone;
  bool FSelectPressed = false;
  std::string FPassBackValue;
  QPushButton* FNew = nullptr;
  QPushButton* FEdit = nullptr;
};

}  // namespace norvex
