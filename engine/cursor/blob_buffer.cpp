/*
 * Holds the bytes of one open BLOB and converts them between the stored, possibly compressed form
 * and the form the user sees. Reading a chain sizes the buffer with SetSize, fills it and then
 * inflates it in place with Decompress; writing calls Compress, which leaves the contents alone
 * and hands back a separate block. The current and the saved old contents are separate engine
 * blocks, both freed by the destructor.
 */
#include "engine/cursor/blob_buffer.h"

#include <cstring>
#include <limits>

#include "engine/cursor/cursor.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

TNORVEXBlobBuffer::TNORVEXBlobBuffer(TNORVEXCursor& owner, const TNORVEXFieldDefinition& field)
    : FCursor(owner), FFieldDefinition(field) {
  // The copy must not own the cursor's expression tree.
  FFieldDefinition.ExpressionTokens = nullptr;
}

TNORVEXBlobBuffer::~TNORVEXBlobBuffer() {
  DeAllocMem(FBuffer);
  DeAllocMem(FOldBuffer);
}

void TNORVEXBlobBuffer::SetSize(int32_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize == FSize) return;
  FIsDirty = true;
  int64_t size = FSize;
  ResizeBuffer(newSize, FBuffer, size, true);
  FSize = static_cast<int32_t>(size);
}

// FIsDirty stays as it was, so inflating a BLOB that was just read does not mark it changed, as
// SetSize would.
void TNORVEXBlobBuffer::TakeContents(void* block, int32_t size) {
  DeAllocMem(FBuffer);
  FBuffer = static_cast<uint8_t*>(block);
  FSize = FBuffer != nullptr ? size : 0;
}

void TNORVEXBlobBuffer::SaveBuffer() {
  DeAllocMem(FOldBuffer);
  FOldSize = 0;
  if (FSize <= 0) return;
  FOldBuffer = static_cast<uint8_t*>(AllocMem(FSize));
  std::memcpy(FOldBuffer, FBuffer, static_cast<size_t>(FSize));
  FOldSize = FSize;
}

void TNORVEXBlobBuffer::Compress(void*& output, int32_t& outputSize) const {
  // Cleared first, so that a caller can test for null and fall back to the raw contents.
  output = nullptr;
  outputSize = 0;
  if (FFieldDefinition.Compression == 0 || FSize <= 0) return;
  FCursor.DatabaseManager().GetEngineManager().Compress(
      FBuffer, FSize, TNORVEXCompressionLevel(FFieldDefinition.Compression), output, outputSize);
}

void TNORVEXBlobBuffer::Decompress() {
  if (FFieldDefinition.Compression == 0 || FSize <= 0) return;
  void* output = nullptr;
  int32_t outputSize = 0;
  // The inflated size is stored nowhere: the bound is what the 32-bit size can hold.
  FCursor.DatabaseManager().GetEngineManager().Decompress(FBuffer, FSize, output, outputSize,
                                                          std::numeric_limits<int32_t>::max());
  TakeContents(output, outputSize);
}

}  // namespace norvex
