// A query's result exported as delimited text and carried by a parameter as a record stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/query_test_support.h"
#include "engine/components/table_component.h"

namespace norvex {
namespace {

struct TRow {
  std::string Name;
  int32_t Qty;
  std::string Data;
  // Lets whole vectors be compared at once, so the order of the rows and every byte of Data count.
  bool operator==(const TRow&) const = default;
};

class QueryTransfer : public ::testing::Test, public test::TQueryFixture {
 protected:
  // Runs after the fixture's constructor, so the database is ready. The rows are posted through a
  // table component, which takes the BLOB bytes as they are without spelling them in SQL.
  void SetUp() override {
    Exec("CREATE TABLE src (name VARCHAR(20), qty INTEGER, data BLOB)");
    Exec("CREATE TABLE dst (name VARCHAR(20), qty INTEGER, data BLOB)");
    TNORVEXTable src(nullptr);
    src.SetDatabaseName("Work");
    src.SetTableName("src");
    src.Open();
    for (const TRow& row : Source()) {
      src.Append();
      src.FieldByName("name")->SetAsString(row.Name);
      src.FieldByName("qty")->SetAsInteger(row.Qty);
      static_cast<TBlobField*>(src.FieldByName("data"))->SetAsBytes(row.Data);
      src.Post();
    }
  }

  static std::vector<TRow> Source() {
    // The lengths are given because a plain literal would end at its first zero byte: 2 bytes
    // here, 5 in the next row, and 700 zeros plus one byte, 701, in the last.
    return {{"one", 1, std::string("\0\x80", 2)},
            {"two", 2, std::string("\xff\0\0\xc3(", 5)},
            {"three", 3, std::string(700, '\0') + "\x9d"}};
  }

  // Serves tables and queries alike. The data set must be open and is left at its end.
  template <typename TDataSetClass>
  static std::vector<TRow> Rows(TDataSetClass& dataSet) {
    std::vector<TRow> rows;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
      rows.push_back({dataSet.FieldByName("name")->AsString(), dataSet.FieldByName("qty")->AsInteger(),
                      static_cast<TBlobField*>(dataSet.FieldByName("data"))->AsBytes()});
    }
    return rows;
  }

  // The table comes back closed; the caller opens it when needed.
  std::unique_ptr<TNORVEXTable> Table(const std::string& name) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetDatabaseName("Work");
    table->SetTableName(name);
    return table;
  }
};

TEST_F(QueryTransfer, AParameterCarriesAQuerysRowsIntoATableAndBack) {
  auto query = NewQuery("SELECT name, qty, data FROM src WHERE qty > 1 ORDER BY qty DESC");
  query->Open();
  TNORVEXParams params;
  TNORVEXParam* param = params.CreateParam(ftUnknown, "rows");
  // The parameter starts without a type and becomes a BLOB by taking the query's rows.
  param->Assign(*query);
  EXPECT_EQ(param->DataType(), ftBlob);

  auto dst = Table("dst");
  // The target is still closed here; it is opened afterwards only to read the rows back.
  param->AssignTo(*dst);
  dst->Open();
  // The query keeps qty 3 and 2 in descending order, which are the entries 2 and 1 of Source.
  const std::vector<TRow> selected = {Source()[2], Source()[1]};
  EXPECT_EQ(Rows(*dst), selected);
  dst->Close();

  // Into a live query: its table receives the rows, the query shows them.
  Exec("DELETE FROM dst");
  auto live = NewQuery("SELECT * FROM dst");
  live->SetRequestLive(true);
  live->Open();
  // Stops the test if the result is not live, as the table would then not be the one receiving the
  // rows.
  ASSERT_TRUE(live->ResultIsLive());
  param->AssignTo(*live);
  EXPECT_EQ(Rows(*live), selected);
  // A separate query sees both rows, so they are in the table and not just in the live result.
  EXPECT_EQ(Column("SELECT qty FROM dst ORDER BY qty"), "2,3");
}

TEST_F(QueryTransfer, AnOpenQueryExportsItsRowsAndAClosedOneNothing) {
  const std::string file = Dir.Path() + "/q.txt";
  auto query = NewQuery("SELECT qty, name FROM src WHERE qty <> 2 ORDER BY qty");
  TStringList fields;
  // The list's order decides the columns of the file: name comes first although the query selects
  // qty first.
  fields.Add("name");
  fields.Add("qty");
  EXPECT_THROW(query->ExportTable(file, ';', true, &fields, "", "", '.'), EDatabaseError);
  EXPECT_FALSE(std::filesystem::exists(file));
  TMemoryStream stream;
  EXPECT_THROW(query->SaveToStream(stream), EDatabaseError);

  query->Open();
  // Standing on the last row must neither shorten the export nor be lost by it: the file has both
  // rows and the query is still on "three".
  query->Last();
  query->ExportTable(file, ';', true, &fields, "", "", '.');
  EXPECT_EQ(query->FieldByName("name")->AsString(), "three");
  // Binary mode keeps the CR LF pairs as written, so they can be compared on every platform.
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Strings are quoted, numbers and headers are not, and the row with qty 2 is missing because of
  // the WHERE clause.
  EXPECT_EQ(text, "name;qty\r\n\"one\";1\r\n\"three\";3\r\n");
}

}  // namespace
}  // namespace norvex
