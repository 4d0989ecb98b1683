#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/report/template_store.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace norvex {

class TNORVEXTable;

// The designer's open and save dialog over the report library: a folder of "ReportFolder" and a report name
// instead of a file. The report list shows the reports of the chosen folder ("%d KB", the modification time
// in the report windows' format); choosing one does not fill the name box. In save mode a new folder can be
// made. Closing hands the name box's text, the folder and whether OK was pressed to the close handler.
class TformOpenReport : public QDialog, public TTemplateDialog {
 public:
  explicit TformOpenReport(QWidget* parent = nullptr);

  // The item table ("ReportItem") and the folder table ("ReportFolder", filtered by the caller); each is
  // opened when closed.
  void SetItemTable(TNORVEXTable* table);
  void SetFolderTable(TNORVEXTable* table);
  // Shows the folder's name in the folder list (the row the folder table stands on when no row has that
  // number) and selects the folder.
  void SetFolderID(int32_t n);
  // Lists the reports of folder n: the item table filtered by "Folder Number".
  void SelectNewFolder(int32_t n);
  // Save mode: asks a folder name and appends the folder, then selects it.
  void NewFolder();
  void SetDetailView(bool details);

  std::string TemplateName() const override;
  void SetTemplateName(const std::string& value) override;
  // Captions by mode, then modal; the close handler runs as it closes. True when OK closed it.
  bool Execute() override;
  void done(int result) override;

  int32_t FolderID() const { return FFolderID; }
  const std::string& ItemName() const { return FItemName; }
  bool OKPressed() const { return FOKPressed; }
  // The close handler, run as the dialog closes whatever closed it; after OK its answer (true: the report
  // was saved under the name) is Execute's.
  std::function<bool(TformOpenReport& dialog)> OnClose;

  QLabel* labFolder;
  QComboBox* cbFolder;
  QToolButton* btnUpLevel;
  QToolButton* btnNewFolder;
  QToolButton* btnList;
  QToolButton* btnDetails;
  QTreeWidget* lvReports;
  QLabel* labName;
  QLineEdit* edName;
  QLabel* labType;
  QComboBox* cbType;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QMenu* ListMenu;

 private:
  void FillFolders();

  TNORVEXTable* FItemTable = nullptr;
  TNORVEXTable* FFolderTable = nullptr;
  int32_t FFolderID = 0;
  std::string FItemName;
  bool FOKPressed = false;
  bool FHandled = true;
};

// The size column of the report list: whole kilobytes, rounded down.
std::string ReportSizeText(int64_t bytes);

// "New Folder": a name box; "Create &Folder" is live only while the box is not empty (spaces count).
class TformNewFolder : public QDialog {
 public:
  explicit TformNewFolder(QWidget* owner = nullptr);
  QLabel* labName;
  QLineEdit* edName;
  QPushButton* btnCreate;
  QPushButton* btnCancel;
};

namespace NewFolder {
// True when "Create &Folder" was pressed; the name holds the box's text in both cases.
bool Execute(QWidget* owner, std::string& name);
}  // namespace NewFolder

}  // namespace norvex
