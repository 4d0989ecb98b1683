// BLOB block chains: reading a BLOB's chain into its buffer, writing the buffer back into the chain (growing
// it from the free list, reusing the blocks it has), emptying it, and the space the chains take.
//
// A chain is followed only as far as the file can hold it: every block number must lie inside the blocks in
// use, and a block met twice ends the walk with 8963, so a damaged chain can neither loop nor make a walk
// overwrite blocks it has already written.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"

namespace norvex {

namespace {

// One held block, given back when replaced or at the end of the scope.
class THeldBlock {
 public:
  explicit THeldBlock(TNORVEXCursor& cursor, TNORVEXBlock* block = nullptr) : FCursor(cursor), FBlock(block) {}
  ~THeldBlock() { Release(); }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  TNORVEXBlock* operator->() const { return FBlock; }
  TNORVEXBlock* Get() const { return FBlock; }
  void Replace(TNORVEXBlock* block) {
    Release();
    FBlock = block;
  }
  void Release() {
    TNORVEXBlock* block = FBlock;
    FBlock = nullptr;
    if (block != nullptr) FCursor.PutBlock(block);
  }

 private:
  TNORVEXCursor& FCursor;
  TNORVEXBlock* FBlock;
};

// Blocks needed for the bytes, at least 1.
int32_t BlocksFor(int64_t bytes, int32_t dataArea) {
  if (bytes <= 0) return 1;
  return static_cast<int32_t>((bytes + dataArea - 1) / dataArea);
}

}  // namespace

TNORVEXBlock* TNORVEXCursor::FetchBlock(int32_t blockNum, int32_t blocksToReadAhead) {
  TNORVEXBlock* block = nullptr;
  // A fetch that found the table changed took the read lock (or the write lock is held): the second is served.
  if (GetBlock(blockNum, true, block, blocksToReadAhead) || GetBlock(blockNum, true, block, blocksToReadAhead))
    return block;
  RaiseCursorError(NORVEX_MEMOCORRUPT);
}

void TNORVEXCursor::ReadBlob(TNORVEXBlobBuffer& buffer, bool& restart) {
  restart = false;
  if (buffer.FBlockNumber == 0) {
    buffer.SetSize(0);
    buffer.FIsDirty = false;
    return;
  }
  const int64_t blocksUsed = GetPhysicalBlocksUsed();
  const int32_t dataArea = GetBlobBlockBufferSize();
  if (buffer.FBlockNumber < 0 || buffer.FBlockNumber > blocksUsed) {
    // Outside the file as this cursor knows it: another process may have grown it. Look again under the
    // read lock; a second miss is damage.
    if (!TableIsReadLocked()) InternalReadLockTable();
    restart = true;
    return;
  }
  TNORVEXBlock* first = nullptr;
  if (!GetBlock(buffer.FBlockNumber, false, first, 1)) {
    restart = true;
    return;
  }
  THeldBlock block(*this, first);
  if (block->GetSignature() != buffer.FSignature) {
    // Rewritten since the record was read: read the record again under the read lock. Not through
    // ReadLockTable, whose refresh evaluates filters, which open BLOBs.
    block.Release();
    if (!TableIsReadLocked()) InternalReadLockTable();
    restart = true;
    return;
  }
  const int32_t total = block->GetTotalLength();
  if (total > blocksUsed * dataArea) RaiseCursorError(NORVEX_MEMOCORRUPT);
  buffer.SetSize(total);
  std::unordered_set<int32_t> visited{buffer.FBlockNumber};
  int32_t copied = 0;
  while (copied < total) {
    if (block->UseCount() > 1) RaiseCursorError(NORVEX_MEMOCORRUPT);
    const int32_t wanted = std::min(dataArea, total - copied);
    const int32_t got = block->GetBlockData(0, wanted, buffer.Buffer() + copied);
    copied += got;
    if (got < wanted || copied >= total) break;
    const int32_t next = block->GetNextNumber();
    if (next == 0) break;
    if (!visited.insert(next).second) RaiseCursorError(NORVEX_MEMOCORRUPT);
    TNORVEXBlock* nextBlock = nullptr;
    if (!GetBlock(next, true, nextBlock, BlocksFor(total - copied, dataArea))) {
      restart = true;
      return;
    }
    block.Replace(nextBlock);
  }
  buffer.FIsDirty = false;
  if (copied < total) RaiseCursorError(NORVEX_ENDOFBLOB);
  block.Release();
  buffer.Decompress();
}

void TNORVEXCursor::WriteBlob(TNORVEXBlobBuffer& buffer) {
  if (IsRemote()) return PackRemoteBlob(buffer, true);
  // The chain takes the stored form; the buffer keeps the contents as the user sees them.
  void* compressed = nullptr;
  int32_t compressedSize = 0;
  buffer.Compress(compressed, compressedSize);
  struct TFreeCompressed {
    void*& Block;
    ~TFreeCompressed() { DeAllocMem(Block); }
  } freeCompressed{compressed};
  const uint8_t* source = compressed != nullptr ? static_cast<const uint8_t*>(compressed) : buffer.Buffer();
  const int32_t size = compressed != nullptr ? compressedSize : buffer.Size();
  const int32_t dataArea = GetBlobBlockBufferSize();

  THeldBlock block(*this);
  int32_t oldTotal = 0;
  if (buffer.FBlockNumber != 0) {
    if (buffer.FBlockNumber < 0 || buffer.FBlockNumber > GetPhysicalBlocksUsed())
      RaiseCursorError(NORVEX_MEMOCORRUPT);
    block.Replace(FetchBlock(buffer.FBlockNumber, 1));
    oldTotal = block->GetTotalLength();
  } else {
    TNORVEXBlock* taken = nullptr;
    if (!GetNextFreeBlock(taken) && !GetNextFreeBlock(taken)) RaiseCursorError(NORVEX_MEMOCORRUPT);
    block.Replace(taken);
    buffer.FBlockNumber = taken->Number();
  }
  block->SetSignature(buffer.FSignature);
  block->SetTotalLength(size);
  std::unordered_set<int32_t> visited{buffer.FBlockNumber};
  int32_t written = 0;
  for (;;) {
    const int32_t count = std::min(dataArea, size - written);
    block->PutBlockData(0, count, source + written);
    written += count;
    // A next block only while bytes remain: a size that fills its last block exactly takes no empty one.
    if (written >= size) break;
    const int32_t next = block->GetNextNumber();
    TNORVEXBlock* nextBlock = nullptr;
    if (next != 0) {
      if (!visited.insert(next).second) RaiseCursorError(NORVEX_MEMOCORRUPT);
      nextBlock = FetchBlock(next, BlocksFor(int64_t{oldTotal} - written, dataArea));
    } else {
      if (!GetNextFreeBlock(nextBlock) && !GetNextFreeBlock(nextBlock)) RaiseCursorError(NORVEX_MEMOCORRUPT);
      // A damaged free list may hand out a block of this very chain.
      if (!visited.insert(nextBlock->Number()).second) {
        PutBlock(nextBlock);
        RaiseCursorError(NORVEX_MEMOCORRUPT);
      }
    }
    block->SetNextNumber(nextBlock->Number());
    nextBlock->SetPrevNumber(block->Number());
    nextBlock->SetSignature(0);
    nextBlock->SetTotalLength(0);
    block.Replace(nextBlock);
  }
}

void TNORVEXCursor::RemoveBlob(TNORVEXBlobBuffer& buffer) {
  if (IsRemote()) return PackRemoteBlob(buffer, false);
  if (buffer.FBlockNumber == 0) return;
  if (buffer.FBlockNumber < 0 || buffer.FBlockNumber > GetPhysicalBlocksUsed()) RaiseCursorError(NORVEX_MEMOCORRUPT);
  // The chain stays with its slot, empty.
  THeldBlock block(*this, FetchBlock(buffer.FBlockNumber, 1));
  block->SetTotalLength(0);
  block->SetSignature(buffer.FSignature);
}

// ---- Space ----

int64_t TNORVEXCursor::GetBlobSpaceUsed() {
  if (GetBlobFieldCount() == 0) return 0;
  const bool heldBefore = TableIsReadLocked();
  CheckForChangeDetection();
  try {
    bool restart = false;
    int64_t used = InternalGetBlobSpaceUsed(restart);
    // A fetch that found the table changed took the read lock: the second count is consistent.
    if (restart) used = InternalGetBlobSpaceUsed(restart);
    if (restart) RaiseCursorError(NORVEX_MEMOCORRUPT);
    if (!heldBefore && TableIsReadLocked()) ReadUnlockTable();
    return used;
  } catch (...) {
    if (!heldBefore && TableIsReadLocked()) {
      try {
        ReadUnlockTable();
      } catch (...) {
        // The count's own failure is the one reported.
      }
    }
    throw;
  }
}

int64_t TNORVEXCursor::InternalGetBlobSpaceUsed(bool& restart) {
  restart = false;
  const std::vector<const TNORVEXFieldDefinition*> fields = BlobFields(true);
  const int64_t blocksUsed = GetPhysicalBlocksUsed();
  const int32_t dataArea = GetBlobBlockBufferSize();
  const int32_t recordsUsed = GetPhysicalRecordsUsed();
  int64_t blocks = 0;
  std::vector<int32_t> firstBlocks;
  for (int32_t number = 1; number <= recordsUsed; ++number) {
    TNORVEXRecord* record = nullptr;
    if (!GetRecord(number, recordsUsed - number + 1, TNORVEXReadDirection::rdForward, record, false)) {
      restart = true;
      return 0;
    }
    firstBlocks.clear();
    for (const TNORVEXFieldDefinition* field : fields) {
      const uint8_t* image = record->Buffer() + field->Offset;
      if (image[0] != 0 && GetI32(image + 1) != 0) firstBlocks.push_back(GetI32(image + 1));
    }
    PutRecord(record);
    for (const int32_t first : firstBlocks) {
      if (first < 0 || first > blocksUsed) RaiseCursorError(NORVEX_MEMOCORRUPT);
      TNORVEXBlock* block = nullptr;
      if (!GetBlock(first, false, block, 1)) {
        restart = true;
        return 0;
      }
      THeldBlock held(*this, block);
      const int64_t total = held->GetTotalLength();
      blocks += (total + dataArea - 1) / dataArea;
    }
  }
  // The free chain, unless its head is the block appended next (an empty chain).
  int32_t next = FTableManager->GetNextFreeBlockNumber();
  if (next != blocksUsed + 1) {
    std::unordered_set<int32_t> visited;
    while (next != 0) {
      if (next < 0 || next > blocksUsed || !visited.insert(next).second) RaiseCursorError(NORVEX_MEMOCORRUPT);
      ++blocks;
      TNORVEXBlock* block = nullptr;
      if (!GetBlock(next, true, block, 1)) {
        restart = true;
        return 0;
      }
      THeldBlock held(*this, block);
      next = held->GetNextNumber();
    }
  }
  return blocks * GetBlobBlockSize();
}

}  // namespace norvex
