#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace norvex {

class TDataEdit;
class TDataLookupCombo;
class TDataSource;
class TNORVEXTable;

// "Product Category Match Entry": one row of ProductCategoryMatch, a store's category and the head office's
// category it is filed under. Save checks the row and posts it stamped with the server's time and the user's
// code. In import mode the store's category is given and shown, and a cancel asks first, since it cancels
// the import of the batch; a match another user stored for the same category meanwhile is taken as the
// answer.
class TformCategoryMatchEntry : public QDialog {
 public:
  // The head text of import mode and the question a cancel asks there.
  static const char* const kImportHeadText;
  static const char* const kImportCancelQuestion;

  explicit TformCategoryMatchEntry(QWidget* owner);
  ~TformCategoryMatchEntry() override;

  // The steps of CategoryMatchEntry::Execute.
  std::string Run(const std::string& remoteCategory, bool remove, bool importMode);

  void PressSave();
  void OpenTypeList();
  void done(int result) override;

  TNORVEXTable& Table() const { return *FMatch; }
  TNORVEXTable& Categories() const { return *FCategories; }

  QLabel* lblHeadText = nullptr;
  TDataEdit* editRemote = nullptr;
  QLabel* lblRemote = nullptr;
  TDataLookupCombo* cbCategory = nullptr;
  QPushButton* btnCategories = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  // The first failed check's control and text; false when the row may be posted.
  bool CheckRow(QWidget*& control, std::string& text);
  // After a refused post in import mode: the head-office category of the match stored meanwhile, if any.
  bool TakeStoredMatch();

  std::unique_ptr<TNORVEXTable> FMatch;
  std::unique_ptr<TNORVEXTable> FCategories;
  std::unique_ptr<TDataSource> FSource;
  std::unique_ptr<TDataSource> FCategorySource;
  std::string FRemoteCategory;
  std::string FResult;
  bool FImportMode = false;
  bool FSavePressed = false;
  bool FSaved = false;
};

}  // namespace norvex
