#include "engine/cursor/cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

// A buffer taken off a free list is about to be filled: it starts empty and is written even if its taker
// changes nothing more. One still waiting in its file's write queue stays queued once (its write flag kept).
void InitializeTakenBuffer(TNORVEXBuffer& buffer, uint8_t definitionPosition) {
  const bool queued = buffer.WriteFlag();
  buffer.Initialize(definitionPosition);
  buffer.SetIsDirty(true);
  buffer.SetWriteFlag(queued);
}

}  // namespace

bool TNORVEXCursor::GetNextFreeRecord(TNORVEXRecord*& record) {
  record = nullptr;
  const int32_t head = GetNextFreeRecordNumber();
  // Taking the slot past the end of the file adds it: decide before whether the head lies on the chain.
  const bool onChain = head <= FTableManager->GetPhysicalRecordsUsed();
  if (!FTableManager->GetRecord(this, head, false, TNORVEXReadDirection::rdNone, record)) {
    record = nullptr;
    return false;
  }
  try {
    // A head inside the file must be a free slot: handing out a live record would overwrite it.
    if (onChain && record->GetStatus() != NORVEX_RECORD_DELETED) FTableManager->DataFile().CorruptError();
    FTableManager->DataFile().PopFreeRecord(head, record->GetNextFreeNumber());
  } catch (...) {
    FTableManager->PutRecord(record);
    record = nullptr;
    throw;
  }
  record->SetOriginalNumber(head);
  return true;
}

void TNORVEXCursor::SetNextFreeRecord(TNORVEXRecord* record) {
  record->SetStatus(NORVEX_RECORD_DELETED);
  // The slots of a cached-updates table are never reused: they keep no chain.
  if (FCachedUpdates) return;
  const int32_t head = GetNextFreeRecordNumber();
  record->SetNextFreeNumber(head == FTableManager->GetPhysicalRecordsUsed() + 1 ? 0 : head);
  FTableManager->DataFile().PushFreeRecord(record->Number());
}

bool TNORVEXCursor::TakeFreePage(uint8_t indexPos, TNORVEXPage*& page) {
  page = nullptr;
  const int32_t head = GetNextFreePageNumber();
  if (!FTableManager->GetPage(this, indexPos, head, page)) {
    page = nullptr;
    return false;
  }
  try {
    SetNextFreePageNumber(page->GetRightNumber());
  } catch (...) {
    FTableManager->PutPage(page);
    page = nullptr;
    throw;
  }
  InitializeTakenBuffer(*page, indexPos);
  return true;
}

bool TNORVEXCursor::GetNextFreePage(TNORVEXPage*& page) { return TakeFreePage(FIndexPos, page); }

bool TNORVEXCursor::GetNextFreeDataPage(TNORVEXPage*& page) { return TakeFreePage(NORVEX_INDEX_POS_TEXT, page); }

void TNORVEXCursor::SetNextFreePage(TNORVEXPage* page) {
  const int32_t head = GetNextFreePageNumber();
  page->SetRightNumber(head == FTableManager->GetPhysicalPagesUsed() + 1 ? 0 : head);
  page->SetNumberOfKeys(0);
  page->SetIsDirty(true);
  SetNextFreePageNumber(page->Number());
}

bool TNORVEXCursor::GetNextFreeBlock(TNORVEXBlock*& block) {
  block = nullptr;
  const int32_t head = GetNextFreeBlockNumber();
  if (!FTableManager->GetBlock(this, head, false, TNORVEXReadDirection::rdNone, block)) {
    block = nullptr;
    return false;
  }
  try {
    SetNextFreeBlockNumber(block->GetNextNumber());
  } catch (...) {
    FTableManager->PutBlock(block);
    block = nullptr;
    throw;
  }
  InitializeTakenBuffer(*block, 0);
  return true;
}

}  // namespace norvex
