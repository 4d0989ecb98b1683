#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// How much of a filter or WHERE clause the indexes answer.
enum TNORVEXOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

// Join of two sources in a query plan.
enum TNORVEXJoinType : uint8_t { jtNone = 0, jtInner = 1, jtLeftOuter = 2, jtRightOuter = 3, jtFullOuter = 4 };

// Set operation between two SELECTs.
enum TNORVEXMergeType : uint8_t {
  mtNone = 0,
  mtUnion = 1,
  mtUnionAll = 2,
  mtIntersect = 3,
  mtIntersectAll = 4,
  mtExcept = 5,
  mtExceptAll = 6,
};

// Words of the query plan text. Values outside the enumerations give an empty text.
std::string GetOptimizeLevelText(TNORVEXOptimizeLevel level);
// jtRightOuter and jtFullOuter have no plan text (empty): the planner rewrites them before a plan is written.
std::string GetJoinTypeText(TNORVEXJoinType joinType);
std::string GetMergeTypeText(TNORVEXMergeType mergeType);

// The SQL type name of a native type: "VARCHAR(20)" for a string of data size 21 (string sizes count the
// terminating zero), "DECIMAL(0,2)" for BCD with 2 places, "BYTES(16)", "INTEGER"... An unknown native type
// gives an empty text.
std::string NativeDataTypeToSQLString(uint8_t dataType, uint8_t subType, uint16_t dataSize, int decimals);

}  // namespace norvex
