// Parameters (same names, later statements, a master data set), live and canned results, ReadOnly, the
// prepared state across runs, and saving a result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/query_test_support.h"
#include "engine/components/table_component.h"
#include "engine/sql/statement_manager.h"
#include "platform/dataset/data_link.h"

namespace norvex {
namespace {

using test::TQueryFixture;

// Each test starts with table a holding (1, 't1') to (4, 't4').
class QueryResults : public ::testing::Test, public TQueryFixture {
 protected:
  void SetUp() override {
    Exec("CREATE TABLE a (n INTEGER, t VARCHAR(10))");
    for (int i = 1; i <= 4; ++i) Exec("INSERT INTO a VALUES (" + std::to_string(i) + ", 't" + std::to_string(i) + "')");
  }

  // The first column of the open query's rows.
  static std::string Rows(TNORVEXQuery& query) {
    // Walks the query from its first row to the end, so it moves the cursor: afterwards the query
    // stands on its last row, which some tests rely on.
    std::string out;
    for (query.First(); !query.Eof(); query.Next()) {
      if (!out.empty()) out += ",";
      out += query.Fields(0)->AsString();
    }
    return out;
  }
};

TEST_F(QueryResults, MarkersOfOneNameShareOneValue) {
  auto query = NewQuery("SELECT n FROM a WHERE n = :a OR n = :a + 2 ORDER BY n");
  // Every marker makes a parameter of its own, even under a repeated name. Setting the value by
  // name reaches both, as the second item shows.
  EXPECT_EQ(query->ParamCount(), 2);
  query->ParamByName("a")->SetAsInteger(1);
  EXPECT_EQ(query->Params().Items(1)->AsInteger(), 1);
  query->Open();
  // With :a = 1 the condition reads n = 1 OR n = 3.
  EXPECT_EQ(Rows(*query), "1,3");
}

TEST_F(QueryResults, ALaterStatementTakesItsNamesakesValue) {
  auto query = NewQuery("UPDATE a SET t = 'x' WHERE n = :v;\nSELECT n, t FROM a WHERE n >= :v ORDER BY n");
  // Set while the UPDATE is the current statement. The SELECT has a :v of its own, which takes
  // this 3 when the script gets there.
  query->ParamByName("v")->SetAsInteger(3);
  query->ExecSQL();
  EXPECT_EQ(Rows(*query), "3,4");
  // Rows left the cursor on n = 4, which the UPDATE did not touch; the first row, n = 3, is the
  // one changed to 'x'.
  EXPECT_EQ(query->FieldByName("t")->AsString(), "t4");
  query->First();
  EXPECT_EQ(query->FieldByName("t")->AsString(), "x");
  // Back at the first statement, its parameter still holds the value.
  EXPECT_EQ(query->ParamByName("v")->AsInteger(), 3);
}

TEST_F(QueryResults, AMasterFillsUnboundParametersAndTheQueryFollowsIt) {
  Exec("CREATE TABLE m (n INTEGER)");
  Exec("INSERT INTO m VALUES (2)");
  Exec("INSERT INTO m VALUES (4)");
  auto master = std::make_unique<TNORVEXQuery>(nullptr);
  master->SetDatabaseName("Work");
  master->SetSQLText("SELECT n FROM m ORDER BY n");
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  auto detail = NewQuery("SELECT t FROM a WHERE n = :n");
  // The detail now follows the source, and the source follows the master, so :n is looked up among
  // the master's fields.
  detail->SetDataSource(&source);
  master->Open();
  detail->Open();
  EXPECT_EQ(Rows(*detail), "t2");
  // A value taken from the master does not count as bound, which leaves the parameter free to be
  // filled again when the master moves.
  EXPECT_FALSE(detail->ParamByName("n")->Bound());
  // The master goes from n = 2 to n = 4, and the open detail is run again with the new value
  // without being closed by the test.
  master->Next();
  ASSERT_TRUE(detail->Active());
  EXPECT_EQ(Rows(*detail), "t4");

  std::vector<TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->FieldName(), "n");
  EXPECT_TRUE(detailFields.empty());  // the detail has no field "n"

  // A bound value wins over the master's.
  detail->Close();
  // The master still stands on 4, so the "t1" below can only come from the value bound here.
  detail->ParamByName("n")->SetAsInteger(1);
  detail->Open();
  EXPECT_EQ(Rows(*detail), "t1");

  // A circle is refused.
  TDataSource detailSource(nullptr);
  // Linking the master to this source would close the ring: master to detail and detail back to
  // master.
  detailSource.SetDataSet(detail.get());
  try {
    master->SetDataSource(&detailSource);
    ADD_FAILURE() << "the circle went unnoticed";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular data links are not allowed");
  }
  detail->Close();
  detail->SetDataSource(nullptr);
}

TEST_F(QueryResults, AnUnboundParameterWithoutAMasterFieldFails) {
  auto master = NewQuery("SELECT n FROM a");
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  master->Open();
  // The master offers a field n but no zz, and nothing binds :zz, so opening has no source for the
  // value.
  auto detail = NewQuery("SELECT t FROM a WHERE n = :zz");
  detail->SetDataSource(&source);
  try {
    detail->Open();
    ADD_FAILURE() << "the parameter went without a value";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'zz' not found"), std::string::npos) << e.what();
  }
  // The failed open leaves the query closed, not half open.
  EXPECT_FALSE(detail->Active());
  detail->SetDataSource(nullptr);
}

TEST_F(QueryResults, MemoAndBlobParametersReachTheTable) {
  Exec("CREATE TABLE notes (id INTEGER, body MEMO, data BLOB)");
  auto query = NewQuery("INSERT INTO notes VALUES (:id, :body, :data)");
  const std::string longText(3000, 'q');
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  const std::string bytes("\x00\x01\xFF\x7F", 4);
  for (int id = 1; id <= 2; ++id) {
    query->ParamByName("id")->SetAsInteger(id);
    // The id at the end makes the two texts differ, so reading row 2 shows that the second run
    // used its new values and not those of the first.
    query->ParamByName("body")->SetAsMemo(longText + std::to_string(id));
    query->ParamByName("data")->SetAsBlob(bytes);
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 1);
  }
  auto check = NewQuery("SELECT body, data FROM notes WHERE id = 2");
  check->Open();
  EXPECT_EQ(check->FieldByName("body")->AsString(), longText + "2");
  EXPECT_EQ(check->FieldByName("data")->AsString(), bytes);
}

TEST_F(QueryResults, ALiveResultEditsTheTable) {
  auto query = NewQuery("SELECT n, t FROM a WHERE n >= 3");
  query->SetRequestLive(true);
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  EXPECT_TRUE(query->CanModify());
  // The query stands on its first row, n = 3, so that is the row edited.
  query->Edit();
  query->FieldByName("t")->SetAsString("live");
  query->Post();
  query->Close();
  EXPECT_EQ(Column("SELECT t FROM a WHERE n = 3"), "live");
}

// A live result of the whole table, read through an index, numbers its records by their place in the index;
// one that a condition thins out has no record numbers.
TEST_F(QueryResults, ALiveResultOfTheWholeTableNumbersItsRecordsByPlace) {
  // After the three changes below, t in index order is t0, t1, t2, t3, t4 and belongs to n = 0, 1,
  // 9, 3, 4. The late row 9 takes its place by t, not by when it was inserted.
  Exec("CREATE INDEX byt ON a (t)");
  Exec("INSERT INTO a VALUES (0, 't0')");
  Exec("DELETE FROM a WHERE n = 2");
  Exec("INSERT INTO a VALUES (9, 't2')");
  struct Case {
    const char* Sql;
    bool Sequenced;
    const char* Rows;
  };
  for (const Case& c : {Case{"SELECT n, t FROM a ORDER BY t", true, "0,1,9,3,4"},
                        Case{"SELECT n, t FROM a WHERE n <> 3 ORDER BY t", false, "0,1,9,4"}}) {
    SCOPED_TRACE(c.Sql);
    auto query = NewQuery(c.Sql);
    query->SetRequestLive(true);
    query->Open();
    ASSERT_TRUE(query->ResultIsLive());
    EXPECT_EQ(Rows(*query), c.Rows);
    ASSERT_EQ(query->IsSequenced(), c.Sequenced);
    // Without record numbers there is nothing to position by, so the jumps below are for the
    // whole-table case.
    if (!c.Sequenced) continue;
    const std::string rows = c.Rows;
    // Jumps back and forth, so that stepping forward alone could not give the right records.
    for (const int32_t n : {5, 1, 3, 2, 4}) {
      query->SetRecNo(n);
      ASSERT_EQ(query->RecNo(), n);
      // Every value in the list is one digit followed by a comma, so record n begins at 2 * (n -
      // 1): for n = 3 that is offset 4 in "0,1,9,3,4", the 9.
      EXPECT_EQ(query->Fields(0)->AsString(), rows.substr(static_cast<size_t>(2 * (n - 1)), 1)) << n;
    }
  }
}

TEST_F(QueryResults, ACountComesBackCannedAndWritable) {
  Exec("CREATE TABLE Permissions (UserName VARCHAR(20), Area VARCHAR(20))");
  Exec("INSERT INTO Permissions VALUES ('ann', 'stock')");
  Exec("INSERT INTO Permissions VALUES ('ann', 'sales')");
  auto query = NewQuery("SELECT Count(*) AS \"Total\" FROM Permissions WHERE UserName = 'ann'");
  // Live is a request, not a promise: a count has no table row behind it to edit, so the query
  // falls back to a canned result.
  query->SetRequestLive(true);
  query->Open();
  EXPECT_FALSE(query->ResultIsLive());
  EXPECT_EQ(query->FieldByName("Total")->AsInteger(), 2);
  EXPECT_FALSE(query->ReadOnly());
  // The canned copy takes changes; the table does not see them.
  query->Edit();
  query->FieldByName("Total")->SetAsInteger(7);
  query->Post();
  EXPECT_EQ(Column("SELECT Count(*) FROM Permissions"), "2");
}

TEST_F(QueryResults, ALiveResultOverReadOnlyFilesTurnsReadOnlyOn) {
  for (const char* file : {"a.dat", "a.idx", "a.blb"}) chmod((Dir / file).c_str(), 0444);
  auto query = NewQuery("SELECT n FROM a");
  query->SetRequestLive(true);
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  // Nobody set ReadOnly; opening the live result did, because the table's files cannot be written.
  EXPECT_TRUE(query->ReadOnly());
  EXPECT_FALSE(query->CanModify());
  EXPECT_THROW(query->SetReadOnly(false), EDatabaseError);
  query->Close();
  // It stays on until set off while closed.
  query->SetRequestLive(false);
  query->Open();
  // A canned result would otherwise be writable, as the last open in this test shows, so the flag
  // comes from the earlier live open.
  EXPECT_TRUE(query->ReadOnly());
  query->Close();
  query->SetReadOnly(false);
  query->Open();
  EXPECT_FALSE(query->ReadOnly());
  EXPECT_TRUE(query->CanModify());
  query->Close();
  for (const char* file : {"a.dat", "a.idx", "a.blb"}) chmod((Dir / file).c_str(), 0644);
}

TEST_F(QueryResults, ThePreparedStateAcrossRuns) {
  // Without Prepare a run that ends on another kind of statement leaves nothing prepared.
  auto query = NewQuery("UPDATE a SET t = 'u' WHERE n = 1");
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->StmtHandle(), nullptr);
  // With Prepare it stays prepared, on the same statement manager.
  query->Prepare();
  // Kept to compare by address after the run: preparing anew inside ExecSQL would show up as
  // another statement manager.
  TNORVEXStatementManager* prepared = query->StmtHandle();
  ASSERT_NE(prepared, nullptr);
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_TRUE(query->Prepared());
  EXPECT_EQ(query->StmtHandle(), prepared);
  EXPECT_EQ(query->TableName(), "a");
  EXPECT_EQ(query->SQLStatementType(), stUpdate);
  query->UnPrepare();
  // Unpreparing also lets go of the database.
  EXPECT_EQ(query->Database(), nullptr);

  // The same text keeps an open query open and prepared; another text closes it.
  query->SetSQLText("SELECT n FROM a WHERE n < 3");
  query->Prepare();
  query->Open();
  // Assigning equal text must count as no change; otherwise it would close the open result.
  query->SetSQLText("SELECT n FROM a WHERE n < 3");
  EXPECT_TRUE(query->Active());
  EXPECT_TRUE(query->Prepared());
  query->SetSQLText("SELECT n FROM a WHERE n < 2");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());

  // RequestLive counts from the next prepare.
  query->Prepare();
  // The statement was prepared while RequestLive was still off, so the open that follows stays
  // canned. It takes an UnPrepare and a new open for the setting to work.
  query->SetRequestLive(true);
  query->Open();
  EXPECT_FALSE(query->ResultIsLive());
  query->Close();
  query->UnPrepare();
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  query->Close();
  // This open had to prepare by itself, and closing undoes that. An explicit Prepare is what keeps
  // a query prepared.
  EXPECT_FALSE(query->Prepared());
}

TEST_F(QueryResults, MaxRowCountReachesAPreparedStatement) {
  auto query = NewQuery("SELECT n FROM a ORDER BY n");
  query->Prepare();
  // Set after Prepare, so the limit has to be passed on to the existing statement manager. Of the
  // four rows the first two remain.
  query->SetMaxRowCount(2);
  EXPECT_EQ(query->StmtHandle()->FMaxNumOfRows, 2);
  query->Open();
  EXPECT_EQ(Rows(*query), "1,2");
}

TEST_F(QueryResults, SaveToTableWritesAnOpenResult) {
  auto query = NewQuery("SELECT n, t FROM a WHERE n > 1");
  std::vector<uint16_t> progress;
  query->OnSaveProgress = [&](TNORVEXBaseObject* sender, uint16_t percent) {
    EXPECT_EQ(sender, static_cast<TNORVEXBaseObject*>(query.get()));
    progress.push_back(percent);
  };
  // Nothing to save before a run.
  query->SaveToTable(Dir.Path(), "saved");
  EXPECT_THROW(Column("SELECT n FROM saved"), ENORVEXEngineError);
  EXPECT_TRUE(progress.empty());

  query->Open();
  query->SaveToTable(Dir.Path(), "saved");
  EXPECT_EQ(Column("SELECT n FROM saved ORDER BY n"), "2,3,4");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The statement manager outlives the save, so the progress callback must be released afterwards
  // and not stay attached to it.
  EXPECT_FALSE(query->StmtHandle()->FProgressCallback.Assigned());
}

}  // namespace
}  // namespace norvex
