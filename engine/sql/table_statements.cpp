// The table and index statements: their dispatch, the structure that CREATE TABLE and ALTER TABLE build as
// field and index definitions, their execution, and the callback relays every table operation shares.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/sql/table_statement_support.h"

namespace norvex {

namespace {

// Also the size of the array that StoreDefinitions allocates, so both CREATE TABLE and ALTER TABLE
// have to check against it before they store their columns.
constexpr size_t kMaxColumns = 1024;
// With entry 0 taken by the primary index, this leaves room for 30 secondary indexes.
constexpr size_t kMaxIndexItems = 31;  // entries 0 to 30: entry 31 holds the text index
// Longer names and texts are shortened without an error; see Cut.
constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxTextLength = 100;
constexpr size_t kIndexSlots = 32;

// These messages spell out their limits as plain text, so a changed limit needs a changed message
// as well. The number in the key column message belongs to NORVEX_MAX_KEY_FIELDS.
const char kTooManyColumns[] = "Maximum number of columns (1024) exceeded";
const char kTooManyIndexes[] = "Maximum number of indexes (31) exceeded";
const char kTooManyKeyColumns[] = "Maximum number of index columns (128) exceeded";

// Counts bytes. A shorter text comes back unchanged, and a 70-byte column name keeps its first 60.
std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

// The type of a column item: the length only for strings, bytes and varbytes, the decimals only for BCD.
void SetFieldType(TNORVEXFieldDefinition& field, const TNORVEXCreateField& item) {
  field.DataType = item.FDataType;
  field.SubType = item.FSubType;
  const bool sized =
      item.FDataType == NORVEX_STRING || item.FDataType == NORVEX_BYTES || item.FDataType == NORVEX_VARBYTES;
  // The zero matters for REDEFINE, which passes a definition taken from the existing table: a
  // VARCHAR(30) turned into an INTEGER must not keep its old length of 30. The decimals are
  // cleared for the same reason.
  field.Length = sized ? item.FLength : 0;
  field.Decimals = item.FDataType == NORVEX_BCD ? item.FDecimals : 0;
}

// A new column's definition: every attribute from the item, written or not.
TNORVEXFieldDefinition NewFieldDefinition(const TNORVEXCreateField& item, uint16_t number) {
  TNORVEXFieldDefinition field;
  // The number identifies the column in index keys and when values are carried over, independently
  // of its place in the list. The caller chooses it: CREATE TABLE counts from 1, ALTER TABLE goes
  // above the highest number found.
  field.FieldNum = number;
  field.FieldName = Cut(item.FFieldName, kMaxNameLength);
  field.Description = Cut(item.FDescription, kMaxTextLength);
  SetFieldType(field, item);
  field.Required = item.FRequired;
  field.CharCase = item.FCharCase;
  field.Minimum = Cut(item.FMinimumValue, kMaxTextLength);
  field.Maximum = Cut(item.FMaximumValue, kMaxTextLength);
  field.Default = Cut(item.FDefaultValue, kMaxTextLength);
  field.Compression = item.FCompression;
  field.ExpressionField = false;
  return field;
}

// The automatic primary index: one key field, the record ID.
TNORVEXIndexDefinition RecordIDPrimaryIndex() {
  // Stands in for a key when CREATE TABLE declares none and when ALTER TABLE drops the primary
  // key, so slot 0 is filled in both cases.
  TNORVEXIndexDefinition primary;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = NORVEX_RECORD_ID_FIELD;
  return primary;
}

// The pointer has to be the query manager that TCallbackRelays handed to the cursor; the cast
// cannot check this.
TNORVEXQueryManager& QueryOf(void* clientData) { return *static_cast<TNORVEXQueryManager*>(clientData); }

void RelayProgress(void* clientData, uint16_t percentDone) { QueryOf(clientData).Progress(percentDone); }

void RelaySteppedProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  QueryOf(clientData).SteppedProgress(step, percentDone);
}

void RelayLog(void* clientData, const std::string& logMessage) { QueryOf(clientData).Log(logMessage); }

// Both flags are passed on by reference, so the answer given by the statement's callback travels
// back to the running cursor operation. Copies here would lose it.
void RelayDataLost(void* clientData, uint8_t cause, const std::string& contextInfo, bool& continueWork,
                   bool& stopAsking) {
  QueryOf(clientData).DataLost(cause, contextInfo, continueWork, stopAsking);
}

}  // namespace

// ---- Callback relays ----

TCallbackRelays::TCallbackRelays(TNORVEXQueryManager& query, TNORVEXCursor& cursor, uint8_t kinds)
    : FCursor(cursor) {
  TNORVEXStatementManager& statement = query.Statement();
  if ((kinds & rkProgress) != 0 && statement.HasProgressCallback()) {
    // The cursor keeps the plain address of the query manager, so the manager has to outlive this
    // object.
    cursor.SetProgressCallback(&query, RelayProgress);
    // The bit is what Sends reports and what the destructor goes by, so it must be set together
    // with the callback.
    FInstalled |= rkProgress;
  }
  if ((kinds & rkDataLost) != 0 && statement.HasDataLostCallback()) {
    cursor.SetDataLostCallback(&query, RelayDataLost);
    FInstalled |= rkDataLost;
  }
  if ((kinds & rkSteppedProgress) != 0 && statement.HasSteppedProgressCallback()) {
    cursor.SetSteppedProgressCallback(&query, RelaySteppedProgress);
    FInstalled |= rkSteppedProgress;
  }
  if ((kinds & rkLog) != 0 && statement.HasLogCallback()) {
    cursor.SetLogCallback(&query, RelayLog);
    FInstalled |= rkLog;
  }
}

// Clears just the kinds installed by this object. A callback of another kind, set elsewhere on the
// cursor, stays in place.
TCallbackRelays::~TCallbackRelays() {
  if ((FInstalled & rkProgress) != 0) FCursor.SetProgressCallback(nullptr, nullptr);
  if ((FInstalled & rkDataLost) != 0) FCursor.SetDataLostCallback(nullptr, nullptr);
  if ((FInstalled & rkSteppedProgress) != 0) FCursor.SetSteppedProgressCallback(nullptr, nullptr);
  if ((FInstalled & rkLog) != 0) FCursor.SetLogCallback(nullptr, nullptr);
}

void TNORVEXQueryManager::SteppedProgress(const std::string& step, uint16_t percentDone) {
  Statement().DoSteppedProgress(step, percentDone);
}

void TNORVEXQueryManager::DataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork,
                                   bool& stopAsking) {
  Statement().DoDataLost(cause, contextInfo, continueWork, stopAsking);
}

void TNORVEXQueryManager::Log(const std::string& logMessage) { Statement().DoLog(logMessage); }

// ---- Dispatch ----

void TNORVEXQueryManager::PrepareTableStatement() {
  // A new statement kind needs an entry here and in ExecuteTableStatement; the two switches cover
  // the same kinds. CREATE TABLE, CREATE INDEX and ALTER TABLE have a preparation of their own.
  switch (FQueryType) {
    case NORVEX_SQL_CREATE_TABLE: return PrepareCreateTableQuery();
    case NORVEX_SQL_CREATE_INDEX: return PrepareCreateIndexQuery();
    case NORVEX_SQL_ALTER_TABLE: return PrepareAlterTableQuery();
    case NORVEX_SQL_EMPTY_TABLE:
    case NORVEX_SQL_OPTIMIZE_TABLE:
    case NORVEX_SQL_EXPORT_TABLE:
    case NORVEX_SQL_IMPORT_TABLE:
    case NORVEX_SQL_VERIFY_TABLE:
    case NORVEX_SQL_REPAIR_TABLE:
    case NORVEX_SQL_UPGRADE_TABLE:
    case NORVEX_SQL_DROP_TABLE:
    case NORVEX_SQL_RENAME_TABLE:
    case NORVEX_SQL_DROP_INDEX:
      // The other statements only place their target.
      ReleaseDefinitions();
      return AssignResultCursorParams();
    default:
      // A logic_error and not an SQL error: reaching this point means that the caller dispatched a
      // kind it should have kept, not that the statement text is wrong.
      throw std::logic_error("Statements of kind " + std::to_string(FQueryType) +
                             " are not executed by this engine build");
  }
}

void TNORVEXQueryManager::ExecuteTableStatement() {
  // The flags are set anew before each execution because the cursor is reused: preparing an ALTER
  // TABLE leaves it marked as a system open. They have to be in place before the branch below
  // works with the cursor.
  TNORVEXCursor& cursor = *FResultCursor;
  // Exclusive unless the statement says otherwise (EXPORT and IMPORT), never temporary or a result set.
  cursor.SetSystemOpen(false);
  cursor.SetExclusive(true);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  switch (FQueryType) {
    case NORVEX_SQL_CREATE_TABLE: return ExecuteCreateTableQuery();
    case NORVEX_SQL_ALTER_TABLE: return ExecuteAlterTableQuery();
    case NORVEX_SQL_EMPTY_TABLE: return ExecuteEmptyTableQuery();
    case NORVEX_SQL_OPTIMIZE_TABLE: return ExecuteOptimizeTableQuery();
    case NORVEX_SQL_EXPORT_TABLE: return ExecuteExportTableQuery();
    case NORVEX_SQL_IMPORT_TABLE: return ExecuteImportTableQuery();
    case NORVEX_SQL_VERIFY_TABLE: return ExecuteVerifyTableQuery();
    case NORVEX_SQL_REPAIR_TABLE: return ExecuteRepairTableQuery();
    case NORVEX_SQL_UPGRADE_TABLE: return ExecuteUpgradeTableQuery();
    case NORVEX_SQL_DROP_TABLE: return ExecuteDropTableQuery();
    case NORVEX_SQL_RENAME_TABLE: return ExecuteRenameTableQuery();
    case NORVEX_SQL_CREATE_INDEX: return ExecuteCreateIndexQuery();
    case NORVEX_SQL_DROP_INDEX: return ExecuteDropIndexQuery();
    default:
      throw std::logic_error("Statements of kind " + std::to_string(FQueryType) +
                             " are not executed by this engine build");
  }
}

// ---- The structure ----

void TNORVEXQueryManager::ReleaseDefinitions() {
  // Null definitions also carry a meaning: ExecuteAlterTableQuery takes them as the sign that the
  // table was missing during preparation. Preparation therefore has to start by releasing those of
  // an earlier run.
  FFieldDefinitions.reset();
  FIndexDefinitions.reset();
  FFieldCount = 0;
  FIndexCount = 0;
}

void TNORVEXQueryManager::StoreDefinitions(const std::vector<TNORVEXFieldDefinition>& columns) {
  // Allocated at full size whatever the number of columns, and value-initialized, so the unused
  // entries hold defaults.
  FFieldDefinitions = std::make_unique<TNORVEXFieldDefinition[]>(kMaxColumns);
  // Copies without a bounds check; the callers have made sure that there are at most kMaxColumns
  // columns.
  std::copy(columns.begin(), columns.end(), FFieldDefinitions.get());
  FFieldCount = static_cast<uint16_t>(columns.size());
  FIndexDefinitions = std::make_unique<TNORVEXIndexDefinition[]>(kIndexSlots);
  // Also resets the index count, so a caller fills in the index slots and their count after this
  // call, not before.
  FIndexCount = 0;
}

bool TNORVEXQueryManager::TargetTableExists() const {
  // Reads the name from the result cursor, so AssignResultCursorParams must have run first.
  return FResultCursor->DatabaseManager().TableExists(FResultCursor->TableName(), false, false);
}

int16_t TNORVEXQueryManager::FindKeyFieldNumber(const TNORVEXCreateIndexField& item,
                                                const std::vector<TNORVEXFieldDefinition>& columns) const {
  for (const TNORVEXFieldDefinition& column : columns) {
    // Returns the field number and not the position. The two differ after an ALTER TABLE: once the
    // second of three columns is dropped, the third stands at position 2 but keeps number 3.
    if (SameText(item.FFieldName, column.FieldName)) return static_cast<int16_t>(column.FieldNum);
    if (SameText(item.FFieldName, "RecordID")) return NORVEX_RECORD_ID_FIELD;
    if (SameText(item.FFieldName, "RecordHash")) return NORVEX_RECORD_HASH_FIELD;
  }
  // No return follows, so this call has to throw. The token gives the error the place of the
  // unknown key column.
  Verifier().ExpectedTokenTypesError(item.FExpressionTokens.get(), {etFIELD});
}

void TNORVEXQueryManager::FillIndexDefinition(TNORVEXIndexDefinition& definition, const TNORVEXCreateIndex& item,
                                              const std::vector<TNORVEXFieldDefinition>& columns) const {
  // Checked before anything is written, because the key arrays have a fixed size. The error points
  // at the first key column beyond the limit.
  if (item.FFieldsList.size() > static_cast<size_t>(NORVEX_MAX_KEY_FIELDS)) {
    Verifier().GeneralError(item.FFieldsList[NORVEX_MAX_KEY_FIELDS]->FExpressionTokens.get(), kTooManyKeyColumns);
  }
  // Starts from an empty definition: in ALTER TABLE the slot still holds the table's current
  // primary index, and its remaining key fields or flags must not show through.
  definition = TNORVEXIndexDefinition{};
  definition.IndexName = Cut(item.FIndexName, NORVEX_MAX_INDEX_NAME);
  definition.KeyUnique = item.FUnique;
  definition.KeyCaseInsensitive = item.FCaseInsensitive;
  definition.KeyCompressionType = item.FCompressionLevel;
  definition.NoKeyStatistics = item.FNoKeyStats;
  for (size_t k = 0; k < item.FFieldsList.size(); ++k) {
    const TNORVEXCreateIndexField& key = *item.FFieldsList[k];
    definition.KeyFields[k] = FindKeyFieldNumber(key, columns);
    definition.KeyDescendingFields[k] = key.FDescending;
    // True for the index as soon as one key column is descending: (a DESC, b) gives true and false
    // for the columns and true for the index.
    definition.KeyDescending = definition.KeyDescending || key.FDescending;
  }
  definition.KeyFieldCount = static_cast<uint8_t>(item.FFieldsList.size());
}

void TNORVEXQueryManager::FillTextIndexDefinition(TNORVEXIndexDefinition& definition,
                                                  const std::vector<TNORVEXFieldDefinition>& columns) const {
  // The callers test FCreateTextIndex for null before calling this function.
  const TNORVEXCreateIndex& item = *FCreateTextIndex;
  if (item.FFieldsList.size() > static_cast<size_t>(NORVEX_MAX_KEY_FIELDS)) {
    Verifier().GeneralError(item.FFieldsList[NORVEX_MAX_KEY_FIELDS]->FExpressionTokens.get(), kTooManyKeyColumns);
  }
  definition = TNORVEXIndexDefinition{};
  // Name, compression and statistics are fixed for a text index; the item supplies nothing but its
  // columns.
  definition.IndexName = "Sys Text";
  definition.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  definition.NoKeyStatistics = true;
  for (size_t k = 0; k < item.FFieldsList.size(); ++k)
    definition.KeyFields[k] = FindKeyFieldNumber(*item.FFieldsList[k], columns);
  definition.KeyFieldCount = static_cast<uint8_t>(item.FFieldsList.size());
}

// Turns the prepared state into the structure handed to the cursor. It needs StoreDefinitions to
// have run, since both definition arrays are read without a null test. In ALTER TABLE the options
// that were not written already hold the table's own values by then.
TNORVEXTableStructure TNORVEXQueryManager::BuildTableStructure() const {
  TNORVEXTableStructure s;
  s.LocaleID = static_cast<uint32_t>(FLocaleID);
  s.UserMajorVersion = FUserMajorVersion;
  s.UserMinorVersion = FUserMinorVersion;
  s.Encrypted = FEncrypted;
  s.Password = FEncryptionPassword;
  s.Description = FDescription;
  s.IndexPageSize = static_cast<int32_t>(FIndexPageSize);
  s.BlobBlockSize = static_cast<int32_t>(FBlobBlockSize);
  s.LastAutoIncID = FLastAutoInc;
  // Takes the first FFieldCount entries; the rest of the 1024 are unused.
  s.Fields.assign(FFieldDefinitions.get(), FFieldDefinitions.get() + FFieldCount);
  s.IndexCount = FIndexCount;
  // The comparison includes FIndexCount because the count leaves out the primary index: a count of
  // 2 means slots 0, 1 and 2.
  for (size_t slot = 0; slot <= FIndexCount; ++slot) s.Indexes[slot] = FIndexDefinitions[slot];
  // The text index has a fixed slot outside that count, so the loop does not reach it. Without a
  // text index this copies an empty definition.
  s.Indexes[NORVEX_INDEX_POS_TEXT] = FIndexDefinitions[NORVEX_INDEX_POS_TEXT];
  // The stop words go along only with a written text-index option; without one the table's own (or the
  // engine's defaults) stay. The character sets are the statement's, empty unless written.
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) {
    std::vector<std::string> words;
    for (int i = 0; i < FStopWords->Count(); ++i) words.push_back(FStopWords->Get(i));
    s.TextStopWords = std::move(words);
  }
  s.TextSpaceChars = FSpaceChars;
  s.TextIncludeChars = FIncludeChars;
  return s;
}

// ---- CREATE TABLE ----

void TNORVEXQueryManager::PrepareCreateTableQuery() {
  ReleaseDefinitions();
  AssignResultCursorParams();
  TNORVEXExprVerifier& verifier = Verifier();
  // The limits are checked before anything is built, so the error can name the place of the first
  // surplus item.
  if (FCreateFields.size() > kMaxColumns)
    verifier.GeneralError(FCreateFields[kMaxColumns]->FExpressionTokens.get(), kTooManyColumns);
  if (FCreateIndexes.size() > kMaxIndexItems) {
    const TNORVEXCreateIndex& extra = *FCreateIndexes[kMaxIndexItems];
    // Uses the stored line and column because an index item has a position of its own, while its
    // tokens belong to its key columns.
    verifier.GeneralError(extra.FLine, extra.FColumn, kTooManyIndexes);
  }
  std::vector<TNORVEXFieldDefinition> columns;
  for (size_t i = 0; i < FCreateFields.size(); ++i) {
    TNORVEXCreateField& item = *FCreateFields[i];
    // Numbers follow the written order from 1 and are set before the indexes are filled, since the
    // key columns are looked up by these numbers.
    item.FFieldNum = static_cast<uint16_t>(i + 1);
    columns.push_back(NewFieldDefinition(item, item.FFieldNum));
  }
  StoreDefinitions(columns);
  if (FCreateIndexes.empty()) {
    FIndexDefinitions[0] = RecordIDPrimaryIndex();
  } else {
    // The items in parse order: the first is the primary index, the others secondary indexes.
    for (size_t i = 0; i < FCreateIndexes.size(); ++i) FillIndexDefinition(FIndexDefinitions[i], *FCreateIndexes[i], columns);
    // The count leaves out the primary index: three items fill slots 0 to 2 and give a count of 2.
    FIndexCount = static_cast<uint8_t>(FCreateIndexes.size() - 1);
  }
  if (FCreateTextIndex != nullptr) FillTextIndexDefinition(FIndexDefinitions[NORVEX_INDEX_POS_TEXT], columns);
}

void TNORVEXQueryManager::ExecuteCreateTableQuery() {
  // An existing table is no error under IF NOT EXISTS. The test is made at execution and not at
  // preparation, as the table may appear in between.
  if (FOnlyIfNotExists && TargetTableExists()) return;
  TNORVEXTableStructure structure = BuildTableStructure();
  FResultCursor->CreateTable(structure, false, false);
}

// ---- ALTER TABLE ----

void TNORVEXQueryManager::ApplyColumnChanges(std::vector<TNORVEXFieldDefinition>& columns, uint16_t& highestFieldNum) {
  TNORVEXExprVerifier& verifier = Verifier();
  // Returns the size of the list when the name is missing. It searches the list as it stands at
  // the call, so an item sees the additions, drops and renames of the items before it.
  auto find = [&columns](const std::string& name) -> size_t {
    for (size_t p = 0; p < columns.size(); ++p)
      if (SameText(columns[p].FieldName, name)) return p;
    return columns.size();
  };
  for (const auto& owned : FCreateFields) {
    TNORVEXCreateField& item = *owned;
    TNORVEXExprToken* token = item.FExpressionTokens.get();
    // Valid until the next insert or erase; the branches below that shift the list go on with a
    // position of their own or move to the next item.
    const size_t at = find(item.FFieldName);
    const bool exists = at < columns.size();
    if (item.FAddField) {
      if (exists) {
        // Skipped before FStructureAltered is set, so a statement whose additions all exist
        // already leaves the table untouched.
        if (item.FOnlyIfNotExists) continue;
        verifier.GeneralError(token, "Duplicate " + item.FFieldName + " column not allowed");
      }
      // Tested against the current length, so a column dropped earlier in the same statement makes
      // room for a new one.
      if (columns.size() >= kMaxColumns) verifier.GeneralError(token, kTooManyColumns);
      FStructureAltered = true;
      // A number never used before in this structure, so that no old values are carried into the column.
      item.FFieldNum = ++highestFieldNum;
      const size_t count = columns.size() + 1;
      const TNORVEXFieldDefinition field = NewFieldDefinition(item, item.FFieldNum);
      // The count includes the new column, so AT may name the place just behind the last one. With
      // three columns, AT 2 inserts at index 1 and AT 4 at the end; a missing AT (0) or a larger
      // number also appends.
      if (item.FAtPos >= 1 && item.FAtPos <= count) {
        columns.insert(columns.begin() + (item.FAtPos - 1), field);
      } else {
        columns.push_back(field);
      }
      continue;
    }
    if (!exists) {
      // IF EXISTS covers both DROP and REDEFINE here; without it an unknown column is an error at
      // its name.
      if (item.FOnlyIfExists) continue;
      verifier.ExpectedTokenTypesError(token, {etFIELD});
    }
    if (item.FDropField) {
      FStructureAltered = true;
      columns.erase(columns.begin() + static_cast<ptrdiff_t>(at));
      continue;
    }
    // REDEFINE: the column keeps its number; only what the item wrote changes.
    item.FFieldNum = columns[at].FieldNum;
    size_t position = at;
    if (item.FAtPos >= 1) {
      // A copy, because erase destroys the original element before it is inserted again.
      const TNORVEXFieldDefinition moved = columns[at];
      const size_t count = columns.size();
      columns.erase(columns.begin() + static_cast<ptrdiff_t>(at));
      // The place is the one the column has after the move, since it was taken out first. With
      // five columns, AT 9 is held to 5 and gives index 4, the last place; moving the first column
      // to AT 3 gives index 2.
      position = std::min<size_t>(item.FAtPos, count) - 1;
      columns.insert(columns.begin() + static_cast<ptrdiff_t>(position), moved);
      // A move alone changes the table: the columns' order is its structure.
      if (position != at) FStructureAltered = true;
    }
    // The reference is taken after the move; one taken earlier would be invalid after the erase
    // and insert.
    TNORVEXFieldDefinition& field = columns[position];
    if (item.FDataType != 0) {
      SetFieldType(field, item);
      FStructureAltered = true;
    }
    if (!item.FNewFieldName.empty()) {
      field.FieldName = Cut(item.FNewFieldName, kMaxNameLength);
      FStructureAltered = true;
    }
    // The Set flag decides and not the text, so an empty string can be written to clear a
    // description. The same holds for the default, minimum and maximum below.
    if (item.FDescriptionSet) {
      field.Description = Cut(item.FDescription, kMaxTextLength);
      FStructureAltered = true;
    }
    if (item.FRequiredSet) {
      field.Required = item.FRequired;
      FStructureAltered = true;
    }
    if (item.FCharCaseSet) {
      field.CharCase = item.FCharCase;
      FStructureAltered = true;
    }
    if (item.FDefaultValueSet) {
      field.Default = Cut(item.FDefaultValue, kMaxTextLength);
      FStructureAltered = true;
    }
    if (item.FMinimumValueSet) {
      field.Minimum = Cut(item.FMinimumValue, kMaxTextLength);
      FStructureAltered = true;
    }
    if (item.FMaximumValueSet) {
      field.Maximum = Cut(item.FMaximumValue, kMaxTextLength);
      FStructureAltered = true;
    }
    if (item.FCompressionSet) {
      field.Compression = item.FCompression;
      FStructureAltered = true;
    }
    field.ExpressionField = false;
  }
}

void TNORVEXQueryManager::ApplyPrimaryKeyChanges(const std::vector<TNORVEXFieldDefinition>& columns,
                                                 bool autoPrimaryIndex) {
  // Lets DROP PRIMARY KEY, ADD PRIMARY KEY (x) pass in one statement: the first item puts the
  // automatic index into slot 0 and sets this flag, and the second may then fill the slot. The
  // order of the items counts.
  bool primaryDropped = false;
  for (const auto& owned : FCreateIndexes) {
    const TNORVEXCreateIndex& item = *owned;
    FStructureAltered = true;
    if (item.FDropIndex) {
      FIndexDefinitions[0] = RecordIDPrimaryIndex();
      primaryDropped = true;
      continue;
    }
    // ADD is accepted when the table has its automatic primary index or when an earlier item
    // dropped the key; otherwise the statement has to say REDEFINE.
    if (item.FAddIndex && !autoPrimaryIndex && !primaryDropped) {
      Verifier().GeneralError(item.FLine, item.FColumn,
                              "Cannot REDEFINE an existing primary index using the ADD keyword");
    }
    // An accepted ADD and a REDEFINE end the same way, by overwriting slot 0. The secondary
    // indexes are not touched.
    FillIndexDefinition(FIndexDefinitions[0], item, columns);
  }
}

void TNORVEXQueryManager::PrepareAlterTableQuery() {
  ReleaseDefinitions();
  AssignResultCursorParams();
  TNORVEXCursor& cursor = *FResultCursor;
  cursor.SetSystemOpen(true);
  cursor.SetExclusive(true);
  cursor.SetTemporary(false);
  cursor.SetResultSet(false);
  // Returns with the definitions still null, which ExecuteAlterTableQuery tests for.
  if (FOnlyIfExists && !TargetTableExists()) return;
  TNORVEXTableStructure current;
  bool autoPrimaryIndex = false;
  {
    TOpenedTarget opened(cursor);
    // The structure and the automatic-index flag are copied out while the cursor is open, because
    // everything after this block works on the closed table.
    current = CurrentTableStructure(cursor);
    autoPrimaryIndex = cursor.GetAutoPrimaryIndex();
    opened.Close();
  }
  // The options not written are the table's; a written one alters the table.
  if (FEncryptedSet) {
    // Encryption and password are handled as a pair: both come from the statement or both from the
    // table.
    FStructureAltered = true;
  } else {
    FEncrypted = current.Encrypted;
    FEncryptionPassword = current.Password;
  }
  if (FLocaleIDSet) FStructureAltered = true; else FLocaleID = static_cast<int32_t>(current.LocaleID);
  if (FIndexPageSizeSet) FStructureAltered = true; else FIndexPageSize = static_cast<uint32_t>(current.IndexPageSize);
  if (FBlobBlockSizeSet) FStructureAltered = true; else FBlobBlockSize = static_cast<uint32_t>(current.BlobBlockSize);
  if (FDescriptionSet) FStructureAltered = true; else FDescription = current.Description;
  if (FUserMajorVersionSet) FStructureAltered = true; else FUserMajorVersion = current.UserMajorVersion;
  if (FUserMinorVersionSet) FStructureAltered = true; else FUserMinorVersion = current.UserMinorVersion;
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) FStructureAltered = true;

  // The visible columns in field order; hidden fields follow all visible ones and are left out.
  std::vector<TNORVEXFieldDefinition> columns;
  uint16_t highestFieldNum = 0;
  for (const TNORVEXFieldDefinition& field : current.Fields) {
    // Stopping at the first hidden field is right because the hidden ones stand together at the
    // end.
    if (field.Hidden) break;
    columns.push_back(field);
    highestFieldNum = std::max(highestFieldNum, field.FieldNum);
  }
  // Has to come before StoreDefinitions, which copies the finished list; later changes to the
  // vector would not reach the stored array.
  ApplyColumnChanges(columns, highestFieldNum);
  StoreDefinitions(columns);
  // Secondary definitions keep the old field numbers: the table operation carries values and keys by number.
  FIndexCount = current.IndexCount;
  // Runs after StoreDefinitions, which clears the index slots, and before the primary key changes,
  // which overwrite slot 0. The comparison includes the count because slot 0 is not part of it.
  for (size_t slot = 0; slot <= FIndexCount; ++slot) FIndexDefinitions[slot] = current.Indexes[slot];
  ApplyPrimaryKeyChanges(columns, autoPrimaryIndex);
  // The table's text index is kept unless the statement writes a new one, which then replaces it
  // completely.
  FIndexDefinitions[NORVEX_INDEX_POS_TEXT] = current.Indexes[NORVEX_INDEX_POS_TEXT];
  if (FCreateTextIndex != nullptr) {
    FillTextIndexDefinition(FIndexDefinitions[NORVEX_INDEX_POS_TEXT], columns);
    FStructureAltered = true;
  }
}

void TNORVEXQueryManager::ExecuteAlterTableQuery() {
  // Nothing to do when the items had no effect, for example an ADD IF NOT EXISTS of a column that
  // is already there. The table operation is then not started at all.
  if (!FStructureAltered) return;
  // Asked again because the table may have been dropped since the statement was prepared.
  if (FOnlyIfExists && !TargetTableExists()) return;
  // Prepared while the table was missing: there is no structure to give it.
  if (FFieldDefinitions == nullptr) return;
  TNORVEXTableStructure structure = BuildTableStructure();
  // Declared as a named object so that the relays stay installed during AlterTable and are removed
  // afterwards, also when it throws.
  TCallbackRelays relays(*this, *FResultCursor, rkProgress | rkDataLost);
  FResultCursor->AlterTable(structure, FNoBackups, relays.Sends(rkProgress), relays.Sends(rkDataLost));
}

}  // namespace norvex
