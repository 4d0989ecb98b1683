/*
 * Joins the framework's data set to an engine cursor. Opening creates the cursor, takes sizes,
 * field definitions and index layout from it, and fixes the shape of a record buffer: record,
 * calculated fields, record info, bookmark. Navigation, counts, bookmarks and index changes then
 * work on that one cursor, and closing lets the base class finish before the cursor is destroyed.
 * The database-bound class adds a set of flags: the first one set fetches a database from the
 * session, and the last one cleared gives it back.
 */
#include "engine/components/dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"
#include "platform/base/currency_bcd.h"

namespace norvex {

// The records each remote read brings; a local cursor reads none from a server and keeps its own count.
static void HandRemoteReadSize(TNORVEXCursor* handle, int32_t size) {
  if (handle != nullptr && handle->IsRemote()) handle->SetRecordsToRead(size);
}

// Replaces the first %s only and returns a format without one unchanged. The name is inserted as
// plain text, so percent signs inside it have no effect.
std::string QuotedMessage(const char* format, const std::string& name) {
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// ---- TNORVEXBaseDataSet ----

void TNORVEXBaseDataSet::DataConvert(TField* field, const void* source, void* dest, bool toRecord) {
  // Only the way into the record is special: the source holds a Currency, which is stored as a
  // TBcd with the field's Size as its decimals. Reading back goes through the base class.
  if (field->DataType() == ftBCD && toRecord) {
    Currency value;
    std::memcpy(&value, source, sizeof value);
    const TBcd bcd = CurrToBCD(value, 32, field->Size());
    std::memset(dest, 0, sizeof(TBcd));
    std::memcpy(dest, &bcd, sizeof bcd);
    return;
  }
  TDataSet::DataConvert(field, source, dest, toRecord);
}

void TNORVEXBaseDataSet::AddFieldDefinition(const TDecodedFieldDefinition& definition) {
  // A definition of unknown type is dropped, so list positions and field numbers can differ; code
  // that asks the cursor about a field must use FieldNo.
  if (definition.DataType == ftUnknown) return;
  TFieldDef* def = FieldDefs().AddFieldDef();
  def->SetName(definition.Name);
  def->SetDataType(definition.DataType);
  def->SetSize(definition.Size);
  // An auto-increment field is not marked as required even if its definition says so, since its
  // value comes from the engine and a new record has none to show yet.
  def->SetRequired(definition.DataType != ftAutoInc && definition.Required);
  def->SetFieldNo(definition.FieldNo);
}

// ---- TNORVEXDataSet: life ----

TNORVEXDataSet::TNORVEXDataSet(TComponent* owner) : TNORVEXBaseDataSet(owner) {}

// Closes here because the base destructor could no longer reach this class's overrides. A failure
// is reported instead of thrown, as an exception leaving a destructor ends the program.
TNORVEXDataSet::~TNORVEXDataSet() {
  try {
    Close();
  } catch (const std::exception& e) {
    InternalHandleException(e);
    CloseWithoutFailedSteps();
  }
  SetUpdateObject(nullptr);
}

void TNORVEXDataSet::CloseWithoutFailedSteps() noexcept {
  CloseAfterFailure();
  // The cursor goes even when closing the data set's cursor stopped before it.
  try {
    DestroyHandle();
  } catch (const std::exception& e) {
    InternalHandleException(e);
  } catch (...) {
  }
  // DestroyHandle returns early for a result cursor and leaves the pointer set, so it is cleared
  // here in any case.
  FHandle = nullptr;
}

// The cursor has to exist before the base class opens, because InternalOpen reads sizes, fields
// and index from it.
void TNORVEXDataSet::OpenCursor() {
  FHandle = CreateHandle();
  if (FHandle == nullptr) throw EDatabaseError("Error creating table handle");
  try {
    TDataSet::OpenCursor();
  } catch (...) {
    // The cursor goes before the failure travels on: a query's result cursor belongs to its statement, which
    // the failed open frees before the data set closes.
    try {
      DestroyHandle();
    } catch (...) {
      // The open's failure is the one reported.
    }
    FHandle = nullptr;
    throw;
  }
}

void TNORVEXDataSet::CloseCursor() {
  if (FCachingUpdates) {
    // The changes go with the cache. The properties put aside for it come back; the saved filter handles
    // and key buffers belong to the cursor, which closes now.
    EndCachedUpdates();
    RestoreFilterProperties();
    FSaveExprFilter = 0;
    FSaveFuncFilter = 0;
  }
  // The base class closes while the cursor still exists; only then is the cursor destroyed.
  TDataSet::CloseCursor();
  DestroyHandle();
  FHandle = nullptr;
}

// A result cursor belongs to its statement, so it is neither closed nor freed here and FHandle
// stays set for the caller to clear. For other cursors the member is cleared first, so a throw
// from CloseCursor leaves no pointer that a second attempt would use again.
void TNORVEXDataSet::DestroyHandle() {
  if (FHandle == nullptr || FHandle->ResultSet()) return;
  TNORVEXCursor* cursor = FHandle;
  FHandle = nullptr;
  cursor->CloseCursor(false);
  cursor->Free();
}

void TNORVEXDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  // 1. Sizes and rights from the cursor.
  FRecordSize = FHandle->RecordSize();
  FBookmarkSize = FHandle->GetBookmarkSize();
  FCanModify = !FHandle->ReadOnly();
  // 2. Field definitions and the active index.
  FieldDefs().Update();
  GetIndexInfo();
  // 3. Fields.
  if (FieldCount() == 0) CreateFields();
  // Binding comes before the layout step, because the size of the calculated fields is part of
  // each buffer offset.
  BindFields(true);
  SetFieldDisplayLabels();
  SetFieldOrigins();
  // 4. Layout and the old-record buffer.
  InitBufferPointers(false);
  // Has the full buffer size, not just the record size, so that the same offsets apply to it as to
  // any record buffer.
  FOldRecordBuffer.assign(FRecBufSize, 0);
  AllocKeyBuffers();
  // 5. Read sizes.
  HandRemoteReadSize(FHandle, FRemoteReadSize);
  FHandle->SetReadAheadRecords(FLocalReadSize);
  // 6. The subclass's preparation.
  PrepareCursor();
  // 7. The filters of a data set opened filtered; a refused text fails the open and keeps Filtered.
  if (Filtered()) ActivateFilters();
  // 8. Before the first record.
  FHandle->SetToBegin();
}

// Undoes what InternalOpen set up but leaves FHandle alone; CloseCursor destroys the cursor
// afterwards.
void TNORVEXDataSet::InternalClose() {
  // The filters go with the cursor.
  FExprFilter = 0;
  FFuncFilter = 0;
  FOldRecordBuffer.clear();
  FreeKeyBuffers();
  BindFields(false);
  DestroyFields();
  ClearIndexInfo();
  FCanModify = false;
}

// An edit in progress is cancelled, not posted. The base call comes first, so a before-close
// handler still finds the edit and can post it.
void TNORVEXDataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  if (State() == dsEdit || State() == dsInsert) Cancel();
}

void TNORVEXDataSet::InternalInitFieldDefs() {
  InternalClearFieldDefs();
  if (FHandle == nullptr) return;
  // Positions start at 1. With three fields of which the second is hidden, definitions are added
  // from positions 1 and 3.
  for (int32_t pos = 1; pos <= FHandle->FieldCount(); ++pos) {
    const TNORVEXFieldDefinition& field = FHandle->GetFieldDefinition(pos);
    if (field.Hidden) continue;
    AddFieldDefinition(DecodeFieldDefinition(field));
  }
}

// Switching this off leaves the labels already assigned as they are, because SetFieldDisplayLabels
// then returns at once.
void TNORVEXDataSet::SetAutoDisplayLabels(bool value) {
  if (value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = value;
  SetFieldDisplayLabels();
}

void TNORVEXDataSet::SetFieldDisplayLabels() {
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    // Calculated and lookup fields have no column in the cursor, so their number must not be used
    // to ask for a definition.
    if (field->FieldKind() != fkData || field->FieldNo() <= 0) continue;
    const std::string& description = FHandle->GetFieldDefinition(field->FieldNo()).Description;
    if (!description.empty()) field->SetDisplayLabel(AnsiToUTF8(description));
  }
}

void TNORVEXDataSet::SetFieldOrigins() {
  if (FHandle == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->FieldKind() != fkData || field->FieldNo() <= 0) continue;
    // Unlike a display label, the origin is assigned even when it is empty.
    field->SetOrigin(AnsiToUTF8(FHandle->GetFieldDefinition(field->FieldNo()).FieldOrigin));
  }
}

// ---- Buffer layout ----

void TNORVEXDataSet::InitBufferPointers(bool readSizes) {
  // Sizes are read again after an index switch, when the bookmark may have another length;
  // InternalOpen has already read them and passes false.
  if (readSizes && FHandle != nullptr) {
    FRecordSize = FHandle->RecordSize();
    FBookmarkSize = FHandle->GetBookmarkSize();
  }
  // With a 100-byte record and 20 bytes of calculated fields, the record info starts at 120 and
  // the bookmark at 120 plus NORVEX_REC_INFO_SIZE. That constant must cover the five bytes
  // PutRecInfo writes, and the total must fit in 16 bits.
  FRecInfoOfs = static_cast<uint16_t>(FRecordSize + CalcFieldsSize());
  FBookmarkOfs = static_cast<uint16_t>(FRecInfoOfs + NORVEX_REC_INFO_SIZE);
  FRecBufSize = static_cast<uint16_t>(FBookmarkOfs + FBookmarkSize);
}

// The size is the one valid at this moment: once InitBufferPointers changes the layout, existing
// buffers must be allocated again before use, as SwitchToIndex does.
TRecordBuffer TNORVEXDataSet::AllocRecordBuffer() {
  auto* buffer = new uint8_t[FRecBufSize];
  std::memset(buffer, 0, FRecBufSize);
  return buffer;
}

void TNORVEXDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// The info is a 4-byte record number followed by a 1-byte flag. It is copied bytewise because its
// offset follows from the record size and need not be aligned.
TRecInfo TNORVEXDataSet::GetRecInfo(const uint8_t* buffer) const {
  TRecInfo info;
  std::memcpy(&info.RecordNumber, buffer + FRecInfoOfs, 4);
  info.BookmarkFlag = static_cast<TBookmarkFlag>(buffer[FRecInfoOfs + 4]);
  return info;
}

void TNORVEXDataSet::PutRecInfo(uint8_t* buffer, const TRecInfo& info) const {
  std::memcpy(buffer + FRecInfoOfs, &info.RecordNumber, 4);
  buffer[FRecInfoOfs + 4] = info.BookmarkFlag;
}

void TNORVEXDataSet::InternalInitRecord(TRecordBuffer buffer) { FHandle->InitRecord(buffer); }

// The record info is written after the base class has initialized the buffer. A new record has no
// position in the table yet, hence the number 0.
void TNORVEXDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  PutRecInfo(buffer, {0, bfInserted});
}

void TNORVEXDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---- Index information ----

void TNORVEXBaseDataSet::ClearIndexInfo() {
  FCaseInsIndex = false;
  FIndexFieldCount = 0;
  FIndexFieldMap.fill(0);
  FKeySize = 0;
}

// The field count is capped at 128, and map entries beyond the count are not consulted. Numbers
// are kept as unsigned 16-bit values; IndexFields names the top two, 65535 and 65534, as RecordID
// and RecordHash.
void TNORVEXBaseDataSet::ReadIndexInfo(const TNORVEXIndexDefinition& index) {
  FCaseInsIndex = index.KeyCaseInsensitive;
  FIndexFieldCount = std::min<int32_t>(index.KeyFieldCount, 128);
  for (size_t i = 0; i < FIndexFieldMap.size(); ++i) FIndexFieldMap[i] = static_cast<uint16_t>(index.KeyFields[i]);
  FKeySize = index.KeySize;
}

bool TNORVEXBaseDataSet::GetIsIndexField(TField* field) const {
  if (field->FieldNo() <= 0) return false;
  for (int32_t i = 0; i < FIndexFieldCount; ++i) {
    if (FIndexFieldMap[static_cast<size_t>(i)] == field->FieldNo()) return true;
  }
  return false;
}

// A result set or physical navigation has no index order to describe. The information then stays
// cleared, with a field count of 0, so IndexFields refuses any position.
void TNORVEXDataSet::GetIndexInfo() {
  ClearIndexInfo();
  if (FHandle == nullptr || FHandle->ResultSet() || FHandle->GetIsPhysicalNavigation()) return;
  ReadIndexInfo(FHandle->GetIndexDefinition(FHandle->IndexPos()));
}

// Fails for a position outside the index and also for an index column that has no field object,
// such as a hidden one. The name is worked out only for that second message.
TField* TNORVEXDataSet::IndexFields(int32_t index) {
  if (index < 0 || index >= FIndexFieldCount) throw EDatabaseError("Field index out of range");
  const uint16_t number = FIndexFieldMap[static_cast<size_t>(index)];
  for (int i = 0; i < FieldCount(); ++i) {
    if (Fields(i)->FieldNo() == number) return Fields(i);
  }
  std::string name;
  if (number == 65535) {
    name = "RecordID";
  } else if (number == 65534) {
    name = "RecordHash";
  } else if (FHandle != nullptr) {
    name = AnsiToUTF8(FHandle->GetFieldDefinition(number).FieldName);
  }
  throw EDatabaseError(QuotedMessage("Cannot access index field '%s'", name));
}

// The order matters. The range belongs to the old index and goes first, then the cursor is put on
// the active record so that the new order continues from there. Index information is cleared
// before the buffers are rebuilt and read again only at the end, so a failure in between leaves
// none from the old index.
void TNORVEXDataSet::SwitchToIndex(const std::string& indexName) {
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(UTF8ToAnsi(indexName));
  ClearIndexInfo();
  InitBufferPointers(true);
  // ReallocateBuffers closes the data set and its cursor when the buffers cannot be made again.
  ReallocateBuffers();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  GetIndexInfo();
}

// ---- Read sizes ----

void TNORVEXDataSet::SetRemoteReadSize(int32_t value) {
  // Zero, negative and unchanged values are ignored silently. Without a cursor the value is just
  // stored, and InternalOpen hands it over later.
  if (value <= 0 || value == FRemoteReadSize) return;
  FRemoteReadSize = value;
  HandRemoteReadSize(FHandle, value);
}

void TNORVEXDataSet::SetLocalReadSize(int32_t value) {
  if (value <= 0 || value == FLocalReadSize) return;
  FLocalReadSize = value;
  if (FHandle != nullptr) FHandle->SetReadAheadRecords(value);
}

void TNORVEXDataSet::SetBlockReadSize(int32_t value) {
  TDataSet::SetBlockReadSize(value);
  // A value of zero or less does not get through to the remote size, which then keeps the last
  // positive value.
  SetRemoteReadSize(value);
}

int TNORVEXDataSet::GetNextRecords() {
  // While the framework fills its buffers, each remote read brings at least as many records as it has.
  FRemoteReadSave = FRemoteReadSize;
  // With a read size of 1 and 20 buffers, reads bring 20 records during this call and 1 again
  // afterwards; a read size of 50 stays at 50.
  FRemoteReadSize = std::max(FRemoteReadSize, BufferCount());
  const auto restore = [this] {
    FRemoteReadSize = FRemoteReadSave;
    // Looks at FHandle anew, so a cursor that went away during the fetch is simply skipped.
    HandRemoteReadSize(FHandle, FRemoteReadSize);
  };
  HandRemoteReadSize(FHandle, FRemoteReadSize);
  try {
    const int count = TDataSet::GetNextRecords();
    restore();
    return count;
  } catch (...) {
    restore();
    throw;
  }
}

// Shares FRemoteReadSave with GetNextRecords, so neither may run inside the other: the inner call
// would save the raised size as the one to restore.
int TNORVEXDataSet::GetPriorRecords() {
  // While the framework fills its buffers, each remote read brings at least as many records as it has.
  FRemoteReadSave = FRemoteReadSize;
  FRemoteReadSize = std::max(FRemoteReadSize, BufferCount());
  const auto restore = [this] {
    FRemoteReadSize = FRemoteReadSave;
    HandRemoteReadSize(FHandle, FRemoteReadSize);
  };
  HandRemoteReadSize(FHandle, FRemoteReadSize);
  try {
    const int count = TDataSet::GetPriorRecords();
    restore();
    return count;
  } catch (...) {
    restore();
    throw;
  }
}

// ---- Counts and numbers ----

int32_t TNORVEXDataSet::GetRecordCount() {
  CheckActive();
  if (FHandle == nullptr) return 0;
  // A live result on a table counts as filtered too, because its statement may leave out records.
  // If a filter keeps 10 of 100 records, the count is 10 with FilterRecordCounts on and 100 with
  // it off.
  const bool filtered = FHandle->FiltersInEffect() || (FHandle->ResultSet() && FHandle->SourceTable());
  if (!EngineInstance().FilterRecordCounts() && filtered) return FHandle->GetTotalRecordCount();
  return FHandle->GetRecordCount();
}

// Gives the cursor's own count whatever FilterRecordCounts says, and 0 instead of an error when
// there is no cursor.
int32_t TNORVEXDataSet::GetFilterRecordCount() { return FHandle == nullptr ? 0 : FHandle->GetRecordCount(); }

int32_t TNORVEXDataSet::FilterRecordCount() { return GetFilterRecordCount(); }

bool TNORVEXDataSet::IsSequenced() {
  // With FilterRecordCounts off, having a cursor is enough; filters are not considered.
  if (!EngineInstance().FilterRecordCounts()) return FHandle != nullptr;
  if (FHandle == nullptr || FHandle->FiltersInEffect()) return false;
  if (!(FHandle->ResultSet() && FHandle->SourceTable())) return true;
  // A live result is the table's own cursor, read in an index's order: a record's number is its position in
  // that index, exact while every record of the table is in the result. A statement's condition on the table
  // (applied where the statement runs, out of a remote cursor's sight) leaves fewer records than the table
  // holds, numbered with gaps: such a result has no record numbers.
  return FHandle->GetRecordCount() == FHandle->GetTotalRecordCount();
}

// While calculated fields are being worked out, the record concerned is in the calculation buffer,
// not the active one. Without a current record the result is -1.
int32_t TNORVEXDataSet::GetRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || (State() != dsCalcFields && IsEmpty())) return -1;
  return GetRecInfo(buffer).RecordNumber;
}

// Asking for the current number returns before any scroll event fires. Otherwise the cursor moves
// first and Resync then rebuilds the buffers around its new position.
void TNORVEXDataSet::SetRecNo(int32_t value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(value);
  Resync(true, true);
  DoAfterScroll();
}

// ---- Bookmarks ----

void TNORVEXDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) {
  bookmark.assign(buffer + FBookmarkOfs, buffer + FBookmarkOfs + FBookmarkSize);
}

void TNORVEXDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  // A longer bookmark is cut at FBookmarkSize, so the copy cannot run past the end of the buffer;
  // a shorter one leaves the remaining bytes as they were.
  std::memcpy(buffer + FBookmarkOfs, bookmark.data(), std::min<size_t>(bookmark.size(), FBookmarkSize));
}

TBookmarkFlag TNORVEXDataSet::GetBookmarkFlag(TRecordBuffer buffer) { return GetRecInfo(buffer).BookmarkFlag; }

// The flag sits right behind the 4-byte record number; this offset must agree with GetRecInfo and
// PutRecInfo.
void TNORVEXDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) { buffer[FRecInfoOfs + 4] = value; }

void TNORVEXDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  FHandle->SetToBookmark(bookmark.data(), false, false);
}

void TNORVEXDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  FHandle->SetToBookmark(buffer + FBookmarkOfs, false, false);
}

int TNORVEXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts after one with content, and two empty ones are equal. The cursor's
  // result is reduced to -1, 0 or 1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (FHandle == nullptr) return 0;
  const int result = FHandle->CompareBookmarks(a.data(), b.data());
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Not a mere test: it moves the cursor to the bookmarked record. CursorPosChanged tells the
// framework beforehand that the cursor no longer stands on the active record.
bool TNORVEXDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (FHandle == nullptr || bookmark.empty()) return false;
  CursorPosChanged();
  return FHandle->SetToBookmark(bookmark.data(), false, false);
}

// ---- TNORVEXDBDataSet ----

TNORVEXDBDataSet::~TNORVEXDBDataSet() {
  // Closes here although the base destructor closes as well, because by then this class's
  // CloseCursor would no longer be reached and the opened flag would stay set.
  try {
    Close();
  } catch (const std::exception& e) {
    InternalHandleException(e);
    CloseWithoutFailedSteps();
  }
  // Whatever failed, the database must not keep this data set as a client once it is gone: closing, it would
  // call it. A provider transaction that was never ended stays with the database.
  ReleaseDatabase();
}

// Flags and pointer are cleared before any call goes out, so nothing called from here still finds
// the database. The client is unregistered before CloseDatabase, which can free a temporary
// database.
void TNORVEXDBDataSet::ReleaseDatabase() noexcept {
  TNORVEXDatabase* database = FDatabase;
  FDBFlags = 0;
  FDatabase = nullptr;
  if (database == nullptr) return;
  database->UnRegisterClient(this);
  try {
    database->Session()->CloseDatabase(database);
  } catch (const std::exception& e) {
    InternalHandleException(e);
  } catch (...) {
  }
}

// The flag comes first because setting it fetches the database that DBHandle takes its handle
// from. A failed open clears it again and so gives the database back.
void TNORVEXDBDataSet::OpenCursor() {
  SetDBFlag(dbfOpened, true);
  try {
    TNORVEXDataSet::OpenCursor();
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

// The flag is cleared after the cursor has closed, because clearing it can release the database
// the cursor works on. This happens on failure too.
void TNORVEXDBDataSet::CloseCursor() {
  try {
    TNORVEXDataSet::CloseCursor();
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

// Each flag is one bit, so flag 3 is bit 8, and flags must stay below 16. The first flag set opens
// and registers with the database, further ones share it, and clearing the last one lets it go.
// The return value is the flag's earlier state.
bool TNORVEXDBDataSet::SetDBFlag(uint8_t flag, bool value) {
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  const bool previous = (FDBFlags & bit) != 0;
  if (value) {
    if (previous) return true;
    if (FDBFlags == 0) {
      CheckDBSessionName();
      TNORVEXSession* session = EngineInstance().GetSessionByName(FSessionName);
      FDatabase = session->OpenDatabase(FDatabaseName);
      FDatabase->RegisterClient(this, [this] { Disconnect(); });
    }
    // Set only after the database was obtained: if OpenDatabase throws, the flags stay at 0 and
    // the next attempt starts over.
    FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
  } else {
    if (!previous) return false;
    FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
    if (FDBFlags == 0 && FDatabase != nullptr) {
      TNORVEXDatabase* database = FDatabase;
      FDatabase = nullptr;
      database->UnRegisterClient(this);
      database->Session()->CloseDatabase(database);
    }
  }
  return previous;
}

// Covers a database that the default session still holds while the named session does not know it.
// It is made to check its session name before SetDBFlag asks the named session to open it.
void TNORVEXDBDataSet::CheckDBSessionName() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TNORVEXSession* session = EngineInstance().FindSession(FSessionName);
  if (session == nullptr || session->FindDatabase(FDatabaseName) != nullptr) return;
  TNORVEXDatabase* database = DefaultNORVEXSession().FindDatabase(FDatabaseName);
  if (database != nullptr) database->CheckSessionName(true);
}

void TNORVEXDBDataSet::SetDatabaseName(const std::string& value) {
  // During loading the value is kept as it is, with no normalizing and no state checks. Afterwards
  // the name is normalized before the comparison, so another spelling of the same name changes
  // nothing.
  if (Loading()) {
    FDatabaseName = value;
    return;
  }
  const std::string name = NormalizeDatabaseName(value);
  if (name == FDatabaseName) return;
  CheckInactive();
  UnPrepareForRebinding();
  // Unpreparing may clear the last flag and release the database; if one is still held, the name
  // must not change under it.
  if (FDatabase != nullptr) throw EDatabaseError("Cannot perform this operation on an open database");
  FDatabaseName = name;
  DataEvent(dePropertyChange, 0);
}

// Allowed only on an inactive data set, which is unprepared first, since the session is looked up
// by this name when the first flag is set.
void TNORVEXDBDataSet::SetSessionName(const std::string& value) {
  if (value == FSessionName) return;
  CheckInactive();
  UnPrepareForRebinding();
  FSessionName = value;
  DataEvent(dePropertyChange, 0);
}

// The session of a database already held takes precedence over the name. An unknown session name
// leads to the default session instead of an error.
TNORVEXSession* TNORVEXDBDataSet::DBSession() const {
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
  TNORVEXSession* session = EngineInstance().FindSession(FSessionName);
  return session != nullptr ? session : &DefaultNORVEXSession();
}

// Null unless some flag currently holds a database.
TNORVEXDatabaseManager* TNORVEXDBDataSet::DBHandle() const {
  return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

}  // namespace norvex
