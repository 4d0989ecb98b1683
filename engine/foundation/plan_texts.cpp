/*
 * Turns plan enumerations and native field type codes into the words of a query plan and into SQL
 * type names. Each function is a switch on its arguments alone and keeps no state, so calls need
 * no order. A value without a text ends in an empty string, not an error.
 */
#include "engine/foundation/plan_texts.h"

namespace norvex {

std::string GetOptimizeLevelText(TNORVEXOptimizeLevel level) {
  switch (level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  // Reached by a value cast from outside the enumeration. With no default above, compilers can
  // warn about an enumerator left without a case.
  return std::string();
}

std::string GetJoinTypeText(TNORVEXJoinType joinType) {
  switch (joinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    case jtRightOuter:
    case jtFullOuter: break;
  }
  return std::string();
}

std::string GetMergeTypeText(TNORVEXMergeType mergeType) {
  switch (mergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    case mtNone: break;
  }
  return std::string();
}

std::string NativeDataTypeToSQLString(uint8_t dataType, uint8_t subType, uint16_t dataSize, int decimals) {
  // Native type and subtype codes as stored in field definitions.
  const std::string stringLength = std::to_string(static_cast<int>(dataSize) - 1);
  // Byte types show the full size, with no terminator taken off: 16 gives BYTES(16), while a
  // string of 21 gives CHAR(20).
  const std::string size = std::to_string(dataSize);
  switch (dataType) {
    case 1:  // string
      switch (subType) {
        case 31: return "CHAR(" + stringLength + ")";
        case 32: return "WIDECHAR(" + stringLength + ")";
        case 50: return "GUID";
        // An unlisted subtype falls back to the plain type, here and for BLOB, INTEGER and FLOAT
        // below.
        default: return "VARCHAR(" + stringLength + ")";
      }
    case 2: return "DATE";
    case 3:  // BLOB
      switch (subType) {
        case 22: return "MEMO";
        case 26: return "GRAPHIC";
        default: return "BLOB";
      }
    case 4: return "BOOLEAN";
    case 5: return "SMALLINT";
    case 6: return subType == 29 ? "AUTOINC" : "INTEGER";
    case 7: return subType == 21 ? "MONEY" : "FLOAT";
    // The only use of decimals; the first figure is a fixed 0.
    case 8: return "DECIMAL(0," + std::to_string(decimals) + ")";
    case 9: return "BYTES(" + size + ")";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "WORD";
    case 15: return "VARBYTES(" + size + ")";
    case 18: return "LARGEINT";
    default: return std::string();
  }
}

}  // namespace norvex
