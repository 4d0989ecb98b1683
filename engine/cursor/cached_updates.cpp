// Cached updates: a cursor's records copied into a private in-memory table, changed there, and the changes
// replayed into the table in one pass through a change stream.

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The cursor's record stream (with record headers, as just written by it) with the hidden fields' descriptors
// and values left out: the cache holds the fields the cursor shows, and a stream naming any other field would
// not load into it. The stream's fields are the cursor's, in field order.
std::vector<uint8_t> ShownFieldsOnly(TNORVEXCursor& cursor, std::vector<uint8_t> stream) {
  constexpr size_t kStreamHeader = 16 + 8;      // signature digest, engine version
  constexpr size_t kRecordHeader = 4 + 4 + 16 + 1;  // record number, ID, hash, status
  std::vector<const TNORVEXFieldDefinition*> fields;
  std::vector<bool> shown;
  for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
    fields.push_back(&cursor.GetFieldDefinition(pos));
    shown.push_back(!fields.back()->Hidden);
  }
  const uint16_t shownCount = static_cast<uint16_t>(std::count(shown.begin(), shown.end(), true));
  if (shownCount == fields.size()) return stream;
  std::vector<uint8_t> out;
  out.reserve(stream.size());
  size_t at = 0;
  auto take = [&](size_t count, bool keep) {
    if (count > stream.size() - at) throw std::logic_error("record stream shorter than its fields");
    if (keep) out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
  };
  take(kStreamHeader, true);
  take(2, false);
  out.push_back(static_cast<uint8_t>(shownCount & 0xFF));
  out.push_back(static_cast<uint8_t>(shownCount >> 8));
  for (size_t i = 0; i < fields.size(); ++i) {
    if (stream.size() - at < 5) throw std::logic_error("record stream shorter than its fields");
    take(5u + stream[at + 4], shown[i]);  // type, size (2), decimals, name length, name
  }
  while (at < stream.size()) {
    take(kRecordHeader, true);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (at >= stream.size()) throw std::logic_error("record stream shorter than its fields");
      const bool present = stream[at] != 0;
      take(1, shown[i]);
      if (!present) continue;
      if (fields[i]->DataType == NORVEX_BLOB) {
        if (stream.size() - at < 4) throw std::logic_error("record stream shorter than its fields");
        const size_t size = static_cast<size_t>(static_cast<uint32_t>(GetI32(stream.data() + at)));
        take(4 + size, shown[i]);
      } else {
        take(fields[i]->DataSize, shown[i]);
      }
    }
  }
  return out;
}

}  // namespace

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
    stream = ShownFieldsOnly(*this, std::move(stream));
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
