#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// What the evaluator asks of the object a column or a function node names in FDataSource: a table cursor, or a
// statement's source table that answers through its cursor. Both implement this beside TNORVEXBaseObject, and
// the evaluator finds it by a cross cast; any other object in FDataSource answers nothing (false, 0, no name).
class TNORVEXExprDataSource {
 public:
  virtual ~TNORVEXExprDataSource() = default;

  // True when every search word (stop words ignored) occurs among the words of the value of that column;
  // lengths count characters without a terminator.
  virtual bool TextSearch(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                          int32_t searchLength, const char* value, int32_t valueLength) = 0;
  // The number of occurrences of the search words in the value, by the same word rules.
  virtual int32_t TextOccurs(uint16_t fieldNumber, const std::string& fieldName, const char* searchText,
                             int32_t searchLength, const char* value, int32_t valueLength) = 0;
  // The name of the table, without directory and extension (custom-function parameter names).
  virtual std::string GetDataSourceTableName() = 0;
  // True for a statement's source table: LASTAUTOINC and IDENT_CURRENT answer only there.
  virtual bool IsStatementSourceTable() const = 0;
  // The last auto-increment value of the table.
  virtual int32_t GetLastAutoIncID() = 0;
};

}  // namespace norvex
