/*
 * Changes the structure of an existing table by the cheapest of three ways. AlterTable verifies
 * the wanted structure, opens the table and compares the two: with no stored data or key affected
 * it rewrites definitions and header, with only indexes affected AlterIndexes rebuilds those in
 * place, and otherwise each record is copied into a temporary table that then takes the old one's
 * place. The index rebuild works behind a copy of the index file and the full rebuild beside the
 * old table, so a failure or a refusal by the data-lost callback can be undone. Guard objects
 * restore callbacks, active index and open state on each way out.
 */
#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/cursor/work_database.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/maintenance_copies.h"
#include "engine/storage/session_manager.h"

namespace norvex {

// ---- Change detection of definitions ----

bool TNORVEXCursor::FieldDefinitionHasChanged(const TNORVEXFieldDefinition& oldDefinition,
                                              const TNORVEXFieldDefinition& newDefinition) {
  // Only what bears on stored data counts, so a new name or description is no change. Default,
  // minimum and maximum are compared without regard to case. Of the subtypes, only the step from 0
  // to auto-increment matters. Since AlterTable compares position by position, two fields that
  // swap places differ in their numbers and count as changed.
  return oldDefinition.FieldNum != newDefinition.FieldNum || oldDefinition.DataType != newDefinition.DataType ||
         oldDefinition.DataSize != newDefinition.DataSize ||
         oldDefinition.DataDecimals != newDefinition.DataDecimals ||
         oldDefinition.Required != newDefinition.Required || oldDefinition.CharCase != newDefinition.CharCase ||
         oldDefinition.Compression != newDefinition.Compression ||
         !SameText(oldDefinition.Default, newDefinition.Default) ||
         !SameText(oldDefinition.Minimum, newDefinition.Minimum) ||
         !SameText(oldDefinition.Maximum, newDefinition.Maximum) ||
         (oldDefinition.SubType == 0 && newDefinition.SubType == NORVEX_SUBTYPE_AUTOINC);
}

bool TNORVEXCursor::IndexDefinitionHasChanged(const TNORVEXIndexDefinition& oldDefinition,
                                              const TNORVEXIndexDefinition& newDefinition, uint16_t newFieldCount,
                                              const TNORVEXFieldDefinition* newFieldDefinitions) const {
  // The index name is left out on purpose of this comparison's result: a renamed index keeps its
  // keys, and its new definition is written without a rebuild.
  if (oldDefinition.KeySize != newDefinition.KeySize || oldDefinition.KeyFieldCount != newDefinition.KeyFieldCount ||
      oldDefinition.KeyCaseInsensitive != newDefinition.KeyCaseInsensitive ||
      oldDefinition.KeyUnique != newDefinition.KeyUnique ||
      oldDefinition.KeyCompressionType != newDefinition.KeyCompressionType ||
      oldDefinition.NoKeyStatistics != newDefinition.NoKeyStatistics)
    return true;
  // Both key field counts are equal here, so one bound serves both lists.
  for (size_t k = 0; k < oldDefinition.KeyFieldCount && k < NORVEX_MAX_KEY_FIELDS; ++k) {
    const int16_t number = newDefinition.KeyFields[k];
    if (oldDefinition.KeyFields[k] != number ||
        oldDefinition.KeyDescendingFields[k] != newDefinition.KeyDescendingFields[k])
      return true;
    // These two have no stored field definition that could differ.
    if (number == NORVEX_RECORD_ID_FIELD || number == NORVEX_RECORD_HASH_FIELD) continue;
    const TNORVEXFieldDefinition* newField = nullptr;
    for (uint16_t f = 0; f < newFieldCount; ++f)
      if (newFieldDefinitions[f].FieldNum == number) newField = &newFieldDefinitions[f];
    if (newField == nullptr) RaiseCursorError(NORVEX_OUTOFRANGE, std::to_string(number));
    // An index whose own definition is the same still needs new keys when one of its fields has
    // changed.
    if (FieldDefinitionHasChanged(GetPhysicalFieldDefinitionByNumber(number), *newField)) return true;
  }
  return false;
}

// ---- Field numbers ----

void TNORVEXCursor::ResetIndexFieldNumbers(TNORVEXIndexDefinition& definition) const {
  // Replaces each key field number by the position of the field that carries it; a number that no
  // field carries stays as it is.
  const uint16_t count = GetPhysicalFieldCount();
  for (size_t k = 0; k < definition.KeyFieldCount && k < NORVEX_MAX_KEY_FIELDS; ++k) {
    int16_t& number = definition.KeyFields[k];
    for (uint16_t p = 1; p <= count; ++p) {
      if (FTableManager->GetFieldDefinitionByPos(p)->FieldNum == static_cast<uint16_t>(number)) {
        number = static_cast<int16_t>(p);
        // Needed for the result, not just for speed: the number has just been overwritten. With
        // fields numbered 3 and 1 at positions 1 and 2, key field 3 becomes 1, and going on would
        // match the second field and turn it into 2.
        break;
      }
    }
  }
}

void TNORVEXCursor::ResetFieldNumbers() {
  // The keys first: they are found by the numbers the fields still carry.
  const uint8_t count = GetIndexCount();
  for (int32_t slot = 0; slot <= NORVEX_INDEX_POS_TEXT; ++slot) {
    // Slots between the last secondary index and the text index are unused.
    if (slot > count && slot != NORVEX_INDEX_POS_TEXT) continue;
    TNORVEXIndexDefinition definition = GetIndexDefinition(slot);
    ResetIndexFieldNumbers(definition);
    FTableManager->UpdateIndexDefinition(slot, definition);
  }
  for (uint16_t p = 1; p <= GetPhysicalFieldCount(); ++p) {
    TNORVEXFieldDefinition definition = GetPhysicalFieldDefinitionByPos(p);
    definition.FieldNum = p;
    UpdatePhysicalFieldDefinitionByPos(p, definition);
  }
}

// ---- Alteration ----

namespace {

// Asks the data-lost callback whether the work goes on. Once it has asked not to be asked again, and when the
// caller passes no callback, the work goes on without asking.
class TDataLoss {
 public:
  // The wish not to be asked again lives as long as this object, which is one rebuild.
  TDataLoss(TNORVEXCursor& cursor, bool send) : FCursor(cursor), FSend(send) {}
  bool Continue(TDataLossCause cause, const std::string& context) {
    if (!FSend || FStopAsking) return true;
    bool continueWork = true;
    bool stopAsking = false;
    // Both answers start at "go on" and "keep asking", so a callback that sets neither lets the
    // work continue. A refusal given together with the wish not to be asked again still counts for
    // this call.
    FCursor.DoDataLost(static_cast<uint8_t>(cause), context, continueWork, stopAsking);
    if (stopAsking) FStopAsking = true;
    return continueWork;
  }

 private:
  TNORVEXCursor& FCursor;
  bool FSend;
  bool FStopAsking = false;
};

// How one old field reaches the new table.
struct TFieldMove {
  // Positions count from 1, which leaves 0 free to mean that the new table has no such field.
  int32_t OldPos;
  int32_t NewPos;  // 0: dropped
};

// The whole contents of a BLOB field of a record of the cursor, opened by the engine and freed again.
std::vector<uint8_t> ReadWholeBlob(TNORVEXCursor& cursor, int32_t pos, uint8_t* record) {
  int32_t size = 0;
  cursor.OpenBlob(pos, record, NORVEX_BLOB_READONLY, false, true, size);
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  try {
    int32_t actual = 0;
    if (size > 0) cursor.GetBlob(pos, record, 0, contents.data(), size, actual, false);
    // Cut to what was really read, which may be less than the size reported on opening.
    contents.resize(static_cast<size_t>(actual));
  } catch (...) {
    // The BLOB is freed on failure as well; otherwise it would stay open in the cursor while the
    // error travels up.
    cursor.FreeBlob(pos, record, false, true);
    throw;
  }
  cursor.FreeBlob(pos, record, false, true);
  return contents;
}

// An empty BLOB is never opened, so the field keeps what the new record was initialised with.
// Otherwise the BLOB is left open on purpose: AlterTable appends the record next, and frees the
// open BLOBs itself when the append is refused.
void WriteNewBlob(TNORVEXCursor& cursor, int32_t pos, uint8_t* record, const uint8_t* bytes, int32_t size) {
  if (size == 0) return;
  int32_t newSize = 0;
  cursor.OpenBlob(pos, record, NORVEX_BLOB_READWRITE, false, true, newSize);
  cursor.PutBlob(pos, record, 0, bytes, size, false);
}

// Fills the new record's field from the old one's; false when the value could not be converted (the field then
// keeps its new default).
bool MoveField(TNORVEXCursor& source, uint8_t* sourceRecord, const TNORVEXFieldDefinition& from, int32_t fromPos,
               TNORVEXCursor& target, uint8_t* targetRecord, const TNORVEXFieldDefinition& to, int32_t toPos) {
  // Room for any value, the text of any conversion and a terminator.
  std::vector<uint8_t> value(std::max<size_t>(from.DataSize, to.DataSize) + 1024, 0);
  bool blank = false;
  source.GetField(fromPos, sourceRecord, value.data(), blank);
  // A null stays a null in the new field and is not replaced by its default.
  if (blank) {
    target.PutField(toPos, targetRecord, nullptr, false, false);
    return true;
  }
  const bool fromBlob = from.DataType == NORVEX_BLOB;
  const bool toBlob = to.DataType == NORVEX_BLOB;
  if (fromBlob && toBlob) {
    const std::vector<uint8_t> contents = ReadWholeBlob(source, fromPos, sourceRecord);
    WriteNewBlob(target, toPos, targetRecord, contents.data(), static_cast<int32_t>(contents.size()));
    return true;
  }
  if (fromBlob) {
    // A memo into a string is the only way out of a BLOB; all other pairs are reported as not
    // convertible.
    if (from.SubType != NORVEX_SUBTYPE_MEMO || to.DataType != NORVEX_STRING) return false;
    std::vector<uint8_t> contents = ReadWholeBlob(source, fromPos, sourceRecord);
    // 512 is the longest length a string field may have. The zero added behind it ends the text
    // for PutField, since a BLOB's contents carry no terminator of their own.
    contents.resize(std::min<size_t>(contents.size(), 512));
    contents.push_back(0);
    target.PutField(toPos, targetRecord, contents.data(), false, false);
    return true;
  }
  if (toBlob) {
    // A string goes over up to its terminator, without the unused rest of the field. Other types
    // go over as their raw bytes, so an integer makes a BLOB of 4 bytes, not its digits.
    const size_t length = from.DataType == NORVEX_STRING ? std::strlen(reinterpret_cast<const char*>(value.data()))
                                                         : from.DataSize;
    WriteNewBlob(target, toPos, targetRecord, value.data(), static_cast<int32_t>(length));
    return true;
  }
  // The conversion writes its result over the source value, which is why the buffer has to hold
  // the larger of the two and more.
  if (!ConvertExpression(from.DataType, from.DataSize, from.DataDecimals, to.DataType, to.DataSize,
                         to.DataDecimals, value.data()))
    return false;
  target.PutField(toPos, targetRecord, value.data(), false, false);
  return true;
}

// A copy of the slot's stored record (its buffer the cursor's record size).
std::vector<uint8_t> ReadSlot(TNORVEXCursor& cursor, int32_t slot) {
  // A first failed read is tried once more before the table is reported as corrupt.
  TNORVEXRecord* record = nullptr;
  if (!cursor.GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false) &&
      !cursor.GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false))
    cursor.RaiseCursorError(NORVEX_FILECORRUPT);
  // Copied so that the engine's record can be handed back at once; the caller then works on bytes
  // that no later read can replace.
  std::vector<uint8_t> copy(record->Buffer(), record->Buffer() + cursor.RecordSize());
  cursor.PutRecord(record);
  return copy;
}

// The active index while the rebuild works on others, set back on every path.
class TKeepIndexPos {
 public:
  explicit TKeepIndexPos(TNORVEXCursor& cursor) : FCursor(cursor), FPos(cursor.IndexPos()) {}
  ~TKeepIndexPos() {
    // An exception that left a destructor would end the program, all the more while another error
    // is already on its way.
    try {
      FCursor.InternalSetIndexPos(FPos);
    } catch (...) {
      // Only a definition that is gone can fail here; the table is closed right after.
    }
  }

 private:
  TNORVEXCursor& FCursor;
  uint8_t FPos;
};

// Frees the cursor when the scope ends. In the full rebuild that scope is the try block, so after
// an error the cursor is gone before the handler deletes its table.
struct TFreeCursor {
  TNORVEXCursor* Cursor;
  ~TFreeCursor() {
    if (Cursor != nullptr) Cursor->Free();
  }
};

}  // namespace

// The table must be closed, opened exclusively by this cursor, writable and outside a transaction.
// The structure is changed in place: sizes are rounded, names and keys normalised, and values not
// given are filled from the table. Returning without an error does not prove that the table was
// altered, because a refusal by the data-lost callback also ends quietly, with the old table kept.
void TNORVEXCursor::AlterTable(TNORVEXTableStructure& structure, bool suppressBackups, bool sendProgress,
                               bool sendDataLost) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  // Rounded up to a multiple of 8 before the limits are tested: an index page size of 16380
  // becomes 16384 and passes, while 16385 becomes 16392 and is refused.
  structure.BlobBlockSize = (structure.BlobBlockSize + 7) / 8 * 8;
  structure.IndexPageSize = (structure.IndexPageSize + 7) / 8 * 8;
  // Besides refusing a bad structure this works out the field and key sizes, which the comparisons
  // below rely on. It runs before the remote branch, so a faulty structure is not sent on.
  VerifyStructureInformation(structure.LocaleID, structure.Encrypted, structure.Password, structure.IndexPageSize,
                             structure.BlobBlockSize, structure.LastAutoIncID,
                             static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                             structure.IndexCount, structure.Indexes.data(), false);
  if (IsRemote()) return RemoteAlterTable(structure, suppressBackups, sendProgress, sendDataLost);
  TNORVEXWorkDatabase work(FDatabaseManager);
  RemoveMaintenanceLeftovers(FDatabaseManager, work.Database());
  // Closing the table drops the cursor's callbacks; they were set on the closed cursor, which they outlive.
  struct TKeepCallbacks {
    TNORVEXCursor& Cursor;
    void* ProgressData;
    pNORVEXCursorProgressCallback Progress;
    void* DataLostData;
    pNORVEXCursorDataLostCallback DataLost;
    // Called by the guard at the end and once by hand after the full rebuild has closed the table.
    void Restore() {
      Cursor.SetProgressCallback(ProgressData, Progress);
      Cursor.SetDataLostCallback(DataLostData, DataLost);
    }
    ~TKeepCallbacks() { Restore(); }
  } keepCallbacks{*this, FProgressClientData, FProgressCallback, FDataLostClientData, FDataLostCallback};

  OpenCursor();
  // Declared after the callback guard and therefore destroyed before it: the table is closed
  // first, and the callbacks that closing drops are put back afterwards.
  struct TClose {
    TNORVEXCursor& Cursor;
    ~TClose() {
      try {
        Cursor.CloseCursor(false);
      } catch (...) {
        // Only after a failure, whose error is the one passed on: the table was only read.
      }
    }
  } closeTable{*this};
  // No index is active from here on, so the full rebuild reads the records in the order of their
  // slots.
  SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);

  // The parameters not given keep the table's.
  TNORVEXTableStructure current = CurrentTableStructure(*this);
  // Must come before the comparisons, or a value not given would look like a change. A list of
  // stop words that is present but empty counts as given and removes the table's words, while an
  // absent one keeps them.
  if (!structure.TextStopWords.has_value()) structure.TextStopWords = current.TextStopWords;
  if (structure.TextSpaceChars.none()) structure.TextSpaceChars = current.TextSpaceChars;
  if (structure.TextIncludeChars.none()) structure.TextIncludeChars = current.TextIncludeChars;
  if (structure.LastAutoIncID == -1) structure.LastAutoIncID = current.LastAutoIncID;

  // Each of these settings affects how records, BLOBs or keys are stored, so one difference is
  // enough for a copy into a new table.
  bool full = structure.Encrypted != current.Encrypted || structure.Password != current.Password ||
              structure.IndexPageSize != current.IndexPageSize || structure.BlobBlockSize != current.BlobBlockSize ||
              structure.LocaleID != current.LocaleID || structure.Fields.size() != current.Fields.size();
  // Both lists have the same length whenever this loop runs: a differing count has already set
  // full.
  for (size_t p = 0; !full && p < structure.Fields.size(); ++p)
    full = FieldDefinitionHasChanged(current.Fields[p], structure.Fields[p]);
  const bool indexes = full || structure.IndexCount != current.IndexCount ||
                 *structure.TextStopWords != *current.TextStopWords ||
                 structure.TextSpaceChars != current.TextSpaceChars ||
                 structure.TextIncludeChars != current.TextIncludeChars;
  const auto newFieldCount = static_cast<uint16_t>(structure.Fields.size());
  std::bitset<32> changed;
  // Only slots present on both sides are compared. Added or removed indexes show in the differing
  // count, which is part of the test above.
  for (int32_t slot = 0; !full && slot <= NORVEX_INDEX_POS_TEXT; ++slot) {
    if (slot > structure.IndexCount && slot != NORVEX_INDEX_POS_TEXT) continue;
    if (slot > current.IndexCount && slot != NORVEX_INDEX_POS_TEXT) continue;
    changed[static_cast<size_t>(slot)] = IndexDefinitionHasChanged(current.Indexes[static_cast<size_t>(slot)],
                                        structure.Indexes[static_cast<size_t>(slot)], newFieldCount,
                                        structure.Fields.data());
  }

  if (!indexes && changed.none()) {
    // Names, descriptions, user versions and the last auto-increment value: definitions and header only.
    for (uint16_t p = 1; p <= newFieldCount; ++p) UpdatePhysicalFieldDefinitionByPos(p, structure.Fields[p - 1u]);
    // A renamed index gets here, since its name does not count as a change.
    for (int32_t slot = 0; slot <= structure.IndexCount; ++slot)
      FTableManager->UpdateIndexDefinition(slot, structure.Indexes[static_cast<size_t>(slot)]);
    const TNORVEXDataHeaderValues header = structure.HeaderValues();
    UpdateDataHeader(header);
    SetLastAutoIncID(structure.LastAutoIncID);
    // Closed by hand rather than left to the guard, which would swallow an error from closing.
    CloseCursor(false);
    return;
  }
  if (!full) {
    AlterIndexes(structure, work.Database(), suppressBackups, sendProgress, sendDataLost);
    CloseCursor(false);
    return;
  }

  // ---- Full rebuild ----
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  // Only a password the session did not know yet is forgotten at the end; one the user had already
  // given stays.
  const bool newPassword = structure.Encrypted && !session.CheckForPassword(structure.Password);
  struct TForgetPassword {
    TNORVEXSessionManager& Session;
    std::string Password;
    ~TForgetPassword() {
      if (!Password.empty()) Session.DeletePassword(Password);
    }
  } forgetPassword{session, newPassword ? structure.Password : std::string()};

  std::vector<TFieldMove> moves;
  for (int32_t oldPos = 1; oldPos <= GetPhysicalFieldCount(); ++oldPos) {
    const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(oldPos);
    if (field.Hidden) continue;
    int32_t newPos = 0;
    // Old and new fields are matched by number, not by name or place, so a renamed or moved field
    // keeps its data. With old fields 1, 2, 3 and new ones numbered 3, 1 the moves are 1 to 2, 2
    // to none and 3 to 1. A new field whose number matches nothing has no move and keeps its
    // default.
    for (size_t p = 0; p < structure.Fields.size(); ++p)
      if (structure.Fields[p].FieldNum == field.FieldNum) newPos = static_cast<int32_t>(p + 1);
    moves.push_back({oldPos, newPos});
  }
  // Put aside because the new table starts counting at 0; the requested value is applied after the
  // copying.
  const int32_t requestedAutoInc = structure.LastAutoIncID;
  TNORVEXTableStructure created = structure;
  created.LastAutoIncID = 0;

  std::string targetName;
  try {
    TFreeCursor target{TNORVEXCursor::Create(work.Database())};
    targetName = work.Database().GetTempTableName();
    target.Cursor->SetTableName(targetName);
    // Read back from the cursor, so that the later deletion or switch uses the name as the cursor
    // holds it.
    targetName = target.Cursor->TableName();
    // Errors raised by the temporary table name the table the user knows.
    target.Cursor->SetErrorTableName(GetProperTableName());
    target.Cursor->SetExclusive(true);
    target.Cursor->CreateTable(created, true, true);
    // The records bring their old record IDs along, so none are to be given out; triggers are kept
    // still because a copy is not an insertion by a user.
    target.Cursor->SetSuppressRecordIDs(true);
    target.Cursor->SetSuppressTriggers(true);
    target.Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);

    TDataLoss loss(*this, sendDataLost);
    TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);
    const int32_t slots = GetPhysicalRecordsUsed();
    std::vector<uint8_t> oldRecord(FRecordSize);
    std::vector<uint8_t> newRecord(target.Cursor->RecordSize());
    bool stopped = false;
    SetToBegin();
    while (!stopped && GetNextRecord(oldRecord.data()) == 0) {
      const int32_t slot = GetPhysicalRecordNumber();
      // Sets the defaults first. A field without a move, or one whose value cannot be converted,
      // is left with what this puts in.
      target.Cursor->InitRecord(newRecord.data());
      for (const TFieldMove& move : moves) {
        const TNORVEXFieldDefinition& from = GetPhysicalFieldDefinitionByPos(move.OldPos);
        if (move.NewPos == 0) {
          // Asked for each record and each dropped field, until the callback asks not to be asked
          // again.
          if (!loss.Continue(dlFieldDeletion, from.FieldName)) stopped = true;
        } else {
          const TNORVEXFieldDefinition& to = target.Cursor->GetFieldDefinition(move.NewPos);
          if (!MoveField(*this, oldRecord.data(), from, move.OldPos, *target.Cursor, newRecord.data(), to,
                         move.NewPos) &&
              !loss.Continue(dlFieldConversion, to.FieldName))
            stopped = true;
        }
        if (stopped) break;
      }
      // Leaves before the append, so a record that is only partly filled never reaches the new
      // table.
      if (stopped) break;
      // Bytes 5 to 8 of the old record hold its record ID.
      target.Cursor->PutRecordID(newRecord.data(), GetI32(oldRecord.data() + 5));
      try {
        target.Cursor->AppendRecord(newRecord.data(), false, true, false, false, false);
      } catch (const ENORVEXEngineError& e) {
        // The refused record's BLOBs are still open and must not be carried into the next record.
        target.Cursor->FreeAllBlobs(true);
        // For a duplicate key or a failed check, going on means that this one record is missing
        // from the new table.
        if (e.FErrorCode == NORVEX_KEYVIOL) {
          stopped = !loss.Continue(dlKeyViolation, e.FErrorIndexName);
        } else if (e.FErrorCode == NORVEX_MINVALERR || e.FErrorCode == NORVEX_MAXVALERR ||
                   e.FErrorCode == NORVEX_REQDERR) {
          stopped = !loss.Continue(dlValidityCheckFail, e.FErrorFieldName);
        } else {
          // Any other failure (a file, a damaged table) would lose every later record: reported, then the work
          // ends with the old table kept.
          loss.Continue(dlUnknown, std::string());
          throw;
        }
      }
      progress.Progress(slot, slots);
    }
    if (stopped) {
      // The new table is closed before its files are deleted. The old one has only been read, so
      // nothing needs to be undone there.
      target.Cursor->CloseCursor(false);
      DeleteLeftoverTable(work.Database(), targetName);
      return;
    }
    target.Cursor->ResetFieldNumbers();
    // A counter that is already higher stays. With 57 in the new table and 10 requested it remains
    // 57, so numbers in use are not given out again.
    if (target.Cursor->GetLastAutoIncID() < requestedAutoInc) target.Cursor->SetLastAutoIncID(requestedAutoInc);
    // Taken over from the old table, so that the record IDs go on from there even if the latest
    // records were deleted. The old table must still be open for this.
    target.Cursor->SetLastRecordID(GetLastRecordID());
    target.Cursor->CloseCursor(false);
    // Both tables have to be closed before one takes the other's place.
    CloseCursor(false);
    keepCallbacks.Restore();
    SwitchInNewTable(*this, work.Database(), targetName, !suppressBackups && !FDatabaseManager.GetInMemory());
    // From here on the temporary name no longer stands for a leftover, so an error in the last
    // step must not lead the handler to delete it.
    targetName.clear();
    progress.Finish();
  } catch (...) {
    if (!targetName.empty()) DeleteLeftoverTable(work.Database(), targetName);
    throw;
  }
}


// ---- Index rebuild ----

void TNORVEXCursor::AlterIndexes(TNORVEXTableStructure& structure, TNORVEXDatabaseManager& work,
                                 bool suppressBackups, bool sendProgress, bool sendDataLost) {
  // Expects the table open, no change to fields or storage settings, and the text parameters
  // filled in, as AlterTable leaves them. The order is what makes it reversible: copy the index
  // file, replace definitions, build all keys, and only then remove duplicate records and write
  // the header.
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  const uint8_t oldCount = GetIndexCount();
  const uint8_t newCount = structure.IndexCount;
  const auto newFieldCount = static_cast<uint16_t>(structure.Fields.size());
  const TNORVEXTableStructure current = CurrentTableStructure(*this);
  const bool textParamsChanged = *structure.TextStopWords != *current.TextStopWords ||
                                 structure.TextSpaceChars != current.TextSpaceChars ||
                                 structure.TextIncludeChars != current.TextIncludeChars;

  // The index file's copy takes a temporary name that no table uses, so a backup an earlier alteration left
  // is neither overwritten nor, should this one stop, deleted.
  const std::string backupName = engine.GetTempFileName(work.Directory(), engine.FIndexBackupExtension,
                                                        work.GetInMemory());
  if (backupName.empty()) RaiseCursorError(NORVEX_WRITEERR);
  // Taken before the first index is touched; both the failure and the refusal below go back to it.
  InternalBackupIndex(work, backupName);
  // Held until it is restored, deleted or kept, so that nobody takes it for the copy of a killed rebuild.
  TNORVEXCopyHold copyHold(backupName, work.GetInMemory());
  TKeepIndexPos keepPos(*this);

  std::bitset<32> changed;
  std::vector<int32_t> duplicates;
  bool completed = false;
  try {
    // Surplus positions go from the last down; added ones take their definitions.
    for (int32_t pos = oldCount; pos > newCount; --pos) DeleteIndexByPos(static_cast<uint8_t>(pos), false, true);
    // Added positions are marked as changed, so the pass over the records fills them like the
    // replaced ones.
    for (int32_t pos = oldCount + 1; pos <= newCount; ++pos) {
      SetIndexDefinition(pos, structure.Indexes[static_cast<size_t>(pos)]);
      changed.set(static_cast<size_t>(pos));
    }
    // Changed definitions are replaced in place: no later definition moves, and no record-ID index is built
    // only to be replaced. The record-ID index's pages are not freed by the deletion: they are freed here.
    for (int32_t pos = 0; pos <= std::min(oldCount, newCount); ++pos) {
      const TNORVEXIndexDefinition& now = structure.Indexes[static_cast<size_t>(pos)];
      if (!IndexDefinitionHasChanged(GetIndexDefinition(pos), now, newFieldCount, structure.Fields.data())) continue;
      changed.set(static_cast<size_t>(pos));
      if (pos == 0 && GetAutoPrimaryIndex()) {
        // The inner guard puts the active index back before this index is deleted below.
        TKeepIndexPos hold(*this);
        InternalSetIndexPos(0);
        InternalUpdateKeyInformation();
        const int32_t root = GetRootPageNumber();
        // A root of 0 means that the index has no pages to free.
        if (root != 0) DeleteNextIndexPage(root);
      }
      DeleteIndexByPos(static_cast<uint8_t>(pos), false, false);
      SetIndexDefinition(pos, now);
    }
    const TNORVEXIndexDefinition& text = structure.Indexes[NORVEX_INDEX_POS_TEXT];
    // New stop words or character sets change which words are indexed, so the text index is
    // rebuilt even if its definition is the same.
    if (textParamsChanged ||
        IndexDefinitionHasChanged(GetIndexDefinition(NORVEX_INDEX_POS_TEXT), text, newFieldCount,
                                  structure.Fields.data())) {
      changed.set(NORVEX_INDEX_POS_TEXT);
      DeleteIndexByPos(NORVEX_INDEX_POS_TEXT, false, false);
      SetIndexDefinition(NORVEX_INDEX_POS_TEXT, text);
      TNORVEXLocaleStringList words;
      words.SetLocaleID(structure.LocaleID);
      for (const std::string& word : *structure.TextStopWords) words.Add(word);
      SetTextIndexParams(&words, structure.TextSpaceChars, structure.TextIncludeChars);
    }
    FTableManager->SetIndexCount(newCount);
    InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);

    // One pass over the slots: a record refused by any changed unique index gets no key anywhere.
    TDataLoss loss(*this, sendDataLost);
    TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);
    bool stopped = false;
    const int32_t used = GetPhysicalRecordsUsed();
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    // False when only the text index has changed; both loops over the ordinary indexes are then
    // skipped.
    const bool anyIndex = (changed & ~std::bitset<32>().set(NORVEX_INDEX_POS_TEXT)).any();
    // If indexes were only removed, no slot is marked and the records are not read at all.
    for (int32_t slot = 1; slot <= used && !stopped && changed.any(); ++slot) {
      std::vector<uint8_t> record = ReadSlot(*this, slot);
      // A deleted slot has no keys, but still counts towards the progress.
      if (record[0] == NORVEX_RECORD_DELETED) {
        progress.Progress(slot, used);
        continue;
      }
      std::string refusedBy;
      try {
        // All changed unique indexes are asked before a key is added to any of them. If index 1
        // accepted slot 7 and index 2 then refused it, the key in index 1 would have to be taken
        // out again. An empty refusedBy can stand for "accepted" because a verified index name is
        // never empty.
        for (uint8_t pos = 0; anyIndex && pos <= newCount && refusedBy.empty(); ++pos) {
          if (!changed.test(pos) || !GetIndexDefinition(pos).KeyUnique) continue;
          InternalSetIndexPos(pos);
          GetKeyValues(record.data(), key.data());
          if (CheckForKeyViolation(key.data())) refusedBy = pos == 0 ? "Primary" : GetIndexDefinition(pos).IndexName;
        }
        if (refusedBy.empty()) {
          for (uint8_t pos = 0; anyIndex && pos <= newCount; ++pos) {
            if (!changed.test(pos)) continue;
            InternalSetIndexPos(pos);
            GetKeyValues(record.data(), key.data());
            AddIndexKey(key.data(), slot);
          }
          if (changed.test(NORVEX_INDEX_POS_TEXT)) CreateTextIndexes(record.data(), slot);
        }
      } catch (...) {
        // Anything but a duplicate ends the rebuild whatever the answer: a record outside an index is lost to it.
        loss.Continue(dlUnknown, std::string());
        throw;
      }
      InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      if (!refusedBy.empty()) {
        // The record is only noted, not removed: a later refusal must still find it in its place
        // when the old index file comes back.
        if (loss.Continue(dlKeyViolation, refusedBy))
          duplicates.push_back(slot);
        else
          stopped = true;
      }
      progress.Progress(slot, used);
    }
    if (!stopped) {
      // The duplicates leave exactly the indexes that hold their keys: the unchanged ones.
      std::bitset<32> holders;
      // With three secondary indexes of which only 2 has changed, the holders are 0, 1 and 3, plus
      // the text index if it is unchanged.
      for (uint8_t pos = 0; pos <= newCount; ++pos) holders.set(pos, !changed.test(pos));
      holders.set(NORVEX_INDEX_POS_TEXT, !changed.test(NORVEX_INDEX_POS_TEXT));
      for (int32_t slot : duplicates) RemoveDuplicateRecord(slot, holders);
      for (uint16_t p = 1; p <= newFieldCount; ++p) UpdatePhysicalFieldDefinitionByPos(p, structure.Fields[p - 1u]);
      // Unchanged indexes were not touched so far, but may have a new name; the changed ones
      // already have their new definitions.
      for (int32_t pos = 0; pos <= newCount; ++pos)
        if (!changed.test(static_cast<size_t>(pos)))
          UpdateIndexDefinition(pos, structure.Indexes[static_cast<size_t>(pos)]);
      const TNORVEXDataHeaderValues header = structure.HeaderValues();
      UpdateDataHeader(header);
      SetLastAutoIncID(structure.LastAutoIncID);
      FlushBuffers(true, false, true, true, GetBlobFieldCount() > 0);
      progress.Finish();
      // Set last, so the copy of the index file is given up only after the flush has gone through.
      completed = true;
    }
  } catch (...) {
    // The restore has its own handler, so that an error in it cannot replace the one that ended
    // the rebuild; the throw below passes on the outer one.
    try {
      copyHold.Release();
      InternalRestoreIndex(work, false, true, backupName);
      // The buffers hold pages of the abandoned rebuild, which do not match the restored file.
      FreeBuffers(false, true, true);
    } catch (...) {
      // The rebuild's own error is passed on.
    }
    throw;
  }
  if (!completed) {
    // Stopped: the index file as it was, nothing deleted.
    copyHold.Release();
    InternalRestoreIndex(work, false, true, backupName);
    FreeBuffers(false, true, true);
    // No error is raised for a refusal: AlterTable closes the table and returns as usual.
    return;
  }
  // Kept, the copy replaces an earlier index backup beside the table.
  copyHold.Release();
  const bool inMemory = work.GetInMemory();
  if (suppressBackups || FDatabaseManager.GetInMemory()) {
    engine.DeleteFileOrRaise(backupName, inMemory);
    return;
  }
  const std::string kept = FTableManager->IndexBackupName(FDatabaseManager);
  // An earlier backup gives way only now that the rebuild has succeeded, which frees the name for
  // the copy.
  if (engine.FileExists(kept, FDatabaseManager.GetInMemory())) engine.DeleteFileOrRaise(kept, FDatabaseManager.GetInMemory());
  TNORVEXEngineFile copy(engine.FileServices());
  copy.SetInMemory(inMemory);
  copy.SetFileName(backupName);
  copy.RenameFile(kept);
}

}  // namespace norvex
