#pragma once

#include <QDialog>

#include "platform/base/version_info.h"

class QLabel;
class QPushButton;

namespace norvex {

// The program's own version record.
const TVersionInfo& CorvessaHQVersionInfo();

// The product line's web site with a trailing "/", as the build was configured (CORVESSA_WEB_SITE); empty when
// none was, and then the program offers no web links at all. Tests may change it.
std::string& ProgramWebSite();

// The About box, filled from a version record; the web site's link only when there is one.
class TformAbout : public QDialog {
 public:
  TformAbout(QWidget* owner, const TVersionInfo& version, bool showNotice);

  QLabel* labCompany = nullptr;
  QLabel* labProductName = nullptr;
  QLabel* labVersion = nullptr;
  QLabel* labBuild = nullptr;
  QLabel* labSpecialVersion = nullptr;
  QLabel* labCopyright = nullptr;
  QLabel* labTrademarks = nullptr;
  QLabel* labNotice = nullptr;
  QLabel* labWebSite = nullptr;
  QPushButton* btnClose = nullptr;
};

// "Build " and the fourth number of a "major.minor.release.build" version (empty when it has none).
std::string BuildNumberText(const std::string& fileVersion);

namespace AboutProgram {
// Shows the program's About box modally; the report designer's notice line only when asked.
void Execute(QWidget* owner, bool showNotice);
}  // namespace AboutProgram

}  // namespace norvex
