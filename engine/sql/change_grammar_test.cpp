/*
 * Checks the grammar of the data-changing and transaction statements by parsing SQL texts and
 * comparing the outcome. Texts that must parse are flattened into a string by Describe and
 * compared with the expected model as a whole. Texts that must fail are compared by error code,
 * message and position. A further test looks directly at what a string shows poorly: where
 * parameters are counted and which query a name belongs to. All of them go through the fixture's
 * Owner, which parses many texts one after another.
 */
#include <sstream>

#include "engine/sql/sql_test_support.h"

namespace norvex {
namespace test {
namespace {

// The space comes before the name and a false flag yields nothing, so calls can be chained without
// separators: live and joined give " live joined".
std::string Flag(const char* name, bool value) { return value ? std::string(" ") + name : std::string(); }

// Every field the data-changing and transaction grammars fill; fields still at their defaults are left out.
std::string Describe(const TNORVEXQueryManager& q) {
  std::ostringstream out;
  // The kind is the numeric value of the query type, such as 2 for INSERT and 18 for START
  // TRANSACTION, so renumbering that enumeration changes every expected model. The where flag
  // needs both the boolean and a token tree; one without the other is left out and shows up as a
  // mismatch.
  out << "kind " << int(q.FQueryType) << Flag("live", q.FWantLiveResult) << Flag("joined", q.FJoinedResult)
      << Flag("where", q.FHasWhereExpression && q.FWhereExpressionTokens)
      << Flag("nojoinoptimize", q.FNoJoinOptimizations) << Flag("joinoptimizecosts", q.FJoinOptimizeCosts)
      << Flag("nowherejoins", q.FNoWhereJoins) << Flag("flush", q.FCommitFlush);
  // Printed after the flags, so "COMMIT INTERVAL 5 FLUSH" is expected as "flush interval 5", not
  // in the order written.
  if (q.FCommitIntervalSet) out << " interval " << q.FCommitInterval;
  if (q.FTransactionTables) {
    out << " with";
    for (int i = 0; i < q.FTransactionTables->Count(); ++i) out << " " << q.FTransactionTables->Get(i);
  }
  out << "\n";
  // The alias is shown even when none was written; it then equals the table name, as in
  // "/data/db.t as t". The position is that of the table name, counted from 1.
  for (const auto& t : q.FSourceTables) {
    out << "  table " << t->FDatabaseName << "." << t->FTableName << " as " << t->FAliasName << " order "
        << t->FOutputOrder << " at " << t->FLine << ":" << t->FColumn << Flag("exclusive", t->FExclusive) << "\n";
  }
  // The join type is a number as well; a LEFT JOIN to u is expected as "join 2 u".
  for (const auto& j : q.FJoinExpressions) out << "  join " << int(j->FJoinType) << " " << j->FTargetTable->FAliasName << "\n";
  // The literal is in brackets and the parsed alias and name follow. An unqualified column has an
  // empty alias, so a gives "[a] .a" and x.a gives "[x.a] x.a". A quoted column keeps its quotes
  // in the literal only.
  for (const auto& f : q.FUpdateFields) {
    out << "  field [" << f->FExpressionLiteral << "] " << f->FAliasName << "." << f->FFieldName << " at "
        << f->FExpressionTokens->FLine << ":" << f->FExpressionTokens->FColumn << "\n";
  }
  for (const auto& v : q.FUpdateValues) out << "  value [" << v->FExpressionLiteral << "]\n";
  // Subqueries are summed up by their text and by the number of columns and tables, not described
  // in full. The first number tells the SELECT of an INSERT (1) from one inside a WHERE condition
  // (2).
  for (const auto& s : q.FSubQueries) {
    out << "  select " << int(s->FSubSelectType) << Flag("live", s->FWantLiveResult) << " [" << s->FStatementText
        << "] columns " << s->FResultFields.size() << " tables " << s->FSourceTables.size() << "\n";
  }
  return out.str();
}

// Each test gets a fresh Owner, but the rows of one test share it, so a row also shows that
// nothing is left over from the texts before it.
class ChangeGrammar : public ::testing::Test {
 protected:
  TTestStatementOwner Owner;
};

TEST_F(ChangeGrammar, TextsToModel) {
  struct Case {
    const char* text;
    const char* model;
  };
  // Each model is compared whole, so a flag or table that should not be there fails the row just
  // as a missing one does. The long UPDATE row has a line break inside an expression: "\r\n"
  // counts as one break, which puts u at 2:32, and the break is dropped from the literal "a ||
  // 'z'".
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'a')",
       "kind 2 live\n"
       "  table /data/db.t as t order 1 at 1:13\n"
       "  field [*] .* at 1:15\n"
       "  value [1]\n"
       "  value ['a']\n"},
      {"INSERT INTO t (a, b) SELECT x, y FROM u COMMIT INTERVAL 100",
       "kind 2 live interval 100\n"
       "  table /data/db.t as t order 1 at 1:13\n"
       "  field [a] .a at 1:16\n"
       "  field [b] .b at 1:19\n"
       "  select 1 live [SELECT x, y FROM u] columns 2 tables 1\n"},
      {"INSERT INTO t AS z EXCLUSIVE (a) VALUES (?)",
       "kind 2 live\n"
       "  table /data/db.t as z order 1 at 1:13 exclusive\n"
       "  field [a] .a at 1:31\n"
       "  value [?]\n"},
      {"INSERT INTO t (SELECT x FROM u)",
       "kind 2 live\n"
       "  table /data/db.t as t order 1 at 1:13\n"
       "  field [*] .* at 1:16\n"
       "  select 1 live [SELECT x FROM u] columns 1 tables 1\n"},
      {"insert into db\\t z select x from u commit flush;",
       "kind 2 live flush\n"
       "  table db.t as z order 1 at 1:13\n"
       "  field [*] .* at 1:20\n"
       "  select 1 live [select x from u] columns 1 tables 1\n"},
      {"INSERT INTO t (a) VALUES (b + 1)",
       "kind 2 live\n"
       "  table /data/db.t as t order 1 at 1:13\n"
       "  field [a] .a at 1:16\n"
       "  value [b + 1]\n"},
      {"UPDATE t SET a = u.b FROM t, u WHERE t.k = u.k NOWHEREJOINS",
       "kind 3 live joined where nowherejoins\n"
       "  table /data/db.t as t order 1 at 1:8\n"
       "  table /data/db.u as u order 2 at 1:30\n"
       "  field [a] .a at 1:14\n"
       "  value [u.b]\n"},
      {"UPDATE t x EXCLUSIVE SET x.a = 1, b = a\r\n || 'z' FROM (t AS x LEFT JOIN u ON x.k = u.k) COMMIT INTERVAL 5 "
       "FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "kind 3 live joined nojoinoptimize joinoptimizecosts flush interval 5\n"
       "  table /data/db.t as x order 1 at 1:8 exclusive\n"
       "  table /data/db.u as u order 2 at 2:32\n"
       "  join 2 u\n"
       "  field [x.a] x.a at 1:26\n"
       "  field [b] .b at 1:35\n"
       "  value [1]\n"
       "  value [a || 'z']\n"},
      {"UPDATE t SET a = 1 FROM \"db/T.dat\" EXCLUSIVE",
       "kind 3 live\n"
       "  table /data/db.t as t order 1 at 1:8 exclusive\n"
       "  field [a] .a at 1:14\n"
       "  value [1]\n"},
      {"UPDATE Staff SET \"Security Group\" = 5\nWHERE \"Security Group\" = 3",
       "kind 3 live where\n"
       "  table /data/db.Staff as Staff order 1 at 1:8\n"
       "  field [\"Security Group\"] .Security Group at 1:18\n"
       "  value [5]\n"},
      {"DELETE FROM t WHERE a = 1 COMMIT FLUSH",
       "kind 4 live where flush\n"
       "  table /data/db.t as t order 1 at 1:13\n"},
      {"DELETE FROM t x, u WHERE x.a = u.a AND a IN (SELECT b FROM w) NOJOINOPTIMIZE",
       "kind 4 live joined where nojoinoptimize\n"
       "  table /data/db.t as x order 1 at 1:13\n"
       "  table /data/db.u as u order 2 at 1:18\n"
       "  select 2 live [SELECT b FROM w] columns 1 tables 1\n"},
      {"DELETE FROM FinancialResults WHERE \"Import Batch\" = 7",
       "kind 4 live where\n"
       "  table /data/db.FinancialResults as FinancialResults order 1 at 1:13\n"},
      {"START TRANSACTION", "kind 18\n"},
      {"START TRANSACTION WITH a, db\\b, [c d]", "kind 18 with a db\\b c d\n"},
      {"ROLLBACK", "kind 19\n"},
      {"ROLLBACK WORK;", "kind 19\n"},
      {"COMMIT WORK FLUSH", "kind 20 flush\n"},
      {"COMMIT FLUSH", "kind 20 flush\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Failure parses the text and hands back the error; code 0 means that it parsed.
    TRaisedExprError e = Owner.Failure(c.text);
    EXPECT_EQ(e.Code, 0) << e.Message << " at " << e.Line << ":" << e.Column;
    // The model is read only after a successful parse. EXPECT does not stop the test, so without
    // this condition a failed row would go on to describe a query that was not completed.
    if (e.Code == 0) {
      EXPECT_EQ(Describe(*Owner.Query), c.model);
    }
  }
}

TEST_F(ChangeGrammar, ParametersAndSubSelectsGoWhereTheyAreWritten) {
  TNORVEXQueryManager& q = Owner.Parse("UPDATE t SET a = ?, b = ? WHERE c IN (SELECT d FROM u WHERE e = ?)");
  // Two parameters stand in SET and one inside the nested SELECT; the owner counts all three in
  // one list.
  EXPECT_EQ(Owner.Parameters.size(), 3u);
  // ASSERT and not EXPECT, because the next line indexes the first element and must not run on an
  // empty list.
  ASSERT_EQ(q.FSubQueries.size(), 1u);
  EXPECT_EQ(q.FSubQueries[0]->FSubSelectType, stSubSelect);
  // The SELECT of an INSERT is a model of its own, with its own object context for the names it reads.
  TNORVEXQueryManager& insert = Owner.Parse("INSERT INTO t SELECT a FROM u WHERE b = ?");
  ASSERT_EQ(insert.FSubQueries.size(), 1u);
  // The column a belongs to the nested query and not to the INSERT around it.
  EXPECT_EQ(insert.FSubQueries[0]->FResultFields[0]->FExpressionTokens->FSourceObject, insert.FSubQueries[0].get());
  // After the nested SELECT the parser's context must be the INSERT again, or names read later
  // would be tied to the wrong query.
  EXPECT_EQ(Owner.Parser.FObjectContext, &insert);
  // One and not four: the count starts again with each parsed text.
  EXPECT_EQ(Owner.Parameters.size(), 1u);
}

TEST_F(ChangeGrammar, BadTextsToMessageAndPosition) {
  // The endings start with a space. Messages that already end in "found " therefore hold two
  // spaces in a row, as in the FULL JOIN row, and must keep them to match.
  const std::string ins = " in INSERT SQL statement";
  const std::string upd = " in UPDATE SQL statement";
  const std::string del = " in DELETE SQL statement";
  struct Row {
    const char* text;
    std::string message;
    int32_t column;
  };
  // Columns count from 1. A missing token is placed just past the text: "INSERT INTO t VALUES (1"
  // has 23 characters, so the error is at 24. A duplicate table is reported at its first mention,
  // so "DELETE FROM t, t" gives 13 and not 16. An error inside the SELECT of an INSERT names the
  // SELECT statement instead.
  const Row rows[] = {
      {"INSERT INTO t (a) COMMIT INTERVAL 5", "Expected VALUES or SELECT but instead found COMMIT" + ins, 19},
      {"INSERT INTO t VALUES (1", "Missing )" + ins, 24},
      {"INSERT INTO t SELECT a FROM u COMMIT WORK", "Expected INTERVAL and/or FLUSH but instead found WORK" + ins,
       38},
      {"INSERT t VALUES (1)", "Expected INTO but instead found t" + ins, 8},
      {"INSERT INTO t AS 'z' VALUES (1)", "Expected table correlation name but instead found 'z'" + ins, 18},
      {"INSERT INTO t (SELECT x FROM u", "Missing )" + ins, 31},
      {"INSERT INTO t (SELECT x FROM u) COMMIT INTERVAL 99999999999",
       "Expected Integer but instead found 99999999999" + ins, 49},
      {"INSERT INTO t (a + 1) VALUES (1)", "Expected ) but instead found +" + ins, 18},
      {"INSERT INTO t VALUES (1) WHERE", "Expected end of statement but instead found WHERE" + ins, 26},
      {"INSERT INTO t SELECT a INTO x FROM u", "Invalid expression INTO found  in SELECT SQL statement", 24},
      {"UPDATE t SET a = 1 FROM u", "Expected UPDATE table name but instead found u" + upd, 25},
      {"UPDATE t SET a = 1 FROM (u", "Expected UPDATE table name but instead found (u" + upd, 25},
      {"UPDATE t SET a = 1 FROM db\\u", "Expected UPDATE table name but instead found db\\u" + upd, 25},
      {"UPDATE t SET a = 1 FROM t x", "Expected UPDATE table correlation name but instead found x" + upd, 27},
      {"UPDATE t z SET a = 1 FROM t AS t", "Expected UPDATE table correlation name but instead found t" + upd, 32},
      {"UPDATE t SET a = 1 FROM t, t", "Duplicate table or table correlation name t" + upd, 8},
      {"UPDATE t SET a = 1 FROM (t", "Missing )" + upd, 27},
      {"UPDATE t SET a 1", "Expected = but instead found 1" + upd, 16},
      {"UPDATE t a = 1", "Expected SET but instead found =" + upd, 12},
      {"UPDATE t SET a = 1 FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found " + upd, 27},
      {"UPDATE t SET a = 1 COMMIT", "Missing INTERVAL and/or FLUSH" + upd, 26},
      {"UPDATE t SET a = 1 NOWHEREJOINS NOJOINOPTIMIZE",
       "Expected end of statement but instead found NOJOINOPTIMIZE" + upd, 33},
      {"DELETE FROM t COMMIT WORK", "Expected INTERVAL and/or FLUSH but instead found WORK" + del, 22},
      {"DELETE t", "Expected FROM but instead found t" + del, 8},
      {"DELETE FROM t, t", "Duplicate table or table correlation name t" + del, 13},
      {"DELETE FROM t WHERE SUM(a) > 1", "Invalid expression SUM found " + del, 21},
      {"START TRANS", "Expected TRANSACTION but instead found TRANS in SQL statement", 7},
      {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", 23},
      {"START TRANSACTION WITH a b", "Expected end of statement but instead found b in START TRANSACTION SQL statement",
       26},
      {"ROLLBACK FLUSH", "Expected end of statement but instead found FLUSH in ROLLBACK SQL statement", 10},
      {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement", 14},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TRaisedExprError e = Owner.Failure(r.text);
    EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
    EXPECT_EQ(e.Message, r.message);
    // Row has no line member because the texts have no line breaks; a row with one would need it.
    EXPECT_EQ(e.Line, 1);
    EXPECT_EQ(e.Column, r.column);
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
