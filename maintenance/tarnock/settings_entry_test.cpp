/*
 * Drives the settings form through its widgets, with lambdas in place of the server's save. The
 * tests cover leaving without saving, a refused save followed by an accepted one, and the folder
 * choice. Because exec() blocks, the steps to run inside the dialog are handed to DriveNextModal
 * beforehand. What reached the callback is checked after exec() returns.
 */
#include "maintenance/tarnock/settings_entry.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <vector>

#include "maintenance/tarnock/admin_dialogs_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// The five numbers all differ, so a value that lands in the wrong box or field shows up in the
// comparisons.
TServerSettingsBoxes SampleBoxes() {
  TServerSettingsBoxes boxes;
  boxes.DenyLogins = false;
  boxes.MaxConnections = 0;
  boxes.ConnectTimeout = 300;
  boxes.DeadSessionExpires = 1;
  boxes.DeadSessionInterval = 30;
  boxes.MaxDeadSessions = 64;
  boxes.TempDirectory = "/var/tmp/skelder";
  boxes.AuthorizedAddresses = {"127.0.0.1", "192.168.*"};
  boxes.BlockedAddresses = {"10.0.0.9"};
  return boxes;
}

TEST(SettingsEntry, DownArrowsStopAtZeroAndCancelOrEscSendNothing) {
  // Key 0 stands for a click on "Cancel"; the other pass sends a real Esc key.
  for (const int key : {0, int(Qt::Key_Escape)}) {
    SCOPED_TRACE(key == 0 ? "Cancel" : "Esc");
    int sent = 0;
    // The callback would answer true, so a call made by mistake would both raise the count and
    // accept the form.
    TformSettingsEntry form(SampleBoxes(), [&](const TServerSettingsBoxes&) { return ++sent > 0; });
    EXPECT_EQ(form.windowTitle().toStdString(), "Server Settings");
    for (QSpinBox* box : {form.MaxConnectionsBox(), form.ConnectTimeoutBox(), form.DeadExpiresBox(),
                          form.DeadIntervalBox(), form.MaxDeadBox()}) {
      SCOPED_TRACE(box->objectName().toStdString());
      EXPECT_EQ(box->singleStep(), 1);
      box->setValue(1);
      box->stepDown();
      // From 1 the first step reaches 0 and the second has to stay there.
      box->stepDown();
      EXPECT_EQ(box->value(), 0);
    }
    EXPECT_EQ(form.TempDirectoryBox()->maxLength(), 255);
    DriveNextModal([&](QWidget* modal) {
      ASSERT_EQ(modal, &form);
      if (key == 0)
        form.CancelButton()->click();
      else
        test::PressKey(modal, key);
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(form.Saved());
  }
}

TEST(SettingsEntry, SaveIsTheDefaultARefusalKeepsTheDialogOpenAndTheListsGoBackUnchanged) {
  std::vector<TServerSettingsBoxes> sent;
  bool refuse = true;
  TformSettingsEntry form(SampleBoxes(), [&](const TServerSettingsBoxes& boxes) {
    // The record is stored before the answer is given, so refused attempts are counted too.
    sent.push_back(boxes);
    return !refuse;
  });
  EXPECT_TRUE(form.SaveButton()->isDefault());
  EXPECT_EQ(form.MaxConnectionsBox()->value(), 0);
  EXPECT_EQ(form.ConnectTimeoutBox()->value(), 300);
  EXPECT_EQ(form.MaxDeadBox()->value(), 64);
  form.MaxConnectionsBox()->setValue(25);
  form.DenyLoginsBox()->setChecked(true);
  form.TempDirectoryBox()->setText("/srv/temp");
  DriveNextModal([&](QWidget* modal) {
    // Enter presses the default button: the server refuses and the dialog stays.
    test::PressKey(modal, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.Saved());
    // The callback reads refuse by reference, so the same open form is accepted on its second try.
    refuse = false;
    form.SaveButton()->click();
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(form.Saved());
  // One record comes from the refused Enter and one from the accepted click. The last one must
  // hold the three edits, with the other values as loaded.
  ASSERT_EQ(sent.size(), 2u);
  const TServerSettingsBoxes& last = sent.back();
  EXPECT_EQ(last.MaxConnections, 25);
  EXPECT_TRUE(last.DenyLogins);
  EXPECT_EQ(last.ConnectTimeout, 300);
  EXPECT_EQ(last.DeadSessionExpires, 1);
  EXPECT_EQ(last.DeadSessionInterval, 30);
  EXPECT_EQ(last.TempDirectory, "/srv/temp");
  EXPECT_EQ(last.AuthorizedAddresses, SampleBoxes().AuthorizedAddresses);
  EXPECT_EQ(last.BlockedAddresses, SampleBoxes().BlockedAddresses);
}

TEST(SettingsEntry, BrowseStartsAtTheBoxFolderAndCopiesTheChoiceBack) {
  // No save function is needed, since browsing only changes the text box.
  TformSettingsEntry form(SampleBoxes(), nullptr);
  TFileDialogScript files;
  // The scripted answers are used in order: the first click is cancelled, the second gets a
  // folder.
  files.Cancel();
  files.Answer({"/srv/skelder temp"});
  form.BrowseButton()->click();
  EXPECT_EQ(form.TempDirectoryBox()->text().toStdString(), "/var/tmp/skelder");
  form.BrowseButton()->click();
  EXPECT_EQ(form.TempDirectoryBox()->text().toStdString(), "/srv/skelder temp");
  ASSERT_EQ(files.Shown().size(), 2u);
  EXPECT_EQ(files.Shown()[0].Title, "Selection Temporary Files Directory");
  EXPECT_EQ(files.Shown()[0].FileName, "/var/tmp/skelder");
  // The second dialog opens at the old folder again, because the cancelled one left the text
  // alone.
  EXPECT_EQ(files.Shown()[1].FileName, "/var/tmp/skelder");
  form.show();
  test::SnapshotDialog(form, "server_settings");
}

}  // namespace
}  // namespace norvex
