// The keys of the full-text index (position 31) and the word matching of TEXTSEARCH and TEXTOCCURS.
//
// A full-text key is 68 bytes: 1, the field number (16 bits, most significant byte first), the word upper-cased
// under the table's locale and zero-padded to 61 bytes (a word has at most 60 characters, so the word bytes
// always end in a zero), and the record ID in its order-preserving form. It points to the record's slot.
// Each field's words are indexed once however often they occur; stop words are never indexed.
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/sort_keys.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/text_index.h"

namespace norvex {

namespace {

// False when the table's text index names no field: a record's insert, update or delete then has nothing to do
// here, and is told so before any of the work below is set up.
bool HasTextIndexFields(TNORVEXTableManager& table) {
  return table.GetIndexDefinition(NORVEX_INDEX_POS_TEXT).KeyFieldCount > 0;
}

// The word follows the leading 1 and the two field-number bytes, so it starts at 3; the record ID
// follows at 3 + 61 = 64, and its 4 bytes complete the 68.
constexpr int32_t kTextWordAt = 3;
constexpr int32_t kTextWordSize = 61;
constexpr int32_t kTextIDAt = kTextWordAt + kTextWordSize;

// A text after the engine manager's text-index filter; the filter's own copy is freed with it.
class TFilteredText {
 public:
  TFilteredText(TNORVEXEngineManager& engine, const std::string& tableName, const std::string& fieldName,
                const char* text, int32_t length)
      : FInput(text) {
    void* output = nullptr;
    // The filter may hand back the very pointer it was given; the destructor tells by comparing
    // FOutput with FInput. In that case Data() points into the caller's text, which has to outlive
    // this object.
    engine.TextIndexFilter(tableName, fieldName, text, length, output, FLength);
    FOutput = static_cast<char*>(output);
  }
  ~TFilteredText() {
    if (FOutput != FInput) DeAllocMem(FOutput);
  }
  TFilteredText(const TFilteredText&) = delete;
  TFilteredText& operator=(const TFilteredText&) = delete;

  const char* Data() const { return FOutput; }
  int32_t Length() const { return FLength; }

 private:
  const char* FInput;
  char* FOutput = nullptr;
  int32_t FLength = 0;
};

// The active index while key maintenance works on position 31, set back on every path.
class TTextIndexPos {
 public:
  explicit TTextIndexPos(TNORVEXCursor& cursor) : FCursor(cursor), FIndexPos(cursor.IndexPos()) {
    cursor.InternalSetIndexPos(NORVEX_INDEX_POS_TEXT);
  }
  ~TTextIndexPos() { FCursor.InternalSetIndexPos(FIndexPos); }
  TTextIndexPos(const TTextIndexPos&) = delete;
  TTextIndexPos& operator=(const TTextIndexPos&) = delete;

 private:
  TNORVEXCursor& FCursor;
  uint8_t FIndexPos;
};

// The table's field number behind a BLOB buffer's field (a result set's field carries it as its origin).
int32_t BufferFieldNumber(const TNORVEXBlobBuffer& buffer) {
  const TNORVEXFieldDefinition& field = buffer.FieldDefinition();
  return field.OriginFieldNum != 0 ? field.OriginFieldNum : field.FieldNum;
}

bool IsMemo(const TNORVEXFieldDefinition& field) {
  return field.DataType == NORVEX_BLOB && field.SubType == NORVEX_SUBTYPE_MEMO;
}

// A string field's text up to its terminating zero; false when the field is blank.
bool StringFieldText(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer, std::string& text) {
  // The first byte of the field is its blank flag and the text starts one byte later. On false,
  // text keeps whatever it held before, so a caller that reuses one string must test the result or
  // clear it.
  if (recordBuffer[field.Offset] == 0) return false;
  const char* data = reinterpret_cast<const char*>(recordBuffer + field.Offset + 1);
  // DataSize bounds the scan, so a value without a terminating zero does not run on into the next
  // field.
  text.assign(data, strnlen(data, field.DataSize));
  return true;
}

}  // namespace

// ---- Keys ----

void TNORVEXCursor::BuildTextIndexKey(int32_t fieldNum, const std::string& word, int32_t recordID,
                                      uint8_t* key) const {
  // Field and word come before the record ID, so the keys of one word in one field lie together
  // and one range finds them. The field number goes in high byte first to keep numeric order:
  // field 300 becomes the bytes 1 and 44. Clearing the whole key lets callers reuse one buffer for
  // word after word.
  std::memset(key, 0, NORVEX_TEXT_INDEX_KEY_SIZE);
  key[0] = 1;
  key[1] = static_cast<uint8_t>((fieldNum >> 8) & 0xFF);
  key[2] = static_cast<uint8_t>(fieldNum & 0xFF);
  char upper[kTextWordSize + 1] = {};
  // At most 60 bytes go into the zeroed 62-byte buffer, so OSUpperString gets a terminated string.
  // A longer word is cut to its first 60 bytes.
  std::memcpy(upper, word.data(), std::min<size_t>(word.size(), kTextWordSize - 1));
  OSUpperString(FLocaleID, upper);
  std::memcpy(key + kTextWordAt, upper, kTextWordSize);
  FlipIntegerBits(recordID, key + kTextIDAt);
}

bool TNORVEXCursor::IsTextStopWord(const std::string& word) {
  int index = 0;
  return GetTextStopWords().Find(word, index);
}

void TNORVEXCursor::CreateWordsList(const std::string& tableName, const std::string& fieldName, const char* buffer,
                                    int32_t length, TNORVEXLocaleStringList& list, bool countMode, bool wildcards) {
  // Stored text and search text are both split here, so both follow the same character sets and
  // locale; splitting either elsewhere could make equal words miss each other. The list is emptied
  // first so that earlier words do not mix in.
  GetTextIndexParams();
  list.Clear();
  list.SetLocaleID(FLocaleID);
  FDatabaseManager.GetEngineManager().BuildWordList(tableName, fieldName, buffer, length, list, FTextSpaceChars,
                                                    FTextIncludeChars, countMode, wildcards);
}

void TNORVEXCursor::FilteredWordsList(const std::string& fieldName, const char* text, int32_t length,
                                      TNORVEXLocaleStringList& list, bool countMode) {
  // Only stored text takes this path; search text goes to CreateWordsList directly, unfiltered and
  // with wildcards on. The filtered text is freed when this method returns, after the list has
  // been built from it.
  TFilteredText filtered(FDatabaseManager.GetEngineManager(), FTableName, fieldName, text, length);
  CreateWordsList(FTableName, fieldName, filtered.Data(), filtered.Length(), list, countMode, false);
}

// ---- Per-field key work (position 31 active) ----

std::vector<std::string> TNORVEXCursor::TextWords(const std::string& fieldName, const char* text, int32_t length,
                                                 bool withStopWords) {
  TNORVEXLocaleStringList list;
  FilteredWordsList(fieldName, text, length, list, false);
  std::vector<std::string> words;
  for (int i = 0; i < list.Count(); ++i)
    if (withStopWords || !IsTextStopWord(list.Get(i))) words.push_back(list.Get(i));
  return words;
}

void TNORVEXCursor::AddTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text,
                                     int32_t length, int32_t recordID, int32_t recordNumber) {
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (const std::string& word : TextWords(fieldName, text, length, false)) {
    BuildTextIndexKey(fieldNum, word, recordID, key.data());
    AddIndexKey(key.data(), recordNumber);
  }
}

void TNORVEXCursor::RemoveTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text,
                                        int32_t length, int32_t recordID) {
  // Stop words too: the list may have changed since the record was indexed.
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (const std::string& word : TextWords(fieldName, text, length, true)) {
    BuildTextIndexKey(fieldNum, word, recordID, key.data());
    // A stop word may have no key, so each key is looked up first and a miss is passed over.
    if (SearchIndexKeys(key.data())) RemoveIndexKey(key.data());
  }
}

bool TNORVEXCursor::VerifyTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* text,
                                        int32_t length, int32_t recordID, int32_t recordNumber) {
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (const std::string& word : TextWords(fieldName, text, length, false)) {
    BuildTextIndexKey(fieldNum, word, recordID, key.data());
    if (!VerifyIndexKey(key.data(), recordNumber)) return false;
  }
  return true;
}

bool TNORVEXCursor::ModifyTextKeyValues(int32_t fieldNum, const std::string& fieldName, const char* newText,
                                        int32_t newLength, const char* oldText, int32_t oldLength,
                                        int32_t recordNumber, int32_t oldRecordID, int32_t newRecordID) {
  // The two word lists are compared so that only the differences touch the index. With one record
  // ID, old words red and car and new words red and bus leave the key of red alone, remove that of
  // car and add one for bus.
  TNORVEXLocaleStringList newWords;
  TNORVEXLocaleStringList oldWords;
  FilteredWordsList(fieldName, newText, newLength, newWords, false);
  FilteredWordsList(fieldName, oldText, oldLength, oldWords, false);
  // The record ID is part of the key, so when it changes even a word found in both texts needs a
  // new key, and the matching is skipped.
  if (oldRecordID == newRecordID) {
    // Words in both texts keep their keys.
    for (int i = oldWords.Count() - 1; i >= 0; --i) {
      // Going backwards keeps the indexes of the old words not yet visited valid when entry i is
      // deleted.
      int index = 0;
      const std::string& word = oldWords.Get(i);
      // The length must agree as well: where Find pairs two words of different length, both stay
      // in their lists, so the old key is removed and the new one added.
      if (newWords.Find(word, index) && newWords.Get(index).size() == word.size()) {
        newWords.Delete(index);
        oldWords.Delete(i);
      }
    }
  }
  // Removal comes before adding: if an old and a new word build the same key, the other order
  // would let the removal take away the key just added.
  bool changed = false;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  // The old keys carry the old record ID; one that is missing has nothing to remove.
  for (int i = 0; i < oldWords.Count(); ++i) {
    if (IsTextStopWord(oldWords.Get(i))) continue;
    BuildTextIndexKey(fieldNum, oldWords.Get(i), oldRecordID, key.data());
    if (!SearchIndexKeys(key.data())) continue;
    RemoveIndexKey(key.data());
    changed = true;
  }
  for (int i = 0; i < newWords.Count(); ++i) {
    if (IsTextStopWord(newWords.Get(i))) continue;
    BuildTextIndexKey(fieldNum, newWords.Get(i), newRecordID, key.data());
    AddIndexKey(key.data(), recordNumber);
    changed = true;
  }
  return changed;
}

// ---- Record-level key work ----

int32_t TNORVEXCursor::TextKeyFieldNumber(const TNORVEXFieldDefinition& field) const {
  // While the structure is altered the keys name the field's new position.
  return FAlteringStructure ? field.FieldPos : field.FieldNum;
}

std::vector<const TNORVEXFieldDefinition*> TNORVEXCursor::TextIndexedFields() const {
  std::vector<const TNORVEXFieldDefinition*> fields;
  const TNORVEXIndexDefinition& text = FTableManager->GetIndexDefinition(NORVEX_INDEX_POS_TEXT);
  const int count = std::min<int>(text.KeyFieldCount, NORVEX_MAX_KEY_FIELDS);
  for (int i = 0; i < count; ++i) {
    const TNORVEXFieldDefinition* field = FTableManager->GetFieldDefinitionByNumber(text.KeyFields[static_cast<size_t>(i)]);
    // A number with no field behind it and a field of another type are dropped without an error.
    // Callers lean on this: what is not NORVEX_STRING they treat as a memo.
    if (field != nullptr && (field->DataType == NORVEX_STRING || IsMemo(*field))) fields.push_back(field);
  }
  return fields;
}

std::vector<TNORVEXBlobBuffer*> TNORVEXCursor::ChangedTextBlobs(const TNORVEXFieldDefinition& field,
                                                               const uint8_t* ownerBuffer) const {
  // Only dirty buffers count, so a memo that was opened but not changed gives an empty list, as
  // does one that was never opened. Going through BufferFieldNumber lets a result set's buffer
  // match the table's field.
  std::vector<TNORVEXBlobBuffer*> buffers;
  for (TNORVEXBlobBuffer* buffer : RecordBlobBuffers(ownerBuffer))
    if (buffer->FIsDirty && BufferFieldNumber(*buffer) == field.FieldNum) buffers.push_back(buffer);
  return buffers;
}

// Draws on two sources: string fields and the record ID come from recordBuffer, memos from the
// dirty BLOB buffers found through ownerBuffer. The active index is switched only after both early
// returns, so it stays untouched when there is nothing to index.
void TNORVEXCursor::AddTextIndexes(const uint8_t* recordBuffer, int32_t recordNumber, const uint8_t* ownerBuffer) {
  if (!HasTextIndexFields(*FTableManager)) return;
  const std::vector<const TNORVEXFieldDefinition*> fields = TextIndexedFields();
  if (fields.empty()) return;
  TTextIndexPos pos(*this);
  const int32_t recordID = GetI32(recordBuffer + NORVEX_RECORD_ID_POS);
  std::string text;
  for (const TNORVEXFieldDefinition* field : fields) {
    // The text is read through the field's definition, but the key may carry another number: while
    // the structure is altered, a field with number 5 and position 2 gets keys for 2.
    const int32_t keyField = TextKeyFieldNumber(*field);
    if (field->DataType == NORVEX_STRING) {
      if (StringFieldText(*field, recordBuffer, text))
        AddTextKeyValues(keyField, field->FieldName, text.data(), static_cast<int32_t>(text.size()), recordID,
                         recordNumber);
      continue;
    }
    for (TNORVEXBlobBuffer* buffer : ChangedTextBlobs(*field, ownerBuffer))
      AddTextKeyValues(keyField, field->FieldName, reinterpret_cast<const char*>(buffer->Buffer()), buffer->Size(),
                       recordID, recordNumber);
  }
}

// The keys are rebuilt from the record's content rather than found by record ID, which is only the
// last part of a key. The buffer must therefore still hold the string values and the ID the record
// was indexed with.
void TNORVEXCursor::RemoveTextIndexes(const uint8_t* recordBuffer, const uint8_t* ownerBuffer) {
  if (!HasTextIndexFields(*FTableManager)) return;
  const std::vector<const TNORVEXFieldDefinition*> fields = TextIndexedFields();
  if (fields.empty()) return;
  TTextIndexPos pos(*this);
  const int32_t recordID = GetI32(recordBuffer + NORVEX_RECORD_ID_POS);
  std::string text;
  for (const TNORVEXFieldDefinition* field : fields) {
    if (field->DataType == NORVEX_STRING) {
      if (StringFieldText(*field, recordBuffer, text))
        RemoveTextKeyValues(field->FieldNum, field->FieldName, text.data(), static_cast<int32_t>(text.size()),
                            recordID);
      continue;
    }
    // The memo's words as they were when it was opened.
    for (TNORVEXBlobBuffer* buffer : ChangedTextBlobs(*field, ownerBuffer))
      RemoveTextKeyValues(field->FieldNum, field->FieldName, reinterpret_cast<const char*>(buffer->OldBuffer()),
                          buffer->OldSize(), recordID);
  }
}

bool TNORVEXCursor::ModifyTextIndexes(const uint8_t* newRecordBuffer, uint8_t* oldRecordBuffer,
                                      int32_t recordNumber, const uint8_t* ownerBuffer) {
  if (!HasTextIndexFields(*FTableManager)) return false;
  const std::vector<const TNORVEXFieldDefinition*> fields = TextIndexedFields();
  if (fields.empty()) return false;
  TTextIndexPos pos(*this);
  const int32_t newID = GetI32(newRecordBuffer + NORVEX_RECORD_ID_POS);
  const int32_t oldID = GetI32(oldRecordBuffer + NORVEX_RECORD_ID_POS);
  bool changed = false;
  std::string newText;
  std::string oldText;
  for (const TNORVEXFieldDefinition* field : fields) {
    if (field->DataType == NORVEX_STRING) {
      const bool hasNew = StringFieldText(*field, newRecordBuffer, newText);
      const bool hasOld = StringFieldText(*field, oldRecordBuffer, oldText);
      // A blank field leaves the reused string as an earlier field left it; without clearing, that
      // field's words would be taken for this one's. The empty text then stands for a side with no
      // words.
      if (!hasNew) newText.clear();
      if (!hasOld) oldText.clear();
      if (!hasNew && !hasOld) continue;
      changed |= ModifyTextKeyValues(field->FieldNum, field->FieldName, newText.data(),
                                     static_cast<int32_t>(newText.size()), oldText.data(),
                                     static_cast<int32_t>(oldText.size()), recordNumber, oldID, newID);
      continue;
    }
    const std::vector<TNORVEXBlobBuffer*> buffers = ChangedTextBlobs(*field, ownerBuffer);
    for (TNORVEXBlobBuffer* buffer : buffers)
      changed |= ModifyTextKeyValues(field->FieldNum, field->FieldName, reinterpret_cast<const char*>(buffer->Buffer()),
                                     buffer->Size(), reinterpret_cast<const char*>(buffer->OldBuffer()),
                                     buffer->OldSize(), recordNumber, oldID, newID);
    if (buffers.empty() && oldID != newID) {
      // The keys of an unchanged memo carry the record ID too: they follow the new one, or the record's next
      // change or deletion would no longer find them.
      const std::string text = ReadTextMemo(*field, oldRecordBuffer);
      const int32_t length = static_cast<int32_t>(text.size());
      // The same text serves as old and new. Since the IDs differ, ModifyTextKeyValues skips its
      // matching, so a memo of three indexed words has three keys removed and three added.
      changed |= ModifyTextKeyValues(field->FieldNum, field->FieldName, text.data(), length, text.data(), length,
                                     recordNumber, oldID, newID);
    }
  }
  return changed;
}

std::string TNORVEXCursor::ReadTextMemo(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer) {
  // Opened by the engine for the purpose and freed again.
  int32_t size = 0;
  InternalOpenBlob(field, recordBuffer, NORVEX_BLOB_READWRITE, true, size);
  std::string text;
  try {
    const TNORVEXBlobBuffer& buffer = OpenBlobOfField(field, recordBuffer);
    text.assign(reinterpret_cast<const char*>(buffer.Buffer()), static_cast<size_t>(buffer.Size()));
  } catch (...) {
    // Whatever is thrown once the blob is open, it is freed before the exception goes on to the
    // caller.
    InternalFreeBlob(field, recordBuffer);
    throw;
  }
  InternalFreeBlob(field, recordBuffer);
  return text;
}

bool TNORVEXCursor::WholeTextKeys(uint8_t* recordBuffer, int32_t recordNumber, bool verify) {
  // Building the index and checking it share this one walk over the fields, so both modes expect
  // the same keys. Memos are read in full through ReadTextMemo, not taken from dirty buffers. A
  // table with no usable field counts as success.
  const std::vector<const TNORVEXFieldDefinition*> fields = TextIndexedFields();
  if (fields.empty()) return true;
  TTextIndexPos pos(*this);
  const int32_t recordID = GetI32(recordBuffer + NORVEX_RECORD_ID_POS);
  std::string text;
  for (const TNORVEXFieldDefinition* field : fields) {
    if (field->DataType == NORVEX_STRING) {
      if (!StringFieldText(*field, recordBuffer, text)) continue;
    } else {
      text = ReadTextMemo(*field, recordBuffer);
    }
    const int32_t length = static_cast<int32_t>(text.size());
    if (!verify) {
      AddTextKeyValues(field->FieldNum, field->FieldName, text.data(), length, recordID, recordNumber);
    } else if (!VerifyTextKeyValues(field->FieldNum, field->FieldName, text.data(), length, recordID,
                                    recordNumber)) {
      return false;
    }
  }
  return true;
}

void TNORVEXCursor::CreateTextIndexes(uint8_t* recordBuffer, int32_t recordNumber) {
  // The result can be dropped: without verify, WholeTextKeys has no path that returns false.
  WholeTextKeys(recordBuffer, recordNumber, false);
}

bool TNORVEXCursor::VerifyTextIndexes(uint8_t* recordBuffer, int32_t recordNumber) {
  return WholeTextKeys(recordBuffer, recordNumber, true);
}

// ---- Indexed text search ----

bool TNORVEXCursor::TextSearchUsesIndex(const TNORVEXExprToken* comparison) const {
  // The index serves one shape: a text search function over constant words and an indexed physical
  // field, compared with a boolean constant. Each part is tested before it is used, and any other
  // shape gives false.
  if (comparison == nullptr || !IsTextSearchFunc(comparison->FLeftExpToken)) return false;
  const TNORVEXExprToken* words = comparison->FLeftExpToken->GetArgumentExpToken(0);
  const TNORVEXExprToken* field = comparison->FLeftExpToken->GetArgumentExpToken(1);
  const TNORVEXExprToken* answer = comparison->FRightExpToken;
  if (words == nullptr || words->FTokenType != etCONST || words->FIsNull) return false;
  // FFieldNumber is a position counted from 1, checked against the physical fields before it
  // selects a definition. The next test goes on with that definition's FieldNum, since the text
  // index names its fields by number.
  if (field == nullptr || field->FTokenType != etFIELD || field->FFieldNumber < 1 ||
      field->FFieldNumber > GetPhysicalFieldCount())
    return false;
  if (!IsTextIndexed(GetPhysicalFieldDefinitionByPos(field->FFieldNumber).FieldNum)) return false;
  // The index gives the records that match: "= TRUE" and "<> FALSE" ask for them, nothing else does.
  if (answer == nullptr || answer->FTokenType != etCONST || answer->FIsNull || answer->FDataType != NORVEX_BOOLEAN)
    return false;
  // The type test above is what allows the constant to be read as a 16-bit boolean; any nonzero
  // value is true.
  const bool value = GetNative<uint16_t>(answer->Value()) != 0;
  return (comparison->FTokenOperator == eoEQ && value) || (comparison->FTokenOperator == eoNE && !value);
}

// Each word's key range is gathered in scratch and combined with AND, so red ca* leaves the
// records that have red and also some word starting with ca. Of the bitmap passed in only the bit
// count is used; its old bits are overwritten.
void TNORVEXCursor::MarkTextSearchRecords(int32_t fieldNum, const std::string& fieldName, const char* words,
                                          int32_t length, TNORVEXSparseBitmap& bitmap) {
  TNORVEXLocaleStringList list;
  CreateWordsList(FTableName, fieldName, words, length, list, false, true);
  TTextIndexPos pos(*this);
  TNORVEXSparseBitmap scratch;
  scratch.SetBitCount(bitmap.BitCount());
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> low{};
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> high{};
  bool any = false;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& word = list.Get(i);
    // A stop word is not indexed, and an AND with its empty range would clear every record found
    // so far.
    if (IsTextStopWord(word)) continue;
    // A word ending in "*" is the prefix before it; a lone "*" is the empty word, which no key holds.
    const bool prefix = !word.empty() && word.back() == '*';
    const std::string stem = prefix ? word.substr(0, word.size() - 1) : word;
    // The record ID can stay 0 because the range does not count it: the 63 bytes below are the 2
    // of the field number and the 61 of the word. For ca* the partial length is 2, for car it is
    // 0, and a lone asterisk gives 0 too, which asks for the empty word.
    BuildTextIndexKey(fieldNum, stem, 0, low.data());
    BuildRangeFromConstant(eoEQ, NORVEX_STRING, kTextWordSize + 2, prefix ? static_cast<int32_t>(stem.size()) : 0,
                           low.data(), high.data(), false, false);
    scratch.ClearBits();
    NavigateIndexedRecords(low.data(), high.data(), scratch);
    if (!any)
      bitmap.Assign(scratch);
    else
      bitmap.AndBits(scratch);
    any = true;
  }
  if (!any) {
    // Nothing to look for: as the search itself decides, every record matches.
    bitmap.SetBits();
    NavigateNonDeletedRecords(bitmap);
  }
}

// ---- Word matching ----

bool TNORVEXCursor::TextSearch(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                               int32_t searchLength, const char* value, int32_t valueLength) {
  (void)fieldNumber;
  TNORVEXLocaleStringList searchWords;
  TNORVEXLocaleStringList valueWords;
  CreateWordsList(FTableName, fieldName, searchText, searchLength, searchWords, false, true);
  FilteredWordsList(fieldName, value, valueLength, valueWords, false);
  // All search words must be met, and the first miss decides. No words, or only stop words, give
  // true; MarkTextSearchRecords keeps the same rule with its any flag, so the two have to change
  // together.
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Get(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      // A prefix compares over its own length; an empty prefix (a lone "*") compares whole words and so
      // matches none.
      const std::string prefix = word.substr(0, word.size() - 1);
      if (!valueWords.FindPartial(prefix, index, static_cast<uint16_t>(prefix.size()))) return false;
    } else if (!IsTextStopWord(word) && !valueWords.Find(word, index)) {
      return false;
    }
  }
  return true;
}

int32_t TNORVEXCursor::TextOccurs(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                                  int32_t searchLength, const char* value, int32_t valueLength) {
  (void)fieldNumber;
  TNORVEXLocaleStringList searchWords;
  TNORVEXLocaleStringList valueWords;
  CreateWordsList(FTableName, fieldName, searchText, searchLength, searchWords, false, true);
  // Count mode makes the list carry each word's number of occurrences as its object, which
  // GetObject returns below.
  FilteredWordsList(fieldName, value, valueLength, valueWords, true);
  // Each search word adds its own count, and a missing one adds nothing. If the value holds car
  // twice and cart once, car gives 2, car* gives 2 + 1 = 3, and both together give 5.
  int32_t total = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Get(i);
    int index = 0;
    if (!word.empty() && word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      // The index is the place to search from as well as the place found. Stepping past each hit
      // lets the next call go on to the following word; without it the loop would count the same
      // word forever.
      while (valueWords.FindPartial(prefix, index, static_cast<uint16_t>(prefix.size()))) {
        total += static_cast<int32_t>(valueWords.GetObject(index));
        ++index;
      }
    } else if (!IsTextStopWord(word) && valueWords.Find(word, index)) {
      total += static_cast<int32_t>(valueWords.GetObject(index));
    }
  }
  return total;
}

}  // namespace norvex
