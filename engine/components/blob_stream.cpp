/*
 * Maps stream calls onto the BLOB calls of the data set's cursor, for one field and one record
 * buffer that are fixed at construction. The constructor decides whether to open the BLOB and in
 * which mode; reads and writes then go through the cursor at FPosition, and the destructor decides
 * whether to free it. Both decisions use the same test on state and field, and FModified tells the
 * destructor whether a change was made.
 */
#include "engine/components/blob_stream.h"

#include <vector>

#include "engine/components/dataset.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

// In these two states the BLOB is opened and freed per stream, whatever the field's Modified flag
// says.
bool FreesOnClose(TDataSetState state) { return state == dsFilter || state == dsOldValue; }

}  // namespace

TNORVEXBlobStream::TNORVEXBlobStream(TBlobField* field, TBlobStreamMode mode)
    : FField(field), FDataSet(dynamic_cast<TNORVEXBaseDataSet*>(field->DataSet())), FFieldNo(field->FieldNo()) {
  if (FDataSet == nullptr) throw Exception("Invalid class typecast");
  FPhysical = FDataSet->UsePhysicalFields();
  if (!FDataSet->GetActiveRecBuf(FBuffer)) return;
  const TDataSetState state = FDataSet->State();
  bool opened = false;
  // A modified field still has its BLOB open from an earlier stream, so it is not opened again.
  if (FreesOnClose(state) || !FField->Modified()) {
    uint8_t openMode = NORVEX_BLOB_READONLY;
    if (mode != bmRead) {
      if (FField->ReadOnly()) {
        throw EDatabaseError("Field '" + FField->DisplayName() + "' cannot be modified");
      }
      openMode = NORVEX_BLOB_READWRITE;
      if (state != dsEdit && state != dsInsert && state != dsSetKey) {
        if (dynamic_cast<TNORVEXDataSet*>(FDataSet) != nullptr) {
          throw EDatabaseError("Dataset is not in edit or insert mode");
        }
        openMode = NORVEX_BLOB_READONLY;
        // Data sets other than TNORVEXDataSet get a read-only stream here instead of an error; the
        // changed mode also keeps Truncate below from running.
        mode = bmRead;
      }
    }
    int32_t size = 0;
    FDataSet->Handle()->OpenBlob(static_cast<uint16_t>(FFieldNo), FBuffer, openMode, FPhysical, false, size);
    opened = true;
  }
  FOpened = true;
  if (mode != bmWrite) return;
  try {
    // FPosition is still 0, so this empties the BLOB. It also sets FModified, so opening with
    // bmWrite counts as a change even if nothing is written.
    Truncate();
  } catch (...) {
    // No destructor runs for a stream that failed to open: the open it made is given back here.
    if (opened) FDataSet->Handle()->FreeBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPhysical, false);
    throw;
  }
}

TNORVEXBlobStream::~TNORVEXBlobStream() {
  try {
    if (FOpened) {
      // Must come before the test below: outside the FreesOnClose states, the flag is what keeps a
      // changed BLOB open.
      if (FModified) FField->SetModified(true);
      if (FreesOnClose(FDataSet->State()) || !FField->Modified()) {
        FDataSet->Handle()->FreeBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPhysical, false);
      }
    }
    if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (const std::exception& e) {
    // A destructor cannot pass the error on: the data set's exception handling shows it.
    FDataSet->InternalHandleException(e);
  }
}

int64_t TNORVEXBlobStream::Read(void* buffer, int64_t count) {
  if (!FOpened) return 0;
  int32_t read = 0;
  FDataSet->Handle()->GetBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPosition, buffer,
                              static_cast<int32_t>(count), read, FPhysical);
  FPosition += read;
  return read;
}

int64_t TNORVEXBlobStream::Write(const void* buffer, int64_t count) {
  if (!FOpened) return 0;
  FDataSet->Handle()->PutBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPosition, buffer,
                              static_cast<int32_t>(count), FPhysical);
  FPosition += static_cast<int32_t>(count);
  FModified = true;
  return count;
}

int64_t TNORVEXBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = static_cast<int32_t>(offset); break;
    case soCurrent: FPosition += static_cast<int32_t>(offset); break;
    case soEnd: FPosition = GetBlobSize() + static_cast<int32_t>(offset); break;
  }
  return FPosition;
}

int32_t TNORVEXBlobStream::GetBlobSize() const {
  if (!FOpened) return 0;
  int32_t size = 0;
  FDataSet->Handle()->GetBlobSize(static_cast<uint16_t>(FFieldNo), FBuffer, size, FPhysical);
  return size;
}

void TNORVEXBlobStream::SetSize(int64_t size) {
  if (!FOpened) return;
  const int32_t current = GetBlobSize();
  const auto newSize = static_cast<int32_t>(size);
  // Leaves FModified alone, so asking for the present size does not make the field modified.
  if (newSize == current) return;
  if (newSize > current) {
    // The cursor grows the BLOB to the write's end; the gap reads as zeros.
    const uint8_t zero = 0;
    // A write of no bytes that ends at newSize: growing from 14 to 16 puts 0 bytes at offset 16.
    FDataSet->Handle()->PutBlob(static_cast<uint16_t>(FFieldNo), FBuffer, newSize, &zero, 0, FPhysical);
  } else {
    FDataSet->Handle()->TruncateBlob(static_cast<uint16_t>(FFieldNo), FBuffer, newSize, FPhysical);
  }
  FModified = true;
}

void TNORVEXBlobStream::Truncate() {
  if (!FOpened) return;
  FDataSet->Handle()->TruncateBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPosition, FPhysical);
  FModified = true;
}

}  // namespace norvex
