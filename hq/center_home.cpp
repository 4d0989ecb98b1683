/*
 * Shows the program's local HTML pages as centre windows and turns some of their links into jumps
 * to other centres. The address opened at construction and each clicked link pass through
 * BeforeNavigate, where ParsePageLink decides whether a centre is meant; if so, GoToCenter takes
 * over and the page stays as it is. Other links are resolved against the current page and load
 * there when local, or go to the browser. The Home centre makes its page window when it is asked
 * to show itself and finds none.
 */
#include "hq/center_home.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "hq/application_services.h"
#include "hq/url_opener.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TPageLink ParsePageLink(const std::string& target) {
  TPageLink link;
  // The last separator of the three kinds counts: "Pages/~Stores" gives "~Stores", but
  // "~Stores/page.htm" gives "page.htm" and stays an ordinary link.
  const size_t cut = target.find_last_of("/\\:");
  const std::string part = cut == std::string::npos ? target : target.substr(cut + 1);
  if (part.size() < 2 || part[0] != '~') return link;  // a lone "~" navigates
  const std::string rest = part.substr(1);
  link.OpensCenter = true;
  // Searching from 1 keeps a lone leading "`" in the name, so "`x" is a centre called "`x". In
  // "Staff`17`b" the cut is at the first one, leaving "17`b" to find.
  if (rest.find('`', 1) != std::string::npos) {
    const size_t grave = rest.find('`');
    link.CenterName = rest.substr(0, grave);
    link.FindValue = rest.substr(grave + 1);
  } else {
    link.CenterName = rest;
  }
  return link;
}

TformWebPage::TformWebPage(QWidget* parentFrame, const std::string& pageFile, const std::string& defaultPage,
                           const std::string& folder)
    : QWidget(parentFrame) {
  setObjectName(QStringLiteral("PageWindow"));
  setWindowTitle(QStringLiteral("Home Page"));
  setProperty("helpContext", 61);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PageBrowser = new QTextBrowser(this);
  PageBrowser->setObjectName(QStringLiteral("PageBrowser"));
  // Otherwise QTextBrowser would follow a clicked link itself, whatever LinkClicked decides.
  PageBrowser->setOpenLinks(false);
  PageBrowser->setFrameShape(QFrame::NoFrame);
  layout->addWidget(PageBrowser);
  if (parentFrame != nullptr) EmbedChildWindow(parentFrame, this);
  QObject::connect(PageBrowser, &QTextBrowser::anchorClicked, this,
                   [this](const QUrl& link) { GuardSlot([&] { LinkClicked(link); }); });
  // The parts are joined as they stand, so the folder must end with a separator.
  const std::string address = ProgramFolder() + folder + (pageFile.empty() ? defaultPage : pageFile);
  if (!BeforeNavigate(address)) PageBrowser->setSource(QUrl::fromLocalFile(QString::fromStdString(address)));
}

bool TformWebPage::BeforeNavigate(const std::string& target) {
  const TPageLink link = ParsePageLink(target);
  if (!link.OpensCenter) return false;
  ApplicationServices().GoToCenter(link.CenterName, link.FindValue, std::string());
  return true;
}

void TformWebPage::LinkClicked(const QUrl& link) {
  // The address as the page wrote it ("`" arrives as "%60").
  const std::string target = QUrl::fromPercentEncoding(link.toEncoded()).toStdString();
  if (BeforeNavigate(target)) return;
  const QUrl resolved = PageBrowser->source().resolved(link);
  if (resolved.isLocalFile() || resolved.scheme().isEmpty()) {
    PageBrowser->setSource(resolved);
    return;
  }
  // The page shows no web pages: the browser does.
  OpenInBrowser(target);
}

TformHomePage* CreateHomePage(QWidget* parentFrame, const std::string& pageFile) {
  return new TformHomePage(parentFrame, pageFile);
}

TformToolsPage* CreateToolsPage(QWidget* parentFrame, const std::string& pageFile) {
  return new TformToolsPage(parentFrame, pageFile);
}

TformCenterHome::TformCenterHome(QObject* owner) : TCustomCenter("Home", owner) {
  setObjectName(QStringLiteral("formCenterHome"));
}

void TformCenterHome::ShowCenterMainWindow() {
  int index = FindChildByTitle("Home");
  if (index < 0) {
    TformHomePage* page = CreateHomePage(FParentFrame, std::string());
    index = AddChild(page);
    // The constructor titled it "Home Page"; without the new title the search above would miss it
    // next time and a second page would be made.
    page->setWindowTitle(QStringLiteral("Home"));
  }
  ShowChild(index);
}

TformCenterHome* CenterHome::RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner) {
  auto* center = new TformCenterHome(owner);
  center->SetCenterTitle("Home");
  center->SetParentFrame(parentFrame);
  center->MakeMenuAction(actionManager, 1);
  ApplicationServices().AddAppCenter(center);
  return center;
}

}  // namespace norvex
