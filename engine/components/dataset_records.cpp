// Reading records, field data, editing, BLOB access and record identity of the cursor-backed data set.

#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/dataset.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/md5.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"

namespace norvex {

namespace {

// Scratch bytes for a field read whose value the caller does not want (a null test).
constexpr size_t kScratchSize = 1024;

}  // namespace

// ---- Reading records ----

uint16_t TNORVEXDataSet::ReadFromCursor(uint8_t* buffer, TGetMode mode, std::string& message) {
  // A cursor call can fail by returning a code or by throwing. Both end up as one number here, so
  // GetRecord can decide with a single switch. The message stays empty when the cursor only
  // returns a code.
  try {
    switch (mode) {
      case gmCurrent: return static_cast<uint16_t>(FHandle->GetCurrentRecord(buffer, false));
      case gmNext: return static_cast<uint16_t>(FHandle->GetNextRecord(buffer));
      case gmPrior: return static_cast<uint16_t>(FHandle->GetPriorRecord(buffer));
    }
  } catch (const std::exception& e) {
    // The message goes with the code to CheckError, which raises it when the caller asked for a check.
    message = e.what();
    return ConvertExceptionToCode(e);
  }
  // Reached only by a mode outside the three cases, since each of them returns inside the switch.
  return 0;
}

// Turns the cursor's code into a framework result. Beginning and end of file are ordinary results
// and never raise, even with doCheck set; other nonzero codes reach the check at the bottom.
TGetResult TNORVEXDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (FHandle == nullptr) return grError;
  std::string message;
  const uint16_t code = ReadFromCursor(buffer, mode, message);
  switch (code) {
    case 0:
      // The cursor read fills only the stored record, so the rest of the buffer is completed here:
      // record number and flag, calculated fields, then the bookmark that later brings the cursor
      // back to this row.
      PutRecInfo(buffer, {FHandle->GetRecordNumber(), bfCurrent});
      GetCalcFields(buffer);
      FHandle->GetBookmark(buffer + FBookmarkOfs);
      return grOK;
    case NORVEX_BOF:
      // Only the record number is renewed. The flag already in the buffer is written back, because
      // no record was read that could change it.
      PutRecInfo(buffer, {FHandle->GetRecordNumber(), GetRecInfo(buffer).BookmarkFlag});
      return grBOF;
    case NORVEX_EOF:
      PutRecInfo(buffer, {FHandle->GetRecordNumber(), GetRecInfo(buffer).BookmarkFlag});
      return grEOF;
    // Having no current record is an error, unlike the two cases above: it leaves the switch and
    // goes through the check.
    case NORVEX_NOCURRREC:
      PutRecInfo(buffer, {FHandle->GetRecordNumber(), GetRecInfo(buffer).BookmarkFlag});
      break;
    default: break;
  }
  if (doCheck) FHandle->CheckError(code, message);
  return grError;
}

// Reads again the row the user sees. The flag test turns away buffers that do not stand on a
// stored row, and the cursor must be moved first because filling other buffers may have left it
// elsewhere.
bool TNORVEXDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(buffer, false) == 0;
}

// The cursor then stands before the first record, so the following gmNext read delivers record 1.
void TNORVEXDataSet::InternalFirst() { FHandle->SetToBegin(); }

void TNORVEXDataSet::InternalLast() { FHandle->SetToEnd(); }

void TNORVEXDataSet::InternalRefresh() {
  if (!FCachingUpdates) {
    FHandle->Refresh();
    return;
  }
  // The cache is filled again from the table: changes not yet applied are dropped.
  FCachedHandle->Refresh();
  // Must follow the refresh, so that the cache is filled from current rows.
  FCachedHandle->PopulateCachedUpdates();
}

// ---- Field data ----

bool TNORVEXDataSet::GetActiveRecBuf(TRecordBuffer& buffer) {
  // The state decides which record a field read or write touches. A null result means there is no
  // record: GetFieldData then reports null and SetFieldData returns without writing.
  switch (State()) {
    case dsSetKey: buffer = KeyRecordBuffer(); break;
    case dsCalcFields: buffer = CalcBuffer() != nullptr ? CalcBuffer() : FCalcReadBuffer; break;
    case dsFilter: buffer = FFilterBuffer; break;
    // Filled by InternalEdit, DoBeforeDelete and DoOnNewRecord. The empty test is needed because
    // data() of an empty vector need not be null.
    case dsOldValue: buffer = FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data(); break;
    case dsEdit:
    case dsInsert:
    case dsNewValue: buffer = ActiveBuffer(); break;
    case dsCurValue:
    case dsInternalCalc:
    case dsOpening: buffer = nullptr; break;
    default: buffer = IsEmpty() ? nullptr : ActiveBuffer(); break;
  }
  return buffer != nullptr;
}

// Returns true when the field has a value. A null buffer asks only for that answer, but the cursor
// still needs somewhere to write, so a target of sufficient size is supplied: a field of 1024
// bytes uses the stack array, one of 1025 the vector.
bool TNORVEXBaseDataSet::ReadFieldData(const uint8_t* record, int32_t fieldNo, void* buffer) const {
  const bool physical = UsePhysicalFields();
  uint8_t scratch[kScratchSize];
  std::vector<uint8_t> large;
  void* target = buffer;
  if (target == nullptr) {
    const uint16_t size = physical ? FHandle->GetPhysicalFieldDefinitionByPos(fieldNo).DataSize
                                   : FHandle->GetFieldDefinition(fieldNo).DataSize;
    if (size > kScratchSize) large.resize(size);
    target = size > kScratchSize ? static_cast<void*>(large.data()) : static_cast<void*>(scratch);
  }
  // Starts as true, so a value is reported only when the cursor clears the flag.
  bool blank = true;
  if (physical) {
    FHandle->GetPhysicalField(fieldNo, record, target, blank);
  } else {
    FHandle->GetField(fieldNo, record, target, blank);
  }
  return !blank;
}

bool TNORVEXDataSet::GetFieldData(int32_t fieldNo, void* buffer) {
  TRecordBuffer record;
  if (!GetActiveRecBuf(record) || FHandle == nullptr) return false;
  return ReadFieldData(record, fieldNo, buffer);
}

bool TNORVEXDataSet::GetFieldData(TField* field, void* buffer) {
  // Positive field numbers belong to fields stored in the record. The others are kept behind it in
  // the same buffer and are read below without the cursor.
  if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead: break;
    default: return false;
  }
  TRecordBuffer record;
  if (!GetActiveRecBuf(record)) return false;
  // A slot is one flag byte followed by the value. With a record size of 200 and an offset of 10,
  // the flag is at byte 210 and the value starts at 211.
  const uint8_t* slot = record + FRecordSize + field->Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TNORVEXDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: break;
    default: throw EDatabaseError("Dataset is not in edit or insert mode");
  }
  // A key buffer takes only fields of the active index when that index has fields, as a search
  // could not use the others.
  if (state == dsSetKey && (field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field)))) {
    throw EDatabaseError(QuotedMessage("Field '%s' is not in the current index", field->DisplayName()));
  }
  TRecordBuffer record;
  if (field->FieldNo() <= 0) {
    if (!GetActiveRecBuf(record)) return;
    uint8_t* slot = record + FRecordSize + field->Offset();
    // A null buffer clears just the flag. The old value bytes stay, which does no harm because
    // GetFieldData tests the flag before it copies.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    // While fields are being calculated only calculated ones may be written; the stored record
    // must stay as read.
    if (state == dsCalcFields) throw EDatabaseError("Dataset is not in edit or insert mode");
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      throw EDatabaseError(QuotedMessage("Field '%s' cannot be modified", field->DisplayName()));
    }
    if (!GetActiveRecBuf(record)) return;
    // Validation comes before the write, so a value refused by an exception leaves the record
    // unchanged.
    field->Validate(buffer);
    if (state != dsInternalCalc) FHandle->PutField(field->FieldNo(), record, buffer, false, false);
  }
  // These states work on temporary values, so no change event is sent for them.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  if (field->FieldKind() == fkData && FHandle->HasExpressionFields()) SignalExpressionFields();
}

// Controls that show computed fields must read them again once a stored field changed.
void TNORVEXDataSet::SignalExpressionFields() {
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->FieldKind() != fkData || field->FieldNo() <= 0) continue;
    if (FHandle->GetFieldDefinition(field->FieldNo()).ExpressionField) {
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
    }
  }
}

void TNORVEXDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  // The old values are a copy of the record before the change and must stay that way.
  if (state == dsOldValue) throw EDatabaseError(QuotedMessage("Field '%s' cannot be modified", field->DisplayName()));
  TDataSet::SetStateFieldValue(state, field, value);
}

// ---- BLOBs ----

// ---- Editing ----

void TNORVEXDataSet::InternalEdit() {
  TRecordBuffer record = ActiveBuffer();
  const int32_t code = FHandle->GetCurrentRecord(record, true);
  // Copied after the fresh read and before any assignment, so OldValue shows the row as the cursor
  // delivered it. Only the stored part is taken, not the calculated fields behind it.
  std::memcpy(FOldRecordBuffer.data(), record, FRecordSize);
  FHandle->CheckError(static_cast<uint16_t>(code), "");
}

void TNORVEXDataSet::InternalPost() {
  // The inherited step runs first, so an exception from it stops the post before the table is
  // touched.
  TDataSet::InternalPost();
  if (State() == dsEdit) {
    FHandle->ModifyRecord(ActiveBuffer(), true, true, false);
  } else if (State() == dsInsert) {
    FHandle->AppendRecord(ActiveBuffer(), true, true, false, false, false);
  }
}

void TNORVEXDataSet::InternalCancel() {
  try {
    // Only an edit has a stored record to give back. BLOBs opened on the buffer are cancelled for
    // inserts as well.
    if (State() == dsEdit) FHandle->CancelRecord();
    FHandle->CancelAllBlobs(ActiveBuffer());
  } catch (...) {
    // A component being destroyed cannot report anything: its record and BLOBs go with the cursor.
    if (!Destroying()) throw;
  }
}

void TNORVEXDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  FHandle->AppendRecord(buffer, true, true, false, false, false);
}

void TNORVEXDataSet::DoBeforeDelete() {
  // Must happen while the active buffer still holds the record; after the delete it shows the
  // neighbouring row.
  if (!IsEmpty()) std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  TDataSet::DoBeforeDelete();
}

void TNORVEXDataSet::InternalDelete() {
  InternalCancel();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TNORVEXDataSet::DoOnNewRecord() {
  TRecordBuffer record = ActiveBuffer();
  if (FCopyOnAppend) {
    // An inserted buffer carries the bookmark of the record it was inserted at; an appended one leaves the
    // cursor on the last record.
    if (GetBookmarkFlag(record) == bfInserted && !IsEmpty()) InternalSetToRecord(record);
    // If the clone fails, the old record buffer keeps its earlier content.
    if (FHandle->CloneCurrentRecord(record) == 0) std::memcpy(FOldRecordBuffer.data(), record, FRecordSize);
  } else {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  // Comes last, so handlers of the new-record event see the copied values and can replace them.
  TDataSet::DoOnNewRecord();
}

// ---- Buffers, identity ----

void TNORVEXDataSet::FlushBuffers() {
  CheckActive();
  // The cursor's own buffers are flushed only for exclusive use outside a transaction, the
  // operating system's in either case.
  if (FHandle->Exclusive() && !FHandle->InTransaction()) FHandle->FlushBuffers(true, false, false, false, false);
  FHandle->FlushOSBuffers();
}

int32_t TNORVEXBaseDataSet::RecordIDOf(const uint8_t* record) {
  int32_t id;
  // Copied bytewise because the header position need not be aligned for a 32-bit integer.
  std::memcpy(&id, record + NORVEX_RECORD_ID_POS, 4);
  return id;
}

std::string TNORVEXBaseDataSet::RecordHashOf(const uint8_t* record) {
  TMD5Digest digest;
  std::memcpy(digest.v, record + NORVEX_RECORD_HASH_POS, sizeof digest.v);
  return MD5DigestToString(digest);
}

int32_t TNORVEXDataSet::RecordID() {
  // During calculation the record in question is the one in the calculation buffer, which may
  // differ from the active one.
  TRecordBuffer record = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (record == nullptr || FHandle == nullptr) return 0;
  return RecordIDOf(record);
}

void TNORVEXDataSet::SetRecordID(int32_t value) {
  TRecordBuffer record = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (record == nullptr || FHandle == nullptr) return;
  // Changes the header in the buffer only; the cursor is not called.
  std::memcpy(record + NORVEX_RECORD_ID_POS, &value, 4);
}

std::string TNORVEXDataSet::RecordHash() {
  TRecordBuffer record = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (record == nullptr || FHandle == nullptr) return {};
  return RecordHashOf(record);
}

}  // namespace norvex
