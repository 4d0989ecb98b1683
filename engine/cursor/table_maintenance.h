#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"

namespace norvex {

// The whole structure of the cursor's open table as CreateTable takes it: header values, the physical field
// definitions, the index definitions 0 .. the index count and 31, and the text index's parameters.
TNORVEXTableStructure CurrentTableStructure(TNORVEXCursor& cursor);

// The structure of a copy of the cursor's table made of the given fields, in that order and numbered from 1
// (computed ones stored): each field's FieldNum on entry is the number the table's index keys name it by. The
// table's header values and text parameters come along; with copyIndexes the indexes (and the text index) whose
// key fields all came along, renumbered, the record-ID and hash pseudo fields kept.
TNORVEXTableStructure CopyTableStructure(TNORVEXCursor& cursor, std::vector<TNORVEXFieldDefinition> fields,
                                         bool copyIndexes);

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

// The progress steps of a table operation: the cursor's progress callback hears them when send is set.
TNORVEXProgressSteps TableProgress(TNORVEXCursor& cursor, bool send);

// Before maintenance work: deletes the temporary copies that killed maintenance left in the table's directory
// and in the work database's directory (disk databases only) and that no live process holds.
void RemoveMaintenanceLeftovers(TNORVEXDatabaseManager& database, TNORVEXDatabaseManager& work);

// Deletes a table that a failed operation left in a database: a failure of its own is dropped, since the
// operation's error is the one that tells what happened.
void DeleteLeftoverTable(TNORVEXDatabaseManager& database, const std::string& tableName) noexcept;

}  // namespace norvex
