/*
 * Finds a cursor's field definitions, moves values between record buffers and callers, and
 * recomputes expression fields. In a record a normal field takes one flag byte at its Offset, 0
 * for blank, with its data right behind; a pseudo field is read as data without a flag. GetField
 * and GetPhysicalField choose a definition through FieldForValue and share ReadFieldValue, while
 * PutField and PutPhysicalField share WriteFieldValue. Writing a stored field ends in
 * CalculateExpressionFields, whose evaluation calls back into EvaluateCalculatedFieldData for
 * field operands. FCalculatingFields, raised during that callback, keeps a second pass or a nested
 * callback from starting.
 */
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file.h"

namespace norvex {

namespace {

constexpr uint8_t kCharCaseLower = 1;
constexpr uint8_t kCharCaseUpper = 2;

// Pseudo fields have no flag byte and are not writable through a cursor, so ReadFieldValue and
// both Put methods test for them first.
bool IsPseudoField(int32_t fieldNum) { return fieldNum == NORVEX_RECORD_ID_FIELD || fieldNum == NORVEX_RECORD_HASH_FIELD; }

// The characters of a string value: up to its terminator, never more than the field holds.
size_t BoundedLength(const void* text, uint16_t dataSize) {
  // The last byte is left for the terminator: a DataSize of 20 gives at most 19 characters. Zero
  // is answered first, because 0 - 1u would wrap to a huge limit.
  return dataSize == 0 ? 0 : strnlen(static_cast<const char*>(text), dataSize - 1u);
}

// Out of line, so that the lookups that call it on every row need no frame for the message.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseFieldOutOfRange(const TNORVEXCursor& cursor, int32_t field) {
  cursor.RaiseCursorError(NORVEX_OUTOFRANGE, std::to_string(field));
}

}  // namespace

// ---- Definitions ----

TNORVEXFieldDefinition& TNORVEXCursor::GetFieldDefinitionByNumber(int32_t fieldNum) const {
  // FieldNum is compared as a signed 16-bit number, so a negative fieldNum can match as well.
  for (const auto& field : FFieldDefinitions)
    if (static_cast<int16_t>(field->FieldNum) == fieldNum) return *field;
  RaiseCursorError(NORVEX_OUTOFRANGE, std::to_string(fieldNum));
}

bool TNORVEXCursor::FieldExists(const std::string& nameOfField) const {
  const std::string name = TrimText(nameOfField);
  for (const auto& field : FFieldDefinitions)
    if (SameText(field->FieldName, name)) return true;
  return false;
}

TNORVEXFieldDefinition& TNORVEXCursor::GetPhysicalFieldDefinitionByPos(int32_t fieldIndex) const {
  TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByPos(fieldIndex);
  if (field == nullptr) RaiseFieldOutOfRange(*this, fieldIndex);
  return *field;
}

// The table manager answers an unknown number with null; it is turned into NORVEX_OUTOFRANGE here,
// so callers can use the reference without a check.
TNORVEXFieldDefinition& TNORVEXCursor::GetPhysicalFieldDefinitionByNumber(int32_t fieldNum) const {
  TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(fieldNum);
  if (field == nullptr) RaiseFieldOutOfRange(*this, fieldNum);
  return *field;
}

TNORVEXFieldDefinition& TNORVEXCursor::GetPhysicalFieldDefinitionByName(const std::string& nameOfField) const {
  TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByName(TrimText(nameOfField));
  if (field == nullptr) RaiseCursorError(NORVEX_OUTOFRANGE, nameOfField);
  return *field;
}

int32_t TNORVEXCursor::GetPhysicalFieldNumber(const std::string& nameOfField) const {
  return GetPhysicalFieldDefinitionByName(nameOfField).FieldNum;
}

// The argument is a position in normal use but a field number while the structure is altered, the
// same switch that GetFieldDefinition makes for the cursor's own fields.
TNORVEXFieldDefinition& TNORVEXCursor::GetPhysicalFieldDefinition(int32_t fieldNum) const {
  if (FAlteringStructure) return GetPhysicalFieldDefinitionByNumber(fieldNum);
  return GetPhysicalFieldDefinitionByPos(fieldNum);
}

// Goes from the cursor's field to the table's through OriginFieldNum. An unknown name raises, but
// a field without an origin (number 0) gives null, so callers must check the result.
TNORVEXFieldDefinition* TNORVEXCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& nameOfField) const {
  const TNORVEXFieldDefinition& field = GetFieldDefinitionByName(nameOfField);
  if (field.OriginFieldNum == 0) return nullptr;
  return FTableManager->GetFieldDefinitionByNumber(field.OriginFieldNum);
}

// Assigns over the existing object, so references to that definition stay valid. Everything in it
// is replaced, the ExpressionTokens pointer included.
void TNORVEXCursor::UpdateFieldDefinitionByPos(int32_t fieldIndex, const TNORVEXFieldDefinition& definition) {
  GetFieldDefinition(fieldIndex) = definition;
}

void TNORVEXCursor::UpdatePhysicalFieldDefinitionByPos(int32_t fieldIndex, const TNORVEXFieldDefinition& definition) {
  // Called for its range check alone: a bad position raises here, before the table manager is
  // asked to update.
  GetPhysicalFieldDefinitionByPos(fieldIndex);
  FTableManager->UpdateFieldDefinitionByPos(fieldIndex, definition);
}

TNORVEXIndexDefinition& TNORVEXCursor::GetIndexDefinition(int32_t curIndexPos) const {
  return FTableManager->GetIndexDefinition(curIndexPos);
}

uint8_t* TNORVEXCursor::GetCurrentRecordBuffer() const { return FCurrentRecord->Buffer(); }

int32_t TNORVEXCursor::GetPhysicalRecordSize() const { return FTableManager->GetRecordSize(); }
uint16_t TNORVEXCursor::GetPhysicalFieldCount() const { return FTableManager->GetFieldCount(); }
uint16_t TNORVEXCursor::GetBlobFieldCount() const { return FTableManager->GetBlobFieldCount(); }

int64_t TNORVEXCursor::GetTableSize() const {
  // The server's files: one request, which changes nothing of this cursor but its exchange state.
  if (IsRemote()) return const_cast<TNORVEXCursor*>(this)->RemoteTableSize();
  if (!FIsOpen) return 0;
  return GetDataFileSize() + GetIndexFileSize() + GetBlobFileSize();
}

int64_t TNORVEXCursor::GetDataFileSize() const { return FIsOpen ? FTableManager->GetDataFileSize() : 0; }
int64_t TNORVEXCursor::GetIndexFileSize() const { return FIsOpen ? FTableManager->GetIndexFileSize() : 0; }
int64_t TNORVEXCursor::GetBlobFileSize() const { return FIsOpen ? FTableManager->GetBlobFileSize() : 0; }

// ---- Values ----

void TNORVEXCursor::ReadFieldValue(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer,
                                   void* fieldBuffer, bool& isBlank) const {
  const int16_t number = static_cast<int16_t>(field.FieldNum);
  // The value starts at Offset itself, with no flag byte to skip, and is never blank.
  if (IsPseudoField(number)) {
    isBlank = false;
    if (fieldBuffer != nullptr) std::memcpy(fieldBuffer, recordBuffer + field.Offset, field.DataSize);
    return;
  }
  // The data is copied for a blank field too, so callers must go by isBlank and not by the bytes.
  // A null fieldBuffer asks for the blank state only.
  isBlank = recordBuffer[field.Offset] == 0;
  if (fieldBuffer != nullptr)
    std::memcpy(fieldBuffer, recordBuffer + field.Offset + 1, field.DataType == NORVEX_BLOB ? 4 : field.DataSize);
}

// Pseudo fields are looked up by number in the table whichever list is asked for, since the usual
// lookup may take fieldNum as a position.
const TNORVEXFieldDefinition& TNORVEXCursor::FieldForValue(int32_t fieldNum, bool physical) const {
  if (IsPseudoField(fieldNum)) return GetPhysicalFieldDefinitionByNumber(fieldNum);
  return physical ? GetPhysicalFieldDefinition(fieldNum) : GetFieldDefinition(fieldNum);
}

void TNORVEXCursor::GetField(int32_t fieldNum, const uint8_t* recordBuffer, void* fieldBuffer, bool& isBlank) const {
  ReadFieldValue(FieldForValue(fieldNum, false), recordBuffer, fieldBuffer, isBlank);
}

void TNORVEXCursor::GetPhysicalField(int32_t fieldNum, const uint8_t* recordBuffer, void* fieldBuffer,
                                     bool& isBlank) const {
  ReadFieldValue(FieldForValue(fieldNum, true), recordBuffer, fieldBuffer, isBlank);
}

// Stores one value and its flag byte; a null fieldBuffer makes the field blank. No expression
// field is recomputed here: that is left to the callers.
void TNORVEXCursor::WriteFieldValue(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer,
                                    const void* fieldBuffer, bool blobEmpty) {
  uint8_t* notNull = recordBuffer + field.Offset;
  uint8_t* data = notNull + 1;
  if (fieldBuffer == nullptr) {
    // A blank keeps zeros in the data area: keys are built from those bytes. A BLOB's reference stays.
    if (field.DataType != NORVEX_BLOB) std::memset(data, 0, field.DataSize);
    *notNull = 0;
    return;
  }
  switch (field.DataType) {
    case NORVEX_STRING: {
      // The whole area is cleared before the copy, so no tail of a longer old value is left behind
      // the new text for keys to pick up. The source must therefore not lie in this same field of
      // the record.
      std::memset(data, 0, field.DataSize);
      size_t length = BoundedLength(fieldBuffer, field.DataSize);
      std::memcpy(data, fieldBuffer, length);
      char* text = reinterpret_cast<char*>(data);
      // Trailing spaces go unless the field is fixed-length or trimming is suppressed: "ab  " is
      // stored as "ab", and a value of spaces alone shrinks to length 0 and becomes blank below.
      // In a fixed-length field the same spaces stay and count as a value.
      if (field.SubType != NORVEX_SUBTYPE_FIXEDCHAR && !FSuppressFieldTrimming) {
        while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
      }
      if (field.CharCase == kCharCaseLower)
        OSLowerString(FLocaleID, text);
      else if (field.CharCase == kCharCaseUpper)
        OSUpperString(FLocaleID, text);
      *notNull = length > 0 ? 1 : 0;
      return;
    }
    case NORVEX_BLOB: {
      int32_t value;
      std::memcpy(&value, fieldBuffer, 4);
      std::memcpy(data, &value, 4);
      // Only a negative reference sets the flag, from blobEmpty; with zero or a positive one the
      // flag stays as it was.
      if (value < 0) *notNull = blobEmpty ? 0 : 1;
      return;
    }
    case NORVEX_BOOLEAN: {
      uint16_t value;
      std::memcpy(&value, fieldBuffer, 2);
      // Any nonzero input is stored as 1, so equal truth values have equal bytes in the record.
      value = value != 0 ? 1 : 0;
      std::memcpy(data, &value, 2);
      *notNull = 1;
      return;
    }
    default:
      // Copies DataSize bytes whatever the type, so the caller's buffer must be at least that
      // long.
      std::memcpy(data, fieldBuffer, field.DataSize);
      *notNull = 1;
  }
}

void TNORVEXCursor::PutField(int32_t fieldNum, uint8_t* recordBuffer, const void* fieldBuffer,
                             bool writeToExpressions, bool blobEmpty) {
  if (IsPseudoField(fieldNum)) return;
  const TNORVEXFieldDefinition& field = GetFieldDefinition(fieldNum);
  // Writes to an expression field are dropped silently unless the caller asks for them, as
  // CalculateExpressionFields does to store its results.
  if (field.ExpressionField && !writeToExpressions) return;
  WriteFieldValue(field, recordBuffer, fieldBuffer, blobEmpty);
  // Only a stored field starts a recalculation. Doing so for an expression field as well would
  // make CalculateExpressionFields call itself through PutField.
  if (!field.ExpressionField) CalculateExpressionFields(recordBuffer);
}

// Takes a field of the table but still refreshes the cursor's expression fields. Where the cursor
// has such fields, recordBuffer must be the cursor's full record, as they lie behind the table's
// part.
void TNORVEXCursor::PutPhysicalField(int32_t fieldNum, uint8_t* recordBuffer, const void* fieldBuffer,
                                     bool blobEmpty) {
  if (IsPseudoField(fieldNum)) return;
  const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinition(fieldNum);
  if (field.ExpressionField) return;
  WriteFieldValue(field, recordBuffer, fieldBuffer, blobEmpty);
  CalculateExpressionFields(recordBuffer);
}

// ---- Expression fields ----

void TNORVEXCursor::CalculateExpressionFields(uint8_t* recordBuffer) {
  // A value written while the callback is reading an operand does not start another pass.
  if (!FHasExpressionFields || FCalculatingFields) return;
  for (int32_t pos = 1; pos <= static_cast<int32_t>(FFieldDefinitions.size()); ++pos) {
    const TNORVEXFieldDefinition& field = *FFieldDefinitions[static_cast<size_t>(pos - 1)];
    // An expression field without a token tree keeps whatever its bytes hold.
    if (!field.ExpressionField || field.ExpressionTokens == nullptr) continue;
    auto* tree = static_cast<TNORVEXExprToken*>(field.ExpressionTokens);
    EvaluateExpressionToken(tree, recordBuffer, this, FLocaleID, &TNORVEXCursor::EvaluateCalculatedFieldData);
    // Field order matters: a later expression field still shows its old value to this one.
    PutField(pos, recordBuffer, tree->FIsNull ? nullptr : tree->Value(), true, false);
  }
}

// Supplies one field's value to the expression evaluator. A blank is reported through FIsNull with
// a true result; false means that the token was left untouched.
bool TNORVEXCursor::EvaluateCalculatedFieldData(TNORVEXBaseObject* client, void* recordBuffer,
                                                TNORVEXExprToken* token) {
  auto* cursor = static_cast<TNORVEXCursor*>(client);
  if (cursor->FCalculatingFields) return false;
  cursor->FCalculatingFields = true;
  // Lowers the flag on every way out, exceptions included. A flag left up would stop all later
  // recalculation on this cursor.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{cursor->FCalculatingFields};
  // The cursor's own definition (expression fields included) carries the value's place in the buffer. A
  // column bound by another source (a statement's table, which numbers columns by their physical place) names
  // a physical field: a field mapping numbers its fields by result column.
  const TNORVEXFieldDefinition* field = nullptr;
  if (token->FDataSource == nullptr || token->FDataSource == client) {
    for (const auto& candidate : cursor->FFieldDefinitions)
      if (candidate->FieldNum == token->FFieldNumber) field = candidate.get();
  }
  // Raises when the table has no such field either, so the pointer is valid from here on.
  if (field == nullptr) field = &cursor->GetPhysicalFieldDefinitionByNumber(static_cast<int16_t>(token->FFieldNumber));
  const uint8_t* record = static_cast<const uint8_t*>(recordBuffer);
  const bool blank = record[field->Offset] == 0;
  token->FIsNull = blank;
  const uint8_t* data = record + field->Offset + 1;
  if (field->DataType == NORVEX_BLOB) {
    const bool memo = field->SubType == NORVEX_SUBTYPE_MEMO;
    // A blank BLOB reads as empty (a memo as an empty string).
    if (blank) {
      // The one byte of a blank memo is its terminator; other BLOBs get size 0.
      token->SetDataSize(memo ? 1 : 0);
      if (memo) token->Value()[0] = 0;
      return true;
    }
    cursor->ReadBlobIntoToken(*field, static_cast<uint8_t*>(recordBuffer), token, memo);
    return true;
  }
  if (field->DataType == NORVEX_STRING) {
    const size_t length = BoundedLength(data, field->DataSize);
    // The size counts the terminator: "staff" gives 6. It is set before the copy so that the token
    // has room for the text.
    token->SetDataSize(static_cast<int32_t>(length + 1));
    std::memcpy(token->Value(), data, length);
    token->Value()[length] = 0;
    return true;
  }
  // The token's buffer is only enlarged here, never cut, so its DataSize may stay above the
  // field's.
  if (token->DataSize() < field->DataSize) token->SetDataSize(field->DataSize);
  std::memcpy(token->Value(), data, field->DataSize);
  return true;
}

}  // namespace norvex
