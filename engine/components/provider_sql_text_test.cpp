/*
 * Checks the two scans of SQL text against tables of statements and expected answers, with no
 * database or open query behind them. Each case runs alone, and its SQL text is put into the trace
 * so that a failure names the statement. The cases pair readable statements with ones that must
 * give an empty name or no index, among them texts the tokenizer raises on.
 */
#include "engine/components/provider_sql_text.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex {
namespace {

// The first FROM as the engine's SQL reads it: strings, quoted and bracketed names and comments hide the
// word; the table may be parenthesised, quoted, bracketed or carry its database.
TEST(ProviderSQLText, TableAfterTheFirstFrom) {
  struct Case { const char* sql; const char* table; };
  // The scan for FROM does not count parentheses, so the sub-select's inner1 comes before outer1.
  // 12 is no name, and the unclosed string makes the tokenizer raise; both end as "".
  const Case cases[] = {
      {"SELECT * FROM items", "items"},
      {"select a from \"My Items\" where x = 'FROM y'", "My Items"},
      {"SELECT a FROM [Old Items] t ORDER BY a", "Old Items"},
      {"SELECT 'from' AS \"FROM\" FROM  ((parts) JOIN x ON a = b)", "parts"},
      {"SELECT a /* FROM fake */ FROM\r\n  real -- FROM other", "real"},
      {"SELECT (SELECT MAX(a) FROM inner1) FROM outer1", "inner1"},
      {"DELETE FROM Sales\\Orders WHERE ID = :OLD_ID", "Sales\\Orders"},
      {"SELECT * FROM \"Caf\xC3\xA9\"", "Caf\xC3\xA9"},
      {"UPDATE items SET a = 1", ""},
      {"SELECT * FROM", ""},
      {"SELECT * FROM 12", ""},
      {"SELECT 'never closed FROM items", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table);
  }
}

// The ORDER BY of the statement itself (not of a sub-select) as an index definition; column numbers and
// expressions give none.
TEST(ProviderSQLText, IndexFromOrderBy) {
  struct Case { const char* sql; bool found; const char* fields; const char* descFields; TIndexOptions options; };
  const TIndexOptions desc = OptionBit(ixDescending), nocase = OptionBit(ixCaseInsensitive);
  // A word after the list ends it, so "a TOP 5" still gives "a", while the operator in "a + b"
  // rejects the whole order. One bad item is enough: "a, 2" gives no index although "a" could be
  // read.
  const Case cases[] = {
      {"SELECT * FROM t ORDER BY Name", true, "Name", "", 0},
      {"SELECT * FROM t ORDER BY t.Name DESC, \"Qty\" ASC, [Born] DESCENDING NOCASE", true, "Name;Qty;Born",
       "Name;Born", static_cast<TIndexOptions>(desc | nocase)},
      {"select * from t order by a ascending, b", true, "a;b", "", 0},
      {"SELECT * FROM t WHERE a IN (SELECT b FROM u ORDER BY b) ORDER BY c DESC", true, "c", "c", desc},
      {"SELECT * FROM t ORDER BY a TOP 5", true, "a", "", 0},
      {"SELECT * FROM t ORDER BY \"Caf\xC3\xA9\";", true, "Caf\xC3\xA9", "", 0},
      {"SELECT * FROM t WHERE a IN (SELECT b FROM u ORDER BY b)", false, "", "", 0},
      {"SELECT 'ORDER BY x' FROM t -- ORDER BY y", false, "", "", 0},
      {"SELECT * FROM t ORDER BY 2", false, "", "", 0},
      {"SELECT * FROM t ORDER BY a, 2", false, "", "", 0},
      {"SELECT * FROM t ORDER BY UPPER(Name)", false, "", "", 0},
      {"SELECT * FROM t ORDER BY a + b", false, "", "", 0},
      {"SELECT * FROM t ORDER a", false, "", "", 0},
      {"SELECT * FROM t ORDER BY", false, "", "", 0},
      {"SELECT * FROM t ORDER BY \"never closed", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::unique_ptr<TIndexDef> index = GetIndexForOrderBy(c.sql);
    // Stops the test on a mismatch, so the lines below never read through a missing index; an
    // expected absence moves on to the next case.
    ASSERT_EQ(index != nullptr, c.found);
    if (!index) continue;
    EXPECT_EQ(index->Name(), "");
    EXPECT_EQ(index->Fields(), c.fields);
    EXPECT_EQ(index->DescFields(), c.descFields);
    EXPECT_EQ(index->Options(), c.options);
  }
}

}  // namespace
}  // namespace norvex
