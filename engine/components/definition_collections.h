#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"

namespace norvex {

class TNORVEXTable;

enum TIndexCompression : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

// One field of a table with the engine's extra attributes. FieldNo is the field's number in the table, 0 for
// a field not yet in it. Sizes follow the field size rule (CheckTypeSize): setting DataType sets the type's
// default size.
class TNORVEXFieldDef : public TNamedCollectionItem {
 public:
  explicit TNORVEXFieldDef(TCollection* collection) : TNamedCollectionItem(collection) {}
  // Checks the size for the type first; the type and size are kept as given.
  TNORVEXFieldDef(TCollection* collection, const std::string& name, TFieldType dataType, int32_t size,
                  bool required, const std::string& defaultValue, const std::string& minValue,
                  const std::string& maxValue, const std::string& description, TFieldCharCase charCase,
                  uint8_t compression, int32_t fieldNo);

  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t value) { FFieldNo = value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value);
  int32_t Size() const { return FSize; }
  void SetSize(int32_t value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return (FAttributes & (1u << faRequired)) != 0; }
  void SetRequired(bool value);
  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& value) { FDefaultValue = value; Changed(false); }
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(const std::string& value) { FMinValue = value; Changed(false); }
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& value) { FMaxValue = value; Changed(false); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& value) { FDescription = value; Changed(false); }
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase value) { FCharCase = value; Changed(false); }
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t value) { FCompression = value; Changed(false); }

  // The field class for the type; none outside a field definition collection.
  TFieldClass FieldClass() const;
  // A field of FieldClass named fieldName (else the definition's name), sized, required and read-only as the
  // definition says, bound to the table: "Field '%s' is of an unknown type" without a class.
  TField* CreateField(TComponent* owner, const std::string& fieldName = {});

  // From a platform field definition (number, name, type, size, attributes) or another TNORVEXFieldDef.
  void Assign(const TCollectionItem& source) override;
  // Into a platform field definition: number, name, type, size, precision 0, attributes.
  void AssignTo(TFieldDef& dest) const;

 private:
  int32_t FFieldNo = 0;
  int32_t FSize = 0;
  TFieldType FDataType = ftUnknown;
  TFieldAttributes FAttributes = 0;
  std::string FDefaultValue;
  std::string FMinValue;
  std::string FMaxValue;
  std::string FDescription;
  TFieldCharCase FCharCase = fcNoChange;
  uint8_t FCompression = 0;
};

class TNORVEXFieldDefs : public TDefCollection {
 public:
  explicit TNORVEXFieldDefs(TNORVEXTable* table);

  TNORVEXFieldDef* Items(int index) const { return static_cast<TNORVEXFieldDef*>(GetItem(index)); }
  TNORVEXFieldDef* AddFieldDef() { return static_cast<TNORVEXFieldDef*>(TCollection::Add()); }
  TNORVEXFieldDef* InsertFieldDef(int position);
  // "Field name missing" for an empty name. The short form gives number 0.
  TNORVEXFieldDef* Add(const std::string& name, TFieldType dataType, int32_t size = 0, bool required = false,
                       const std::string& defaultValue = {}, const std::string& minValue = {},
                       const std::string& maxValue = {}, const std::string& description = {},
                       TFieldCharCase charCase = fcNoChange, uint8_t compression = 0);
  TNORVEXFieldDef* Add(int32_t fieldNo, const std::string& name, TFieldType dataType, int32_t size, bool required,
                       const std::string& defaultValue, const std::string& minValue, const std::string& maxValue,
                       const std::string& description, TFieldCharCase charCase, uint8_t compression);
  TNORVEXFieldDef* Insert(int position, int32_t fieldNo, const std::string& name, TFieldType dataType,
                          int32_t size, bool required, const std::string& defaultValue, const std::string& minValue,
                          const std::string& maxValue, const std::string& description, TFieldCharCase charCase,
                          uint8_t compression);
  // "Field '%s' not found" when there is none.
  TNORVEXFieldDef* Find(const std::string& name) const;
  // The collection's own Update(item) stays callable beside this one.
  using TDefCollection::Update;
  // Brings the table's field definitions up to date (reading the table when they are not).
  void Update();

 private:
  TNORVEXTable* FTable;
};

// One index of a table with the engine's attributes.
class TNORVEXIndexDef : public TNamedCollectionItem {
 public:
  explicit TNORVEXIndexDef(TCollection* collection) : TNamedCollectionItem(collection) {}
  TNORVEXIndexDef(TCollection* collection, const std::string& name, const std::string& fields,
                  TIndexOptions options, const std::string& descFields, TIndexCompression compression,
                  bool noKeyStatistics);

  // Empty for an expression index. Setting a list ends the expression form.
  std::string Fields() const;
  void SetFields(const std::string& value);
  const std::string& FieldExpression() const { return FFieldExpression; }
  const std::string& DescFields() const { return FDescFields; }
  // A non-empty list turns ixDescending on.
  void SetDescFields(const std::string& value);
  TIndexOptions Options() const { return FOptions; }
  // ixDescending without descending fields makes every field descending.
  void SetOptions(TIndexOptions value);
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression value) { FCompression = value; Changed(false); }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool value) { FNoKeyStatistics = value; Changed(false); }

  std::string GetDisplayName() const override;
  // From a platform index definition (no compression, key statistics kept) or another TNORVEXIndexDef.
  void Assign(const TCollectionItem& source) override;
  void AssignTo(TIndexDef& dest) const;

 private:
  std::string FFieldExpression;
  std::string FDescFields;
  TIndexOptions FOptions = 0;
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TNORVEXIndexDefs : public TDefCollection {
 public:
  explicit TNORVEXIndexDefs(TNORVEXTable* table);

  TNORVEXIndexDef* Items(int index) const { return static_cast<TNORVEXIndexDef*>(GetItem(index)); }
  TNORVEXIndexDef* AddIndexDef() { return static_cast<TNORVEXIndexDef*>(TCollection::Add()); }
  // "Duplicate index name '%s'" for a name present ignoring case.
  TNORVEXIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options,
                       const std::string& descFields = {}, TIndexCompression compression = icNone,
                       bool noKeyStatistics = false);
  // "Index '%s' not found" when there is none.
  TNORVEXIndexDef* Find(const std::string& name) const;
  // The first index whose field list equals the list ignoring case, else the first that begins with it (up
  // to a ";" or its end); expression indexes and, when asked, case-sensitive ones are skipped. Null for none.
  TNORVEXIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
  // The same without the case condition; "No index for fields '%s'" for none.
  TNORVEXIndexDef* FindIndexForFields(const std::string& fields);
  // The collection's own Update(item) stays callable beside this one.
  using TDefCollection::Update;
  // Reads the table's index definitions when they are not up to date.
  void Update();

 private:
  TNORVEXTable* FTable;
};

}  // namespace norvex
