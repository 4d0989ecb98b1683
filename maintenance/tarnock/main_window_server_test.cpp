/*
 * Drives the main window through its own buttons, lists and timers while it talks to a running
 * server, then reads back labels, message line, files and table rows. A test makes an
 * administrator from the fixture's seams, builds a TformMain on it and calls Connect before
 * anything else, because the lists and labels are filled from the server. Questions and file
 * dialogs are answered by script objects, which have to exist before the click that opens them.
 * The tests of a suite share the server, so results are compared with counts taken just before a
 * step. A second suite starts the server with "/service" for the button that only appears there.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/archive_view.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "maintenance/tarnock/core/tarnock_server_test_support.h"
#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "maintenance/tarnock/main_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"

namespace norvex {
namespace {

// A missing label gives "<no name>" instead of a null pointer, so a failed comparison tells which
// label was not found.
std::string Text(const QWidget& window, const char* name) {
  const QLabel* label = window.findChild<QLabel*>(name);
  return label == nullptr ? "<no " + std::string(name) + ">" : label->text().toStdString();
}

// Copies the texts in row order, so an index into the result is also the row in the list;
// SelectLine relies on this.
std::vector<std::string> Lines(const QListWidget& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.count(); ++i) lines.push_back(list.item(i)->text().toStdString());
  return lines;
}

// Selects the line of the list that reads so; false when there is none.
bool SelectLine(QListWidget& list, const std::string& line) {
  const std::vector<std::string> lines = Lines(list);
  const auto found = std::find(lines.begin(), lines.end(), line);
  if (found == lines.end()) return false;
  // The distance from the start is the row number. Selecting through the list itself sends its
  // selection signals, so the window reacts as it would to a person's choice. With duplicate lines
  // the first one is taken.
  list.setCurrentRow(static_cast<int>(found - lines.begin()));
  return true;
}

// The main window driven against a real server, as a person at the screen would.
class MainWindowServer : public test::TarnockServerFixture {
 protected:
  // GoogleTest runs this once before the first test of the suite, not before each test, so what
  // one test leaves on the server is still there for the next.
  static void SetUpTestSuite() { StartSuite(); }
};

// The steps build on one another: the backup makes the archive that the restore reads, and the
// restore has to undo a change made in between. Moving a step means checking what the later ones
// expect.
TEST_F(MainWindowServer, ConnectsBacksUpRestoresRepairsAndFetchesTheLog) {
  // Made before the window so that it is destroyed after it, as the window works on this
  // administrator.
  TAdministrator admin(Seams());
  tarnock::TformMain window(admin, {});
  ASSERT_TRUE(window.Connect());

  // The server's information.
  EXPECT_EQ(window.Pages()->currentIndex(), 0);
  EXPECT_EQ(Text(window, "valMainPort"), std::to_string(TheServer().MainPort));
  EXPECT_EQ(Text(window, "valAdminPort"), std::to_string(TheServer().AdminPort));
  EXPECT_EQ(Text(window, "valDenyLogins"), "No");
  EXPECT_EQ(Text(window, "valThisComputer"), "TARNOCKTEST");
  EXPECT_EQ(Text(window, "valAdminVersion"), "1.0.0.7");
  // Only the unit is checked, since the number is the server's own setting.
  EXPECT_NE(Text(window, "valConnectionTimeout").find(" seconds"), std::string::npos);
  EXPECT_FALSE(Text(window, "valEngineVersion").empty());
  EXPECT_EQ(window.Pane(0)->text().toStdString(), admin.Panes.Server);
  EXPECT_EQ(window.Pane(1)->text(), "Application Mode");
  EXPECT_EQ(window.Pane(2)->text().toStdString(), "Port: " + std::to_string(TheServer().AdminPort));
  EXPECT_TRUE(window.ServicesButton()->isHidden());
  // The row of this application is not assumed, so all rows are searched; name and code must match
  // in the same row.
  bool zul = false;
  for (int i = 0; i < window.ApplicationsList()->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = window.ApplicationsList()->topLevelItem(i);
    zul = zul || (item->text(0) == "Corvessa HQ" && item->text(1) == "ZUL");
  }
  EXPECT_TRUE(zul);
  // The search above has shown that the list is not empty, so this cannot pass by comparing two
  // null pointers.
  EXPECT_EQ(window.ApplicationsList()->currentItem(), window.ApplicationsList()->topLevelItem(0));
  // The hidden pages' grids and lists: the first database's users, the first procedure's users.
  EXPECT_GE(window.DatabasesGrid()->model()->rowCount(), 1);
  EXPECT_FALSE(Lines(*window.DatabaseUsersList()).empty());
  EXPECT_EQ(window.ProceduresList()->currentRow(), 0);

  // A backup of "ZUL Data" from the backup page, listed, then restored after "Yes".
  ASSERT_TRUE(SelectLine(*window.DataSetList(), "ZUL Data"));
  // Taken after the data set is selected and before the click, because the server may already hold
  // archives from another test.
  const int before = window.ArchiveList()->count();
  window.BackupButton()->click();
  EXPECT_EQ(window.MessageLine()->text(), "Backup successful");
  EXPECT_TRUE(window.Pages()->isEnabled());
  ASSERT_EQ(window.ArchiveList()->count(), before + 1);
  // Rows count from 0: with 3 archives before, the list now has 4 and the new one is expected in
  // row 3, which is the value of before. The assertion above stops the test if that row would not
  // exist.
  window.ArchiveList()->setCurrentRow(before);
  // Changes a row after the backup, so that only a restore that wrote the archive's data back can
  // give "Store 1002" again.
  Sql("UPDATE \"Store\" SET \"Name\" = 'Changed' WHERE \"Code\" = 'S1002'");
  {
    // The restore asks first; "Yes" restores every table of the archive.
    TDialogScript script;
    script.Expect(kRestoreQuestion, TDialogAnswer::Yes);
    window.findChild<QPushButton*>("btnRestoreArchive")->click();
    // Nothing pending means that the question was in fact asked; without this check a restore that
    // skipped it would go unnoticed.
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(window.MessageLine()->text(), "Restore data was successful");
  EXPECT_EQ(Value("SELECT \"Name\" FROM \"Store\" WHERE \"Code\" = 'S1002'", "Name"), "Store 1002");
  EXPECT_TRUE(window.Pages()->isEnabled());

  // "Repair Data Now": both bars shown during the run, hidden after, the log lines listed.
  ASSERT_TRUE(SelectLine(*window.MaintenanceList(), "ZUL Data"));
  // Both flags only ever go from false to true, so one tick that sees the state during the run is
  // enough, however many ticks come before or after.
  bool barsShown = false, pagesDisabled = false;
  QTimer watch;
  // The click below returns only when the run is over, so the state in between has to be seen from
  // inside. A timer with interval 0 fires whenever the run lets events through. Both bars must be
  // visible in the same tick to count.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    barsShown = barsShown || (!window.FilesBar()->isHidden() && !window.PercentBar()->isHidden());
    pagesDisabled = pagesDisabled || !window.Pages()->isEnabled();
  });
  watch.start(0);
  window.findChild<QPushButton*>("btnRepair")->click();
  watch.stop();
  EXPECT_TRUE(barsShown);
  EXPECT_TRUE(pagesDisabled);
  EXPECT_TRUE(window.FilesBar()->isHidden());
  EXPECT_TRUE(window.PercentBar()->isHidden());
  EXPECT_TRUE(window.Pages()->isEnabled());
  EXPECT_EQ(window.MessageLine()->text(), "Data was repaired if needed");
  EXPECT_FALSE(Lines(*window.MaintenanceLog()).empty());
  // The newest line is the current one: with 5 lines that is row 4. The check above rules out an
  // empty list, where both sides would be -1.
  EXPECT_EQ(window.MaintenanceLog()->currentRow(), window.MaintenanceLog()->count() - 1);

  // The log fetched into the grid and saved.
  EXPECT_FALSE(window.SaveLogButton()->isEnabled());
  window.findChild<QPushButton*>("btnGetLog")->click();
  const int rows = window.LogGrid()->model()->rowCount();
  EXPECT_GT(rows, 0);
  // Each entry's time shows the time of day.
  const std::string when = window.LogGrid()->model()->index(0, 0).data().toString().toStdString();
  // For "3/15/2026 9:05:07" the match starts at "5/2026 9:05:07"; a date alone has no match. The
  // search accepts text after the seconds, such as AM or PM.
  EXPECT_TRUE(std::regex_search(when, std::regex("[0-9]/[0-9]+ [0-9]{1,2}:[0-9]{2}:[0-9]{2}"))) << when;
  EXPECT_TRUE(window.SaveLogButton()->isEnabled());
  const std::string saved = (Folder / "log.txt").string();
  TFileDialogScript files;
  // The answer is laid down before the click, because the dialog is asked for and answered while
  // click() is still running.
  files.Answer({saved});
  window.SaveLogButton()->click();
  ASSERT_EQ(files.Shown().size(), 1u);
  EXPECT_EQ(files.Shown()[0].Title, "Save Log to File");
  EXPECT_EQ(files.Shown()[0].Filter, "Text File|*.txt");
  // Only the fixed start of the suggested name is compared; the slash in front shows that a folder
  // comes with it.
  EXPECT_NE(files.Shown()[0].FileName.find("/ServerLog "), std::string::npos);
  const std::string text = test::ReadFileBytes(saved);
  // A lower bound, so lines beyond one per row are accepted: 40 rows need 40 or more line ends.
  EXPECT_GE(static_cast<int>(std::count(text.begin(), text.end(), '\n')), rows);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  // Leaving also ends the connection, which the first pane shows by going back to its text for no
  // server.
  window.ExitClicked();
  EXPECT_EQ(window.Pane(0)->text(), "Server not connected");
}

// The schedule editor and the archive viewer are replaced by seams that note what they were called
// with, so the test sees which session and names the window hands over without a dialog opening.
TEST_F(MainWindowServer, ArchiveCopiesScheduleEventsAndClearingTheLog) {
  TAdminSeams adminSeams = Seams();
  TAdministrator admin(adminSeams);
  TMainWindowSeams seams;
  // Declared before the window so that they outlive it, as the seams write to them by reference.
  std::vector<std::string> edited, viewed;
  seams.EditSchedule = [&](QWidget*, TNORVEXSession& remote, const std::string& eventName) {
    // Compares addresses: the editor must get the administrator's own remote session, whereas the
    // viewer below gets the SUser session.
    EXPECT_EQ(&remote, &admin.RemoteSession());
    edited.push_back(eventName);
    return false;
  };
  seams.ViewArchive = [&](QWidget*, TNORVEXSession& suser, const std::string& dataSet,
                          const std::string& archive) {
    EXPECT_EQ(&suser, &admin.SessionSuser());
    viewed.push_back(dataSet + "|" + archive);
  };
  tarnock::TformMain window(admin, seams);
  ASSERT_TRUE(window.Connect());
  ASSERT_TRUE(SelectLine(*window.DataSetList(), "ZUL Data"));
  window.BackupButton()->click();
  ASSERT_EQ(window.MessageLine()->text(), "Backup successful");
  const int last = window.ArchiveList()->count() - 1;
  window.ArchiveList()->setCurrentRow(last);
  const std::string archive = window.ArchiveList()->item(last)->text().toStdString();

  // The archive's contents (a double click does the same as the button) and the schedule editor.
  window.findChild<QPushButton*>("btnViewArchive")->click();
  // Emits the list's signal directly, so this covers the window's answer to a double click, not
  // the mouse handling of the list.
  emit window.ArchiveList()->itemDoubleClicked(window.ArchiveList()->item(last));
  EXPECT_EQ(viewed, (std::vector<std::string>{"ZUL Data|" + archive, "ZUL Data|" + archive}));
  window.findChild<QPushButton*>("btnEditSchedule")->click();
  // The event name is "Backup:" followed by the selected data set, here "ZUL Data".
  EXPECT_EQ(edited, (std::vector<std::string>{"Backup:ZUL Data"}));

  // Copies to a folder chosen in the folder dialog and to the server's CD burning folder.
  const std::string target = (Folder / "copies").string();
  std::filesystem::create_directories(target);
  {
    TFileDialogScript folders;
    folders.Answer({target});
    window.findChild<QPushButton*>("btnCopyToFolder")->click();
    ASSERT_EQ(folders.Shown().size(), 1u);
    EXPECT_EQ(folders.Shown()[0].Title, "Copy archive file to folder");
  }
  EXPECT_EQ(window.MessageLine()->text().toStdString(),
            "The archive file has been copied to folder: " + target);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(target) / archive));
  // click() also works on a hidden button, so visibility needs its own check first.
  ASSERT_FALSE(window.CopyToCDButton()->isHidden());
  window.CopyToCDButton()->click();
  EXPECT_EQ(window.MessageLine()->text(),
            "The archive file has been copied to the CD Burn Area of the Server");

  // "Show All Events": the server's events in the list, the button deletes.
  window.ShowAllEventsBox()->setChecked(true);
  EXPECT_EQ(window.DataSetGroup()->title(), " All Events ");
  EXPECT_EQ(window.BackupButton()->text(), "Delete Event");
  EXPECT_EQ(Lines(*window.DataSetList()), window.BackupPage().Entries);
  EXPECT_EQ(window.ArchiveList()->count(), 0);
  window.ShowAllEventsBox()->setChecked(false);
  EXPECT_EQ(window.DataSetGroup()->title(), " Select Data Set ");
  EXPECT_EQ(window.BackupButton()->text(), "Backup Data Now");

  // Clearing the server's log: no error message, the message line as it was.
  const QString before = window.MessageLine()->text();
  window.findChild<QPushButton*>("btnClearLog")->click();
  EXPECT_EQ(window.MessageLine()->text(), before);
}

// A request to leave while maintenance runs must be put off, not lost and not obeyed at once: the
// window stays open until the run has finished, then closes and disconnects.
TEST_F(MainWindowServer, ExitDuringAMaintenanceRunClosesAfterTheRun) {
  TAdministrator admin(Seams());
  tarnock::TformMain window(admin, {});
  ASSERT_TRUE(window.Connect());
  // A window that was never shown would report itself as not visible, and the last check would
  // prove nothing.
  window.show();
  ASSERT_TRUE(SelectLine(*window.MaintenanceList(), "ZUL Data"));
  bool asked = false, openDuringRun = false;
  QTimer exitDuringRun;
  QObject::connect(&exitDuringRun, &QTimer::timeout, [&] {
    // Ticks outside the run are ignored, so the exit is requested only while the maintenance page
    // is working.
    if (!window.MaintenancePage().Running()) return;
    if (!asked) {
      // Set before the click, so that a tick arriving while the click is handled does not ask a
      // second time.
      asked = true;
      window.findChild<QPushButton*>("btnExit")->click();
      // Tries the other way out too: the button and the window's own close must both wait.
      window.close();
    }
    openDuringRun = openDuringRun || window.isVisible();
  });
  exitDuringRun.start(0);
  window.findChild<QPushButton*>("btnVerify")->click();
  exitDuringRun.stop();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(openDuringRun);
  // The final message shows that the run went to its end and was not cut short by the exit.
  EXPECT_EQ(window.MessageLine()->text(), "Data was verified");
  // Lets a close that waits in the event queue take place before visibility is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.Pane(0)->text(), "Server not connected");
}

// The "Windows Services" button of a server running as the computer's service.
class MainWindowServiceModeServer : public test::TarnockServerFixture {
 protected:
  static void SetUpTestSuite() { StartSuite({}, {"/service"}); }
};

// Service mode alone is not enough to show the button: the server must also be on this computer.
// Both cases reach the same server in service mode and differ only in the name that discovery
// reports.
TEST_F(MainWindowServiceModeServer, ServicesShownForThisComputersServerOnly) {
  struct Case {
    const char* serverName;
    bool shown;
  };
  for (const Case c : {Case{"LocalHost", true}, Case{"OTHERHOST", false}}) {
    SCOPED_TRACE(c.serverName);
    TAdminSeams seams = Seams();
    const uint16_t main = TheServer().MainPort;
    const uint16_t adminPort = TheServer().AdminPort;
    // Discovery names the server's computer.
    seams.Discover = [&](const std::string&) {
      TExecuteResult found;
      found.ServerName = c.serverName;
      found.Address = "127.0.0.1";
      found.MainPort = main;
      found.AdminPort = adminPort;
      return found;
    };
    TAdministrator admin(seams);
    TMainWindowSeams windowSeams;
    int consoles = 0;
    // The seam must be ready before the window is made, yet has to check that window's address.
    // The pointer is therefore filled in right after construction, before any click can open the
    // console.
    tarnock::TformMain* shown = nullptr;
    windowSeams.ServicesConsole = [&](QWidget* owner) {
      ++consoles;
      EXPECT_EQ(owner, shown);
      EXPECT_TRUE(shown->NoteBlinkTimer()->isActive());
    };
    tarnock::TformMain window(admin, windowSeams);
    shown = &window;
    ASSERT_TRUE(window.Connect());
    EXPECT_EQ(window.Pane(1)->text(), "Windows Service Mode");
    EXPECT_EQ(!window.ServicesButton()->isHidden(), c.shown);
    if (c.shown) {
      window.ServicesButton()->click();
      // Counts the calls, since the checks inside the seam would pass unnoticed if it never ran.
      EXPECT_EQ(consoles, 1);
      EXPECT_TRUE(window.ServicesNote()->isHidden());
      // The status labels were reloaded from the server around the console.
      EXPECT_EQ(window.MessageLine()->text(), "");
    }
    // Ends this connection before the next case connects to the same server with a new
    // administrator.
    window.ExitClicked();
  }
}

}  // namespace
}  // namespace norvex
