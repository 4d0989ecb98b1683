#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

class TNORVEXQueryManager;
class TNORVEXSourceTable;

// Aggregate kind of a result column.
enum TNORVEXResultCalculation : uint8_t {
  rcNone = 0,
  rcSum = 1,
  rcRunSum = 2,
  rcMin = 3,
  rcMax = 4,
  rcAvg = 5,
  rcStdDev = 6,
  rcStdDevSum = 7,  // used only for conversions
  rcCount = 8,
  rcList = 9,
};

// One select-list item (or an auxiliary hidden column). Owns its two expression trees.
class TNORVEXResultField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXResultField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  // Assigns only a changed name; while no result name is set, a name other than "*" becomes it too.
  void SetFieldName(const std::string& value);

  TNORVEXQueryManager* FQueryManager;
  TNORVEXSourceTable* FSourceTable = nullptr;  // not owned
  std::string FFieldName;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;
  bool FAutoResultName = true;
  uint16_t FResultNum = 0;
  uint8_t FResultDataType = 0;
  uint8_t FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;
  TNORVEXResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0;
  uint16_t FSumNum = 0;
  bool FCountAll = false;
  std::string FListSeparator;
  bool FIsHidden = false;
  bool FIsAggregateExpression = false;
  std::string FExpressionLiteral;
  TNORVEXExprTree FExpressionTokens;
  std::string FResultExpressionLiteral;
  TNORVEXExprTree FResultExpressionTokens;
};

// One ORDER BY item. FFieldNum is the 1-based select column when the item was written as a number, else 0.
class TNORVEXOrderByField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXOrderByField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  bool FDescending = false;
  std::string FExpressionLiteral;
  TNORVEXExprTree FExpressionTokens;
};

// One GROUP BY item, as an ORDER BY item without direction.
class TNORVEXGroupByField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXGroupByField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  std::string FExpressionLiteral;
  TNORVEXExprTree FExpressionTokens;
};

}  // namespace norvex
