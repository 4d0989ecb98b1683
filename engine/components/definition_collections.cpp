/*
 * Holds the editable descriptions of a table's fields and indexes, and copies them to and from the
 * platform's TFieldDef and TIndexDef. The collections create definitions and fill them through the
 * setters, while Assign and the long constructors write the members directly and so bypass what
 * the setters do on the side. The order of setter calls matters: a field's type goes before its
 * size, and an index's field lists go before its options. Both collections carry an Updated flag
 * that guards reading the table. GetIndexForFields brings the index list up to date itself,
 * whereas the Find methods search the list as it stands.
 */
#include "engine/components/definition_collections.h"

#include <memory>

#include "engine/components/table_component.h"
#include "engine/components/type_maps.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Gives the size a field takes when its type is set. Types that are not listed get 0, for example
// ftInteger and ftMemo.
int32_t DefaultSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return 20;
    case ftBCD: return 4;
    case ftBytes:
    case ftVarBytes: return 16;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
  }
}

// Runs the collection's update bracket around a change of several values.
class TUpdateBracket {
 public:
  // A definition can stand outside a collection, so a null collection is accepted and the bracket
  // then does nothing.
  explicit TUpdateBracket(TCollection* collection) : FCollection(collection) {
    if (FCollection) FCollection->BeginUpdate();
  }
  // Ending the update in the destructor closes the bracket on an early return and on an exception
  // too, so BeginUpdate and EndUpdate stay paired.
  ~TUpdateBracket() {
    if (FCollection) FCollection->EndUpdate();
  }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

 private:
  TCollection* FCollection;
};

}  // namespace

// ---- TNORVEXFieldDef ----

TNORVEXFieldDef::TNORVEXFieldDef(TCollection* collection, const std::string& name, TFieldType dataType,
                                 int32_t size, bool required, const std::string& defaultValue,
                                 const std::string& minValue, const std::string& maxValue,
                                 const std::string& description, TFieldCharCase charCase, uint8_t compression,
                                 int32_t fieldNo)
    : TNamedCollectionItem(nullptr) {
  // The base is built without a collection and the size is checked first, so a refused size throws
  // before the item has joined anything. The name and values are also in place by the time
  // SetCollection runs at the end.
  CheckTypeSize(dataType, static_cast<uint16_t>(size));
  FDataType = dataType;
  FSize = size;
  if (required) FAttributes = static_cast<TFieldAttributes>(1u << faRequired);
  FDefaultValue = defaultValue;
  FMinValue = minValue;
  FMaxValue = maxValue;
  FDescription = description;
  FCharCase = charCase;
  FCompression = compression;
  FFieldNo = fieldNo;
  SetName(name);
  SetCollection(collection);
}

// Replaces the size as well as the type: a definition of size 7 that is set to ftString ends with
// size 20. A caller with a size of its own must therefore set it after the type.
void TNORVEXFieldDef::SetDataType(TFieldType value) {
  FDataType = value;
  FSize = DefaultSize(value);
  Changed(false);
}

void TNORVEXFieldDef::SetSize(int32_t value) {
  FSize = value;
  Changed(false);
  // The check needs a known type, so a size can be set while the type is still ftUnknown. Size 0
  // is accepted here for any type, while the long constructor checks 0 like any other size.
  if (FDataType != ftUnknown && FSize != 0) CheckTypeSize(FDataType, static_cast<uint16_t>(FSize));
}

void TNORVEXFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed(false);
}

void TNORVEXFieldDef::SetRequired(bool value) {
  // Only the faRequired bit is changed; the other attributes, such as faReadonly and faFixed, keep
  // their values.
  const auto bit = static_cast<TFieldAttributes>(1u << faRequired);
  SetAttributes(value ? static_cast<TFieldAttributes>(FAttributes | bit)
                      : static_cast<TFieldAttributes>(FAttributes & ~bit));
}

TFieldClass TNORVEXFieldDef::FieldClass() const {
  // A definition without a collection also ends here, because dynamic_cast of a null pointer gives
  // null.
  if (dynamic_cast<TNORVEXFieldDefs*>(Collection()) == nullptr) return nullptr;
  return DefaultFieldClass(FDataType);
}

TField* TNORVEXFieldDef::CreateField(TComponent* owner, const std::string& fieldName) {
  const TFieldClass fieldClass = FieldClass();
  if (fieldClass == nullptr) throw EDatabaseError(QuotedMessage("Field '%s' is of an unknown type", Name()));
  // The unique_ptr owns the field while it is being set up, so an exception from a setter destroys
  // it. The raw pointer leaves through release once the last step is done.
  std::unique_ptr<TField> field(fieldClass(nullptr));
  field->SetSize(FSize);
  field->SetFieldName(fieldName.empty() ? Name() : fieldName);
  field->SetRequired(Required());
  field->SetReadOnly((FAttributes & (1u << faReadonly)) != 0);
  // Fixed length applies to string fields alone. Either the faFixed attribute or the type
  // ftFixedChar turns it on, so a ftFixedChar definition without the attribute still gives a fixed
  // field.
  if (auto* text = dynamic_cast<TStringField*>(field.get())) {
    text->SetFixedChar((FAttributes & (1u << faFixed)) != 0 || FDataType == ftFixedChar);
  }
  // The cast needs no check: FieldClass returned a class, which it does only when the collection
  // is a TNORVEXFieldDefs.
  auto* defs = static_cast<TNORVEXFieldDefs*>(Collection());
  field->SetDataSet(defs->DataSet());
  if (owner) owner->InsertComponent(field.get());
  return field.release();
}

// Copies by writing the members, since SetDataType would replace the copied size with the type's
// default. One Changed call then reports the whole copy.
void TNORVEXFieldDef::Assign(const TCollectionItem& source) {
  if (const auto* def = dynamic_cast<const TNORVEXFieldDef*>(&source)) {
    TUpdateBracket bracket(Collection());
    SetName(def->Name());
    FFieldNo = def->FFieldNo;
    FSize = def->FSize;
    FDataType = def->FDataType;
    FAttributes = def->FAttributes;
    FDefaultValue = def->FDefaultValue;
    FMinValue = def->FMinValue;
    FMaxValue = def->FMaxValue;
    FDescription = def->FDescription;
    FCharCase = def->FCharCase;
    FCompression = def->FCompression;
    Changed(false);
    return;
  }
  // A platform definition supplies number, name, type, size and attributes. The default, minimum,
  // maximum, description, character case and compression of this definition keep the values they
  // had.
  if (const auto* def = dynamic_cast<const TFieldDef*>(&source)) {
    TUpdateBracket bracket(Collection());
    FFieldNo = def->FieldNo();
    SetName(def->Name());
    FDataType = def->DataType();
    FSize = def->Size();
    FAttributes = def->Attributes();
    Changed(false);
    return;
  }
  TNamedCollectionItem::Assign(source);
}

void TNORVEXFieldDef::AssignTo(TFieldDef& dest) const {
  // The bracket is on the destination's collection, as that is the one being changed. The type is
  // passed before the size, the same order this class's own setters need.
  TUpdateBracket bracket(dest.Collection());
  dest.SetFieldNo(FFieldNo);
  dest.SetName(Name());
  dest.SetDataType(FDataType);
  dest.SetSize(FSize);
  dest.SetPrecision(0);
  dest.SetAttributes(FAttributes);
  dest.SetInternalCalcField(false);
}

// ---- TNORVEXFieldDefs ----

TNORVEXFieldDefs::TNORVEXFieldDefs(TNORVEXTable* table)
    : TDefCollection(table, [](TCollection* c) { return new TNORVEXFieldDef(c); }), FTable(table) {}

TNORVEXFieldDef* TNORVEXFieldDefs::InsertFieldDef(int position) {
  // A new item goes to the end; the list is rebuilt with it at the position.
  TNORVEXFieldDef* def = AddFieldDef();
  // After the append the new item's index is Count() - 1, so a position equal to that needs no
  // move. A negative position or one past the end leaves the definition last.
  if (position >= 0 && position < Count() - 1) {
    std::vector<std::unique_ptr<TNORVEXFieldDef>> moved;
    BeginUpdate();
    // Detaching an item shortens the list, so the next one is read at the same position. With A,
    // B, C and new N inserted at 1, moved becomes B, C, N; N returns first, then B and C, giving
    // A, N, B, C.
    while (Count() > position) {
      auto* item = Items(position);
      item->SetCollection(nullptr);
      // A detached item belongs to no collection, so the vector owns it until it is put back.
      moved.emplace_back(item);
    }
    // The new definition was last: it goes back first, the others after it in their order.
    moved.back()->SetCollection(this);
    moved.back().release();
    moved.pop_back();
    // The existing items go back as the same objects, so pointers to definitions held elsewhere
    // stay valid after an insert.
    for (auto& item : moved) item.release()->SetCollection(this);
    EndUpdate();
  }
  return def;
}

TNORVEXFieldDef* TNORVEXFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size, bool required,
                                       const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       TFieldCharCase charCase, uint8_t compression) {
  // A position equal to Count() sends Insert down its append path, without a rebuild of the list.
  return Insert(Count(), 0, name, dataType, size, required, defaultValue, minValue, maxValue, description,
                charCase, compression);
}

TNORVEXFieldDef* TNORVEXFieldDefs::Add(int32_t fieldNo, const std::string& name, TFieldType dataType, int32_t size,
                                       bool required, const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       TFieldCharCase charCase, uint8_t compression) {
  return Insert(Count(), fieldNo, name, dataType, size, required, defaultValue, minValue, maxValue, description,
                charCase, compression);
}

TNORVEXFieldDef* TNORVEXFieldDefs::Insert(int position, int32_t fieldNo, const std::string& name,
                                          TFieldType dataType, int32_t size, bool required,
                                          const std::string& defaultValue, const std::string& minValue,
                                          const std::string& maxValue, const std::string& description,
                                          TFieldCharCase charCase, uint8_t compression) {
  // Thrown before the update begins and before an item exists, so there is nothing to undo.
  if (name.empty()) throw EDatabaseError("Field name missing");
  BeginUpdate();
  TNORVEXFieldDef* def = nullptr;
  try {
    def = position >= Count() ? AddFieldDef() : InsertFieldDef(position);
    def->SetFieldNo(fieldNo);
    def->SetName(name);
    // The type sets its default size and the size argument then replaces it, 0 included. A ftBCD
    // field with size 2 passes through 4 and ends at 2; in the reverse order it would end at 4.
    def->SetDataType(dataType);
    def->SetSize(size);
    def->SetRequired(required);
    def->SetDefaultValue(defaultValue);
    def->SetMinValue(minValue);
    def->SetMaxValue(maxValue);
    def->SetDescription(description);
    def->SetCharCase(charCase);
    def->SetCompression(compression);
  } catch (...) {
    // Removes the half-filled definition, so a failed insert leaves the count as it was. If the
    // creation itself threw, def is still null and delete does nothing.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TNORVEXFieldDef* TNORVEXFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  if (index < 0) throw EDatabaseError(QuotedMessage("Field '%s' not found", name));
  return Items(index);
}

void TNORVEXFieldDefs::Update() {
  // The qualified call reaches the dataset's own platform list rather than this collection. The
  // Updated flag is carried over before the platform's Update and back after it, so both lists
  // agree on whether a read is due. FTable must not be null here.
  TFieldDefs& platform = FTable->TDataSet::FieldDefs();
  platform.SetUpdated(Updated());
  platform.Update();
  SetUpdated(platform.Updated());
}

// ---- TNORVEXIndexDef ----

TNORVEXIndexDef::TNORVEXIndexDef(TCollection* collection, const std::string& name, const std::string& fields,
                                 TIndexOptions options, const std::string& descFields,
                                 TIndexCompression compression, bool noKeyStatistics)
    : TNamedCollectionItem(nullptr),
      FFieldExpression(fields),
      FDescFields(descFields),
      FOptions(options),
      FCompression(compression),
      FNoKeyStatistics(noKeyStatistics) {
  // The values above are stored as given: unlike the setters, the constructor does not link the
  // descending fields with ixDescending. The name is set before the item joins the collection.
  SetName(name);
  SetCollection(collection);
}

std::string TNORVEXIndexDef::Fields() const {
  // The same member holds a field list or an expression, and ixExpression tells which.
  // FieldExpression returns the text in both cases.
  if (FOptions & (1u << ixExpression)) return {};
  return FFieldExpression;
}

void TNORVEXIndexDef::SetFields(const std::string& value) {
  // Equal text is a no-op only for a plain field list. For an expression index the call must go
  // on, because it still has to clear ixExpression.
  if (value == FFieldExpression && (FOptions & (1u << ixExpression)) == 0) return;
  FOptions = static_cast<TIndexOptions>(FOptions & ~(1u << ixExpression));
  FFieldExpression = value;
  Changed(false);
}

void TNORVEXIndexDef::SetDescFields(const std::string& value) {
  if (value == FDescFields) return;
  // An empty list clears the descending fields but leaves ixDescending as it is.
  if (!value.empty()) FOptions = static_cast<TIndexOptions>(FOptions | (1u << ixDescending));
  FDescFields = value;
  Changed(false);
}

void TNORVEXIndexDef::SetOptions(TIndexOptions value) {
  if (value == FOptions) return;
  FOptions = value;
  // Takes the whole field list: "C;D" with ixDescending gives descending fields "C;D". The fields
  // must be set by then, and options equal to the current ones return earlier without this step.
  if ((value & (1u << ixDescending)) && FDescFields.empty()) FDescFields = FFieldExpression;
  Changed(false);
}

std::string TNORVEXIndexDef::GetDisplayName() const {
  if (Name().empty() && (FOptions & (1u << ixPrimary))) return "Primary";
  return TNamedCollectionItem::GetDisplayName();
}

void TNORVEXIndexDef::Assign(const TCollectionItem& source) {
  if (const auto* def = dynamic_cast<const TNORVEXIndexDef*>(&source)) {
    TUpdateBracket bracket(Collection());
    SetName(def->Name());
    FFieldExpression = def->FFieldExpression;
    FDescFields = def->FDescFields;
    FOptions = def->FOptions;
    FCompression = def->FCompression;
    FNoKeyStatistics = def->FNoKeyStatistics;
    Changed(false);
    return;
  }
  if (const auto* def = dynamic_cast<const TIndexDef*>(&source)) {
    TUpdateBracket bracket(Collection());
    SetName(def->Name());
    FFieldExpression = def->Fields();
    FDescFields = def->DescFields();
    FOptions = def->Options();
    // The platform definition has no counterpart for these two, so they are reset rather than kept
    // from the definition's earlier content.
    FCompression = icNone;
    FNoKeyStatistics = false;
    Changed(false);
    return;
  }
  TNamedCollectionItem::Assign(source);
}

void TNORVEXIndexDef::AssignTo(TIndexDef& dest) const {
  TUpdateBracket bracket(dest.Collection());
  dest.SetName(Name());
  // Passes the raw member, since Fields() would give an empty text for an expression index.
  // Options go last, so they overwrite flags that an earlier setter may have changed.
  dest.SetFields(FFieldExpression);
  dest.SetDescFields(FDescFields);
  dest.SetOptions(FOptions);
}

// ---- TNORVEXIndexDefs ----

TNORVEXIndexDefs::TNORVEXIndexDefs(TNORVEXTable* table)
    : TDefCollection(table, [](TCollection* c) { return new TNORVEXIndexDef(c); }), FTable(table) {}

TNORVEXIndexDef* TNORVEXIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                       const std::string& descFields, TIndexCompression compression,
                                       bool noKeyStatistics) {
  // Checked before an item is added, so a duplicate leaves the collection as it was.
  if (IndexOf(name) >= 0) throw EDatabaseError(QuotedMessage("Duplicate index name '%s'", name));
  BeginUpdate();
  TNORVEXIndexDef* def = AddIndexDef();
  def->SetName(name);
  def->SetFields(fields);
  def->SetDescFields(descFields);
  // Keeps the ixDescending that SetDescFields may just have turned on; with options 0 and
  // descending fields "E" the result is ixDescending, not 0. Options must also follow SetFields,
  // which would clear an ixExpression given here.
  def->SetOptions(static_cast<TIndexOptions>(options | (def->Options() & (1u << ixDescending))));
  def->SetCompression(compression);
  def->SetNoKeyStatistics(noKeyStatistics);
  EndUpdate();
  return def;
}

TNORVEXIndexDef* TNORVEXIndexDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  if (index < 0) throw EDatabaseError(QuotedMessage("Index '%s' not found", name));
  return Items(index);
}

TNORVEXIndexDef* TNORVEXIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  // Without caseInsensitive both kinds of index pass; with it, only those marked ixCaseInsensitive
  // do.
  auto usable = [caseInsensitive](const TNORVEXIndexDef* def) {
    if (def->Options() & (1u << ixExpression)) return false;
    return !caseInsensitive || (def->Options() & (1u << ixCaseInsensitive)) != 0;
  };
  // Exact matches get a pass of their own, so an index on "Name" wins over an earlier one on
  // "Name;Qty".
  for (int i = 0; i < Count(); ++i) {
    TNORVEXIndexDef* def = Items(i);
    if (usable(def) && AnsiSameText(def->Fields(), fields)) return def;
  }
  for (int i = 0; i < Count(); ++i) {
    TNORVEXIndexDef* def = Items(i);
    const std::string list = def->Fields();
    // The length test keeps the access to list[fields.size()] below within the text.
    if (!usable(def) || list.size() < fields.size()) continue;
    if (!AnsiSameText(list.substr(0, fields.size()), fields)) continue;
    // The match must end at a field boundary. For "Name", the list "Name;Qty" has ";" at position
    // 4 and fits, while "Namex" has "x" there and does not.
    if (list.size() == fields.size() || list[fields.size()] == ';') return def;
  }
  return nullptr;
}

TNORVEXIndexDef* TNORVEXIndexDefs::FindIndexForFields(const std::string& fields) {
  TNORVEXIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) throw EDatabaseError(QuotedMessage("No index for fields '%s'", fields));
  return def;
}

void TNORVEXIndexDefs::Update() {
  // Does nothing when the list is marked as updated or there is no table, so callers can run it
  // before each lookup.
  if (!Updated() && FTable != nullptr) FTable->UpdateIndexDefs();
}

}  // namespace norvex
