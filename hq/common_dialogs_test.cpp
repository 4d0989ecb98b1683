/*
 * Checks the message box, the styling by tag and the about box. Boxes are either built without
 * being shown, to read captions, geometry and colours, or run modally with a step registered
 * beforehand that acts on them so that exec can return. One test lets a script answer in place of
 * the user. The timer interval and the web site are shared settings, so the tests that change them
 * put them back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "hq/about_program.h"
#include "hq/app_frame.h"
#include "hq/big_message.h"
#include "hq/component_styles.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// Each row gives a kind's caption, OK text, whether No is offered and whether the timer runs. The
// box is never shown, so its state must be complete once the constructor returns.
TEST(BigMessage, CaptionsAndButtonsPerKind) {
  struct Case {
    TBigMsgDlgType kind;
    const char* caption;
    const char* ok;
    bool noShown;
    bool timer;
  } cases[] = {
      {bmError, "Error!", "OK", false, false},           {bmConfirmation, "Confirmation", "Yes", true, false},
      {bmInformation, "Information", "OK", false, false}, {bmWarning, "Warning!", "OK", false, false},
      {bmTimedInfo, "Information", "OK", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    TformBigMessage box(nullptr, "Store 12 has not sent its data.", c.kind);
    EXPECT_EQ(box.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(box.sbOK->text().toStdString(), c.ok);
    // Asks whether the button would show along with the box; isVisible would be false here, as the
    // box is not up.
    EXPECT_EQ(box.sbCancel->isVisibleTo(&box), c.noShown);
    EXPECT_EQ(box.sbCancel->text().toStdString(), "No");
    EXPECT_EQ(box.Timer->isActive(), c.timer);
    EXPECT_EQ(box.Timer->interval(), 55000);
    EXPECT_EQ(box.size(), QSize(483, 306));
    EXPECT_EQ(box.labMessage->geometry(), QRect(20, 17, 443, 193));
    // OK ends at 177 + 145 = 322, 6 pixels before No at 328; No ends at 473, 10 pixels from the
    // right edge of 483.
    EXPECT_EQ(box.sbOK->geometry(), QRect(177, 239, 145, 55));
    EXPECT_EQ(box.sbCancel->geometry(), QRect(328, 239, 145, 55));
    EXPECT_EQ(box.palette().color(QPalette::Window), QColor(65, 65, 65));
    EXPECT_EQ(box.labMessage->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(box.labMessage->text().toStdString(), "Store 12 has not sent its data.");
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
  }
}

// The box itself, shown modally; the step acts on it once it is up. The answer is FOKPressed.
bool RunBox(TBigMsgDlgType kind, std::function<void(TformBigMessage&)> step) {
  TformBigMessage box(nullptr, "Close the day?", kind);
  // Registered before exec, which returns only when the box closes. The step is copied into the
  // callback; the box can go by reference because it outlives exec.
  DriveNextModal([&box, step](QWidget* modal) {
    EXPECT_EQ(modal, &box);
    step(box);
  });
  box.exec();
  return box.OKPressed();
}

// Delivers the event straight to the target and returns once it is handled, so no real keyboard is
// involved.
void SendKey(QWidget* target, QEvent::Type type, int key) {
  QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  QApplication::sendEvent(target, &event);
}

TEST(BigMessage, AnswersOnTheScreen) {
  EXPECT_TRUE(RunBox(bmConfirmation, [](TformBigMessage& box) { box.sbOK->click(); }));
  EXPECT_FALSE(RunBox(bmConfirmation, [](TformBigMessage& box) { box.sbCancel->click(); }));
  // A space released anywhere in the box is OK, also with the focus on No.
  EXPECT_TRUE(RunBox(bmConfirmation, [](TformBigMessage& box) {
    box.sbCancel->setFocus();
    // A focused Qt button clicks itself on a space pressed and released, which here would answer
    // No; the box has to take the key first for the answer to be OK.
    SendKey(box.sbCancel, QEvent::KeyPress, Qt::Key_Space);
    SendKey(box.sbCancel, QEvent::KeyRelease, Qt::Key_Space);
  }));
  EXPECT_TRUE(RunBox(bmInformation, [](TformBigMessage& box) {
    SendKey(&box, QEvent::KeyPress, Qt::Key_Space);
    SendKey(&box, QEvent::KeyRelease, Qt::Key_Space);
  }));
  // Another key does nothing; the box stays until OK.
  EXPECT_TRUE(RunBox(bmWarning, [](TformBigMessage& box) {
    SendKey(box.sbOK, QEvent::KeyRelease, Qt::Key_A);
    EXPECT_TRUE(box.isVisible());
    box.sbOK->click();
  }));
}

TEST(BigMessage, TimedKindClosesByItselfAsNotOk) {
  // Set before the box is built, since the timer starts in the constructor. The first step only
  // looks, so the 50 ms timer is what ends exec, and the answer stays false.
  SetBigMessageTimerInterval(50);
  EXPECT_FALSE(RunBox(bmTimedInfo, [](TformBigMessage& box) { EXPECT_TRUE(box.Timer->isActive()); }));
  // OK pressed before the time runs out stays OK.
  EXPECT_TRUE(RunBox(bmTimedInfo, [](TformBigMessage& box) { box.sbOK->click(); }));
  // Zero brings back the usual 55000 ms, which the test of the kinds expects.
  SetBigMessageTimerInterval(0);
  EXPECT_EQ(BigMessageTimerInterval(), 55000);
}

// Answers come in the order they were expected, so the same question gets Yes, then No. Yes and Ok
// come back as true, No and Cancel as false. "Waiting" is enough to match "Waiting for the store",
// so an expectation need not hold the whole text.
TEST(BigMessageScripted, AnsweredByTheScriptAsItsOwnKind) {
  TDialogScript script;
  script.Expect("Close the day?", TDialogAnswer::Yes);
  script.Expect("Close the day?", TDialogAnswer::No);
  script.Expect("Saved.", TDialogAnswer::Ok);
  script.Expect("Waiting", TDialogAnswer::Cancel);
  EXPECT_TRUE(BigMessageDlg(nullptr, "Close the day?", bmConfirmation));
  EXPECT_FALSE(BigMessageDlg(nullptr, "Close the day?", bmConfirmation));
  EXPECT_TRUE(BigMessageDlg(nullptr, "Saved.", bmInformation));
  EXPECT_FALSE(BigMessageDlg(nullptr, "Waiting for the store", bmTimedInfo));
  ASSERT_EQ(script.Shown().size(), 4u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::BigMessage);
  EXPECT_EQ(script.Pending(), 0u);
}

// One child per styling case, styled in a single call and then read back. The tags are set first
// because that call is what reads them.
TEST(ComponentStyles, ByTag) {
  QWidget form;
  form.setProperty("tag", 1);
  auto panel = [&](int tag) {
    auto* p = new QFrame(&form);
    p->setProperty("tag", tag);
    return p;
  };
  QFrame* dark = panel(1);
  QFrame* light = panel(2);
  QFrame* own = panel(99);
  // A colour that no style uses, so restyling the panel despite its tag 99 would show.
  QPalette ownPalette = own->palette();
  ownPalette.setColor(QPalette::Window, QColor(1, 2, 3));
  own->setPalette(ownPalette);
  auto* label = new QLabel(QStringLiteral("x"), &form);
  label->setProperty("tag", 3);
  auto* button = new QPushButton(QStringLiteral("Save"), &form);
  auto* toggle = new QPushButton(QStringLiteral("Bold"), &form);
  toggle->setCheckable(true);
  auto* keptButton = new QPushButton(QStringLiteral("Keep"), &form);
  keptButton->setProperty("tag", 99);
  SetComponentStyles(&form);

  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(65, 65, 65));
  EXPECT_EQ(dark->palette().color(QPalette::Window), QColor(65, 65, 65));
  EXPECT_EQ(dark->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(light->palette().color(QPalette::Window), QColor(238, 238, 238));
  EXPECT_EQ(own->palette().color(QPalette::Window), QColor(1, 2, 3));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(button->property("glow").toInt(), 60);
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(button->property("pressedColor").isValid());
  EXPECT_EQ(toggle->property("pressedColor").toInt(), 16502146);
  EXPECT_EQ(toggle->property("bevelWidth").toInt(), 1);
  EXPECT_FALSE(toggle->property("autoToggle").toBool());
  EXPECT_FALSE(keptButton->property("glow").isValid());
  EXPECT_NE(keptButton->focusPolicy(), Qt::NoFocus);

  QWidget lightForm;
  lightForm.setProperty("tag", 2);
  SetComponentStyles(&lightForm);
  EXPECT_EQ(lightForm.palette().color(QPalette::Window), QColor(238, 238, 238));
}

// The numbers 3, 1, 4, 159 appear joined as the version, and the last one again as the build. The
// notice flag may change nothing but the notice label.
TEST(AboutBox, LabelsFromTheVersionRecord) {
  const TVersionInfo version = MakeVersionInfo(TProgramVersion{
      3, 1, 4, 159, "Head office", "HQ.exe", "Quillmark", "Corvessa Headquarters", "HQ", "(c) 2024", "Corvessa"});
  for (const bool notice : {false, true}) {
    SCOPED_TRACE(notice);
    TformAbout about(nullptr, version, notice);
    EXPECT_EQ(about.windowTitle().toStdString(), "About Corvessa Headquarters");
    EXPECT_EQ(about.labCompany->text().toStdString(), "A product of Quillmark");
    EXPECT_EQ(about.labProductName->text().toStdString(), "Corvessa Headquarters");
    EXPECT_EQ(about.labVersion->text().toStdString(), "3.1.4.159");
    EXPECT_EQ(about.labBuild->text().toStdString(), "Build 159");
    EXPECT_EQ(about.labSpecialVersion->text().toStdString(), "HQ.exe");
    EXPECT_FALSE(about.labSpecialVersion->isVisibleTo(&about));
    EXPECT_EQ(about.labCopyright->text().toStdString(), "(c) 2024");
    EXPECT_EQ(about.labTrademarks->text().toStdString(), "Trademarks: Corvessa");
    EXPECT_EQ(about.labNotice->isVisibleTo(&about), notice);
    EXPECT_EQ(about.btnClose->text().toStdString(), "&Close");
  }
  // The web site's link only when a site is configured.
  const std::string saved = ProgramWebSite();
  for (const char* site : {"", "https://www.example.test/"}) {
    SCOPED_TRACE(site);
    ProgramWebSite() = site;
    TformAbout about(nullptr, version, false);
    EXPECT_EQ(about.labWebSite->isVisibleTo(&about), *site != 0);
    if (*site != 0) {
      EXPECT_NE(about.labWebSite->text().toStdString().find(site), std::string::npos);
    }
  }
  // ProgramWebSite returns a reference to the setting itself, so the loop's changes would
  // otherwise reach later tests.
  ProgramWebSite() = saved;
  // The build is the fourth part of the version, not the last one: three parts give no number,
  // five give 4.
  EXPECT_EQ(BuildNumberText("1.2.3"), "Build ");
  EXPECT_EQ(BuildNumberText("1.2.3.4.5"), "Build 4");
  // The program's own box closes with its button.
  DriveNextModal([](QWidget* modal) {
    auto* about = dynamic_cast<TformAbout*>(modal);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->labBuild->text().toStdString(), BuildNumberText(CorvessaHQVersionInfo().FileVersion));
    about->btnClose->click();
  });
  AboutProgram::Execute(nullptr, false);
}

}  // namespace
}  // namespace norvex
