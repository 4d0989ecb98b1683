#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/index_definition.h"

namespace norvex {

class TNORVEXEngineManager;
class TNORVEXMessageBuffer;

// Server versions (x 10000) from which the table information carries the table's password.
inline constexpr int64_t NORVEX_REMOTE_TABLE_PASSWORD_VERSION = 41600;

// Where a server cursor stands and what its table counts, as a reply reports it after a move.
struct TNORVEXCursorInfo {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  int32_t PhysicalRecordsUsed = 0;
  int32_t LastAutoIncID = 0;
  double LastUpdated = 0;  // a date-time
  int32_t TotalRecordCount = 0;
  std::vector<uint8_t> Bookmark;
  bool BOF = false;
  bool EOF_ = false;
};

// The static description of a remote cursor's table, sent with the session's first cursor on it.
struct TNORVEXStaticTableInfo {
  bool ReadOnly = false;  // for this user: the rights on the database allow no change
  bool MarkedReadOnly = false;
  std::array<uint8_t, 512> DataHeader{};
  std::string Password;
  std::vector<TNORVEXFieldDefinition> Fields;  // positions 1 to the data header's field count
  std::array<uint8_t, 512> IndexHeader{};
  std::vector<TNORVEXIndexDefinition> Indexes;  // positions 0 (primary) to the index header's count
  TNORVEXIndexDefinition TextIndex;             // position 31
  std::array<uint8_t, 512> BlobHeader{};
};

// Reads the cursor information block. A bookmark longer than the longest key raises 15002.
void UnpackCursorInfo(TNORVEXMessageBuffer& reply, TNORVEXCursorInfo& info);

// Reads the table information block of a server of that version. The counts come from the headers the block
// carries: more than 1024 fields or 30 secondary indexes raise 15002 before anything is allocated for them,
// as does every item of another width. Field definitions come without expression tokens.
void UnpackStaticTableInfo(TNORVEXEngineManager& engine, TNORVEXMessageBuffer& reply, int64_t serverVersion,
                           TNORVEXStaticTableInfo& info);

}  // namespace norvex
