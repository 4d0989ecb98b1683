// Cached updates of query results whose cursors hold more than the data set shows: hidden result columns
// (aggregate counts and sums) and, in a live result, the table's columns left out of the select
// list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/query_test_support.h"
#include "engine/cursor/cursor.h"

namespace norvex {
namespace {

using test::TQueryFixture;

class QueryCachedUpdates : public ::testing::Test, public TQueryFixture {
 protected:
  void SetUp() override {
    Exec("CREATE TABLE t (k INTEGER, v FLOAT, name VARCHAR(10), note VARCHAR(10))");
    Exec("INSERT INTO t VALUES (1, 10.0, 'a', 'x1')");
    Exec("INSERT INTO t VALUES (1, 20.0, 'b', 'x2')");
    Exec("INSERT INTO t VALUES (2, 100.0, 'c', 'x3')");
  }

  // The bytes of the fields the data set does not show, row by row in the result's order.
  static std::vector<std::string> HiddenBytes(TNORVEXQuery& query) {
    TNORVEXCursor& cursor = *query.Handle();
    std::vector<std::string> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string bytes;
      for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos) {
        const TNORVEXFieldDefinition& field = cursor.GetFieldDefinition(pos);
        if (field.Hidden)
          bytes.append(reinterpret_cast<const char*>(record.data() + field.Offset), field.DataSize + 1u);
      }
      rows.push_back(bytes);
    }
    return rows;
  }

  // The text of one column of every row of the open query, joined with ",".
  static std::string Rows(TNORVEXQuery& query, const std::string& field) {
    std::string out;
    for (query.First(); !query.Eof(); query.Next()) {
      if (!out.empty()) out += ",";
      out += query.FieldByName(field)->AsString();
    }
    return out;
  }
};

TEST_F(QueryCachedUpdates, ACannedResultWithHiddenColumnsCachesAndAppliesItsChanges) {
  struct Case {
    const char* sql;
    const char* field;  // the visible column edited in the first row
    const char* value;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"SELECT k, AVG(v) AS a FROM t GROUP BY k", "a", "7", "15,100", "7,100"},
      {"SELECT k, SUM(v) + 1 AS s FROM t GROUP BY k", "s", "8", "31,101", "8,101"},
      {"SELECT k, STDDEV(v) AS d, name FROM t GROUP BY k", "name", "q", "a,c", "q,c"},
      {"SELECT k, MAX(v) - MIN(v) AS spread FROM t GROUP BY k", "spread", "3", "10,0", "3,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto query = NewQuery(c.sql);
    query->Open();
    ASSERT_FALSE(query->ResultIsLive());
    bool hidden = false;
    for (int32_t pos = 1; pos <= query->Handle()->FieldCount(); ++pos)
      hidden = hidden || query->Handle()->GetFieldDefinition(pos).Hidden;
    ASSERT_TRUE(hidden) << "the result has a hidden column";
    EXPECT_EQ(Rows(*query, c.field), c.before);
    const std::vector<std::string> hiddenBefore = HiddenBytes(*query);
    query->BeginCachedUpdates();
    query->First();
    query->Edit();
    query->FieldByName(c.field)->SetAsString(c.value);
    query->Post();
    EXPECT_EQ(Rows(*query, c.field), c.after);
    query->ApplyCachedUpdates();
    EXPECT_EQ(Rows(*query, c.field), c.after) << "the result holds the change";
    EXPECT_EQ(HiddenBytes(*query), hiddenBefore) << "the hidden columns keep their values";
    // A change cancelled leaves the result as it was.
    query->BeginCachedUpdates();
    query->First();
    query->Delete();
    query->CancelCachedUpdates();
    EXPECT_EQ(Rows(*query, c.field), c.after);
  }
}

TEST_F(QueryCachedUpdates, ALiveResultAppliesItsChangesAndKeepsTheColumnsItLeavesOut) {
  auto query = NewQuery("SELECT name FROM t WHERE k = 1");
  query->SetRequestLive(true);
  query->Open();
  ASSERT_TRUE(query->ResultIsLive());
  query->BeginCachedUpdates();
  EXPECT_EQ(Rows(*query, "name"), "a,b");
  query->First();
  query->Edit();
  query->FieldByName("name")->SetAsString("cached");
  query->Post();
  query->Append();
  query->FieldByName("name")->SetAsString("new");
  query->Post();
  EXPECT_EQ(Column("SELECT name FROM t ORDER BY name"), "a,b,c") << "nothing reaches the table before applying";
  query->ApplyCachedUpdates();
  const std::pair<const char*, const char*> kept[] = {{"k", "1"}, {"v", "10"}, {"note", "x1"}};
  for (const auto& [column, value] : kept) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Column(std::string("SELECT ") + column + " FROM t WHERE name = 'cached'"), value);
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM t WHERE name = 'new' AND k IS NULL AND note IS NULL"), "1");
  EXPECT_EQ(Column("SELECT name FROM t WHERE k = 2"), "c");
}

}  // namespace
}  // namespace norvex
