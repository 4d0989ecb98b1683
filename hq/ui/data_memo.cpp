#include "hq/ui/data_memo.h"

#include <QKeyEvent>

#include "hq/ui/text_keys.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

TDataMemo::TDataMemo(QWidget* parent) : QPlainTextEdit(parent) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  FLink.OnActiveChange = [this] { ApplyState(); };
  FLink.OnEditingChange = [this] { ApplyState(); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!FShowing) FLink.Modified();
  });
  ShowField();
}

TDataMemo::~TDataMemo() { FLink.SetDataSource(nullptr); }

void TDataMemo::keyPressEvent(QKeyEvent* event) {
  if (ChangesText(event, true) && !FLink.Edit()) {
    event->ignore();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TDataMemo::focusOutEvent(QFocusEvent* event) {
  UpdateRecordOnLeave(FLink);
  QPlainTextEdit::focusOutEvent(event);
}

void TDataMemo::ShowField() {
  ApplyState();
  const QString shown = FieldText(FLink.Field());
  // Entering edit mode shows the record again just before a key changes the text: an unchanged text keeps
  // the caret and the selection the key acts on.
  if (shown == toPlainText()) return;
  FShowing = true;
  setPlainText(shown);
  FShowing = false;
}

void TDataMemo::WriteField() {
  WriteFieldText(FLink.Field(), toPlainText());
}

void TDataMemo::ApplyState() {
  const bool readOnly = !FLink.CanModify();
  setReadOnly(readOnly);
  ShowReadOnlyLook(this, readOnly);
}

}  // namespace norvex
