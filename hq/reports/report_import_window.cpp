/*
 * Runs an import of report files behind a modal window. Execute settles the list, from the caller
 * or from the open dialog, and hands it to a window that lives only for that call. Run starts the
 * timer and enters the modal loop; the timer's tick does the import, keeps the result in FImported
 * and closes the window, which lets Run return that result.
 */
#include "hq/reports/report_import_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "hq/reports/report_import.h"
#include "platform/qt/file_dialogs.h"

namespace norvex {

TformReportImport::TformReportImport(QWidget* owner, std::vector<std::string> files, int32_t folder,
                                     bool useFileFolders, bool deleteAfterImport)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FFiles(std::move(files)),
      FFolder(folder),
      FUseFileFolders(useFileFolders),
      FDeleteAfterImport(deleteAfterImport) {
  setWindowTitle("Import Reports");
  auto* layout = new QVBoxLayout(this);
  FMessage = new QLabel("Importing reports. Please Wait.....", this);
  FProgress = new QProgressBar(this);
  FProgress->setRange(0, static_cast<int>(FFiles.size()));
  FProgress->setValue(0);
  // A busy bar in place of a copy animation.
  auto* busy = new QProgressBar(this);
  // An empty range from 0 to 0 makes Qt draw a moving busy indicator instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  layout->addWidget(FMessage);
  layout->addWidget(busy);
  layout->addWidget(FProgress);
  setFixedWidth(360);
  FTimer = new QTimer(this);
  FTimer->setSingleShot(true);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTick(); });
}

bool TformReportImport::Run() {
  FImported = false;
  if (FFiles.empty()) return false;
  // Started before exec(), which does not return until the window closes; the tick is delivered by
  // exec()'s own event loop.
  FTimer->start();
  exec();
  return FImported;
}

void TformReportImport::TimerTick() {
  FTimer->stop();
  TReportImportOptions options;
  options.Folder = FFolder;
  options.UseFileFolders = FUseFileFolders;
  options.DeleteAfterImport = FDeleteAfterImport;
  options.Progress = [this](size_t done) { FProgress->setValue(static_cast<int>(done)); };
  // The result must be stored before accept(), since Run reads it as soon as exec() returns.
  FImported = ImportReportFiles(FFiles, options);
  accept();
}

namespace ReportImport {

bool Execute(QWidget* owner, const std::vector<std::string>* files, int32_t folder, bool deleteAfterImport) {
  std::vector<std::string> list;
  if (files != nullptr) {
    list = *files;
  } else {
    // Folder 0 is refused before the dialog opens, but only here: a list from the caller goes on
    // with any folder.
    if (folder == 0) return false;
    TFileDialogOptions options;
    options.Title = kOpenDialogTitle;
    options.Filter = "Report Files|*.rtm";
    options.DefaultExtension = "rtm";
    options.MultiSelect = true;
    list = FileDialogs::Open(options);
  }
  if (list.empty()) return false;
  // Files from a caller's list go by the folders they name; files picked in the dialog all go into
  // folder.
  TformReportImport window(owner, std::move(list), folder, files != nullptr, deleteAfterImport);
  return window.Run();
}

}  // namespace ReportImport

bool ImportReports(QWidget* owner, int32_t folder) {
  if (folder == 0) return false;
  return ReportImport::Execute(owner, nullptr, folder, false);
}

}  // namespace norvex
