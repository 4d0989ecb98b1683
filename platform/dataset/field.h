#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/numeric_utils.h"
#include "platform/base/component.h"
#include "platform/base/field_type.h"
#include "platform/base/streams.h"
#include "platform/base/variant.h"
#include "platform/dataset/dataset_types.h"

namespace norvex {

class TDataSet;

// A field of a data set: one column of its records, read and written through the data set's active buffer.
//
// Values travel in the record form of the engine: DataSize() bytes as the record holds them (text as
// zero-terminated Windows-1252, a Boolean as a 16-bit word, a date as a 32-bit day number with 0001-01-01 as
// day 1, a time as 32-bit milliseconds since midnight, a date-time as a double of day number x 86,400,000 +
// milliseconds, currency as a double, bytes as they are, BCD as the 34-byte decimal record). The data set
// moves those bytes (GetFieldData, SetFieldData) and its DataConvert turns the forms that differ from the
// field's natural value (dates and times as days since 1899-12-30, BCD as currency) one way or the other.
// Null is separate from the bytes. Text crosses the As* accessors as UTF-8.
//
// A calculated field is kept after the record by the subclass: a presence byte, then DataSize() bytes, at
// Offset() within the calculated part.
class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType dataType);
  ~TField() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Adds the field to a data set's fields (or takes it out with nullptr). The data set must be closed.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& value) { FFieldName = value; }
  int32_t FieldNo() const { return FFieldNo; }
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind value) { FFieldKind = value; }
  int32_t Size() const { return FSize; }
  virtual void SetSize(int32_t value) { FSize = value; }
  int32_t Offset() const { return FOffset; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // The label shown to users: the display label when set, else the field name.
  const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& value) { FDisplayLabel = value; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return FOrigin; }
  void SetOrigin(const std::string& value) { FOrigin = value; }

  // Bytes of the record form (0 for BLOB fields, which are read through streams).
  virtual int32_t DataSize() const = 0;
  bool IsBlob() const { return IsBlobFieldType(FDataType); }

  // Called with the field before a new value is stored (the field already reads the new value); raising
  // refuses the value.
  std::function<void(TField&)> OnValidate;
  // Called after a value was stored.
  std::function<void(TField&)> OnChange;

  // Record-form access. GetData answers false for null (and leaves the buffer alone); SetData with nullptr
  // writes null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  bool IsNull() const { return !GetData(nullptr); }
  virtual void Clear() { SetData(nullptr); }

  // The value as a variant (Null when null) and the accessors built on it; null reads as 0, "" or False.
  virtual Variant Value() const = 0;
  virtual void SetValue(const Variant& value) = 0;
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value) { SetValue(Variant(value)); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetValue(Variant(value)); }
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetValue(Variant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(Variant(value)); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value) { SetValue(Variant::FromCurrency(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(Variant(value)); }
  double AsDateTime() const;
  void SetAsDateTime(double value) { SetValue(Variant::FromDate(value)); }

  // The value of the record before the edit, and the value being written.
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);

  // Runs OnValidate with `buffer` (record form, nullptr for null) as the field's value for the time of the
  // call. Called by the data set's SetFieldData.
  void Validate(const void* buffer);
  // Runs OnChange. Called by the data set after a stored value changed.
  void Change();

 protected:
  // Reads the natural form into `buffer` (NaturalSize() bytes); false for null.
  bool GetNatural(void* buffer) const;
  void SetNatural(const void* buffer);
  // Bytes of the natural form; differs from DataSize() only where the data set converts.
  virtual int32_t NaturalSize() const { return DataSize(); }
  virtual bool NeedsConversion() const { return false; }
  // "'value' is not a valid value for field 'name'".
  [[noreturn]] void InvalidValue(const std::string& text) const;
  // Converts a variant, turning a failed conversion into InvalidValue.
  Variant Convert(const Variant& value, TVarType type) const;

 private:
  friend class TDataSet;
  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  int32_t FFieldNo = 0;
  TFieldType FDataType;
  TFieldKind FFieldKind = fkData;
  int32_t FSize = 0;
  int32_t FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  std::string FDisplayLabel;
  std::string FOrigin;
  const void* FValidating = nullptr;  // the value under validation
  bool FIsValidating = false;
};

// Text (ftString, ftFixedChar, ftWideString): Size characters, zero-terminated. A value longer than Size is cut.
// A fixed-length field reads its trailing blanks as the record holds them.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType dataType = ftString);
  int32_t DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return FFixedChar; }
  void SetFixedChar(bool value) { FFixedChar = value; }
  Variant Value() const override;
  void SetValue(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;

 private:
  bool FFixedChar = false;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner) : TStringField(owner, ftWideString) {}
};

// A GUID as its 38-character text "{...}".
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
  void SetValue(const Variant& value) override;
};

// Integers held in 16, 32 or 64 bits, signed or not.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType dataType = ftInteger);
  int32_t DataSize() const override;
  Variant Value() const override;
  void SetValue(const Variant& value) override;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint) {}
};

// A Boolean held as a 16-bit word; any non-zero word reads True.
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  int32_t DataSize() const override { return 2; }
  Variant Value() const override;
  void SetValue(const Variant& value) override;
  std::string AsString() const override;
};

// A double; the currency field reads its value as currency.
class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType dataType = ftFloat);
  int32_t DataSize() const override { return 8; }
  Variant Value() const override;
  void SetValue(const Variant& value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
  Variant Value() const override;
};

// A decimal: the 34-byte record, read and written as currency through DataConvert. Size is the number of
// places.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner);
  int32_t DataSize() const override { return 34; }
  Variant Value() const override;
  void SetValue(const Variant& value) override;

 protected:
  int32_t NaturalSize() const override { return 8; }
  bool NeedsConversion() const override { return true; }
};

// Dates, times and date-times: natural values are days since 1899-12-30 with the time as fraction.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType dataType = ftDateTime);
  int32_t DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
  Variant Value() const override;
  void SetValue(const Variant& value) override;
  std::string AsString() const override;

 protected:
  int32_t NaturalSize() const override { return 8; }
  bool NeedsConversion() const override { return true; }
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// Fixed-length bytes (ftBytes, ftVarBytes): Size bytes as the record holds them; a shorter value is padded
// with zero bytes, a longer one cut. Value is a byte array (written from a byte array or 8-bit bytes);
// AsString shows the bytes read as Windows-1252 text.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType dataType = ftBytes);
  int32_t DataSize() const override { return Size(); }
  Variant Value() const override;
  void SetValue(const Variant& value) override;
  std::string AsString() const override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
};

// A BLOB (ftBlob, ftMemo, ftGraphic, ...): read and written whole through the data set's BLOB stream;
// AsString and Value carry its raw bytes (a memo converts them, below).
// Modified says that a stream wrote to the BLOB of the current record; the data set closes such BLOBs and
// clears the flag when the record is posted, cancelled or deleted.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType dataType = ftBlob);
  int32_t DataSize() const override { return 0; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // The whole BLOB as raw bytes, and a replacement of it.
  std::string AsBytes() const;
  void SetAsBytes(const std::string& bytes);

  Variant Value() const override;
  void SetValue(const Variant& value) override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  void Clear() override;

 private:
  bool FModified = false;
};

// Text kept in a BLOB as Windows-1252: AsString and Value read and write UTF-8.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  Variant Value() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// The field class of each type: a maker of a new field, or nullptr for a type without one.
using TFieldClass = TField* (*)(TComponent* owner);
TFieldClass DefaultFieldClass(TFieldType type);

}  // namespace norvex
