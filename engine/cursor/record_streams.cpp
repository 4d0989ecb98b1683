// Table streams: a cursor's records written into a memory buffer and loaded back into a table.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/cursor/blob_buffer.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

constexpr int64_t kStreamVersion = 44500;     // 4.45 in fixed point with four decimals
constexpr int64_t kTwoByteSizesVersion = 40200;  // descriptors carry 2-byte data sizes from 4.02
constexpr int64_t kRecordHashVersion = 41800;    // record headers carry the hash from 4.18
constexpr uint16_t kMaxStreamFields = 1024;
constexpr int32_t kHashSize = 16;
// A converted value may be written as text whatever its size: ConvertExpression needs 513 bytes at least.
constexpr size_t kMinValueBuffer = 513;

TNORVEXProgressSteps StreamProgress(TNORVEXCursor& cursor, bool send) {
  return TNORVEXProgressSteps(cursor.DatabaseManager().GetProgressPercent(), [&cursor, send](uint16_t percent) {
    if (send) cursor.DoProgress(percent);
  });
}

// Appends to the destination, refusing to grow past the stream size limit.
class TStreamWriter {
 public:
  TStreamWriter(std::vector<uint8_t>& dest, int64_t limit, TNORVEXCursor& cursor)
      : FDest(dest), FLimit(limit), FCursor(cursor) {}

  void Add(const void* bytes, size_t count) { std::memcpy(Grow(count), bytes, count); }
  void AddU8(uint8_t value) { Add(&value, 1); }
  void AddU16(uint16_t value) { PutU16(Grow(2), value); }
  void AddI32(int32_t value) { PutI32(Grow(4), value); }
  void AddI64(int64_t value) { PutI64(Grow(8), value); }
  // Room for count more bytes at the end; the caller fills them.
  uint8_t* Grow(size_t count) {
    if (static_cast<int64_t>(FDest.size()) + static_cast<int64_t>(count) > FLimit) {
      FCursor.DatabaseManager().GetEngineManager().RaiseError(
          NORVEX_SAVESTREAMERROR, {.DatabaseName = FCursor.GetProperDatabaseName(),
                                   .TableName = FCursor.GetProperTableName(),
                                   .Message = "Stream data too large"});
    }
    const size_t at = FDest.size();
    FDest.resize(at + count);
    return FDest.data() + at;
  }

 private:
  std::vector<uint8_t>& FDest;
  int64_t FLimit;
  TNORVEXCursor& FCursor;
};

// Reads the stream from the front; every item is checked against what is left before it is taken.
class TStreamReader {
 public:
  TStreamReader(const uint8_t* data, int32_t size) : FData(data), FSize(size) {}
  bool Has(int64_t count) const { return count >= 0 && count <= FSize - FPos; }
  const uint8_t* Take(int32_t count) {
    const uint8_t* at = FData + FPos;
    FPos += count;
    return at;
  }
  int32_t Pos() const { return FPos; }
  bool AtEnd() const { return FPos >= FSize; }

 private:
  const uint8_t* FData;
  int32_t FSize;
  int32_t FPos = 0;
};

// A field as the stream describes it, with the cursor field it loads into.
struct TStreamField {
  uint8_t DataType = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  std::string Name;
  int32_t TargetPos = 0;
};

}  // namespace

// ---- Save ----

void TNORVEXCursor::SaveToStream(std::vector<uint8_t>& dest, uint8_t mode, bool sendProgress) {
  if (IsRemote()) return RemoteSaveToStream(dest, mode, sendProgress);
  dest.clear();
  TStreamWriter out(dest, FMaxStreamSize, *this);
  TNORVEXProgressSteps progress = StreamProgress(*this, sendProgress);
  const uint8_t keepIndexPos = FIndexPos;
  const bool keepRange = FRangeInEffect;
  if (mode == 2) {
    InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    FRangeInEffect = false;
  }
  auto restore = [&] {
    if (mode != 2) return;
    InternalSetIndexPos(keepIndexPos);
    FRangeInEffect = keepRange;
    CheckForActiveFilters();
  };
  try {
    const TMD5Digest& digest = FDatabaseManager.GetEngineManager().SignatureDigest();
    out.Add(digest.v, kHashSize);
    out.AddI64(kStreamVersion);
    out.AddU16(FFieldCount);
    for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
      const TNORVEXFieldDefinition& field = GetFieldDefinition(pos);
      out.AddU8(field.DataType);
      out.AddU16(field.DataSize);
      out.AddU8(field.DataDecimals);
      out.AddU8(static_cast<uint8_t>(field.FieldName.size()));
      out.Add(field.FieldName.data(), field.FieldName.size());
    }

    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> value(kMinValueBuffer);
    auto writeRecord = [&](int32_t recordNumber) {
      if (mode != 0) {
        out.AddI32(recordNumber);
        out.Add(record.data() + NORVEX_RECORD_ID_POS, 4);
        out.Add(record.data() + NORVEX_RECORD_HASH_POS, kHashSize);
        out.AddU8(record[NORVEX_RECORD_STATUS_POS]);
      }
      for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
        const TNORVEXFieldDefinition& field = GetFieldDefinition(pos);
        if (value.size() < field.DataSize) value.resize(field.DataSize);
        bool blank = true;
        GetField(pos, record.data(), value.data(), blank);
        out.AddU8(blank ? 0 : 1);
        if (blank) continue;
        if (field.DataType != NORVEX_BLOB) {
          out.Add(value.data(), field.DataSize);
          continue;
        }
        // The BLOB whole, read straight into the stream; it is freed on every path.
        int32_t size = 0;
        OpenBlob(pos, record.data(), NORVEX_BLOB_READONLY, false, true, size);
        try {
          out.AddI32(size);
          int32_t actual = 0;
          GetBlob(pos, record.data(), 0, out.Grow(static_cast<size_t>(size)), size, actual, false);
        } catch (...) {
          FreeBlob(pos, record.data(), false, true);
          throw;
        }
        FreeBlob(pos, record.data(), false, true);
      }
    };

    if (mode == 2) {
      const int32_t used = GetPhysicalRecordsUsed();
      for (int32_t slot = 1; slot <= used; ++slot) {
        SetCurrentRecord(slot);
        std::memcpy(record.data(), FCurrentRecord->Buffer(), FRecordSize);
        if (record[NORVEX_RECORD_STATUS_POS] != NORVEX_RECORD_ACTIVE) {
          // The header carries the number the record had where the cache was filled from; its BLOBs are read
          // through this slot.
          const int32_t original = GetI32(record.data() + NORVEX_RECORD_NEXTFREE_POS);
          PutI32(record.data() + NORVEX_RECORD_NEXTFREE_POS, slot);
          writeRecord(original);
        }
        progress.Progress(slot, used);
      }
    } else {
      const int32_t total = GetRecordCount();
      int64_t done = 0;
      SetToBegin();
      while (GetNextRecord(record.data()) == 0) {
        const int32_t slot = CurrentPositionSlot();
        PutI32(record.data() + NORVEX_RECORD_NEXTFREE_POS, slot);
        writeRecord(slot);
        progress.Progress(++done, total);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  progress.Finish();
}

// ---- Load ----

void TNORVEXCursor::LoadFromStream(const uint8_t* source, int32_t sourceSize, uint8_t mode, bool sendProgress,
                                   bool sendErrors) {
  if (IsRemote()) return RemoteLoadFromStream(source, sourceSize, mode, sendProgress, sendErrors);
  // A local load reports failed changes through CacheError alone: sendErrors asks a server to forward them.
  TNORVEXProgressSteps progress = StreamProgress(*this, sendProgress);
  if (sourceSize < 1 || source == nullptr) {
    progress.Finish();
    return;
  }
  TStreamReader in(source, sourceSize);
  std::string failedField;
  auto fail = [&](const char* text) {
    FDatabaseManager.GetEngineManager().RaiseError(
        NORVEX_LOADSTREAMERROR, {.DatabaseName = GetProperDatabaseName(),
                                 .TableName = GetProperTableName(),
                                 .FieldName = failedField,
                                 .Message = text});
  };

  // Header.
  TMD5Digest digest{};
  if (!in.Has(kHashSize)) fail("Invalid signature in stream data");
  std::memcpy(digest.v, in.Take(kHashSize), kHashSize);
  if (!FDatabaseManager.GetEngineManager().IsAcceptedSignatureDigest(digest))
    fail("Invalid signature in stream data");
  if (!in.Has(8)) fail("Invalid engine version number in stream data");
  const int64_t version = GetI64(in.Take(8));
  const bool twoByteSizes = version >= kTwoByteSizesVersion;
  const bool withHashes = version >= kRecordHashVersion;
  if (!in.Has(2)) fail("Invalid field count in stream data");
  const uint16_t fieldCount = GetU16(in.Take(2));
  if (fieldCount > kMaxStreamFields) fail("Invalid field count in stream data");
  std::vector<TStreamField> fields(fieldCount);
  for (TStreamField& field : fields) {
    const int32_t fixed = twoByteSizes ? 5 : 4;
    if (!in.Has(fixed)) fail("Invalid field definitions in stream data");
    const uint8_t* item = in.Take(fixed);
    field.DataType = item[0];
    field.DataSize = twoByteSizes ? GetU16(item + 1) : item[1];
    field.DataDecimals = item[fixed - 2];
    const uint8_t nameLength = item[fixed - 1];
    if (!in.Has(nameLength)) fail("Invalid field definitions in stream data");
    field.Name.assign(reinterpret_cast<const char*>(in.Take(nameLength)), nameLength);
    const TNORVEXFieldDefinition* named = &GetFieldDefinitionByName(field.Name);
    for (int32_t pos = 1; pos <= FFieldCount && field.TargetPos == 0; ++pos)
      if (&GetFieldDefinition(pos) == named) field.TargetPos = pos;
  }
  // The stored fields no stream field writes: a change keeps the table's values there (a cache holds no
  // hidden field, and a live result not the table's fields its select list leaves out).
  std::vector<std::pair<uint16_t, uint16_t>> kept;  // offset, not-null byte and data
  for (int32_t p = 1; p <= GetPhysicalFieldCount(); ++p) {
    const TNORVEXFieldDefinition& stored = GetPhysicalFieldDefinitionByPos(p);
    const bool written = std::any_of(fields.begin(), fields.end(), [&](const TStreamField& field) {
      const TNORVEXFieldDefinition& target = GetFieldDefinition(field.TargetPos);
      return !target.ExpressionField && target.Offset == stored.Offset;
    });
    if (!written) kept.emplace_back(stored.Offset, static_cast<uint16_t>(stored.DataSize + 1u));
  }
  progress.Progress(in.Pos(), sourceSize);
  // Without fields no record would consume a byte.
  if (fieldCount == 0 && !in.AtEnd()) fail("Invalid field count in stream data");

  if (!in.AtEnd()) {
    const uint8_t keepIndexPos = FIndexPos;
    const bool keepRange = FRangeInEffect;
    if (mode == 2) {
      InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      FRangeInEffect = false;
    }
    FSuppressRecordIDs = mode == 1;
    std::vector<uint8_t> record(FRecordSize);
    std::vector<uint8_t> old(FRecordSize);
    std::vector<uint8_t> value(kMinValueBuffer);
    const int32_t headerSize = 4 + 4 + (withHashes ? kHashSize : 0) + 1;
    auto finish = [&] {
      CancelAllBlobs(record.data());
      ReleaseEditLock();
      FSuppressRecordIDs = false;
      if (mode == 2) {
        InternalSetIndexPos(keepIndexPos);
        FRangeInEffect = keepRange;
        CheckForActiveFilters();
      }
      if (mode != 1) ForceRefresh();
    };
    try {
      while (!in.AtEnd()) {
        int32_t recordNumber = 0;
        int32_t recordID = 0;
        uint8_t hash[kHashSize] = {};
        uint8_t status = NORVEX_RECORD_ACTIVE;
        if (mode != 0) {
          failedField.clear();
          if (!in.Has(headerSize)) fail("Invalid record header in stream data");
          const uint8_t* header = in.Take(headerSize);
          recordNumber = GetI32(header);
          recordID = GetI32(header + 4);
          if (withHashes) std::memcpy(hash, header + 8, kHashSize);
          status = header[headerSize - 1];
        }
        const bool deleted = status == NORVEX_RECORD_DELETED;
        InitRecord(record.data());
        for (const TStreamField& streamField : fields) {
          failedField = streamField.Name;
          const TNORVEXFieldDefinition& target = GetFieldDefinition(streamField.TargetPos);
          if (!in.Has(1)) fail("Invalid NULL byte in stream data");
          const bool present = in.Take(1)[0] != 0;
          if (!present) {
            if (!deleted) PutField(streamField.TargetPos, record.data(), nullptr, false, false);
            continue;
          }
          if (target.DataType == NORVEX_BLOB || streamField.DataType == NORVEX_BLOB) {
            if (target.DataType != streamField.DataType) fail("Invalid data value in stream data");
            if (!in.Has(4)) fail("Invalid BLOB field size in stream data");
            const int32_t size = GetI32(in.Take(4));
            if (!in.Has(size)) fail("Invalid BLOB data value in stream data");
            const uint8_t* data = in.Take(size);
            if (deleted) continue;
            int32_t oldSize = 0;
            OpenBlob(streamField.TargetPos, record.data(), NORVEX_BLOB_READWRITE, false, true, oldSize);
            if (size > 0) PutBlob(streamField.TargetPos, record.data(), 0, data, size, false);
            ResetBlobNull(streamField.TargetPos, record.data(), false);
            continue;
          }
          if (!in.Has(streamField.DataSize)) fail("Invalid data value in stream data");
          const uint8_t* data = in.Take(streamField.DataSize);
          if (deleted) continue;
          const size_t room = std::max<size_t>({kMinValueBuffer, streamField.DataSize, target.DataSize}) + 1;
          if (value.size() < room) value.resize(room);
          std::fill(value.begin(), value.end(), 0);
          std::memcpy(value.data(), data, streamField.DataSize);
          if ((streamField.DataType != target.DataType || streamField.DataSize != target.DataSize) &&
              !ConvertExpression(streamField.DataType, streamField.DataSize, streamField.DataDecimals,
                                 target.DataType, target.DataSize, target.DataDecimals, value.data()))
            fail("Invalid data value in stream data");
          PutField(streamField.TargetPos, record.data(), value.data(), false, false);
        }
        failedField.clear();

        if (mode == 0) {
          AppendRecord(record.data(), false, true, false, false, false);
        } else if (mode == 1 && !deleted) {
          PutI32(record.data() + NORVEX_RECORD_NEXTFREE_POS, recordNumber);
          PutRecordID(record.data(), recordID);
          if (withHashes)
            PutRecordHash(record.data(), hash);
          else
            PutRecordHash(record.data(), CalcRecordHash(record.data()).v);
          AppendRecord(record.data(), false, false, false, false, true);
        } else if (mode == 2 && !(recordNumber == 0 && deleted)) {
          if (recordNumber != 0 && !deleted && !kept.empty()) {
            // Taken from the record as stored; the change then checks under its lock, by the record hash,
            // that the record is still the one the cache was filled with.
            SetCurrentRecord(recordNumber);
            for (const auto& [offset, length] : kept)
              std::memcpy(record.data() + offset, FCurrentRecord->Buffer() + offset, length);
          }
          PutRecordID(record.data(), recordID);
          if (withHashes)
            PutRecordHash(record.data(), hash);
          else if (recordNumber == 0)
            PutRecordHash(record.data(), CalcRecordHash(record.data()).v);
          ApplyStreamChange(recordNumber, deleted, record.data(), old.data());
        }
        CancelAllBlobs(record.data());
        progress.Progress(in.Pos(), sourceSize);
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }
  progress.Finish();
}

// ---- Applying cached changes ----

void TNORVEXCursor::ReleaseEditLock() {
  if (FEditRecordNumber == 0) return;
  const int32_t slot = FEditRecordNumber;
  FEditRecordNumber = 0;
  UnlockRecord(slot);
}

void TNORVEXCursor::ApplyStreamChange(int32_t recordNumber, bool deleted, uint8_t* record, uint8_t* old) {
  const uint8_t operationType = recordNumber == 0 ? 0 : (deleted ? 2 : 1);
  bool retrying = false;
  // The second record the callback sees: for an update the record as the table holds it (read below), else a
  // copy of the record applied. The copy shares no handle of the record's open BLOBs, since the BLOB copies of
  // the second record are freed after every callback.
  std::memset(old, 0, FRecordSize);
  if (operationType != 1) {
    std::memcpy(old, record, FRecordSize);
    for (const TNORVEXFieldDefinition* field : BlobFields(false))
      std::memset(old + field->Offset, 0, static_cast<size_t>(field->DataSize) + 1);
  }
  for (;;) {
    try {
      if (recordNumber == 0) {
        AppendRecord(record, false, false, false, false, false);
      } else if (deleted) {
        SetCurrentRecord(recordNumber);
        DeleteRecord(record, false);
      } else {
        // A change that failed keeps the record's lock (pessimistic protocol): a retry goes on under it
        // rather than locking the record a second time.
        if (FEditRecordNumber != recordNumber) {
          SetCurrentRecord(recordNumber);
          // Only the ID and hash the change was made from: old must hold no handle of the record's open BLOBs.
          std::memcpy(old, record, NORVEX_RECORD_HASH_POS + 16);
          try {
            GetCurrentRecord(old, true);
          } catch (...) {
            // The callback is shown the record as the table holds it now (its BLOBs as block references).
            std::memcpy(old, FCurrentRecord->Buffer(), FRecordSize);
            throw;
          }
        }
        ModifyRecord(record, true, false, false);
      }
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      uint8_t response = 0;
      CacheError(recordNumber, record, old, e, operationType, retrying, response);
      if (response == 0) throw;
      if (response == 1) throw EAbort();
      if (response != 2) {
        // Skipped: another session may lock the record at once.
        ReleaseEditLock();
        return;
      }
      retrying = true;
    }
  }
}

// ---- Cache errors ----

void TNORVEXCursor::SetCacheErrorCallback(void* clientData, pNORVEXCacheErrorCallback callback) {
  FCacheErrorClientData = clientData;
  FCacheErrorCallback = callback;
}

void TNORVEXCursor::CacheError(int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer,
                               const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response) {
  response = 0;
  if (FCacheErrorCallback != nullptr)
    FCacheErrorCallback(FCacheErrorClientData, recordNumber, FRecordSize, recordBuffer, oldRecordBuffer, e,
                        operationType, retrying, response);
  if (GetBlobFieldCount() > 0) FreeBlobCopies(oldRecordBuffer, false);
}

}  // namespace norvex
