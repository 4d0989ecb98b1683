/*
 * Checks the SELECT grammar by turning query texts into models or errors and comparing them with
 * written expectations. Describe flattens a finished model, with its merge partners and
 * sub-selects, into indented lines, so one string comparison covers the fields it prints; other
 * tests look at chosen fields directly. Texts go through a TTestStatementOwner, whose Parse gives
 * back the model and whose Failure gives back the error, with code 0 when the text is good. The
 * last test feeds random word sequences and checks where the errors point.
 */
#include <cstring>
#include <random>
#include <sstream>

#include "engine/sql/sql_test_support.h"

namespace norvex {
namespace test {
namespace {

// The name carries its own leading space and a false flag gives an empty string, so calls can be
// chained and unset flags leave no trace in the line.
std::string Flag(const char* name, bool value) { return value ? std::string(" ") + name : std::string(); }

// Every field the SELECT grammar fills, one line per item; fields still at their defaults are left out.
std::string Describe(const TNORVEXQueryManager& q, const std::string& indent = "") {
  // The indent goes before each line of a model and grows with the nesting, so a column of a union
  // partner inside a sub-select starts with "sub:" followed by "merge:".
  std::ostringstream out;
  // Kinds are cast to int because a byte-sized value would print as a character. The words where
  // and having need both the flag and the expression tree, so a flag without its tree shows up as
  // a missing word.
  out << indent << "kind " << int(q.FQueryType) << " text [" << q.FStatementText << "]"
      << Flag("parens", q.FUsingParentheses) << Flag("live", q.FWantLiveResult)
      << Flag("distinct", q.FDistinctResult) << Flag("all", q.FSelectAllColumns) << Flag("identity", q.FIdentityOnly)
      << Flag("joined", q.FJoinedResult) << Flag("where", q.FHasWhereExpression && q.FWhereExpressionTokens)
      << Flag("grouped", q.FGroupedResult) << Flag("having", q.FHasHavingExpression && q.FHavingResult &&
                                                                 q.FHavingExpressionTokens)
      << Flag("ordered", q.FOrderedResult) << Flag("autoorder", q.FAutoOrderedResult)
      << Flag("nocase", q.FOrderByCaseInsensitive) << Flag("expressions", q.FHasExpressions)
      << Flag("aggregates", q.FHasAggregateCalcs) << Flag("avgs", q.FHasAvgs) << Flag("stddevs", q.FHasStdDevs)
      << Flag("runsums", q.FHasRunSums) << Flag("nojoinoptimize", q.FNoJoinOptimizations)
      << Flag("joinoptimizecosts", q.FJoinOptimizeCosts) << Flag("nowherejoins", q.FNoWhereJoins);
  // stNone and mtNone are the values of a plain statement, so these words mark nested models:
  // subselect 2 is a sub-select in a condition, merge 1 a UNION partner.
  if (q.FSubSelectType != stNone) out << " subselect " << int(q.FSubSelectType);
  if (q.FMergeType != mtNone) out << " merge " << int(q.FMergeType);
  if (!q.FResultTableName.empty()) out << " into " << q.FResultTableName;
  if (q.FTopRows != -1) out << " top " << q.FTopRows;
  // The flag is tested, not the value: LOCALE CODE 0 stores the same number that an untouched
  // model holds.
  if (q.FLocaleIDSet) out << " locale " << q.FLocaleID;
  if (q.FEncryptedSet) out << " encrypted " << q.FEncrypted << " [" << q.FEncryptionPassword << "]";
  out << "\n";
  auto column = [&](const TNORVEXResultField& f, const char* what) {
    out << indent << "  " << what << " [" << f.FExpressionLiteral << "] name [" << f.FResultName << "]"
        << Flag("auto", f.FAutoResultName) << " field [" << f.FAliasName << "." << f.FFieldName << "]"
        << Flag("expr", f.FIsExpression) << Flag("aggexpr", f.FIsAggregateExpression);
    if (f.FCalculationType != rcNone) out << " calc " << int(f.FCalculationType);
    if (f.FCalculationType == rcList) out << " sep [" << f.FListSeparator << "]";
    // Printed for a column named in the text. Together with the missing word auto it shows that b
    // AS x and the short form c y are treated alike.
    if (f.FResultExpressionTokens) out << " as [" << f.FResultExpressionTokens->FFieldName << "]";
    out << "\n";
  };
  for (const auto& f : q.FResultFields) column(*f, "column");
  // Hidden columns hold the aggregate calls found inside larger expressions: SUM(a)/COUNT(*) adds
  // SUM(a) and COUNT(*) here.
  for (const auto& f : q.FHiddenResultFields) column(*f, "hidden");
  for (const auto& t : q.FSourceTables) {
    out << indent << "  table " << t->FOutputOrder << " [" << t->FDatabaseName << "] [" << t->FTableName << "] ["
        << t->FAliasName << "] at " << t->FLine << ":" << t->FColumn << Flag("exclusive", t->FExclusive) << "\n";
  }
  for (const auto& j : q.FJoinExpressions) {
    // The target is reached through the join's own pointer, so a wrong link into the table list
    // would show as a wrong alias.
    out << indent << "  join " << int(j->FJoinType) << " [" << j->FTargetTable->FAliasName << "]"
        << Flag("on", j->FJoinTokens != nullptr) << "\n";
  }
  for (const auto& g : q.FGroupByFields) {
    out << indent << "  group [" << g->FExpressionLiteral << "] [" << g->FAliasName << "." << g->FFieldName << "] "
        << g->FFieldNum << "\n";
  }
  for (const auto& o : q.FOrderByFields) {
    out << indent << "  order [" << o->FExpressionLiteral << "] [" << o->FAliasName << "." << o->FFieldName << "] "
        << o->FFieldNum << Flag("desc", o->FDescending) << "\n";
  }
  for (const auto& m : q.FMergeQueries) {
    // This has to be an EXPECT: googletest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(m->FParentQuery, &q);
    out << Describe(*m, indent + "  merge: ");
  }
  for (const auto& s : q.FSubQueries) {
    EXPECT_EQ(s->FParentQuery, &q);
    out << Describe(*s, indent + "  sub: ");
  }
  return out.str();
}

// googletest builds a new fixture for each test, so the owner starts fresh there but is shared by
// the texts within one test. State left over from one text would show in the next result.
class SelectGrammar : public ::testing::Test {
 protected:
  std::string Model(const std::string& text) { return Describe(Owner.Parse(text)); }
  TTestStatementOwner Owner;
};

// Compares whole descriptions, so a clause that also sets a field it should not touch fails here:
// the extra word or line breaks the equality.
TEST_F(SelectGrammar, TextsToModel) {
  struct Case {
    const char* text;
    const char* model;
  };
  // In "table 1 [/data/db] [T] [T] at 1:28" the parts are output order, database, name, alias,
  // then line and column of the name. Joins 1, 2 and 3 are inner, left and right; merges 1, 2, 4
  // and 5 are UNION, UNION ALL, INTERSECT ALL and EXCEPT; calc 1 is SUM, 8 COUNT and 9 LIST. The
  // statement text starts at the word SELECT, so a parenthesis opened before it is absent while
  // the closing one stays.
  const Case cases[] = {
      {"select a, b AS x, c y from T",
       "kind 1 text [select a, b AS x, c y from T]\n"
       "  column [a] name [a] auto field [.a]\n"
       "  column [b] name [x] field [.b] as [x]\n"
       "  column [c] name [y] field [.c] as [y]\n"
       "  table 1 [/data/db] [T] [T] at 1:28\n"},
      {"SELECT * FROM t;",
       "kind 1 text [SELECT * FROM t] all\n"
       "  column [*] name [] auto field [.*]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"},
      {"SELECT DISTINCT t.a FROM \"My Table\" t, [u] WHERE t.a = u.b AND u.c = ? ORDER BY 1 DESC, a NOCASE TOP 10 "
       "LOCALE CODE 0 NOJOINOPTIMIZE NOWHEREJOINS",
       "kind 1 text [SELECT DISTINCT t.a FROM \"My Table\" t, [u] WHERE t.a = u.b AND u.c = ? ORDER BY 1 DESC, a "
       "NOCASE TOP 10 LOCALE CODE 0 NOJOINOPTIMIZE NOWHEREJOINS] distinct joined where ordered nocase "
       "nojoinoptimize nowherejoins top 10 locale 0\n"
       "  column [t.a] name [a] auto field [t.a]\n"
       "  table 1 [/data/db] [My Table] [t] at 1:26\n"
       "  table 2 [/data/db] [u] [u] at 1:40\n"
       "  order [1 DESC] [.] 1 desc\n"
       "  order [a] [.a] 0\n"},
      {"SELECT a FROM t LOCALE \"ANSI Standard\"",
       "kind 1 text [SELECT a FROM t LOCALE \"ANSI Standard\"] locale 0\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"},
      {"SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a RIGHT JOIN w ON u.b = w.b",
       "kind 1 text [SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a RIGHT JOIN w ON u.b = w.b] joined\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  table 2 [/data/db] [u] [u] at 1:33\n"
       "  table 3 [/data/db] [w] [w] at 1:59\n"
       "  join 2 [u] on\n"
       "  join 3 [w] on\n"},
      {"SELECT a FROM ((t INNER JOIN u ON t.a = u.a) LEFT JOIN w ON w.b = u.b)",
       "kind 1 text [SELECT a FROM ((t INNER JOIN u ON t.a = u.a) LEFT JOIN w ON w.b = u.b)] joined\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:17\n"
       "  table 2 [/data/db] [u] [u] at 1:30\n"
       "  table 3 [/data/db] [w] [w] at 1:56\n"
       "  join 1 [u] on\n"
       "  join 2 [w] on\n"},
      {"(SELECT a FROM t) UNION ALL (SELECT b FROM u)",
       "kind 1 text [SELECT a FROM t) UNION ALL (SELECT b FROM u)] parens\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:16\n"
       "  merge: kind 1 text [SELECT b FROM u)] parens live merge 2\n"
       "  merge:   column [b] name [b] auto field [.b]\n"
       "  merge:   table 1 [/data/db] [u] [u] at 1:44\n"},
      {"SELECT a FROM t UNION SELECT a FROM u INTERSECT ALL SELECT a FROM w EXCEPT DISTINCT SELECT a FROM x "
       "ORDER BY 1 TOP 5",
       "kind 1 text [SELECT a FROM t UNION SELECT a FROM u INTERSECT ALL SELECT a FROM w EXCEPT DISTINCT SELECT a "
       "FROM x ORDER BY 1 TOP 5] ordered top 5\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  order [1] [.] 1\n"
       "  merge: kind 1 text [SELECT a FROM u] live merge 1\n"
       "  merge:   column [a] name [a] auto field [.a]\n"
       "  merge:   table 1 [/data/db] [u] [u] at 1:37\n"
       "  merge: kind 1 text [SELECT a FROM w] live merge 4\n"
       "  merge:   column [a] name [a] auto field [.a]\n"
       "  merge:   table 1 [/data/db] [w] [w] at 1:67\n"
       "  merge: kind 1 text [SELECT a FROM x] live merge 5\n"
       "  merge:   column [a] name [a] auto field [.a]\n"
       "  merge:   table 1 [/data/db] [x] [x] at 1:99\n"},
      {"SELECT a FROM t UNION SELECT a FROM u TOP 5",
       "kind 1 text [SELECT a FROM t UNION SELECT a FROM u TOP 5]\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  merge: kind 1 text [SELECT a FROM u TOP 5] live merge 1 top 5\n"
       "  merge:   column [a] name [a] auto field [.a]\n"
       "  merge:   table 1 [/data/db] [u] [u] at 1:37\n"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
       "kind 1 text [SELECT a FROM t WHERE a IN (SELECT b FROM u)] where\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  sub: kind 1 text [SELECT b FROM u] live ordered autoorder subselect 2\n"
       "  sub:   column [b] name [b] auto field [.b]\n"
       "  sub:   table 1 [/data/db] [u] [u] at 1:43\n"
       "  sub:   order [1] [.] 1\n"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b DESC)",
       "kind 1 text [SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b DESC)] where\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  sub: kind 1 text [SELECT b FROM u ORDER BY b DESC] live ordered subselect 2\n"
       "  sub:   column [b] name [b] auto field [.b]\n"
       "  sub:   table 1 [/data/db] [u] [u] at 1:43\n"
       "  sub:   order [b DESC] [.b] 0 desc\n"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM w ORDER BY 2)",
       "kind 1 text [SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM w ORDER BY 2)] where\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"
       "  sub: kind 1 text [SELECT b FROM u UNION SELECT c FROM w ORDER BY 2] live ordered autoorder subselect 2\n"
       "  sub:   column [b] name [b] auto field [.b]\n"
       "  sub:   table 1 [/data/db] [u] [u] at 1:43\n"
       "  sub:   order [1] [.] 1\n"
       "  sub:   order [2] [.] 2\n"
       "  sub:   merge: kind 1 text [SELECT c FROM w] live merge 1\n"
       "  sub:   merge:   column [c] name [c] auto field [.c]\n"
       "  sub:   merge:   table 1 [/data/db] [w] [w] at 1:65\n"},
      {"SELECT @@IDENTITY", "kind 1 text [SELECT @@IDENTITY] identity\n"},
      {"SELECT a FROM t ENCRYPTED WITH ''",
       "kind 1 text [SELECT a FROM t ENCRYPTED WITH ''] encrypted 0 []\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"},
      {"SELECT a FROM t TOP 3 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS NOWHEREJOINS",
       "kind 1 text [SELECT a FROM t TOP 3 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS "
       "NOWHEREJOINS] nojoinoptimize joinoptimizecosts nowherejoins top 3 locale 0 encrypted 1 [pw]\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [/data/db] [t] [t] at 1:15\n"},
      {"SELECT SUM(x), COUNT(*), SUM(a)/COUNT(*) AS r, LIST(n, ';') FROM t",
       "kind 1 text [SELECT SUM(x), COUNT(*), SUM(a)/COUNT(*) AS r, LIST(n, ';') FROM t] expressions aggregates\n"
       "  column [SUM(x)] name [] auto field [.x] calc 1\n"
       "  column [COUNT(*)] name [] auto field [.*] calc 8\n"
       "  column [SUM(a)/COUNT(*)] name [r] field [.] expr aggexpr as [r]\n"
       "  column [LIST(n, ';')] name [] auto field [.n] calc 9 sep [;]\n"
       "  hidden [SUM(a)] name [] auto field [.a] calc 1\n"
       "  hidden [COUNT(*)] name [] auto field [.*] calc 8\n"
       "  table 1 [/data/db] [t] [t] at 1:66\n"},
      {"SELECT ALL AVG(x), STDDEV(y), RUNSUM(z + 1), LIST(n), a || 'x' FROM t GROUP BY a, t.b HAVING SUM(x) > 1",
       "kind 1 text [SELECT ALL AVG(x), STDDEV(y), RUNSUM(z + 1), LIST(n), a || 'x' FROM t GROUP BY a, t.b HAVING "
       "SUM(x) > 1] grouped having expressions aggregates avgs stddevs runsums\n"
       "  column [AVG(x)] name [] auto field [.x] calc 5\n"
       "  column [STDDEV(y)] name [] auto field [.y] calc 6\n"
       "  column [RUNSUM(z + 1)] name [] auto field [.] expr calc 2\n"
       "  column [LIST(n)] name [] auto field [.n] calc 9 sep [,]\n"
       "  column [a || 'x'] name [] auto field [.] expr\n"
       "  table 1 [/data/db] [t] [t] at 1:69\n"
       "  group [a] [.a] 0\n"
       "  group [t.b] [t.b] 0\n"},
      {"SELECT a INTO \"Result\" FROM db\\t AS x EXCLUSIVE, u",
       "kind 1 text [SELECT a INTO \"Result\" FROM db\\t AS x EXCLUSIVE, u] joined into Result\n"
       "  column [a] name [a] auto field [.a]\n"
       "  table 1 [db] [t] [x] at 1:29 exclusive\n"
       "  table 2 [/data/db] [u] [u] at 1:50\n"},
      // The programs' own statements, names as they stand.
      {"SELECT Count(*) AS \"Total\" FROM Permissions\nWHERE \"Group Number\" = 3\nAND \"Operation\" = 2",
       "kind 1 text [SELECT Count(*) AS \"Total\" FROM Permissions\nWHERE \"Group Number\" = 3\nAND \"Operation\" = "
       "2] where aggregates\n"
       "  column [Count(*)] name [Total] field [.*] calc 8 as [Total]\n"
       "  table 1 [/data/db] [Permissions] [Permissions] at 1:33\n"},
      {"SELECT COUNT(*) AS Staff_Total FROM \"Staff\" T1, \"Groups\" T2\nWHERE T1.\"Security Group\" = "
       "T2.\"Number\"\nAND (T1.\"Password\" IS NOT NULL) AND (T2.\"Description\" = 'Administrator')",
       "kind 1 text [SELECT COUNT(*) AS Staff_Total FROM \"Staff\" T1, \"Groups\" T2\nWHERE T1.\"Security Group\" = "
       "T2.\"Number\"\nAND (T1.\"Password\" IS NOT NULL) AND (T2.\"Description\" = 'Administrator')] joined where "
       "aggregates\n"
       "  column [COUNT(*)] name [Staff_Total] field [.*] calc 8 as [Staff_Total]\n"
       "  table 1 [/data/db] [Staff] [T1] at 1:37\n"
       "  table 2 [/data/db] [Groups] [T2] at 1:49\n"},
      {"SELECT COUNT(*) AS Total FROM Staff WHERE \"Security Group\" = 5",
       "kind 1 text [SELECT COUNT(*) AS Total FROM Staff WHERE \"Security Group\" = 5] where aggregates\n"
       "  column [COUNT(*)] name [Total] field [.*] calc 8 as [Total]\n"
       "  table 1 [/data/db] [Staff] [Staff] at 1:31\n"},
      {"SELECT * FROM Groups WHERE \"Number\" <> 3",
       "kind 1 text [SELECT * FROM Groups WHERE \"Number\" <> 3] all where\n"
       "  column [*] name [] auto field [.*]\n"
       "  table 1 [/data/db] [Groups] [Groups] at 1:15\n"},
      {"SELECT  \"Code\", \"Name\"\nFROM \"Store\"\nWHERE ( UPPER(\"Name\" )  LIKE '%AB%')\nORDER BY \"Name\" DESC",
       "kind 1 text [SELECT  \"Code\", \"Name\"\nFROM \"Store\"\nWHERE ( UPPER(\"Name\" )  LIKE '%AB%')\nORDER BY "
       "\"Name\" DESC] where ordered\n"
       "  column [\"Code\"] name [Code] auto field [.Code]\n"
       "  column [\"Name\"] name [Name] auto field [.Name]\n"
       "  table 1 [/data/db] [Store] [Store] at 2:6\n"
       "  order [\"Name\" DESC] [.Name] 0 desc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Model(c.text), c.model);
  }
}

// Neither the semicolon nor a comment after it belongs to the model. Describe prints the statement
// text as well, so equality also shows that the text ends before the terminator and the blank in
// front of it.
TEST_F(SelectGrammar, TerminatorReadsAlike) {
  for (const char* text : {"SELECT * FROM t", "SELECT a, b x FROM t WHERE a = 1 ORDER BY 2 TOP 3"}) {
    SCOPED_TRACE(text);
    std::string without = Model(text);
    EXPECT_EQ(Model(std::string(text) + ";"), without);
    EXPECT_EQ(Model(std::string(text) + " ; -- done"), without);
  }
}

const char kKinds[] =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, "
    "UPGRADE, START, ROLLBACK, or COMMIT";

// Two shapes of message recur: Missing X when the text ends too early, and Expected X but instead
// found Y when another token stands there. An error at the end has the column just past the text:
// SELECT a t is 10 characters long, and Missing FROM is placed at column 11.
TEST_F(SelectGrammar, BadTextsToMessageAndPosition) {
  // Rows that fail before the statement kind is settled end in the bare words "in SQL statement";
  // the others add this part. It begins with a blank, so the Invalid expression messages, whose
  // first half ends in one, contain two in a row.
  const std::string c = " in SELECT SQL statement";
  const std::string kinds = kKinds;
  struct Row {
    std::string text;
    std::string message;
    int32_t line;
    int32_t column;
    int32_t lineOffset = 1;
    int32_t columnOffset = 1;
  };
  // For a duplicate table the position is that of the earlier table, not of the repeated one: in
  // SELECT a FROM t, T the second name stands at column 18, but 15 is expected. A refused word
  // such as FULL or a nested INTO is marked at the word itself.
  const Row rows[] = {
      {"", "Missing " + kinds + " in SQL statement", 1, 1},
      {"SELEC a FROM t", "Expected " + kinds + " but instead found SELEC in SQL statement", 1, 1},
      {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
      {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
      {"ALTER INDEX i", "Expected TABLE but instead found INDEX in SQL statement", 1, 7},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
      {"(INSERT INTO t", "Expected SELECT but instead found INSERT in SQL statement", 1, 2},
      {"SELECT a FROM t u v", "Expected end of statement but instead found v" + c, 1, 19},
      {"SELECT a FROM t u v", "Expected end of statement but instead found v" + c, 3, 23, 3, 5},
      {"SELECT a\nFROM t t2 x", "Expected end of statement but instead found x" + c, 4, 11, 3, 5},
      {"SELECT a FROM t; x", "Expected end of statement but instead found x" + c, 1, 18},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u", "Expected end of statement but instead found UNION" + c,
       1, 28},
      {"SELECT a FROM t LEFT JOIN u ON t.a = u.a FULL JOIN w ON u.a = w.a", "Invalid expression FULL found " + c, 1,
       42},
      {"SELECT a FROM t FULL JOIN u ON x = y", "Invalid expression FULL found " + c, 1, 17},
      {"SELECT a FROM t, T", "Duplicate table or table correlation name T" + c, 1, 15},
      {"SELECT a FROM t x, u X", "Duplicate table or table correlation name X" + c, 1, 15},
      {"SELECT a FROM t JOIN t ON t.a = t.b", "Duplicate table or table correlation name t" + c, 1, 15},
      {"SELECT a FROM (t LEFT JOIN u ON t.a = u.a", "Missing )" + c, 1, 42},
      {"SELECT a FROM ((t LEFT JOIN u ON t.a = u.a) x", "Expected ) but instead found x" + c, 1, 45},
      {"SELECT a INTO x FROM t WHERE a IN (SELECT b INTO y FROM u)", "Invalid expression INTO found " + c, 1, 45},
      {"SELECT a FROM t LOCALE CODE 0 TOP 5", "Expected end of statement but instead found TOP" + c, 1, 31},
      {"SELECT @@IDENTITY x", "Expected end of statement but instead found x" + c, 1, 19},
      {"SELECT ? FROM t", "Invalid expression ? found " + c, 1, 8},
      {"SELECT a FROM t ORDER BY UPPER(a)",
       "Expected column name, or constant value but instead found UPPER" + c, 1, 26},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b UNION SELECT c FROM w)",
       "Expected ) but instead found UNION" + c, 1, 56},
      {"SELECT a FROM t AS", "Missing table correlation name" + c, 1, 19},
      {"SELECT a FROM t TOP -1", "Expected Integer but instead found -" + c, 1, 21},
      {"SELECT a FROM t TOP 2147483648", "Expected Integer but instead found 2147483648" + c, 1, 21},
      {"SELECT a FROM t LOCALE CODE 77777", "Expected locale code but instead found 77777" + c, 1, 29},
      {"SELECT a FROM t LOCALE Klingon", "Expected locale constant but instead found Klingon" + c, 1, 24},
      {"SELECT a FROM t ENCRYPTED 'x'", "Expected WITH but instead found 'x'" + c, 1, 27},
      {"SELECT a FROM t ENCRYPTED WITH x", "Expected String but instead found x" + c, 1, 32},
      {"SELECT a FROM t GROUP a", "Expected BY but instead found a" + c, 1, 23},
      {"SELECT a FROM t ORDER a", "Expected BY but instead found a" + c, 1, 23},
      {"SELECT a FROM t INNER u ON x = y", "Expected JOIN but instead found u" + c, 1, 23},
      {"SELECT a FROM t JOIN u", "Missing ON" + c, 1, 23},
      {"SELECT a t", "Missing FROM" + c, 1, 11},
      {"SELECT a FROM 'x'", "Expected table name but instead found 'x'" + c, 1, 15},
      // Outside IN and EXISTS a SELECT is no sub-select: here it reads as a column name.
      {"SELECT a FROM t WHERE b = (SELECT c FROM u)", "Expected ) but instead found c" + c, 1, 35},
      {"SELECT a AS 'x' FROM t", "Expected column name but instead found 'x'" + c, 1, 13},
      {"SELECT a FROM t HAVING x = ?", "Invalid expression ? found " + c, 1, 28},
      {"SELECT a FROM t JOIN u ON a IN (SELECT b FROM w)", "Invalid expression SELECT found " + c, 1, 33},
      {"SELECT SUM(SUM(a)) FROM t", "Invalid nesting of aggregate functions" + c, 1, 12},
      {"SELECT SUM(a) / 2 + b FROM t", "Invalid use of non-aggregated column in expression" + c, 1, 21},
      {"SELECT 1 + COUNT(MAX(a)) FROM t", "Invalid nesting of aggregate functions" + c, 1, 18},
      // The separator of LIST is a text worked out once, without any column.
      {"SELECT LIST(n, x) FROM t", "Expected NULL, Memo expression but instead found x" + c, 1, 16},
      {"SELECT LIST(n, 5) FROM t", "Expected NULL, Memo expression but instead found 5" + c, 1, 16},
      {"SELECT a FROM t WHERE d IN (SELECT e FROM g WHERE h IN (SELECT i INTO j FROM k))", "Invalid expression INTO found " + c, 1, 66},
      {"SELECT a FROM t UNION INSERT INTO u", "Expected SELECT but instead found INSERT" + c, 1, 23},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TRaisedExprError e = Owner.Failure(r.text, r.lineOffset, r.columnOffset);
    EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
    EXPECT_EQ(e.Message, r.message);
    EXPECT_EQ(e.Line, r.line);
    EXPECT_EQ(e.Column, r.column);
  }
}

// Covers the other statements too: the first words decide the kind, and the same words form the
// context that is added to error messages.
TEST_F(SelectGrammar, KindsAndContexts) {
  struct Case {
    const char* text;
    uint8_t kind;
    const char* context;
    bool unique;
    bool nocase;
  };
  // The context is the upper-cased opening of the text, not a fixed name. A comment between the
  // words stays in it, while a line break drops out and gives CREATETABLE. After CREATE the next
  // word is enough, so UNIQUE or NOCASE appears in place of INDEX.
  const Case cases[] = {
      {"SELECT a FROM t", 1, "SELECT SQL statement", false, false},
      {"select a from t", 1, "SELECT SQL statement", false, false},
      {"(SELECT a FROM t)", 1, "SELECT SQL statement", false, false},
      {"INSERT INTO t VALUES (1)", 2, "INSERT SQL statement", false, false},
      {"update t SET a = 1", 3, "UPDATE SQL statement", false, false},
      {"DELETE FROM t", 4, "DELETE SQL statement", false, false},
      {"create\r\ntable t (a INTEGER)", 5, "CREATETABLE SQL statement", false, false},
      {"CREATE  /* c */ INDEX i ON t (a)", 16, "CREATE  /* C */ INDEX SQL statement", false, false},
      {"CREATE UNIQUE INDEX i ON t (a)", 16, "CREATE UNIQUE SQL statement", true, false},
      {"Create NoCase Index i ON t (a)", 16, "CREATE NOCASE SQL statement", false, true},
      {"ALTER TABLE t ADD b INTEGER", 6, "ALTER TABLE SQL statement", false, false},
      {"EMPTY TABLE t", 7, "EMPTY TABLE SQL statement", false, false},
      {"OPTIMIZE TABLE t", 8, "OPTIMIZE TABLE SQL statement", false, false},
      {"EXPORT TABLE t TO \"f\"", 9, "EXPORT TABLE SQL statement", false, false},
      {"IMPORT TABLE t FROM [f]", 10, "IMPORT TABLE SQL statement", false, false},
      {"VERIFY TABLE t", 11, "VERIFY TABLE SQL statement", false, false},
      {"REPAIR TABLE t", 12, "REPAIR TABLE SQL statement", false, false},
      {"UPGRADE TABLE t", 13, "UPGRADE TABLE SQL statement", false, false},
      {"DROP TABLE t", 14, "DROP TABLE SQL statement", false, false},
      {"RENAME TABLE t TO u", 15, "RENAME TABLE SQL statement", false, false},
      {"DROP INDEX t.i", 17, "DROP INDEX SQL statement", false, false},
      {"START TRANSACTION", 18, "START TRANSACTION SQL statement", false, false},
      {"ROLLBACK", 19, "ROLLBACK SQL statement", false, false},
      {"COMMIT", 20, "COMMIT SQL statement", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXQueryManager& q = Owner.Parse(c.text);
    EXPECT_EQ(q.FQueryType, c.kind);
    // Parser and verifier each hold a context of their own and both raise errors, so the two must
    // agree.
    EXPECT_EQ(Owner.Parser.FErrorContext, c.context);
    EXPECT_EQ(Owner.Verifier.FErrorContext, c.context);
    // UNIQUE and NOCASE share kind 16 with a plain CREATE INDEX; these flags tell them apart.
    EXPECT_EQ(q.FUniqueIndex, c.unique);
    EXPECT_EQ(q.FNoCaseIndex, c.nocase);
  }
  EXPECT_EQ(Owner.Parse("COMMIT;").FQueryType, 20);
  // WORK and FLUSH are accepted after COMMIT, so the error falls on NOW.
  EXPECT_EQ(Owner.Failure("COMMIT WORK FLUSH NOW").Message,
            "Expected end of statement but instead found NOW in COMMIT SQL statement");
}

// Checks a model that has not been parsed. The SELECT grammar writes the fields of a clause when
// it meets that clause, so these defaults are what remains when the clause is absent.
TEST_F(SelectGrammar, ModelDefaults) {
  TNORVEXQueryManager q(&Owner);
  EXPECT_EQ(q.FMaxNumOfRows, -1);
  EXPECT_EQ(q.FSubSelectType, stNone);
  EXPECT_EQ(q.FMergeType, mtNone);
  EXPECT_EQ(q.FLocaleID, 0);
  EXPECT_EQ(q.FIndexPageSize, 4096u);
  EXPECT_EQ(q.FBlobBlockSize, 512u);
  EXPECT_EQ(q.FUserMajorVersion, 1);
  EXPECT_EQ(q.FUserMinorVersion, 0);
  EXPECT_EQ(q.FLastAutoInc, -1);
  EXPECT_EQ(q.FTopRows, -1);
  EXPECT_EQ(q.FRangeStart, -1);
  EXPECT_EQ(q.FRangeEnd, -1);
  ASSERT_NE(q.FStopWords, nullptr);
  EXPECT_EQ(q.FStopWords->Count(), 0);
  EXPECT_TRUE(q.FSpaceChars.none());
  EXPECT_TRUE(q.FIncludeChars.none());
  EXPECT_EQ(q.FDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(q.FTimeFormat, "hh:mm:ss.zzz ampm");
  EXPECT_EQ(q.FDecSeparator, '.');
  EXPECT_EQ(q.FDelimiter, ',');
  EXPECT_FALSE(q.FOrderByCaseInsensitive);
  EXPECT_FALSE(q.FWantLiveResult);
  EXPECT_EQ(q.FFields, nullptr);
  EXPECT_EQ(q.FTransactionTables, nullptr);
  EXPECT_EQ(q.GetMasterSourceTable(), nullptr);
}

TEST_F(SelectGrammar, OpenModelIsNotParsedAgain) {
  TNORVEXQueryManager& q = Owner.Parse("SELECT a FROM t");
  q.FIsOpen = true;
  // The parser is loaded with a different statement and moved to its first token, ready for a
  // normal parse. If the open model were parsed again, its text would become SELECT b FROM u and
  // its columns could change.
  Owner.Parser.SetExpression("SELECT b FROM u", 1, 1);
  Owner.Parser.NextToken();
  q.ParseQuery(nullptr);
  EXPECT_EQ(q.FStatementText, "SELECT a FROM t");
  EXPECT_EQ(q.FResultFields.size(), 1u);
}

// Parameters are numbered in the order they are written, sub-selects included; their tokens are the trees'.
TEST_F(SelectGrammar, ParametersInTextOrder) {
  // The four question marks stand in a join condition, in WHERE before the sub-select, inside it
  // and after it. Numbering them model by model instead of by place in the text would put the one
  // at column 94 before the one at 83.
  TNORVEXQueryManager& q = Owner.Parse(
      "SELECT a FROM t JOIN u ON t.a = ? WHERE b = ? AND c IN (SELECT d FROM w WHERE e = ?) AND f = ?");
  ASSERT_EQ(Owner.Parameters.size(), 4u);
  const int32_t columns[] = {33, 45, 83, 94};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Owner.Parameters[i]->FColumn, columns[i]) << i;
    EXPECT_EQ(Owner.Parameters[i]->FTokenType, etCONST);
  }
  ASSERT_EQ(q.FSubQueries.size(), 1u);
  EXPECT_EQ(q.FSubQueries[0]->FStatementText, "SELECT d FROM w WHERE e = ?");
}

// A nested statement hands the parser back as it found it: the outer context and text survive a sub-select
// and a merge partner, also one that fails.
TEST_F(SelectGrammar, NestedStatementsRestoreTheParser) {
  // The condition after the closing parenthesis shows that the outer parse goes on properly once
  // both nested models are done.
  TNORVEXQueryManager& q =
      Owner.Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM w) AND 1 = 1");
  EXPECT_EQ(q.FStatementText, "SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM w) AND 1 = 1");
  EXPECT_EQ(Owner.Parser.FErrorContext, "SELECT SQL statement");
  // Each nested parse swaps this pointer for its own model, so after two levels it must be back at
  // the outer one.
  EXPECT_EQ(Owner.Parser.FObjectContext, &q);
  ASSERT_EQ(q.FSubQueries.size(), 1u);
  EXPECT_EQ(q.FSubQueries[0]->FStatementText, "SELECT b FROM u UNION SELECT c FROM w");

  // A sub-select's own failure leaves the outer context in place for the next error.
  EXPECT_EQ(Owner.Failure("SELECT a FROM t WHERE a IN (SELECT b FROM u v w)").Message,
            "Expected ) but instead found w in SELECT SQL statement");
  // Owner.Query is the model of the statement that failed. If the pointer still named the
  // sub-select, one parsed next could be attached to the wrong model.
  EXPECT_EQ(Owner.Parser.FObjectContext, Owner.Query.get());
  EXPECT_EQ(Owner.Parser.FErrorContext, "SELECT SQL statement");
}

// Ownership is followed level by level: the innermost SELECT belongs to the first sub-select and
// not to the outer statement, so both lists have one entry.
TEST_F(SelectGrammar, SubSelectsBelongToTheModelTheyAreWrittenIn) {
  TNORVEXQueryManager& q = Owner.Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM w))");
  ASSERT_EQ(q.FSubQueries.size(), 1u);
  ASSERT_EQ(q.FSubQueries[0]->FSubQueries.size(), 1u);
  EXPECT_EQ(q.FSubQueries[0]->FSubQueries[0]->FStatementText, "SELECT c FROM w");
  // Without a context the statement's own model takes the sub-select.
  TNORVEXBaseObject* sub = Owner.Hooks.CreateSubQuery(nullptr);
  // The hook appends to the statement's own model, whose list grows from one to two, and returns a
  // plain pointer to an entry that the list owns.
  ASSERT_EQ(q.FSubQueries.size(), 2u);
  EXPECT_EQ(q.FSubQueries[1].get(), sub);
  EXPECT_TRUE(q.FSubQueries[1]->FWantLiveResult);
  EXPECT_EQ(q.FSubQueries[1]->FSubSelectType, stSubSelect);
}

// What counts is how a name is written: the same letters are a keyword when bare and a name when
// quoted or bracketed, while the case of a keyword makes no difference.
TEST_F(SelectGrammar, KeywordsAndNames) {
  // Quoted and bracketed names never count as keywords: a table or alias may be called WHERE.
  EXPECT_EQ(Model("SELECT a FROM [WHERE] \"ORDER\" WHERE a = 1"),
            "kind 1 text [SELECT a FROM [WHERE] \"ORDER\" WHERE a = 1] where\n"
            "  column [a] name [a] auto field [.a]\n"
            "  table 1 [/data/db] [WHERE] [ORDER] at 1:15\n");
  // A column called like a function is written in brackets.
  EXPECT_EQ(Model("sElEcT [Left] fRoM t oRdEr bY [Left] DeScEnDiNg"),
            "kind 1 text [sElEcT [Left] fRoM t oRdEr bY [Left] DeScEnDiNg] ordered\n"
            "  column [[Left]] name [Left] auto field [.Left]\n"
            "  table 1 [/data/db] [t] [t] at 1:20\n"
            "  order [[Left] DeScEnDiNg] [.Left] 0 desc\n");
  EXPECT_EQ(Owner.Failure("SELECT Left FROM t").Code, NORVEX_SQLPARSE);
  // AS makes any name an alias, FULL included.
  EXPECT_EQ(Model("SELECT a FROM t AS FULL"),
            "kind 1 text [SELECT a FROM t AS FULL]\n"
            "  column [a] name [a] auto field [.a]\n"
            "  table 1 [/data/db] [t] [FULL] at 1:15\n");
  // The same table twice under two correlation names is no duplicate.
  EXPECT_EQ(Owner.Failure("SELECT a FROM t x, t y").Code, 0);
  // A single parenthesised table.
  EXPECT_EQ(Owner.Failure("SELECT a FROM (t), (u x)").Code, 0);
}

// The database of an unqualified table depends on the session: its directory, Memory, or Main on a
// server. A database written in the name takes the place of that default.
TEST_F(SelectGrammar, TableNamesAndDatabases) {
  struct Case {
    bool server;
    bool memory;
    const char* text;
    const char* database;
    const char* table;
    const char* alias;
  };
  // The .dat ending is dropped, the last part becomes the table and the rest the database.
  // Backslashes in a directory turn into slashes, so c:\other\t gives c:/other and t; on a server
  // the leading backslash of \Other\t.dat is dropped. Without a written alias, the alias is the
  // shortened name and not the text as it stands.
  const Case cases[] = {
      {false, false, "SELECT a FROM t", "/data/db", "t", "t"},
      {false, false, "SELECT a FROM \"t.dat\"", "/data/db", "t", "t"},
      {false, false, "SELECT a FROM \"/other/dir/t.dat\"", "/other/dir", "t", "t"},
      {false, false, "SELECT a FROM \"c:\\other\\t\"", "c:/other", "t", "t"},
      {false, false, "SELECT a FROM \"Memory\\t\"", "Memory", "t", "t"},
      {false, false, "SELECT a FROM Memory\\t x", "Memory", "t", "x"},
      {false, true, "SELECT a FROM t", "Memory", "t", "t"},
      {true, false, "SELECT a FROM t", "Main", "t", "t"},
      {true, false, "SELECT a FROM Other\\t", "Other", "t", "t"},
      {true, false, "SELECT a FROM \"\\Other\\t.dat\"", "Other", "t", "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both settings are assigned for each case, so no value carries over from the one before. They
    // come before Parse because table names are resolved while parsing.
    Owner.IsServer = c.server;
    Owner.InMemory = c.memory;
    TNORVEXQueryManager& q = Owner.Parse(c.text);
    ASSERT_EQ(q.FSourceTables.size(), 1u);
    EXPECT_EQ(q.FSourceTables[0]->FDatabaseName, c.database);
    EXPECT_EQ(q.FSourceTables[0]->FTableName, c.table);
    EXPECT_EQ(q.FSourceTables[0]->FAliasName, c.alias);
  }
}

// The string sits on the second line to show that its column counts from the start of that line:
// two blanks, ENCRYPTED, a blank, WITH and another blank put the opening quote at column 18.
TEST_F(SelectGrammar, EncryptionStringIsLocated) {
  TNORVEXQueryManager& q = Owner.Parse("SELECT a FROM t\n  ENCRYPTED WITH 'it''s'");
  EXPECT_TRUE(q.FEncrypted);
  // The password is the value, with the doubled quote reduced to one, whereas the literal keeps
  // the outer quotes and the doubling as written.
  EXPECT_EQ(q.FEncryptionPassword, "it's");
  EXPECT_EQ(q.FEncryptionLiteral, "'it''s'");
  EXPECT_EQ(q.FEncryptionLine, 2);
  EXPECT_EQ(q.FEncryptionColumn, 18);
}

// Positions in GROUP BY and ORDER BY are stored as 16-bit numbers; items given by name leave the
// number at 0.
TEST_F(SelectGrammar, OrderAndGroupNumbers) {
  TNORVEXQueryManager& q = Owner.Parse("SELECT a FROM t GROUP BY 2 ORDER BY 1 ASC, 70000, 3 DESCENDING");
  ASSERT_EQ(q.FGroupByFields.size(), 1u);
  EXPECT_EQ(q.FGroupByFields[0]->FFieldNum, 2);
  ASSERT_EQ(q.FOrderByFields.size(), 3u);
  EXPECT_EQ(q.FOrderByFields[0]->FExpressionLiteral, "1 ASC");
  EXPECT_FALSE(q.FOrderByFields[0]->FDescending);
  EXPECT_EQ(q.FOrderByFields[1]->FFieldNum, 0xFFFF);  // beyond every column, never wrapped onto one
  EXPECT_TRUE(q.FOrderByFields[2]->FDescending);
  // A string constant passes the test for a column or constant, so it is the integer check after
  // it that refuses this text. UPPER(a) fails one step earlier, with a different message.
  EXPECT_EQ(Owner.Failure("SELECT a FROM t ORDER BY 'x'").Message,
            "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found 'x' in SELECT SQL statement");
}

// Aggregate calls inside an expression point at their hidden columns.
TEST_F(SelectGrammar, AggregateExpressionsNameTheirHiddenColumns) {
  // The division is the only visible column. Its two calls sit in hidden columns, listed in
  // reading order: SUM(a) first, COUNT(*) second.
  TNORVEXQueryManager& q = Owner.Parse("SELECT SUM(a)/COUNT(*) AS r FROM t");
  ASSERT_EQ(q.FHiddenResultFields.size(), 2u);
  TNORVEXExprToken* division = q.FResultFields[0]->FExpressionTokens.get();
  // Compared by address: the operand must point at the entry itself, not at an equal one.
  EXPECT_EQ(division->FLeftExpToken->FDataSource, q.FHiddenResultFields[0].get());
  EXPECT_EQ(division->FRightExpToken->FDataSource, q.FHiddenResultFields[1].get());
  EXPECT_TRUE(q.FHiddenResultFields[0]->FIsHidden);
  // The hidden column has a tree of its own, separate from the call inside the division, so the
  // two are compared by content.
  EXPECT_TRUE(CompareExpressionTokens(q.FHiddenResultFields[0]->FExpressionTokens.get(), division->FLeftExpToken));
  // A hidden column's text is the call written back from its nodes, in the form of query plans.
  TNORVEXQueryManager& written = Owner.Parse("SELECT 1 + SUM(EXTRACT(YEAR FROM d)) FROM t");
  ASSERT_EQ(written.FHiddenResultFields.size(), 1u);
  // EXTRACT(YEAR FROM d) comes back as EXTRACT(YEAR,d), so this literal cannot be used to find the
  // call in the statement text.
  EXPECT_EQ(written.FHiddenResultFields[0]->FExpressionLiteral, "SUM(EXTRACT(YEAR,d))");
  // The separator of LIST is worked out once.
  TNORVEXQueryManager& list = Owner.Parse("SELECT LIST(n, ' ' || '/' || ' ') FROM t");
  // The three constants are joined while parsing, and the model holds the finished separator:
  // blank, slash, blank.
  EXPECT_EQ(list.FResultFields[0]->FListSeparator, " / ");
}

// Random word sequences from the grammar's vocabulary: every one parses or fails with the parse error at a
// place inside the text; nothing crashes or leaks.
TEST(SelectGrammarFuzz, GrammarWordsGiveParseErrorsInsideTheText) {
  // Some entries are whole fragments, such as a = b or SUM(x). They help random texts get through
  // conditions and column lists, which single words would rarely do.
  const char* const words[] = {
      "SELECT", "DISTINCT", "ALL", "*", "a", "t.b", "SUM(x)", "COUNT(*)", "LIST(n, ';')", "AS", "x", "INTO",
      "FROM", "t", "u", "\"T q\"", "[w]", ",", "(", ")", "LEFT", "RIGHT", "OUTER", "INNER", "JOIN", "FULL", "ON",
      "a = b", "t.a = u.a", "WHERE", "?", "AND", "IN", "EXISTS", "GROUP", "BY", "HAVING", "ORDER", "DESC",
      "NOCASE", "1", "UNION", "INTERSECT", "EXCEPT", "TOP", "5", "-1", "LOCALE", "CODE", "0", "'ANSI'",
      "ENCRYPTED", "WITH", "''", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "EXCLUSIVE", ";", "@@",
      "IDENTITY", "\\", "\n", "CREATE", "TABLE",
  };
  // A fixed seed gives the same texts on each run, and taking remainders instead of using a
  // standard distribution keeps them equal across standard libraries, so a failing text can be met
  // again.
  std::mt19937 random(29);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    // A new owner per round keeps the rounds independent, so a failure depends only on the text
    // shown in the trace.
    TTestStatementOwner owner;
    // About three texts in four begin with SELECT, since a random first word would mostly be
    // refused before the SELECT grammar is reached.
    std::string text = random() % 4 == 0 ? "" : "SELECT ";
    const int count = static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i) text += std::string(words[random() % std::size(words)]) + " ";
    SCOPED_TRACE(text);
    TRaisedExprError e = owner.Failure(text);
    if (e.Code == 0) {
      ++parsed;
      continue;
    }
    ASSERT_EQ(e.Code, NORVEX_SQLPARSE);
    int32_t lines = 1;
    for (char ch : text) lines += ch == '\n';
    EXPECT_GE(e.Line, 1);
    EXPECT_LE(e.Line, lines);
    EXPECT_GE(e.Column, 1);
    // The bound uses the length of the whole text, which is generous for a text of several lines.
    // The extra 1 admits errors placed just past the end, as for a missing word.
    EXPECT_LE(e.Column, static_cast<int32_t>(text.size()) + 1);
  }
  // Without this the test would pass even if the grammar refused each text.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace test
}  // namespace norvex
