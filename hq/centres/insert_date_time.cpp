/*
 * Formats the clock's reading as a date, a time or both and puts the text into the attached memo.
 * Tool buttons and menu entries both end in the same three insert methods, which share Insert for
 * the last step. SetMemoControl has to be called first; until then Insert shows an error. The
 * menu's actions are also added to the memo itself, which is what makes their keys work there.
 */
#include "hq/centres/insert_date_time.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/os_system.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TframeInsertDateTime::TframeInsertDateTime(QWidget* parent) : QFrame(parent) {
  Now = [] { return LocalDateTimeNow(); };
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // Builds one button and ties its click to a member function. GuardSlot wraps the call, as it
  // does for the menu actions below.
  auto button = [&](const char* name, const char* text, const char* hint, void (TframeInsertDateTime::*run)()) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromUtf8(name));
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    // A click must not take the keyboard focus from the memo, so the user can go on typing after
    // the inserted text.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [this, run] { GuardSlot([&] { (this->*run)(); }); });
    layout->addWidget(b);
    return b;
  };
  ButtonDate = button("sbDate", "Date", "Insert today's date (Shortcut F7)", &TframeInsertDateTime::InsertDate);
  ButtonTime = button("sbTime", "Time", "Insert the current time (Shortcut F8)", &TframeInsertDateTime::InsertTime);
  ButtonDateTime = button("sbDateTime", "Date/Time", "Insert today's date and the current time (Shortcut F9)",
                          &TframeInsertDateTime::InsertDateAndTime);
  layout->addStretch(1);
  FHidden = new QLineEdit(this);
  FHidden->hide();
  FPopup = new QMenu(this);
  struct Entry {
    const char* Caption;
    Qt::Key Key;
    void (TframeInsertDateTime::*Run)();
  };
  for (const Entry& e : {Entry{"Insert Date", Qt::Key_F7, &TframeInsertDateTime::InsertDate},
                         Entry{"Insert Time", Qt::Key_F8, &TframeInsertDateTime::InsertTime},
                         Entry{"Insert Date and Time", Qt::Key_F9, &TframeInsertDateTime::InsertDateAndTime}}) {
    QAction* action = FPopup->addAction(QString::fromUtf8(e.Caption));
    action->setShortcut(QKeySequence(e.Key));
    // The keys work while the memo has the focus.
    action->setShortcutContext(Qt::WidgetShortcut);
    // The member pointer is copied because e refers to a list that is gone once the loop ends,
    // while the action's handler lives on.
    auto run = e.Run;
    connect(action, &QAction::triggered, this, [this, run] { GuardSlot([&] { (this->*run)(); }); });
  }
}

// Moves the bar to another memo, or to none when memo is null. The old memo loses the actions
// first, so its keys no longer write into the new one.
void TframeInsertDateTime::SetMemoControl(QPlainTextEdit* memo) {
  if (FMemo) {
    for (QAction* action : FPopup->actions()) FMemo->removeAction(action);
  }
  FMemo = memo;
  if (memo == nullptr) return;
  memo->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is the receiver, so the connection ends with it. The position arrives in the memo's
  // coordinates and has to be mapped to the screen for the pop-up.
  connect(memo, &QWidget::customContextMenuRequested, FPopup,
          [this, memo](const QPoint& at) { FPopup->popup(memo->mapToGlobal(at)); });
  for (QAction* action : FPopup->actions()) memo->addAction(action);
}

void TframeInsertDateTime::InsertDate() {
  Insert(FormatDateTime(GetFormatSettings()->ShortDateFormat, FloatToDateTime(Now())) + " ");
}

void TframeInsertDateTime::InsertTime() {
  Insert(FormatDateTime(GetFormatSettings()->ShortTimeFormat, FloatToDateTime(Now())) + " ");
}

void TframeInsertDateTime::InsertDateAndTime() {
  // The clock is read once for both parts. Two readings around midnight could pair the old date
  // with the new day's time.
  const auto settings = GetFormatSettings();
  const TNORVEXDateTime now = FloatToDateTime(Now());
  Insert(FormatDateTime(settings->ShortDateFormat, now) + "  " + FormatDateTime(settings->ShortTimeFormat, now) + " ");
}

void TframeInsertDateTime::Insert(const std::string& text) {
  if (FMemo.isNull()) {
    Dialogs::ShowError("Memo Control has not been assigend");
    return;
  }
  FHidden->setText(QString::fromStdString(text));
  // A line edit copies just its selection, so the whole text has to be selected before copy.
  FHidden->selectAll();
  FHidden->copy();
  // Paste goes in at the caret, replaces any selected text and leaves the caret behind what was
  // inserted.
  FMemo->paste();
}

}  // namespace norvex
