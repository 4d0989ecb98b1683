#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base_object.h"

namespace norvex {

class TNORVEXExprToken;

// What the expression language needs of an SQL query (the SQL engine's query manager implements it): the
// verifier registers the table that LASTAUTOINC and IDENT_CURRENT name, and the evaluator runs the sub-select
// of IN and NOT IN. The verifier recognises a query in its field client data, the evaluator in the sub-select
// token's FSourceObject.
class TNORVEXExprQuery {
 public:
  virtual ~TNORVEXExprQuery() = default;

  // Creates a source table of the query for the named table, appends it to the query's extra tables (the query
  // owns and frees it) and answers it.
  virtual TNORVEXBaseObject* CreateExtraSourceTable(const std::string& tableName) = 0;

  // Builds (the first time) or refreshes the sub-select filter of this query's result cursor for the IN node
  // and activates it.
  virtual void BuildSubSelectFilter(TNORVEXExprToken* subSelectIn) = 0;

  // The number of records visible through the result cursor.
  virtual uint32_t GetResultRecordCount() = 0;
};

}  // namespace norvex
