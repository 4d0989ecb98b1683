/*
 * Checks how page links are read and what the Home centre does with them. The first test runs
 * ParsePageLink alone over a table of addresses. The others build a real main frame, register the
 * Home centre in it beside a recording "Financials" centre, and click links by calling
 * LinkClicked. The outcome is then read from three places: the recorder's log for centre jumps,
 * the browser widget's source for local pages, and Opened for addresses handed to the outside
 * browser.
 */
#include "hq/center_home.h"

#include <gtest/gtest.h>

#include <QTextBrowser>
#include <QUrl>

#include "hq/app_frame.h"
#include "hq/application_services.h"
#include "hq/hq_test_support.h"

namespace norvex {
namespace {

using test::RecordingCenter;

// Covers each separator, a value that itself contains "`", a leading "`" that belongs to the name,
// and a lone "~". In the last case the "~" stands in a folder name, so the link does not open a
// centre.
TEST(PageLinks, FileNamePartDecides) {
  struct Case {
    const char* target;
    bool opens;
    const char* center;
    const char* find;
  } cases[] = {
      {"~Financials", true, "Financials", ""},
      {"file:///opt/hq/Pages/~Financials`1005", true, "Financials", "1005"},
      {"C:\\Apps\\HQ\\Pages\\~Import Batch", true, "Import Batch", ""},
      {"about:~Staff`17`b", true, "Staff", "17`b"},
      {"~`x", true, "`x", ""},
      {"~", false, "", ""},
      {"/opt/hq/Pages/~", false, "", ""},
      {"HomePage.htm", false, "", ""},
      {"http://example.com/~Stores/page.htm", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TPageLink link = ParsePageLink(c.target);
    EXPECT_EQ(link.OpensCenter, c.opens);
    EXPECT_EQ(link.CenterName, c.center);
    EXPECT_EQ(link.FindValue, c.find);
  }
}

// The main window's frame with the Home centre and a recording "Financials" centre registered.
class HomeCentre : public test::HqTest {
 protected:
  void SetUp() override {
    HqTest::SetUp();
    FFrame = std::make_unique<TformAppFrame>();
    FFrame->resize(800, 600);
    FFrame->show();
    ApplicationServices().SetCenterLabel(FFrame->labMainCaption);
    ApplicationServices().SetActionListProc([this](TActionList* actions) { FFrame->SetSubActions(actions); });
    // The frame is the centre's owner and its right panel the parent of the menu action, so both
    // go when the frame does.
    FHome = CenterHome::RegisterCenter(FFrame->panelRight, &FManager, FFrame.get());
    ApplicationServices().AddAppCenter(&FFinancials);
  }
  void TearDown() override {
    // The frame goes while FManager is still alive: the dying menu action then clears its slot in
    // a manager that exists.
    FFrame.reset();
    HqTest::TearDown();
  }
  // The centre must have been shown once before this is called, since its page is made at that
  // moment.
  TformHomePage* Page() { return dynamic_cast<TformHomePage*>(FHome->ChildForms().at(0).data()); }

  std::unique_ptr<TformAppFrame> FFrame;
  TActionManager FManager;
  TformCenterHome* FHome = nullptr;
  std::vector<std::string> FLog;
  RecordingCenter FFinancials{"Financials", &FLog};
};

TEST_F(HomeCentre, RegistersAndShowsOnePage) {
  EXPECT_EQ(FHome->GetCenterTitle(), "Home");
  ASSERT_NE(FManager.Item(1), nullptr);
  EXPECT_EQ(FManager.Item(1)->text().toStdString(), "Home");
  EXPECT_EQ(FManager.Item(1)->parent(), FFrame->panelRight);
  EXPECT_TRUE(FHome->GetCenterVisible());
  FHome->SetCenterVisible(false);
  EXPECT_FALSE(FManager.Item(1)->isVisible());
  FHome->SetCenterVisible(true);

  // The centre is found whatever the case of its title, unlike a child window, whose title must
  // match exactly, as the "home" search below shows.
  ApplicationServices().GoToCenter("HOME", "ignored", "ignored");
  FManager.Item(1)->trigger();  // the menu action shows it again
  // Two showings, one by name and one by the menu action, must share a single page.
  ASSERT_EQ(FHome->ChildForms().size(), 1u);
  EXPECT_EQ(FHome->CurrentChild(), 0);
  EXPECT_TRUE(Page()->isVisible());
  EXPECT_EQ(Page()->windowTitle().toStdString(), "Home");
  EXPECT_EQ(FHome->FindChildByTitle("Home"), 0);
  EXPECT_EQ(FHome->FindChildByTitle("home"), -1);
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Home");
  EXPECT_TRUE(Page()->PageBrowser->source().toLocalFile().endsWith("Pages/HomePage.htm"));
  EXPECT_TRUE(Page()->PageBrowser->toPlainText().contains("Welcome to Corvessa Headquarters"));
}

TEST_F(HomeCentre, LinksOpenCentresNavigateOrGoToTheBrowser) {
  ApplicationServices().GoToCenter("Home", "", "");
  QTextBrowser* browser = Page()->PageBrowser;
  const QUrl home = browser->source();
  struct Case {
    const char* href;
    std::vector<std::string> log;
    const char* sourceEnd;  // null: the page stays
    std::vector<std::string> opened;
  } cases[] = {
      {"~Financials", {"Financials find [] []", "Financials shown"}, nullptr, {}},
      {"~Financials`1005", {"Financials find [1005] []", "Financials shown"}, nullptr, {}},
      {"~Financials%601005", {"Financials find [1005] []", "Financials shown"}, nullptr, {}},
      {"~Nowhere", {}, nullptr, {}},
      {"~", {}, "Pages/~", {}},
      {"ToolsPage.htm", {}, "Pages/ToolsPage.htm", {}},
      {"http://www.example.com/support.htm", {}, nullptr, {"http://www.example.com/support.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    // An earlier case may have moved the page, so each starts from the home page with empty logs.
    browser->setSource(home);
    FLog.clear();
    Opened.clear();
    Page()->LinkClicked(QUrl(QString::fromLatin1(c.href)));
    EXPECT_EQ(FLog, c.log);
    EXPECT_EQ(Opened, c.opened);
    if (c.sourceEnd == nullptr) EXPECT_EQ(browser->source(), home);
    else EXPECT_TRUE(browser->source().toString().endsWith(QString::fromLatin1(c.sourceEnd)))
             << browser->source().toString().toStdString();
  }
}

TEST_F(HomeCentre, ToolsPageShowsItsOwnPageWithTheSameLinks) {
  TformToolsPage* tools = CreateToolsPage(FFrame->panelRight, "ToolsPage.htm");
  EXPECT_TRUE(tools->PageBrowser->toPlainText().contains("Tools and Preferences"));
  // No frame or Home centre state matters here: the link reaches Financials in lower case, from a
  // page that belongs to no centre.
  tools->LinkClicked(QUrl(QStringLiteral("~financials`7")));
  EXPECT_EQ(FLog, (std::vector<std::string>{"Financials find [7] []", "Financials shown"}));
  TformToolsPage* plain = CreateToolsPage(FFrame->panelRight, "");
  EXPECT_TRUE(plain->PageBrowser->source().toLocalFile().endsWith("Pages/ToolsPage.htm"));
}

}  // namespace
}  // namespace norvex
