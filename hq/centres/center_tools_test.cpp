// The Tools centre in the main window on a real server: its page, its links, the right to view it and the
// commands it runs.
#include <QApplication>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <filesystem>
#include <set>

#include "hq/center_home.h"
#include "hq/centres/center_tools.h"
#include "hq/centres/centre_test_support.h"
#include "hq/centres/company_entry.h"
#include "hq/centres/sub_center.h"
#include "hq/centres/transfer_setup.h"
#include "hq/centres/type_entry.h"
#include "hq/security/pin_setup.h"
#include "hq/security/security_groups.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// The runner is one object for the whole process, so the fixture saves it before a test and puts
// it back after; otherwise a recorder that captured this fixture would outlive it.
class ToolsCentreOnServer : public test::CentresOnServer {
 protected:
  void SetUp() override {
    CentresOnServer::SetUp();
    FSavedRunner = ToolsCommandRunner();
  }
  void TearDown() override {
    ToolsCommandRunner() = FSavedRunner;
    CentresOnServer::TearDown();
  }

  static TformCenterTools* Tools() {
    for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
      if (auto* tools = dynamic_cast<TformCenterTools*>(plugin)) return tools;
    return nullptr;
  }
  // Null while the centre has no child window, which lets a test show that a refused show made no
  // page.
  TformToolsPage* Page() {
    TformCenterTools* tools = Tools();
    return tools == nullptr || tools->ChildForms().empty()
               ? nullptr
               : dynamic_cast<TformToolsPage*>(tools->ChildForms().front().data());
  }

  // Commands are written down ("number table owner-is-frame") instead of opening their dialogs.
  void RecordCommands() {
    // Checks that the table is on the program's session and database, then notes the call: command
    // 3 run on the main frame gives "3 [ProductCategory]", and another owner adds " other owner".
    ToolsCommandRunner() = [this](int command, QWidget* owner, TNORVEXTable& table) {
      EXPECT_EQ(table.SessionName(), "RemoteSession");
      EXPECT_EQ(table.DatabaseName(), "AppDatabase");
      Ran.push_back(std::to_string(command) + " [" + table.TableName() + "]" +
                    (owner == Tools()->ParentFrame() ? "" : " other owner"));
    };
  }

  // Gives the queued commands their turn.
  static void Pump() {
    // Several rounds, so that work queued while one round runs gets its turn as well.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  std::vector<std::string> Ran;

 private:
  TToolsCommandRunner FSavedRunner;
};

// Every link of a page, as written.
std::set<std::string> PageLinks(QTextBrowser& browser) {
  // A link split over several text fragments counts once in the set. The address is
  // percent-decoded because the backtick between centre and word may be stored as %60.
  std::set<std::string> links;
  for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor())
        links.insert(QUrl::fromPercentEncoding(it.fragment().charFormat().anchorHref().toUtf8()).toStdString());
  return links;
}

// Goes through the menu first so that the page exists; after that a clicked word is queued at once
// and does not wait for another show.
TEST_F(ToolsCentreOnServer, ThePageLinksEveryCommandAndEachLinkRunsItsCommandLater) {
  StartProgram();
  RecordCommands();
  QAction* menu = Window->MainActionManager->Item(8);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->text().toStdString(), "Tools");
  menu->trigger();
  ASSERT_NE(Page(), nullptr);
  EXPECT_TRUE(Page()->isVisible());
  EXPECT_EQ(Page()->windowTitle().toStdString(), "Tools and Preferences");
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Tools and Preferences");

  const std::set<std::string> links = PageLinks(*Page()->PageBrowser);
  struct Case {
    const char* word;
    const char* ran;
  } cases[] = {
      {"company", "0 []"},
      {"pins", "1 []"},
      {"security", "2 []"},
      {"productcategory", "3 [ProductCategory]"},
      {"productcategorymatch", "4 [ProductCategoryMatch]"},
      {"transfersetup", "5 []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string link = std::string("~Tools`") + c.word;
    // The set holds a link once at most, so this proves that the link is on the page, not how
    // often.
    EXPECT_EQ(links.count(link), 1u);
    Ran.clear();
    Page()->LinkClicked(QUrl(QString::fromStdString(link)));
    EXPECT_TRUE(Ran.empty());  // not inside the link's handler
    Pump();
    EXPECT_EQ(Ran, std::vector<std::string>{c.ran});
    EXPECT_EQ(Tools()->PassThruFindValue(), "");
  }
  // Shown again, the centre keeps its one page.
  menu->trigger();
  EXPECT_EQ(Tools()->ChildForms().size(), 1u);
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Tools and Preferences");
}

TEST_F(ToolsCentreOnServer, ALinkBeforeTheFirstShowWaitsForTheNextShowAndWordsCompareExactly) {
  StartProgram();
  RecordCommands();
  ApplicationServices().GoToCenter("Tools", "transfersetup", "");
  ASSERT_NE(Page(), nullptr);
  EXPECT_TRUE(Page()->isVisible());
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Tools and Preferences");
  Pump();
  // The first show found no page, so it made one and left the word unread.
  EXPECT_TRUE(Ran.empty());
  EXPECT_EQ(Tools()->PassThruFindValue(), "transfersetup");

  // The next show runs the word and leaves the centre in front as it was.
  ApplicationServices().GoToCenter("Home", "", "");
  Window->MainActionManager->Item(8)->trigger();
  Pump();
  EXPECT_EQ(Ran, std::vector<std::string>{"5 []"});
  // The branch of ShowCurrentChild that runs a word returns without ShowChild, so Home stays in
  // front.
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Home");
  EXPECT_EQ(Tools()->PassThruFindValue(), "");

  Ran.clear();
  TDialogScript script;
  // A capital, a trailing space and mixed capitals each miss the table, get -1 and are reported
  // with the word as it was written.
  for (const char* word : {"Company", "company ", "TransferSetup"}) {
    SCOPED_TRACE(word);
    script.Expect(std::string("Unknown Command: \"") + word + "\"", TDialogAnswer::Ok);
    ApplicationServices().GoToCenter("Tools", word, "");
    Pump();
    ASSERT_FALSE(script.Shown().empty());
    EXPECT_EQ(script.Shown().back().Kind, TDialogKind::Error);
  }
  EXPECT_TRUE(Ran.empty());
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(ToolsCentreOnServer, WithoutTheRightEveryShowIsDeniedAndNoCommandRuns) {
  // Employees (group 2) may not view the tools.
  Sql(DataFolder(), "INSERT INTO \"Permissions\" (\"Group Number\", \"Operation\") VALUES (2, 4)");
  StartProgram("4321");
  RecordCommands();
  TDialogScript script;
  // Home is brought to the front first, so that a refused show can be seen to leave the caption
  // unchanged.
  ApplicationServices().GoToCenter("Home", "", "");
  TformHomePage* home = nullptr;
  for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
    if (auto* center = dynamic_cast<TformCenterHome*>(plugin))
      home = dynamic_cast<TformHomePage*>(center->ChildForms().front().data());
  // The ways to a command: the menu, a direct call, a link on the home page, the menu again to
  // show that no refused word was left waiting, and ShowSubCenter, which queues without asking for
  // the right.
  const std::vector<std::function<void()>> shows = {
      [&] { Window->MainActionManager->Item(8)->trigger(); },
      [&] { ApplicationServices().GoToCenter("Tools", "company", ""); },
      [&] {
        ASSERT_NE(home, nullptr);
        home->LinkClicked(QUrl(QStringLiteral("~Tools`transfersetup")));
      },
      [&] { Window->MainActionManager->Item(8)->trigger(); },
      // A command queued by any other way is refused when it runs.
      [&] { Tools()->ShowSubCenter("security"); },
  };
  for (size_t i = 0; i < shows.size(); ++i) {
    SCOPED_TRACE(i);
    script.Expect("Access denied.", TDialogAnswer::Ok);
    shows[i]();
    // For the last case the refusal comes here, when the queued command reaches
    // ApplicationCommand.
    Pump();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(script.Shown().back().Kind, TDialogKind::Warning);
    EXPECT_EQ(Page(), nullptr);
    EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Home");
    EXPECT_EQ(Tools()->PassThruFindValue(), "");
  }
  // One warning per attempt: the checks made one after another must not warn twice.
  EXPECT_EQ(script.Shown().size(), shows.size());
  EXPECT_TRUE(Ran.empty());
}

// No recorder is installed, so the program's own runner opens the real dialogs. The page is shown
// first, or the first word would wait.
TEST_F(ToolsCentreOnServer, CommandsOpenTheProgramsDialogs) {
  StartProgram();
  ApplicationServices().GoToCenter("Tools", "", "");
  struct Case {
    const char* word;
    std::function<bool(QWidget*)> isTheDialog;
  } cases[] = {
      {"company", [](QWidget* w) { return dynamic_cast<TformCompanyEntry*>(w) != nullptr; }},
      {"pins", [](QWidget* w) { return dynamic_cast<TformPINSetup*>(w) != nullptr; }},
      {"security", [](QWidget* w) { return dynamic_cast<TformSecurity*>(w) != nullptr; }},
      {"productcategory", [](QWidget* w) { return dynamic_cast<TformTypeEntry*>(w) != nullptr; }},
      {"productcategorymatch", [](QWidget* w) { return dynamic_cast<TformSubCenter*>(w) != nullptr; }},
      {"transfersetup", [](QWidget* w) { return dynamic_cast<TformTransferSetup*>(w) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    bool opened = false;
    // Set up before the click because the dialog blocks inside Pump until it is closed. The
    // callback closes even a wrong dialog, so a mismatch fails the test instead of hanging it.
    DriveNextModal([&](QWidget* modal) {
      opened = modal != nullptr && c.isTheDialog(modal);
      if (modal != nullptr) modal->close();
    });
    Page()->LinkClicked(QUrl(QString::fromStdString(std::string("~Tools`") + c.word)));
    Pump();
    EXPECT_TRUE(opened);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// The widget tree of the right panel is compared as text, and an empty string means no difference.
// The picture of the whole window is written out but not compared.
TEST_F(ToolsCentreOnServer, ThePageMatchesItsSnapshot) {
  StartProgram();
  ApplicationServices().GoToCenter("Tools", "", "");
  const std::string snapshots = std::string(NORVEX_HELPER_DIR) + "/snapshots";
  std::filesystem::create_directories(snapshots);
  // The right-hand panel: the caption and the page (the navigation panel shows the day of the week).
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Window->panelRight),
                              std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/tools_centre.txt"),
            "");
  EXPECT_TRUE(GrabToPng(*Window, snapshots + "/tools_centre.png"));
}

}  // namespace
}  // namespace norvex
