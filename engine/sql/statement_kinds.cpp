/*
 * Turns a statement kind byte into its display name and into the number of the database right it
 * needs. Neither function keeps state, and both accept any byte, answering "UNKNOWN" or an empty
 * optional for values they do not list.
 */
#include "engine/sql/statement_kinds.h"

namespace norvex {

std::string InternalStatementTypeToString(uint8_t kind) {
  // A name sits at the kind minus one, so the order must follow the kind numbers: kind 9 reads
  // index 8, "EXPORT TABLE".
  static const char* const kNames[] = {
      "SELECT",        "INSERT",       "UPDATE",        "DELETE",       "CREATE TABLE",      "ALTER TABLE",
      "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE",      "REPAIR TABLE",
      "UPGRADE TABLE", "DROP TABLE",   "RENAME TABLE",  "CREATE INDEX", "DROP INDEX",        "START TRANSACTION",
      "ROLLBACK",      "COMMIT",       "BACKUP",        "RESTORE",
  };
  if (kind < 1 || kind > NORVEX_SQL_RESTORE) return "UNKNOWN";
  return kNames[kind - 1];
}

std::optional<uint8_t> GetStatementKindRight(uint8_t kind) {
  constexpr uint8_t kRead = 0, kInsert = 1, kUpdate = 2, kDelete = 3, kCreate = 4, kAlter = 5, kDrop = 6,
                    kRename = 7, kMaintain = 8, kBackup = 9, kRestore = 10;
  switch (kind) {
    case NORVEX_SQL_SELECT:
    case NORVEX_SQL_EXPORT_TABLE:
      return kRead;
    case NORVEX_SQL_INSERT:
    case NORVEX_SQL_IMPORT_TABLE:
      return kInsert;
    case NORVEX_SQL_UPDATE:
      return kUpdate;
    case NORVEX_SQL_DELETE:
    case NORVEX_SQL_EMPTY_TABLE:
      return kDelete;
    case NORVEX_SQL_CREATE_TABLE:
    case NORVEX_SQL_CREATE_INDEX:
      return kCreate;
    case NORVEX_SQL_ALTER_TABLE:
      return kAlter;
    case NORVEX_SQL_DROP_TABLE:
    case NORVEX_SQL_DROP_INDEX:
      return kDrop;
    case NORVEX_SQL_RENAME_TABLE:
      return kRename;
    case NORVEX_SQL_OPTIMIZE_TABLE:
    case NORVEX_SQL_VERIFY_TABLE:
    case NORVEX_SQL_REPAIR_TABLE:
    case NORVEX_SQL_UPGRADE_TABLE:
      return kMaintain;
    case NORVEX_SQL_BACKUP:
      return kBackup;
    case NORVEX_SQL_RESTORE:
      return kRestore;
    // The transaction statements land here together with unknown kinds. Empty must stay distinct
    // from 0, because 0 is the read right.
    default:
      return std::nullopt;
  }
}

}  // namespace norvex
