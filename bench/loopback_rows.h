#pragma once

// The table "rows" (ID i + 1, Value RowValue(i), unique primary index on ID) that the loopback server benches
// write before their server starts, and the settings of that server.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/server/server_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace bench {

inline int32_t RowValue(int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u); }

// The statement that asks for one row by its ID, the one parameter.
inline constexpr char kPointSelect[] = "SELECT ID, Value FROM rows WHERE ID = ?";

// An integer parameter at the offset of a statement's parameter buffer (a blank flag, then the four bytes).
inline TNORVEXFieldDefinition IntegerParameter(uint16_t number, uint32_t offset) {
  TNORVEXFieldDefinition parameter;
  parameter.FieldNum = number;
  parameter.DataType = NORVEX_INTEGER;
  parameter.DataSize = 4;
  parameter.Offset = offset;
  return parameter;
}

// True when the record, read through the cursor, is row `id` as WriteRowsTable wrote it.
inline bool HoldsRow(TNORVEXCursor& cursor, const uint8_t* record, int32_t id) {
  int32_t gotID = 0;
  int32_t value = 0;
  bool blank = false;
  cursor.GetField(1, record, &gotID, blank);
  cursor.GetField(2, record, &value, blank);
  return gotID == id && value == RowValue(id - 1);
}

inline TNORVEXTableStructure RowsStructure() {
  TNORVEXTableStructure s;
  TNORVEXFieldDefinition id;
  id.FieldNum = 1;
  id.FieldName = "ID";
  id.DataType = NORVEX_INTEGER;
  TNORVEXFieldDefinition value = id;
  value.FieldNum = 2;
  value.FieldName = "Value";
  s.Fields = {id, value};
  s.IndexPageSize = 4096;
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// Writes the rows into a new table "rows" in the folder.
inline void WriteRowsTable(const std::filesystem::path& folder, int32_t rows) {
  test::TTestEngine local;
  TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", folder.string(), {});
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*db);
  cursor->SetTableName("rows");
  cursor->SetExclusive(true);
  TNORVEXTableStructure structure = RowsStructure();
  cursor->CreateTable(structure, false, true);
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 0; i < rows; ++i) {
    cursor->InitRecord(record.data());
    const int32_t id = i + 1;
    const int32_t value = RowValue(i);
    cursor->PutField(1, record.data(), &id, false, false);
    cursor->PutField(2, record.data(), &value, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
  local.Session.CloseDatabase(db, false);
}

// A server on loopback ports the system picks, its configuration in the folder, for the engine (initialised
// here as a server's); its main server is not started yet.
inline std::unique_ptr<TNORVEXServerManager> MakeLoopbackServer(TNORVEXEngineManager& engine,
                                                                const std::string& name,
                                                                const std::filesystem::path& folder,
                                                                int32_t threads, const std::string& transport) {
  engine.FIsServer = false;
  engine.Initialize("norvex.lck");
  engine.FIsServer = true;
  TNORVEXServerSettings settings;
  settings.ServerName = name;
  settings.MainAddress = "127.0.0.1";
  settings.MainThreadCacheSize = threads;
  settings.AdminAddress = "127.0.0.1";
  settings.AdminThreadCacheSize = 1;
  settings.EncryptionPassword = transport;
  settings.ConfigFileName = (folder / "nvxsrvr.scf").string();
  settings.ConfigPassword = name + " config";
  settings.ServerAdminPassword = name + " admin";
  TNORVEXServerManagerOptions options;
  options.Engine = &engine;
  options.VerifierIterations = 10;
  return std::make_unique<TNORVEXServerManager>(settings, std::move(options));
}

}  // namespace bench
}  // namespace norvex
