/*
 * Keeps the named descriptions from which a data set makes its fields and describes its indexes.
 * Lookups go through one search that ignores case, and the collections raise EDatabaseError when
 * it finds nothing. Setters store the value and then report the change, which clears Updated and
 * reaches the data set as DefChanged; code that refills a collection must therefore mark it up to
 * date last. A field definition becomes a live field in CreateField, bound to the data set its
 * collection belongs to.
 */
#include "platform/dataset/field_defs.h"

#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"
#include "platform/dataset/dataset.h"

namespace norvex {

namespace {

// Puts the name in place of the first %s, so "Field '%s' not found" with CODE gives "Field 'CODE'
// not found". A %s inside the name itself stays as it is, and a format without one comes back
// unchanged.
std::string DefinitionErrorText(const char* format, const std::string& name) {
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace

// ---- TDefCollection ----

int TDefCollection::IndexOf(const std::string& name) const {
  // The first match wins when two items share a name; an item of a class that carries no name is
  // passed over.
  for (int i = 0; i < Count(); ++i) {
    auto* item = dynamic_cast<TNamedCollectionItem*>(GetItem(i));
    if (item && AnsiSameText(item->Name(), name)) return i;
  }
  return -1;
}

void TDefCollection::ItemsChanged() { FUpdated = false; }

void TDefCollection::Update(TCollectionItem* item) {
  // A detached copy is built with a null data set and then has nobody to tell.
  if (FDataSet) FDataSet->DefChanged(this);
}

// ---- TFieldDef ----

void TFieldDef::SetDataType(TFieldType value) {
  FDataType = value;
  Changed(false);
}

void TFieldDef::SetSize(int32_t value) {
  FSize = value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  // faRequired is 2, so its bit is 4: attributes of 2 become 6 when set and 2 again when cleared.
  SetAttributes(value ? (FAttributes | (1u << faRequired)) : (FAttributes & ~(1u << faRequired)));
}

TField* TFieldDef::CreateField(TComponent* owner) {
  auto* defs = dynamic_cast<TFieldDefs*>(Collection());
  TDataSet* dataSet = defs ? defs->DataSet() : nullptr;
  const TFieldClass fieldClass = DefaultFieldClass(FDataType);
  if (!fieldClass) throw EDatabaseError(DefinitionErrorText("Field '%s' is of an unknown type", Name()));
  // Made without an owner, so the unique_ptr alone holds the field and frees it if a later step
  // throws.
  std::unique_ptr<TField> field(fieldClass(nullptr));
  // A size of 0 leaves a text field with the size its constructor gave it; fields of other classes
  // take the 0.
  if (FSize != 0 || dynamic_cast<TStringField*>(field.get()) == nullptr) field->SetSize(FSize);
  field->SetFieldName(Name());
  field->SetRequired(Required());
  field->SetReadOnly((FAttributes & (1u << faReadonly)) != 0);
  if (auto* text = dynamic_cast<TStringField*>(field.get())) {
    text->SetFixedChar(text->FixedChar() || (FAttributes & (1u << faFixed)) != 0);
  }
  // Binding comes after name, size and flags, so the data set receives a finished field.
  if (dataSet) field->SetDataSet(dataSet);
  if (owner) owner->InsertComponent(field.get());
  // With a null owner the caller must delete the field.
  return field.release();
}

void TFieldDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TFieldDef*>(&source);
  if (!def) {
    TNamedCollectionItem::Assign(source);
    return;
  }
  TCollection* owner = Collection();
  if (owner) owner->BeginUpdate();
  // The members are written directly, so one Changed at the end covers them all.
  FFieldNo = def->FFieldNo;
  SetName(def->Name());
  FDataType = def->FDataType;
  FSize = def->FSize;
  FPrecision = def->FPrecision;
  FAttributes = def->FAttributes;
  FInternalCalcField = def->FInternalCalcField;
  Changed(false);
  if (owner) owner->EndUpdate();
}

// ---- TFieldDefs ----

TFieldDefs::TFieldDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, [](TCollection* c) { return new TFieldDef(c); }) {}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size, bool required) {
  // Checked before BeginUpdate, so a refused name leaves neither an item nor an open update
  // behind.
  if (name.empty()) throw EDatabaseError("Field name missing");
  BeginUpdate();
  TFieldDef* def = AddFieldDef();
  def->SetName(name);
  def->SetDataType(dataType);
  def->SetSize(size);
  def->SetRequired(required);
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  if (index < 0) throw EDatabaseError(DefinitionErrorText("Field '%s' not found", name));
  return Items(index);
}

void TFieldDefs::Update() {
  if (DataSet()) DataSet()->InitFieldDefs();
}

TFieldDef* TFieldDefList::Find(const std::string& name) const {
  const int index = FDefs.IndexOf(name);
  return index < 0 ? nullptr : FDefs.Items(index);
}

// ---- TIndexDef ----

void TIndexDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TIndexDef*>(&source);
  if (!def) {
    TNamedCollectionItem::Assign(source);
    return;
  }
  TCollection* owner = Collection();
  if (owner) owner->BeginUpdate();
  SetName(def->Name());
  FFields = def->FFields;
  FDescFields = def->FDescFields;
  FOptions = def->FOptions;
  Changed(false);
  if (owner) owner->EndUpdate();
}

// ---- TIndexDefs ----

TIndexDefs::TIndexDefs(TDataSet* dataSet)
    : TDefCollection(dataSet, [](TCollection* c) { return new TIndexDef(c); }) {}

void TIndexDefs::Update() {
  // UpdateIndexDefs has to set Updated itself; otherwise the next call asks again.
  if (!Updated() && DataSet()) DataSet()->UpdateIndexDefs();
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  BeginUpdate();
  // The cast holds because the factory given to the constructor makes TIndexDef items.
  auto* def = static_cast<TIndexDef*>(TCollection::Add());
  def->SetName(name);
  def->SetFields(fields);
  def->SetOptions(options);
  EndUpdate();
  return def;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  if (index >= 0) return Items(index);
  throw EDatabaseError(DefinitionErrorText("Index '%s' not found", name));
}

}  // namespace norvex
