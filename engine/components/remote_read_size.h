#pragma once

#include <cstdint>

namespace norvex {

class TNORVEXCursor;
class TNORVEXDataSet;

// Records per remote read for code that walks many rows through a remote cursor: about 64 KiB of records of
// recordSize bytes, at least 1. A cursor nobody sets keeps reading one record per request.
int32_t BlockRemoteReadSize(int32_t recordSize);

// Sets an open cursor's records per remote read (FRecordsToRead) to BlockRemoteReadSize of its record size;
// nothing for a local cursor.
void UseBlockRemoteReads(TNORVEXCursor& cursor);

// Sets an open data set's RemoteReadSize to BlockRemoteReadSize of its record size.
void UseBlockRemoteReads(TNORVEXDataSet& dataSet);

}  // namespace norvex
