// INSERT, UPDATE and DELETE checked against SQLite running the same script over the same rows: after every
// statement the rows affected equal SQLite's changes and the changed table holds the same rows (a multiset).
// Where the dialects differ, SQLite gets the statement that means the same: UPDATE ... FROM without the target
// named again, a joined DELETE as an IN over the other table, || for the concatenating +.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_oracle_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TRow;

// One step of a script: Ours goes to the engine, Theirs to SQLite. The steps of a script run
// against one pair of databases, so each starts from the rows its predecessors left, and moving a
// step can change what the later ones match.
struct TChangeCase {
  const char* Ours;
  const char* Theirs;
  // Pasted as it stands behind SELECT * FROM on both sides, so it has to be a single table name
  // that both databases know.
  const char* Table;  // the table compared afterwards
};

// Covers a full row, a column list in an order of its own, and three SELECT sources. Columns a
// statement does not name are compared as well, since the whole table is read back. The offsets
// renumber the copies: an order 12 with Qty 5 comes back as order 1012.
const TChangeCase kInsertScript[] = {
    {"INSERT INTO Depts VALUES (7, 'Seven', 1234.5, '2020-01-02')",
     "INSERT INTO Depts VALUES (7, 'Seven', 1234.5, '2020-01-02')", "Depts"},
    {"INSERT INTO Depts (Title, Dept) VALUES ('Eight', 8)", "INSERT INTO Depts (Title, Dept) VALUES ('Eight', 8)",
     "Depts"},
    // From the target itself: the SELECT reads a fixed result.
    {"INSERT INTO Orders SELECT OrderNo + 1000, StaffID, Amount, Placed, Qty FROM Orders WHERE Qty < 10",
     "INSERT INTO Orders SELECT OrderNo + 1000, StaffID, Amount, Placed, Qty FROM Orders WHERE Qty < 10", "Orders"},
    {"INSERT INTO Depts (Dept, Title, Budget) SELECT ID + 100, Name, Salary FROM Staff WHERE Grade < 5000",
     "INSERT INTO Depts (Dept, Title, Budget) SELECT ID + 100, Name, Salary FROM Staff WHERE Grade < 5000", "Depts"},
    {"INSERT INTO Orders (OrderNo, StaffID, Amount) SELECT s.ID + 5000, s.ID, d.Budget FROM Staff s, Depts d "
     "WHERE s.Dept = d.Dept AND s.Grade < 3000",
     "INSERT INTO Orders (OrderNo, StaffID, Amount) SELECT s.ID + 5000, s.ID, d.Budget FROM Staff s, Depts d "
     "WHERE s.Dept = d.Dept AND s.Grade < 3000",
     "Orders"},
};

// Depts is emptied first, so after the second step it holds nothing but the group rows, one for
// each Dept among the Staff rows with Grade above 100. The last step takes its IN list from
// Orders, the table it also adds to.
const TChangeCase kGroupedInsertScript[] = {
    {"DELETE FROM Depts", "DELETE FROM Depts", "Depts"},
    {"INSERT INTO Depts (Dept, Budget) SELECT Dept, SUM(Salary) FROM Staff WHERE Grade > 100 GROUP BY Dept",
     "INSERT INTO Depts (Dept, Budget) SELECT Dept, SUM(Salary) FROM Staff WHERE Grade > 100 GROUP BY Dept", "Depts"},
    {"INSERT INTO Orders (OrderNo, StaffID) SELECT ID + 9000, ID FROM Staff WHERE ID IN (SELECT StaffID FROM Orders)",
     "INSERT INTO Orders (OrderNo, StaffID) SELECT ID + 9000, ID FROM Staff WHERE ID IN (SELECT StaffID FROM Orders)",
     "Orders"},
};

// Both steps assign two columns at once. In the second, a name 'Ann' becomes 'Annx'; SQLite's +
// would turn the texts into numbers.
const TChangeCase kUpdateScript[] = {
    {"UPDATE Staff SET Salary = Salary * 2, Grade = Grade + 1 WHERE Dept = 3",
     "UPDATE Staff SET Salary = Salary * 2, Grade = Grade + 1 WHERE Dept = 3", "Staff"},
    {"UPDATE Staff SET Name = Name + 'x', Code = Code - 7 WHERE Hired >= '2005-01-01' AND Active = 1",
     "UPDATE Staff SET Name = Name || 'x', Code = Code - 7 WHERE Hired >= '2005-01-01' AND Active = 1", "Staff"},
};

// Assigning a key can move a row ahead of the scan that found it. Dept + 1 still satisfies Dept >=
// 0, so a row met again in its new place would go from 3 to 5 instead of 4. The last step looks up
// the IDs as the first one left them: an active employee 5 is 2005 by then.
const TChangeCase kUpdateKeyScript[] = {
    // Key columns, over the primary index and a secondary one.
    {"UPDATE Staff SET ID = ID + 2000 WHERE Active = 1", "UPDATE Staff SET ID = ID + 2000 WHERE Active = 1",
     "Staff"},
    {"UPDATE Staff SET Dept = Dept + 1 WHERE Dept >= 0", "UPDATE Staff SET Dept = Dept + 1 WHERE Dept >= 0", "Staff"},
    {"UPDATE Orders SET Qty = NULL WHERE Qty BETWEEN 10 AND 12",
     "UPDATE Orders SET Qty = NULL WHERE Qty BETWEEN 10 AND 12", "Orders"},
    {"UPDATE Staff SET Grade = 1 WHERE ID IN (SELECT StaffID FROM Orders WHERE Qty > 45)",
     "UPDATE Staff SET Grade = 1 WHERE ID IN (SELECT StaffID FROM Orders WHERE Qty > 45)", "Staff"},
};

// A Staff row of department 3 gets Grade 13. With several matches SQLite uses an arbitrary one, so
// there would be no fixed result to compare with.
const TChangeCase kUpdateFromScript[] = {
    // FROM with one match per target row.
    {"UPDATE Staff SET Grade = d.Dept + 10 FROM Staff, Depts d WHERE Staff.Dept = d.Dept",
     "UPDATE Staff SET Grade = d.Dept + 10 FROM Depts d WHERE Staff.Dept = d.Dept", "Staff"},
};

// Orders takes part twice, as the target and as o, tied together by OrderNo. The value is read
// through o and written to the target: a Qty of 7 becomes 8. SQLite has the ON condition in its
// WHERE, because its FROM does not hold the target.
const TChangeCase kUpdateJoinedScript[] = {
    {"UPDATE Orders SET Qty = o.Qty + 1 FROM Orders JOIN Staff s ON Orders.StaffID = s.ID, Orders o "
     "WHERE o.OrderNo = Orders.OrderNo AND s.Grade < 20000",
     "UPDATE Orders SET Qty = o.Qty + 1 FROM Staff s, Orders o WHERE Orders.StaffID = s.ID AND "
     "o.OrderNo = Orders.OrderNo AND s.Grade < 20000",
     "Orders"},
};

const TChangeCase kUpdateSelfJoinScript[] = {
    // A self-join whose read columns are not assigned.
    {"UPDATE Orders SET Amount = b.Amount + 1 FROM Orders, Orders b WHERE Orders.OrderNo = b.OrderNo + 1000",
     "UPDATE Orders SET Amount = b.Amount + 1 FROM Orders b WHERE Orders.OrderNo = b.OrderNo + 1000", "Orders"},
};

// Later steps see what earlier ones removed: the joined DELETE works on the orders left with an
// Amount of 100 or more, or none. An employee with three orders over 40 is met three times by the
// join but must count as one deleted row, as in SQLite's IN form.
const TChangeCase kDeleteScript[] = {
    {"DELETE FROM Orders WHERE Amount < 100", "DELETE FROM Orders WHERE Amount < 100", "Orders"},
    // Several Orders rows per Staff row, matching records next to each other.
    {"DELETE FROM Staff, Orders WHERE Staff.ID = Orders.StaffID AND Orders.Qty > 40",
     "DELETE FROM Staff WHERE ID IN (SELECT StaffID FROM Orders WHERE Qty > 40)", "Staff"},
    {"DELETE FROM Depts WHERE Dept > 100 OR Title = 'Eight'", "DELETE FROM Depts WHERE Dept > 100 OR Title = 'Eight'",
     "Depts"},
    // The sub-select reads the table the statement deletes from.
    {"DELETE FROM Staff WHERE Dept IN (SELECT Dept FROM Staff WHERE ID < 60)",
     "DELETE FROM Staff WHERE Dept IN (SELECT Dept FROM Staff WHERE ID < 60)", "Staff"},
    {"DELETE FROM Orders", "DELETE FROM Orders", "Orders"},
};

// Sub-selects whose correlation names repeat the changed table's.
const TChangeCase kScopedSubSelectScript[] = {
    {"UPDATE Staff s SET Grade = 7 WHERE s.Dept IN (SELECT s.Dept FROM Depts s WHERE s.Budget < 30000)",
     "UPDATE Staff SET Grade = 7 WHERE Dept IN (SELECT Dept FROM Depts WHERE Budget < 30000)", "Staff"},
    {"DELETE FROM Orders o WHERE o.StaffID IN (SELECT o.ID FROM Staff o WHERE o.Dept = 2)",
     "DELETE FROM Orders WHERE StaffID IN (SELECT ID FROM Staff WHERE Dept = 2)", "Orders"},
    {"DELETE FROM Orders WHERE Qty IN (SELECT Orders.Dept FROM Depts Orders)",
     "DELETE FROM Orders WHERE Qty IN (SELECT Dept FROM Depts)", "Orders"},
};

// Each call builds both databases anew, so the scripts do not depend on each other or on the order
// the tests run in. Taking the array by reference lets N follow the script's length.
template <size_t N>
void RunScript(const TChangeCase (&script)[N]) {
  test::TSqlEnvironment sql;
  test::TOracleDatabase lite(sql, test::MakeOracleTables(20261214));
  for (const TChangeCase& c : script) {
    // All steps fail at the same source lines, so the trace is what tells which statement a
    // failure belongs to.
    SCOPED_TRACE(c.Ours);
    TNORVEXStatementManager* statement = sql.Prepare(c.Ours);
    sql.Execute(*statement);
    // The count lives in the statement, so it is copied out before Free.
    const int32_t ours = statement->FRowsAffected;
    statement->Free();
    lite.Exec(c.Theirs);
    // changes() speaks of the latest INSERT, UPDATE or DELETE on the connection, so it is asked
    // before any other change is run there.
    const std::vector<TRow> changes = lite.Rows("SELECT changes()");
    // Ends the script on failure, because the next line indexes the first row.
    ASSERT_EQ(changes.size(), 1u);
    // A wrong count does not stop the step: the tables are still compared, which helps to tell a
    // miscount from wrongly changed rows.
    EXPECT_EQ(ours, std::get<int64_t>(changes[0][0]));
    statement = sql.Prepare(std::string("SELECT * FROM ") + c.Table);
    std::vector<TRow> rows = test::ReadRows(*sql.Execute(*statement));
    statement->Free();
    test::ExpectSameRows(rows, lite.Rows(std::string("SELECT * FROM ") + c.Table), {});
  }
}

TEST(ChangeOracle, InsertsMatchSQLite) { RunScript(kInsertScript); }

// One prepared INSERT run with several parameter sets; SQLite runs the statement with the values written in.
TEST(ChangeOracle, ParameterInsertsMatchSQLite) {
  test::TSqlEnvironment sql;
  test::TOracleDatabase lite(sql, test::MakeOracleTables(20261214));
  TNORVEXStatementManager* statement = sql.Prepare("INSERT INTO Orders (OrderNo, StaffID, Qty) VALUES (?, ?, ?)");
  TNORVEXFieldDefinition integer;
  integer.DataType = NORVEX_INTEGER;
  integer.DataSize = 4;
  TNORVEXFieldDefinition definitions[3] = {integer, integer, integer};
  // Each parameter takes five bytes, one leading byte and four of value, so the offsets are 0, 5
  // and 10 and the buffer below needs 15.
  for (int i = 0; i < 3; ++i) definitions[i].Offset = static_cast<uint16_t>(i * 5);
  const TNORVEXFieldDefinition* pointers[] = {&definitions[0], &definitions[1], &definitions[2]};
  // Zeros and a negative number are among the values, so a 0 has to arrive as 0 and not as NULL.
  const int32_t rows[][3] = {{1001, 3, 7}, {1002, 10, 0}, {1003, -5, 49}, {1004, 0, 1}};
  for (const auto& row : rows) {
    uint8_t buffer[15] = {};
    for (int i = 0; i < 3; ++i) {
      buffer[i * 5] = 1;
      // Copied bytewise, since the value starts one byte behind the leading one and need not be
      // aligned for an integer.
      std::memcpy(buffer + i * 5 + 1, &row[i], 4);
    }
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 3, pointers, buffer, false, plan, false, false, false);
    // The count belongs to one execution: it is 1 after the fourth run too, not 4.
    EXPECT_EQ(statement->FRowsAffected, 1);
    lite.Exec("INSERT INTO Orders (OrderNo, StaffID, Qty) VALUES (" + std::to_string(row[0]) + ", " +
              std::to_string(row[1]) + ", " + std::to_string(row[2]) + ")");
  }
  statement->Free();
  statement = sql.Prepare("SELECT * FROM Orders");
  std::vector<TRow> ours = test::ReadRows(*sql.Execute(*statement));
  statement->Free();
  test::ExpectSameRows(ours, lite.Rows("SELECT * FROM Orders"), {});
}
TEST(ChangeOracle, GroupedAndSubSelectInsertsMatchSQLite) { RunScript(kGroupedInsertScript); }
TEST(ChangeOracle, UpdatesMatchSQLite) { RunScript(kUpdateScript); }
TEST(ChangeOracle, KeyAndSubSelectUpdatesMatchSQLite) { RunScript(kUpdateKeyScript); }
TEST(ChangeOracle, UpdatesFromOtherTablesMatchSQLite) { RunScript(kUpdateFromScript); }
TEST(ChangeOracle, UpdatesOverJoinsMatchSQLite) { RunScript(kUpdateJoinedScript); }
TEST(ChangeOracle, UpdatesOverSelfJoinsMatchSQLite) { RunScript(kUpdateSelfJoinScript); }
TEST(ChangeOracle, DeletesMatchSQLite) { RunScript(kDeleteScript); }
// In the first step s is Staff outside and Depts inside the sub-select, so the inner s.Dept and
// s.Budget must come from Depts.
TEST(ChangeOracle, SubSelectNamesAreTheirOwn) { RunScript(kScopedSubSelectScript); }

}  // namespace
}  // namespace norvex
