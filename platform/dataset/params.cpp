/*
 * Fills, copies and looks up the parameters a data set receives, keeping type, value and bound
 * flag in step. The list creates its items through its own factory, which makes the casts to
 * TParam valid.
 */
#include "platform/dataset/params.h"

#include "engine/foundation/exceptions.h"
#include "platform/dataset/field.h"

namespace norvex {

void TParam::SetValue(const Variant& value) {
  FValue = value;
  // A null value counts as given; only an unassigned one leaves the parameter unbound.
  FBound = !value.IsEmpty();
}

void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  const auto* text = dynamic_cast<const TStringField*>(&field);
  FDataType = text != nullptr && text->FixedChar() ? ftFixedChar : field.DataType();
  // Bound is set regardless here, so an unassigned value is stored as null, a value that counts as
  // given.
  FValue = value.IsEmpty() ? Variant::Null() : value;
  FBound = true;
}

void TParam::Assign(const TCollectionItem& source) {
  const auto* param = dynamic_cast<const TParam*>(&source);
  if (param == nullptr) {
    TNamedCollectionItem::Assign(source);
    return;
  }
  if (param == this) return;
  FDataType = param->FDataType;
  FValue = param->FValue;
  FBound = param->FBound;
  SetName(param->Name());
}

TParams::TParams() : TCollection([](TCollection* c) { return new TParam(c); }) {}

TParam* TParams::CreateParam(TFieldType type, const std::string& name) {
  auto* param = static_cast<TParam*>(Add());
  param->SetName(name);
  param->SetDataType(type);
  return param;
}

TParam* TParams::FindParam(const std::string& name) const { return static_cast<TParam*>(FindItem(name)); }

TParam* TParams::ParamByName(const std::string& name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) throw EDatabaseError("Parameter '" + name + "' not found");
  return param;
}

}  // namespace norvex
