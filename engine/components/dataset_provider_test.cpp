// Provider support of the engine's data sets: update objects, OnUpdateRecord, the update object's SQL with
// its parameters taken from a delta, update errors, provider transactions, and the table's provider members.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/query.h"
#include "engine/components/update_object.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using test::MessageOf;

// An update object with one SQL text per kind of change.
class TTestUpdateObject : public TNORVEXDataSetUpdateObject {
 public:
  explicit TTestUpdateObject(TComponent* owner = nullptr) : TNORVEXDataSetUpdateObject(owner) {}
  TNORVEXDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TNORVEXDataSet* value) override { FDataSet = value; }
  void Apply(TUpdateKind updateKind) override {}
  TStrings& GetSQL(TUpdateKind updateKind) override { return FSQL[updateKind]; }

 private:
  TNORVEXDataSet* FDataSet = nullptr;
  TStringList FSQL[3];
};

// One changed record of a client's data: every field has its old value; only the changed fields have a new
// value, the others answer an unassigned one, as a provider's delta does.
class TDeltaDataSet : public testing::TMemDataSet {
 public:
  TDeltaDataSet() : TMemDataSet({{"ID", ftInteger}, {"Name", ftString, 20}, {"Qty", ftInteger}}) {
    AddRow({});
    Open();
  }
  ~TDeltaDataSet() override { Close(); }
  std::map<std::string, Variant> Old, New;

 protected:
  Variant GetStateFieldValue(TDataSetState state, TField* field) override {
    if (state == dsOldValue) return ValueOf(Old, field, Variant::Null());
    if (state == dsNewValue) return ValueOf(New, field, Variant());
    return TMemDataSet::GetStateFieldValue(state, field);
  }

 private:
  static Variant ValueOf(const std::map<std::string, Variant>& values, TField* field, const Variant& none) {
    auto it = values.find(field->FieldName());
    return it == values.end() ? none : it->second;
  }
};

// A table whose provider statements are recorded and answer a set number of rows instead of running.
class TRecordingTable : public TNORVEXTable {
 public:
  using TNORVEXTable::TNORVEXTable;
  int32_t PSExecuteStatement(const std::string& sql, const TParams& params,
                             std::unique_ptr<TDataSet>* resultSet) override {
    Statements.push_back(sql);
    Params.Assign(params);
    return RowsAffected;
  }
  std::vector<std::string> Statements;
  TParams Params;
  int32_t RowsAffected = 1;
};

// ---- Update objects ----

// An object serves one data set: taking it over unlinks it from the former one, replacing it unlinks it, and
// whichever side is destroyed first leaves no link behind.
TEST(ProviderUpdateObject, LinksOneDataSetAtATime) {
  TNORVEXRuntime runtime;
  auto a = std::make_unique<TNORVEXTable>(nullptr);
  auto b = std::make_unique<TNORVEXTable>(nullptr);
  auto first = std::make_unique<TTestUpdateObject>();
  TTestUpdateObject second;

  a->SetUpdateObject(first.get());
  EXPECT_EQ(first->GetDataSet(), a.get());
  b->SetUpdateObject(first.get());
  EXPECT_EQ(a->UpdateObject(), nullptr);
  EXPECT_EQ(b->UpdateObject(), first.get());
  EXPECT_EQ(first->GetDataSet(), b.get());

  b->SetUpdateObject(&second);
  EXPECT_EQ(first->GetDataSet(), nullptr);
  EXPECT_EQ(second.GetDataSet(), b.get());
  b.reset();
  EXPECT_EQ(second.GetDataSet(), nullptr);

  a->SetUpdateObject(first.get());
  first.reset();
  EXPECT_EQ(a->UpdateObject(), nullptr);
}

// ---- Applying a record ----

class ProviderUpdate : public ::testing::Test {
 public:
  ProviderUpdate() {
    Table.SetUpdateObject(&Update);
    Delta.Old = {{"ID", Variant(7)}, {"Name", Variant("Bolt")}, {"Qty", Variant(3)}};
    Delta.New = {{"Name", Variant("Nut")}};
  }
  TNORVEXRuntime Runtime;
  TRecordingTable Table{nullptr};
  TTestUpdateObject Update;
  TDeltaDataSet Delta;
};

// OnUpdateRecord sees the delta and the kind, with uaFail to start with; uaApplied ends the step without any
// SQL; another answer leaves the record to the update object.
TEST_F(ProviderUpdate, OnUpdateRecordAppliedRunsNoSQL) {
  Update.GetSQL(ukModify).SetText("UPDATE \"items\" SET \"Name\" = :Name WHERE \"ID\" = :OLD_ID");
  std::vector<std::string> seen;
  TUpdateAction answer = uaApplied;
  Table.OnUpdateRecord = [&](TDataSet& dataSet, TUpdateKind kind, TUpdateAction& action) {
    seen.push_back(std::to_string(&dataSet == &Delta) + std::to_string(kind) + std::to_string(action));
    action = answer;
  };
  EXPECT_TRUE(Table.PSUpdateRecord(ukModify, Delta));
  EXPECT_TRUE(Table.Statements.empty());
  answer = uaSkip;
  EXPECT_TRUE(Table.PSUpdateRecord(ukModify, Delta));
  EXPECT_EQ(Table.Statements.size(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"100", "100"}));
}

// The SQL of the kind runs with its parameters: "OLD_" in any case takes the old value, a changed field its
// new value, an unchanged one its old value, and a name without a field stays without a value.
TEST_F(ProviderUpdate, ParametersFromOldAndNewValues) {
  const std::string sql =
      "UPDATE \"items\" SET \"Name\" = :Name, \"Qty\" = :Qty\n"
      "WHERE \"ID\" = :old_ID AND \"Name\" = :Old_Name AND \"ID\" = :OLD_ID AND \"Code\" = :Missing";
  Update.GetSQL(ukModify).SetText(sql);
  Update.GetSQL(ukDelete).SetText("DELETE FROM \"items\" WHERE \"ID\" = :OLD_ID");
  ASSERT_TRUE(Table.PSUpdateRecord(ukModify, Delta));
  ASSERT_EQ(Table.Statements, std::vector<std::string>{Update.GetSQL(ukModify).Text()});

  struct Case { const char* name; TFieldType type; Variant value; bool bound; };
  const Case cases[] = {
      {"Name", ftString, Variant("Nut"), true},   {"Qty", ftInteger, Variant(3), true},
      {"old_ID", ftInteger, Variant(7), true},    {"Old_Name", ftString, Variant("Bolt"), true},
      {"OLD_ID", ftInteger, Variant(7), true},    {"Missing", ftUnknown, Variant::Null(), false},
  };
  ASSERT_EQ(Table.Params.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    const TParam* p = Table.Params.Items(i);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p->Name(), c.name);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_EQ(p->Bound(), c.bound);
    if (c.bound) {
      EXPECT_EQ(p->Value(), c.value);
    } else {
      EXPECT_TRUE(p->IsNull());
    }
  }

  // Each kind has its own text; a kind without one (an insert here) leaves the record to the provider.
  ASSERT_TRUE(Table.PSUpdateRecord(ukDelete, Delta));
  EXPECT_EQ(Table.Statements.back(), "DELETE FROM \"items\" WHERE \"ID\" = :OLD_ID\r\n");
  EXPECT_FALSE(Table.PSUpdateRecord(ukInsert, Delta));
  EXPECT_EQ(Table.Statements.size(), 2u);
}

// A statement that changes no row means another user changed or deleted the record.
TEST_F(ProviderUpdate, NoRowAffectedIsAnError) {
  Update.GetSQL(ukModify).SetText("UPDATE \"items\" SET \"Name\" = :Name WHERE \"ID\" = :OLD_ID");
  Table.RowsAffected = 0;
  EXPECT_EQ(MessageOf([&] { Table.PSUpdateRecord(ukModify, Delta); }),
            "Record not found or changed by another user");
}

// Without OnUpdateRecord and without an update object a data set applies nothing itself.
TEST(ProviderUpdateRecord, NothingToApplyWith) {
  TNORVEXRuntime runtime;
  TRecordingTable table(nullptr);
  TDeltaDataSet delta;
  EXPECT_FALSE(table.PSUpdateRecord(ukInsert, delta));
  EXPECT_TRUE(table.Statements.empty());
  EXPECT_TRUE(table.PSIsSQLSupported());
  EXPECT_FALSE(table.PSIsSQLBased());
  EXPECT_EQ(table.PSGetQuoteChar(), "\"");
}

// ---- Update errors ----

// An engine error keeps its message and code, with the code of the error before it; any other exception keeps
// its message with code 0. Both wrap the original exception, type and all.
TEST(ProviderUpdateError, CarriesTheEngineCode) {
  TNORVEXRuntime runtime;
  TNORVEXTable table(nullptr);
  const std::exception_ptr keyViolation = std::make_exception_ptr(ENORVEXEngineError(NORVEX_KEYVIOL));
  const EUpdateError first = table.PSGetUpdateException(keyViolation, nullptr);
  EXPECT_EQ(first.ErrorCode(), NORVEX_KEYVIOL);
  EXPECT_EQ(first.PreviousError(), 0);
  EXPECT_EQ(first.Context(), "");
  EXPECT_EQ(std::string(first.what()), ENORVEXEngineError(NORVEX_KEYVIOL).what());
  try {
    std::rethrow_exception(first.OriginalException());
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
  }

  const EUpdateError second =
      table.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("Field 'Qty' must have a value")), &first);
  EXPECT_EQ(second.ErrorCode(), 0);
  EXPECT_EQ(second.PreviousError(), NORVEX_KEYVIOL);
  EXPECT_EQ(std::string(second.what()), "Field 'Qty' must have a value");
}


// ---- Transactions ----

// The "items" table of a named database component whose transaction events are logged; a provider table and
// a writer table on it.
class ProviderTransactions : public ::testing::Test {
 public:
  ProviderTransactions() {
    Env.CreateTable("items");
    Db.SetDatabaseName("Work");
    Db.SetDirectory(Env.Dir.Path());
    Db.SetOnStartTransaction([this](TCustomConnection*) { Log.push_back("start"); });
    Db.SetOnCommit([this](TCustomConnection*) { Log.push_back("commit"); });
    Db.SetOnRollback([this](TCustomConnection*) { Log.push_back("rollback"); });
    Provider = NewTable();
  }
  std::unique_ptr<TNORVEXTable> NewTable() {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetDatabaseName("Work");
    table->SetTableName("items");
    return table;
  }
  void AppendItem(const std::string& name, int32_t qty) {
    auto writer = NewTable();
    writer->Open();
    writer->Append();
    writer->FieldByName("Name")->SetAsString(name);
    writer->FieldByName("Qty")->SetAsInteger(qty);
    writer->Post();
  }
  int32_t ItemCount() {
    auto reader = NewTable();
    reader->Open();
    return reader->RecordCount();
  }

  test::TDataSetFixture Env;
  TNORVEXDatabase Db{nullptr};
  std::vector<std::string> Log;
  std::unique_ptr<TNORVEXTable> Provider;
};

// Start holds the database until the end; the end commits or rolls back without OnCommit or OnRollback, and
// lets the database go.
TEST_F(ProviderTransactions, EndCommitsOrRollsBackWithoutEvents) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Log.clear();
    EXPECT_FALSE(Provider->PSInTransaction());
    Provider->PSStartTransaction();
    EXPECT_EQ(Provider->Database(), &Db);
    EXPECT_TRUE(Db.InTransaction());
    EXPECT_TRUE(Provider->PSInTransaction());
    AppendItem("Bolt", commit ? 1 : 2);
    EXPECT_EQ(Provider->Database(), &Db);
    Provider->PSEndTransaction(commit);
    EXPECT_EQ(Provider->Database(), nullptr);
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_FALSE(Provider->PSInTransaction());
    EXPECT_EQ(Log, std::vector<std::string>{"start"});
    EXPECT_EQ(ItemCount(), commit ? 1 : 0);
  }
}

// A start the database refuses lets the database go; an end that fails lets it go as well. A second start
// inside the provider's own transaction fails but keeps holding it, so that the end still finds it.
TEST_F(ProviderTransactions, FailuresAndTheProviderFlag) {
  Db.Open();
  Db.StartTransaction();
  EXPECT_EQ(MessageOf([&] { Provider->PSStartTransaction(); }), "Database 'Work' already has an active transaction");
  EXPECT_EQ(Provider->Database(), nullptr);
  Db.Rollback();

  Provider->PSStartTransaction();
  Db.Commit();
  EXPECT_EQ(MessageOf([&] { Provider->PSEndTransaction(true); }), "Database 'Work' has no active transaction");
  EXPECT_EQ(Provider->Database(), nullptr);

  Provider->PSStartTransaction();
  EXPECT_EQ(MessageOf([&] { Provider->PSStartTransaction(); }), "Database 'Work' already has an active transaction");
  EXPECT_EQ(Provider->Database(), &Db);
  AppendItem("Nut", 4);
  Provider->PSEndTransaction(true);
  EXPECT_EQ(Provider->Database(), nullptr);
  EXPECT_EQ(ItemCount(), 1);
}

// A data set destroyed inside its provider transaction no longer counts as a client of the database, which
// can then disconnect; the transaction stays with the database.
TEST_F(ProviderTransactions, DestroyedInsideATransaction) {
  Provider->PSStartTransaction();
  Provider.reset();
  EXPECT_TRUE(Db.InTransaction());
  Db.Rollback();
  Db.Close();
  EXPECT_FALSE(Db.Connected());
}

// ---- The table's provider members ----

class ProviderTable : public ::testing::Test {
 public:
  ProviderTable() {
    Env.CreateTable("items");
    Table = Env.NewTable("items");
  }
  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
};

TEST_F(ProviderTable, NameAndCommandText) {
  EXPECT_EQ(Table->PSGetTableName(), "items");
  Table->PSSetCommandText("");
  EXPECT_EQ(Table->TableName(), "items");
  Table->PSSetCommandText("parts");
  EXPECT_EQ(Table->PSGetTableName(), "parts");
}

// Key fields: the first unique index whose fields are fields of the data set; while closed, the data set has
// no fields and the first unique index answers. A table that does not exist has none.
TEST_F(ProviderTable, KeyFields) {
  EXPECT_EQ(Table->PSGetKeyFields(), "RecordID");
  Table->Open();
  EXPECT_EQ(Table->PSGetKeyFields(), "Qty");
  Table->Close();
  Table->SetTableName("missing");
  EXPECT_EQ(Table->PSGetKeyFields(), "");
}

// Default order: the active index when all its fields are fields of the data set, else the first primary,
// else the first unique index that qualifies.
TEST_F(ProviderTable, DefaultOrder) {
  Table->Open();
  struct Case { const char* indexName; const char* fieldNames; const char* fields; TIndexOptions options; };
  const Case cases[] = {
      {"", "", "Qty", OptionBit(ixUnique)},
      {"ByName", "", "Name", OptionBit(ixCaseInsensitive)},
      {"ByBornAt", "", "Born;At", 0},
      {"", "Born", "Born;At", 0},
      {"", "Born;At", "Born;At", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.indexName) + "/" + c.fieldNames);
    if (*c.fieldNames != 0) {
      Table->SetIndexFieldNames(c.fieldNames);
    } else {
      Table->SetIndexName(c.indexName);
    }
    std::unique_ptr<TIndexDef> order = Table->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields(), c.fields);
    EXPECT_EQ(order->Options(), c.options);
  }
  // Only fields the data set shows count: without "Qty" no index qualifies.
  Table->Close();
  Table->FieldDefs().Update();
  test::AddField<TStringField>(*Table, "Name", fkData, 30);
  Table->SetIndexName("");
  Table->Open();
  EXPECT_EQ(Table->PSGetDefaultOrder(), nullptr);
  Table->SetIndexName("ByName");
  ASSERT_NE(Table->PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(Table->PSGetDefaultOrder()->Name(), "ByName");
}

TEST_F(ProviderTable, IndexDefsByType) {
  std::unique_ptr<TIndexDefs> all = Table->PSGetIndexDefs(0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Count(), 4);
  std::unique_ptr<TIndexDefs> unique = Table->PSGetIndexDefs(OptionBit(ixUnique));
  std::vector<std::string> names;
  for (int i = 0; i < unique->Count(); ++i) names.push_back(unique->Items(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"", "ByQty"}));
}

// Parameters become a range on the active index, named or by position; none cancel it. The table opens.
TEST_F(ProviderTable, ParamsSetARange) {
  Table->Open();
  int32_t qty = 0;
  for (const char* name : {"n5", "n7", "n5", "n9"}) {
    Table->Append();
    Table->FieldByName("Name")->SetAsString(name);
    Table->FieldByName("Qty")->SetAsInteger(++qty);
    Table->Post();
  }
  Table->Close();
  Table->SetIndexName("ByName");
  TParams params;
  params.CreateParam(ftString, "Name")->SetValue(Variant("n5"));
  Table->PSSetParams(params);
  ASSERT_TRUE(Table->Active());
  EXPECT_TRUE(Table->Ranged());
  EXPECT_EQ(Table->RecordCount(), 2);

  TParams unnamed;
  unnamed.CreateParam(ftString, "")->SetValue(Variant("n9"));
  Table->PSSetParams(unnamed);
  EXPECT_EQ(Table->RecordCount(), 1);
  EXPECT_EQ(Table->FieldByName("Qty")->AsInteger(), 4);

  Table->PSSetParams(TParams());
  EXPECT_FALSE(Table->Ranged());
  EXPECT_EQ(Table->RecordCount(), 4);
}


// ---- Statements ----

// "parts": ID, Name, Qty with rows 1 Bolt 3 and 2 Nut 5.
class ProviderStatements : public ::testing::Test {
 public:
  ProviderStatements() {
    TNORVEXTableStructure parts;
    parts.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
                    test::MakeField(3, "Qty", NORVEX_INTEGER)};
    Env.CreateTable("parts", parts);
    Table = Env.NewTable("parts");
    Table->Open();
    for (auto [id, name, qty] : {std::tuple{1, "Bolt", 3}, std::tuple{2, "Nut", 5}}) {
      Table->Append();
      Table->FieldByName("ID")->SetAsInteger(id);
      Table->FieldByName("Name")->SetAsString(name);
      Table->FieldByName("Qty")->SetAsInteger(qty);
      Table->Post();
    }
    Table->Close();
  }
  // "id name qty" per row in record order.
  std::vector<std::string> Rows() {
    auto reader = Env.NewTable("parts");
    reader->Open();
    std::vector<std::string> rows;
    for (reader->First(); !reader->Eof(); reader->Next()) {
      rows.push_back(reader->FieldByName("ID")->AsString() + " " + reader->FieldByName("Name")->AsString() + " " +
                     reader->FieldByName("Qty")->AsString());
    }
    return rows;
  }
  test::TDataSetFixture Env;
  std::unique_ptr<TNORVEXTable> Table;
};

// The update object's UPDATE runs against the table: the changed field takes its new value, the unchanged one
// keeps its old value, and the WHERE finds the row by its old key. A key no row has any more changes nothing
// and raises the text of the record changed by another user.
TEST_F(ProviderStatements, UpdateObjectChangesTheRow) {
  TTestUpdateObject update;
  update.GetSQL(ukModify).SetText("UPDATE \"parts\" SET \"Name\" = :Name, \"Qty\" = :Qty WHERE \"ID\" = :old_ID");
  Table->SetUpdateObject(&update);
  TDeltaDataSet delta;
  delta.Old = {{"ID", Variant(2)}, {"Name", Variant("Nut")}, {"Qty", Variant(5)}};
  delta.New = {{"Name", Variant("Washer")}};
  EXPECT_TRUE(Table->PSUpdateRecord(ukModify, delta));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Bolt 3", "2 Washer 5"}));
  EXPECT_EQ(Table->Database(), nullptr);

  delta.Old["ID"] = Variant(9);
  EXPECT_EQ(MessageOf([&] { Table->PSUpdateRecord(ukModify, delta); }), "Record not found or changed by another user");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Bolt 3", "2 Washer 5"}));
}

// A statement runs with or without parameters and answers the rows it changed; with a result-set reference the
// caller receives the query that ran it. The database is held for the run only.
TEST_F(ProviderStatements, ExecuteStatement) {
  EXPECT_EQ(Table->PSExecuteStatement("UPDATE \"parts\" SET \"Qty\" = \"Qty\" + 1", TParams()), 2);
  EXPECT_EQ(Table->Database(), nullptr);
  TParams params;
  params.CreateParam(ftInteger, "id")->SetValue(Variant(3));
  params.CreateParam(ftString, "name")->SetValue(Variant("Caf\xC3\xA9"));
  EXPECT_EQ(Table->PSExecuteStatement("INSERT INTO \"parts\" (\"ID\", \"Name\", \"Qty\") VALUES (:id, :name, 0)", params),
            1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Bolt 4", "2 Nut 6", "3 Caf\xC3\xA9 0"}));

  std::unique_ptr<TDataSet> result;
  Table->PSExecuteStatement("SELECT \"Name\" FROM \"parts\" WHERE \"Qty\" > 0", TParams(), &result);
  ASSERT_NE(dynamic_cast<TNORVEXQuery*>(result.get()), nullptr);
  ASSERT_TRUE(result->Active());
  EXPECT_EQ(result->RecordCount(), 2);
  EXPECT_EQ(result->FieldByName("Name")->AsString(), "Bolt");
  result.reset();
  EXPECT_EQ(Table->Database(), nullptr);
}

// Inside a provider transaction a statement keeps the database held; the end commits without OnCommit.
TEST_F(ProviderTransactions, StatementInsideATransactionCommits) {
  Provider->PSStartTransaction();
  EXPECT_EQ(Provider->PSExecuteStatement("INSERT INTO \"items\" (\"Name\", \"Qty\") VALUES ('Bolt', 1)", TParams()), 1);
  EXPECT_EQ(Provider->Database(), &Db);
  EXPECT_TRUE(Db.InTransaction());
  Provider->PSEndTransaction(true);
  EXPECT_EQ(Provider->Database(), nullptr);
  EXPECT_EQ(Log, std::vector<std::string>{"start"});
  EXPECT_EQ(ItemCount(), 1);
}

// ---- The query's provider members ----

TEST_F(ProviderStatements, QueryMembers) {
  TNORVEXQuery query(nullptr);
  query.SetDatabaseName(Env.Dir.Path());
  query.SQL().SetText("SELECT * FROM \"parts\" WHERE \"Qty\" > :least ORDER BY \"Name\" DESC NOCASE");
  EXPECT_EQ(query.PSGetTableName(), "parts");
  std::unique_ptr<TIndexDef> order = query.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields(), "Name");
  EXPECT_EQ(order->DescFields(), "Name");
  EXPECT_EQ(order->Options(), OptionBit(ixDescending) | OptionBit(ixCaseInsensitive));

  query.ParamByName("least")->SetAsInteger(3);
  TParams* params = query.PSGetParams();
  ASSERT_EQ(params->Count(), 1);
  EXPECT_EQ(params->Items(0)->Name(), "least");
  EXPECT_EQ(params->Items(0)->Value(), Variant(3));

  query.Open();
  EXPECT_EQ(query.RecordCount(), 1);
  TParams least;
  least.CreateParam(ftInteger, "least")->SetValue(Variant(0));
  query.PSSetParams(least);
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.ParamByName("least")->AsInteger(), 0);
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();

  query.PSSetCommandText("");
  EXPECT_EQ(query.PSGetTableName(), "parts");
  query.PSSetCommandText("UPDATE parts SET \"Qty\" = 0");
  EXPECT_EQ(query.PSGetTableName(), "");
  EXPECT_EQ(query.PSGetDefaultOrder(), nullptr);
  query.PSExecute();
  EXPECT_EQ(query.RowsAffected(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Bolt 0", "2 Nut 0"}));
}

}  // namespace
}  // namespace norvex
