#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/cursor/repair_log_texts.h"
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
  const std::string tail = OfRecord(physicalNumber, logicalID);
  auto report = [&](const std::string& message) {
    DoLog(Finding(message + tail, verifyOnly));
    result = false;
  };
  // The block headers are read as they stand (Header()): the checking accessors would refuse the very links
  // and lengths this walk is here to find and fix.
  TBlockHold first{*this};
  GetBlock(firstBlock, false, first.Block, 0);
  if (first.Block->GetSignature() != signature) {
    if (!fixBlobSignatures) {
      report("Invalid BLOB offset in BLOB file");
      if (!verifyOnly) firstBlock = 0;
      return result;
    }
    first.Block->SetSignature(signature);
  }
  if (!verifyOnly) first.Block->SetPrevNumber(0);
  const int32_t total = first.Block->Header().TotalLength;
  int32_t seen = 0;
  if (FBlockOffsetBitmap->BitSet(firstBlock)) {
    report("Invalid BLOB offset in BLOB file");
    if (!verifyOnly) firstBlock = 0;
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
    if (seen < total) {
      const int32_t expected = std::min(bufferSize, total - seen);
      if (current.Block->Header().Length != expected) {
        report("Invalid block size in BLOB file");
        if (!verifyOnly) current.Block->SetLength(static_cast<uint16_t>(expected));
      }
    }
    const int32_t next = current.Block->Header().NextNumber;
    if (next == 0) break;
    if (next > blocksUsed || next <= 0) {
      report("Invalid intra-block pointer in BLOB file");
      if (!verifyOnly) current.Block->SetNextNumber(0);
      break;
    }
    bool recursive = FBlockOffsetBitmap->BitSet(next);
    TBlockHold following{*this};
    if (!recursive) {
      GetBlock(next, false, following.Block, 0);
      // Our own hold is one use: more means the block is in use elsewhere in this walk.
      recursive = following.Block->UseCount() > 1;
    }
    if (recursive) {
      report("Recursive intra-block pointer in BLOB file");
      if (!verifyOnly) current.Block->SetNextNumber(0);
      break;
    }
    FBlockOffsetBitmap->SetBit(next);
    if (seen < total) seen += current.Block->Header().Length;
    if (!verifyOnly) following.Block->SetPrevNumber(current.Block->Number());
    current.Release();
    current.Block = following.Block;
    following.Block = nullptr;
  }
  if (seen < total) seen += current.Block->Header().Length;
  if (seen != total) {
    report("BLOB size mismatch in BLOB file");
    if (!verifyOnly) {
      // The first block may be the current one, or still in the cache under its number.
      TBlockHold head{*this};
      GetBlock(firstBlock, false, head.Block, 0);
      head.Block->SetTotalLength(seen);
    }
  }
  return result;
}

bool TNORVEXCursor::RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                                bool forceIndexRebuild, bool recoverDeletedRecords) {
  // A local run calls every callback that is set; the two flags only matter to a server forwarding them.
  (void)sendProgress;
  (void)sendLog;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) CheckNotReadOnly();
  // A remote repair never makes deleted records live again: the request has no place for it.
  if (IsRemote())
    return RemoteRepairTable(verifyOnly, fixBlobSignatures, sendProgress, sendLog, forceIndexRebuild);
  const std::string name = TableName();
  const std::string doing = verifyOnly ? "Verifying" : "Repairing";
  const std::string during = verifyOnly ? "verification" : "repair";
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
      } catch (const std::exception&) {
        // Only reached while an earlier error is on its way to the caller: that one counts.
      }
    }
  } endRepair{*this};
  OpenCursor();
  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " started at " + NowText());

  // A commit that stopped half-way left its journal: verify names it (the files are then checked as they
  // are); repair rolls the commit back first, after which the table is as it was before that commit.
  const bool hotJournal = FTableManager->HotJournalAtOpen();
  if (hotJournal) {
    DoLog(Finding("Hot journal " + FTableManager->JournalName() + " left by an unfinished commit", verifyOnly));
    if (!verifyOnly) {
      FTableManager->RecoverJournal();
      FTableManager->FreeBuffers(true, true, true);
    }
  }

  // Headers and the text index's parameters.
  DoSteppedProgress(doing + " headers", 0);
  bool dataValid = true;
  bool indexValid = true;
  bool blobValid = true;
  FTableManager->RepairHeaders(this, verifyOnly, dataValid, indexValid, blobValid);
  bool result = dataValid && indexValid && blobValid && !hotJournal;
  TakeRepairedLayout();
  // An index file that was missing or could not be read was made anew with only the record-ID index and no
  // keys. A verify of a sound data file fills it as an ordinary open would, so that the table it leaves
  // reads its records; a repair rebuilds it from the records below.
  if (FTableManager->MissingIndex()) {
    DoLog(Finding("Index file missing or unreadable, made anew with the record ID index only", verifyOnly));
    result = false;
    indexValid = false;
    if (verifyOnly && dataValid) RebuildMissingIndex();
  }
  // A file cut short of its pages reads its last pages as zeros once the table has been written to: such
  // indexes are not to be trusted, whatever their keys happen to say.
  if (FTableManager->IndexFile().GetSize() < FTableManager->IndexFile().GetFileSize()) indexValid = false;
  try {
    ReadTextIndexParams();
    FTextParamsRead = true;
  } catch (const std::exception&) {
    DoLog(Finding("Invalid or corrupt text indexing parameters in index", verifyOnly));
    if (!verifyOnly) InstallDefaultTextIndexParams();
    indexValid = false;
  }
  DoSteppedProgress(doing + " headers", 100);

  // Every record slot.
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  const int32_t startID = GetLastRecordID();
  int32_t nextID = startID;
  int32_t maxID = 0;
  int32_t maxAutoInc = 0;
  int32_t liveCount = 0;
  FRecordIDBitmap->ClearBits();
  FBlockOffsetBitmap->ClearBits();
  // A repair hands out IDs that no slot carries (see NewRepairRecordID).
  TNORVEXSparseBitmap carriedIDs;
  if (!verifyOnly) CollectSlotRecordIDs(carriedIDs);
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
          // The checks work on a copy; a repair writes it back into the slot when it fixed anything.
          std::memcpy(record.data(), hold.Record->Buffer(), FRecordSize);
          bool fixed = false;
          id = GetI32(record.data() + 5);
          if (id == 0 || FRecordIDBitmap->BitSet(id)) {
            DoLog(Finding("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                              " is invalid",
                          verifyOnly));
            if (verifyOnly) {
              nextID = WrapIncInteger(nextID);
              id = nextID;
            } else {
              id = NewRepairRecordID(carriedIDs);
              fixed = true;
            }
            PutRecordID(record.data(), id);
            result = false;
          }
          FRecordIDBitmap->SetBit(id);
          maxID = std::max(maxID, id);
          if (record[0] == NORVEX_RECORD_DELETED && recoverDeletedRecords) {
            record[0] = 0;
            PutI32(record.data() + 1, 0);
            fixed = true;
          }
          const bool live = record[0] == 0;
          if (live) {
            const TMD5Digest hash = CalcRecordHash(record.data());
            if (std::memcmp(hash.v, record.data() + NORVEX_RECORD_HASH_POS, sizeof(hash.v)) != 0) {
              DoLog(Finding("Checksum" + OfRecord(n, id) + " is invalid and the data is most likely corrupted",
                            verifyOnly));
              PutRecordHash(record.data(), hash.v);
              fixed = true;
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
              uint8_t* value = record.data() + field.Offset;
              const bool blank = value[0] == 0;
              int32_t block = GetI32(value + 1);
              const int32_t before = block;
              bool changed = false;  // the BLOB reads differently after the fixes
              if (block != 0 && (block > GetPhysicalBlocksUsed() || block < 0)) {
                DoLog(Finding("Invalid BLOB offset into BLOB file" + OfRecord(n, id), verifyOnly));
                block = 0;
                result = false;
              } else if (block != 0) {
                if (!RepairBlob(verifyOnly, block, fixBlobSignatures, id, n, GetI32(value + 5))) {
                  result = false;
                  changed = true;
                }
              } else if (!blank) {
                DoLog(Finding("Invalid BLOB offset into BLOB file" + OfRecord(n, id), verifyOnly));
                value[0] = 0;
                changed = true;
                result = false;
              }
              if (before != 0 && block == 0) {
                PutI32(value + 1, 0);
                value[0] = 0;
                changed = true;
              }
              fixed |= changed;
              // A fixed BLOB reads differently now: the text index still holds the words it had.
              if (!verifyOnly && live && changed && IsTextIndexed(field.FieldNum)) indexValid = false;
            }
          }
          if (live && !forceIndexRebuild && indexValid) {
            try {
              if (!VerifyTextIndexes(record.data(), n)) indexValid = false;
            } catch (const std::exception&) {
              indexValid = false;
            }
          }
          if (!verifyOnly) {
            if (fixed) {
              std::memcpy(hold.Record->Buffer(), record.data(), FRecordSize);
              hold.Record->SetIsDirty(true);
            }
            // The header pass emptied the free list: every slot not live goes back onto it.
            if (!live) {
              SetNextFreeRecord(hold.Record);
              hold.Record->SetIsDirty(true);
            }
          }
        } catch (const std::exception& e) {
          InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
          DoLog("Unexpected error '" + std::string(e.what()) + "' during " + during + OfRecord(n, id) +
                ", continuing with " + during);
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

  // A forced rebuild alone finds nothing wrong; indexes found invalid do.
  if (forceIndexRebuild || !indexValid) {
    if (verifyOnly) {
      DoLog("Indexes do not match record data and are invalid");
    } else {
      if (!forceIndexRebuild) DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
      RebuildIndexesForRepair(forceIndexRebuild, liveCount, result);
      if (!forceIndexRebuild) DoLog("Invalid indexes fixed");
    }
    if (!indexValid) result = false;
  }

  if (verifyOnly) {
    if (nextID < maxID || nextID == kHighestRecordID) {
      DoLog("Invalid next available record ID of " + std::to_string(nextID));
      result = false;
    }
  } else if (GetLastRecordID() < maxID || startID == kHighestRecordID) {
    DoLog("Invalid next available record ID of " + std::to_string(GetLastRecordID()) + ", error fixed");
    SetLastRecordID(maxID);
    result = false;
  }
  const int32_t lastAutoInc = GetLastAutoIncID();
  if (lastAutoInc < maxAutoInc || lastAutoInc == kHighestRecordID) {
    DoLog(Finding("Invalid next available auto-increment value of " + std::to_string(lastAutoInc), verifyOnly));
    if (!verifyOnly) SetLastAutoIncID(maxAutoInc);
    result = false;
  }
  const int32_t count = GetTotalRecordCount();
  if (count != liveCount) {
    if (recoverDeletedRecords)
      DoLog("Record count adjusted to reflect undeleted records");
    else
      DoLog(Finding("Invalid total record count of " + std::to_string(count), verifyOnly));
    if (!verifyOnly) SetTotalRecordCount(liveCount);
    result = false;
  }

  DoLog((verifyOnly ? "Verification of table " : "Repair of table ") + name + " completed at " + NowText());
  CloseCursor(false);
  return result;
}

}  // namespace norvex
