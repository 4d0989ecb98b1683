/*
 * Holds what the data-aware controls share: null and empty text stand for each other in both
 * directions.
 */
#include "hq/ui/data_control.h"

#include <QPalette>
#include <QWidget>

#include "platform/dataset/field.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

QString FieldText(const TField* field) {
  return field == nullptr || field->IsNull() ? QString() : QString::fromStdString(field->AsString());
}

void WriteFieldText(TField* field, const QString& text) {
  const std::string value = text.toStdString();
  if (value.empty()) {
    field->Clear();
  } else {
    field->SetAsString(value);
  }
}

void UpdateRecordOnLeave(TFieldDataLink& link) {
  GuardSlot([&link] {
    try {
      link.UpdateRecord();
    } catch (...) {
      // Reset comes before the rethrow, so the field's value is back on show when GuardSlot gets
      // the error.
      link.Reset();
      throw;
    }
  });
}

void ShowReadOnlyLook(QWidget* control, bool readOnly) {
  QPalette look = control->palette();
  // A default palette supplies both brushes, so the normal look returns without having been saved.
  look.setBrush(QPalette::Base, readOnly ? QPalette().brush(QPalette::Window) : QPalette().brush(QPalette::Base));
  control->setPalette(look);
}

}  // namespace norvex
