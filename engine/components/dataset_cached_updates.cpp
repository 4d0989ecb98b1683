// Cached updates: the data set works on an in-memory copy of its cursor's records and applies the changes
// to the table in one pass, a handler deciding for each record that fails.
#include <memory>

#include "engine/components/dataset.h"
#include "engine/components/record_view.h"
#include "engine/cursor/cursor.h"

namespace norvex {

uint8_t TNORVEXDataSet::UpdateActionToByte(TUpdateAction action) {
  switch (action) {
    case uaAbort:
      return 1;
    case uaRetry:
      return 2;
    case uaSkip:
    case uaApplied:
      return 3;
    default:
      return 0;
  }
}

void TNORVEXDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  bool saved = false;
  try {
    FCachedHandle = FHandle;
    FHandle = FCachedHandle->GetCachedUpdatesCursor();
    FCachingUpdates = true;
    SaveRangeAndFilterData();
    saved = true;
    CursorPosChanged();
    UpdateCursorPos();
    Resync(false, false);
  } catch (...) {
    EndCachedUpdates();
    // The table's range and filters were saved away for the cache: they come back with the table.
    if (saved) RestoreRangeAndFilterData();
    CursorPosChanged();
    throw;
  }
}

void TNORVEXDataSet::EndCachedUpdates() {
  if (FCachedHandle != nullptr) FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
}

void TNORVEXDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TNORVEXCursor* table = FCachedHandle;
  try {
    if (OnCachedUpdateError) table->SetCacheErrorCallback(this, &TNORVEXDataSet::CacheErrorCallback);
    FHandle->ApplyCachedUpdatesToCursor(*table);
  } catch (...) {
    table->SetCacheErrorCallback(nullptr, nullptr);
    ReleaseCacheRecordView(*table);
    CancelCachedUpdates();
    throw;
  }
  table->SetCacheErrorCallback(nullptr, nullptr);
  ReleaseCacheRecordView(*table);
  CancelCachedUpdates();
}

void TNORVEXDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  if (State() == dsEdit || State() == dsInsert) Cancel();
  ClearRangeAndFilterData();
  EndCachedUpdates();
  RestoreRangeAndFilterData();
  FHandle->Refresh();
  CursorPosChanged();
  UpdateCursorPos();
  Resync(false, false);
}

void TNORVEXDataSet::ReleaseCacheRecordView(TNORVEXCursor& table) {
  auto* view = dynamic_cast<TNORVEXRecordView*>(table.CacheCallbackRecordObject());
  if (view == nullptr) return;
  // The buffers it showed were the apply's and are gone: nothing may reach them through the view.
  TNORVEXRecordDataSet& data = view->RecordDataSet();
  data.SetRecordBuffer(nullptr);
  data.SetOldRecordBuffer(nullptr);
  if (view->Updating()) data.Cancel();
}

void TNORVEXDataSet::CacheErrorCallback(void* clientData, int32_t recordNumber, int32_t /*recordSize*/,
                                        uint8_t* recordBuffer, uint8_t* oldRecordBuffer,
                                        const std::exception& e, uint8_t operationType, bool retrying,
                                        uint8_t& response) {
  auto* self = static_cast<TNORVEXDataSet*>(clientData);
  if (!self->OnCachedUpdateError) {
    response = 0;
    return;
  }
  TNORVEXCursor& table = *self->FCachedHandle;
  auto* view = dynamic_cast<TNORVEXRecordView*>(table.CacheCallbackRecordObject());
  if (view == nullptr) {
    auto created = std::make_unique<TNORVEXRecordView>();
    view = created.get();
    table.SetCacheCallbackRecordObject(std::move(created));
  }
  if (!retrying) {
    if (view->Updating()) view->EndUpdateableTrigger();
    // The handler reads the table's BLOBs through copies of its own; the cursor frees them after the call.
    if (table.GetBlobFieldCount() > 0) table.CreateBlobCopies(oldRecordBuffer, false);
    view->Initialize(&table, recordNumber, recordBuffer, oldRecordBuffer, false);
    view->StartUpdateableTrigger();
  }
  TUpdateAction action = uaFail;
  const TCachedUpdateErrorEvent handler = self->OnCachedUpdateError;
  handler(*self, *view, e, static_cast<TUpdateType>(operationType), action);
  response = UpdateActionToByte(action);
}

}  // namespace norvex
