/*
 * Checks a table structure and brings it into stored form in the same pass: names are trimmed and
 * cut, field sizes, offsets and key sizes are filled in, and the primary and text indexes take
 * their fixed settings. VerifyStructureInformation tests the single values first, then the fields,
 * then the indexes, whose key sizes rest on the field definitions handled before them. The first
 * fault raises, by which time earlier definitions may already be rewritten. GetMaxPageSize stands
 * apart: it changes nothing and picks an index page size from the longest key.
 */
#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_types.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// This cap binds only on large pages: a third of a 16384-byte page would allow (16384 - 13) / 3 =
// 5457 bytes, while on a 4096-byte page the third, 1361, is the tighter limit.
constexpr int32_t kMaxKeySize = 4106;
constexpr uint16_t kRecordHeaderSize = 25;
const char* const kPrimaryName = "Primary";
const char* const kTextIndexName = "Sys Text";

// The stored field carrying the number (numbers are signed: 65535 and 65534 are the record ID and hash).
const TNORVEXFieldDefinition* FindFieldByNumber(int16_t fieldNum, const TNORVEXFieldDefinition* fields,
                                                uint16_t fieldCount) {
  for (uint16_t i = 0; i < fieldCount; ++i)
    if (static_cast<int16_t>(fields[i].FieldNum) == fieldNum) return &fields[i];
  return nullptr;
}

bool StartsWithLetter(const std::string& name) { return !name.empty() && IsAlpha(name[0]); }

// The key size of an index as its key fields give it, before a non-unique index adds its record ID; -1 when a
// key field is unknown.
int32_t SumKeySize(const TNORVEXIndexDefinition& index, const TNORVEXFieldDefinition* fields, uint16_t fieldCount) {
  int32_t size = 0;
  // The first zero ends the key, so a gap is not noticed here; VerifyIndexInformation is what
  // refuses one.
  for (int i = 0; i < NORVEX_MAX_KEY_FIELDS && index.KeyFields[i] != 0; ++i) {
    const int16_t number = index.KeyFields[i];
    if (number == NORVEX_RECORD_ID_FIELD) {
      size += 5;
    } else if (number == NORVEX_RECORD_HASH_FIELD) {
      size += 17;
    } else {
      const TNORVEXFieldDefinition* field = FindFieldByNumber(number, fields, fieldCount);
      if (field == nullptr) return -1;
      size += GetIndexedSize(*field) + 1;
    }
  }
  return size;
}

// All key positions are cleared first, so nothing a caller left behind the first one survives.
// Name and uniqueness are set by VerifyIndexInformation, which then counts this key like any other
// and arrives at the same 5 bytes.
void MakeAutomaticPrimary(TNORVEXIndexDefinition& index) {
  index.KeyFields.fill(0);
  index.KeyDescendingFields.fill(false);
  index.KeyFields[0] = NORVEX_RECORD_ID_FIELD;
  index.KeyFieldCount = 1;
  index.KeySize = 5;
  index.KeyDescending = false;
  index.KeyCaseInsensitive = false;
  index.KeyCompressionType = NORVEX_KEY_COMPRESS_NONE;
  index.NoKeyStatistics = false;
}

}  // namespace

// The index array must reach up to the text index's slot whatever indexCount says, since that slot
// is rewritten too. The order of the checks decides which error a structure with several faults
// reports, and the tests pin it.
void TNORVEXCursor::VerifyStructureInformation(uint32_t localeID, bool encrypted, const std::string& password,
                                               int32_t indexPageSize, int32_t blobBlockSize, int32_t lastAutoIncID,
                                               uint16_t fieldCount, TNORVEXFieldDefinition* fieldDefinitions,
                                               uint8_t indexCount, TNORVEXIndexDefinition* indexDefinitions,
                                               bool allowExpressionFields) {
  if (encrypted) {
    // Only the check uses the trimmed text; the password itself stays as given.
    const std::string trimmed = TrimText(password);
    if (trimmed.empty() || trimmed.size() > 128) RaiseCursorError(NORVEX_INVALIDPASSWORD);
  }
  if (localeID != 0 && !OSValidLocale(localeID)) RaiseCursorError(NORVEX_CANNOTLOADLDDRV);
  if (fieldCount < 1 || fieldCount > NORVEX_MAX_FIELDS) RaiseCursorError(NORVEX_FLDLIMIT);
  if (indexPageSize < 1024 || indexPageSize > 16384) RaiseCursorError(NORVEX_INDEXLIMIT);
  // Slot 0 is the primary and slot 31 the text index, which leaves 1 to 30 for the secondary ones.
  if (indexCount > 30) RaiseCursorError(NORVEX_INDEXLIMIT);
  if (blobBlockSize < 64 || blobBlockSize > 65536) RaiseCursorError(NORVEX_BLOBLIMIT);
  VerifyFieldInformation(true, fieldCount, fieldDefinitions, allowExpressionFields);
  VerifyIndexInformation(localeID, indexPageSize, indexDefinitions, indexCount, fieldDefinitions, fieldCount);
}

void TNORVEXCursor::VerifyFieldInformation(bool setOffsets, uint16_t fieldCount,
                                           TNORVEXFieldDefinition* fieldDefinitions, bool allowExpressionFields) {
  uint32_t offset = kRecordHeaderSize;
  for (uint16_t i = 0; i < fieldCount; ++i) {
    TNORVEXFieldDefinition& field = fieldDefinitions[i];
    // Two names that agree in their first 60 characters clash, because the cut comes before the
    // comparison. The other name is trimmed and cut again below, as fields further on have not
    // been normalised yet.
    field.FieldName = TrimText(field.FieldName).substr(0, 60);
    if (field.FieldName.empty() || SameText(field.FieldName, "RecordID") || SameText(field.FieldName, "RecordHash") ||
        !StartsWithLetter(field.FieldName))
      RaiseCursorError(NORVEX_INVALIDFIELDNAME, field.FieldName);
    for (uint16_t j = 0; j < fieldCount; ++j) {
      if (j == i) continue;
      if (SameText(TrimText(fieldDefinitions[j].FieldName).substr(0, 60), field.FieldName))
        RaiseCursorError(NORVEX_INVALIDFIELDNAME, field.FieldName);
    }
    const int16_t number = static_cast<int16_t>(field.FieldNum);
    if (number != NORVEX_RECORD_ID_FIELD && number != NORVEX_RECORD_HASH_FIELD) {
      for (uint16_t j = 0; j < fieldCount; ++j)
        if (j != i && fieldDefinitions[j].FieldNum == field.FieldNum)
          RaiseCursorError(NORVEX_INVALIDFLDTYPE, field.FieldName);
    }
    if (field.DataType == 0) RaiseCursorError(NORVEX_INVALIDFLDTYPE, field.FieldName);
    if (field.DataType == NORVEX_STRING || field.DataType == NORVEX_BYTES || field.DataType == NORVEX_VARBYTES) {
      const uint16_t maximum =
          (field.DataType == NORVEX_STRING && field.SubType == NORVEX_SUBTYPE_WIDECHAR) ? 256 : 512;
      if (field.Length < 1 || field.Length > maximum) RaiseCursorError(NORVEX_INVALIDFLDTYPE, field.FieldName);
    } else {
      field.Length = 0;
    }
    if (!VerifyBasicExpression(field.Default, field.DataType) ||
        !VerifyBasicExpression(field.Minimum, field.DataType) ||
        !VerifyBasicExpression(field.Maximum, field.DataType))
      RaiseCursorError(NORVEX_INVALIDVCHKSTRUCT, field.FieldName);
    if (field.Compression != 0 && !(field.DataType == NORVEX_BLOB && field.Compression < 10))
      RaiseCursorError(NORVEX_INVALIDFLDTYPE, field.FieldName);
    if (field.ExpressionField && !allowExpressionFields) RaiseCursorError(NORVEX_INVALIDFLDTYPE, field.FieldName);
    if (field.DataType != NORVEX_BCD) field.Decimals = 0;
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    // Expression fields take no room in the record. A stored one takes a byte more than its data:
    // with 4 bytes of data the first field sits at 25 and the next at 25 + 4 + 1 = 30.
    if (!field.ExpressionField && setOffsets) {
      field.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, 65535));
      offset += field.DataSize + 1u;
    }
  }
}

void TNORVEXCursor::VerifyIndexInformation(uint32_t localeID, int32_t indexPageSize,
                                           TNORVEXIndexDefinition* indexDefinitions, uint8_t indexCount,
                                           const TNORVEXFieldDefinition* fieldDefinitions, uint16_t fieldCount) {
  for (int slot = 0; slot <= indexCount; ++slot) {
    TNORVEXIndexDefinition& index = indexDefinitions[slot];
    if (slot == 0) {
      index.IndexName.clear();
      index.KeyUnique = true;
      if (index.KeyFields[0] == 0) MakeAutomaticPrimary(index);
    } else {
      index.IndexName = TrimText(index.IndexName).substr(0, 60);
      if (!StartsWithLetter(index.IndexName)) RaiseCursorError(NORVEX_INVALIDINDEXNAME, {}, index.IndexName);
      for (int other = 1; other <= indexCount; ++other) {
        if (other != slot && SameText(TrimText(indexDefinitions[other].IndexName).substr(0, 60), index.IndexName))
          RaiseCursorError(NORVEX_INDEXEXISTS, {}, index.IndexName);
      }
    }
    const std::string errorIndexName = slot == 0 ? std::string(kPrimaryName) : index.IndexName;
    int32_t keySize = 0;
    int keyFieldCount = 0;
    bool ended = false;
    // Runs over all positions rather than stopping at the first zero, so that {2, 0, 1} is caught:
    // the zero sets ended, and the 1 behind it raises.
    for (int i = 0; i < NORVEX_MAX_KEY_FIELDS; ++i) {
      const int16_t number = index.KeyFields[i];
      if (number == 0) {
        ended = true;
        continue;
      }
      if (ended) RaiseCursorError(NORVEX_INVALIDIDXDESC, {}, errorIndexName);
      ++keyFieldCount;
      if (number == NORVEX_RECORD_ID_FIELD) {
        keySize += 5;
      } else if (number == NORVEX_RECORD_HASH_FIELD) {
        keySize += 17;
      } else {
        const TNORVEXFieldDefinition* field = FindFieldByNumber(number, fieldDefinitions, fieldCount);
        if (field == nullptr) RaiseCursorError(NORVEX_INVALIDIDXDESC, std::to_string(number), errorIndexName);
        if (field->DataType == NORVEX_BLOB) RaiseCursorError(NORVEX_SEARCHCOLREQD, field->FieldName, errorIndexName);
        keySize += GetIndexedSize(*field) + 1;
      }
    }
    // The size is tested before a non-unique index adds its record ID. With 4096-byte pages the
    // limit is (4096 - 13) / 3 = 1361, so a non-unique key of 1361 passes and is stored as 1365.
    // An index without key fields has size 0 and is refused here too.
    if (keySize < 1 || keySize > kMaxKeySize || keySize > (indexPageSize - 13) / 3)
      RaiseCursorError(NORVEX_INVALIDKEY, {}, errorIndexName);
    if (!index.KeyUnique) keySize += 4;
    index.KeyFieldCount = static_cast<uint8_t>(keyFieldCount);
    index.KeySize = static_cast<uint16_t>(keySize);
  }
  // The text index is rewritten even when it has no key fields, which is allowed and gives a count
  // of 0. Its list of fields is the caller's.
  TNORVEXIndexDefinition& text = indexDefinitions[NORVEX_INDEX_POS_TEXT];
  text.IndexName = kTextIndexName;
  text.KeySize = 68;
  text.KeyUnique = false;
  text.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  text.NoKeyStatistics = true;
  int textFieldCount = 0;
  for (int i = 0; i < NORVEX_MAX_KEY_FIELDS && text.KeyFields[i] != 0; ++i) {
    const TNORVEXFieldDefinition* field = FindFieldByNumber(text.KeyFields[i], fieldDefinitions, fieldCount);
    if (field == nullptr)
      RaiseCursorError(NORVEX_INVALIDIDXDESC, std::to_string(text.KeyFields[i]), kTextIndexName);
    const bool isText = field->DataType == NORVEX_STRING ||
                        (field->DataType == NORVEX_BLOB && field->SubType == NORVEX_SUBTYPE_MEMO);
    if (!isText) RaiseCursorError(NORVEX_SEARCHCOLREQD, field->FieldName, kTextIndexName);
    ++textFieldCount;
  }
  text.KeyFieldCount = static_cast<uint8_t>(textFieldCount);
}

// Copes with definitions that have not been verified: a primary without key fields counts as the
// automatic one with 5 bytes, and an index naming an unknown field is left out of the choice.
int32_t TNORVEXCursor::GetMaxPageSize(uint16_t fieldCount, const TNORVEXFieldDefinition* fieldDefinitions,
                                      uint8_t indexCount, const TNORVEXIndexDefinition* indexDefinitions) {
  int32_t largest = 0;
  for (int slot = 0; slot <= indexCount; ++slot) {
    const TNORVEXIndexDefinition& index = indexDefinitions[slot];
    int32_t size = 5;
    if (!(slot == 0 && index.KeyFields[0] == 0)) {
      size = SumKeySize(index, fieldDefinitions, fieldCount);
      if (size < 0) continue;
      if (slot != 0 && !index.KeyUnique) size += 4;
    }
    largest = std::max(largest, size);
  }
  // A unique key on 255 bytes of data is 256 long and stays with the smallest page; a non-unique
  // one on 252 bytes gives 253 + 4 = 257 and moves up to 8192.
  if (largest <= 256) return 4096;
  if (largest <= 512) return 8192;
  return 16384;
}

}  // namespace norvex
