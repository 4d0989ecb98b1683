// Parameters exchanged with the framework's parameter lists, the form a data provider uses.

#include "engine/components/params.h"
#include "platform/dataset/params.h"

namespace norvex {

void TNORVEXParam::Assign(const TParam& source) {
  const TFieldType type = source.DataType();
  const bool null = source.IsNull();
  Variant value = source.Value();
  std::string bytes;
  // A non-empty array that can be read as bytes is stored as a bytes value; an empty array, or one
  // that cannot be read so, goes on as it came.
  if (value.IsArray() && value.ArrayCount() > 0 && value.TryByteArray(bytes)) value = Variant::FromBytes(bytes);
  SetDataType(type);
  if (null) {
    Clear();
  } else {
    SetValue(value);
  }
  // Copied after the value, so the source's flag stands whatever Clear or SetValue did to it.
  SetBound(source.Bound());
  SetName(source.Name());
}

void TNORVEXParam::AssignTo(TParam& dest) const {
  dest.SetDataType(DataType());
  if (IsNull()) {
    dest.Clear();
  } else {
    dest.SetValue(Value());
  }
  dest.SetBound(Bound());
  dest.SetName(Name());
}

}  // namespace norvex
