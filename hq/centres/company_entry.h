#pragma once

#include <QDialog>

#include <memory>

class QMenu;
class QPushButton;

namespace norvex {

class TDataEdit;
class TDataSource;
class TNORVEXTable;

// "Company Name and Address": the one row of Company. Save (also F3) needs the name and the address; the row
// is posted with the server's time. Any other close cancels the row.
class TformCompanyEntry : public QDialog {
 public:
  explicit TformCompanyEntry(QWidget* owner);
  ~TformCompanyEntry() override;

  void Run();
  void PressSave();
  void done(int result) override;

  TDataEdit* editName = nullptr;
  TDataEdit* editStreet1 = nullptr;
  TDataEdit* editStreet2 = nullptr;
  TDataEdit* editCity = nullptr;
  TDataEdit* editState = nullptr;
  TDataEdit* editZip = nullptr;
  TDataEdit* editPhone = nullptr;
  TDataEdit* editFax = nullptr;
  TDataEdit* editServicePhone = nullptr;
  TDataEdit* editWebSite = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  QMenu* PopupMenu = nullptr;

 private:
  std::unique_ptr<TNORVEXTable> FCompany;
  std::unique_ptr<TDataSource> FSource;
  bool FSavePressed = false;
};

}  // namespace norvex
