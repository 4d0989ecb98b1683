#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {
namespace test {

// Field positions of the documents table.
constexpr int32_t kDocID = 1;
constexpr int32_t kDocTitle = 2;
constexpr int32_t kDocNotes = 3;   // memo, stored as it is
constexpr int32_t kDocPacked = 4;  // BLOB stored compressed at level 6

// The documents table: ID (integer), Title (string 20), Notes (memo), Packed (BLOB, compression 6); BLOB
// blocks of 512 bytes (494 data bytes each).
inline TNORVEXTableStructure DocumentsStructure(int32_t blobBlockSize = 512) {
  TNORVEXTableStructure s;
  s.Description = "Documents";
  s.IndexPageSize = 1024;
  s.BlobBlockSize = blobBlockSize;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Title", NORVEX_STRING, 20),
              MakeField(3, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO), MakeField(4, "Packed", NORVEX_BLOB)};
  s.Fields[3].Compression = 6;
  return s;
}

// Record writing as the record operations do it, on slots written directly: BLOB chains first, then the slot
// image, under the table's write lock, flushed so that other processes see it.
class TBlobPoster {
 public:
  explicit TBlobPoster(TNORVEXCursor& cursor) : FCursor(cursor) {}

  // A fresh record buffer of the cursor's size: every field blank, ID set.
  std::vector<uint8_t> NewRecord(int32_t id) const {
    std::vector<uint8_t> record(FCursor.RecordSize(), 0);
    FCursor.PutField(kDocID, record.data(), &id, false, false);
    return record;
  }

  // Appends the record into the slot at the head of the free list (a reused slot lends its chains); returns
  // the slot number and leaves it in the record's header.
  int32_t Append(std::vector<uint8_t>& record) {
    FCursor.WriteLockTable();
    TNORVEXRecord* slot = nullptr;
    if (!FCursor.GetNextFreeRecord(slot)) throw std::runtime_error("no free slot");
    const int32_t number = slot->Number();
    std::vector<uint8_t> scratch(record);
    scratch[NORVEX_RECORD_STATUS_POS] = NORVEX_RECORD_ACTIVE;
    PutI32(scratch.data() + NORVEX_RECORD_NEXTFREE_POS, 0);
    PutI32(scratch.data() + NORVEX_RECORD_ID_POS, FCursor.GetNextRecordID());
    FCursor.CopyBlobBlocks(slot->Buffer(), scratch.data(), true);  // the slot's chains carried over
    WriteBlobs(scratch, record);
    slot->CopyBuffer(scratch.data());
    FCursor.PutRecord(slot);
    FCursor.TableManager()->IncRecordCount();
    Finish();
    std::memcpy(record.data(), scratch.data(), 25);
    PutI32(record.data() + NORVEX_RECORD_NEXTFREE_POS, number);
    return number;
  }

  // Writes the record back into its slot (the number in its header).
  void Modify(std::vector<uint8_t>& record) {
    FCursor.WriteLockTable();
    const int32_t number = GetI32(record.data() + NORVEX_RECORD_NEXTFREE_POS);
    TNORVEXRecord* slot = nullptr;
    if (!FCursor.GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, true)) throw std::runtime_error("slot");
    std::vector<uint8_t> scratch(record);
    PutI32(scratch.data() + NORVEX_RECORD_NEXTFREE_POS, 0);
    WriteBlobs(scratch, record);
    slot->CopyBuffer(scratch.data());
    FCursor.PutRecord(slot);
    Finish();
  }

  // Empties the record's BLOBs and puts its slot on the free list.
  void Delete(int32_t number) {
    FCursor.WriteLockTable();
    TNORVEXRecord* slot = nullptr;
    if (!FCursor.GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, true)) throw std::runtime_error("slot");
    std::vector<uint8_t> image(slot->Buffer(), slot->Buffer() + slot->Size());
    image.resize(FCursor.RecordSize());
    FCursor.DeleteAllBlobs(image.data());
    const std::vector<uint8_t> owner(image);
    WriteBlobs(image, owner);
    slot->CopyBuffer(image.data());
    FCursor.SetNextFreeRecord(slot);
    FCursor.PutRecord(slot);
    FCursor.TableManager()->DecRecordCount();
    Finish();
  }

  // The slot as stored; a read lock that reading it took is given back.
  std::vector<uint8_t> ReadSlot(int32_t number) {
    const bool held = FCursor.TableIsReadLocked();
    TNORVEXRecord* slot = nullptr;
    if (!FCursor.GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, true) &&
        !FCursor.GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, true))
      throw std::runtime_error("slot");
    std::vector<uint8_t> image(slot->Buffer(), slot->Buffer() + slot->Size());
    FCursor.PutRecord(slot);
    if (!held && FCursor.TableIsReadLocked()) FCursor.ReadUnlockTable();
    image.resize(FCursor.RecordSize());
    return image;
  }

  bool BlobsWritten() const { return FWritten; }

 private:
  // The owner is the record as the caller gave it, its fields holding the handles of its open BLOBs.
  void WriteBlobs(std::vector<uint8_t>& scratch, const std::vector<uint8_t>& owner) {
    FCursor.UpdateBlobBlocks(scratch.data(), true, owner.data());
    FCursor.UpdateBlobSignatures(scratch.data(), owner.data());
    FWritten = FCursor.FlushBlobBuffers();
    FCursor.UpdateBlobBlocks(scratch.data(), false, owner.data());
    FCursor.FreeAllBlobs(false);
  }
  void Finish() {
    FCursor.FlushBuffers(true, false, true, false, FWritten);
    FCursor.WriteUnlockTable();
  }

  TNORVEXCursor& FCursor;
  bool FWritten = false;
};

// Replaces the field's BLOB by the text through a read/write open that the write frees.
inline void WriteBlobText(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t field,
                          const std::string& text) {
  int32_t size = 0;
  cursor.OpenBlob(field, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
  cursor.TruncateBlob(field, record.data(), 0, false);
  cursor.PutBlob(field, record.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
}

// The field's BLOB, opened read-only and freed again.
inline std::string ReadBlobText(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t field) {
  int32_t size = 0;
  cursor.OpenBlob(field, record.data(), NORVEX_BLOB_READONLY, false, false, size);
  std::string text(static_cast<size_t>(size), '\0');
  int32_t actual = 0;
  cursor.GetBlob(field, record.data(), 0, text.data(), size, actual, false);
  cursor.FreeBlob(field, record.data(), false, false);
  text.resize(static_cast<size_t>(actual));
  return text;
}

// Block number and signature stored for a BLOB field of a record image (by the table's field offsets).
inline int32_t StoredBlock(TNORVEXCursor& cursor, const std::vector<uint8_t>& record, int32_t field) {
  return GetI32(record.data() + cursor.GetFieldDefinition(field).Offset + 1);
}
inline int32_t StoredSignature(TNORVEXCursor& cursor, const std::vector<uint8_t>& record, int32_t field) {
  return GetI32(record.data() + cursor.GetFieldDefinition(field).Offset + 5);
}

}  // namespace test
}  // namespace norvex
