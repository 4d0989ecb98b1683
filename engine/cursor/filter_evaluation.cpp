// Evaluation of filters into their bitmaps: the range bitmap from the index, expressions and callbacks record by
// record in physical order, and the field values an expression reads from a record.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_scan_batch.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_page.h"
#include "engine/storage/session_manager.h"

namespace norvex {

// ---- TNORVEXFilter ----

void TNORVEXFilter::Update(TNORVEXExprOperator upperOperator) {
  if (FIsCallbackFilter) {
    FOptimizeLevel = olNone;
    FCursor->NavigateNonIndexedRecords(*FFilterBitmap, nullptr, upperOperator, FClientData, FCallbackFunction);
    return;
  }
  if (upperOperator == eoAND) {
    TNORVEXSparseBitmap passing;
    if (FOptimizeLevel == olFull && ContainsFields(FFilterTokens))
      passing.SetBitCount(FFilterBitmap->BitCount());
    else
      passing.Assign(*FFilterBitmap);
    EvaluateFilter(passing, eoAND);
    FFilterBitmap->AndBits(passing);
    return;
  }
  FFilterBitmap->ClearBits();
  EvaluateFilter(*FFilterBitmap, upperOperator);
}

void TNORVEXFilter::EvaluateFilter(TNORVEXSparseBitmap& bitmap, TNORVEXExprOperator upperOperator) {
  EvaluateFilter(bitmap, FFilterTokens, upperOperator);
}

bool TNORVEXFilter::VerifyRecord(int32_t recordNumber, const uint8_t* recordBuffer) {
  FFilterBitmap->SetBitCount(std::max(FFilterBitmap->BitCount(), FCursor->GetPhysicalRecordsUsed()));
  // A walk verifies each record it shows, nearly always one the bitmap already holds.
  if (!FFilterBitmap->BitSet(recordNumber)) FFilterBitmap->SetBit(recordNumber);
  // The evaluation may write into the record (a BLOB read through it): it gets a copy, in the filter's own
  // buffer unless an evaluation that is still running holds that.
  const auto size = static_cast<size_t>(FCursor->RecordSize());
  std::vector<uint8_t> own;
  const bool shared = !FRecordCopyInUse;
  std::vector<uint8_t>& record = shared ? FRecordCopy : own;
  record.assign(recordBuffer, recordBuffer + size);
  struct TRelease {
    bool& InUse;
    bool Held;
    ~TRelease() {
      if (Held) InUse = false;
    }
  } release{FRecordCopyInUse, shared};
  FRecordCopyInUse = true;
  try {
    return FCursor->EvaluateFilterForRecord(record.data(), recordNumber, *FFilterBitmap, FFilterTokens,
                                            FClientData, FCallbackFunction);
  } catch (const ENORVEXEngineError& e) {
    // Deleted or replaced by another user while it was evaluated (a BLOB read behind it, say): the record is
    // left out and the walk goes on, as when the bitmap is built.
    if (e.FErrorCode != NORVEX_KEYORRECDELETED) throw;
    FFilterBitmap->ClearBit(recordNumber, false);
    return false;
  }
}

// ---- Evaluation through the cursor ----

void TNORVEXCursor::UpdateFilter(TNORVEXFilter& filter) {
  if (!filter.FIsActive || GetPhysicalRecordsUsed() == 0) return;
  SetFilterSetBitCount(GetPhysicalRecordsUsed());
  UpdateRangeBitmap();
  PrepareAndUpdateFilter(filter);
}

void TNORVEXCursor::UpdateAllFilters() {
  // Physical order without filters has neither a filter nor a range to update: the rebuild after takes its
  // set from the free slots, also the slots added since.
  if (!FFiltersInEffect || !AnyFilterActive() || GetPhysicalRecordsUsed() == 0) return;
  SetFilterSetBitCount(GetPhysicalRecordsUsed());
  UpdateRangeBitmap();
  for (TNORVEXFilter* filter : FFilters)
    if (filter->FIsActive) PrepareAndUpdateFilter(*filter);
}

void TNORVEXCursor::PrepareAndUpdateFilter(TNORVEXFilter& filter) {
  const int32_t used = GetPhysicalRecordsUsed();
  TNORVEXSparseBitmap& bitmap = *filter.FFilterBitmap;
  TNORVEXExprOperator upperOperator = eoNOTDEFINED;
  const bool withRange = FRangeInEffect && FIndexPos != NORVEX_INDEX_POS_PHYSICAL;
  if (withRange) {
    bitmap.Assign(*FRangeBitmap);
    upperOperator = eoAND;
  }
  bitmap.SetBitCount(used);
  if (filter.FOptimizeLevel != olFull && filter.FUseExistingBitmaps) {
    bool first = !withRange;
    for (TNORVEXFilter* earlier : FFilters) {
      if (earlier == &filter) break;
      if (!earlier->FIsActive) continue;
      earlier->FFilterBitmap->SetBitCount(std::max(earlier->FFilterBitmap->BitCount(), used));
      if (first) {
        bitmap.Assign(*earlier->FFilterBitmap);
        bitmap.SetBitCount(used);
        first = false;
      } else {
        bitmap.AndBits(*earlier->FFilterBitmap);
      }
      upperOperator = eoAND;
    }
  }
  filter.Update(upperOperator);
}

void TNORVEXCursor::UpdateRangeBitmap() {
  if (!FRangeInEffect || FIndexPos == NORVEX_INDEX_POS_PHYSICAL) return;
  FRangeBitmap->SetBitCount(FilterSetBits().BitCount());
  FRangeBitmap->ClearBits();
  NavigateIndexedRecords(FBeginBuffer.data(), FEndBuffer.data(), *FRangeBitmap);
}

void TNORVEXCursor::BlankLeadingEndKey(std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE>& key) {
  // An ascending index keeps the keys whose first value is blank first: their flag byte is 0.
  key.fill(0xFF);
  key[0] = 0;
}

int32_t TNORVEXCursor::CountBlankLeadingKeys(uint8_t indexPos) {
  TNORVEXSparseBitmap blanks;
  blanks.SetBitCount(GetPhysicalRecordsUsed());
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> low{};
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> high{};
  BlankLeadingEndKey(high);
  const uint8_t saved = FIndexPos;
  InternalSetIndexPos(indexPos);
  try {
    NavigateIndexedRecords(low.data(), high.data(), blanks);
  } catch (...) {
    InternalSetIndexPos(saved);
    throw;
  }
  InternalSetIndexPos(saved);
  if (AnyFilterActive()) blanks.AndBits(FilterBitmap());
  return static_cast<int32_t>(blanks.TotalBitsSet());
}

void TNORVEXCursor::ReleaseWalkReadLock() {
  if (FWalksKeepReadLock || FDatabaseManager.SessionManager().GetStrictChangeDetection()) return;
  if (TableIsReadLocked()) ReadUnlockTable();
}

void TNORVEXCursor::NavigateIndexedRecords(const uint8_t* beginKey, const uint8_t* endKey,
                                           TNORVEXSparseBitmap& bitmap) {
  if (CompareKeys(beginKey, endKey, FKeySize) > 0) return;
  const auto release = [this] { ReleaseWalkReadLock(); };
  int32_t restarts = 0;
  for (;;) {
    TNORVEXPage* leaf = nullptr;
    int32_t position = 0;
    int32_t ordinal = 0;
    const TDescent descent = DescendIndex(
        [&](const TNORVEXPage& page, int32_t& pos, int32_t&) { BeginScan(page, pos, beginKey); }, leaf, position,
        ordinal);
    if (descent == TDescent::dsNoRoot) {
      release();
      return;
    }
    bool restart = descent == TDescent::dsRestart;
    if (!restart) {
      try {
        bool onKey = true;
        if (CompareKeys(leaf->GetKey(position), beginKey, FKeySize) < 0) {
          // Every key of the leaf is below the begin key: the range starts on the right neighbour, if at all.
          onKey = GotoRightPage(leaf, restart) && CompareKeys(leaf->GetKey(1), beginKey, FKeySize) >= 0;
          position = 1;
        }
        if (onKey) FilterSetIndexedBits(leaf, bitmap, endKey, position, restart);
      } catch (...) {
        if (leaf != nullptr) PutPage(leaf);
        throw;
      }
      if (leaf != nullptr) PutPage(leaf);
    }
    if (!restart) {
      release();
      return;
    }
    PrepareRestart(restarts);
  }
}

bool TNORVEXCursor::EvaluateFilterForRecord(uint8_t* recordBuffer, int32_t recordNumber, TNORVEXSparseBitmap& bitmap,
                                            TNORVEXExprToken* nextToken, void* clientData,
                                            pNORVEXFilterFunction callback) {
  bool passes = false;
  if (nextToken == nullptr) {
    passes = callback(clientData, this, FRecordSize, recordBuffer, recordNumber);
  } else {
    EvaluateExpressionToken(nextToken, recordBuffer, static_cast<TNORVEXHandleObject*>(this), FLocaleID,
                            EvaluateFilterFieldData);
    passes = GetNative<uint16_t>(nextToken->Value()) != 0;
  }
  if (!passes) bitmap.ClearBit(recordNumber, false);
  return passes;
}

bool TNORVEXCursor::EvaluateFilterFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token) {
  auto* cursor = static_cast<TNORVEXCursor*>(static_cast<TNORVEXHandleObject*>(client));
  if (token->FDataSource == nullptr) token->FDataSource = client;
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  const TNORVEXFieldDefinition& field = cursor->GetPhysicalFieldDefinitionByPos(token->FFieldNumber);
  bool blank = false;
  if (field.DataType == NORVEX_STRING) {
    std::vector<uint8_t> text(static_cast<size_t>(field.DataSize) + 1, 0);
    cursor->GetPhysicalField(token->FFieldNumber, record, text.data(), blank);
    text[field.DataSize] = 0;
    const size_t length = std::strlen(reinterpret_cast<const char*>(text.data()));
    token->SetDataSize(static_cast<int32_t>(length) + 1);
    // Zeros past the text up to the field's size: a partial compare may read that far.
    token->ResizeValueBuffer(field.DataSize + 1);
    std::memcpy(token->Value(), text.data(), text.size());
  } else if (field.DataType == NORVEX_BLOB) {
    uint8_t reference[8] = {};
    cursor->GetPhysicalField(token->FFieldNumber, record, reference, blank);
    const bool memo = field.SubType == NORVEX_SUBTYPE_MEMO;
    if (blank) {
      token->SetDataSize(memo ? 1 : 0);
      if (memo) token->Value()[0] = 0;
    } else {
      // Read whole through a system open by physical field, freed on every path.
      auto* writable = static_cast<uint8_t*>(recordBuffer);
      int32_t size = 0;
      cursor->OpenBlob(token->FFieldNumber, writable, NORVEX_BLOB_READONLY, true, true, size);
      try {
        token->SetDataSize(size + (memo ? 1 : 0));
        int32_t actual = 0;
        if (size > 0) cursor->GetBlob(token->FFieldNumber, writable, 0, token->Value(), size, actual, true);
        if (memo) token->Value()[size] = 0;
      } catch (...) {
        cursor->FreeBlob(token->FFieldNumber, writable, true, true);
        throw;
      }
      cursor->FreeBlob(token->FFieldNumber, writable, true, true);
    }
  } else {
    token->SetDataSize(field.DataSize);
    cursor->GetPhysicalField(token->FFieldNumber, record, token->Value(), blank);
  }
  token->FIsNull = blank;
  return true;
}

// ---- Scans in physical order ----

void TNORVEXCursor::ReadFilterRecord(int32_t slot, TNORVEXRecord*& record) {
  ++FFilterRecordReads;
  if (GetRecord(slot, 1, TNORVEXReadDirection::rdForward, record, false)) return;
  // The read took the read lock and found the table changed: with the lock held and the caches fresh it is
  // repeated once. No refresh here, which would evaluate the filters again in the middle of this scan: the
  // cursor's stamps still differ, so its next operation refreshes.
  ++FRestartCount;
  if (!GetRecord(slot, 1, TNORVEXReadDirection::rdForward, record, false)) RaiseCursorError(NORVEX_INDEXCORRUPT);
}

bool TNORVEXCursor::FilterScanHoldsReadLock() {
  return FFilterScanLocks != nullptr ? FFilterScanLocks->IsReadLocked() : TableIsReadLocked();
}

void TNORVEXCursor::FilterScanReadLock() {
  if (FFilterScanLocks != nullptr)
    FFilterScanLocks->ReadLock();
  else
    InternalReadLockTable();
}

void TNORVEXCursor::FilterScanReadUnlock() {
  if (FFilterScanLocks != nullptr)
    FFilterScanLocks->ReadUnlock();
  else
    ReadUnlockTable();
}

void TNORVEXCursor::ScanFilterRecords(TNORVEXSparseBitmap& bitmap, bool allSlots,
                                      const std::function<bool(int32_t, uint8_t*)>& keep) {
  const uint8_t savedIndexPos = FIndexPos;
  const bool strict = FDatabaseManager.SessionManager().GetStrictChangeDetection();
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  try {
    int64_t toVisit = 0;
    if (allSlots) {
      bitmap.SetBits();
      toVisit = bitmap.BitCount();
    } else {
      toVisit = bitmap.TotalBitsSet();
    }
    const int32_t maxReadLockCount =
        std::max<int32_t>(1, FDatabaseManager.GetEngineManager().FMaxReadLockCount);
    const int64_t step = std::max<int64_t>(1, toVisit / maxReadLockCount);
    std::vector<uint8_t> buffer(FRecordSize);
    int64_t visited = 0;
    int32_t slot = 0;
    // The records of a sparse set lie scattered over the file: the next ones up to the lock's next release
    // are read in one batch where the file can, each miss then reading within its group.
    TFilterScanBatch batch(*this);
    for (;;) {
      if (allSlots) {
        if (++slot > bitmap.BitCount()) break;
      } else if (!bitmap.NextBitSet(slot)) {
        break;
      }
      // Taken again only when a record is read; a change it finds is left to the cursor's next operation.
      if (!strict && !FilterScanHoldsReadLock()) FilterScanReadLock();
      if (!allSlots)
        batch.Reach(slot, step - visited % step, [&bitmap](int32_t& s) { return bitmap.NextBitSet(s); });
      TNORVEXRecord* record = nullptr;
      ReadFilterRecord(slot, record);
      batch.Read();
      try {
        if (record->GetStatus() == NORVEX_RECORD_DELETED) {
          bitmap.ClearBit(slot, false);
        } else {
          std::memcpy(buffer.data(), record->Buffer(), buffer.size());
          try {
            if (!keep(slot, buffer.data())) bitmap.ClearBit(slot, false);
          } catch (const ENORVEXEngineError& e) {
            if (e.FErrorCode != NORVEX_KEYORRECDELETED) throw;
            bitmap.ClearBit(slot, false);
          }
        }
      } catch (...) {
        PutRecord(record);
        throw;
      }
      PutRecord(record);
      if (!strict && ++visited % step == 0 && FilterScanHoldsReadLock()) {
        batch.Drop();
        FilterScanReadUnlock();
      }
    }
    batch.Drop();
    if (!strict && FilterScanHoldsReadLock()) FilterScanReadUnlock();
  } catch (...) {
    InternalSetIndexPos(savedIndexPos);
    CheckForActiveFilters();
    throw;
  }
  InternalSetIndexPos(savedIndexPos);
  CheckForActiveFilters();
}

void TNORVEXCursor::NavigateNonIndexedRecords(TNORVEXSparseBitmap& bitmap, TNORVEXExprToken* nextToken,
                                              TNORVEXExprOperator upperOperator, void* clientData,
                                              pNORVEXFilterFunction callback) {
  ScanFilterRecords(bitmap, upperOperator != eoAND, [&](int32_t slot, uint8_t* record) {
    return EvaluateFilterForRecord(record, slot, bitmap, nextToken, clientData, callback);
  });
}

void TNORVEXCursor::NavigateNonDeletedRecords(TNORVEXSparseBitmap& bitmap) {
  ScanFilterRecords(bitmap, false, [](int32_t, uint8_t*) { return true; });
}

}  // namespace norvex
