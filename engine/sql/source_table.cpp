/*
 * Resolves a written table name to a database, opens a cursor there and steps through its records.
 * The name has to be set before opening, since it is ignored afterwards, and the record buffer has
 * to be allocated after opening, since opening discards it. Forward and backward steps share one
 * loop per direction, which leaves the next acceptable record in the buffer or zeroes it and
 * raises the end or start flag.
 */
#include "engine/sql/source_table.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/session_manager.h"

namespace norvex {

// The cursor was created on the database manager, so it goes first, and only then is the use of
// the database given back.
TNORVEXSourceTable::~TNORVEXSourceTable() {
  if (FCursor != nullptr) FCursor->Free();
  FCursor = nullptr;
  if (FDatabaseManager != nullptr) FDatabaseManager->SessionManager().CloseDatabase(FDatabaseManager, false);
  FDatabaseManager = nullptr;
}

void TNORVEXSourceTable::SetTableName(const std::string& value) {
  if (IsOpen()) return;
  std::string name = ConvertSlashes(value);
  // FTableName is stored without path and extension, so repeating the bare current name returns
  // here and leaves the database as it was.
  if (name == FTableName) return;
  TNORVEXExprServices* services = GetExprServices();
  const std::string extension = services != nullptr ? services->GetDataExtension() : std::string();
  TNORVEXStatementOwner* owner = FQueryManager->GetStatementManager();
  FTableName = StripFilePathAndExtension(name, extension);
  if (ContainsDirectory(name)) {
    // With "data/sales/orders.dat" the last separator is at 10, so the directory is "data/sales/",
    // stored off a server as "data/sales"; the table becomes "orders" if the data extension is
    // ".dat".
    size_t end = name.find_last_of("/:");
    std::string directory = name.substr(0, end + 1);
    if (owner->GetIsServer()) {
      FDatabaseName = RemoveAllLeadingBS(RemoveAllTrailingBS(directory));
    } else if (MemoryDirectory(directory)) {
      FDatabaseName = "Memory";
    } else {
      FDatabaseName = RemoveAllTrailingBS(directory);
    }
  } else if (owner->GetIsServer()) {
    FDatabaseName = owner->GetDatabaseName();
  } else if (owner->GetInMemory()) {
    FDatabaseName = "Memory";
  } else {
    FDatabaseName = owner->GetDatabaseDirectory();
  }
  // A later call with another name keeps the alias taken from the first one.
  if (FAliasName.empty()) FAliasName = FTableName;
}

// A cursor can exist and still be closed, as after a failed open, so both conditions are tested.
bool TNORVEXSourceTable::IsOpen() const { return FCursor != nullptr && FCursor->IsOpen(); }

void TNORVEXSourceTable::Open(bool wantLive) {
  TNORVEXDatabaseManager& own = FQueryManager->Database();
  TNORVEXSessionManager& session = own.SessionManager();
  // The database is opened once and kept, so opening the table again does not take a second use of
  // it.
  if (FDatabaseManager == nullptr) {
    if (session.GetIsServer()) {
      std::string path;
      session.DoGetPath(FDatabaseName, path);
      FDatabaseManager = session.OpenDatabase(
          FDatabaseName, path, {.KeepSharedTablesOpen = own.GetKeepTablesOpen(), .CompareNames = true});
      uint32_t rights = 0;
      session.DoGetRights(FDatabaseName, rights);
      FDatabaseManager->SetServerRights(rights);
      session.DoCheckRights(FDatabaseManager, 0);
    } else if (SameText(FDatabaseName, "Memory")) {
      std::string path;
      session.DoGetPath(FDatabaseName, path);
      FDatabaseManager = session.OpenDatabase(FDatabaseName, path, {});
    } else {
      // Here FDatabaseName holds a directory, so it is passed as the path and the name stays
      // empty.
      FDatabaseManager = session.OpenDatabase("", FDatabaseName, {});
    }
  }
  if (FCursor == nullptr) FCursor = TNORVEXCursor::Create(*FDatabaseManager);
  // The table name and the open modes are set on the cursor before OpenCursor runs.
  FCursor->SetTableName(FTableName);
  FCursor->SetReadOnly(!wantLive);
  FCursor->SetExclusive(FExclusive);
  FCursor->SetSourceTable(true);
  FCursor->OpenCursor();
  // The old buffer may have another table's record size. InitializeCurRecordBuffer must run before
  // the next read, which writes through the buffer's pointer.
  FreeCurRecordBuffer();
}

// Compares without regard to case and needs a cursor. Positions start at 1, which leaves 0 free to
// mean not found.
uint16_t TNORVEXSourceTable::FindField(const std::string& fieldName) const {
  const uint16_t count = FCursor->GetPhysicalFieldCount();
  for (uint16_t pos = 1; pos <= count; ++pos) {
    if (SameText(FCursor->GetPhysicalFieldDefinitionByPos(pos).FieldName, fieldName)) return pos;
  }
  return 0;
}

std::string TNORVEXSourceTable::FindFirstFieldName(uint16_t& fieldNumber) const {
  const TNORVEXFieldDefinition& field = FCursor->GetPhysicalFieldDefinitionByPos(1);
  fieldNumber = 1;
  return field.FieldName;
}

void TNORVEXSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = FCursor->RecordSize();
  FCurRecordBuffer.assign(FRecordSize, 0);
}

void TNORVEXSourceTable::FreeCurRecordBuffer() {
  FCurRecordBuffer.clear();
  FCurRecordBuffer.shrink_to_fit();
  FRecordSize = 0;
}

void TNORVEXSourceTable::ReadNextRecords() {
  FEndOfTable = false;
  // The single record of a key look-up has already been delivered, so the end is reported without
  // moving the cursor.
  if (FReadByKey) {
    FEndOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
    return;
  }
  for (;;) {
    const int32_t result = FCursor->GetNextRecord(FCurRecordBuffer.data());
    if (result != 0) {
      // NORVEX_EOF, or another answer for a position without a record: reading ends there, and the buffer
      // holds no record (a left outer join's unmatched target reads as blank fields).
      FEndOfTable = true;
      std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
      return;
    }
    // The status is tested first, so the join scan condition is evaluated only for records with
    // status 0. If the first record has status 1, the second fails the condition and the third
    // passes, one call returns the third.
    if (FCurRecordBuffer[NORVEX_RECORD_STATUS_POS] == 0 && EvaluateJoinScanExpression()) return;
  }
}

// Mirrors ReadNextRecords: the same tests apply, but the cursor moves backwards and FBeginOfTable
// reports running out. FEndOfTable is left untouched.
void TNORVEXSourceTable::ReadPriorRecords() {
  FBeginOfTable = false;
  if (FReadByKey) {
    FBeginOfTable = true;
    std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
    return;
  }
  for (;;) {
    const int32_t result = FCursor->GetPriorRecord(FCurRecordBuffer.data());
    if (result != 0) {
      FBeginOfTable = true;
      std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
      return;
    }
    if (FCurRecordBuffer[NORVEX_RECORD_STATUS_POS] == 0 && EvaluateJoinScanExpression()) return;
  }
}

void TNORVEXSourceTable::FirstRecord() {
  if (FSeekByKey) return SeekKeyRecord();
  // A flag left over from an earlier key look-up would make the read below report the end at once.
  FReadByKey = false;
  FCursor->SetToBegin();
  ReadNextRecords();
}

void TNORVEXSourceTable::NextRecord() { ReadNextRecords(); }

void TNORVEXSourceTable::RefreshRecord() { ReadNextRecords(); }

void TNORVEXSourceTable::LastRecord() {
  if (FSeekByKey) return SeekKeyRecord();
  FReadByKey = false;
  // The cursor is placed at the end first, so that the backward read starts from the last record.
  FCursor->SetToEnd();
  ReadPriorRecords();
}

void TNORVEXSourceTable::PriorRecord() { ReadPriorRecords(); }

bool TNORVEXSourceTable::TextSearch(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                                    int32_t searchLength, const char* value, int32_t valueLength) {
  return FCursor->TextSearch(fieldNumber, fieldName, searchText, searchLength, value, valueLength);
}

int32_t TNORVEXSourceTable::TextOccurs(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                                       int32_t searchLength, const char* value, int32_t valueLength) {
  return FCursor->TextOccurs(fieldNumber, fieldName, searchText, searchLength, value, valueLength);
}

// Answers 0 as long as no cursor has been created.
int32_t TNORVEXSourceTable::GetLastAutoIncID() { return FCursor != nullptr ? FCursor->GetLastAutoIncID() : 0; }

}  // namespace norvex
