// UPDATE and DELETE lock neighbouring rows together: another process holding one row of such a run makes the
// statement fail on that row, having changed the rows before it and holding none after it, and the rows a
// statement never reached are free once it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;

constexpr int32_t kLockedRows = 100;

// R: ID (integer, primary key), V (integer, unique index "ByV"); slot i holds ID i and V 10 i, but slot 20 holds
// V 215, which V + 5 of slot 21 meets.
TNORVEXTableStructure RStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "V", NORVEX_INTEGER)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByV";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyUnique = true;
  return s;
}

int32_t InitialV(int32_t id) { return id == 20 ? 215 : id * 10; }

class RecordLockRunsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Sql.Env.CreateTable("R", RStructure());
    Run("START TRANSACTION");
    for (int32_t id = 1; id <= kLockedRows; ++id)
      Run("INSERT INTO R VALUES (" + std::to_string(id) + ", " + std::to_string(InitialV(id)) + ")");
    Run("COMMIT");
    Sql.Env.Engine.Session.SetLockRetries(2);
    Sql.Env.Engine.Session.SetLockWait(10);
    ASSERT_EQ(Other.Result("open " + Sql.Env.Dir.Path() + " R"), 1);
  }

  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    try {
      Sql.Execute(*statement);
    } catch (...) {
      statement->Free();
      throw;
    }
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    return rows;
  }

  // The error code of the statement and the rows it reported affected.
  std::pair<uint16_t, int32_t> Fail(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    uint16_t code = 0;
    try {
      Sql.Execute(*statement);
    } catch (const ENORVEXEngineError& e) {
      code = e.FErrorCode;
    }
    const int32_t rows = statement->FQueryManager->FRowsAffected;
    statement->Free();
    return {code, rows};
  }

  // V of every ID present, 0 for a deleted one, as this session sees them.
  std::vector<int64_t> Values() {
    std::vector<int64_t> values(kLockedRows + 1, 0);
    TNORVEXStatementManager* statement = Sql.Prepare("SELECT ID, V FROM R");
    for (const TRow& row : test::ReadRows(*Sql.Execute(*statement)))
      values[static_cast<size_t>(std::get<int64_t>(row[0]))] = std::get<int64_t>(row[1]);
    statement->Free();
    return values;
  }

  // Whether the other process can lock the record (giving it back at once).
  bool OtherLocks(int32_t slot) {
    const long long answer = Other.Result("reclock " + std::to_string(slot));
    if (answer != 1) return false;
    EXPECT_EQ(Other.Result("recunlock " + std::to_string(slot)), 1);
    return true;
  }

  test::TSqlEnvironment Sql;
  test::TOtherProcess Other{"sql_helper", "norvex_sql_"};
};

// In the caller's transaction the rows before the held one stay changed and locked; the held one and every
// one after it are untouched and not locked by this process. The rows 5 .. 90 make two runs of 64 and 22.
TEST_F(RecordLockRunsProcess, AnotherProcessHoldingARowOfARunFailsTheStatementOnThatRow) {
  struct Case {
    const char* text;
    int32_t held;
  };
  const Case cases[] = {
      {"UPDATE R SET V = V + 1 WHERE ID BETWEEN 5 AND 90", 5},
      {"UPDATE R SET V = V + 1 WHERE ID BETWEEN 5 AND 90", 37},
      {"UPDATE R SET V = V + 1 WHERE ID BETWEEN 5 AND 90", 68},
      {"UPDATE R SET V = V + 1 WHERE ID BETWEEN 5 AND 90", 69},
      {"UPDATE R SET V = V + 1 WHERE ID BETWEEN 5 AND 90", 90},
      {"DELETE FROM R WHERE ID BETWEEN 5 AND 90", 6},
      {"DELETE FROM R WHERE ID BETWEEN 5 AND 90", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ", held " + std::to_string(c.held));
    const bool deletes = std::string(c.text).starts_with("DELETE");
    ASSERT_EQ(Other.Result("reclock " + std::to_string(c.held)), 1);
    Run("START TRANSACTION");
    const auto [code, rows] = Fail(c.text);
    EXPECT_EQ(code, NORVEX_RECLOCKFAILED);
    EXPECT_EQ(rows, c.held - 5);
    const std::vector<int64_t> values = Values();
    for (int32_t id = 1; id <= kLockedRows; ++id) {
      const bool changed = id >= 5 && id < c.held;
      const int64_t expected = !changed ? InitialV(id) : deletes ? 0 : InitialV(id) + 1;
      EXPECT_EQ(values[static_cast<size_t>(id)], expected) << "ID " << id;
    }
    if (c.held > 5) {
      EXPECT_FALSE(OtherLocks(c.held - 1)) << "the transaction keeps the row before";
    }
    for (int32_t id = c.held + 1; id <= 90; ++id) EXPECT_TRUE(OtherLocks(id)) << "ID " << id;
    EXPECT_EQ(Other.Result("recunlock " + std::to_string(c.held)), 1);
    Run("ROLLBACK");
    for (int32_t id = 5; id <= 90; ++id) ASSERT_TRUE(OtherLocks(id)) << "ID " << id;
  }
}

// A statement that fails on its own, inside a run it locked, leaves the rest of the run to others at once; a
// statement in its own transaction leaves no row locked, whether it succeeds or fails.
TEST_F(RecordLockRunsProcess, RowsARunLockedButTheStatementNeverReachedAreFree) {
  Run("START TRANSACTION");
  // Slot 20 becomes 220, which slot 22 holds: the key violation stops the walk at the 16th row of the run.
  EXPECT_EQ(Fail("UPDATE R SET V = V + 5 WHERE ID BETWEEN 5 AND 40"), std::make_pair(uint16_t{NORVEX_KEYVIOL}, 15));
  for (int32_t id = 21; id <= 40; ++id) EXPECT_TRUE(OtherLocks(id)) << "ID " << id;
  EXPECT_FALSE(OtherLocks(19));
  Run("ROLLBACK");
  EXPECT_EQ(Fail("UPDATE R SET V = V + 5 WHERE ID BETWEEN 5 AND 40").first, NORVEX_KEYVIOL);
  EXPECT_EQ(Run("DELETE FROM R WHERE ID BETWEEN 50 AND 99"), 50);
  for (int32_t id = 1; id <= kLockedRows; ++id) EXPECT_TRUE(OtherLocks(id)) << "ID " << id;
  const std::vector<int64_t> values = Values();
  for (int32_t id = 1; id <= kLockedRows; ++id)
    EXPECT_EQ(values[static_cast<size_t>(id)], id >= 50 && id <= 99 ? 0 : InitialV(id)) << "ID " << id;
}

}  // namespace
}  // namespace norvex
