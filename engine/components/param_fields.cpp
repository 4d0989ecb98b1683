// Parameters taken from and given to data set fields.

#include "engine/components/params.h"
#include "platform/base/code_page.h"
#include "platform/dataset/field.h"

namespace norvex {

namespace {

// Text crosses fields as UTF-8 and is held by parameters as 8-bit text.
bool IsTextField(const TField& field) {
  return dynamic_cast<const TStringField*>(&field) != nullptr || dynamic_cast<const TMemoField*>(&field) != nullptr;
}

}  // namespace

void TNORVEXParam::AssignFieldValue(const TField& field, const Variant& value) {
  TFieldType type = field.DataType();
  if (const auto* text = dynamic_cast<const TStringField*>(&field); text != nullptr && text->FixedChar()) {
    type = ftFixedChar;
  } else if (field.DataType() == ftMemo && field.Size() > 512) {
    type = ftString;
  }
  SetDataType(type);
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
  } else if (IsTextField(field)) {
    SetValue(Variant::FromBytes(UTF8ToAnsi(value.AsString())));
  } else {
    SetValue(value);
  }
  SetBound(true);
}

void TNORVEXParam::AssignField(const TField& field) {
  AssignFieldValue(field, field.Value());
  SetName(field.FieldName());
}

void TNORVEXParam::AssignTo(TField& field) const {
  if (IsNull()) {
    field.Clear();
  } else if (IsTextField(field)) {
    field.SetAsString(AsString());
  } else {
    field.SetValue(Value());
  }
}

}  // namespace norvex
