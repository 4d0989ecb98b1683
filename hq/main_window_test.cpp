/*
 * Drives the program's main window against a data module double and checks what a user would meet:
 * the first screen, the login, the shutdown message, the menus, the help and a start that fails.
 * Most tests go through Start(), which builds the window from the fixture's Environment(), runs
 * its start-up and shows it; the last one uses RunMainWindow instead. Locale, phone settings,
 * formats and web site live outside the window, so the fixture saves or resets them around a test.
 * A test that starts the window more than once must drop the old one and call
 * FreeApplicationServices before the next start.
 */
#include "hq/main_window.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/storage/locales.h"
#include "hq/about_program.h"
#include "hq/center_home.h"
#include "hq/help_view.h"
#include "hq/entry_point.h"
#include "hq/hq_test_support.h"
#include "hq/international_formats.h"
#include "hq/text_helpers.h"
#include "hq/ui/help_topics.h"
#include "norvex_source_dir.h"
#include "platform/base/program_paths.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// Compared character for character with the box shown, so the blank before the line break counts
// too.
constexpr char kImproper[] = "Corvessa Headquarters was improperly shut down. \r\nPress OK to continue.";

// Binary mode keeps the carriage returns that the marker checks look for. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The main window with the data module double (server time 2024-03-15 14:25) in US English.
class MainWindow : public test::HqTest {
 protected:
  void SetUp() override {
    HqTest::SetUp();
    // Read before the override below, since these settings are process-wide and TearDown has to
    // put back what was there.
    GetLocaleSettings(FSavedLocale);
    FSavedPhone = PhoneSettings();
    SetUserLocaleOverride("en_US");
    SetMyInternationalFormats();
    // The first test expects the area code "905" from this, so it proves that start-up shortens
    // the option and does not merely copy it.
    Data.Options["Default Area Code"] = "905-1";
    FSavedSite = ProgramWebSite();
    ProgramWebSite().clear();  // as built by default: no web site
  }
  void TearDown() override {
    // The window goes first, while the data module double and the settings it was started with are
    // still in place.
    Window.reset();
    SetUserLocaleOverride(std::string());
    MyFormats() = TMyFormats{};
    PhoneSettings() = FSavedPhone;
    SetLocaleSettings(FSavedLocale);
    ProgramWebSite() = FSavedSite;
    HqTest::TearDown();
  }
  THQEnvironment Environment() {
    THQEnvironment environment;
    environment.DataModule = &Data;
    // The callback reads Window when a login happens, not when the environment is made. The owner
    // check therefore relies on Start() having stored the window before the login runs.
    environment.UserLogin = [this](QWidget* owner, bool pinOnly) {
      EXPECT_EQ(owner, Window.get());
      EXPECT_TRUE(pinOnly);
      ++Logins;
      return LoginWorks;
    };
    environment.Centers = StandardCenters();
    return environment;
  }
  // A failed ASSERT_TRUE leaves Start() alone: the calling test goes on with a window that was not
  // shown.
  void Start() {
    Window = std::make_unique<TformMain>(Environment());
    ASSERT_TRUE(Window->StartUp());
    Window->show();
  }
  // Hidden entries are marked, so the list shows both caption and visibility: a hidden entry
  // without a caption comes out as " (hidden)".
  std::vector<std::string> MenuTexts() {
    std::vector<std::string> texts;
    for (QAction* action : Window->MainMenuBar->actions())
      texts.push_back(action->text().toStdString() + (action->isVisible() ? "" : " (hidden)"));
    return texts;
  }
  // Start-up writes this file and a normal close deletes it, so finding it at a start means that
  // the last run did not end normally.
  std::string Marker() { return GetAppdataPath() + "/KVHQStartUp.txt"; }

  // Declared before Window, because members are destroyed in reverse order and the window's
  // environment holds a pointer to this double.
  test::FakeDataModule Data;
  std::unique_ptr<TformMain> Window;
  // Raised by the login callback; LoginStep waits on it to know that the timer has fired.
  int Logins = 0;
  bool LoginWorks = true;

 private:
  TNORVEXLocaleSettings FSavedLocale;
  TPhoneSettings FSavedPhone;
  std::string FSavedSite;
};

TEST_F(MainWindow, StartsMaximisedWithHomeUp) {
  Start();
  EXPECT_EQ(Window->windowTitle().toStdString(), "Corvessa Headquarters");
  // Tests the one flag, so other window state bits may be set beside it.
  EXPECT_TRUE(Window->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(ApplicationServices().GetCenterCaption(), "Home");
  EXPECT_EQ(Window->labMainCaption->text().toStdString(), "Home");
  // Both labels follow the double's server time and not the computer's clock, so the expected day
  // is fixed.
  EXPECT_EQ(Window->labDate2->text().toStdString(), "March 15, 2024");
  EXPECT_EQ(Window->labDate1->text().toStdString(), "Friday");
  EXPECT_EQ(MenuTexts(), (std::vector<std::string>{" ", "Home", "Stores", "Import Batch", "Financials", "Orders",
                                                  "Staff", "Tools", " (hidden)", "&Help", "Exit"}));
  std::vector<std::string> help;
  for (QAction* action : Window->HelpMenu->actions()) help.push_back(action->text().toStdString());
  // No web site is configured: no web items.
  EXPECT_EQ(help, (std::vector<std::string>{"Table of &Contents", "&About..."}));
  EXPECT_TRUE(Window->panelNavagation->findChildren<QWidget*>(QStringLiteral("navigationButton")).isEmpty());
  // The seven centres match the captions from Home to Tools in the menu above; the entries around
  // them belong to no centre.
  EXPECT_EQ(ApplicationServices().AppCenters().size(), 7u);
  EXPECT_EQ(ApplicationServices().UserRegistryPath(), "\\Software\\Corvessa HQ\\Manager");
  EXPECT_EQ(PhoneSettings().DefaultAreaCode, "905");
  EXPECT_FALSE(Window->CirclePanel3->isVisible());
  EXPECT_EQ(Window->panelButtons->palette().color(QPalette::Window), QColor(161, 38, 34));
  EXPECT_EQ(Window->panelNavagation->palette().color(QPalette::Window), QColor(161, 156, 157));
  EXPECT_EQ(Window->StatusPanel->width(), 400);
  EXPECT_EQ(Window->UserPanel->width(), 150);
  // Start-up has armed the timer and nothing more, so the checks above see the window as it is
  // before a login.
  EXPECT_TRUE(Window->TimerLogin->isActive());
  EXPECT_EQ(Window->TimerLogin->interval(), 500);
  EXPECT_EQ(Window->HelpFile(), std::string(NORVEX_HELPER_DIR) + "/Help/1598.htm");

  // An empty result stands for a match; otherwise the returned text appears in the failure
  // message.
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Window), std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/main_window.txt"),
            "");
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(*Window, std::string(NORVEX_HELPER_DIR) + "/snapshots/main_window.png"));
}

// Takes the login through its three outcomes. Only a successful login by a user who may run the
// program keeps the window open and names the user; a cancelled login closes it silently, and a
// refused user gets a warning first.
TEST_F(MainWindow, LoginStep) {
  struct Case {
    const char* name;
    bool login;
    bool mayRun;
    // Null when the case expects no box.
    const char* message;
    bool open;
    const char* user;
  } cases[] = {
      {"logged in", true, true, nullptr, true, " User: Pat Example"},
      {"cancelled", false, true, nullptr, false, ""},
      {"not allowed to run the program", true, false, "Access denied.", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the services that an earlier case filled, so that start-up begins afresh.
    FreeApplicationServices();
    LoginWorks = c.login;
    Data.MayRun = c.mayRun;
    Logins = 0;
    // Set up before the start, because the box comes up inside the timer's step while the loop
    // below is pumping and has to be answered there.
    TDialogScript script;
    if (c.message != nullptr) script.Expect(c.message, TDialogAnswer::Ok);
    Start();
    // The timer runs the step once, half a second after start-up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Logins == 0 && std::chrono::steady_clock::now() < until) Pump(10);
    // A little more pumping gives events that the step has posted a chance to run before the
    // checks.
    Pump(20);
    EXPECT_EQ(Logins, 1);
    EXPECT_FALSE(Window->TimerLogin->isActive());
    EXPECT_EQ(Window->isVisible(), c.open);
    EXPECT_EQ(Window->UserPanel->text().toStdString(), c.user);
    EXPECT_EQ(script.Pending(), 0u);
    if (c.message != nullptr) {
      // An ASSERT, since the next line reads the first entry.
      ASSERT_EQ(script.Shown().size(), 1u);
      EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Warning);
    }
    Window.reset();
  }
}

// Follows the marker file through four starts: a first run, a leftover marker with the option off,
// a leftover marker with the option on, and a start after a normal close.
TEST_F(MainWindow, ImproperShutdownMarker) {
  // First run: no marker yet, no message; the marker is written.
  Start();
  const std::string marker = Marker();
  const std::string first = ReadFile(marker);
  EXPECT_NE(first.find(" - Corvessa Headquarters Startup <<\r\n"), std::string::npos) << first;
  // The first line break is also the end of the file, so the marker holds exactly one line: for
  // "X\r\n" the break is found at 1 and the size is 3.
  EXPECT_EQ(first.find("\r\n"), first.size() - 2);
  // The run ends without closing its window: the marker stays.
  Window.reset();
  FreeApplicationServices();
  // A known text makes the later rewrite visible. The temporary stream closes at the end of the
  // statement, so the next start finds the whole file.
  std::ofstream(marker, std::ios::binary | std::ios::trunc) << "stale\r\n";

  // The option false: no message, the marker rewritten.
  Start();
  EXPECT_NE(ReadFile(marker), "stale\r\n");
  Window.reset();
  FreeApplicationServices();

  // The option true: the box, then a normal close deletes the marker.
  Data.Options["Show Improper Shutdown Message"] = "T";
  {
    // The box is shown during StartUp itself, so its answer must be scripted before Start() is
    // called.
    TDialogScript script;
    script.Expect(kImproper, TDialogAnswer::Ok);
    Start();
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Text, kImproper);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Information);
  }
  // Answering the box does not remove the marker; it stays for as long as the window is open.
  EXPECT_TRUE(std::filesystem::exists(marker));
  // Closing deletes the marker, whereas the plain Window.reset() used earlier left it behind.
  Window->close();
  EXPECT_FALSE(std::filesystem::exists(marker));
  Window.reset();
  FreeApplicationServices();

  // A start after a normal close shows nothing even with the option on.
  Start();
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(MainWindow, StatusBarHelpWebAndExit) {
  // Must be set before the start, as the help menu then gets its web items. Without a site, entry
  // 1 would be "&About..." and not the support page.
  ProgramWebSite() = "https://www.example.test/";
  Start();
  // Sent straight to the status bar; sendEvent returns after the event is handled, so the label
  // can be checked at once.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
  QApplication::sendEvent(Window->MainStatusBar, &doubleClick);
  EXPECT_EQ(Window->StatusPanel->text().toStdString(), " Server Name: HQSERVER");
  ApplicationServices().SetStatusBarText("Ready");
  EXPECT_EQ(Window->StatusPanel->text().toStdString(), "Ready");
  // Still empty, because no login has run in this test.
  EXPECT_EQ(Window->UserPanel->text().toStdString(), "");

  EXPECT_TRUE(std::filesystem::exists(Window->HelpFile()));
  const QList<QAction*> help = Window->HelpMenu->actions();
  help[0]->trigger();
  help[1]->trigger();
  help[2]->trigger();
  ShowHelpTopic(55);  // a window's Help button
  // The whole list is compared, so the order of the openings counts and an additional one would
  // fail the test.
  EXPECT_EQ(Opened, (std::vector<std::string>{"file://" + Window->HelpFile(), TformMain::WebSite() + "support.htm",
                                              TformMain::WebSite(),
                                              "file://" + std::string(NORVEX_HELPER_DIR) + "/Help/55.htm"}));
  // From here on the opener reports failure, so the same menu entry has to end in the warning.
  OpenerWorks = false;
  {
    TDialogScript script;
    script.Expect("Cannot launch default browser.", TDialogAnswer::Ok);
    help[2]->trigger();
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Warning);
    EXPECT_EQ(script.Shown()[0].Text, "Cannot launch default browser.");
  }
  EXPECT_TRUE(Window->isVisible());
  Window->MainActionManager->Item(11)->trigger();
  EXPECT_FALSE(Window->isVisible());
}

// Every topic the program's windows open has a page of its own; without a browser it shows in the program's
// help window, beside the dialog that asked for it.
TEST_F(MainWindow, EveryHelpTopicOpensItsPageInTheProgramWithoutABrowser) {
  Start();
  OpenerWorks = false;
  TDialogScript script;  // no "Cannot launch default browser." either
  // Kept by hand: a topic added to the program needs its number here to have its page and its link
  // in the contents checked.
  const int topics[] = {55, 61, 78, 151, 1598, 1604, 1605, 1608, 1611, 1612, 1613, 1614, 1616};
  // A set drops duplicates, so its size equals the 13 topics only when no two pages share a title.
  std::set<std::string> titles;
  for (const int topic : topics) {
    SCOPED_TRACE(topic);
    ShowHelpTopic(topic);
    const std::string file = std::string(NORVEX_HELPER_DIR) + "/Help/" + std::to_string(topic) + ".htm";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    TformHelpView* view = CurrentHelpView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->Page->PageBrowser->source().toLocalFile().toStdString(), file);
    const std::string title = view->Page->PageBrowser->documentTitle().toStdString();
    EXPECT_FALSE(title.empty());
    titles.insert(title);
    // The page says something of its own beyond its heading.
    EXPECT_GT(view->Page->PageBrowser->toPlainText().size(), 200);
  }
  EXPECT_EQ(titles.size(), std::size(topics));
  // The contents link to every other topic's page, which opens in the same window.
  ShowHelpTopic(kHelpContentsTopic);
  TformHelpView* view = CurrentHelpView();
  const std::string contents = ReadFile(Window->HelpFile());
  for (const int topic : topics) {
    // The contents page needs no link to itself.
    if (topic == kHelpContentsTopic) continue;
    EXPECT_NE(contents.find("href=\"" + std::to_string(topic) + ".htm\""), std::string::npos) << topic;
  }
  // The address is relative, as in the page's own links, so the view has to resolve it against the
  // page it is showing.
  view->Page->LinkClicked(QUrl(QStringLiteral("1604.htm")));
  EXPECT_EQ(CurrentHelpView(), view);
  EXPECT_EQ(view->Page->PageBrowser->documentTitle().toStdString(), "Store Entry");
  // A topic without a page shows the contents.
  ShowHelpTopic(4242);
  EXPECT_EQ(view->Page->PageBrowser->source().toLocalFile().toStdString(), Window->HelpFile());
  // From a dialog being shown, the help window is the dialog's, so that it can be used beside it.
  DriveNextModal([&](QWidget* modal) {
    ShowHelpTopic(1611);
    ASSERT_NE(CurrentHelpView(), nullptr);
    EXPECT_EQ(CurrentHelpView()->parentWidget(), modal);
    EXPECT_TRUE(CurrentHelpView()->isVisible());
    // Ends the dialog's exec() below, which would otherwise keep the test waiting.
    static_cast<QDialog*>(modal)->reject();
  });
  QDialog dialog(Window.get());
  dialog.exec();
  // Confirms for the whole test that the missing browser was never reported in a box.
  EXPECT_EQ(script.Shown().size(), 0u);
}

// Covers the two ways a start can fail: an error is shown in a box and gives exit code 1, while a
// data module that declines to start ends quietly with 0.
TEST_F(MainWindow, StartUpThatFailsEndsTheProgram) {
  struct Case {
    const char* name;
    const char* error;
    bool startResult;
    int exitCode;
  } cases[] = {
      {"an error no step handles", "The update check failed: server gone.", true, 1},
      {"the data module does not start", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeApplicationServices();
    Data.StartError = c.error;
    Data.StartResult = c.startResult;
    TDialogScript script;
    // An empty error text means that none is raised, so no box is expected in that case.
    if (*c.error != '\0') script.Expect(c.error, TDialogAnswer::Ok);
    bool looped = false;
    TformMain* made = nullptr;
    // The first callback receives the window once it is made; the second stands in for the event
    // loop and must not be reached after a failed start.
    const int code = RunMainWindow(
        Environment(), [&](TformMain& window) { made = &window; },
        [&] {
          looped = true;
          return 0;
        });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_FALSE(looped);
    // The pointer is compared and not followed, since the window may be gone by the time
    // RunMainWindow returns.
    EXPECT_NE(made, nullptr);
    EXPECT_TRUE(ApplicationServices().AppCenters().empty());
    // No marker may remain, or the next start would report an improper shutdown.
    EXPECT_FALSE(std::filesystem::exists(Marker()));
    EXPECT_EQ(script.Shown().size(), *c.error != '\0' ? 1u : 0u);
    EXPECT_EQ(script.Pending(), 0u);
  }
}

}  // namespace
}  // namespace norvex
