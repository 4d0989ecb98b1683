// Locate and Lookup: search values written through the fields into the temporary buffer, searched by the cursor.
#include <array>

#include "engine/components/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Finds a record by field values for Locate and Lookup, which share LocateRecord. It points the
// filter buffer at the temporary buffer, writes the search values there through the fields and has
// the cursor search and deliver the found record into that same buffer. Locate then moves the data
// set to the record, while Lookup reads the result fields from the buffer and returns to the old
// record.
bool IsStringField(const TField* field) {
  return field->DataType() == ftString || field->DataType() == ftFixedChar;
}

// Puts back the filter buffer and the cursor's field trimming however the search ends.
class TLocateScope {
 public:
  TLocateScope(TRecordBuffer& filterBuffer, TRecordBuffer buffer, TNORVEXCursor& cursor, bool partial)
      : FFilterBuffer(filterBuffer), FSavedBuffer(filterBuffer), FCursor(cursor),
        FSavedTrimming(cursor.SuppressFieldTrimming()) {
    // The previous pointer was already saved by the initializer list. From here on, fields used in
    // state dsFilter work on the given buffer.
    FFilterBuffer = buffer;
    if (partial) FCursor.SetSuppressFieldTrimming(true);
  }
  ~TLocateScope() {
    FCursor.SetSuppressFieldTrimming(FSavedTrimming);
    FFilterBuffer = FSavedBuffer;
  }
  // A copy would put the saved values back a second time.
  TLocateScope(const TLocateScope&) = delete;
  TLocateScope& operator=(const TLocateScope&) = delete;

 private:
  // Refers to the data set's own pointer, so the destructor can change it back.
  TRecordBuffer& FFilterBuffer;
  TRecordBuffer FSavedBuffer;
  TNORVEXCursor& FCursor;
  bool FSavedTrimming;
};

}  // namespace

bool TNORVEXDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = keyFields.empty() ? std::vector<TField*>() : GetFieldList(keyFields);
  if (fields.empty()) throw EDatabaseError("No fields specified for locate");
  // Matches the size of the numbers array below.
  if (fields.size() > 128) throw EDatabaseError("Too many fields for locate");
  const bool partial = (options & (1 << loPartialKey)) != 0;
  TRecordBuffer buffer = TempBuffer();
  TTempState filterState = SetTempState(dsFilter);
  TLocateScope scope(FFilterBuffer, buffer, *FHandle, partial);
  FHandle->ClearRecord(buffer);
  // A value that is no array counts as one. Fields without a value stay as ClearRecord left them,
  // and surplus values are ignored.
  const int count = keyValues.IsArray() ? keyValues.ArrayCount() : 1;
  std::string lastText;
  for (size_t i = 0; i < fields.size() && static_cast<int>(i) < count; ++i) {
    TField* field = fields[i];
    const Variant& value = keyValues.IsArray() ? keyValues.Element(static_cast<int>(i)) : keyValues;
    if (field->IsBlob()) {
      throw EDatabaseError(QuotedMessage("Blob field '%s' not allowed in locate or lookup", field->DisplayName()));
    }
    if (value.IsNull() || value.IsEmpty()) {
      field->Clear();
    } else if (field->DataType() == ftLargeint) {
      field->SetAsLargeInt(value.AsInt64());
    } else if (IsStringField(field)) {
      field->SetAsString(value.AsString());
    } else {
      field->SetValue(value);
    }
    // Partial comparison concerns the last field alone; if its value is missing or null, the text
    // stays empty and the partial length 0.
    if (i + 1 == fields.size() && !value.IsNull() && !value.IsEmpty()) lastText = value.AsString();
  }
  uint16_t partialLength = 0;
  // Counted in ANSI bytes, not UTF-8 bytes: in a Western code page "Zoë" has length 3, though it
  // takes 4 bytes in UTF-8.
  if (partial && IsStringField(fields.back())) partialLength = static_cast<uint16_t>(UTF8ToAnsi(lastText).size());
  std::array<int16_t, 128> numbers{};
  for (size_t i = 0; i < fields.size(); ++i) {
    const TNORVEXFieldDefinition* definition = FHandle->GetPhysicalFieldDefinitionForFieldName(fields[i]->FieldName());
    if (definition == nullptr) throw EDatabaseError(QuotedMessage("Field '%s' not found", fields[i]->FieldName()));
    numbers[i] = static_cast<int16_t>(definition->FieldNum);
  }
  const bool caseInsensitive = (options & (1 << loCaseInsensitive)) != 0;
  // The buffer serves as both search key and destination, so after a hit the search values are
  // overwritten by the found record.
  return FHandle->Locate(static_cast<uint16_t>(fields.size()), numbers.data(), buffer, caseInsensitive, partialLength,
                         buffer);
}

bool TNORVEXDataSet::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  // Fires before the outcome is known, so a failed search has a before-scroll event but no
  // after-scroll event.
  DoBeforeScroll();
  bool result = LocateRecord(keyFields, keyValues, options);
  if (!result) {
    // The search may have left the cursor on the nearest key: the data set stays where it was.
    ReturnToRecord(false);
    return false;
  }
  try {
    Resync(true, true);
  } catch (const ENORVEXEngineError& e) {
    // The record found may no longer be current when the data set reads it again. That counts as
    // not found; other errors go on to the caller.
    if (e.FErrorCode != NORVEX_NOCURRREC) throw;
    result = false;
  }
  if (result)
    DoAfterScroll();
  else
    ReturnToRecord(false);
  return result;
}

Variant TNORVEXDataSet::Lookup(const std::string& keyFields, const Variant& keyValues,
                               const std::string& resultFields) {
  Variant result = Variant::Null();
  // The data set's record does not change, wherever the search took the cursor.
  if (!LocateRecord(keyFields, keyValues, 0)) {
    ReturnToRecord(false);
    return result;
  }
  {
    // Done first, so that resultFields may name calculated fields as well.
    GetCalcFields(TempBuffer());
    TTempState calcState = SetTempState(dsCalcFields);
    // Makes the fields read the found record in place of the data set's current one.
    FCalcReadBuffer = TempBuffer();
    try {
      result = FieldValues(resultFields);
    } catch (...) {
      // Cleared on failure too, or later reads would still go to the temporary buffer.
      FCalcReadBuffer = nullptr;
      throw;
    }
    FCalcReadBuffer = nullptr;
  }
  ReturnToRecord(false);
  return result;
}

}  // namespace norvex
