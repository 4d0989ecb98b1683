/*
 * Opens addresses through one replaceable function and finds the program's folder, which an
 * override can replace. Both settings are function-local statics handed out by reference, so a
 * change holds for the whole program.
 */
#include "hq/url_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/base/program_paths.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

}  // namespace

TUrlOpener& UrlOpener() {
  static TUrlOpener opener = [](const std::string& address) {
    return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(address)));
  };
  return opener;
}

bool OpenInBrowser(const std::string& address) {
  if (UrlOpener() && UrlOpener()(address)) return true;
  Dialogs::ShowWarning("Cannot launch default browser.");
  return false;
}

std::string ProgramFolder() {
  std::string folder = FolderOverride();
  if (folder.empty()) {
    const std::string program = ProgramFilePath();
    // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the folder stays empty.
    folder = program.substr(0, program.rfind('/') + 1);
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void SetProgramFolder(const std::string& folder) { FolderOverride() = folder; }

}  // namespace norvex
