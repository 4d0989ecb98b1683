/*
 * Tests the archive list and the restore question without a server. The fixture fills a view by
 * hand, and the tests click the form's buttons and compare the list, the count labels and the
 * view's Checked. Modal runs are prepared first: Script holds the answers to expected questions
 * and DriveNextModal holds the steps to take inside the dialog. The last tests run the
 * confirmation form on its own, once for each way of leaving it.
 */
#include "maintenance/tarnock/view_archive.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "maintenance/tarnock/admin_dialogs.h"
#include "maintenance/tarnock/admin_dialogs_test_support.h"
#include "maintenance/tarnock/blinking_label.h"
#include "maintenance/tarnock/restore_confirmation.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// A view of three tables on a session that never connects: any call to the server would fail and leave its
// text in StatusText, so an empty StatusText shows that nothing was called.
class ViewArchive : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so Session exists before View receives it,
  // and Runtime before both. Keep that order when adding members.
  ViewArchive() : Session(nullptr), View(Session, "ZUL Data", "ZUL Data 2024-0105 0200.dbz") {
    View.Files = {"Store", "Staff", "Sales"};
    View.Checked = {true, true, true};
    View.Description = "Corvessa HQ";
    View.DateText = "Friday, January 5, 2024";
    View.TimeText = "2:00 am";
  }

  std::string Pane(const QLabel* label) { return label->text().toStdString(); }

  TNORVEXRuntime Runtime;
  TNORVEXSession Session;
  TArchiveView View;
  TDialogScript Script;
};

TEST_F(ViewArchive, CheckAllAndUncheckAllUpdateTheSelectedCount) {
  TformViewArchive form(View);
  EXPECT_EQ(form.windowTitle().toStdString(), "View Archive Contents");
  EXPECT_EQ(Pane(form.TotalFilesPane()), "Total Files: 3");
  // The count comes from the Checked values the fixture set, before any click.
  EXPECT_EQ(Pane(form.SelectedFilesPane()), "Selected Files: 3");
  form.show();
  test::SnapshotDialog(form, "view_archive");

  form.UncheckAllButton()->click();
  EXPECT_EQ(Pane(form.SelectedFilesPane()), "Selected Files: 0");
  // The button must clear the view as well as the list, since the restore works from the view.
  EXPECT_EQ(View.Checked, (std::vector<bool>{false, false, false}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form.FileList()->item(i)->checkState(), Qt::Unchecked);

  // A tick of one entry counts as well.
  form.FileList()->item(1)->setCheckState(Qt::Checked);
  EXPECT_EQ(Pane(form.SelectedFilesPane()), "Selected Files: 1");
  // Only row 1 was ticked, so only the second entry may change; this is the path through the
  // itemChanged handler.
  EXPECT_EQ(View.Checked, (std::vector<bool>{false, true, false}));

  form.CheckAllButton()->click();
  EXPECT_EQ(Pane(form.SelectedFilesPane()), "Selected Files: 3");
  EXPECT_EQ(Pane(form.TotalFilesPane()), "Total Files: 3");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(form.FileList()->item(i)->checkState(), Qt::Checked);
}

TEST_F(ViewArchive, RestoreWithNothingCheckedCallsNothingAndCloseAsksNothing) {
  // The answer is queued before the dialog runs, because RunArchiveView asks its question before
  // it returns.
  Script.Expect("Do you want to restore this data?", TDialogAnswer::Yes);
  DriveNextModal([](QWidget* modal) {
    auto* form = dynamic_cast<TformViewArchive*>(modal);
    ASSERT_NE(form, nullptr);
    form->UncheckAllButton()->click();
    form->RestoreButton()->click();
  });
  EXPECT_FALSE(RunArchiveView(View));
  EXPECT_EQ(View.StatusText, "");
  // Nothing left pending means the question was asked even with no table checked. Together with
  // the empty StatusText it shows that the Yes led to no server call.
  EXPECT_EQ(Script.Pending(), 0u);

  // "Close" answers false without the question.
  DriveNextModal([](QWidget* modal) { dynamic_cast<TformViewArchive*>(modal)->CloseButton()->click(); });
  // No answer is queued for this run, as closing the list must not lead to a question.
  EXPECT_FALSE(RunArchiveView(View));
  EXPECT_EQ(View.StatusText, "");

  // With a table checked the restore does go to the server (which this session cannot reach).
  Script.Expect("Do you want to restore this data?", TDialogAnswer::Yes);
  DriveNextModal([](QWidget* modal) {
    auto* form = dynamic_cast<TformViewArchive*>(modal);
    // The first run left each entry of View.Checked false and the new form starts from that, so
    // "Sales" is the only table checked here.
    form->FileList()->item(2)->setCheckState(Qt::Checked);
    form->RestoreButton()->click();
  });
  EXPECT_FALSE(RunArchiveView(View));
  // A text in StatusText is the sign that the restore was tried; the false result alone would not
  // tell it from the runs above.
  EXPECT_NE(View.StatusText, "");
  EXPECT_EQ(Script.Pending(), 0u);
}

TEST_F(ViewArchive, EmptyNamesShowNothing) {
  EXPECT_FALSE(ShowArchive(Session, "", "a.dbz", false));
  // An immediate restore is refused as well, because the names are checked before restoreNow is
  // looked at.
  EXPECT_FALSE(ShowArchive(Session, "ZUL Data", "", true));
  EXPECT_TRUE(Script.Shown().empty());
}

TEST(RestoreConfirmation, Snapshot) {
  TformRestoreConfirmaion form;
  form.show();
  test::SnapshotDialog(form, "restore_confirmation");
}

// Each case opens a new confirmation form and leaves it in one way; only "Yes" may answer true.
// Enter counts as a refusal because "No" is the default button.
TEST(RestoreConfirmation, NoIsTheDefaultTheWarningBlinksAndStopsWithTheForm) {
  struct Case {
    const char* action;
    bool answer;
  };
  const Case cases[] = {{"Enter", false}, {"Esc", false}, {"No", false}, {"Yes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The driver sets this from inside the modal run. Afterwards it is only compared with null, to
    // show that the expected form did appear, and is not used to reach the form.
    TformRestoreConfirmaion* seen = nullptr;
    DriveNextModal([&](QWidget* modal) {
      seen = dynamic_cast<TformRestoreConfirmaion*>(modal);
      ASSERT_NE(seen, nullptr);
      EXPECT_EQ(seen->windowTitle().toStdString(), "Restore Confirmation");
      EXPECT_FALSE(seen->windowFlags() & Qt::WindowCloseButtonHint);
      EXPECT_FALSE(seen->windowFlags() & Qt::WindowSystemMenuHint);
      EXPECT_TRUE(seen->NoButton()->isDefault());
      EXPECT_FALSE(seen->YesButton()->isDefault());
      EXPECT_TRUE(seen->Blinker()->IsBlinking());
      EXPECT_TRUE(test::SeesBlinking(*seen->WarningLabel(), 1));
      // Copied into a std::string so that the comparisons below look at the text and not at
      // pointers.
      const std::string action = c.action;
      if (action == "Enter")
        test::PressKey(seen, Qt::Key_Return);
      else if (action == "Esc")
        test::PressKey(seen, Qt::Key_Escape);
      else
        (action == "Yes" ? seen->YesButton() : seen->NoButton())->click();
      // Closed, the form's timer no longer runs.
      EXPECT_FALSE(seen->Blinker()->IsBlinking());
    });
    EXPECT_EQ(ExecuteRestoreConfirmation(), c.answer);
    EXPECT_NE(seen, nullptr);
  }
}

}  // namespace
}  // namespace norvex
