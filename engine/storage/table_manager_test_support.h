#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace test {

// The staff table of the table managers' tests: ID integer, Name string(20) and, when asked, Notes memo.
inline std::vector<TNORVEXFieldDefinition> StaffTableFields(bool withNotes) {
  std::vector<TNORVEXFieldDefinition> f(withNotes ? 3 : 2);
  f[0].FieldNum = 1;
  f[0].FieldName = "ID";
  f[0].DataType = NORVEX_INTEGER;
  f[0].DataSize = 4;
  f[0].Offset = 25;
  f[1].FieldNum = 2;
  f[1].FieldName = "Name";
  f[1].DataType = NORVEX_STRING;
  f[1].Length = 20;
  f[1].DataSize = 21;
  f[1].Offset = 30;
  if (withNotes) {
    f[2].FieldNum = 3;
    f[2].FieldName = "Notes";
    f[2].DataType = NORVEX_BLOB;
    f[2].SubType = NORVEX_SUBTYPE_MEMO;
    f[2].DataSize = 8;
    f[2].Offset = 52;
  }
  return f;
}

struct TStaffOptions {
  bool WithNotes = false;
  bool Encrypted = false;
  std::string Password;
  int32_t LastAutoIncID = 0;
  const TNORVEXIndexDefinition* Secondary = nullptr;  // one secondary index when set
  bool UseTemporaryFlag = true;
};

// Creates the staff table through the table manager (its name and temporary flag set before), exclusively
// as the database manager creates tables.
inline void CreateStaffTable(TNORVEXTableManager& table, const TStaffOptions& options = {}) {
  table.SetExclusive(true);
  TNORVEXDataHeaderValues header;
  header.UserMajorVersion = 1;
  header.UserMinorVersion = 2;
  header.Encrypted = options.Encrypted;
  header.Password = options.Password;
  header.Description = "Staff list";
  header.IndexPageSize = 1024;
  header.BlobBlockSize = 512;
  header.LastAutoIncID = options.LastAutoIncID;
  const std::vector<TNORVEXFieldDefinition> fields = StaffTableFields(options.WithNotes);
  TNORVEXIndexDefinitions indexes{};
  indexes[1] = options.Secondary;
  table.CreateTable(header, static_cast<uint16_t>(fields.size()), fields.data(), options.Secondary ? 1 : 0, indexes,
                    options.UseTemporaryFlag, false);
}

// Appends a record at the slot the data file names, as the cursor does: the record's number.
inline int32_t AppendStaff(TNORVEXTableManager& table, int32_t id, const std::string& name) {
  const int32_t number = table.GetNextFreeRecordNumber();
  TNORVEXRecord* record = nullptr;
  if (!table.GetRecord(nullptr, number, false, TNORVEXReadDirection::rdNone, record)) return 0;
  if (number != table.GetPhysicalRecordsUsed() || record->GetStatus() == NORVEX_RECORD_DELETED)
    table.SetNextFreeRecordNumber(record->GetNextFreeNumber());
  record->SetStatus(NORVEX_RECORD_ACTIVE);
  record->SetNextFreeNumber(0);
  record->SetID(table.GetNextRecordID());
  uint8_t* r = record->Buffer();
  r[25] = 1;
  std::memcpy(r + 26, &id, 4);
  r[30] = 1;
  std::memset(r + 31, 0, 21);
  std::memcpy(r + 31, name.data(), name.size() < 20 ? name.size() : 20);
  record->SetIsDirty(true);
  table.PutRecord(record);
  table.IncRecordCount();
  return number;
}

// The name stored in a record, or "?" when it could not be read.
inline std::string StaffName(TNORVEXTableManager& table, int32_t number) {
  TNORVEXRecord* record = nullptr;
  if (!table.GetRecord(nullptr, number, false, TNORVEXReadDirection::rdNone, record)) return "?";
  std::string name(reinterpret_cast<const char*>(record->Buffer() + 31));
  table.PutRecord(record);
  return name;
}

}  // namespace test
}  // namespace norvex
