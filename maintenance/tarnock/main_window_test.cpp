/*
 * Checks how the main window presents given state and how it behaves around long calls, with
 * server discovery replaced by a seam that returns an empty result. The fixture writes labels,
 * lists and table rows into the administrator, MakeWindow adds the backup page's state, and
 * ShowAll carries both into the controls. A test that changes this state later has to call ShowAll
 * again before it looks at the window. Page layouts are compared with text files in testdata,
 * while behaviour is tested with synthetic events, scripted dialogs and replaced calls.
 */
#include "maintenance/tarnock/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>

#include "engine/components/runtime.h"
#include "engine/components/table_component.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/widgets/widget_layout_check.h"

namespace norvex {
namespace {

// The main window over an administrator that holds what a connection would have filled in, without a server.
class MainWindow : public ::testing::Test {
 protected:
  MainWindow() : Admin(OfflineSeams()) {
    Admin.Panes = {"Connected To: TARNOCKTEST (127.0.0.1)", "Application Mode", "Port: 12006",
                   "Server: 1.2.0.3"};
    Admin.Labels["Main Port"] = "12005";
    Admin.Labels["Admin Port"] = "12006";
    // The keys are matched character by character, so odd spellings and the spaces around some of
    // them belong to the key. Tidying one here would file the value under another key.
    Admin.Labels["Maximun Connections:"] = "100";
    Admin.Labels["Deny Logins:"] = "No";
    Admin.Labels["Connection Timeout:"] = "300 seconds";
    Admin.Labels["Cleanup Interval:"] = "30 seconds";
    Admin.Labels["Expiration:"] = "600 seconds";
    Admin.Labels["Maximum Number:"] = "64";
    Admin.Labels["Temporary File Directory "] = "/tmp";
    Admin.Labels[" Server Up Time "] = "2 hours, 5 minutes";
    Admin.Labels[" Engine Version "] = "1.20";
    Admin.Labels["Total Sessions:"] = "2";
    Admin.Labels["Total Connected Sessions:"] = "1";
    Admin.Labels["Database Server:"] = "TARNOCKTEST";
    Admin.Labels[" DB Admin Version "] = "1.0.0.7";
    // The tab separates the two columns: "Stock Counter\tSTK" is shown as "Stock Counter" in
    // column 0 and "STK" in column 1.
    Admin.Applications = {"Corvessa HQ\tZUL", "Stock Counter\tSTK"};
    Admin.ApplicationIndex = 0;
    Admin.DataSets = {"ZUL Data", "STK Data"};
    Admin.Procedures = {"Backup", "ClearLog"};
    Admin.RunningOnServer = true;
    AddRow(Admin.Users(), {{"User", "SUser"}, {"Description", "Server user"}, {"Max Connections", "10"}});
    AddRow(Admin.Databases(),
           {{"Name", "ZUL Data"}, {"Description", "Corvessa HQ"}, {"Data Path", "/srv/zul"}});
    AddRow(Admin.Connections(), {{"Encrypted", "Yes"},
                                 {"Connection Name", "Admino"},
                                 {"IP Address", "127.0.0.1"},
                                 {"Session ID", "1"}});
    // This row sets no "Encrypted" value, so the grid is also tried with a field that was not
    // filled in.
    AddRow(Admin.Connections(),
           {{"Connection Name", "SUser"}, {"IP Address", "Disconnected (127.0.0.1)"}, {"Session ID", "2"}});
  }

 public:
  // Public and static because the test without the fixture, NotConnected, uses the same seams. The
  // fixed computer name keeps the expected texts the same on whatever machine runs the tests.
  static TAdminSeams OfflineSeams() {
    TAdminSeams seams = DefaultAdminSeams();
    seams.ThisComputerName = [] { return std::string("TARNOCKTEST"); };
    seams.Discover = [](const std::string&) { return TExecuteResult(); };
    return seams;
  }

 protected:
  // Append opens a new record and Post stores it, so the fields have to be set between the two.
  // Values go in as text and fields not named are left as Append made them.
  static void AddRow(TNORVEXTable& table, const std::vector<std::pair<const char*, std::string>>& values) {
    table.Append();
    for (const auto& [field, value] : values) table.FieldByName(field)->SetAsString(value);
    table.Post();
  }

  // The window as a connection leaves it: the backup page on the first data set with two archives.
  std::unique_ptr<tarnock::TformMain> MakeWindow(TMainWindowSeams seams = {}) {
    // The backup page is reached through the window, so its state can be set only once the window
    // exists; ShowAll then brings it to the screen. The indexes count from 0: ArchiveIndex 1
    // selects the archive ending in "0900.dbz".
    auto window = std::make_unique<tarnock::TformMain>(Admin, std::move(seams));
    TBackupPage& backup = window->BackupPage();
    backup.Entries = Admin.DataSets;
    backup.EntryIndex = 0;
    backup.Archives = {"ZUL Data 2026-1214 2300.dbz", "ZUL Data 2026-1215 0900.dbz"};
    backup.ArchiveIndex = 1;
    backup.ScheduleText = {"Every day at 11:00 PM", "Starting 12/1/2026"};
    window->ShowAll();
    return window;
  }

  // Sends only the double-click event, without the presses and releases of a real mouse. sendEvent
  // returns after the widget has handled it, so the result can be checked at once.
  static void DoubleClick(QWidget* widget) {
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(4, 4), widget->mapToGlobal(QPointF(4, 4)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }

  static std::vector<std::string> TabTexts(const QTabWidget& pages) {
    std::vector<std::string> texts;
    // A hidden tab still has its index and counts in count(), so it must be skipped here for the
    // result to show what a person sees.
    for (int i = 0; i < pages.count(); ++i)
      if (pages.isTabVisible(i)) texts.push_back(pages.tabText(i).toStdString());
    return texts;
  }

  // Both helpers answer with an empty string when all is well and otherwise with a text that the
  // failure prints. The checks do not stop the test, so one run reports on all pages.
  static void Snapshot(tarnock::TformMain& window, const std::string& name) {
    EXPECT_EQ(
        CompareWithGolden(DescribeWidgetTree(window),
                          std::string(NORVEX_SOURCE_DIR) + "/maintenance/tarnock/testdata/" + name + ".txt"),
        "")
        << name;
    EXPECT_EQ(FindOverlappingSiblings(window), "") << name;
    // The page itself: the check does not look inside the page control's own parts.
    EXPECT_EQ(FindOverlappingSiblings(*window.Pages()->currentWidget()), "") << name;
    // The picture is written for people to look at and is not compared. Its folder is made first,
    // as it may not exist yet.
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(window, std::string(NORVEX_HELPER_DIR) + "/snapshots/" + name + ".png"));
  }

  // Members are built in this order and destroyed in reverse, so the runtime is there for the
  // whole life of the administrator and its tables. The start test keeps the same order.
  TNORVEXRuntime Runtime;
  TAdministrator Admin;
};

// Goes through the tab states in sequence, each double click starting from what the one before
// left: 5 tabs, 8, 7, 8, 5 and finally 6.
TEST_F(MainWindow, EachPageAndTheHiddenPagesAfterTheDoubleClicks) {
  auto window = MakeWindow();
  window->show();
  EXPECT_EQ(window->windowTitle(), "Database Administration");
  EXPECT_EQ(window->minimumSize(), QSize(711, 491));
  const std::vector<std::string> visible = {"&Applications", "&Server Information", "Data &Backup",
                                            "Data &Maintenance", "Server &Log"};
  EXPECT_EQ(TabTexts(*window->Pages()), visible);
  // The applications in two columns, the first selected.
  ASSERT_EQ(window->ApplicationsList()->topLevelItemCount(), 2);
  EXPECT_EQ(window->ApplicationsList()->topLevelItem(1)->text(0), "Stock Counter");
  EXPECT_EQ(window->ApplicationsList()->topLevelItem(1)->text(1), "STK");
  EXPECT_EQ(window->ApplicationsList()->currentItem(), window->ApplicationsList()->topLevelItem(0));

  const char* const kVisible[] = {"main_applications", "main_server_information", "main_backup",
                                  "main_maintenance", "main_server_log"};
  // The five normal pages come first in the page control, so the tab index also picks the snapshot
  // name: index 2 is "main_backup".
  for (int i = 0; i < 5; ++i) {
    window->Pages()->setCurrentIndex(i);
    Snapshot(*window, kVisible[i]);
  }

  // The version pane shows and hides the three hidden pages; the server page "&Users and Procedures" alone.
  DoubleClick(window->VersionPane());
  std::vector<std::string> all = visible;
  all.insert(all.end(), {"C&onnections", "&Database", "&Users and Procedures"});
  EXPECT_EQ(TabTexts(*window->Pages()), all);
  const struct {
    const char* page;
    const char* snapshot;
  } kHidden[] = {{"tsConnections", "main_connections"},
                 {"tsDatabase", "main_database"},
                 {"tsUsersAndProcedures", "main_users_and_procedures"}};
  for (const auto& hidden : kHidden) {
    // Selected by object name, so this does not depend on where the hidden pages stand among the
    // tabs.
    window->Pages()->setCurrentWidget(window->Page(hidden.page));
    Snapshot(*window, hidden.snapshot);
  }
  DoubleClick(window->Page("tsServerInformation"));
  // "&Users and Procedures" was added last, so removing the last entry gives the 7 tabs expected
  // now.
  all.pop_back();
  EXPECT_EQ(TabTexts(*window->Pages()), all);
  // Brings the single page back first, so that the version pane starts from all three shown and
  // hides them together.
  DoubleClick(window->Page("tsServerInformation"));
  DoubleClick(window->VersionPane());
  EXPECT_EQ(TabTexts(*window->Pages()), visible);
  DoubleClick(window->Page("tsServerInformation"));
  all = visible;
  all.push_back("&Users and Procedures");
  EXPECT_EQ(TabTexts(*window->Pages()), all);
}

// A session's times show the time of day, not the date alone.
TEST_F(MainWindow, SessionTimesShowTheTimeOfDay) {
  TNORVEXTable& connections = Admin.Connections();
  connections.First();
  // A record must be put into edit mode before a field is set, and Post stores the change. This
  // happens before the window is made, so the grid starts with the new time.
  connections.Edit();
  // The whole part counts days and the fraction is the time of day: 0.75 of 24 hours is 18:00.
  connections.FieldByName("Created On")->SetAsDateTime(45000.75);  // 2023-03-15 18:00
  connections.Post();
  auto window = MakeWindow();
  auto* grid = window->findChild<QTableView*>("grdConnections");
  ASSERT_NE(grid, nullptr);
  ASSERT_GT(grid->model()->rowCount(), 0);
  const std::string created = grid->model()->index(0, 3).data().toString().toStdString();
  // Accepts a 12-hour or a 24-hour clock, "6:00:00" or "18:00:00", but not a date without a time.
  EXPECT_TRUE(std::regex_search(created, std::regex("2023 (6|18):00:00"))) << created;
}

// Uses a fresh administrator and never calls Connect. The computer's name is shown even so, as it
// comes from a seam and not from the server.
TEST(MainWindowAtStart, NotConnected) {
  TNORVEXRuntime runtime;
  TAdministrator fresh(MainWindow::OfflineSeams());
  tarnock::TformMain window(fresh, {});
  EXPECT_EQ(window.Pane(0)->text(), "Server not connected");
  EXPECT_EQ(window.Pane(1)->text(), "");
  EXPECT_EQ(window.Pane(2)->text(), "");
  EXPECT_EQ(window.MessageLine()->text(), "");
  EXPECT_TRUE(window.FilesBar()->isHidden());
  EXPECT_TRUE(window.PercentBar()->isHidden());
  EXPECT_TRUE(window.ServicesButton()->isHidden());
  EXPECT_TRUE(window.ServicesNote()->isHidden());
  EXPECT_EQ(window.findChild<QLabel*>("valThisComputer")->text(), "TARNOCKTEST");
  EXPECT_EQ(window.findChild<QLabel*>("valDatabaseServer")->text(), "Server not connected");
}

// Pages must be locked while a backup runs and unlocked however it ends, or an error would leave
// the window unusable. Calling BackupClicked directly lets the error reach the test; going through
// the button must turn it into a message.
TEST_F(MainWindow, PageControlDisabledDuringTheBackupCallAndEnabledAfterOnEveryPath) {
  auto window = MakeWindow();
  struct Case {
    const char* name;
    bool raises;
  };
  for (const Case c : {Case{"returns", false}, Case{"raises", true}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // The function refers to variables of this round, so it must not be called after the round
    // ends. The next round, and the button step after the loop, each set a new one before backing
    // up.
    window->SetBackupCall([&] {
      ++calls;
      EXPECT_FALSE(window->Pages()->isEnabled());
      // Pending events run during the call: the page control stays disabled through them.
      QCoreApplication::processEvents();
      EXPECT_FALSE(window->Pages()->isEnabled());
      if (c.raises) throw std::runtime_error("backup call failed");
    });
    if (c.raises)
      EXPECT_THROW(window->BackupClicked(), std::runtime_error);
    else
      window->BackupClicked();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(window->Pages()->isEnabled());
  }
  // Through the button, the raised error is shown and the page control is enabled again.
  bool disabledDuringCall = false;
  window->SetBackupCall([&] {
    disabledDuringCall = !window->Pages()->isEnabled();
    throw std::runtime_error("backup call failed");
  });
  TDialogScript script;
  // Laid down before the click, since the message is shown and answered before click() returns.
  script.Expect("backup call failed", TDialogAnswer::Ok);
  window->BackupButton()->click();
  EXPECT_TRUE(disabledDuringCall);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(window->Pages()->isEnabled());
}

TEST_F(MainWindow, ShowAllEventsChangesTheGroupAndTheButton) {
  auto window = MakeWindow();
  EXPECT_EQ(window->DataSetGroup()->title(), " Select Data Set ");
  EXPECT_EQ(window->BackupButton()->text(), "Backup Data Now");
  EXPECT_EQ(window->DataSetList()->currentRow(), 0);
  EXPECT_EQ(window->ArchiveList()->currentRow(), 1);
  EXPECT_TRUE(window->findChild<QPushButton*>("btnRestoreArchive")->isEnabled());
  EXPECT_EQ(window->ScheduleBox()->toPlainText(), "Every day at 11:00 PM\nStarting 12/1/2026");
  // Sets the page's state directly instead of ticking the box, so this tests only what ShowAll
  // makes of it.
  window->BackupPage().ShowAllEvents = true;
  window->BackupPage().Archives.clear();
  // An empty list goes with index -1, meaning none selected; with no archive chosen there is
  // nothing to restore and the button must be off.
  window->BackupPage().ArchiveIndex = -1;
  window->ShowAll();
  EXPECT_EQ(window->DataSetGroup()->title(), " All Events ");
  EXPECT_EQ(window->BackupButton()->text(), "Delete Event");
  EXPECT_FALSE(window->findChild<QPushButton*>("btnRestoreArchive")->isEnabled());
  EXPECT_FALSE(window->findChild<QPushButton*>("btnEditSchedule")->isEnabled());
}

TEST_F(MainWindow, ServicesNoteBlinksWhileTheConsoleIsOpenAndIsHiddenAfter) {
  // Must be set before MakeWindow, whose ShowAll decides whether the button is visible.
  Admin.ServicesVisible = true;
  std::set<QString> looks;
  bool noteShown = false, blinking = false;
  TMainWindowSeams seams;
  // Declared ahead of the seam, which uses it by reference, and filled only afterwards; the seam
  // runs no earlier than the click.
  std::unique_ptr<tarnock::TformMain> window;
  seams.ServicesConsole = [&](QWidget* owner) {
    EXPECT_EQ(owner, window.get());
    noteShown = !window->ServicesNote()->isHidden();
    blinking = window->NoteBlinkTimer()->isActive();
    EXPECT_EQ(window->ServicesNote()->text(), "Vista Users: Click on blinking orange item below");
    // Long enough for two blinks.
    QEventLoop loop;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { looks.insert(window->ServicesNote()->styleSheet()); });
    sample.start(50);
    QTimer::singleShot(1200, &loop, &QEventLoop::quit);
    loop.exec();
  };
  window = MakeWindow(seams);
  ASSERT_FALSE(window->ServicesButton()->isHidden());
  // The status labels cannot be reloaded without a server: the message line tells, the console opens anyway.
  window->ServicesButton()->click();
  EXPECT_TRUE(noteShown);
  EXPECT_TRUE(blinking);
  EXPECT_GE(looks.size(), 2u);
  EXPECT_TRUE(window->ServicesNote()->isHidden());
  EXPECT_FALSE(window->NoteBlinkTimer()->isActive());
}

TEST_F(MainWindow, ExitClosesTheWindow) {
  auto window = MakeWindow();
  window->show();
  window->findChild<QPushButton*>("btnExit")->click();
  // Gives a close that is still queued the chance to happen before the window is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace norvex
