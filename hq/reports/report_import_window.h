#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QTimer;

namespace norvex {

// The window of one import run: a label, a progress bar counted in files and a busy bar. Once shown, its
// one-shot timer imports the list and closes the window.
class TformReportImport : public QDialog {
 public:
  TformReportImport(QWidget* owner, std::vector<std::string> files, int32_t folder, bool useFileFolders,
                    bool deleteAfterImport);

  // Shows the window modally until the list is done; true when at least one file was imported.
  bool Run();

  QLabel* labMessage() const { return FMessage; }
  QProgressBar* pbProgress() const { return FProgress; }
  QTimer* tmStart() const { return FTimer; }

 private:
  void TimerTick();

  std::vector<std::string> FFiles;
  int32_t FFolder;
  bool FUseFileFolders;
  bool FDeleteAfterImport;
  bool FImported = false;
  QLabel* FMessage;
  QProgressBar* FProgress;
  QTimer* FTimer;
};

// The import module of the report centre and the data creator.
namespace ReportImport {

// With a list, imports its files, each into the folder its file names (made when missing), else into folder;
// without one (files null) and with a folder other than 0, imports the files the user picks in the open
// dialog into that folder; without one and with folder 0, nothing. deleteAfterImport removes each file once
// its report is stored. True when at least one file was imported.
bool Execute(QWidget* owner, const std::vector<std::string>* files, int32_t folder, bool deleteAfterImport);

inline constexpr const char* kOpenDialogTitle = "Import Report Template from File";

}  // namespace ReportImport

// The report library's import: false at once for folder 0; otherwise the user's files into that folder.
bool ImportReports(QWidget* owner, int32_t folder);

}  // namespace norvex
