/*
 * Checks the name and the right of the kinds 1 to 22 in one table, along with 0 and 23, the values
 * just outside that range, and 255, the largest byte.
 */
#include "engine/sql/statement_kinds.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(StatementKinds, NamesAndRights) {
  struct Case {
    uint8_t kind;
    const char* name;
    int right;  // -1: nothing checked
  };
  // Rights: 0 read, 1 insert, 2 update, 3 delete, 4 create, 5 alter, 6 drop, 7 rename, 8 maintain, 9 backup,
  // 10 restore.
  const Case cases[] = {
      {1, "SELECT", 0},          {2, "INSERT", 1},          {3, "UPDATE", 2},
      {4, "DELETE", 3},          {5, "CREATE TABLE", 4},    {6, "ALTER TABLE", 5},
      {7, "EMPTY TABLE", 3},     {8, "OPTIMIZE TABLE", 8},  {9, "EXPORT TABLE", 0},
      {10, "IMPORT TABLE", 1},   {11, "VERIFY TABLE", 8},   {12, "REPAIR TABLE", 8},
      {13, "UPGRADE TABLE", 8},  {14, "DROP TABLE", 6},     {15, "RENAME TABLE", 7},
      {16, "CREATE INDEX", 4},   {17, "DROP INDEX", 6},     {18, "START TRANSACTION", -1},
      {19, "ROLLBACK", -1},      {20, "COMMIT", -1},        {21, "BACKUP", 9},
      {22, "RESTORE", 10},       {0, "UNKNOWN", -1},        {23, "UNKNOWN", -1},
      {255, "UNKNOWN", -1},
  };
  for (const Case& c : cases) {
    // Cast to int because a uint8_t is streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(InternalStatementTypeToString(c.kind), c.name);
    std::optional<uint8_t> right = GetStatementKindRight(c.kind);
    // An empty optional becomes -1, which no right uses, so a kind that lost its right cannot be
    // mistaken for one that needs read, 0.
    EXPECT_EQ(right.has_value() ? static_cast<int>(*right) : -1, c.right);
  }
}

}  // namespace
}  // namespace norvex
