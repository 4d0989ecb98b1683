// Table statements run through a query report to the data set's events by kind: ALTER TABLE and CREATE
// INDEX with data loss, OPTIMIZE, VERIFY, REPAIR, EXPORT, IMPORT and UPGRADE TABLE; a table held open
// elsewhere is named in the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/query_test_support.h"
#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::TQueryFixture;

// Everything a query's maintenance events heard, in order.
struct THeard {
  // Progress handlers store "Name percent", log handlers "Name: line" and stepped handlers the
  // bare name, so a test looks for "Alter 100", "RepairLog: ..." or "RepairStep".
  std::vector<std::string> Events;
  // One pair per data loss event. The context is the field name after a failed conversion ("s")
  // and the index name after a duplicate key ("ByB"). It stays empty when no data loss handler was
  // set.
  std::vector<std::pair<TDataLossCause, std::string>> Lost;

  // Compares whole strings, so a log line must be given in full with its prefix. To match part of
  // a line, search Events directly, as the upgrade test does.
  bool Has(const std::string& event) const { return std::find(Events.begin(), Events.end(), event) != Events.end(); }
};

// Heard collects from every query made by Listening and is not emptied between runs, so a test
// resets it before a run whose events it wants to judge alone. The handlers capture the fixture,
// so these queries must not run after it is gone.
class QueryMaintenance : public ::testing::Test, public TQueryFixture {
 protected:
  // A query on the statement whose events all report to Heard; data loss answered with continueWork.
  std::unique_ptr<TNORVEXQuery> Listening(const std::string& sql, bool handleDataLoss, bool continueWork = true) {
    auto query = NewQuery(sql);
    // A factory: it takes the event's name and returns the handler to assign. The handler keeps
    // the bare pointer, which works because the names passed in are string literals and outlive
    // this call.
    auto progress = [this](const char* name) {
      return [this, name](TNORVEXBaseObject*, uint16_t percent) {
        Heard.Events.push_back(std::string(name) + " " + std::to_string(percent));
      };
    };
    query->OnAlterProgress = progress("Alter");
    query->OnIndexProgress = progress("Index");
    query->OnOptimizeProgress = progress("Optimize");
    query->OnExportProgress = progress("Export");
    query->OnImportProgress = progress("Import");
    // The step text and the percentage are dropped, so a run with several steps stores the same
    // name several times; Has then tells whether at least one step was reported.
    auto stepped = [this](const char* name) {
      return [this, name](TNORVEXBaseObject*, const std::string&, uint16_t) { Heard.Events.push_back(name); };
    };
    query->OnVerifyProgress = stepped("VerifyStep");
    query->OnRepairProgress = stepped("RepairStep");
    query->OnUpgradeProgress = stepped("UpgradeStep");
    auto log = [this](const char* name) {
      return [this, name](TNORVEXBaseObject*, const std::string& line) {
        Heard.Events.push_back(std::string(name) + ": " + line);
      };
    };
    query->OnVerifyLog = log("VerifyLog");
    query->OnRepairLog = log("RepairLog");
    query->OnUpgradeLog = log("UpgradeLog");
    // The handler is assigned on request only, because a query without one behaves differently: it
    // is not stopped by data loss and completes, which the tests check separately.
    if (handleDataLoss) {
      // continueWork is captured by value since the handler runs after Listening has returned. The
      // last flag is left as the query passed it.
      query->OnDataLost = [this, continueWork](TNORVEXBaseObject*, TDataLossCause cause, const std::string& context,
                                               bool& goOn, bool&) {
        Heard.Lost.emplace_back(cause, context);
        goOn = continueWork;
      };
    }
    return query;
  }

  THeard Heard;
};

TEST_F(QueryMaintenance, AlterTableReportsProgressAndAFailedConversion) {
  // '12' converts to an integer and 'abc' does not, so each conversion below can lose exactly one
  // value.
  Exec("CREATE TABLE t (a INTEGER, s VARCHAR(10))");
  Exec("INSERT INTO t VALUES (1, '12')");
  Exec("INSERT INTO t VALUES (2, 'abc')");
  // Stopping leaves the table as it was, without an error.
  auto stop = Listening("ALTER TABLE t REDEFINE s INTEGER", true, false);
  stop->ExecSQL();
  // ASSERT, not EXPECT: the next line indexes Lost[0] and must not run on an empty list.
  ASSERT_EQ(Heard.Lost.size(), 1u);
  EXPECT_EQ(Heard.Lost[0], std::make_pair(dlFieldConversion, std::string("s")));
  EXPECT_EQ(Column("SELECT s, a FROM t ORDER BY a"), "12,abc");
  // Going on through the handler converts what converts.
  Heard = {};
  auto goOn = Listening("ALTER TABLE t REDEFINE s INTEGER", true, true);
  goOn->ExecSQL();
  EXPECT_EQ(Heard.Lost.size(), 1u);
  EXPECT_TRUE(Heard.Has("Alter 100"));
  // Nothing after the comma: row 2 is still there, but its s is blank.
  EXPECT_EQ(Column("SELECT s, a FROM t ORDER BY a"), "12,");
  // Without a handler the run completes with the value blank.
  Exec("ALTER TABLE t REDEFINE s VARCHAR(10)");
  // The previous run blanked this value. Without putting 'abc' back there would be nothing left
  // that fails to convert.
  Exec("UPDATE t SET s = 'abc' WHERE a = 2");
  Heard = {};
  auto silent = Listening("ALTER TABLE t REDEFINE s INTEGER", false);
  silent->ExecSQL();
  EXPECT_TRUE(Heard.Lost.empty());
  EXPECT_TRUE(Heard.Has("Alter 100"));
  EXPECT_EQ(Column("SELECT s, a FROM t ORDER BY a"), "12,");
}

TEST_F(QueryMaintenance, AUniqueIndexOverDuplicates) {
  Exec("CREATE TABLE t (a INTEGER, b INTEGER)");
  // Rows 1 and 3 share b = 7 and are the one pair that breaks uniqueness.
  const char* rows[] = {"(1, 7)", "(2, 8)", "(3, 7)"};
  for (const char* row : rows) Exec(std::string("INSERT INTO t VALUES ") + row);
  auto stop = Listening("CREATE UNIQUE INDEX ByB ON t (b)", true, false);
  stop->ExecSQL();
  ASSERT_EQ(Heard.Lost.size(), 1u);
  EXPECT_EQ(Heard.Lost[0], std::make_pair(dlKeyViolation, std::string("ByB")));
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2,3");
  // Without a handler the later duplicates are deleted.
  Heard = {};
  auto silent = Listening("CREATE UNIQUE INDEX ByB ON t (b)", false);
  silent->ExecSQL();
  EXPECT_TRUE(Heard.Has("Index 100"));
  // Row 3 repeats the 7 of row 1 and comes later, so it is the one removed.
  EXPECT_EQ(Column("SELECT a FROM t ORDER BY a"), "1,2");
}

TEST_F(QueryMaintenance, OptimizeVerifyAndRepairReportThroughTheirEvents) {
  Exec("CREATE TABLE \"Store\" (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  for (int a = 1; a <= 5; ++a) Exec("INSERT INTO \"Store\" VALUES (" + std::to_string(a) + ", 's')");
  auto optimize = Listening("OPTIMIZE TABLE IF EXISTS \"Store\"\nNOBACKUP", false);
  optimize->ExecSQL();
  EXPECT_TRUE(Heard.Has("Optimize 100"));
  EXPECT_EQ(optimize->RowsAffected(), 5);
  {
    // The record count in the data header (offset 41) one too high.
    std::fstream data(Dir / "Store.dat", std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the existing contents, so just the four bytes
    // written here change. The enclosing block closes the stream, and so flushes it, before VERIFY
    // reads the file.
    data.seekp(41);
    // The 32-bit value 6 with its low byte first, against the five rows inserted above.
    const char six[4] = {6, 0, 0, 0};
    data.write(six, 4);
  }
  Heard = {};
  auto verify = Listening("VERIFY TABLE IF EXISTS \"Store\"", false);
  verify->ExecSQL();
  EXPECT_TRUE(Heard.Has("VerifyStep"));
  EXPECT_TRUE(Heard.Has("VerifyLog: Invalid total record count of 6"));
  Heard = {};
  auto repair = Listening("REPAIR TABLE IF EXISTS \"Store\"\nFORCEINDEXREBUILD", false);
  repair->ExecSQL();
  EXPECT_TRUE(Heard.Has("RepairStep"));
  // REPAIR still meets the 6, so the VERIFY before it reported the count without changing it.
  EXPECT_TRUE(Heard.Has("RepairLog: Invalid total record count of 6, error fixed"));
  // Heard was emptied before the repair, so a VerifyStep here could only come from the repair
  // using the wrong event.
  EXPECT_FALSE(Heard.Has("VerifyStep"));
}

TEST_F(QueryMaintenance, ExportImportAndUpgradeReportThroughTheirEvents) {
  Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Exec("CREATE TABLE t2 (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  for (int a = 1; a <= 4; ++a) Exec("INSERT INTO t VALUES (" + std::to_string(a) + ", 'r" + std::to_string(a) + "')");
  auto exporting = Listening("EXPORT TABLE t TO \"t.txt\"", false);
  exporting->ExecSQL();
  EXPECT_EQ(exporting->RowsAffected(), 4);
  EXPECT_TRUE(Heard.Has("Export 100"));
  EXPECT_FALSE(Heard.Has("Import 100"));
  Heard = {};
  auto importing = Listening("IMPORT TABLE t2 FROM \"t.txt\"", false);
  importing->ExecSQL();
  // The import counts the same four rows that the export wrote.
  EXPECT_EQ(importing->RowsAffected(), 4);
  EXPECT_TRUE(Heard.Has("Import 100"));
  EXPECT_FALSE(Heard.Has("Export 100"));
  EXPECT_EQ(Column("SELECT b, a FROM t2 ORDER BY a"), "r1,r2,r3,r4");
  // A table of the current format is left as it is, and the upgrade log says so.
  Heard = {};
  auto upgrade = Listening("UPGRADE TABLE t", false);
  upgrade->ExecSQL();
  // rfind with position 0 is a test for "starts with", so the text must come from the upgrade log
  // and not from another event. A failure prints all the events heard.
  EXPECT_TRUE(std::any_of(Heard.Events.begin(), Heard.Events.end(), [](const std::string& event) {
    return event.rfind("UpgradeLog: ", 0) == 0 && event.find("upgrade aborted") != std::string::npos;
  })) << ::testing::PrintToString(Heard.Events);
  EXPECT_EQ(Column("SELECT b, a FROM t ORDER BY a"), "r1,r2,r3,r4");
}

TEST_F(QueryMaintenance, ATableHeldOpenByAnotherSessionIsNamed) {
  Exec("CREATE TABLE \"Store\" (a INTEGER)");
  TNORVEXSession other(nullptr);
  other.SetSessionName("Other");
  TNORVEXTable holder(nullptr);
  // The session name ties the table to the second session, so the OPTIMIZE below meets a table
  // held open by somebody else.
  holder.SetSessionName("Other");
  holder.SetDatabaseName(Dir.Path());
  holder.SetTableName("Store");
  holder.Open();
  auto optimize = NewQuery("OPTIMIZE TABLE IF EXISTS \"Store\"\nNOBACKUP");
  try {
    optimize->ExecSQL();
    // Reached only if ExecSQL did not throw. ADD_FAILURE does not leave the test, so the holder is
    // still closed below.
    ADD_FAILURE() << "optimised a table in use";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_OSEACCES);
    EXPECT_EQ(e.FErrorTableName, "Store");
  }
  holder.Close();
}

}  // namespace
}  // namespace norvex
