/*
 * Fills the engine's definition records from a table component's collections. EncodeDefinitions
 * drives the work: it encodes the fields one by one, then the indexes, which refer to fields by
 * number and so need the field definitions to resolve their names. Nothing is kept between calls;
 * a name that cannot be resolved ends the call with an exception.
 */
#include "engine/components/field_definition_encoding.h"

#include "engine/components/type_maps.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"
#include "platform/dataset/dataset_types.h"

namespace norvex {

namespace {

constexpr size_t kNameLength = 60;
constexpr size_t kTextLength = 100;
const char* const kTextIndexName = "Sys Text";

// Cutting after conversion makes the limit count characters; a cut through the UTF-8 text could
// split a multi-byte one.
std::string EngineText(const std::string& text, size_t length) { return UTF8ToAnsi(text).substr(0, length); }

uint16_t FieldLength(const TNORVEXFieldDef& definition) {
  switch (definition.DataType()) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString: return static_cast<uint16_t>(definition.Size());
    // The GUID length is fixed, whatever Size the definition carries.
    case ftGuid: return 38;
    default: return 0;
  }
}

// The key field number of a name of an index field list.
int16_t KeyFieldNumber(const TNORVEXFieldDefs& fieldDefs, const std::string& name) {
  // The two reserved names are tested before the lookup, so a field definition with such a name is
  // not reached from an index.
  if (AnsiSameText(name, "RecordID")) return NORVEX_RECORD_ID_FIELD;
  if (AnsiSameText(name, "RecordHash")) return NORVEX_RECORD_HASH_FIELD;
  return static_cast<int16_t>(fieldDefs.Find(name)->FieldNo());
}

}  // namespace

TNORVEXFieldDefinition EncodeFieldDefinition(const TNORVEXFieldDef& definition) {
  TNORVEXFieldDefinition field;
  field.FieldNum = static_cast<uint16_t>(definition.FieldNo());
  field.FieldName = EngineText(definition.Name(), kNameLength);
  FieldTypeToNative(definition.DataType(), field.DataType, field.SubType);
  field.Length = FieldLength(definition);
  // For BCD the Size means places, not length, so Size 4 gives Decimals 4 and Length 0.
  if (definition.DataType() == ftBCD) field.Decimals = static_cast<uint8_t>(definition.Size() & 0xFF);
  field.Required = definition.Required();
  field.Default = EngineText(definition.DefaultValue(), kTextLength);
  field.Minimum = EngineText(definition.MinValue(), kTextLength);
  field.Maximum = EngineText(definition.MaxValue(), kTextLength);
  field.Description = EngineText(definition.Description(), kTextLength);
  field.CharCase = static_cast<uint8_t>(definition.CharCase());
  field.Compression = definition.Compression();
  return field;
}

int CountFieldNames(const std::string& fields) {
  int count = 0;
  size_t pos = 0;
  // ExtractFieldName moves pos past the name and its separator, which is what ends the loop.
  while (pos < fields.size()) {
    ExtractFieldName(fields, pos);
    ++count;
  }
  return count;
}

TNORVEXIndexDefinition EncodeIndexDefinition(const TNORVEXFieldDefs& fieldDefs, const std::string& name,
                                             const std::string& fields, TIndexOptions options,
                                             const std::string& descFields, TIndexCompression compression,
                                             bool noKeyStatistics) {
  TNORVEXIndexDefinition index;
  index.IndexName = EngineText(name, kNameLength);
  index.KeyUnique = (options & (1u << ixUnique)) != 0;
  index.KeyDescending = (options & (1u << ixDescending)) != 0;
  index.KeyCaseInsensitive = (options & (1u << ixCaseInsensitive)) != 0;
  size_t pos = 0;
  int count = 0;
  // Names past the maximum are neither stored nor looked up.
  while (pos < fields.size() && count < NORVEX_MAX_KEY_FIELDS) {
    index.KeyFields[static_cast<size_t>(count++)] = KeyFieldNumber(fieldDefs, ExtractFieldName(fields, pos));
  }
  index.KeyFieldCount = static_cast<uint8_t>(count);
  // The second list is read from its own start; pos still holds the end of the key list.
  pos = 0;
  while (pos < descFields.size()) {
    // Matching goes by number, so spelling differences in case do not matter. A known field
    // outside the key sets no flag, but an unknown name still raises.
    const int16_t number = KeyFieldNumber(fieldDefs, ExtractFieldName(descFields, pos));
    for (int k = 0; k < count; ++k) {
      if (index.KeyFields[static_cast<size_t>(k)] == number) index.KeyDescendingFields[static_cast<size_t>(k)] = true;
    }
  }
  index.KeyCompressionType = static_cast<uint8_t>(compression);
  index.NoKeyStatistics = noKeyStatistics;
  return index;
}

void EncodeDefinitions(const TNORVEXFieldDefs& fieldDefs, const TNORVEXIndexDefs& indexDefs,
                       const std::string& textIndexFields, TNORVEXTableStructure& structure) {
  structure.Fields.clear();
  structure.Fields.reserve(static_cast<size_t>(fieldDefs.Count()));
  for (int i = 0; i < fieldDefs.Count(); ++i) structure.Fields.push_back(EncodeFieldDefinition(*fieldDefs.Items(i)));
  // Clears what an earlier use of the structure left in slots that are not written below.
  structure.Indexes.fill(TNORVEXIndexDefinition{});
  const bool primary = indexDefs.Count() > 0 && (indexDefs.Items(0)->Options() & (1u << ixPrimary)) != 0;
  // Two definitions fill slots 0 and 1 with IndexCount 1 when the first is primary, else slots 1
  // and 2 with IndexCount 2.
  const int first = primary ? 0 : 1;
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const TNORVEXIndexDef& d = *indexDefs.Items(i);
    structure.Indexes[static_cast<size_t>(first + i)] = EncodeIndexDefinition(
        fieldDefs, d.Name(), d.Fields(), d.Options(), d.DescFields(), d.Compression(), d.NoKeyStatistics());
  }
  structure.IndexCount = static_cast<uint8_t>(primary ? indexDefs.Count() - 1 : indexDefs.Count());
  structure.Indexes[NORVEX_INDEX_POS_TEXT] =
      EncodeIndexDefinition(fieldDefs, kTextIndexName, textIndexFields, 0, {}, icFull, true);
}

}  // namespace norvex
