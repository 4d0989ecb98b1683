#pragma once

#include <string>

#include "platform/base/collection.h"
#include "platform/base/field_type.h"
#include "platform/base/variant.h"

namespace norvex {

class TField;

// One parameter of the framework's parameter lists, the form in which a data provider hands statement
// parameters to a data set: a name, a field type, a value (texts in UTF-8) and whether a value was given.
class TParam : public TNamedCollectionItem {
 public:
  using TNamedCollectionItem::TNamedCollectionItem;

  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value) { FDataType = value; }
  const Variant& Value() const { return FValue; }
  // Bound becomes whether a value was given (anything but unassigned).
  void SetValue(const Variant& value);
  bool Bound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  // Null or unassigned.
  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  // Null; Bound stays.
  void Clear() { FValue = Variant::Null(); }

  // A field's type (a fixed-length text field gives ftFixedChar) with the value given; Bound becomes True.
  void AssignFieldValue(const TField& field, const Variant& value);
  // From another TParam: type, value, Bound and name.
  void Assign(const TCollectionItem& source) override;

 private:
  TFieldType FDataType = ftUnknown;
  Variant FValue;
  bool FBound = false;
};

// An owned, ordered list of parameters; names compare ignoring case and may repeat.
class TParams : public TCollection {
 public:
  TParams();

  TParam* Items(int index) const { return static_cast<TParam*>(GetItem(index)); }
  TParam* CreateParam(TFieldType type, const std::string& name);
  // The first parameter of that name, or null.
  TParam* FindParam(const std::string& name) const;
  // The same; EDatabaseError "Parameter '%s' not found" when there is none.
  TParam* ParamByName(const std::string& name) const;
};

}  // namespace norvex
