// What a data provider asks of a table: its name, indexes, key fields and order, and parameters as a range.

#include <string>

#include "engine/components/table_component.h"
#include "platform/dataset/params.h"

namespace norvex {

namespace {

// Whether an index has fields and every one of them is a field of the data set.
bool AllFieldsExist(const TDataSet& dataSet, const TNORVEXIndexDef& def) {
  const std::string fields = def.Fields();
  if (fields.empty()) return false;
  size_t pos = 0;
  while (pos < fields.size()) {
    const std::string name = ExtractFieldName(fields, pos);
    if (!name.empty() && dataSet.FindField(name) == nullptr) return false;
  }
  return true;
}

bool HasOption(const TNORVEXIndexDef& def, TIndexOption option) { return (def.Options() & OptionBit(option)) != 0; }

}  // namespace

void TNORVEXTable::PSSetCommandText(const std::string& commandText) {
  if (!commandText.empty()) SetTableName(commandText);
}

std::unique_ptr<TIndexDefs> TNORVEXTable::PSGetIndexDefs(TIndexOptions types) {
  FIndexDefs->Update();
  TIndexDefs defs(nullptr);
  for (int i = 0; i < FIndexDefs->Count(); ++i) {
    FIndexDefs->Items(i)->AssignTo(*new TIndexDef(&defs));
  }
  return SelectIndexDefs(defs, types);
}

std::unique_ptr<TIndexDef> TNORVEXTable::PSGetDefaultOrder() {
  FIndexDefs->Update();
  TNORVEXIndexDef* found = nullptr;
  try {
    if (!IndexName().empty()) {
      found = FIndexDefs->Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
      found = FIndexDefs->GetIndexForFields(IndexFieldNames(), false);
    }
  } catch (const EDatabaseError&) {
    // An active index the definitions do not hold gives no order of its own: the fallbacks below decide.
    found = nullptr;
  }
  if (found != nullptr && !AllFieldsExist(*this, *found)) found = nullptr;
  for (TIndexOption option : {ixPrimary, ixUnique}) {
    for (int i = 0; found == nullptr && i < FIndexDefs->Count(); ++i) {
      TNORVEXIndexDef* def = FIndexDefs->Items(i);
      if (HasOption(*def, option) && AllFieldsExist(*this, *def)) found = def;
    }
  }
  if (found == nullptr) return nullptr;
  auto order = std::make_unique<TIndexDef>(nullptr);
  found->AssignTo(*order);
  return order;
}

std::string TNORVEXTable::PSGetKeyFields() {
  std::string keys = TNORVEXDBDataSet::PSGetKeyFields();
  if (!keys.empty() || !Exists()) return keys;
  FIndexDefs->Update();
  for (int i = 0; i < FIndexDefs->Count(); ++i) {
    const TNORVEXIndexDef* def = FIndexDefs->Items(i);
    if (!HasOption(*def, ixUnique)) continue;
    if (FieldCount() == 0 || AllFieldsExist(*this, *def)) return def->Fields();
  }
  return {};
}

void TNORVEXTable::PSSetParams(const TParams& params) {
  if (params.Count() > 0) {
    Open();
    // Start and end of the range take the same values.
    for (bool start : {true, false}) {
      if (start) {
        SetRangeStart();
      } else {
        SetRangeEnd();
      }
      for (int i = 0; i < params.Count(); ++i) {
        const TParam* param = params.Items(i);
        TField* field = param->Name().empty() ? IndexFields(i) : FieldByName(param->Name());
        field->SetValue(param->Value());
      }
      SetKeyFieldCount(params.Count());
    }
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

}  // namespace norvex
