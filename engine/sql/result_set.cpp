// The result table of a canned SELECT (its place, its definition, its records) and the field mapping of a live
// result.
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"
#include "engine/sql/value_forms.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// At the limit, 127 copied key columns fill KeyFields[0] to KeyFields[126], the record ID goes to
// KeyFields[127] and KeyFieldCount becomes 128.
constexpr int32_t kMaxResultKeyColumns = 127;  // the record ID takes the index's last key field
constexpr size_t kMaxOriginLength = 100;
constexpr uint16_t kMaxResultValueSize = 512;
// Source values up to this size (their zero included) are copied into a result record through the stack.
constexpr size_t kStackValueSize = 1024;

// Keeps at most length bytes, and a shorter text comes back whole. The cut counts bytes, not
// characters.
std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

// The database a result column's origin names: on a server the database's name, locally its directory.
std::string DatabaseOrigin(TNORVEXDatabaseManager& database) {
  return database.SessionManager().GetIsServer() ? database.Name() : database.Directory();
}

// The type of a column that is not a copied source field: strings by their length (the size without the
// zero), BCD by its places, bytes by their size.
void SetComputedFieldType(TNORVEXFieldDefinition& field, const TNORVEXResultField& column) {
  field.DataType = column.FResultDataType;
  field.SubType = column.FResultSubType;
  // The result size of a string includes its closing zero, so a size of 21 gives a Length of 20.
  if (column.FResultDataType == NORVEX_STRING) field.Length = static_cast<uint16_t>(column.FResultDataSize - 1);
  if (column.FResultDataType == NORVEX_BCD) field.Decimals = column.FResultDataDecimals;
  if (column.FResultDataType == NORVEX_BYTES || column.FResultDataType == NORVEX_VARBYTES)
    field.Length = column.FResultDataSize;
}

}  // namespace

// Undoes AssignResultCursorParams. A cursor that is not owned is only forgotten, neither closed
// nor freed. Each pointer is cleared before its object is released, so a repeated call finds
// nothing to do.
void TNORVEXQueryManager::FreeResultCursor() {
  if (FOwnsResultCursor && FResultCursor != nullptr) {
    TNORVEXCursor* cursor = FResultCursor;
    FResultCursor = nullptr;
    try {
      cursor->CloseCursor(true);
    } catch (...) {
      // Freeing the model goes on: a cursor must always be freeable, and freeing closes it again.
    }
    cursor->Free();
  }
  FResultCursor = nullptr;
  FOwnsResultCursor = false;
  // The database is released apart from the cursor and after it: the cursor was created on this
  // database, and the database can be open without a cursor when AssignResultCursorParams failed
  // between the two steps.
  if (FResultDatabaseManager != nullptr) {
    TNORVEXDatabaseManager* database = FResultDatabaseManager;
    FResultDatabaseManager = nullptr;
    database->SessionManager().CloseDatabase(database, false);
  }
}

// Chooses the database and the table name and creates the cursor object, but no table yet. It has
// to run before CreateResultCursor, which uses both FResultCursor and FResultDatabaseManager. What
// it opens stays with this object until FreeResultCursor.
void TNORVEXQueryManager::AssignResultCursorParams() {
  TNORVEXDatabaseManager& own = Database();
  TNORVEXSessionManager& session = own.SessionManager();
  const std::string extension = own.GetEngineManager().FDataExtension;
  std::string tableName;
  std::string errorName;
  // A result without a name becomes a temporary table in the session's private directory. Its
  // generated name means nothing to a user, so errors call it "query (name)" instead.
  if (FResultTableName.empty()) {
    FResultDatabaseManager = session.OpenDatabase("", session.GetPrivateDirectory(), {});
    tableName = StripFilePathAndExtension(FResultDatabaseManager->GetTempTableName(), extension);
    errorName = "query (" + tableName + ")";
  } else {
    const std::string name = ConvertSlashes(FResultTableName);
    tableName = StripFilePathAndExtension(name, extension);
    if (ContainsDirectory(name)) {
      // The directory part keeps its last separator: "out/res" gives "out/", and "C:res" gives
      // "C:". ContainsDirectory has to hold before this point.
      const std::string directory = name.substr(0, name.find_last_of("/:") + 1);
      // On a server the directory part is taken as a database name, and the session supplies the
      // path that belongs to it. Locally it is either the in-memory database or a real directory.
      if (session.GetIsServer()) {
        const std::string database = RemoveAllLeadingBS(RemoveAllTrailingBS(directory));
        std::string path;
        session.DoGetPath(database, path);
        FResultDatabaseManager = session.OpenDatabase(database, path, {.CompareNames = true});
      } else if (MemoryDirectory(directory)) {
        std::string path;
        session.DoGetPath("Memory", path);
        FResultDatabaseManager = session.OpenDatabase("Memory", path, {});
      } else {
        FResultDatabaseManager = session.OpenDatabase("", RemoveAllTrailingBS(directory), {});
      }
    } else {
      FResultDatabaseManager =
          session.OpenDatabase(own.Name(), own.Directory(), {.CompareNames = session.GetIsServer()});
    }
    // Only a named result gets here; a temporary one needs no right. The rights belong to the
    // target database, which may differ from the query's own, so they are loaded into it before
    // the check. The check comes before the cursor is created, so a refusal by exception leaves
    // just the database for FreeResultCursor to close. A statement kind that maps to no right is
    // not checked.
    if (session.GetIsServer()) {
      uint32_t rights = 0;
      session.DoGetRights(FResultDatabaseManager->Name(), rights);
      FResultDatabaseManager->SetServerRights(rights);
      if (std::optional<uint8_t> right = GetStatementKindRight(FQueryType))
        session.DoCheckRights(FResultDatabaseManager, *right);
    }
  }
  FResultCursor = TNORVEXCursor::Create(*FResultDatabaseManager);
  FOwnsResultCursor = true;
  FResultCursor->SetTableName(tableName);
  if (!errorName.empty()) FResultCursor->SetErrorTableName(errorName);
}

// Fills in a table structure and creates the table from it through the cursor that
// AssignResultCursorParams made. The order matters: the result columns come first, then the
// auxiliary fields, then the indexes, which refer to fields by number, and last the index page
// size, which is computed from both.
void TNORVEXQueryManager::CreateResultCursor() {
  TNORVEXTableStructure structure;
  structure.LocaleID = static_cast<uint32_t>(FLocaleID);
  structure.UserMajorVersion = FUserMajorVersion;
  structure.UserMinorVersion = FUserMinorVersion;
  structure.Encrypted = FEncrypted;
  structure.Password = FEncryptionPassword;
  structure.Description = FDescription;
  int32_t blobBlockSize = static_cast<int32_t>(FBlobBlockSize);
  TNORVEXIndexDefinition& primary = structure.Indexes[0];
  // An identity-only result gets this integer field, and further down it gets no auxiliary fields,
  // no key columns from the master and no grouping indexes.
  if (FIdentityOnly) {
    TNORVEXFieldDefinition field;
    field.FieldNum = 1;
    field.FieldName = "Identity";
    field.DataType = NORVEX_INTEGER;
    structure.Fields.push_back(field);
  }
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    TNORVEXFieldDefinition field;
    // Only a plain copy of a source field takes over that field's definition. An aggregate may
    // have another type than its argument, so it is typed from the result column, just like an
    // expression.
    if (!column.FIsExpression && column.FSourceTable != nullptr && column.FCalculationType == rcNone) {
      TNORVEXCursor& source = *column.FSourceTable->FCursor;
      field = source.GetPhysicalFieldDefinitionByPos(column.FFieldNum);
      // A result row takes whatever the source gives, blank values included: no row checks of its own.
      field.Required = false;
      field.Minimum.clear();
      field.Maximum.clear();
      field.FieldOrigin = Cut(column.FSourceTable->FTableName + "." + field.FieldName, kMaxOriginLength);
      field.OriginFieldNum = column.FFieldNum;
      field.FieldDatabaseOrigin = Cut(DatabaseOrigin(*column.FSourceTable->FDatabaseManager), kMaxOriginLength);
      // The result uses one block size for its BLOBs: the largest of the requested one and those
      // of the sources whose BLOB columns are copied. A request of 512 with sources of 1024 and
      // 2048 gives 2048.
      if (field.DataType == NORVEX_BLOB) blobBlockSize = std::max(blobBlockSize, source.GetBlobBlockSize());
    } else {
      SetComputedFieldType(field, column);
    }
    // The definition copied from the source still carries the source's number and name. Both are
    // replaced here, since the methods that fill a record address its fields by FResultNum.
    field.FieldNum = column.FResultNum;
    field.FieldName = Cut(column.FResultName, 60);
    field.Hidden = column.FIsHidden;
    // The table stores the computed values themselves, so no field is evaluated again on reading.
    // The live mapping does the opposite and hands the expression to the cursor.
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    structure.Fields.push_back(field);
  }
  if (!FIdentityOnly) AddAuxiliaryResultFields(structure.Fields);
  // The primary index: the ORDER BY columns, or the selected key columns of the master's primary index; the
  // record ID last, so that every key is unique.
  uint8_t keyCount = 0;
  // A grouped result without ORDER BY keeps its groups in grouping order.
  const bool groupedPrimary = FGroupedResult && !FSingleRowResult && !FOrderedResult;
  if (FOrderedResult) {
    bool allDescending = true;
    for (const auto& item : FOrderByFields) {
      primary.KeyFields[keyCount] = static_cast<int16_t>(item->FFieldNum);
      primary.KeyDescendingFields[keyCount] = item->FDescending;
      allDescending = allDescending && item->FDescending;
      ++keyCount;
    }
    // The index as a whole counts as descending only when every column is: "a DESC, b DESC" sets
    // the flag, while "a DESC, b" leaves it false and relies on the flags of the single key
    // fields.
    primary.KeyDescending = allDescending;
    primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
  } else if (TNORVEXSourceTable* master = GetMasterSourceTable();
             master != nullptr && !FIdentityOnly && !groupedPrimary) {
    const TNORVEXIndexDefinition& masterPrimary = master->FCursor->GetIndexDefinition(0);
    // Follows the order of the master's key and passes over key fields that are not selected. With
    // a master key of (region, id) and only id selected, the result's key is id and the record ID;
    // with neither selected it is the record ID alone.
    for (int32_t key = 0; key < masterPrimary.KeyFieldCount && keyCount < kMaxResultKeyColumns; ++key) {
      for (const auto& item : FResultFields) {
        const TNORVEXResultField& column = *item;
        if (column.FIsExpression || column.FCalculationType != rcNone || column.FSourceTable != master ||
            column.FDataType == NORVEX_BLOB ||
            column.FFieldNum != masterPrimary.KeyFields[static_cast<size_t>(key)])
          continue;
        primary.KeyFields[keyCount] = static_cast<int16_t>(column.FResultNum);
        primary.KeyDescendingFields[keyCount] = masterPrimary.KeyDescendingFields[static_cast<size_t>(key)];
        ++keyCount;
        // A key field selected twice enters the key once, through the first column that shows it.
        break;
      }
    }
  }
  primary.KeyFields[keyCount] = NORVEX_RECORD_ID_FIELD;
  // Two key columns put the record ID in KeyFields[2] and make the count 3. Without key columns
  // the record ID is the entire key.
  primary.KeyFieldCount = static_cast<uint8_t>(keyCount + 1);
  primary.KeyUnique = true;
  primary.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  if (!FIdentityOnly) structure.IndexCount = AddGroupingIndexes(structure.Indexes);
  structure.BlobBlockSize = blobBlockSize;
  structure.IndexPageSize = TNORVEXCursor::GetMaxPageSize(static_cast<uint16_t>(structure.Fields.size()),
                                                          structure.Fields.data(), 0, structure.Indexes.data());
  FResultCursor->SetExclusive(true);
  FResultCursor->SetTemporary(FResultTableName.empty());
  FResultCursor->SetResultSet(true);
  FResultCursor->SetSuppressTriggers(true);
  // An encrypted table's password is the session's for the creation only, unless the session held it.
  TNORVEXSessionManager& session = FResultDatabaseManager->SessionManager();
  // The password is removed on both ways out, after success and before the exception goes on. It
  // is removed only if it was added here, as the session would otherwise lose a password it
  // already held.
  const bool addPassword = FEncrypted && !session.CheckForPassword(FEncryptionPassword);
  if (addPassword) session.AddPassword(FEncryptionPassword);
  try {
    FResultCursor->CreateTable(structure, !FResultTableName.empty(), true);
  } catch (...) {
    if (addPassword) session.DeletePassword(FEncryptionPassword);
    throw;
  }
  if (addPassword) session.DeletePassword(FEncryptionPassword);
}

// Creates no table and copies no rows: the master's own cursor is given a new view of its fields.
// There must be a master table, and every column that is not an expression must be one of its
// fields, because the lookup goes to that cursor alone.
void TNORVEXQueryManager::SetupLiveMapping() {
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  TNORVEXCursor& cursor = *master.FCursor;
  std::vector<TNORVEXFieldDefinition> fields;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    TNORVEXFieldDefinition field;
    if (column.FIsExpression) {
      SetComputedFieldType(field, column);
      field.ExpressionField = true;
      // The mapping borrows the raw pointer while the result column keeps ownership, so the column
      // has to outlive the mapping.
      field.ExpressionTokens = column.FExpressionTokens.get();
      field.FieldNum = column.FResultNum;
    } else {
      field = cursor.GetPhysicalFieldDefinitionByPos(column.FFieldNum);
      field.FieldOrigin = Cut(master.FTableName + "." + field.FieldName, kMaxOriginLength);
      // Saved from the master's numbering, while FieldNum takes the result's: master field 5 shown
      // as result column 2 has OriginFieldNum 5 and FieldNum 2.
      field.OriginFieldNum = column.FFieldNum;
      field.FieldDatabaseOrigin = Cut(DatabaseOrigin(*master.FDatabaseManager), kMaxOriginLength);
      field.FieldNum = column.FResultNum;
    }
    field.FieldName = Cut(column.FResultName, 60);
    fields.push_back(field);
  }
  cursor.SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
}

// Fills the result record from the current record buffers of the source tables. Expression columns
// are left to EvaluateResultFields, and aggregates pass through PopulateAggregateInput. The record
// is only filled here, not stored.
void TNORVEXQueryManager::PopulateResultRecord(uint8_t* recordBuffer) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (column.FIsExpression || column.FSourceTable == nullptr) continue;
    TNORVEXSourceTable& table = *column.FSourceTable;
    TNORVEXCursor& source = *table.FCursor;
    const TNORVEXFieldDefinition& field = source.GetPhysicalFieldDefinitionByPos(column.FFieldNum);
    bool blank = false;
    if (column.FCalculationType != rcNone) {
      PopulateAggregateInput(column, table, field, recordBuffer);
      continue;
    }
    if (field.DataType == NORVEX_BLOB) {
      uint8_t reference[8] = {};
      source.GetPhysicalField(column.FFieldNum, table.FCurRecordBuffer.data(), reference, blank);
      // Here only the blank flag matters; the contents of a BLOB are read through OpenBlob and
      // GetBlob.
      if (blank) {
        result.PutField(column.FResultNum, recordBuffer, nullptr, false, false);
        continue;
      }
      int32_t size = 0;
      source.OpenBlob(column.FFieldNum, table.FCurRecordBuffer.data(), NORVEX_BLOB_READONLY, true, false, size);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      int32_t actual = 0;
      if (size > 0) source.GetBlob(column.FFieldNum, table.FCurRecordBuffer.data(), 0, bytes.data(), size, actual, true);
      int32_t newSize = 0;
      // The result's BLOB is opened even when the source's is empty; only the writing is skipped.
      // Neither BLOB is closed in this method, so that is left to its caller.
      result.OpenBlob(column.FResultNum, recordBuffer, NORVEX_BLOB_READWRITE, true, false, newSize);
      if (actual > 0) result.PutBlob(column.FResultNum, recordBuffer, 0, bytes.data(), actual, true);
      continue;
    }
    // The value with a zero behind it; a value of common size stays on the stack.
    const size_t size = static_cast<size_t>(field.DataSize) + 1;
    // Not initialised, to save the work for every value, so both branches below must write the
    // closing zero themselves. A DataSize of 1023 just fits with its zero; 1024 needs the heap.
    std::array<uint8_t, kStackValueSize> onStack;
    std::vector<uint8_t> onHeap;
    if (size > onStack.size()) onHeap.resize(size);
    uint8_t* value = onHeap.empty() ? onStack.data() : onHeap.data();
    const auto number = static_cast<int16_t>(field.FieldNum);
    if (number == NORVEX_RECORD_ID_FIELD || number == NORVEX_RECORD_HASH_FIELD || source.AlteringStructure()) {
      std::memset(value, 0, size);
      source.GetPhysicalField(column.FFieldNum, table.FCurRecordBuffer.data(), value, blank);
    } else {
      // The field's bytes straight from the source record, as GetPhysicalField reads them through the same
      // definition, without finding it again for every row.
      const uint8_t* stored = table.FCurRecordBuffer.data() + field.Offset;
      // The byte at the field's offset is its presence flag, 0 for blank, and the value follows
      // it. For Offset 20 and DataSize 4 the flag is byte 20, the value is bytes 21 to 24, and
      // value[4] gets the zero.
      blank = stored[0] == 0;
      std::memcpy(value, stored + 1, size - 1);
      value[size - 1] = 0;
    }
    if (blank) {
      result.PutField(column.FResultNum, recordBuffer, nullptr, false, false);
      continue;
    }
    // Works on the local copy, so the source's record buffer stays as it was read.
    NormalizeValue(field.DataType, field.DataDecimals, value);
    result.PutField(column.FResultNum, recordBuffer, value, false, false);
  }
}

// Hands over one row's input for an aggregate column. LIST over a BLOB that is not blank writes
// the text straight into the result's BLOB; other cases go through PutAggregateInput with a blank
// flag.
void TNORVEXQueryManager::PopulateAggregateInput(const TNORVEXResultField& column, TNORVEXSourceTable& table,
                                                 const TNORVEXFieldDefinition& field, uint8_t* recordBuffer) {
  TNORVEXCursor& source = *table.FCursor;
  bool blank = false;
  if (field.DataType == NORVEX_BLOB) {
    uint8_t reference[8] = {};
    source.GetPhysicalField(column.FFieldNum, table.FCurRecordBuffer.data(), reference, blank);
    if (blank || column.FCalculationType != rcList) {
      // A BLOB counts when it is not blank; no other aggregate but LIST takes one.
      const int32_t present = 1;
      PutAggregateInput(column, NORVEX_INTEGER, reinterpret_cast<const uint8_t*>(&present), blank, recordBuffer);
      return;
    }
    int32_t size = 0;
    source.OpenBlob(column.FFieldNum, table.FCurRecordBuffer.data(), NORVEX_BLOB_READONLY, true, false, size);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32_t actual = 0;
    if (size > 0) source.GetBlob(column.FFieldNum, table.FCurRecordBuffer.data(), 0, bytes.data(), size, actual, true);
    // The text ends at its first zero, so the five bytes "ab", zero, "cd" count as 2. An empty
    // text leaves the column blank.
    const auto length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(actual)));
    if (length == 0) {
      FResultCursor->PutField(column.FResultNum, recordBuffer, nullptr, false, false);
      return;
    }
    int32_t newSize = 0;
    FResultCursor->OpenBlob(column.FResultNum, recordBuffer, NORVEX_BLOB_READWRITE, true, false, newSize);
    FResultCursor->PutBlob(column.FResultNum, recordBuffer, 0, bytes.data(), length, true);
    return;
  }
  // Holds at least 521 zeroed bytes: a DataSize of 4 gives 521, one of 600 gives 601, so a zero
  // always follows the value.
  std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 520) + 1, 0);
  source.GetPhysicalField(column.FFieldNum, table.FCurRecordBuffer.data(), value.data(), blank);
  // COUNT(*) counts every row: its field is never blank to it.
  if (column.FCountAll) blank = false;
  if (!blank) NormalizeValue(field.DataType, field.DataDecimals, value.data());
  PutAggregateInput(column, field.DataType, value.data(), blank, recordBuffer);
}

// The counterpart of PopulateResultRecord for expression columns. Each tree is evaluated with this
// query as the context for its field values, and the outcome is read from the tree's tokens.
// Aggregate expressions are skipped.
void TNORVEXQueryManager::EvaluateResultFields(uint8_t* recordBuffer) {
  TNORVEXCursor& result = *FResultCursor;
  for (const auto& item : FResultFields) {
    const TNORVEXResultField& column = *item;
    if (!column.FIsExpression || column.FIsAggregateExpression) continue;
    TNORVEXExprToken* tree = column.FExpressionTokens.get();
    EvaluateExpressionToken(tree, nullptr, this, static_cast<uint32_t>(FLocaleID), EvaluateExpressionFieldData);
    if (column.FCalculationType != rcNone) {
      // The aggregate's argument is the row's input.
      const TNORVEXExprToken* argument = tree->GetArgumentExpToken(0);
      std::vector<uint8_t> input(static_cast<size_t>(std::max<int32_t>(argument->DataSize(), 520)) + 1, 0);
      // A null argument leaves the buffer zeroed, and its null flag tells PutAggregateInput to
      // treat it as blank. Normalising the copy leaves the token's own value alone.
      if (!argument->FIsNull) std::memcpy(input.data(), argument->Value(), static_cast<size_t>(argument->DataSize()));
      if (!argument->FIsNull) NormalizeValue(argument->FDataType, argument->FDataDecimals, input.data());
      PutAggregateInput(column, argument->FDataType, input.data(), argument->FIsNull, recordBuffer);
      continue;
    }
    if (tree->FIsNull) {
      result.PutField(column.FResultNum, recordBuffer, nullptr, false, false);
      continue;
    }
    if (column.FResultDataType == NORVEX_BLOB) {
      const bool text = column.FSubType == NORVEX_SUBTYPE_MEMO || tree->FDataType == NORVEX_STRING;
      int32_t size = tree->DataSize();
      // A text is stored up to its first zero, without whatever the token holds behind it; other
      // values go in with their full data size.
      if (text) size = static_cast<int32_t>(strnlen(tree->ValueText(), static_cast<size_t>(size)));
      int32_t newSize = 0;
      result.OpenBlob(column.FResultNum, recordBuffer, NORVEX_BLOB_READWRITE, true, false, newSize);
      if (size > 0) result.PutBlob(column.FResultNum, recordBuffer, 0, tree->Value(), size, true);
      continue;
    }
    // At most 512 bytes of the value, a text only up to its zero: bytes of an earlier, longer value that the
    // token's buffer still holds never reach the record.
    std::vector<uint8_t> value(static_cast<size_t>(std::max<int32_t>(tree->DataSize(), column.FResultDataSize)) + 1, 0);
    // A value of 700 bytes is cut to 512. When the token is narrower than the column, the rest of
    // the zeroed buffer stands in for the missing bytes.
    const size_t taken = std::min<size_t>(static_cast<size_t>(tree->DataSize()), kMaxResultValueSize);
    if (column.FResultDataType == NORVEX_STRING) {
      const size_t length = strnlen(tree->ValueText(), taken);
      std::memcpy(value.data(), tree->Value(), length);
    } else {
      std::memcpy(value.data(), tree->Value(), taken);
    }
    NormalizeValue(column.FResultDataType, column.FResultDataDecimals, value.data());
    result.PutField(column.FResultNum, recordBuffer, value.data(), false, false);
  }
}

}  // namespace norvex
