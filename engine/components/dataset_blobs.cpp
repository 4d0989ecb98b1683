// BLOB access of the engine data sets: streams, freeing and whole reads of a field of the active buffer.

#include <memory>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/dataset.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"

namespace norvex {

std::unique_ptr<TStream> TNORVEXBaseDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (blob == nullptr) throw Exception("Invalid class typecast");
  return std::make_unique<TNORVEXBlobStream>(blob, mode);
}

void TNORVEXBaseDataSet::CloseBlob(TField* field) {
  TRecordBuffer record;
  if (FHandle == nullptr || field->FieldNo() <= 0 || !GetActiveRecBuf(record)) return;
  // A post frees the BLOB buffers it wrote: the field may hold a handle that is no longer open.
  if (FHandle->ValidBlobHandle(field->FieldNo(), record, UsePhysicalFields())) {
    FHandle->FreeBlob(field->FieldNo(), record, UsePhysicalFields(), false);
  }
}

int32_t TNORVEXBaseDataSet::GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) {
  TRecordBuffer record;
  if (FHandle == nullptr || !GetActiveRecBuf(record)) return 0;
  int32_t size = 0;
  const bool physical = UsePhysicalFields();
  FHandle->OpenBlob(fieldNo, record, NORVEX_BLOB_READONLY, physical, false, size);
  try {
    if (size > 0) {
      if (data.size() < static_cast<size_t>(size)) data.resize(static_cast<size_t>(size));
      int32_t read = 0;
      FHandle->GetBlob(fieldNo, record, 0, data.data(), size, read, physical);
    }
  } catch (...) {
    FHandle->FreeBlob(fieldNo, record, physical, false);
    throw;
  }
  FHandle->FreeBlob(fieldNo, record, physical, false);
  return size;
}

}  // namespace norvex
