#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/storage/data_file_layout.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace test {

// The table description of a scripted server's open reply, after the reply's two leading bytes: the data header
// of an empty table with records of recordLength bytes and the fields (its BLOB fields counted, BLOB blocks of
// 512 bytes), the table password item (servers from the version that sends one), each field's definition, the
// index header, the primary index on the first field (a 5-byte key) or none, an empty second index definition
// and an empty index page.
inline void AppendTableDescription(std::vector<uint8_t>& body, uint16_t recordLength,
                                   const std::vector<TNORVEXFieldDefinition>& fields, bool primary,
                                   bool withPassword = true) {
  TNORVEXDataHeader header;
  header.VersionNum = 6;
  header.NextEndingRecord = 1;
  header.RecordLength = recordLength;
  header.FieldCount = static_cast<uint16_t>(fields.size());
  for (const TNORVEXFieldDefinition& field : fields)
    if (field.DataType == NORVEX_BLOB) ++header.BlobFieldCount;
  if (header.BlobFieldCount > 0) header.BlobBlockSize = 512;
  header.IndexPageSize = 1024;
  std::vector<uint8_t> page(512, 0);
  WriteDataHeader(page.data(), header);
  FrameReference::AppendItem(body, page.data(), 512);
  if (withPassword) FrameReference::AppendText(body, "");
  for (const TNORVEXFieldDefinition& field : fields) {
    std::vector<uint8_t> record(NORVEX_FIELD_DEFINITION_SIZE, 0);
    WriteWireFieldDefinition(record.data(), field);
    FrameReference::AppendItem(body, record.data(), NORVEX_FIELD_DEFINITION_SIZE);
  }
  TNORVEXIndexHeader indexHeader;
  indexHeader.NextEndingPage = 1;
  std::fill(page.begin(), page.end(), 0);
  WriteIndexHeader(page.data(), indexHeader);
  FrameReference::AppendItem(body, page.data(), 512);
  std::vector<uint8_t> definition(NORVEX_INDEX_DEFINITION_SIZE, 0);
  if (primary) {
    TNORVEXIndexDefinition index;
    index.KeyFields[0] = 1;
    index.KeyFieldCount = 1;
    index.KeySize = 5;
    index.KeyUnique = true;
    WriteDiskIndexDefinition(definition.data(), index);
    FrameReference::AppendItem(body, definition.data(), NORVEX_INDEX_DEFINITION_SIZE);
  }
  WriteDiskIndexDefinition(definition.data(), TNORVEXIndexDefinition());
  FrameReference::AppendItem(body, definition.data(), NORVEX_INDEX_DEFINITION_SIZE);
  if (!primary) FrameReference::AppendItem(body, definition.data(), NORVEX_INDEX_DEFINITION_SIZE);
  std::fill(page.begin(), page.end(), 0);
  FrameReference::AppendItem(body, page.data(), 512);
}

// An integer field of the table description at the offset.
inline TNORVEXFieldDefinition IntegerFieldAt(int32_t number, const char* name, uint16_t offset) {
  TNORVEXFieldDefinition field;
  field.FieldNum = number;
  field.FieldName = name;
  field.DataType = NORVEX_INTEGER;
  field.DataSize = 4;
  field.Offset = offset;
  return field;
}

}  // namespace test
}  // namespace norvex
