/*
 * Keeps the list of declared custom functions and turns it into the definitions the engine reads
 * at activation. Items whose names match ignoring case resolve through FunctionRef to the first of
 * them, and reads and writes of name and result type go to that item. The resolved pointer is
 * cached in each item and dropped by ClearReferences when an item or the list changes. Setters
 * require an inactive engine before they write, and GetNativeBuffer validates the declarations as
 * it fills the slots.
 */
#include "engine/components/functions.h"

#include <algorithm>
#include <cctype>

#include "engine/components/engine_instance.h"
#include "engine/components/runtime.h"
#include "engine/components/type_maps.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

void CheckEngineInactive() { EngineInstance().CheckInactive(); }


}  // namespace

// ---- Parameters ----

void TNORVEXFunctionParam::SetDataType(TFieldType value) {
  // An unchanged value returns before the check, so writing the same type again is accepted even
  // while the engine is active.
  if (value == FDataType) return;
  CheckEngineInactive();
  FDataType = value;
  Changed(false);
}

void TNORVEXFunctionParam::Assign(const TCollectionItem& source) {
  auto* param = dynamic_cast<const TNORVEXFunctionParam*>(&source);
  if (param == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  CheckEngineInactive();
  FDataType = param->FDataType;
  Changed(false);
}

TNORVEXNativeDataType TNORVEXFunctionParam::GetNativeDataType() const {
  TNORVEXNativeDataType type = 0;
  TNORVEXNativeSubType subType = 0;
  FieldTypeToNative(FDataType, type, subType);
  return type;
}

TNORVEXNativeSubType TNORVEXFunctionParam::GetNativeSubType() const {
  TNORVEXNativeDataType type = 0;
  TNORVEXNativeSubType subType = 0;
  FieldTypeToNative(FDataType, type, subType);
  return subType;
}

TNORVEXFunctionParams::TNORVEXFunctionParams(TNORVEXFunction* owner)
    : TCollection([](TCollection* c) { return new TNORVEXFunctionParam(c); }), FOwner(owner) {}

void TNORVEXFunctionParams::Assign(const TCollection& source) {
  CheckEngineInactive();
  TCollection::Assign(source);
}

TNORVEXFunctionParam* TNORVEXFunctionParams::CreateFunctionParam(TFieldType dataType) {
  // Checked before Add, so a refusal while the engine is active leaves no stray parameter in the
  // list.
  CheckEngineInactive();
  auto* param = static_cast<TNORVEXFunctionParam*>(Add());
  param->SetDataType(dataType);
  return param;
}

bool TNORVEXFunctionParams::IsEqual(const TNORVEXFunctionParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(*other.Items(i))) return false;
  return true;
}

// ---- Functions ----

TNORVEXFunction::TNORVEXFunction(TCollection* collection)
    : TCollectionItem(collection), FFunctionParams(std::make_unique<TNORVEXFunctionParams>(this)) {}

TNORVEXFunction::~TNORVEXFunction() = default;

// A nameless or listless item stands for itself. Otherwise the search takes the lowest matching
// index and, for a listed item, finds at least that item. The result stays cached until
// ClearReferences, so a change of FName must be followed by Changed.
TNORVEXFunction* TNORVEXFunction::FunctionRef() {
  if (FFunctionRef == nullptr) {
    auto* list = dynamic_cast<TNORVEXFunctions*>(Collection());
    FFunctionRef = list != nullptr && !FName.empty() ? list->FunctionByName(FName) : this;
  }
  return FFunctionRef;
}

TFieldType TNORVEXFunction::ResultType() { return FunctionRef()->FResultType; }

void TNORVEXFunction::SetResultType(TFieldType value) {
  // The type is written to the first namesake: declaring "twice" as ftString after "Twice" as
  // ftInteger makes both ftString.
  TNORVEXFunction* ref = FunctionRef();
  if (value == ref->FResultType) return;
  CheckEngineInactive();
  ref->FResultType = value;
  Changed(false);
}

std::string TNORVEXFunction::Name() { return FunctionRef()->FName; }

void TNORVEXFunction::SetName(const std::string& value) {
  TNORVEXFunction* ref = FunctionRef();
  if (value == ref->FName) return;
  CheckEngineInactive();
  ref->FName = value;
  Changed(true);
}

void TNORVEXFunction::SetFunctionParamsList(const TNORVEXFunctionParams& value) { FFunctionParams->Assign(value); }

bool TNORVEXFunction::IsEqual(TNORVEXFunction& other) {
  return Name() == other.Name() && ResultType() == other.ResultType();
}

void TNORVEXFunction::Assign(const TCollectionItem& source) {
  auto* function = dynamic_cast<const TNORVEXFunction*>(&source);
  if (function == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  CheckEngineInactive();
  auto& from = const_cast<TNORVEXFunction&>(*function);
  // A target without a name resolves to itself, so the type lands in this item. Named first, it
  // could resolve to an earlier namesake and the type would be written there instead.
  SetResultType(from.ResultType());
  SetName(from.Name());
  SetFunctionParamsList(from.Params());
}

std::string TNORVEXFunction::GetDisplayName() const {
  return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

TNORVEXNativeDataType TNORVEXFunction::GetNativeResultType() {
  TNORVEXNativeDataType type = 0;
  TNORVEXNativeSubType subType = 0;
  FieldTypeToNative(ResultType(), type, subType);
  return type;
}

TNORVEXNativeSubType TNORVEXFunction::GetNativeResultSubType() {
  TNORVEXNativeDataType type = 0;
  TNORVEXNativeSubType subType = 0;
  FieldTypeToNative(ResultType(), type, subType);
  return subType;
}

TNORVEXFunctions::TNORVEXFunctions(TComponent* owner)
    : TCollection([](TCollection* c) { return new TNORVEXFunction(c); }), FOwner(owner) {}

TNORVEXFunction* TNORVEXFunctions::Items(int index) const {
  // Namesakes yield the same pointer: with "Twice" and "twice" listed, index 1 answers item 0.
  // GetItem reaches the item itself.
  return static_cast<TNORVEXFunction*>(GetItem(index))->FunctionRef();
}

void TNORVEXFunctions::ClearReferences() {
  // An item being constructed is already listed but not yet a function.
  for (int i = 0; i < Count(); ++i)
    if (auto* function = dynamic_cast<TNORVEXFunction*>(GetItem(i))) function->FFunctionRef = nullptr;
}

void TNORVEXFunctions::Update(TCollectionItem* item) {
  ClearReferences();
  TCollection::Update(item);
}

// A cached reference may point to another item of the list, so it has to go when items come or go:
// its target may be deleted, or a different item may now be first.
void TNORVEXFunctions::ItemsChanged() { ClearReferences(); }

void TNORVEXFunctions::Assign(const TCollection& source) {
  CheckEngineInactive();
  TCollection::Assign(source);
  ClearReferences();
}

TNORVEXFunction* TNORVEXFunctions::CreateFunction(TFieldType resultType, const std::string& functionName) {
  CheckEngineInactive();
  auto* function = static_cast<TNORVEXFunction*>(Add());
  // The name comes first because it settles which item SetResultType writes to. In the other order
  // a namesake's type would stay in the new item, where ResultType would not look.
  function->SetName(functionName);
  function->SetResultType(resultType);
  return function;
}

bool TNORVEXFunctions::IsEqual(const TNORVEXFunctions& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(*other.Items(i))) return false;
  return true;
}

TNORVEXFunction* TNORVEXFunctions::FindFunction(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    auto* function = dynamic_cast<TNORVEXFunction*>(GetItem(i));
    // Reads FName directly: Name would resolve through FunctionRef, which calls back into this
    // search and would recurse without end.
    if (function != nullptr && AnsiSameText(function->FName, name)) return function;
  }
  return nullptr;
}

TNORVEXFunction* TNORVEXFunctions::FunctionByName(const std::string& name) const {
  TNORVEXFunction* function = FindFunction(name);
  if (function == nullptr) throw EDatabaseError("Function '" + name + "' not found");
  return function;
}

uint16_t TNORVEXFunctions::GetNativeBuffer(TNORVEXFunctionDefinitions& definitions) const {
  if (Count() > NORVEX_MAX_FUNCTIONS) {
    auto* extra = static_cast<TNORVEXFunction*>(GetItem(NORVEX_MAX_FUNCTIONS));
    throw EDatabaseError("Too many custom functions: function '" + extra->Name() + "' is one more than " +
                         std::to_string(NORVEX_MAX_FUNCTIONS));
  }
  for (int i = 0; i < Count(); ++i) {
    auto* item = static_cast<TNORVEXFunction*>(GetItem(i));
    // Name, result type and parameters are all taken from the reference, so each namesake fills
    // its own slot with the same definition. A second "twice" with two parameters still yields the
    // first one's single parameter.
    TNORVEXFunction* ref = item->FunctionRef();
    auto definition = std::make_unique<TNORVEXFunctionDefinition>();
    definition->FunctionName = ref->FName.substr(0, 128);
    FieldTypeToNative(ref->FResultType, definition->ResultType, definition->ResultSubType);
    if (definition->ResultType == 0)
      throw EDatabaseError("No function result type for function '" + ref->FName + "'");
    const TNORVEXFunctionParams& params = ref->Params();
    // Must precede the 8-bit cast, which could wrap a large count, and the loop, which would write
    // past the last parameter slot.
    if (params.Count() > NORVEX_MAX_FUNCTION_PARAMS)
      throw EDatabaseError("Too many parameters for function '" + ref->FName + "'");
    definition->ParamCount = static_cast<uint8_t>(params.Count());
    for (int p = 0; p < params.Count(); ++p) {
      TNORVEXParamDefinition& slot = definition->ParamDefinitions[static_cast<size_t>(p)];
      FieldTypeToNative(params.Items(p)->DataType(), slot.DataType, slot.SubType);
      if (slot.DataType == 0)
        throw EDatabaseError("Function parameter data type missing for function '" + ref->FName + "'");
    }
    // A definition is stored only once complete. When a later item raises, the slots filled before
    // it keep their definitions.
    definitions[static_cast<size_t>(i)] = std::move(definition);
  }
  return static_cast<uint16_t>(Count());
}

}  // namespace norvex
