// Filters end to end (text, parse, verify, build, evaluate) over an in-memory row set select the rows SQLite
// selects with the same WHERE clause.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/expr/expr_row_set_test_support.h"
#include "engine/foundation/expr/expr_test_support.h"

namespace norvex {
namespace test {
namespace {

TEST(FilterAgainstSqlite, SameRows) {
  // Declared first and not named again: it is there for its lifetime, which spans everything
  // declared after it.
  TTestExprServices services;
  TFilterRowSet rows(MakeFilterRows(400, 20261213));
  // SQLite is loaded from the same row objects, so a difference in the selected rows comes from
  // the filter and not from the data.
  TSqliteRows sqlite(rows.Rows);
  struct Case {
    const char* filter;
    const char* where;  // null: the filter's own text
  };
  // Texts that mean the same in both dialects are written once. A separate WHERE is given where
  // the spelling differs, as with MOD(Amount, 7) and Amount % 7, or IF and CASE WHEN. The Qty
  // cases with 100000 exercise constants outside a 16-bit range, which must select as if no
  // clamping took place.
  const Case cases[] = {
      {"Amount > 50", nullptr},
      {"Amount BETWEEN 10 AND 20", nullptr},
      {"Amount NOT BETWEEN 10 AND 90", nullptr},
      {"Amount IN (1, 5, 7, 50)", nullptr},
      {"Amount NOT IN (1, 5, 7, 50)", nullptr},
      {"Name = 'ab'", nullptr},
      {"Name <> 'ab'", nullptr},
      {"Name > 'b'", nullptr},
      {"Name <= 'Ab'", nullptr},
      {"Name LIKE 'ab%'", nullptr},
      {"Name LIKE 'A%'", nullptr},
      {"Name NOT LIKE 'a%'", nullptr},
      {"Name LIKE '%c'", nullptr},
      {"Name LIKE 'a_c%'", nullptr},
      {"Name LIKE '%b%c%'", nullptr},
      {"Name LIKE 'abc%%'", nullptr},
      {"Name LIKE '%'", nullptr},
      {"Amount + Qty * 2 > 100", nullptr},
      {"Price < 12.5 AND Amount <> 3", nullptr},
      {"NOT (Amount < 40) OR Name = 'abc'", nullptr},
      {"(Amount < 10 OR Amount > 90) AND Qty >= 0", nullptr},
      {"Price * 4 = Amount", nullptr},
      {"Price - Amount / 4.0 > 1.5", nullptr},
      {"UPPER(Name) = 'ABC'", nullptr},
      {"LOWER(Name) LIKE 'ab%'", nullptr},
      {"UPPER(Name) IN (UPPER('ab'), UPPER('c'))", nullptr},
      {"SUBSTRING(Name FROM 2 FOR 2) = 'bc'", "substr(Name, 2, 2) = 'bc'"},
      {"LENGTH(Name) > 3", nullptr},
      {"ABS(Amount - 50) < 10", nullptr},
      {"MOD(Amount, 7) = 3", "Amount % 7 = 3"},
      {"POSITION('b' IN Name) = 2", "instr(Name, 'b') = 2"},
      {"REPLACE('b' WITH 'x' IN Name) = 'axc'", "replace(Name, 'b', 'x') = 'axc'"},
      {"TRIM(BOTH 'a' FROM Name) = 'bc'", "trim(Name, 'a') = 'bc'"},
      {"CASE WHEN Amount > 50 THEN 1 ELSE 0 END = 1", nullptr},
      {"CASE Qty WHEN 3 THEN 'x' ELSE Name END = 'ab'", nullptr},
      {"IF(Amount > 50 THEN Qty ELSE -Qty) > 0", "(CASE WHEN Amount > 50 THEN Qty ELSE -Qty END) > 0"},
      {"COALESCE(Amount, 0) > 10", nullptr},
      {"ROUND(Price, 0) = 5", "round(Price, 0) = 5"},
      {"Qty < 100000", nullptr},
      {"Qty > 100000", nullptr},
      {"Qty >= -100000", nullptr},
      {"Qty = 100000", nullptr},
      {"Qty <> 100000", nullptr},
      {"Qty IN (100000, 3, -5)", nullptr},
      {"Qty BETWEEN 40000 AND 50000", nullptr},
      {"Qty BETWEEN -100000 AND 0", nullptr},
      {"Amount = 2 * 3 + 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    try {
      TNORVEXExprTree filter = rows.Compile(c.filter);
      // The whole selections are compared, so a missing row and an extra row both fail the case.
      EXPECT_EQ(rows.Select(filter.get()), sqlite.Select(c.where != nullptr ? c.where : c.filter));
    } catch (const TRaisedExprError& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

// Filters over NULLs follow the engine's rules, not SQL's: two NULLs are equal, one NULL is unequal, and
// ordering comparisons of non-text operands with one NULL are false (with two, >= and <= are true).
TEST(FilterNulls, EngineRules) {
  TTestExprServices services;
  // One row is enough, because the field callback below replaces its Amount with NULL whatever was
  // generated.
  TFilterRowSet rows(MakeFilterRows(1, 1));
  struct Case {
    const char* filter;
    bool selected;
  };
  // Amount >= NULL is true because both sides are NULL and so count as equal, while Amount <= 5
  // has one NULL and is false. Amount + NULL and Amount / 0 both yield NULL here, which then
  // equals the NULL on the right.
  const Case cases[] = {
      {"Amount = NULL", true},     {"Amount <> NULL", false},   {"Amount > NULL", false},
      {"Amount >= NULL", true},    {"Amount > 5", false},       {"Amount <= 5", false},
      {"Amount <> 5", true},   {"NULL = NULL", true},       {"Amount + NULL = NULL", true},
      {"Amount / 0 = NULL", true}, {"Amount IN (NULL)", true},  {"Name LIKE NULL", false},
      {"Name NOT LIKE NULL", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    try {
      // Amount is NULL in this row; Name is a value.
      TNORVEXExprTree filter = rows.Compile(c.filter);
      bool selected = false;
      // Wraps the row set's own field evaluator. It captures nothing and works from its parameters
      // alone.
      auto nullAmount = [](TNORVEXBaseObject* client, void* record, TNORVEXExprToken* token) {
        // The normal evaluator runs first: it fills Name with its real value, and the NULL written
        // afterwards for Amount is not overwritten.
        bool result = TFilterRowSet::EvaluateField(client, record, token);
        if (token->FFieldNumber == 2) {
          token->FIsNull = true;
          // Clears the four value bytes as well as setting the flag, so the row's number does not
          // stay behind in a token marked NULL. SetNullResult leaves a null call in the same
          // state.
          std::memset(token->Value(), 0, 4);
        }
        return result;
      };
      // Evaluates the filter directly instead of through rows.Select, since that is where the
      // replacement callback can be passed in. The answer is then read from the root token.
      EvaluateExpressionToken(filter.get(), nullptr, &rows, 0, nullAmount);
      selected = GetNative<uint16_t>(filter->Value()) != 0;
      EXPECT_EQ(selected, c.selected);
    } catch (const TRaisedExprError& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
