/*
 * Answers file and folder requests from the innermost live script, or else from a modal
 * QFileDialog. Without a script or a QApplication a request comes back as if the user had
 * cancelled: nullopt for a single path, an empty list for Open. Scripts are stacked like those for
 * messages, each keeping the one it replaced. Text passes between std::string and QString as
 * UTF-8.
 */
#include "platform/qt/file_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

namespace norvex {

namespace {

// Not owned; each script sets it on construction and restores the earlier one when destroyed.
TFileDialogScript* gFileScript = nullptr;

// "Report Files|*.rtm|Code Files|*.ctm" becomes "Report Files (*.rtm);;Code Files (*.ctm)".
QString QtFilter(const std::string& filter) {
  QStringList parts = QString::fromUtf8(filter.c_str()).split('|');
  QStringList out;
  // Parts are read in pairs of label and pattern, so a label left without a pattern is dropped:
  // "A|*.a|B" gives only "A (*.a)". Qt separates patterns by spaces, so "*.rtm;*.ctm" becomes
  // "*.rtm *.ctm".
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Empty options are skipped, which leaves Qt's own defaults in force.
void Prepare(QFileDialog& dialog, const TFileDialogOptions& options) {
  dialog.setWindowTitle(QString::fromUtf8(options.Title.c_str()));
  if (!options.Filter.empty()) dialog.setNameFilter(QtFilter(options.Filter));
  if (!options.DefaultExtension.empty()) dialog.setDefaultSuffix(QString::fromUtf8(options.DefaultExtension.c_str()));
  if (!options.FileName.empty()) dialog.selectFile(QString::fromUtf8(options.FileName.c_str()));
}

}  // namespace

TFileDialogScript::TFileDialogScript() : FPrevious(gFileScript) { gFileScript = this; }
TFileDialogScript::~TFileDialogScript() { gFileScript = FPrevious; }

// The request is recorded even when nothing is queued; the empty list returned then reads as a
// cancelled dialog. Each call uses up one queued answer.
std::vector<std::string> TFileDialogScript::Take(const TFileDialogOptions& options) {
  FShown.push_back(options);
  if (FAnswers.empty()) return {};
  std::vector<std::string> answer = std::move(FAnswers.front());
  FAnswers.pop_front();
  return answer;
}

std::optional<std::string> FileDialogs::Save(const TFileDialogOptions& options) {
  if (gFileScript != nullptr) {
    std::vector<std::string> answer = gFileScript->Take(options);
    if (answer.empty()) return std::nullopt;
    // Only the first path of the scripted answer counts; the others go with it.
    return answer.front();
  }
  if (!HaveWidgets()) return std::nullopt;
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!options.OverwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  Prepare(dialog, options);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

std::vector<std::string> FileDialogs::Open(const TFileDialogOptions& options) {
  // The scripted list is returned whole, whatever MultiSelect says.
  if (gFileScript != nullptr) return gFileScript->Take(options);
  if (!HaveWidgets()) return {};
  QFileDialog dialog;
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(options.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  Prepare(dialog, options);
  std::vector<std::string> files;
  if (dialog.exec() != QDialog::Accepted) return files;
  for (const QString& f : dialog.selectedFiles()) files.push_back(f.toStdString());
  return files;
}

std::optional<std::string> FileDialogs::SelectFolder(const std::string& title, const std::string& startFolder) {
  if (gFileScript != nullptr) {
    TFileDialogOptions options;
    options.Title = title;
    // The start folder travels in FileName, so the script's record of the request shows it.
    options.FileName = startFolder;
    std::vector<std::string> answer = gFileScript->Take(options);
    if (answer.empty()) return std::nullopt;
    return answer.front();
  }
  if (!HaveWidgets()) return std::nullopt;
  QFileDialog dialog;
  dialog.setWindowTitle(QString::fromUtf8(title.c_str()));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!startFolder.empty()) dialog.setDirectory(QString::fromUtf8(startFolder.c_str()));
  // Hidden is added to the flags already set, because replacing them would lose those that make
  // directories appear at all.
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace norvex
