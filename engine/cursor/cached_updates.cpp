// Cached updates: a cursor's records copied into a private in-memory table, changed there, and the changes
// replayed into the table in one pass through a change stream.

#include <exception>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

TNORVEXCursor* TNORVEXCursor::GetCachedUpdatesCursor() {
  try {
    if (FCacheCursor == nullptr) CreateCacheCursor();
    FCacheCursor->SetIndexName(FIndexName);
    PopulateCachedUpdates();
  } catch (...) {
    // A cache that is half made or half filled is of no use to anyone.
    FreeCachedUpdates();
    throw;
  }
  return FCacheCursor;
}

void TNORVEXCursor::CreateCacheCursor() {
  if (FCacheSessionManager == nullptr) FDatabaseManager.GetEngineManager().StartSession(FCacheSessionManager);
  if (FCacheDatabaseManager == nullptr)
    FCacheDatabaseManager = FCacheSessionManager->OpenDatabase("Memory", "Temp", {});

  // Every stored field that is not hidden, by the numbers the index keys name them by; the indexes whose key
  // fields all came along.
  std::vector<TNORVEXFieldDefinition> fields;
  for (int32_t p = 1; p <= GetPhysicalFieldCount(); ++p) {
    TNORVEXFieldDefinition field = GetPhysicalFieldDefinitionByPos(p);
    if (field.Hidden) continue;
    field.FieldNum = static_cast<uint16_t>(p);
    fields.push_back(field);
  }
  TNORVEXTableStructure structure = CopyTableStructure(*this, std::move(fields), true);
  // The cache lives in memory for this session alone: it is never encrypted.
  structure.Encrypted = false;
  structure.Password.clear();

  FCacheCursor = TNORVEXCursor::Create(*FCacheDatabaseManager);
  FCacheCursor->SetTableName(FCacheDatabaseManager->GetTempTableName());
  FCacheCursor->SetErrorTableName(GetProperTableName());
  FCacheCursor->FCachedUpdates = true;
  FCacheCursor->FTemporary = true;
  FCacheCursor->FExclusive = true;
  FCacheCursor->FSuppressTriggers = true;
  FCacheCursor->CreateTable(structure, true, true);
  if (FResultSet && FSourceTable) {
    std::vector<TNORVEXFieldDefinition> mapping;
    for (int32_t p = 1; p <= FFieldCount; ++p) mapping.push_back(GetFieldDefinition(p));
    FCacheCursor->SetFieldMapping(FFieldCount, mapping.data());
  }
}

void TNORVEXCursor::PopulateCachedUpdates() {
  if (FCacheCursor == nullptr) return;
  TNORVEXCursor& cache = *FCacheCursor;
  // Filled as a plain table: its records come in unchanged (status 0) and keep their source record numbers.
  cache.FCachedUpdates = false;
  try {
    std::vector<uint8_t> stream;
    SaveToStream(stream, 1, false);
    cache.EmptyTable();
    cache.LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 1, false, false);
    cache.SetLastAutoIncID(GetLastAutoIncID());
  } catch (...) {
    cache.FCachedUpdates = true;
    throw;
  }
  cache.FCachedUpdates = true;
  cache.ForceRefresh();
}

void TNORVEXCursor::ApplyCachedUpdatesToCursor(TNORVEXCursor& destCursor) {
  if (!FCachedUpdates) return;
  std::vector<uint8_t> stream;
  SaveToStream(stream, 2, false);
  destCursor.LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, false);
}

namespace {

// Whether the session is still one of the engine's: when the engine frees its sessions the cache's may go
// before the session of the cursor it belongs to.
bool SessionAlive(TNORVEXEngineManager& engine, TNORVEXSessionManager* session) {
  engine.LockSessionManagerList();
  bool found = false;
  for (int32_t i = 0; i < engine.SessionManagerCount() && !found; ++i) found = engine.SessionManager(i) == session;
  engine.UnlockSessionManagerList();
  return found;
}

}  // namespace

void TNORVEXCursor::FreeCachedUpdates() {
  TNORVEXSessionManager* session = FCacheSessionManager;
  TNORVEXDatabaseManager* database = FCacheDatabaseManager;
  TNORVEXCursor* cache = FCacheCursor;
  FCacheCursor = nullptr;
  FCacheDatabaseManager = nullptr;
  FCacheSessionManager = nullptr;
  if (session == nullptr) return;
  TNORVEXEngineManager& engine = FDatabaseManager.GetEngineManager();
  if (!SessionAlive(engine, session)) return;  // freed with everything it held
  // Freeing the cursor closes it and frees its temporary table; the session frees what is left on any failure.
  try {
    if (cache != nullptr) cache->Free();
  } catch (...) {
  }
  try {
    if (database != nullptr) session->CloseDatabase(database, false);
  } catch (...) {
  }
  engine.CloseSession(session);
}

}  // namespace norvex
