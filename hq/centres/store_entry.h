#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;

namespace norvex {

class TDataEdit;
class TDataMemo;
class TDataSource;
class TNORVEXTable;
class TframeInsertDateTime;

// "Store Entry": one row of Store. Save checks the row (code, a new code not taken, name) and posts it stamped
// with the server's time and the user's code; a failed check keeps the dialog open with its control focused.
// Any other close cancels the row.
class TformStoreEntry : public QDialog {
 public:
  explicit TformStoreEntry(QWidget* owner);
  ~TformStoreEntry() override;

  // The steps of StoreEntry::Execute.
  std::string Run(const std::string& storeCode, bool remove, bool newWithCode);

  void PressSave();
  void done(int result) override;

  QTabWidget* Tabs = nullptr;
  TDataEdit* editCode = nullptr;
  TDataEdit* editName = nullptr;
  TDataEdit* editContact = nullptr;
  TDataEdit* editStreet1 = nullptr;
  TDataEdit* editStreet2 = nullptr;
  TDataEdit* editCity = nullptr;
  TDataEdit* editState = nullptr;
  TDataEdit* editZip = nullptr;
  TDataEdit* editPhone = nullptr;
  TDataEdit* editFax = nullptr;
  TDataEdit* editEmail = nullptr;
  TDataMemo* memoNotes = nullptr;
  TframeInsertDateTime* DateBar = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

  TNORVEXTable& Table() const { return *FStore; }

 private:
  // The first failed check's control and text; false when the row may be posted.
  bool CheckRow(QWidget*& control, std::string& text);

  std::unique_ptr<TNORVEXTable> FStore;
  std::unique_ptr<TNORVEXTable> FStoreCheck;
  std::unique_ptr<TDataSource> FSource;
  bool FSavePressed = false;
  bool FNewRecord = false;
};

}  // namespace norvex
