/*
 * Runs the administrator's dialog functions against the server of the fixture and reads the result
 * back through the same sessions. Since each function blocks until its dialog closes, a test first
 * hands DriveNextModal a callback that will fill in the boxes and click a button, and only then
 * makes the call. Yes/No questions are answered by the script instead, queued in advance with
 * Expect. Each test then compares the function's answer with what the server holds.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <memory>

#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/backup_page.h"
#include "maintenance/tarnock/core/backup_schedule.h"
#include "maintenance/tarnock/core/server_settings.h"
#include "maintenance/tarnock/core/tarnock_server_test_support.h"
#include "maintenance/tarnock/schedule_backup.h"
#include "maintenance/tarnock/settings_entry.h"
#include "maintenance/tarnock/view_archive.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// The dialogs' entry functions on one real server: what the buttons do reaches the server, and only then.
class AdminDialogsOnServer : public test::TarnockAdminFixture {
 protected:
  // Answers the message questions and records the messages shown, so a test can also prove that
  // none appeared.
  TDialogScript Script;
};

// Cancel runs before Save on purpose: the second pass expects the original value in the box, which
// holds only if the first pass sent nothing.
TEST_F(AdminDialogsOnServer, ServerSettingsSendOnlyOnSave) {
  TNORVEXSession& remote = FAdmin->RemoteSession();
  const TServerSettingsBoxes original = LoadServerSettings(remote);
  // Picks a value that is sure to differ from the present one: 17 becomes 18, anything else
  // becomes 17. With an equal value a lost save would go unnoticed.
  const int wanted = static_cast<int>(original.MaxConnections) == 17 ? 18 : 17;
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "Save" : "Cancel");
    DriveNextModal([&](QWidget* modal) {
      auto* form = dynamic_cast<TformSettingsEntry*>(modal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->MaxConnectionsBox()->value(), static_cast<int>(original.MaxConnections));
      form->MaxConnectionsBox()->setValue(wanted);
      (save ? form->SaveButton() : form->CancelButton())->click();
    });
    EXPECT_EQ(EditServerSettings(remote), save);
    const TServerSettingsBoxes now = LoadServerSettings(remote);
    EXPECT_EQ(static_cast<int>(now.MaxConnections),
              save ? wanted : static_cast<int>(original.MaxConnections));
    // A box the driver never touched must come back unchanged from the save.
    EXPECT_EQ(now.TempDirectory, original.TempDirectory);
  }
  // Puts back the configuration that the Save pass changed.
  ASSERT_TRUE(SaveServerSettings(remote, original));
}

TEST_F(AdminDialogsOnServer, ScheduleSavedThenDeleted) {
  TNORVEXSession& remote = FAdmin->RemoteSession();
  const std::string event = "Backup:ZUL Data";
  std::vector<std::string> lines;
  DriveNextModal([](QWidget* modal) {
    auto* form = dynamic_cast<TformScheduleBackup*>(modal);
    ASSERT_NE(form, nullptr);
    form->FrequencyBox()->setCurrentIndex(TScheduleBoxes::fqDaily);
    form->DaysBox()->setValue(2);
    form->StartDateBox()->setDate(QDate(2024, 1, 5));
    form->StartTimeBox()->setTime(QTime(2, 0));
    form->EndTimeBox()->setTime(QTime(4, 0));
    form->SaveButton()->click();
  });
  ASSERT_TRUE(ExecuteScheduleBackup(remote, event, lines));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[2],
      "Backup will run every 2 day(s) beginning on 1/5/2024.  It will start at 2:00 AM and not run later "
      "than 4:00 AM.");
  // The description built without the dialog must match the lines the dialog returned, so both
  // read the same saved event.
  EXPECT_EQ(DescribeServerSchedule(remote, event), lines);

  // Opened again, the boxes hold the saved event; "Delete" removes it without a question.
  DriveNextModal([](QWidget* modal) {
    auto* form = dynamic_cast<TformScheduleBackup*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FrequencyBox()->currentIndex(), TScheduleBoxes::fqDaily);
    EXPECT_EQ(form->DaysBox()->value(), 2);
    EXPECT_EQ(form->StartDateBox()->text().toStdString(), "1/5/2024");
    // No end date was entered, and the box shows that as a single space.
    EXPECT_EQ(form->EndDateBox()->text().toStdString(), " ");
    form->DeleteButton()->click();
  });
  // Emptied first, so that lines left from the save cannot be mistaken for output of the delete.
  lines.clear();
  EXPECT_FALSE(ExecuteScheduleBackup(remote, event, lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(DescribeServerSchedule(remote, event),
            (std::vector<std::string>{"This data is not scheduled for a backup."}));
  EXPECT_TRUE(Script.Shown().empty());
}

// Makes a real archive, deletes rows and counts them again after each restore: once through the
// list, once refused, once in restore mode.
TEST_F(AdminDialogsOnServer, ArchiveListedAndRestored) {
  TBackupPage backup(*FAdmin);
  backup.Reload();
  for (size_t i = 0; i < backup.Entries.size(); ++i)
    if (backup.Entries[i] == "ZUL Data") backup.Select(static_cast<int>(i));
  backup.BackupDataNow();
  ASSERT_EQ(FAdmin->MessageLine, "Backup successful");
  ASSERT_FALSE(backup.Archives.empty());
  const std::string archive = backup.Archives.back();
  TNORVEXSession& suser = FAdmin->SessionSuser();

  // Leaves 10 rows, the count checked after the refused restore below.
  Sql("DELETE FROM \"Store\" WHERE \"Code\" > 'S1010'");
  Script.Expect("Do you want to restore this data?", TDialogAnswer::Yes);
  DriveNextModal([](QWidget* modal) {
    auto* form = dynamic_cast<TformViewArchive*>(modal);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->FileList()->count(), 2);
    EXPECT_EQ(form->FileList()->item(0)->text().toStdString(), "Staff");
    EXPECT_EQ(form->FileList()->item(1)->text().toStdString(), "Store");
    form->UncheckAllButton()->click();
    // Only Store stays checked, the table that lost rows.
    form->FileList()->item(1)->setCheckState(Qt::Checked);
    form->RestoreButton()->click();
  });
  EXPECT_TRUE(ShowArchive(suser, "ZUL Data", archive, false));
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"N\" FROM \"Store\"", "N"), std::to_string(kRows));

  // "No" restores nothing; restore mode shows no list.
  Sql("DELETE FROM \"Store\" WHERE \"Code\" > 'S1010'");
  Script.Expect("Do you want to restore this data?", TDialogAnswer::No);
  EXPECT_FALSE(ShowArchive(suser, "ZUL Data", archive, true));
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"N\" FROM \"Store\"", "N"), "10");
  Script.Expect("Do you want to restore this data?", TDialogAnswer::Yes);
  EXPECT_TRUE(ShowArchive(suser, "ZUL Data", archive, true));
  EXPECT_EQ(Value("SELECT COUNT(*) AS \"N\" FROM \"Store\"", "N"), std::to_string(kRows));
  // Nothing pending means that all three queued answers were used, so each call did ask its
  // question.
  EXPECT_EQ(Script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex
