#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/native_params.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/numeric_utils.h"
#include "platform/base/collection.h"
#include "platform/base/component.h"
#include "platform/base/field_type.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"
#include "platform/base/variant.h"

namespace norvex {

class TField;
class TNORVEXDataSet;
class TNORVEXQuery;
class TNORVEXTable;
class TParam;

class TNORVEXParams;

// One named, typed value handed to the engine: a query's parameter marker, a server procedure's argument or
// result, a custom function's argument.
//
// Same-name parameters: a parameter with a name that belongs to a collection stands for the first parameter
// of that collection with the same name (ignoring case); DataType, the value, IsNull and Bound all act on that
// one, so markers with one name share one value. A parameter without a name or collection stands for itself.
// The reference is cached and dropped by every change of the collection (add, delete, rename, clear).
//
// Texts at this interface are UTF-8; string values are held as 8-bit text (the engine's code page).
class TNORVEXParam : public TNamedCollectionItem {
 public:
  explicit TNORVEXParam(TCollection* collection);

  TNORVEXParams* Params() const;
  TNORVEXParam* ParamRef() const;

  TFieldType DataType() const { return ParamRef()->FDataType; }
  // At run time the value is discarded; while the owner is designed a value converts to the type, or is
  // discarded when it does not.
  void SetDataType(TFieldType type);
  Variant Value() const { return ParamRef()->FData; }
  void SetValue(const Variant& value);
  bool Bound() const { return ParamRef()->FBound; }
  void SetBound(bool value) { ParamRef()->FBound = value; }
  bool IsNull() const;
  // Null and unassigned (Bound stays).
  void Clear();
  // Same variant kind, equal values (unless unassigned), name, type, nullness and Bound.
  bool IsEqual(const TNORVEXParam& other) const;

  // Typed access. The getters answer 0, False, 0.0 or "" for a null parameter and otherwise convert the value
  // (EVariantError when it does not convert); the setters set the type named and then the value.
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  double AsFloat() const;
  void SetAsFloat(double value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value);
  Currency AsBCD() const;
  void SetAsBCD(Currency value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int32_t AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(int32_t value);
  int32_t AsWord() const { return AsInteger(); }
  void SetAsWord(int32_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  // Date-times are days since 1899-12-30 with the time as fraction.
  double AsDateTime() const;
  void SetAsDateTime(double value);
  double AsDate() const { return AsDateTime(); }
  void SetAsDate(double value);
  double AsTime() const { return AsDateTime(); }
  void SetAsTime(double value);
  // "True" or "False" for a Boolean parameter.
  std::string AsString() const;
  void SetAsString(const std::string& value);
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& value);
  // Raw 8-bit bytes.
  std::string AsBlob() const;
  void SetAsBlob(const std::string& bytes);
  // Writing keeps the type.
  std::string Text() const { return AsString(); }
  void SetText(const std::string& value);

  // ---- Value bytes (the native buffer's forms) ----
  // Size of the value: 8-bit length + 1 for texts, the byte count for bytes and BLOB kinds, the fixed size
  // otherwise. An unknown or unsupported type raises EDatabaseError.
  int64_t GetDataSize() const;
  // Writes GetDataSize bytes.
  void GetData(uint8_t* buffer) const;
  // Reads a value of this parameter's type from size bytes (EDatabaseError when they do not hold one). Bytes
  // and varbytes parameters are left as they are.
  void SetData(const uint8_t* buffer, size_t size);
  // The bytes as a BLOB (the type becomes ftBlob).
  void SetBlobData(const uint8_t* buffer, size_t size);

  uint8_t GetNativeDataType() const;
  uint8_t GetNativeSubType() const;
  int64_t GetNativeDataSize() const;
  void SetNativeDataType(uint8_t dataType, uint8_t subType);

  // ---- Copies ----
  // From another parameter: type, then null or value, Bound, name.
  void Assign(const TCollectionItem& source) override;
  // A string list's text as a memo.
  void Assign(const TStrings& source);
  // What the object writes to a stream, as a graphic.
  void Assign(IStreamPersist& source);
  // A field's value and name. The type is the field's, except that a fixed-length text field gives
  // ftFixedChar and a memo field longer than 512 ftString; Bound becomes True.
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const Variant& value);
  // The field's value becomes this parameter's.
  void AssignTo(TField& field) const;

  // ---- Copies with tables and queries ----
  // A data set's records travel as the engine's record stream, held as raw bytes in a BLOB parameter (never
  // converted as text): Assign takes the table's visible records (the type becomes ftBlob), AssignTo loads
  // this parameter's bytes into the table (a query: into its open live result).
  void Assign(TNORVEXTable& source);
  void AssignTo(TNORVEXTable& dest) const;
  void Assign(TNORVEXQuery& source);
  void AssignTo(TNORVEXQuery& dest) const;

  // ---- Files and streams ----
  void LoadFromFile(const std::string& fileName, TFieldType blobType);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromStream(TStream& stream, TFieldType blobType);
  void SaveToStream(TStream& stream) const;

  std::string GetDisplayName() const override;

  // ---- The framework's parameters (provider support) ----
  // From one: type, then null or value (a non-empty array becomes the 8-bit string of its bytes), Bound, name.
  void Assign(const TParam& source);
  // To one: type, null or value, Bound, name.
  void AssignTo(TParam& dest) const;

 private:
  friend class TNORVEXParams;
  // The value as 8-bit text (empty when null).
  std::string AnsiText() const;
  // Whether a string type travels as a memo BLOB (more than 512 bytes of 8-bit text).
  bool IsLongString() const;
  // The record stream of a table or a query.
  void AssignDataSet(TNORVEXDataSet& source);
  void AssignToDataSet(TNORVEXDataSet& dest) const;
  [[noreturn]] void TypeError() const;
  void GetNativeData(uint8_t* slot, TNORVEXNativeParams& buffer, uint16_t offset) const;
  void PutNativeData(const uint8_t* slot, const TNORVEXFieldDefinition& definition);

  mutable TNORVEXParam* FParamRef = nullptr;  // not owned; valid while FRefGeneration is current
  mutable uint64_t FRefGeneration = 0;
  Variant FData;
  bool FNull = true;
  TFieldType FDataType = ftUnknown;
  bool FBound = false;
};

// The parameters of a query, a server procedure call or a custom function call.
class TNORVEXParams : public TCollection {
 public:
  // The owner (none for handler collections) names the errors and decides the design state.
  explicit TNORVEXParams(TComponent* owner = nullptr);

  TComponent* GetOwner() const { return FOwner; }
  // The same-name reference of item index.
  TNORVEXParam* Items(int index) const;
  TNORVEXParam* GetParam(int index) const { return static_cast<TNORVEXParam*>(GetItem(index)); }
  // Stores a copy of value in item index.
  void SetItem(int index, const TNORVEXParam& value) { GetParam(index)->Assign(value); }

  // Adds a parameter of that name (also when one has it already) and type.
  TNORVEXParam* CreateParam(TFieldType type, const std::string& name);
  TNORVEXParam* FindParam(const std::string& name) const;
  // EDatabaseError "Parameter 'name' not found" when there is none.
  TNORVEXParam* ParamByName(const std::string& name) const;
  // Several names separated by ";" give an array of their values, indexed from 0; one name its value.
  Variant ParamValues(const std::string& names) const;
  void SetParamValues(const std::string& names, const Variant& values);
  void GetParamList(std::vector<TNORVEXParam*>& list, const std::string& names) const;

  // Each parameter of the source with a namesake here is assigned to it.
  void AssignValues(const TNORVEXParams& source);
  bool IsEqual(const TNORVEXParams& other) const;

  // Reads the next statement of the SQL text from the 1-based position: the statement with each parameter
  // marker replaced by "?", the position moved past it (and past the ";" with the blanks and comments after
  // it), line and column moved to the position's. lastLine and lastColumn receive where the statement began.
  // With create, the collection is cleared first and each named marker adds a parameter. Positions, lines and
  // columns count the text's 8-bit characters.
  std::string ParseSQL(const std::string& sql, int32_t& position, int32_t& line, int32_t& column,
                       int32_t& lastLine, int32_t& lastColumn, bool create);

  // Fills the buffer (emptied first) with the parameters, each through its same-name reference; answers the
  // count. Over 1,024 parameters, a value of over 65,535 bytes, a value area of over 65,535 bytes, an unknown
  // or unsupported type raise EDatabaseError before anything is built.
  uint16_t GetNativeBuffer(TNORVEXNativeParams& buffer) const;
  // Replaces the parameters by those of a buffer: count definitions and a value area of valuesSize bytes.
  void PutNativeBuffer(uint16_t count, const TNORVEXFieldDefinition* definitions, const uint8_t* values,
                       size_t valuesSize);
  void PutNativeBuffer(const TNORVEXNativeParams& buffer);

  // The older stored form of the collection (read only). A count, length, type or size that the stream does
  // not hold raises EDatabaseError and leaves the collection empty.
  void ReadData(TStream& stream);

  // Raises EDatabaseError with the owner's name in front of the message.
  [[noreturn]] void Error(const std::string& message) const;

 protected:
  void Update(TCollectionItem* item) override;
  void ItemsChanged() override { ++FGeneration; }

 private:
  friend class TNORVEXParam;
  TComponent* FOwner;
  uint64_t FGeneration = 1;
};

}  // namespace norvex
