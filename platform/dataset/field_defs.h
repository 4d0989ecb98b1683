#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/collection.h"
#include "platform/base/component.h"
#include "platform/base/field_type.h"

namespace norvex {

class TDataSet;
class TField;

// Attributes of a field definition, as bits 1 << value.
enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = uint8_t;

// A collection of definitions that belongs to a data set: Updated says whether it reflects the data set's
// source. Every change of its items clears the flag and tells the data set (DefChanged).
class TDefCollection : public TCollection {
 public:
  TDefCollection(TDataSet* dataSet, TItemFactory factory) : TCollection(std::move(factory)), FDataSet(dataSet) {}

  TDataSet* DataSet() const { return FDataSet; }
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Position of the item of that name ignoring case, or -1.
  int IndexOf(const std::string& name) const;

 protected:
  void ItemsChanged() override;
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

// The description of one field of a data set: what a default field is made from.
class TFieldDef : public TNamedCollectionItem {
 public:
  using TNamedCollectionItem::TNamedCollectionItem;

  int32_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(int32_t value) { FFieldNo = value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType value);
  int32_t Size() const { return FSize; }
  void SetSize(int32_t value);
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t value) { FPrecision = value; Changed(false); }
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool value) { FInternalCalcField = value; Changed(false); }
  bool Required() const { return (FAttributes & (1u << faRequired)) != 0; }
  void SetRequired(bool value);

  // A field of the class the owning data set uses for the type, with this definition's name, size, required
  // and read-only flags, owned by `owner` and bound to the data set. An unknown type raises
  // EDatabaseError "Field '%s' is of an unknown type".
  TField* CreateField(TComponent* owner);

  // Copies another TFieldDef (number, name, type, size, precision, attributes, internal-calculated flag).
  void Assign(const TCollectionItem& source) override;

 private:
  int32_t FFieldNo = 0;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  TFieldAttributes FAttributes = 0;
  bool FInternalCalcField = false;
};

// The field definitions of a data set; Update reads them when they are not up to date.
class TFieldDefs : public TDefCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);

  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(GetItem(index)); }
  TFieldDef* AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }
  TFieldDef* Add(const std::string& name, TFieldType dataType, int32_t size = 0, bool required = false);
  // The definition of that name (ignoring case), or EDatabaseError "Field '%s' not found".
  TFieldDef* Find(const std::string& name) const;

  // The collection's own Update(item) stays callable beside this one.
  using TDefCollection::Update;
  // Reads the definitions from the data set when they are not up to date.
  void Update();
};

// A lookup over the field definitions that answers none for a name it does not know.
class TFieldDefList {
 public:
  explicit TFieldDefList(const TFieldDefs& defs) : FDefs(defs) {}
  int Count() const { return FDefs.Count(); }
  TFieldDef* Find(const std::string& name) const;

 private:
  const TFieldDefs& FDefs;
};

// Options of an index definition, as bits 1 << value.
enum TIndexOption : uint8_t {
  ixPrimary = 0, ixUnique = 1, ixDescending = 2, ixCaseInsensitive = 3, ixExpression = 4, ixNonMaintained = 5
};
using TIndexOptions = uint8_t;

// A plain index definition: name, key fields and descending fields (names separated by ";"), options.
class TIndexDef : public TNamedCollectionItem {
 public:
  using TNamedCollectionItem::TNamedCollectionItem;

  const std::string& Fields() const { return FFields; }
  void SetFields(const std::string& value) { FFields = value; Changed(false); }
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::string& value) { FDescFields = value; Changed(false); }
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions value) { FOptions = value; Changed(false); }

  void Assign(const TCollectionItem& source) override;

 private:
  std::string FFields;
  std::string FDescFields;
  TIndexOptions FOptions = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  explicit TIndexDefs(TDataSet* dataSet);

  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(GetItem(index)); }
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // The definition of that name (ignoring case), or EDatabaseError "Index '%s' not found".
  TIndexDef* Find(const std::string& name) const;
  // The collection's own Update(item) stays callable beside this one.
  using TDefCollection::Update;
  // Asks the data set to bring its index definitions up to date when they are not.
  void Update();
};

}  // namespace norvex
