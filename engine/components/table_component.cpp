/*
 * Connects the table data set to engine cursors: it splits the table name, opens the table, loads
 * field and index definitions, switches the active index and answers questions about the table. An
 * open table works through FHandle, which CreateHandle sets up; the definitions and header values
 * are read through a TTableCursor, which also serves a closed table. Loaded definitions count as
 * current until a property change clears their Updated flags. While they are being loaded,
 * FAddingTableDef and FClearingTableDef keep DefChanged from taking the load for a user's edit.
 */
#include "engine/components/table_component.h"

#include "engine/components/database.h"
#include "engine/components/table_cursor.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/file_names.h"
#include "engine/storage/comparers.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Field numbers count from 1. In a table of five fields both 0 and 6 give an empty name, which
// AppendName then skips.
std::string KeyFieldName(const TNORVEXCursor& cursor, int32_t number) {
  if (number == -1) return "RecordID";
  if (number == -2) return "RecordHash";
  if (number < 1 || number > cursor.FieldCount()) return {};
  return AnsiToUTF8(cursor.GetFieldDefinition(number).FieldName);
}

void AppendName(std::string& list, const std::string& name) {
  // Skipping empty names avoids stray separators: ID, an empty name and Name give "ID;Name".
  if (name.empty()) return;
  if (!list.empty()) list += ';';
  list += name;
}

}  // namespace

TDecodedIndexDefinition DecodeIndexDefinition(const TNORVEXCursor& cursor, const TNORVEXIndexDefinition& index,
                                              int32_t position) {
  TDecodedIndexDefinition d;
  d.Name = AnsiToUTF8(index.IndexName);
  // Being primary follows from the position alone; the other options come from flags in the
  // record.
  if (position == 0) d.Options |= 1u << ixPrimary;
  if (index.KeyUnique) d.Options |= 1u << ixUnique;
  if (index.KeyDescending) d.Options |= 1u << ixDescending;
  if (index.KeyCaseInsensitive) d.Options |= 1u << ixCaseInsensitive;
  // The stored count is capped before it is used to index the key arrays.
  const int count = std::min<int>(index.KeyFieldCount, NORVEX_MAX_KEY_FIELDS);
  for (int i = 0; i < count; ++i) {
    const std::string name = KeyFieldName(cursor, index.KeyFields[static_cast<size_t>(i)]);
    AppendName(d.Fields, name);
    if (index.KeyDescendingFields[static_cast<size_t>(i)]) AppendName(d.DescFields, name);
  }
  // Keeps the two low bits, so the result lies between 0 and 3; a stored 5 would give 1.
  d.Compression = static_cast<TIndexCompression>(index.KeyCompressionType & 3);
  d.NoKeyStatistics = index.NoKeyStatistics;
  return d;
}

// ---- Life ----

TNORVEXTable::TNORVEXTable(TComponent* owner)
    : TNORVEXDBDataSet(owner),
      FFieldDefs(std::make_unique<TNORVEXFieldDefs>(this)),
      FIndexDefs(std::make_unique<TNORVEXIndexDefs>(this)),
      FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  // Both callbacks capture this table, which owns the link.
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

// Closing has to happen here, because this class's overrides are no longer called once its
// destructor has finished. An exception must not leave a destructor, so a failure goes to the
// handler instead.
TNORVEXTable::~TNORVEXTable() {
  try {
    Close();
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
}

// ---- Binding ----

void TNORVEXTable::SetTableName(const std::string& value) {
  // During loading the text is taken as it stands, without splitting, check or event.
  if (Loading()) {
    FTableName = value;
    return;
  }
  const std::string name = ConvertSlashes(value);
  // Setting the present name again is accepted on an open table too; any other value needs a
  // closed one.
  if (name == FTableName) return;
  CheckInactive();
  // The last separator divides the value: "data/items" gives the directory "./data" and the table
  // "items", and "/items" gives the root and "items".
  const size_t separator = name.find_last_of("/:");
  if (separator != std::string::npos) {
    // A colon stays with the directory ("c:" names a drive); a separator does not, except the root's. A
    // relative directory such as "data" or "." keeps a "./" in front, so that it still reads as a directory
    // and not as the name of a database component.
    std::string directory = name.substr(0, name[separator] == ':' || separator == 0 ? separator + 1 : separator);
    if (!ContainsDirectory(directory)) directory = "./" + directory;
    SetDatabaseName(directory);
    FTableName = name.substr(separator + 1);
  } else {
    FTableName = name;
  }
  // Through DataEvent this marks the definitions read from the former table as out of date.
  DataEvent(dePropertyChange, 0);
}

void TNORVEXTable::SetExclusive(bool value) {
  if (value == FExclusive) return;
  CheckInactive();
  FExclusive = value;
}

void TNORVEXTable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

void TNORVEXTable::DataEvent(TDataEvent event, intptr_t info) {
  // The flags fall before the base class handles the event, so code that runs from there and asks
  // for definitions has them read again.
  if (event == dePropertyChange) {
    FIndexDefs->SetUpdated(false);
    FFieldDefs->SetUpdated(false);
    TDataSet::FieldDefs().SetUpdated(false);
  }
  TNORVEXDBDataSet::DataEvent(event, info);
}

void TNORVEXTable::DefChanged(TDefCollection* sender) {
  // Reading definitions from the table changes the collections too, but runs with one of the flags
  // set. Only other changes mark the definitions for storing.
  if (!FAddingTableDef && !FClearingTableDef) FStoreDefs = true;
}

// ---- Opening ----

TNORVEXCursor* TNORVEXTable::CreateHandle() {
  if (FTableName.empty()) throw EDatabaseError("Missing table name");
  // Must come before the cursor is opened, since for a table designed in memory it may first have
  // to create it.
  CheckForMemoryTable(true);
  // Makes GetIndexParams below read the index definitions of the table now being opened and not
  // reuse older ones.
  FIndexDefs->SetUpdated(false);
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*DBHandle());
  try {
    cursor->SetTableName(UTF8ToAnsi(FTableName));
    cursor->SetExclusive(FExclusive);
    cursor->SetReadOnly(FReadOnly);
    cursor->OpenCursor();
    // Takes over the mode the cursor actually has; GetCanModify relies on this field.
    FReadOnly = cursor->ReadOnly();
    // The index definitions are read through this cursor while the index is resolved.
    FHandle = cursor;
    const std::string index = GetIndexParams(FIndexName, FFieldsIndex);
    if (!index.empty()) cursor->SetIndexName(UTF8ToAnsi(index));
  } catch (...) {
    // FHandle is cleared first so that it never points to the cursor being freed. An error from
    // CloseCursor goes to the handler, so the caller still receives the one that made the opening
    // fail.
    FHandle = nullptr;
    try {
      cursor->CloseCursor(false);
    } catch (const std::exception& e) {
      InternalHandleException(e);
    }
    cursor->Free();
    throw;
  }
  return cursor;
}

void TNORVEXTable::PrepareCursor() {
  // Called for its effect, not its result: with an index chosen, it brings the index definitions
  // up to date before the master's range is applied.
  GetIndexParams(FIndexName, FFieldsIndex);
  CheckMasterRange();
}

// ---- Structure ----

void TNORVEXTable::InternalClearFieldDefs() {
  // Reset on both ways out; left set, it would make DefChanged ignore later edits.
  FClearingTableDef = true;
  try {
    TNORVEXDBDataSet::InternalClearFieldDefs();
    FFieldDefs->Clear();
  } catch (...) {
    FClearingTableDef = false;
    throw;
  }
  FClearingTableDef = false;
}

// Fills two collections from one definition: the base class adds the platform's, this method the
// engine's. A field of unknown type is left out of the engine's.
void TNORVEXTable::AddFieldDefinition(const TDecodedFieldDefinition& d) {
  FAddingTableDef = true;
  try {
    TNORVEXDBDataSet::AddFieldDefinition(d);
    if (d.DataType != ftUnknown) {
      FFieldDefs->Add(d.FieldNo, d.Name, d.DataType, d.Size, d.Required, d.Default, d.Minimum, d.Maximum,
                      d.Description, d.CharCase, d.Compression);
    }
  } catch (...) {
    FAddingTableDef = false;
    throw;
  }
  FAddingTableDef = false;
}

void TNORVEXTable::InitFieldDefs() {
  // The platform collection's flag speaks for both, as they are filled together. The flags are set
  // only at the end, so a failure on the way leaves the next call to read again.
  if (TDataSet::FieldDefs().Updated()) return;
  TDBFlagHold hold(*this, dbfFieldList);
  if (FTableName.empty()) throw EDatabaseError("Missing table name");
  TTableCursor cursor(*this, true, false);
  InternalClearFieldDefs();
  // Field positions start at 1, unlike index positions, where 0 is the primary index. Hidden
  // fields enter neither collection.
  for (int32_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
    const TNORVEXFieldDefinition& field = cursor->GetFieldDefinition(pos);
    if (field.Hidden) continue;
    AddFieldDefinition(DecodeFieldDefinition(field));
  }
  TDataSet::FieldDefs().SetUpdated(true);
  FFieldDefs->SetUpdated(true);
}

void TNORVEXTable::UpdateIndexDefs() {
  if (FIndexDefs->Updated()) return;
  TDBFlagHold hold(*this, dbfFieldList);
  InitFieldDefs();
  TTableCursor cursor(*this, true, false);
  FClearingTableDef = true;
  FIndexDefs->Clear();
  FClearingTableDef = false;
  FAddingTableDef = true;
  try {
    // The upper bound is included because the count covers the secondary indexes only: with two of
    // them the positions are 0, 1 and 2.
    for (int32_t pos = 0; pos <= cursor->GetIndexCount(); ++pos) {
      const TDecodedIndexDefinition d = DecodeIndexDefinition(*cursor, cursor->GetIndexDefinition(pos), pos);
      // The new definition receives the collection as its owner, so no pointer is kept here.
      auto* def = new TNORVEXIndexDef(FIndexDefs.get(), d.Name, d.Fields, d.Options, d.DescFields, d.Compression,
                                      d.NoKeyStatistics);
      (void)def;
    }
  } catch (...) {
    FAddingTableDef = false;
    throw;
  }
  FAddingTableDef = false;
  FIndexDefs->SetUpdated(true);
}

// ---- The active index ----

std::string TNORVEXTable::GetIndexParams(const std::string& value, bool fieldsIndex) {
  // A name is returned without checking that such an index exists; only a field list is looked up.
  // With an index ByName on Name, the list "Name" gives "ByName". An empty result stands for the
  // primary index.
  if (value.empty()) return {};
  FIndexDefs->Update();
  if (!fieldsIndex) return value;
  return FIndexDefs->FindIndexForFields(value)->Name();
}

void TNORVEXTable::SetIndex(const std::string& value, bool fieldsIndex) {
  // Pending edits are settled first, even when the index turns out to stay the same.
  if (Active()) CheckBrowseMode();
  // The index in use again: nothing changes, the data set stays on its record.
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  // Switching comes before the fields are assigned, so if it throws, IndexName and IndexFieldNames
  // still describe the index in use. The buffers are read again only after both agree.
  if (Active()) SwitchToIndex(GetIndexParams(value, fieldsIndex));
  FIndexName = value;
  FFieldsIndex = fieldsIndex;
  if (Active()) Resync(false, false);
}

void TNORVEXTable::GetIndexNames(std::vector<std::string>& list) {
  FIndexDefs->Update();
  list.clear();
  for (int i = 0; i < FIndexDefs->Count(); ++i) list.push_back(FIndexDefs->Items(i)->Name());
}

void TNORVEXTable::GotoCurrent(TNORVEXTable& table) {
  CheckBrowseMode();
  table.CheckBrowseMode();
  const std::string extension = FHandle->DatabaseManager().GetEngineManager().FDataExtension;
  bool same;
  // Directories on disk are compared as file names. Database names and the in-memory directory are
  // compared as text without regard to case.
  if (ContainsDirectory(DatabaseName()) && !MemoryDirectory(DatabaseName())) {
    same = CompareFileNames(DatabaseName(), table.DatabaseName()) == 0;
  } else {
    same = AnsiSameText(DatabaseName(), table.DatabaseName());
  }
  // The data extension is completed on both sides, so a name given with it matches the same name
  // without it.
  same = same && CompareFileNames(EnsureFileExt(TableName(), extension, extension),
                                  EnsureFileExt(table.TableName(), extension, extension)) == 0;
  if (!same) throw EDatabaseError("Source and destination tables are incompatible");
  // The other table's cursor can stand away from its current record because records are buffered,
  // so it is moved there before its position is copied.
  table.UpdateCursorPos();
  FHandle->SetToCursor(*table.Handle());
  DoBeforeScroll();
  Resync(true, true);
  DoAfterScroll();
}

// ---- Information ----

bool TNORVEXTable::Exists() {
  // An open table needs no lookup, and a table without a name cannot exist; only the remaining
  // case asks the database.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  TDBFlagHold hold(*this, dbfTable);
  return DBHandle()->TableExists(UTF8ToAnsi(FTableName), false, false);
}

std::string TNORVEXTable::FullTableName() {
  CheckActive();
  return AddBS(Database()->Directory()) + FTableName;
}

int64_t TNORVEXTable::TableSize() {
  CheckActive();
  return FHandle->GetTableSize();
}

int32_t TNORVEXTable::PhysicalRecordCount() {
  CheckActive();
  return FHandle == nullptr ? 0 : FHandle->GetTotalRecordCount();
}

// Defines a getter that works on open and closed tables alike. Read is evaluated while the cursor
// still exists; on return the cursor goes first and then the hold on the database. Open is passed
// on to the cursor and is true only for the two character sets.
#define NORVEX_TABLE_INFO(Type, Name, Read, Open)    \
  Type TNORVEXTable::Name() {                         \
    TDBFlagHold hold(*this, dbfTable);                \
    TTableCursor cursor(*this, Open, false);          \
    return Read;                                      \
  }

NORVEX_TABLE_INFO(std::string, VersionNum, cursor->GetVersionNum(), false)
NORVEX_TABLE_INFO(uint16_t, UserMajorVersion, cursor->GetUserMajorVersion(), false)
NORVEX_TABLE_INFO(uint16_t, UserMinorVersion, cursor->GetUserMinorVersion(), false)
NORVEX_TABLE_INFO(uint32_t, LocaleID, cursor->GetLocaleID(), false)
NORVEX_TABLE_INFO(bool, Encrypted, cursor->GetEncrypted(), false)
NORVEX_TABLE_INFO(std::string, Password, AnsiToUTF8(cursor->GetPassword()), false)
NORVEX_TABLE_INFO(std::string, Description, AnsiToUTF8(cursor->GetDescription()), false)
NORVEX_TABLE_INFO(double, LastUpdated, cursor->GetLastUpdated(), false)
NORVEX_TABLE_INFO(int32_t, IndexPageSize, cursor->GetIndexPageSize(), false)
NORVEX_TABLE_INFO(int32_t, BlobBlockSize, cursor->GetBlobBlockSize(), false)
NORVEX_TABLE_INFO(int32_t, LastAutoIncValue, cursor->GetLastAutoIncID(), false)
NORVEX_TABLE_INFO(std::string, TextIndexSpaceChars, CharSetText(cursor->GetTextSpaceChars()), true)
NORVEX_TABLE_INFO(std::string, TextIndexIncludeChars, CharSetText(cursor->GetTextIncludeChars()), true)

#undef NORVEX_TABLE_INFO

std::string TNORVEXTable::CharSetText(const TNORVEXCharSet& set) { return AnsiToUTF8(CharSetToString(set)); }

std::string TNORVEXTable::TextIndexFields() {
  // The text index has a position of its own and is decoded like the others, so its key field
  // numbers come back as names.
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  return DecodeIndexDefinition(*cursor, cursor->GetIndexDefinition(NORVEX_INDEX_POS_TEXT), NORVEX_INDEX_POS_TEXT)
      .Fields;
}

const std::vector<std::string>& TNORVEXTable::TextIndexStopWords() {
  TDBFlagHold hold(*this, dbfTable);
  TTableCursor cursor(*this, true, false);
  const TNORVEXLocaleStringList& words = cursor->GetTextStopWords();
  // The words are copied because the cursor ends with this call. The returned reference is to a
  // member that each call refills, so a caller who wants to keep the list must copy it.
  FTempStopWords.clear();
  for (int i = 0; i < words.Count(); ++i) FTempStopWords.push_back(AnsiToUTF8(words.Get(i)));
  return FTempStopWords;
}

bool TNORVEXTable::Ranged() { return FHandle != nullptr && FHandle->RangeInEffect(); }

// ---- Locks ----

void TNORVEXTable::LockTable() {
  CheckActive();
  // A data set can be active without a cursor. Locking and unlocking the table then do nothing,
  // and the methods below that return a value answer false.
  if (FHandle != nullptr) FHandle->LockTable();
}

void TNORVEXTable::UnlockTable() {
  CheckActive();
  if (FHandle != nullptr) FHandle->UnlockTable();
}

bool TNORVEXTable::TableIsLocked() {
  CheckActive();
  return FHandle != nullptr && FHandle->TableIsLocked();
}

bool TNORVEXTable::RecordIsLocked() {
  CheckActive();
  if (FHandle == nullptr) return false;
  // The engine tests the record under its cursor, so the cursor is first brought to the data set's
  // current record.
  UpdateCursorPos();
  return FHandle->RecordIsLocked();
}

bool TNORVEXTable::LockSemaphore(int32_t value) {
  CheckActive();
  // False can mean that there is no cursor as well as that the engine refused the lock.
  return FHandle != nullptr && FHandle->LockSemaphore(value);
}

bool TNORVEXTable::UnlockSemaphore(int32_t value) {
  CheckActive();
  return FHandle != nullptr && FHandle->UnlockSemaphore(value);
}

}  // namespace norvex
