#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvex {

// Statement kinds: the byte a statement model keeps in FQueryType. The numbering is the engine's own and
// travels on the wire as the statement type of a prepared remote statement.
constexpr uint8_t NORVEX_SQL_SELECT = 1;
constexpr uint8_t NORVEX_SQL_INSERT = 2;
constexpr uint8_t NORVEX_SQL_UPDATE = 3;
constexpr uint8_t NORVEX_SQL_DELETE = 4;
constexpr uint8_t NORVEX_SQL_CREATE_TABLE = 5;
constexpr uint8_t NORVEX_SQL_ALTER_TABLE = 6;
constexpr uint8_t NORVEX_SQL_EMPTY_TABLE = 7;
constexpr uint8_t NORVEX_SQL_OPTIMIZE_TABLE = 8;
constexpr uint8_t NORVEX_SQL_EXPORT_TABLE = 9;
constexpr uint8_t NORVEX_SQL_IMPORT_TABLE = 10;
constexpr uint8_t NORVEX_SQL_VERIFY_TABLE = 11;
constexpr uint8_t NORVEX_SQL_REPAIR_TABLE = 12;
constexpr uint8_t NORVEX_SQL_UPGRADE_TABLE = 13;
constexpr uint8_t NORVEX_SQL_DROP_TABLE = 14;
constexpr uint8_t NORVEX_SQL_RENAME_TABLE = 15;
constexpr uint8_t NORVEX_SQL_CREATE_INDEX = 16;
constexpr uint8_t NORVEX_SQL_DROP_INDEX = 17;
constexpr uint8_t NORVEX_SQL_START_TRANSACTION = 18;
constexpr uint8_t NORVEX_SQL_ROLLBACK = 19;
constexpr uint8_t NORVEX_SQL_COMMIT = 20;
constexpr uint8_t NORVEX_SQL_BACKUP = 21;   // named and checked for rights; no statement text produces it
constexpr uint8_t NORVEX_SQL_RESTORE = 22;  // likewise

// How a statement model stands in its statement.
enum TNORVEXSubSelectType : uint8_t {
  stNone = 0,          // a statement of its own (or a merge partner)
  stInsertSelect = 1,  // the SELECT of an INSERT ... SELECT
  stSubSelect = 2,     // a sub-select inside a condition
};

// "SELECT", "CREATE TABLE", ...; "UNKNOWN" for any other value.
std::string InternalStatementTypeToString(uint8_t kind);

// The database right a statement of the kind needs, numbered as the database rights are (0 read, 1 insert,
// 2 update, 3 delete, 4 create, 5 alter, 6 drop, 7 rename, 8 maintain, 9 backup, 10 restore); none for the
// transaction statements and unknown kinds.
std::optional<uint8_t> GetStatementKindRight(uint8_t kind);

}  // namespace norvex
