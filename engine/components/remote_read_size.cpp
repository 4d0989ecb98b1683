/*
 * Turns a record size into a records-per-read count and hands it to a cursor or data set.
 */
#include "engine/components/remote_read_size.h"

#include <algorithm>

#include "engine/components/dataset.h"
#include "engine/cursor/cursor.h"

namespace norvex {

namespace {
constexpr int32_t kBlockBytes = 64 * 1024;
}

int32_t BlockRemoteReadSize(int32_t recordSize) {
  // The inner max prevents division by zero; 100-byte records give 655, and 70000-byte ones give
  // 0, raised to 1.
  return std::max<int32_t>(1, kBlockBytes / std::max<int32_t>(recordSize, 1));
}

void UseBlockRemoteReads(TNORVEXCursor& cursor) {
  if (cursor.IsRemote()) cursor.SetRecordsToRead(BlockRemoteReadSize(cursor.RecordSize()));
}

void UseBlockRemoteReads(TNORVEXDataSet& dataSet) {
  if (TNORVEXCursor* handle = dataSet.Handle())
    dataSet.SetRemoteReadSize(BlockRemoteReadSize(handle->RecordSize()));
}

}  // namespace norvex
