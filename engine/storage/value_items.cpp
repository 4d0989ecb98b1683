/*
 * Unpacks a peer's value list in two passes. The first adds up what the slots need and compares it
 * with the rest of the message; the second copies the items into one buffer and moves BLOB bytes
 * aside, leaving their number in the place.
 */
#include "engine/storage/value_items.h"

#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/message_codec.h"

namespace norvex {

namespace {

constexpr int32_t kBlobPlaceSize = 9;
// Every item carries its 4-byte length before its bytes.
constexpr int64_t kItemLength = 4;

[[noreturn]] void Refuse() { throw ENORVEXEngineError(NORVEX_UNCOMPRESS); }

}  // namespace

void TNORVEXValueItems::Clear() {
  FBuffer.clear();
  FOffsets.clear();
  FBlobs.clear();
}

void TNORVEXValueItems::Unpack(TNORVEXMessageBuffer& message, const std::vector<TNORVEXValueSlot>& slots) {
  Clear();
  // The whole list must fit into what is left of the message before the buffer is sized by it.
  int64_t size = 0;
  int64_t wire = 0;
  for (const TNORVEXValueSlot& slot : slots) {
    if (slot.DataSize < 0) Refuse();
    // Widened before the addition, so a data size of 0x7fffffff cannot overflow.
    const int64_t width = slot.IsBlob ? kBlobPlaceSize : 1 + static_cast<int64_t>(slot.DataSize);
    size += width;
    wire += kItemLength + width + (slot.IsBlob ? kItemLength : 0);
    // Tested per slot, so the sum stops at the first excess. A 4-byte value and a BLOB need at
    // least 9 + 17 = 26 bytes.
    if (wire > message.RemainingSize()) Refuse();
  }
  try {
    FBuffer.resize(static_cast<size_t>(size));
    FOffsets.reserve(slots.size());
    int32_t offset = 0;
    for (const TNORVEXValueSlot& slot : slots) {
      FOffsets.push_back(offset);
      uint8_t* place = FBuffer.data() + offset;
      if (!slot.IsBlob) {
        message.Unpack(place, 1 + slot.DataSize);
        offset += 1 + slot.DataSize;
        continue;
      }
      message.Unpack(place, kBlobPlaceSize);
      int32_t blobSize;
      std::memcpy(&blobSize, place + 1, 4);
      // The BLOB's own item still has a 4-byte length ahead: with 10 bytes left, at most 6 can be
      // data.
      if (blobSize < 0 || blobSize > message.RemainingSize() - kItemLength) Refuse();
      std::vector<uint8_t> bytes(static_cast<size_t>(blobSize));
      if (message.UnpackBuffer(bytes.data(), blobSize) != blobSize) Refuse();
      const auto number = static_cast<int32_t>(FBlobs.size());
      // Overwrites the peer's last four bytes, so they never serve as an index.
      std::memcpy(place + 5, &number, 4);
      FBlobs.push_back(std::move(bytes));
      offset += kBlobPlaceSize;
    }
  } catch (...) {
    Clear();
    throw;
  }
}

}  // namespace norvex
