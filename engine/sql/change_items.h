#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

class TNORVEXQueryManager;
class TNORVEXSourceTable;

template <typename T>
using TNORVEXOwnedList = std::vector<std::unique_ptr<T>>;

// One assigned column of INSERT or UPDATE. The i-th update field takes the i-th update value. Table, number and
// type are filled at preparation; the grammar leaves the column as written.
class TNORVEXUpdateField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXUpdateField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  TNORVEXSourceTable* FSourceTable = nullptr;  // not owned
  std::string FFieldName;                      // "*" for all columns
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FExpressionLiteral;  // line breaks removed
  TNORVEXExprTree FExpressionTokens;
};

// One value of INSERT ... VALUES or of an UPDATE assignment.
class TNORVEXUpdateValue : public TNORVEXBaseObject {
 public:
  explicit TNORVEXUpdateValue(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FExpressionLiteral;
  TNORVEXExprTree FExpressionTokens;
};

// One key column of an index definition.
class TNORVEXCreateIndexField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXCreateIndexField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FFieldName;
  bool FDescending = false;
  std::string FExpressionLiteral;  // the column with its direction word, as written
  TNORVEXExprTree FExpressionTokens;
};

// One index definition, or one primary-key change of ALTER TABLE. FLine and FColumn place the clause for the
// errors that only preparation can find (unknown columns, primary-key rules).
class TNORVEXCreateIndex : public TNORVEXBaseObject {
 public:
  explicit TNORVEXCreateIndex(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FIndexName;
  TNORVEXOwnedList<TNORVEXCreateIndexField> FFieldsList;  // key order
  bool FUnique = false;
  bool FCaseInsensitive = false;
  uint8_t FCompressionLevel = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
  bool FNoKeyStats = false;
  bool FAddIndex = false;
  bool FRedefineIndex = false;
  bool FDropIndex = false;
  bool FTextIndex = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;
};

// One column definition of CREATE TABLE, or one column change of ALTER TABLE. FDataType is 0 when no type was
// written; the type also stays on the first name's token.
class TNORVEXCreateField : public TNORVEXBaseObject {
 public:
  explicit TNORVEXCreateField(TNORVEXQueryManager* owner) : FQueryManager(owner) {}

  TNORVEXQueryManager* FQueryManager;
  std::string FFieldName;
  std::string FNewFieldName;  // REDEFINE's new name
  uint16_t FFieldNum = 0;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FLength = 0;
  uint8_t FDecimals = 0;
  std::string FDescription;
  bool FDescriptionSet = false;
  bool FRequired = false;
  bool FRequiredSet = false;
  uint8_t FCharCase = 0;  // 0 NOCHANGE, 1 LOWER, 2 UPPER
  bool FCharCaseSet = false;
  uint8_t FCompression = 0;
  bool FCompressionSet = false;
  std::string FMinimumValue;
  bool FMinimumValueSet = false;
  std::string FMaximumValue;
  bool FMaximumValueSet = false;
  std::string FDefaultValue;
  bool FDefaultValueSet = false;
  bool FAddField = false;
  bool FRedefineField = false;
  bool FDropField = false;
  uint16_t FAtPos = 0;  // 1-based; 0 when not written
  std::string FExpressionLiteral;
  TNORVEXExprTree FExpressionTokens;
  std::string FNewExpressionLiteral;  // reserved
  TNORVEXExprTree FNewExpressionTokens;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
};

}  // namespace norvex
