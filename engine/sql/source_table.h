#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/plan_texts.h"

namespace norvex {

class TNORVEXQueryManager;

// One table of a statement's FROM list or JOIN clauses, as the grammar leaves it: where it lives, how the
// statement names it, the order it was written in and where. Opening and reading come with the cursor layer.
class TNORVEXSourceTable : public TNORVEXBaseObject {
 public:
  explicit TNORVEXSourceTable(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  // Splits a written name into database and table. "/" and "\" separate alike (written as "/"). A name with
  // a directory keeps the directory as its database ("Memory" for the in-memory directory; on a server the
  // leading and trailing separators removed); a bare name takes the statement's database. The table name
  // loses path and data extension, and becomes the correlation name while none was given.
  void SetTableName(const std::string& value);

  TNORVEXQueryManager* FQueryManager;
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;
  std::string FDatabaseName;
  std::string FTableName;
  std::string FAliasName;
  bool FExclusive = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

// One JOIN clause as written: its type, the table named after JOIN and the ON condition (owned until the
// join optimiser hands it to a join).
class TNORVEXJoinExpression : public TNORVEXBaseObject {
 public:
  explicit TNORVEXJoinExpression(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  TNORVEXJoinType FJoinType = jtNone;
  TNORVEXSourceTable* FTargetTable = nullptr;  // owned by the model's source tables
  TNORVEXExprTree FJoinTokens;
};

}  // namespace norvex
