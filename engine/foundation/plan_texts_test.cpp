/*
 * Pins the exact plan words and SQL type names, including the empty texts for values that have
 * none. Both tests are table checks, so a new enumerator or type code needs a new entry here.
 */
#include "engine/foundation/plan_texts.h"

#include <gtest/gtest.h>


namespace norvex {
namespace {

TEST(PlanTexts, EnumerationTexts) {
  EXPECT_EQ(GetOptimizeLevelText(olNone), "UN-OPTIMIZED");
  EXPECT_EQ(GetOptimizeLevelText(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(GetOptimizeLevelText(olFull), "OPTIMIZED");
  EXPECT_EQ(GetJoinTypeText(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(GetJoinTypeText(jtInner), "INNER JOIN");
  EXPECT_EQ(GetJoinTypeText(jtLeftOuter), "LEFT OUTER JOIN");
  EXPECT_EQ(GetJoinTypeText(jtRightOuter), "");
  EXPECT_EQ(GetJoinTypeText(jtFullOuter), "");
  // Indexed by the enumeration's numeric value, so the order must follow TNORVEXMergeType:
  // merges[3] is the text of mtIntersect.
  const char* merges[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  for (int m = 0; m <= 6; ++m) EXPECT_EQ(GetMergeTypeText(static_cast<TNORVEXMergeType>(m)), merges[m]) << m;
}

TEST(PlanTexts, NativeDataTypeToSQLString) {
  struct Case { uint8_t type, subType; uint16_t size; int decimals; const char* text; };
  // Sizes matter only for strings, BYTES and VARBYTES, and decimals only for type 8: MONEY ignores
  // its 2. The last row holds codes without a case.
  const Case cases[] = {
      {1, 0, 21, 0, "VARCHAR(20)"},  {1, 31, 21, 0, "CHAR(20)"},     {1, 32, 11, 0, "WIDECHAR(10)"},
      {1, 50, 39, 0, "GUID"},        {2, 0, 4, 0, "DATE"},           {3, 22, 10, 0, "MEMO"},
      {3, 26, 10, 0, "GRAPHIC"},     {3, 0, 10, 0, "BLOB"},          {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},      {6, 29, 4, 0, "AUTOINC"},       {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 2, "MONEY"},        {7, 0, 8, 0, "FLOAT"},          {8, 0, 34, 2, "DECIMAL(0,2)"},
      {9, 0, 16, 0, "BYTES(16)"},    {10, 0, 4, 0, "TIME"},          {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},         {15, 0, 300, 0, "VARBYTES(300)"}, {18, 0, 8, 0, "LARGEINT"},
      {13, 0, 8, 0, ""},             {0, 0, 0, 0, ""},               {255, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The left side is a std::string, so the characters are compared, not the pointers.
    EXPECT_EQ(NativeDataTypeToSQLString(c.type, c.subType, c.size, c.decimals), c.text);
  }
}

}  // namespace
}  // namespace norvex
