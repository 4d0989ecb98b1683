#pragma once

#include <cstdint>

namespace norvex {

class TNORVEXCursor;

// Copies the stored record of the slot (the cursor's record size) as the table holds it now, read under the
// table's read lock (given back unless the caller held it). False, with record untouched, when the slot lies
// outside the table, is free or holds a record with another record ID.
bool ReadStoredRecord(TNORVEXCursor* cursor, int32_t slot, int32_t recordID, uint8_t* record);

}  // namespace norvex
