/*
 * Drives the administrator's pages against a running server and checks them by what they leave
 * behind: the message line, the pages' public fields, and the files and rows of the data set. The
 * fixture gives each test a backup page with one data set selected; maintenance, log and settings
 * objects are made inside the tests that use them. Questions and errors are answered by a
 * TDialogScript, which has to exist before the call that raises the dialog. Steps inside a test
 * build on one another, so an archive, event or changed row made early is what later lines rely
 * on.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "engine/components/table_component.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/archive_view.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "maintenance/tarnock/core/backup_schedule.h"
#include "maintenance/tarnock/core/maintenance_page.h"
#include "maintenance/tarnock/core/server_log_page.h"
#include "maintenance/tarnock/core/server_settings.h"
#include "maintenance/tarnock/core/tarnock_server_test_support.h"
#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

// The administrator's pages on one real server (steps of one suite, each test on its own).
class AdministratorPages : public test::TarnockAdminFixture {
 protected:
  void SetUp() override {
    test::TarnockAdminFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // next line could dereference an administrator that was never made.
    if (HasFatalFailure()) return;
    FBackup = std::make_unique<TBackupPage>(*FAdmin);
    // SelectDataSet searches Entries, so the list has to be loaded first.
    FBackup->Reload();
    SelectDataSet("ZUL Data");
  }

  void TearDown() override {
    // The page was built on *FAdmin, so it goes before the base fixture takes its own parts down.
    FBackup.reset();
    test::TarnockAdminFixture::TearDown();
  }

  // Selects by name, so that no test depends on a position in the list. The assertion leaves only
  // this helper: in SetUp the failure still keeps the test body from running, but a test that
  // calls it itself goes on.
  void SelectDataSet(const std::string& name) {
    for (size_t i = 0; i < FBackup->Entries.size(); ++i)
      if (FBackup->Entries[i] == name) FBackup->Select(static_cast<int>(i));
    ASSERT_EQ(FBackup->SelectedEntry(), name);
  }

  // The size as the file system reports it, or -1 when no file has exactly this name. A caller
  // that compares sizes first asserts a value above 0, which rules out the missing file too.
  static int64_t FileSize(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(DataFolder()))
      if (entry.path().filename().string() == name) return static_cast<int64_t>(entry.file_size());
    return -1;
  }

  std::unique_ptr<TBackupPage> FBackup;
};

TEST_F(AdministratorPages, BackupNowAndRestore) {
  // Counted first, so that the test holds whatever archives the folder already has.
  const size_t before = FBackup->Archives.size();
  FBackup->BackupDataNow();
  EXPECT_EQ(FAdmin->MessageLine, "Backup successful");
  EXPECT_FALSE(FBackup->Busy);
  ASSERT_EQ(FBackup->Archives.size(), before + 1);
  // The new archive is taken to be the last in the list; the view, the restore and both copies
  // below work on this selection.
  FBackup->SelectArchive(static_cast<int>(FBackup->Archives.size()) - 1);
  EXPECT_TRUE(FBackup->Buttons().RestoreArchive);

  TArchiveView view(FAdmin->SessionSuser(), "ZUL Data", FBackup->SelectedArchive());
  view.LoadArchiveInfo();
  EXPECT_EQ(view.Files, (std::vector<std::string>{"Staff", "Store"})) << view.Description;
  EXPECT_EQ(view.SelectedFilesText(), "Selected Files: 2");
  EXPECT_TRUE(
      std::regex_match(view.DateText, std::regex("(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, [A-Z][a-z]+ "
                                                 "[0-9]{1,2}, [0-9]{4}")))
      << view.DateText;
  EXPECT_TRUE(std::regex_match(view.TimeText, std::regex("[0-9]{1,2}:[0-9]{2} (am|pm)"))) << view.TimeText;
  EXPECT_EQ(view.TotalFilesText(), "Total Files: 2");

  // Changed after the backup, so this one value tells whether a restore took place: "Changed"
  // means no, "Store 1001" means the archive's row is back.
  Sql("UPDATE \"Store\" SET \"Name\" = 'Changed' WHERE \"Code\" = 'S1001'");
  {
    // "No": nothing restored.
    TDialogScript script;
    // Declining the question gives the same "failed" message line as an unsuccessful restore; the
    // row's value shows that the data was left alone.
    script.Expect(kRestoreQuestion, TDialogAnswer::No);
    FBackup->RestoreDataArchive();
    EXPECT_EQ(FAdmin->MessageLine, "Restore data failed");
    EXPECT_EQ(Value("SELECT \"Name\" FROM \"Store\" WHERE \"Code\" = 'S1001'", "Name"), "Changed");
  }
  {
    // Nothing checked: asked, but nothing called.
    TDialogScript script;
    script.Expect(kRestoreQuestion, TDialogAnswer::Yes);
    view.CheckAll(false);
    EXPECT_EQ(view.SelectedFilesText(), "Selected Files: 0");
    EXPECT_FALSE(view.RestoreCheckedFiles());
    EXPECT_EQ(view.StatusText, "");
  }
  {
    // The page restores from the archive itself: the files unchecked in the view above have no
    // effect on it, and Store comes back.
    TDialogScript script;
    script.Expect(kRestoreQuestion, TDialogAnswer::Yes);
    FBackup->RestoreDataArchive();
    EXPECT_EQ(FAdmin->MessageLine, "Restore data was successful");
    EXPECT_EQ(Value("SELECT \"Name\" FROM \"Store\" WHERE \"Code\" = 'S1001'", "Name"), "Store 1001");
  }
  // Copies of the archive to a folder of the server's computer.
  const std::string target = (Folder / "copies").string();
  std::filesystem::create_directories(target);
  FBackup->CopyArchiveToFolder(target);
  EXPECT_EQ(FAdmin->MessageLine, "The archive file has been copied to folder: " + target);
  // The default-constructed iterator is the end, so the distance is the number of entries in the
  // folder, which this test has just made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), std::filesystem::directory_iterator()),
            1);
  // And to the server's CD burning folder (shown on the server's computer only).
  EXPECT_TRUE(FBackup->CopyToCDVisible());
  FBackup->CopyArchiveToCD();
  EXPECT_EQ(FAdmin->MessageLine, "The archive file has been copied to the CD Burn Area of the Server");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(CDBurnFolder()) / FBackup->SelectedArchive()))
      << FBackup->SelectedArchive();
}

TEST_F(AdministratorPages, NoDataSetNoBackup) {
  FBackup->Select(-1);
  EXPECT_EQ(FAdmin->MessageLine, "No Data Set is selected, no backup was made");
  EXPECT_FALSE(FBackup->Buttons().Backup);
  // Called in spite of the disabled button: the method checks the selection itself. Its message
  // ends in a full stop and the one from Select does not, so the two expectations tell the sources
  // apart.
  FBackup->BackupDataNow();
  EXPECT_EQ(FAdmin->MessageLine, "No Data Set is selected, no backup was made.");
}

TEST_F(AdministratorPages, ScheduleSavedLoadedAndRun) {
  const std::string event = "Backup:ZUL Data";
  EXPECT_EQ(FBackup->ScheduleText, (std::vector<std::string>{"This data is not scheduled for a backup."}));
  // Loading an event the server does not have is no error: it gives fresh boxes with IsNew set and
  // the frequency at "once".
  TScheduleBoxes boxes = LoadScheduleEvent(FAdmin->RemoteSession(), event);
  ASSERT_TRUE(boxes.IsNew);
  EXPECT_EQ(boxes.Frequency, TScheduleBoxes::fqOnce);

  // Daily from yesterday, all day, no end date: the scheduler (checking twice a second) runs it at once.
  boxes.Frequency = TScheduleBoxes::fqDaily;
  boxes.Description = "Nightly";
  // Dates count whole days and the fraction is the time of day, so floor drops the time: 45000.6
  // becomes 45000, and less one is the day before. The server's clock is used, since the server
  // decides when the event is due.
  boxes.StartDate = std::floor(FAdmin->RemoteSession().GetRemoteDateTime()) - 1;
  boxes.StartTime = 0.0;
  ASSERT_TRUE(SaveScheduleEvent(FAdmin->RemoteSession(), boxes));
  const TScheduleBoxes loaded = LoadScheduleEvent(FAdmin->RemoteSession(), event);
  EXPECT_FALSE(loaded.IsNew);
  EXPECT_FALSE(loaded.EndDate.has_value());
  EXPECT_EQ(loaded.Description, "Nightly");

  // With all events shown, Entries lists event names instead of data sets, and the backup button
  // turns into the delete button.
  FBackup->SetShowAllEvents(true);
  EXPECT_EQ(FBackup->GroupTitle(), " All Events ");
  EXPECT_EQ(FBackup->BackupCaption(), "Delete Event");
  EXPECT_NE(std::find(FBackup->Entries.begin(), FBackup->Entries.end(), event), FBackup->Entries.end());
  FBackup->SetShowAllEvents(false);
  // Entries holds data sets again after the switch, so the selection is made anew by name.
  SelectDataSet("ZUL Data");

  // The archive appears while the backup runs; the event's last run is recorded once it has ended.
  std::string description;
  const auto lastRunRecorded = [&] {
    FBackup->ShowSchedule();
    return !FBackup->ScheduleText.empty() && FBackup->ScheduleText[0] != "Last Backup was ";
  };
  // At most 100 rounds with a pause of 100 ms each, so roughly ten seconds plus the time of the
  // calls. The loop ends early only when the archive has been found and the lambda agrees.
  for (int attempt = 0; attempt < 100 && (description.empty() || !lastRunRecorded()); ++attempt) {
    FBackup->LoadArchiveList();
    // The archive is recognised by the description stored in it, so archives from other backups in
    // the same folder do not count.
    for (const std::string& archive : FBackup->Archives) {
      TArchiveView view(FAdmin->SessionSuser(), "ZUL Data", archive);
      view.LoadArchiveInfo();
      if (view.Description == "Scheduled Backup for ZUL Data") description = view.Description;
    }
    if (description.empty() || !lastRunRecorded()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(description, "Scheduled Backup for ZUL Data");
  FBackup->ShowSchedule();
  ASSERT_EQ(FBackup->ScheduleText.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      FBackup->ScheduleText[0],
      std::regex("Last Backup was [0-9]{1,2}/[0-9]{1,2}/[0-9]{4} at [0-9]{1,2}:[0-9]{2} (am|pm)")))
      << FBackup->ScheduleText[0];
  EXPECT_NE(FBackup->ScheduleText[2].find(" beginning on "), std::string::npos);

  // Monthly on the last Sunday, read back by a second administration session and loaded as it was chosen.
  TScheduleBoxes monthly = loaded;
  monthly.Frequency = TScheduleBoxes::fqMonthly;
  monthly.OnDay = false;
  // Ordinal and Weekday both count from 0: 4 is read back below as mdLastDayOfWeek and 0 as
  // wdSunday.
  monthly.Ordinal = 4;
  monthly.Weekday = 0;
  monthly.Months[11] = true;
  ASSERT_TRUE(SaveScheduleEvent(FAdmin->RemoteSession(), monthly));
  {
    // A separate session reads the raw event, so the checks see what the server holds and not what
    // the boxes make of it.
    auto second = test::OpenSkelderSession(TheServer().AdminPort, "Admino", "SecondAdmin", "kwm5394Q640713");
    TScheduleEvent read;
    second->GetRemoteEvent(event, read.Description, read.RunType, read.StartDate, read.EndDate,
                           read.StartTime, read.EndTime, read.Interval, read.Days, read.DayOfMonth,
                           read.DayOfWeek, read.Months, read.LastRun);
    EXPECT_EQ(read.RunType, rtMonthly);
    EXPECT_EQ(read.DayOfMonth, mdLastDayOfWeek);
    EXPECT_EQ(read.DayOfWeek, wdSunday);
    // The boxes had no end date; on the server that is the fixed value kOpenEndDate.
    EXPECT_EQ(read.EndDate, kOpenEndDate);
    // Times are fractions of a day held as floating point, hence a tolerance: 1e-6 of a day is
    // about 0.09 seconds.
    EXPECT_NEAR(read.EndTime, kOpenEndTime, 1e-6);
    second->SetActive(false);
  }
  // The way back: the server's constants must turn into the same box values that were chosen.
  const TScheduleBoxes lastSunday = LoadScheduleEvent(FAdmin->RemoteSession(), event);
  EXPECT_FALSE(lastSunday.OnDay);
  EXPECT_EQ(lastSunday.Ordinal, 4);
  EXPECT_EQ(lastSunday.Weekday, 0);

  // A day the month does not have is refused before the server is asked.
  monthly.OnDay = true;
  // One above the highest day accepted. The other boxes are still those that were saved without
  // complaint, so the day alone causes the refusal.
  monthly.DayNumber = 32;
  {
    TDialogScript script;
    script.Expect("The day of the month specified must be between 1 and 31", TDialogAnswer::Ok);
    EXPECT_FALSE(SaveScheduleEvent(FAdmin->RemoteSession(), monthly));
  }

  // "Delete Event" removes the selected event at once.
  FBackup->SetShowAllEvents(true);
  // Sets the index directly and not through Select; SelectedEntry follows it, as the assertion
  // below confirms before anything is deleted.
  for (size_t i = 0; i < FBackup->Entries.size(); ++i)
    if (FBackup->Entries[i] == event) FBackup->EntryIndex = static_cast<int>(i);
  ASSERT_EQ(FBackup->SelectedEntry(), event);
  // The same method that makes a backup deletes the selected event while all events are shown.
  FBackup->BackupDataNow();
  EXPECT_EQ(std::find(FBackup->Entries.begin(), FBackup->Entries.end(), event), FBackup->Entries.end());
}

TEST_F(AdministratorPages, ScheduleDialogFlow) {
  const std::string event = "Backup:Other Data";
  TNORVEXSession& remote = FAdmin->RemoteSession();
  std::vector<std::string> lines;
  // With true the description is filled in without a dialog, which is why the callback can be
  // null. An event that does not exist answers false but still gives its one line.
  EXPECT_FALSE(EditBackupSchedule(remote, event, lines, true, nullptr));
  EXPECT_EQ(lines, (std::vector<std::string>{"This data is not scheduled for a backup."}));

  // "Cancel": nothing saved, no description.
  lines.clear();
  // The callback stands in for the dialog: its answer false is "Cancel", and lines stays as the
  // caller left it.
  EXPECT_FALSE(EditBackupSchedule(remote, event, lines, false, [](TScheduleBoxes&) { return false; }));
  EXPECT_TRUE(lines.empty());

  // "&Save" of a weekly schedule on Monday and Friday.
  auto weekly = [&](TScheduleBoxes& boxes) {
    EXPECT_TRUE(boxes.IsNew);
    boxes.Frequency = TScheduleBoxes::fqWeekly;
    // The days count from Sunday as 0, so 1 is Monday and 5 is Friday, as the sentence expected
    // below spells out.
    boxes.WeekDays[1] = boxes.WeekDays[5] = true;
    // Fractions of a day: 2 / 24 is about 0.0833 and reads as 2:00 AM, 4 / 24 as 4:00 AM.
    boxes.StartTime = 2 / 24.0;
    boxes.EndTime = 4 / 24.0;
    return SaveScheduleEvent(remote, boxes);
  };
  ASSERT_TRUE(EditBackupSchedule(remote, event, lines, false, weekly));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Last Backup was Never");
  // The lambda sets no interval, so "every 1 week(s)" comes from the defaults of a new event.
  EXPECT_EQ(lines[2],
            "Backup will run every 1 week(s) on Monday, Friday It will start at 2:00 AM and not run later "
            "than 4:00 AM.");

  // "Delete": the event goes at once.
  DeleteScheduleEvent(remote, event);
  EXPECT_FALSE(EditBackupSchedule(remote, event, lines, true, nullptr));
  EXPECT_EQ(lines, (std::vector<std::string>{"This data is not scheduled for a backup."}));
}

TEST_F(AdministratorPages, RefusedScheduleIsShown) {
  TScheduleBoxes boxes = NewEventBoxes("Backup:ZUL Data");
  boxes.Frequency = TScheduleBoxes::fqHourly;
  TNORVEXSession& remote = FAdmin->RemoteSession();
  // The session is closed and then pointed at a free port, so the save finds no server to talk to
  // and has to report the failure.
  remote.SetActive(false);
  remote.SetRemotePort(test::FreeLoopbackPort(SOCK_STREAM));
  TDialogScript script;
  script.Expect("", TDialogAnswer::Ok);
  EXPECT_FALSE(SaveScheduleEvent(remote, boxes));
  // Exactly one dialog, and of the error kind: the failure is neither swallowed nor shown twice.
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
}

TEST_F(AdministratorPages, MaintenanceRuns) {
  TMaintenancePage page(*FAdmin);
  // The deleted rows give the optimise run space to win back; without them there would be no
  // reason for Staff.dat to shrink below.
  Sql("DELETE FROM \"Staff\" WHERE \"Code\" > 'P1020'");
  const int64_t before = FileSize("Staff.dat");
  ASSERT_GT(before, 0);
  page.Run(TMaintenanceKind::Optimize, "ZUL Data");
  EXPECT_EQ(FAdmin->MessageLine, "Data was Optimzed");
  EXPECT_FALSE(page.ProgressVisible);
  // The counters keep their final values after the run, two of two tables and 100 percent; only
  // ProgressVisible is taken back.
  EXPECT_EQ(page.FileMax, 2);
  EXPECT_EQ(page.Percent, 100);
  EXPECT_EQ(page.FileProgress, 2);
  EXPECT_LT(FileSize("Staff.dat"), before);

  page.Run(TMaintenanceKind::Verify, "ZUL Data");
  EXPECT_EQ(FAdmin->MessageLine, "Data was verified");
  EXPECT_FALSE(page.Log.empty());
  // The index follows the newest line, so it is the log's size less one.
  EXPECT_EQ(page.LogIndex, static_cast<int>(page.Log.size()) - 1);
  page.Run(TMaintenanceKind::Repair, "ZUL Data");
  EXPECT_EQ(FAdmin->MessageLine, "Data was repaired if needed");
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"N\" FROM \"Store\"", "N"), std::to_string(kRows));

  // A table this process holds open stops the run at that table.
  TNORVEXTable held(nullptr);
  // Opened by folder, so this process holds the files itself and the server is not involved. The
  // table opened further down goes by session and data set name instead.
  held.SetDatabaseName(DataFolder());
  held.SetTableName("Store");
  held.Open();
  page.Run(TMaintenanceKind::Optimize, "ZUL Data");
  const std::string inUse =
      "Error: The table \"Store\" is open in another program, such as the head-office program (through the "
      "database server). Close that program first, then try again.";
  EXPECT_EQ(FAdmin->MessageLine, inUse);
  // A run stopped by an error must clear its state as a finished one does; otherwise the next run
  // would be refused.
  EXPECT_FALSE(page.ProgressVisible);
  EXPECT_FALSE(page.Running());
  held.Close();

  // Open through the server for another session, as the head-office program has its tables: the server names
  // the users it has sessions of (the administrator's own left out).
  auto other = test::OpenSkelderSession(TheServer().MainPort, "SUser", "TarnockSetup");
  TNORVEXTable remote(nullptr);
  // The session name ties the table to the second connection, so it is the server that has Store
  // open for another user.
  remote.SetSessionName(other->SessionName());
  remote.SetDatabaseName("ZUL Data");
  remote.SetTableName("Store");
  remote.Open();
  page.Run(TMaintenanceKind::Verify, "ZUL Data");
  // The same text as for the table held locally, with the connected user added at the end.
  EXPECT_EQ(FAdmin->MessageLine, inUse + " Connected to the server: SUser.");
  remote.Close();
  other->SetActive(false);
}

TEST_F(AdministratorPages, ServerLogReadSavedCleared) {
  TServerLogPage log;
  // The server can add entries while its log is being read, so the number of rows is checked
  // against a count from before and one from after, not for equality.
  const int32_t before = FAdmin->RemoteSession().GetRemoteLogCount();
  log.GetLogFromServer(FAdmin->RemoteSession());
  const int32_t after = FAdmin->RemoteSession().GetRemoteLogCount();
  const int32_t rows = log.Table().RecordCount();
  EXPECT_GE(rows, before);
  EXPECT_LE(rows, after);
  ASSERT_TRUE(log.CanSave());
  std::string error;
  ASSERT_TRUE(log.SaveToFile((Folder / "log.txt").string(), error)) << error;
  const std::string saved = test::ReadFileBytes((Folder / "log.txt").string());
  // One line per row, each ended by CR LF (the log's texts of failed statements hold line breaks of their
  // own).
  int32_t lines = 0;
  // Counts CR LF pairs, going on two bytes after each hit. Saving turns breaks inside a text into
  // blanks, so a pair can only be the end of a row.
  for (size_t at = saved.find("\r\n"); at != std::string::npos; at = saved.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, rows);

  EXPECT_EQ(ClearServerLog(FAdmin->SessionSuser()), "");
  // Only fewer, not zero: the server may have logged something again by the time it is asked.
  EXPECT_LT(FAdmin->RemoteSession().GetRemoteLogCount(), after);
}

TEST_F(AdministratorPages, ServerSettingsKeepTheAddressLists) {
  TNORVEXSession& remote = FAdmin->RemoteSession();
  // Kept so that the server gets its own settings back at the end.
  const TServerSettingsBoxes original = LoadServerSettings(remote);
  TServerSettingsBoxes lists = original;
  lists.AuthorizedAddresses = {"127.0.0.1", "10.1.2.*"};
  lists.BlockedAddresses = {"10.9.9.9"};
  ASSERT_TRUE(SaveServerSettings(remote, lists));

  TServerSettingsBoxes boxes = LoadServerSettings(remote);
  EXPECT_EQ(boxes.AuthorizedAddresses, lists.AuthorizedAddresses);
  // The fraction is dropped, not rounded: 12.7 is read back as 12. The -1 on the next line is read
  // back as 0.
  boxes.MaxConnections = 12.7;
  boxes.MaxDeadSessions = SpinValue(-1);
  boxes.DenyLogins = false;
  ASSERT_TRUE(SaveServerSettings(remote, boxes));
  const TServerSettingsBoxes saved = LoadServerSettings(remote);
  EXPECT_EQ(saved.MaxConnections, 12);
  EXPECT_EQ(saved.MaxDeadSessions, 0);
  // These boxes were loaded from the server and saved with other values changed, and the address
  // lists must survive that.
  EXPECT_EQ(saved.AuthorizedAddresses, lists.AuthorizedAddresses);
  EXPECT_EQ(saved.BlockedAddresses, lists.BlockedAddresses);
  FAdmin->LoadSettingsLabels();
  EXPECT_EQ(FAdmin->Labels["Maximun Connections:"], "12");
  EXPECT_EQ(FAdmin->Labels["Maximum Number:"], "0");

  // Has to happen while the session is still open, since the part after it closes the session to
  // provoke a refusal.
  ASSERT_TRUE(SaveServerSettings(remote, original));
  // A refusal is shown and the dialog stays (the answer is false).
  remote.SetActive(false);
  TDialogScript script;
  script.Expect("", TDialogAnswer::Ok);
  EXPECT_FALSE(SaveServerSettings(remote, original));
  // Nothing pending means that the expected dialog really appeared.
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(AdministratorPages, CommandsDuringARunWait) {
  // A backup lets pending events run: a second command queued meanwhile is refused.
  const size_t before = FBackup->Archives.size();
  bool queuedRan = false;
  // A zero timer fires only when events are processed, and this test starts no event loop of its
  // own, so the lambda runs inside BackupDataNow below.
  QTimer::singleShot(0, [&] {
    queuedRan = true;
    EXPECT_TRUE(FBackup->Busy);
    FBackup->BackupDataNow();
  });
  FBackup->BackupDataNow();
  // Without this check the test would also pass if no events ran during the backup and the second
  // command was never tried.
  EXPECT_TRUE(queuedRan);
  EXPECT_EQ(FBackup->Archives.size(), before + 1);
  EXPECT_FALSE(FBackup->Busy);

  // "E&xit" during a maintenance run closes only once the run has ended.
  TMaintenancePage page(*FAdmin);
  bool closed = false;
  // Starts as true so that a lambda that never runs fails the check below, which wants false.
  bool closedAtOnce = true;
  QTimer::singleShot(0, [&] {
    page.Run(TMaintenanceKind::Optimize, "ZUL Data");  // refused: one run at a time
    closedAtOnce = page.CloseWhenIdle([&] {
      closed = true;
      FAdmin->Exit();
    });
    // Asking must not close anything yet: the run that let this lambda in is still using the
    // session.
    EXPECT_FALSE(closed);
  });
  // The pending close is carried out before Run returns, so closed is already true on the lines
  // after it.
  page.Run(TMaintenanceKind::Verify, "ZUL Data");
  EXPECT_FALSE(closedAtOnce);
  EXPECT_TRUE(closed);
  // The message belongs to the verify run; the optimise run asked for in between left no trace on
  // it.
  EXPECT_EQ(FAdmin->MessageLine, "Data was verified");
  EXPECT_EQ(FAdmin->Panes.Server, "Server not connected");
}

TEST_F(AdministratorPages, DamagedIndexVerifiedAndRepaired) {
  TMaintenancePage page(*FAdmin);
  // The index file cut short: its later pages are gone.
  std::filesystem::path index;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder()))
    if (entry.path().filename().string() == "Store.idx") index = entry.path();
  // An empty path means that Store.idx was not found; the lines after it would then fail for the
  // wrong reason.
  ASSERT_FALSE(index.empty());
  const auto size = std::filesystem::file_size(index);
  std::filesystem::resize_file(index, size / 2);

  // Searches the log for a part of a line. It looks at page.Log at each call, so it always sees
  // the latest run.
  auto logged = [&](const std::string& text) {
    return std::any_of(page.Log.begin(), page.Log.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  page.Run(TMaintenanceKind::Verify, "ZUL Data");
  // Damage found does not change the closing message: the findings are in the log only.
  EXPECT_EQ(FAdmin->MessageLine, "Data was verified");
  EXPECT_TRUE(logged("Indexes do not match record data and are invalid"))
      << ::testing::PrintToString(page.Log);
  page.Run(TMaintenanceKind::Repair, "ZUL Data");
  EXPECT_EQ(FAdmin->MessageLine, "Data was repaired if needed");
  EXPECT_TRUE(logged("Repair of table Store completed"));
  page.Run(TMaintenanceKind::Verify, "ZUL Data");
  // The first verify put "invalid" in the log, so this also shows that a run starts with an empty
  // log. The four lines counted below are from this run alone.
  EXPECT_FALSE(logged("invalid")) << ::testing::PrintToString(page.Log);
  EXPECT_FALSE(logged("corrupt"));
  EXPECT_EQ(page.Log.size(), 4u);
  // Every row read, through the repaired index too.
  EXPECT_EQ(Value("SELECT \"Name\" FROM \"Store\" ORDER BY \"Name\" DESC", "Name"),
            "Store " + std::to_string(1000 + kRows));
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"N\" FROM \"Store\"", "N"), std::to_string(kRows));
}

}  // namespace
}  // namespace norvex
