#include "hq/ui/data_edit.h"

#include "hq/ui/picture_mask.h"
#include "hq/ui/text_keys.h"

#include <QKeyEvent>
#include <QValidator>

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

// Capitals for whatever reaches the text, typed or pasted.
class TUpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

}  // namespace

TDataEdit::TDataEdit(QWidget* parent) : QLineEdit(parent) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  FLink.OnActiveChange = [this] { ApplyLimits(); };
  FLink.OnEditingChange = [this] { ApplyLimits(); };
  connect(this, &QLineEdit::textEdited, this, [this] { FLink.Modified(); });
  ShowField();
}

TDataEdit::~TDataEdit() { FLink.SetDataSource(nullptr); }

void TDataEdit::SetUpperCase(bool value) {
  FUpperCase = value;
  if (FPictureMask.isEmpty()) ReplaceValidator(value ? new TUpperCaseValidator(this) : nullptr);
}

void TDataEdit::SetPictureMask(const QString& mask) {
  FPictureMask = mask;
  if (!mask.isEmpty()) {
    ReplaceValidator(new TPictureValidator(mask, this));
  } else {
    ReplaceValidator(FUpperCase ? new TUpperCaseValidator(this) : nullptr);
  }
}

void TDataEdit::ReplaceValidator(QValidator* validator) {
  const QValidator* old = this->validator();
  setValidator(validator);
  if (old != nullptr && old->parent() == this) delete old;
}

void TDataEdit::SetMaxLength(int value) {
  FMaxLength = value;
  ApplyLimits();
}

void TDataEdit::SetReadOnlyBox(bool value) {
  FReadOnlyBox = value;
  ApplyLimits();
}

void TDataEdit::keyPressEvent(QKeyEvent* event) {
  if (FReadOnlyBox && ChangesText(event, false)) {
    event->ignore();
    return;
  }
  // The data set enters edit mode before the key changes the text: entering it shows the record again.
  if (ChangesText(event, false) && !FLink.Edit()) {
    event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TDataEdit::focusOutEvent(QFocusEvent* event) {
  // A value the field refuses is reported and the field shown again, so the record keeps a value it accepts.
  UpdateRecordOnLeave(FLink);
  QLineEdit::focusOutEvent(event);
}

void TDataEdit::ShowField() {
  ApplyLimits();
  const QString shown = FieldText(FLink.Field());
  // Entering edit mode shows the record again just before a key changes the text: an unchanged text keeps
  // the caret and the selection the key acts on.
  // (An upper-case edit holds the text in capitals.)
  if ((FUpperCase ? shown.toUpper() : shown) != text()) setText(shown);
  setModified(false);
}

void TDataEdit::WriteField() {
  WriteFieldText(FLink.Field(), text());
}

void TDataEdit::ApplyLimits() {
  TField* field = FLink.Field();
  int length = FMaxLength;
  if (length == 0 && field != nullptr &&
      (field->DataType() == ftString || field->DataType() == ftFixedChar || field->DataType() == ftWideString)) {
    length = field->Size();
  }
  // Setting the limit sets the text again, losing the caret and the selection: only a new limit is set.
  const int limit = length > 0 ? length : 32767;
  if (limit != maxLength()) setMaxLength(limit);
  const bool readOnly = FReadOnlyBox || !FLink.CanModify();
  setReadOnly(readOnly);
  ShowReadOnlyLook(this, readOnly);
}

}  // namespace norvex
