/*
 * Builds and looks up the cursor's own list of field definitions, which is separate from the
 * table's. GetPhysicalFields fills it with copies of the table's fields, and SetFieldMapping
 * replaces it with a given set of columns. SetDefaultFieldMapping keeps the list and renews its
 * origins. Both mapping methods place expression fields behind the table's record and then resize
 * the record buffers, so record size, offsets and buffers change together.
 */
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

}  // namespace

TNORVEXFieldDefinition& TNORVEXCursor::GetFieldDefinition(int32_t fieldPos) const {
  // While the structure is altered, fields are addressed by their numbers.
  if (FAlteringStructure) return GetFieldDefinitionByNumber(fieldPos);
  return GetFieldDefinitionByPos(fieldPos);
}

// Positions count from 1, so position 1 is element 0. An empty slot raises the same error as a
// position outside the list.
TNORVEXFieldDefinition& TNORVEXCursor::GetFieldDefinitionByPos(int32_t fieldPos) const {
  if (fieldPos < 1 || fieldPos > static_cast<int32_t>(FFieldDefinitions.size()) ||
      !FFieldDefinitions[static_cast<size_t>(fieldPos - 1)])
    RaiseCursorError(NORVEX_OUTOFRANGE, std::to_string(fieldPos));
  return *FFieldDefinitions[static_cast<size_t>(fieldPos - 1)];
}

TNORVEXFieldDefinition& TNORVEXCursor::GetFieldDefinitionByName(const std::string& fieldName) const {
  const std::string name = TrimText(fieldName);
  for (const auto& field : FFieldDefinitions)
    if (field && SameText(field->FieldName, name)) return *field;
  RaiseCursorError(NORVEX_OUTOFRANGE, fieldName);
}

void TNORVEXCursor::FreeFieldDefinitions() { FFieldDefinitions.clear(); }

// Fills a field's origin as a stored table's field shows it: table and field name, number, database.
static void FillOrigin(TNORVEXFieldDefinition& field, const std::string& tableName, const std::string& database) {
  // Built from table and field name, such as "staff.Name", and cut to 100 characters.
  field.FieldOrigin = Cut(tableName + "." + field.FieldName, 100);
  field.OriginFieldNum = field.FieldNum;
  field.FieldDatabaseOrigin = Cut(database, 100);
}

void TNORVEXCursor::GetPhysicalFields() {
  // The loop below only ever raises these flags, so they must be cleared first or an earlier
  // table's answers would remain.
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  FreeFieldDefinitions();
  const uint16_t count = FTableManager->GetFieldCount();
  const bool onServer = FDatabaseManager.GetEngineManager().Server() != nullptr;
  const std::string database = onServer ? FDatabaseManager.Name() : FDatabaseManager.Directory();
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition* stored = FTableManager->GetFieldDefinitionByPos(pos);
    // A missing stored definition becomes a default one instead of being skipped, so positions
    // still match the table's and the list stays as long as FFieldCount says.
    auto field = std::make_unique<TNORVEXFieldDefinition>(stored != nullptr ? *stored : TNORVEXFieldDefinition());
    // The copy would otherwise share the token tree of the stored definition.
    field->ExpressionTokens = nullptr;
    if (field->DataType == NORVEX_INTEGER && field->SubType == NORVEX_SUBTYPE_AUTOINC) FHasAutoIncFields = true;
    if (field->Required || !field->Minimum.empty() || !field->Maximum.empty()) FHasValidityChecks = true;
    if (!field->Default.empty()) FHasDefaultValues = true;
    // An ordinary table gets a full origin, and a result set without a source table only the field
    // number. A result set with a source table keeps the origin copied from the stored definition.
    if (!FResultSet)
      FillOrigin(*field, FTableName, database);
    else if (!FSourceTable)
      field->OriginFieldNum = field->FieldNum;
    FFieldDefinitions.push_back(std::move(field));
  }
  FFieldCount = count;
}

void TNORVEXCursor::SetFieldMapping(uint16_t fieldCount, const TNORVEXFieldDefinition* definitions) {
  std::vector<TNORVEXFieldDefinition> copies(definitions, definitions + fieldCount);
  // Works on copies while the old list is still in place, so an exception thrown here leaves the
  // cursor's fields as they were.
  VerifyFieldInformation(false, fieldCount, copies.data(), true);
  FreeFieldDefinitions();
  FHasExpressionFields = false;
  uint32_t recordSize = FTableManager != nullptr ? static_cast<uint32_t>(FTableManager->GetRecordSize()) : 0;
  for (TNORVEXFieldDefinition& field : copies) {
    // Expression fields are laid out behind the table's record, each with one extra byte for its
    // flag. With a 40-byte record, fields of 4 and 10 bytes get offsets 40 and 45, and the record
    // grows to 56. Other fields keep their Offset and so read straight from the stored part.
    if (field.ExpressionField) {
      FHasExpressionFields = true;
      field.Offset = static_cast<uint16_t>(recordSize);
      recordSize += field.DataSize + 1u;
    }
    FFieldDefinitions.push_back(std::make_unique<TNORVEXFieldDefinition>(field));
  }
  FFieldCount = fieldCount;
  FRecordSize = static_cast<uint16_t>(recordSize);
  SizeRecordBuffers();
}

void TNORVEXCursor::SetDefaultFieldMapping() {
  uint32_t recordSize = FTableManager != nullptr ? static_cast<uint32_t>(FTableManager->GetRecordSize()) : 0;
  const bool onServer = FDatabaseManager.GetEngineManager().Server() != nullptr;
  const std::string database = onServer ? FDatabaseManager.Name() : FDatabaseManager.Directory();
  FHasExpressionFields = false;
  // Same layout as in SetFieldMapping, but on the definitions already in the list. Every field's
  // origin is overwritten, that of expression fields too.
  for (auto& field : FFieldDefinitions) {
    if (field->ExpressionField) {
      FHasExpressionFields = true;
      field->Offset = static_cast<uint16_t>(recordSize);
      recordSize += field->DataSize + 1u;
    }
    FillOrigin(*field, FTableName, database);
  }
  FRecordSize = static_cast<uint16_t>(recordSize);
  SizeRecordBuffers();
}

}  // namespace norvex
