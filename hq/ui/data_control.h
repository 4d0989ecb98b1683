#pragma once

#include <QString>

#include <string>

#include "hq/ui/field_data_link.h"

class QWidget;

namespace norvex {

// What every data-aware control has: its link to one field of its data source's current record. The control
// derives from its widget first and from this second, and lets go of the source in its own destructor.
class TFieldBinding {
 public:
  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  TDataSource* DataSource() const { return FLink.DataSource(); }
  void SetDataField(const std::string& name) { FLink.SetFieldName(name); }
  const std::string& DataField() const { return FLink.FieldName(); }
  TField* Field() const { return FLink.Field(); }
  // Writes a pending change to the field now.
  void UpdateRecord() { FLink.UpdateRecord(); }

 protected:
  TFieldDataLink FLink;
};

// The text a control shows for the field: blank for no field and for null.
QString FieldText(const TField* field);

// Writes a control's text to the field; an empty text clears it.
void WriteFieldText(TField* field, const QString& text);

// Called as a text control loses the focus: its pending change goes into the record. A value the field
// refuses is reported and the field shown again, so the record keeps a value it accepts.
void UpdateRecordOnLeave(TFieldDataLink& link);

// The read-only look: the window's colour behind the text, as a label shows it.
void ShowReadOnlyLook(QWidget* control, bool readOnly);

}  // namespace norvex
