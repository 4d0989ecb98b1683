// The two blocks by which a server describes one of its cursors to the client.
#include "engine/cursor/remote_table_info.h"

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/message_codec.h"

namespace norvex {

// The reads follow the order of the items in the reply. The first five are all int32_t, so
// swapping two of them would misplace the values without an error. If an item raises, info keeps
// what was read before it.
void UnpackCursorInfo(TNORVEXMessageBuffer& reply, TNORVEXCursorInfo& info) {
  info.RecordNumber = reply.UnpackValue<int32_t>();
  info.PhysicalRecordNumber = reply.UnpackValue<int32_t>();
  info.RecordCount = reply.UnpackValue<int32_t>();
  info.PhysicalRecordsUsed = reply.UnpackValue<int32_t>();
  info.LastAutoIncID = reply.UnpackValue<int32_t>();
  info.LastUpdated = reply.UnpackValue<double>();
  info.TotalRecordCount = reply.UnpackValue<int32_t>();
  // UnpackBuffer writes straight into the vector, so it needs its full length first. The returned
  // length then cuts it to the bytes sent, which is zero for an empty bookmark.
  info.Bookmark.assign(NORVEX_KEY_BUFFER_SIZE, 0);
  info.Bookmark.resize(static_cast<size_t>(reply.UnpackBuffer(info.Bookmark.data(), NORVEX_KEY_BUFFER_SIZE)));
  info.BOF = reply.UnpackValue<uint8_t>() != 0;
  info.EOF_ = reply.UnpackValue<uint8_t>() != 0;
}

// Works front to back, because each header has to be decoded before the definitions it counts can
// be read.
void UnpackStaticTableInfo(TNORVEXEngineManager& engine, TNORVEXMessageBuffer& reply, int64_t serverVersion,
                           TNORVEXStaticTableInfo& info) {
  // Clears what an earlier call left, such as a password that an older server's block would not
  // replace.
  info = TNORVEXStaticTableInfo();
  info.ReadOnly = reply.UnpackValue<uint8_t>() != 0;
  info.MarkedReadOnly = reply.UnpackValue<uint8_t>() != 0;
  reply.Unpack(info.DataHeader.data(), static_cast<int32_t>(info.DataHeader.size()));
  // Reading this from an older server would take the first field definition for the password.
  if (serverVersion >= NORVEX_REMOTE_TABLE_PASSWORD_VERSION) info.Password = reply.UnpackString();

  TNORVEXDataHeader dataHeader;
  ReadDataHeader(info.DataHeader.data(), dataHeader);
  if (dataHeader.FieldCount > NORVEX_MAX_FIELDS) engine.RaiseError(NORVEX_UNCOMPRESS);
  // At most 1024 from here on, so the check below asks for no more than 1024 x (4 + 768) = 790,528
  // bytes.
  const int32_t fieldCount = dataHeader.FieldCount;
  // Each definition is one item of its own: a count the rest of the reply cannot hold is refused before the
  // definitions are allocated.
  if (static_cast<int64_t>(fieldCount) * (4 + NORVEX_FIELD_DEFINITION_SIZE) > reply.RemainingSize())
    engine.RaiseError(NORVEX_UNCOMPRESS);
  std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
  info.Fields.resize(static_cast<size_t>(fieldCount));
  // Field number n lands in Fields[n - 1], whereas Indexes below is addressed by the position
  // itself.
  for (TNORVEXFieldDefinition& field : info.Fields) {
    reply.Unpack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
    ReadWireFieldDefinition(record.data(), field);
  }

  reply.Unpack(info.IndexHeader.data(), static_cast<int32_t>(info.IndexHeader.size()));
  TNORVEXIndexHeader indexHeader;
  ReadIndexHeader(info.IndexHeader.data(), indexHeader);
  if (indexHeader.IndexCount > NORVEX_MAX_SECONDARY_INDEXES) engine.RaiseError(NORVEX_UNCOMPRESS);
  // One more than the count, for the primary index at position 0: a count of 1 reads two
  // definitions.
  info.Indexes.resize(static_cast<size_t>(indexHeader.IndexCount) + 1);
  std::array<uint8_t, NORVEX_INDEX_DEFINITION_SIZE> indexRecord{};
  for (TNORVEXIndexDefinition& index : info.Indexes) {
    reply.Unpack(indexRecord.data(), NORVEX_INDEX_DEFINITION_SIZE);
    ReadDiskIndexDefinition(indexRecord.data(), index);
  }
  // The index header's count leaves out the text index, whose definition follows the last
  // secondary one.
  reply.Unpack(indexRecord.data(), NORVEX_INDEX_DEFINITION_SIZE);
  ReadDiskIndexDefinition(indexRecord.data(), info.TextIndex);
  reply.Unpack(info.BlobHeader.data(), static_cast<int32_t>(info.BlobHeader.size()));
}

}  // namespace norvex
