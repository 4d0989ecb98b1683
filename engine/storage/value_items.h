#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvex {

class TNORVEXMessageBuffer;

// One place of a list of values that a peer sends field by field (a record's fields, a statement's or a
// procedure's parameters): a BLOB or an ordinary value of the data size.
struct TNORVEXValueSlot {
  bool IsBlob = false;
  int32_t DataSize = 0;
};

// The values of such a list as they arrive: per ordinary place one item of 1 + data size bytes (a not-null
// byte, then the value); per BLOB place one 9-byte item (not-null byte, 32-bit size, 4 bytes without meaning)
// followed by one item of exactly that many bytes.
//
// They are rebuilt into one buffer, the places back to back in their order (1 + data size bytes each, 9 per
// BLOB), and the BLOBs' bytes kept beside it: a BLOB place holds its not-null byte, its size and, in the last
// 4 bytes, the number of its bytes in Blob() (0 for the first BLOB of the list).
class TNORVEXValueItems {
 public:
  // Reads one value per place. A width other than the place's, a BLOB size that is negative or differs from
  // its data item, an item past the end, a negative data size, or places whose items the rest of the message
  // cannot hold raise 15002; this is checked before anything is allocated for them. On failure the object is
  // empty.
  void Unpack(TNORVEXMessageBuffer& message, const std::vector<TNORVEXValueSlot>& slots);

  const std::vector<uint8_t>& Buffer() const { return FBuffer; }
  // The place's first byte in Buffer().
  int32_t Offset(int32_t place) const { return FOffsets[static_cast<size_t>(place)]; }
  int32_t BlobCount() const { return static_cast<int32_t>(FBlobs.size()); }
  const std::vector<uint8_t>& Blob(int32_t number) const { return FBlobs[static_cast<size_t>(number)]; }
  void Clear();

 private:
  std::vector<uint8_t> FBuffer;
  std::vector<int32_t> FOffsets;
  std::vector<std::vector<uint8_t>> FBlobs;
};

}  // namespace norvex
