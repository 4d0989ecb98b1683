/*
 * Tests the scripted message dialogs, the slot guard, the widget tree description and the modal
 * driver with real Qt objects, so a QApplication must exist before they run. A test that expects a
 * message puts its own TDialogScript on the stack to answer it. Posted calls run only when the
 * event loop turns, which RunQueued or a dialog's exec() does.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QVBoxLayout>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/slot_guard.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// Runs the queued calls posted so far.
void RunQueued() {
  // Handlers run in one pass may post further events; the extra passes give those a turn too.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(Dialogs, ScriptedAnswersMatchTheirFragmentInOrder) {
  TDialogScript script;
  // The same fragment is queued twice with opposite answers, so the Confirm calls below give false
  // and then true only if answers are used in queue order.
  script.Expect("stop the server", TDialogAnswer::No);
  script.Expect("stop the server", TDialogAnswer::Yes);
  script.Expect("Cannot", TDialogAnswer::Ok);
  EXPECT_FALSE(Dialogs::Confirm("are you sure you want to stop the server ?"));
  EXPECT_TRUE(Dialogs::Confirm("are you sure you want to stop the server ?"));
  Dialogs::ShowError("Cannot bind");
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_EQ(script.Shown().size(), 3u);
  EXPECT_EQ(script.Shown()[2].Kind, TDialogKind::Error);
  EXPECT_STREQ(Dialogs::Caption(TDialogKind::Confirmation), "Confirm");
}

TEST(Dialogs, AProgramsOwnFormIsAnsweredByTheScript) {
  TDialogScript script;
  script.Expect("Close the day?", TDialogAnswer::No);
  bool screenShown = false;
  // The callback would answer Yes while the script says No, so the result tells which of the two
  // was asked.
  const TDialogAnswer answer = Dialogs::ShowCustom(TDialogKind::BigMessage, "Close the day?", TDialogButtons::YesNo, [&] {
    screenShown = true;
    return TDialogAnswer::Yes;
  });
  EXPECT_EQ(answer, TDialogAnswer::No);
  EXPECT_FALSE(screenShown);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::BigMessage);
  EXPECT_STREQ(Dialogs::Caption(TDialogKind::BigMessage), "Message");
}

TEST(Dialogs, AnUnexpectedMessageIsReportedWithItsTextAndAnsweredSafely) {
  std::string reported;
  auto previous = TDialogScript::OnUnexpected();
  // The test main makes this shared hook a failure, so it is replaced while messages are provoked.
  // The lambda refers to the local text and must be taken out again before the test returns.
  TDialogScript::OnUnexpected() = [&](const std::string& text) { reported += text + "\n"; };
  {
    TDialogScript script;
    script.Expect("other text", TDialogAnswer::Yes);
    struct Case {
      TDialogButtons buttons;
      TDialogAnswer safe;
    };
    const Case cases[] = {{TDialogButtons::Ok, TDialogAnswer::Ok},
                          {TDialogButtons::OkCancel, TDialogAnswer::Cancel},
                          {TDialogButtons::YesNo, TDialogAnswer::No},
                          {TDialogButtons::YesNoCancel, TDialogAnswer::Cancel}};
    // The queued fragment does not occur in this message, so it stays pending throughout. The
    // fallback is Cancel where there is such a button, else No, and Ok where it is the only one.
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.buttons));
      EXPECT_EQ(Dialogs::Show(TDialogKind::Warning, "Disk full", c.buttons), c.safe);
    }
    EXPECT_EQ(script.Pending(), 1u);
  }
  TDialogScript::OnUnexpected() = previous;
  EXPECT_NE(reported.find("Warning message: Disk full"), std::string::npos) << reported;
  EXPECT_NE(reported.find("other text"), std::string::npos) << reported;
}

TEST(SlotGuard, AnExceptionReachesTheInstalledHandlerElseDialogs) {
  QObject context;
  std::string caught;
  SetSlotExceptionHandler([&](const std::exception& e) { caught = e.what(); });
  PostGuarded(&context, [] { throw std::runtime_error("queued failure"); });
  RunQueued();
  EXPECT_EQ(caught, "queued failure");
  // TSilentAbort has a text of its own, so caught would change if the handler were given it.
  GuardSlot([] { throw TSilentAbort(); });
  EXPECT_EQ(caught, "queued failure");

  // Drops the lambda that refers to caught and lets the default handler show the failure through
  // Dialogs.
  SetSlotExceptionHandler(nullptr);
  TDialogScript script;
  script.Expect("slot failure", TDialogAnswer::Ok);
  GuardSlot([] { throw std::runtime_error("slot failure"); });
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
}

TEST(SlotGuard, AQueuedCallOfADestroyedContextIsDropped) {
  bool ran = false;
  {
    QObject context;
    PostGuarded(&context, [&] { ran = true; });
  }
  // The queue runs only after the context is gone; Qt discards calls still posted to a destroyed
  // object.
  RunQueued();
  EXPECT_FALSE(ran);
}

TEST(WidgetTree, AMaskedBoxShowsStarsAndTheTreeMatchesItsGoldenFile) {
  QWidget window;
  window.setObjectName("formLogin");
  window.setWindowTitle("Login");
  // Neither side is a multiple of 4, so the rounding shows: 241 by 122 is described as 240,124.
  window.setFixedSize(241, 122);
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel("&Password:", &window);
  auto* password = new QLineEdit(&window);
  password->setObjectName("editPassword");
  password->setEchoMode(QLineEdit::Password);
  password->setText("abc");
  auto* remember = new QCheckBox("&Remember", &window);
  remember->setObjectName("checkRemember");
  remember->setChecked(true);
  auto* ok = new QPushButton("OK", &window);
  ok->setObjectName("buttonOK");
  ok->setEnabled(false);
  layout->addWidget(label);
  layout->addWidget(password);
  layout->addWidget(remember);
  layout->addWidget(ok);
  // Children of a window that is not shown are not visible and would be left out of the tree.
  window.show();
  RunQueued();
  const std::string tree = DescribeWidgetTree(window);
  EXPECT_NE(tree.find("text=\"***\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("abc"), std::string::npos) << tree;
  EXPECT_EQ(CompareWithGolden(tree, std::string(NORVEX_SOURCE_DIR) + "/platform/qt/testdata/masked_box.txt"), "");
  // The picture stays beside the test's output for a person to look at.
  const std::string snapshots = std::string(NORVEX_HELPER_DIR) + "/snapshots";
  std::filesystem::create_directories(snapshots);
  EXPECT_TRUE(GrabToPng(window, snapshots + "/masked_box.png"));
  EXPECT_GT(std::filesystem::file_size(snapshots + "/masked_box.png"), 0u);
}

TEST(ModalDriver, AStepQueuedBeforeExecRunsInsideIt) {
  QDialog dialog;
  dialog.setObjectName("dialogAsk");
  std::string seen;
  // This must come before exec(), which blocks until the step calls accept(). A null modal means
  // the polling gave up.
  DriveNextModal([&](QWidget* modal) {
    seen = modal != nullptr ? modal->objectName().toStdString() : "none";
    dialog.accept();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(seen, "dialogAsk");
}

}  // namespace
}  // namespace norvex
