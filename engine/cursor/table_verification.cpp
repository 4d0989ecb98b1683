#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {

namespace {

constexpr TNORVEXNativeSubType kAutoIncSubType = 29;
constexpr int32_t kHighestRecordID = 2147483647;

std::string NowText() { return AnsiDateTimeToStr(FloatToDateTime(LocalDateTimeNow()), true); }

// The log tail of a finding: verify names it, repair adds that it was fixed.
std::string Finding(const std::string& message, bool verifyOnly) {
  return verifyOnly ? message : message + ", error fixed";
}

std::string OfRecord(int32_t n, int32_t id) {
  return " for physical record # " + std::to_string(n) + " (logical record ID of " + std::to_string(id) + ")";
}

// A slot taken from the record cache, given back on every path.
struct TRecordHold {
  TNORVEXCursor& Cursor;
  TNORVEXRecord* Record = nullptr;
  ~TRecordHold() {
    if (Record != nullptr) Cursor.PutRecord(Record);
  }
};

// A block taken from the BLOB cache, given back on every path.
struct TBlockHold {
  TNORVEXCursor& Cursor;
  TNORVEXBlock* Block = nullptr;
  void Release() {
    if (Block != nullptr) Cursor.PutBlock(Block);
    Block = nullptr;
  }
  ~TBlockHold() { Release(); }
};

}  // namespace

bool TNORVEXCursor::RepairBlob(bool verifyOnly, int32_t& firstBlock, bool fixBlobSignatures, int32_t logicalID,
                               int32_t physicalNumber, int32_t signature) {
  if (firstBlock == 0) return true;
  bool result = true;
  const std::string tail = " for physical record # " + std::to_string(physicalNumber) + " (logical record ID of " +
                           std::to_string(logicalID) + ")";
  auto report = [&](const std::string& message) {
    DoLog(Finding(message + tail, verifyOnly));
    result = false;
  };
  TBlockHold first{*this};
  GetBlock(firstBlock, false, first.Block, 0);
  if (first.Block->GetSignature() != signature) {
    if (!fixBlobSignatures) {
      report("Invalid BLOB offset in BLOB file");
      return result;
    }
    first.Block->SetSignature(signature);
  }
  const int32_t total = first.Block->GetTotalLength();
  int32_t seen = 0;
  if (FBlockOffsetBitmap->BitSet(firstBlock)) {
    report("Invalid BLOB offset in BLOB file");
    return result;
  }
  FBlockOffsetBitmap->SetBit(firstBlock);
  if (total <= 0) return result;
  const int32_t bufferSize = GetBlobBlockBufferSize();
  const int32_t blocksUsed = GetPhysicalBlocksUsed();
  TBlockHold current{*this};
  current.Block = first.Block;
  first.Block = nullptr;
  for (;;) {
    if (seen < total && current.Block->GetLength() != std::min(bufferSize, total - seen))
      report("Invalid block size in BLOB file");
    const int32_t next = current.Block->GetNextNumber();
    if (next == 0) break;
    if (next > blocksUsed || next <= 0) {
      report("Invalid intra-block pointer in BLOB file");
      break;
    }
    if (FBlockOffsetBitmap->BitSet(next)) {
      report("Recursive intra-block pointer in BLOB file");
      break;
    }
    TBlockHold following{*this};
    GetBlock(next, false, following.Block, 0);
    if (following.Block->UseCount() > 1) {
      report("Recursive intra-block pointer in BLOB file");
      break;
    }
    FBlockOffsetBitmap->SetBit(next);
    if (seen < total) seen += current.Block->GetLength();
    current.Release();
    current.Block = following.Block;
    following.Block = nullptr;
  }
  if (seen < total) seen += current.Block->GetLength();
  if (seen != total) report("BLOB size mismatch in BLOB file");
  return result;
}

bool TNORVEXCursor::RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                                bool forceIndexRebuild, bool recoverDeletedRecords) {
  (void)sendProgress;
  (void)sendLog;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) {
    CheckNotReadOnly();
    throw std::logic_error("Table repair is not available");
  }
  const std::string name = TableName();
  const std::string doing = verifyOnly ? "Verifying" : "Repairing";
  const uint16_t step = DatabaseManager().GetProgressPercent();
  // Recovering deleted records writes them back: a verify run leaves the slots as they are.
  if (verifyOnly) recoverDeletedRecords = false;

  FRepairing = true;
  struct TEndRepair {
    TNORVEXCursor& Cursor;
    ~TEndRepair() {
      Cursor.FRepairing = false;
      try {
        if (Cursor.FIsOpen) Cursor.CloseCursor(false);
      } catch (...) {
      }
    }
  } endRepair{*this};
  OpenCursor();
  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " + NowText());

  // Headers and the text index's parameters.
  DoSteppedProgress(doing + " headers", 0);
  bool dataValid = true;
  bool indexValid = true;
  bool blobValid = true;
  FTableManager->RepairHeaders(this, verifyOnly, dataValid, indexValid, blobValid);
  bool result = dataValid && indexValid && blobValid;
  try {
    ReadTextIndexParams();
    FTextParamsRead = true;
  } catch (const std::exception&) {
    DoLog(Finding("Invalid or corrupt text indexing parameters in index", verifyOnly));
    indexValid = false;
  }
  DoSteppedProgress(doing + " headers", 100);

  // Every record slot.
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  int32_t nextID = GetLastRecordID();
  int32_t maxID = 0;
  int32_t maxAutoInc = 0;
  int32_t liveCount = 0;
  FRecordIDBitmap->ClearBits();
  FBlockOffsetBitmap->ClearBits();
  if (recoverDeletedRecords) forceIndexRebuild = true;
  const uint8_t indexCount = GetIndexCount();
  const bool hasBlobs = FTableManager->HasBlobFields();
  const uint16_t physicalFields = GetPhysicalFieldCount();
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> key;
  {
    const std::string text = doing + " record, index, and BLOB data";
    TNORVEXProgressSteps progress(step, [this, &text](uint16_t percent) { DoSteppedProgress(text, percent); });
    for (int32_t n = 1; n <= GetPhysicalRecordsUsed(); ++n) {
      int32_t id = 0;
      {
        TRecordHold hold{*this};
        try {
          GetRecord(n, 0, TNORVEXReadDirection::rdNone, hold.Record, false);
          // Verify works on a copy: nothing read here goes back to the file.
          std::memcpy(record.data(), hold.Record->Buffer(), FRecordSize);
          id = GetI32(record.data() + 5);
          if (id == 0 || FRecordIDBitmap->BitSet(id)) {
            DoLog(Finding("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                              " is invalid",
                          verifyOnly));
            nextID = WrapIncInteger(nextID);
            id = nextID;
            PutI32(record.data() + 5, id);
            result = false;
          }
          FRecordIDBitmap->SetBit(id);
          maxID = std::max(maxID, id);
          uint8_t status = record[0];
          if (status == 1 && recoverDeletedRecords) status = 0;
          if (status == 0) {
            const TMD5Digest hash = CalcRecordHash(record.data());
            if (std::memcmp(hash.v, record.data() + 9, sizeof(hash.v)) != 0) {
              DoLog(Finding("Checksum" + OfRecord(n, id) + " is invalid and the data is most likely corrupted",
                            verifyOnly));
              result = false;
            }
            ++liveCount;
            if (!forceIndexRebuild && indexValid) {
              try {
                for (int32_t p = 0; p <= indexCount && indexValid; ++p) {
                  InternalSetIndexPos(static_cast<uint8_t>(p));
                  key.assign(FKeySize, 0);
                  GetKeyValues(record.data(), key.data());
                  if (!VerifyIndexKey(key.data(), n)) indexValid = false;
                }
              } catch (const std::exception&) {
                indexValid = false;
              }
              InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
            }
            if (FHasAutoIncFields) {
              for (int32_t f = 1; f <= physicalFields; ++f) {
                const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinition(f);
                if (field.DataType != NORVEX_INTEGER || field.SubType != kAutoIncSubType) continue;
                if (record[field.Offset] == 0) continue;
                maxAutoInc = std::max(maxAutoInc, GetI32(record.data() + field.Offset + 1));
              }
            }
          }
          if (hasBlobs) {
            for (int32_t f = 1; f <= physicalFields; ++f) {
              const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinition(f);
              if (field.DataType != NORVEX_BLOB) continue;
              const bool blank = record[field.Offset] == 0;
              int32_t block = GetI32(record.data() + field.Offset + 1);
              if (block != 0 && (block > GetPhysicalBlocksUsed() || block < 0)) {
                DoLog(Finding("Invalid BLOB offset into BLOB file" + OfRecord(n, id), verifyOnly));
                result = false;
              } else if (block != 0) {
                if (!RepairBlob(verifyOnly, block, fixBlobSignatures, id, n,
                                GetI32(record.data() + field.Offset + 5)))
                  result = false;
              } else if (!blank) {
                DoLog(Finding("Invalid BLOB offset into BLOB file" + OfRecord(n, id), verifyOnly));
                result = false;
              }
            }
          }
          if (status == 0 && !forceIndexRebuild && indexValid) {
            try {
              if (!VerifyTextIndexes(record.data(), n)) indexValid = false;
            } catch (const std::exception&) {
              indexValid = false;
            }
          }
        } catch (const std::exception& e) {
          InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
          DoLog("Unexpected error '" + std::string(e.what()) + "' during " +
                (verifyOnly ? "verification" : "repair") + OfRecord(n, id) + ", continuing with " +
                (verifyOnly ? "verification" : "repair"));
          result = false;
        }
      }
      progress.Progress(n, GetPhysicalRecordsUsed());
    }
    progress.Finish();
  }

  // The index pages, against the live records met.
  if (indexValid) {
    const std::string text = doing + " index data";
    TNORVEXProgressSteps progress(step, [this, &text](uint16_t percent) { DoSteppedProgress(text, percent); });
    for (int32_t p = 0; p <= indexCount; ++p) {
      if (indexValid && liveCount > 0) {
        try {
          InternalSetIndexPos(static_cast<uint8_t>(p));
          if (!VerifyNextIndexPage(GetRootPageNumber(), nullptr, liveCount)) indexValid = false;
        } catch (const std::exception&) {
          indexValid = false;
        }
        InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      }
      if (indexCount != 0) progress.Progress(p, indexCount);
    }
    progress.Finish();
  }

  if (forceIndexRebuild || !indexValid) {
    DoLog("Indexes do not match record data and are invalid");
    if (!indexValid) result = false;
  }

  if (nextID < maxID || nextID == kHighestRecordID) {
    DoLog("Invalid next available record ID of " + std::to_string(nextID));
    result = false;
  }
  const int32_t lastAutoInc = GetLastAutoIncID();
  if (lastAutoInc < maxAutoInc || lastAutoInc == kHighestRecordID) {
    DoLog("Invalid next available auto-increment value of " + std::to_string(lastAutoInc));
    result = false;
  }
  const int32_t count = GetTotalRecordCount();
  if (count != liveCount) {
    if (recoverDeletedRecords)
      DoLog("Record count adjusted to reflect undeleted records");
    else
      DoLog("Invalid total record count of " + std::to_string(count));
    result = false;
  }

  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " + NowText());
  CloseCursor(false);
  return result;
}

}  // namespace norvex
