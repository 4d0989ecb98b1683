// The data set over one record buffer and the record view that event handlers receive.
#include "engine/components/record_view.h"

#include "engine/cursor/cursor.h"

namespace norvex {

// ---- TNORVEXRecordDataSet ----

TNORVEXRecordDataSet::~TNORVEXRecordDataSet() {
  // Closing must happen here, while this class's InternalClose can still be reached through the
  // virtual call. An exception must not leave a destructor, as that would end the program, so it
  // is handed to InternalHandleException.
  try {
    Close();
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
}

// Keeps the pointer only; the cursor stays the caller's.
void TNORVEXRecordDataSet::SetHandle(TNORVEXCursor* cursor, bool usePhysicalFields) {
  FHandle = cursor;
  FPhysicalFields = usePhysicalFields;
}

void TNORVEXRecordDataSet::InternalInitFieldDefs() {
  InternalClearFieldDefs();
  if (FHandle == nullptr) return;
  const int32_t count = FPhysicalFields ? FHandle->GetPhysicalFieldCount() : FHandle->FieldCount();
  // Positions count from 1 in both numberings. Hidden fields are passed over, so three definitions
  // with one hidden give two field definitions.
  for (int32_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field =
        FPhysicalFields ? FHandle->GetPhysicalFieldDefinitionByPos(pos) : FHandle->GetFieldDefinition(pos);
    if (field.Hidden) continue;
    AddFieldDefinition(DecodeFieldDefinition(field));
  }
}

void TNORVEXRecordDataSet::InternalOpen() {
  // Without a cursor there is nothing to describe, and the fields stay unbound.
  if (FHandle == nullptr) return;
  FieldDefs().Update();
  ClearIndexInfo();
  if (!FHandle->ResultSet()) {
    // A result set has no index to read. For a table, physical navigation reads index 0, otherwise
    // the cursor's current index.
    ReadIndexInfo(FHandle->GetIndexDefinition(FHandle->GetIsPhysicalNavigation() ? 0 : FHandle->IndexPos()));
  }
  // Fields added before opening are kept; default ones are created only when there are none, and
  // need the definitions updated above.
  if (FieldCount() == 0) CreateFields();
  BindFields(true);
  FPosition = 0;
}

// Unbinds before destroying, and destroys only default fields, so those added by the caller
// survive for the next open.
void TNORVEXRecordDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  ClearIndexInfo();
}

// Moves the position without filling the buffer, which already is the record. From 0, gmNext gives
// 1 and grOK, and again gives 2 and grEOF; gmPrior from 2 returns to 1 and grOK, then to 0 and
// grBOF.
TGetResult TNORVEXRecordDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (FHandle == nullptr) return grError;
  switch (mode) {
    case gmCurrent:
      if (FPosition == 1) return grOK;
      return FPosition > 1 ? grEOF : grBOF;
    case gmNext:
      ++FPosition;
      return FPosition < 2 ? grOK : grEOF;
    case gmPrior:
      --FPosition;
      return FPosition < 1 ? grBOF : grOK;
  }
  return grError;
}

int32_t TNORVEXRecordDataSet::GetRecordSize() { return FHandle != nullptr ? FHandle->RecordSize() : 0; }

int32_t TNORVEXRecordDataSet::RecordID() const {
  // Gives 0 until both a cursor and a buffer are set.
  return FHandle != nullptr && FRecordBuffer != nullptr ? RecordIDOf(FRecordBuffer) : 0;
}

std::string TNORVEXRecordDataSet::RecordHash() const {
  return FHandle != nullptr && FRecordBuffer != nullptr ? RecordHashOf(FRecordBuffer) : std::string();
}

bool TNORVEXRecordDataSet::GetActiveRecBuf(TRecordBuffer& buffer) {
  // The old-value state is answered from the second buffer, which is how a field's OldValue
  // differs from its current value.
  buffer = State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
  // A view let go of its buffers (a finished apply) shows none.
  return buffer != nullptr;
}

bool TNORVEXRecordDataSet::GetFieldData(int32_t fieldNo, void* buffer) {
  TRecordBuffer record;
  if (FHandle == nullptr || !GetActiveRecBuf(record)) return false;
  return ReadFieldData(record, fieldNo, buffer);
}

bool TNORVEXRecordDataSet::GetFieldData(TField* field, void* buffer) {
  // Calculated fields have no number above zero and no place in the record, so they read as null.
  if (field->FieldNo() <= 0) return false;
  return GetFieldData(field->FieldNo(), buffer);
}

void TNORVEXRecordDataSet::SetFieldData(TField* field, const void* buffer) {
  // Writes outside the editing states and to calculated fields are ignored, not refused: a handler that
  // writes a field it may only read must not fail the engine's operation.
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey) return;
  if (field->FieldNo() <= 0 || FHandle == nullptr || FRecordBuffer == nullptr) return;
  // The numbering must be the one InternalInitFieldDefs used, or the value would go to another
  // field. The bytes change at once, without waiting for a post.
  if (FPhysicalFields) {
    FHandle->PutPhysicalField(field->FieldNo(), FRecordBuffer, buffer, false);
  } else {
    FHandle->PutField(field->FieldNo(), FRecordBuffer, buffer, false, false);
  }
  // Announced after the write, so whoever reacts to the change reads the new value.
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TNORVEXRecordDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  // Old values are read-only, and an attempt to write one is dropped silently.
  if (state == dsOldValue) return;
  TNORVEXBaseDataSet::SetStateFieldValue(state, field, value);
}

// ---- TNORVEXRecordView ----

TNORVEXRecordView::TNORVEXRecordView() : FRecordDataSet(std::make_unique<TNORVEXRecordDataSet>(nullptr)) {}

TNORVEXRecordView::~TNORVEXRecordView() = default;

void TNORVEXRecordView::Initialize(TNORVEXCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
                                   uint8_t* oldRecordBuffer, bool usePhysicalFields) {
  // Cursor and buffers are set before the open or refresh, since both the field definitions and
  // the framework's record buffer are taken from them.
  FRecordDataSet->SetHandle(cursor, usePhysicalFields);
  FRecordDataSet->SetRecordNumber(recordNumber);
  FRecordDataSet->SetRecordBuffer(recordBuffer);
  FRecordDataSet->SetOldRecordBuffer(oldRecordBuffer);
  if (FRecordDataSet->Active()) {
    FRecordDataSet->Refresh();
  } else {
    FRecordDataSet->Open();
  }
}

// The edit state is what lets SetFieldData write; until then handlers can only read.
void TNORVEXRecordView::StartUpdateableTrigger() { FRecordDataSet->Edit(); }

void TNORVEXRecordView::EndUpdateableTrigger() {
  // Does nothing when update mode was never started or has already ended. Post and cancel both
  // just leave the edit state: the written bytes are in the buffer already, and cancel is chosen
  // only when there are none.
  if (FRecordDataSet->State() != dsEdit) return;
  if (FRecordDataSet->Modified()) {
    FRecordDataSet->Post();
  } else {
    FRecordDataSet->Cancel();
  }
}

int32_t TNORVEXRecordView::RecordSize() const {
  // Zero until Initialize has given a cursor.
  return FRecordDataSet->Handle() != nullptr ? FRecordDataSet->Handle()->RecordSize() : 0;
}

}  // namespace norvex
