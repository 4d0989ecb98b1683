// The date and time bar: texts at the memo's caret, through the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/foundation/format_settings.h"
#include "hq/centres/insert_date_time.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

// 9 December 2025 at noon (days since 30 December 1899, as Python's datetime counts them).
constexpr double kNoonDay = 46000.5;

// Sets up a bar with a fixed clock next to a memo, so the expected texts can be written out in
// full. The memo is not attached here: tests that insert text call SetMemoControl themselves, and
// the last test depends on its absence.
class DateBar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The format settings are shared by the whole program. Resetting them gives the month/day/year
    // and AM/PM forms that the tests expect.
    ResetFormatSettings();
    auto* layout = new QVBoxLayout(&Window);
    // Window is the parent of the bar and the memo and deletes both, so the plain pointers need no
    // clean-up.
    Bar = new TframeInsertDateTime(&Window);
    Bar->Now = [] { return kNoonDay; };
    Memo = new QPlainTextEdit(&Window);
    layout->addWidget(Bar);
    layout->addWidget(Memo);
  }
  QWidget Window;
  TframeInsertDateTime* Bar = nullptr;
  QPlainTextEdit* Memo = nullptr;
};

// The menu order checked here also matters to the next test, which picks its entries by index 0, 1
// and 2.
TEST_F(DateBar, ButtonsAndMenuEntriesSayTheirKeys) {
  EXPECT_EQ(Bar->ButtonDate->toolTip().toStdString(), "Insert today's date (Shortcut F7)");
  EXPECT_EQ(Bar->ButtonTime->toolTip().toStdString(), "Insert the current time (Shortcut F8)");
  EXPECT_EQ(Bar->ButtonDateTime->toolTip().toStdString(),
            "Insert today's date and the current time (Shortcut F9)");
  std::vector<std::string> entries;
  for (QAction* action : Bar->PopupMenu()->actions())
    entries.push_back(action->text().toStdString() + " " + action->shortcut().toString().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Insert Date F7", "Insert Time F8", "Insert Date and Time F9"}));
}

TEST_F(DateBar, TextsGoToTheCaretAndStayOnTheClipboard) {
  struct Case {
    QAction* entry;
    const char* memo;
  };
  const Case cases[] = {
      {Bar->PopupMenu()->actions()[0], "a12/9/2025 b"},
      {Bar->PopupMenu()->actions()[1], "a12:00 PM b"},
      {Bar->PopupMenu()->actions()[2], "a12/9/2025  12:00 PM b"},
  };
  Bar->SetMemoControl(Memo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memo);
    Memo->setPlainText(QStringLiteral("ab"));
    QTextCursor caret = Memo->textCursor();
    // Position 1 lies between the two letters, so text put at the start or the end of the memo
    // would show up as a mismatch.
    caret.setPosition(1);
    Memo->setTextCursor(caret);
    c.entry->trigger();
    EXPECT_EQ(Memo->toPlainText().toStdString(), c.memo);
    const std::string memo = c.memo;
    // Cutting the leading a and the trailing b leaves the inserted text: "a12/9/2025 b" has 12
    // characters, and the 10 from index 1 are "12/9/2025 " with its trailing space.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), memo.substr(1, memo.size() - 2));
  }
}

TEST_F(DateBar, F7TwicePutsTwoDatesAtTheCaret) {
  Bar->SetMemoControl(Memo);
  Window.show();
  // The shortcuts work just while the memo has the focus, so the window must be shown and active
  // before the key presses.
  QApplication::setActiveWindow(&Window);
  Memo->setFocus();
  QTest::keyClick(Memo, Qt::Key_F7);
  // The second press shows that the caret moved behind the first date. The clipboard then holds
  // one date, not two, because each insert replaces its content.
  QTest::keyClick(Memo, Qt::Key_F7);
  EXPECT_EQ(Memo->toPlainText().toStdString(), "12/9/2025 12/9/2025 ");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "12/9/2025 ");
}

TEST_F(DateBar, WithoutAMemoItSaysSo) {
  TDialogScript script;
  // The message has to match the bar's text letter for letter, spelling included.
  script.Expect("Memo Control has not been assigend", TDialogAnswer::Ok);
  Bar->ButtonDate->click();
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex
