#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"

namespace norvex {

// Progress of a long table operation over a known number of steps: after step k the percentage k / total * 100,
// rounded to the nearest (halves to the even one), is sent when it has moved by at least the session's progress
// step since the last one sent; Finish sends 100 unless that was the last sent. Nothing is sent when not enabled.
class TNORVEXTableProgress {
 public:
  TNORVEXTableProgress(TNORVEXCursor& cursor, bool enabled, int64_t total);
  void Step(int64_t done);
  void Finish();

 private:
  TNORVEXCursor& FCursor;
  bool FEnabled;
  int64_t FTotal;
  uint16_t FStep;
  int32_t FLastSent = 0;
};

// The whole structure of the cursor's open table as CreateTable takes it: header values, the physical field
// definitions, the index definitions 0 .. the index count and 31, and the text index's parameters.
TNORVEXTableStructure CurrentTableStructure(TNORVEXCursor& cursor);

// Fills a fresh record of the target from a record of the source: target field j (from 1) from the source's
// field at sourcePositions[j - 1], through PutField; blanks stay blank, a BLOB's whole contents go into a new BLOB
// of the target record. The record ID and hash are not touched.
void CopyRecordFields(TNORVEXCursor& source, uint8_t* sourceRecord, TNORVEXCursor& target, uint8_t* targetRecord,
                      const std::vector<int32_t>& sourcePositions);

// Puts a new table, closed in the work database under newTableName, in the place of the cursor's closed table.
// The old files are first renamed aside: to the table's backup names when keepBackups (replacing earlier
// backups), else to unique backup names that are deleted once the new table is in place. A failed move deletes
// what of the new table had moved, renames the old files back and raises: the old table is never gone before
// the new one is in place.
void SwitchInNewTable(TNORVEXCursor& cursor, TNORVEXDatabaseManager& work, const std::string& newTableName,
                      bool keepBackups);

// Deletes a table that a failed operation left in a database: a failure of its own is dropped, since the
// operation's error is the one that tells what happened.
void DeleteLeftoverTable(TNORVEXDatabaseManager& database, const std::string& tableName) noexcept;

}  // namespace norvex
