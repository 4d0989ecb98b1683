#pragma once

#include <QWidget>

#include <string>

#include "hq/custom_center.h"

class QTextBrowser;
class QUrl;

namespace norvex {

// What a page link asks for. A link whose file-name part (after the last "/", "\" or ":") is "~" followed by a
// centre name, optionally "`" and a value to find, opens that centre; any other link navigates.
struct TPageLink {
  bool OpensCenter = false;
  std::string CenterName;
  std::string FindValue;
};
TPageLink ParsePageLink(const std::string& target);

// A centre window that shows one of the program's HTML pages (from "Pages/" beside the program, or another
// folder there). Links that open
// a centre go to GoToCenter; links to local pages navigate in the page; other addresses go to the browser.
class TformWebPage : public QWidget {
 public:
  // Embedded in the parent frame; the page file (or the default one) of the folder beside the program is shown
  // at once.
  TformWebPage(QWidget* parentFrame, const std::string& pageFile, const std::string& defaultPage,
               const std::string& folder = "Pages/");

  QTextBrowser* PageBrowser = nullptr;
  // Decides one navigation: true when it was cancelled (a centre link).
  bool BeforeNavigate(const std::string& target);
  // What a click on a link does (the browser gives its address as written).
  void LinkClicked(const QUrl& link);
};

class TformHomePage : public TformWebPage {
 public:
  TformHomePage(QWidget* parentFrame, const std::string& pageFile)
      : TformWebPage(parentFrame, pageFile, "HomePage.htm") {}
};

class TformToolsPage : public TformWebPage {
 public:
  TformToolsPage(QWidget* parentFrame, const std::string& pageFile)
      : TformWebPage(parentFrame, pageFile, "ToolsPage.htm") {}
};

// The page windows; an empty page file shows the window's default page.
TformHomePage* CreateHomePage(QWidget* parentFrame, const std::string& pageFile);
TformToolsPage* CreateToolsPage(QWidget* parentFrame, const std::string& pageFile);

// The Home centre: one window, the Home page.
class TformCenterHome : public TCustomCenter {
 public:
  explicit TformCenterHome(QObject* owner);

 protected:
  void ShowCenterMainWindow() override;
};

namespace CenterHome {
// Registers the Home centre (menu item 1); the centre belongs to the owner.
TformCenterHome* RegisterCenter(QWidget* parentFrame, TActionManager* actionManager, QObject* owner);
}  // namespace CenterHome

}  // namespace norvex
