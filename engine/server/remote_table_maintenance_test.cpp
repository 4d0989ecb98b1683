// Whole-table work through remote cursors over loopback: create, alter, optimize, copy, repair, empty,
// rename, delete, indexes, streams and delimited text, each answering as the same work does on a local
// cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/delimited_text_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/cursor/table_alteration_test_support.h"
#include "engine/cursor/table_upgrade_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/server_admin.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;
using test::TNameRow;

// What the server's callbacks told a cursor, in order: "progress <percent>", "lost <cause> <context>",
// "cache <record number> <operation> <retrying> <error>", and the log lines with the clock masked.
struct TCallbacks {
  std::vector<std::string> Seen;
  // Answers to data-lost callbacks, one per call (the last one repeats): true goes on.
  std::vector<bool> Continue = {true};
  // Answers to cache-error callbacks, one per call (the last one repeats).
  std::vector<uint8_t> Responses = {0};
  // Called inside each data-lost and cache-error callback, while the server waits.
  std::function<void()> DuringWait;
  size_t LostCalls = 0;
  size_t CacheCalls = 0;
  test::TRunLog Log;

  void Attach(TNORVEXCursor& cursor) {
    cursor.SetProgressCallback(this, [](void* self, uint16_t percent) {
      static_cast<TCallbacks*>(self)->Seen.push_back("progress " + std::to_string(percent));
    });
    cursor.SetDataLostCallback(this, [](void* self, uint8_t cause, const std::string& context,
                                        bool& continueWork, bool& stopAsking) {
      auto* t = static_cast<TCallbacks*>(self);
      t->Seen.push_back("lost " + std::to_string(cause) + " " + context);
      if (t->DuringWait) t->DuringWait();
      continueWork = t->Continue[std::min(t->LostCalls++, t->Continue.size() - 1)];
      stopAsking = false;
    });
    cursor.SetCacheErrorCallback(
        this, [](void* self, int32_t recordNumber, int32_t recordSize, uint8_t* record, uint8_t* old,
                 const std::exception& e, uint8_t operationType, bool retrying, uint8_t& response) {
          auto* t = static_cast<TCallbacks*>(self);
          const auto* error = dynamic_cast<const ENORVEXEngineError*>(&e);
          t->Seen.push_back("cache " + std::to_string(recordNumber) + " " + std::to_string(operationType) +
                            " " + std::to_string(retrying ? 1 : 0) + " " +
                            std::to_string(error != nullptr ? error->FErrorCode : 0) + " " +
                            (error != nullptr ? error->FErrorTableName + "/" + error->FErrorIndexName : ""));
          if (t->DuringWait) t->DuringWait();
          t->Records.emplace_back(record, record + recordSize);
          t->Olds.emplace_back(old, old + recordSize);
          response = t->Responses[std::min(t->CacheCalls++, t->Responses.size() - 1)];
        });
    cursor.SetLogCallback(&Log, &test::TRunLog::Log);
    cursor.SetSteppedProgressCallback(&Log, &test::TRunLog::Step);
  }
  size_t Count(const std::string& line) const {
    return static_cast<size_t>(std::count(Seen.begin(), Seen.end(), line));
  }

  std::vector<std::vector<uint8_t>> Records;
  std::vector<std::vector<uint8_t>> Olds;
};

std::vector<TNameRow> FiveNames() {
  std::vector<TNameRow> rows;
  for (int32_t id = 1; id <= 5; ++id)
    rows.push_back({id, "Last" + std::to_string(6 - id), "First" + std::to_string(id)});
  return rows;
}

class RemoteTableMaintenance : public test::TRemoteClientCursorTest {
 protected:
  void SetUp() override {
    test::TRemoteClientCursorTest::SetUp();
    std::filesystem::create_directories(Stock);
    WriteLocally([&](TNORVEXDatabaseManager& db) {
      CreateNames(db, "Customer", FiveNames());
      CreateNames(db, "Orders", {{1, "Order", "One"}});
      CreateNames(db, "Empty", {});
      CreateNames(db, "Dupes", {{1, "Same", "a"}, {2, "Same", "b"}, {3, "Other", "c"}, {4, "Same", "d"}});
      // What a local verification of the customers says, for the remote one to match.
      TNORVEXCursor* table = TNORVEXCursor::Create(db);
      table->SetTableName("Customer");
      table->SetExclusive(true);
      table->SetLogCallback(&LocalVerify, &test::TRunLog::Log);
      table->SetSteppedProgressCallback(&LocalVerify, &test::TRunLog::Step);
      EXPECT_TRUE(table->RepairTable(true, false, true, true, false, false));
      table->Free();
    });
    {
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("y", Stock.string(), {});
      CreateNames(*db, "Parts", {{7, "Part", "Seven"}});
      local.Session.CloseDatabase(db, false);
    }
    StartServer();
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Stock", "stock", Stock.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "carol", kAllRights));
    // dora may create in Sales but only read in Stock.
    ASSERT_TRUE(Manager->Config().AddUser("dora", "pass word", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "dora", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Stock", "dora", kReadRight));
    // cora may read and create in Sales, but not drop.
    ASSERT_TRUE(Manager->Config().AddUser("cora", "pass word", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "cora", kReadRight | (1u << drCreate)));
  }

  // A local look at a table of the served directory (outside the server).
  struct TLocalLook {
    int32_t Fields = 0;
    std::vector<TNameRow> Rows;
    bool Verified = false;
  };
  static TLocalLook Look(const std::filesystem::path& directory, const std::string& name) {
    TLocalLook look;
    test::TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("z", directory.string(), {});
    TNORVEXCursor* table = TNORVEXCursor::Create(*db);
    table->SetTableName(name);
    table->SetExclusive(true);
    look.Verified = table->RepairTable(true, false, false, false, false, false);
    table->OpenCursor();
    look.Fields = table->GetPhysicalFieldCount();
    if (look.Fields == 3) look.Rows = Rows(*table);
    table->Free();
    local.Session.CloseDatabase(db, false);
    return look;
  }
  // The rows a cursor shows in its current order, from the first.
  static std::vector<TNameRow> Rows(TNORVEXCursor& cursor) {
    std::vector<TNameRow> rows;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) rows.push_back(GetNameRow(cursor, record.data()));
    return rows;
  }
  static std::vector<int32_t> IDs(const std::vector<TNameRow>& rows) {
    std::vector<int32_t> ids;
    for (const TNameRow& row : rows) ids.push_back(row.ID);
    return ids;
  }
  // An open cursor of the client on the table.
  static TNORVEXCursor* OpenOn(TClient& client, const std::string& table, bool exclusive) {
    TNORVEXCursor* cursor = NewCursor(client, table);
    cursor->SetExclusive(exclusive);
    cursor->OpenCursor();
    return cursor;
  }

  std::filesystem::path Stock = std::filesystem::path(Dir / "") / "stock";
  test::TRunLog LocalVerify;
};

bool SameRows(const std::vector<TNameRow>& a, const std::vector<TNameRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ID != b[i].ID || a[i].Last != b[i].Last || a[i].First != b[i].First) return false;
  return true;
}

// A create asks whether the table exists first (450) and is refused without a request of its own when it
// does; kept open, the cursor opens the new table; an overwrite replaces it.
TEST_F(RemoteTableMaintenance, CreateAsksForAnExistingTableFirst) {
  TClient& client = Connect();
  TNORVEXCursor* made = NewCursor(client, "Made");
  made->SetExclusive(true);
  TakeRequests();
  TNORVEXTableStructure structure = test::NamesStructure();
  made->CreateTable(structure, false, true);
  EXPECT_EQ(TakeRequests(),
            (std::vector<uint16_t>{REQUEST_TABLEEXISTS, REQUEST_CREATETABLE, REQUEST_OPENCURSOR}));
  ASSERT_TRUE(made->IsOpen());
  EXPECT_EQ(made->GetRecordCount(), 0);
  EXPECT_EQ(made->GetIndexCount(), 3);
  made->CloseCursor(false);
  TakeRequests();
  EXPECT_TRUE(std::filesystem::exists(Sales / "Made.dat"));

  structure = test::NamesStructure();
  EXPECT_EQ(ErrorOf([&] { made->CreateTable(structure, false, false); }), NORVEX_TABLEEXISTS);
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_TABLEEXISTS}));
  structure = test::NamesStructure();
  structure.Fields.pop_back();
  structure.IndexCount = 1;
  made->CreateTable(structure, true, false);
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_CREATETABLE}));
  EXPECT_EQ(Look(Sales, "Made").Fields, 2);
}

// The text index's parameters of a created table: no stop-word list keeps the engine's words, an empty one
// leaves none, a given one replaces them, and the character sets are taken as given; each as a local create
// makes it.
TEST_F(RemoteTableMaintenance, CreateSendsTheTextParametersAsGiven) {
  struct Case {
    const char* table;
    std::optional<std::vector<std::string>> stopWords;
  };
  const Case cases[] = {{"NoList", std::nullopt},
                        {"NoWords", std::vector<std::string>{}},
                        {"Words", std::vector<std::string>{"alpha", "beta"}}};
  auto structureOf = [](const Case& k) {
    TNORVEXTableStructure structure = test::NamesStructure();
    structure.TextStopWords = k.stopWords;
    structure.TextSpaceChars.set(' ').set('-');
    structure.TextIncludeChars.set('_');
    return structure;
  };
  auto wordsOf = [](TNORVEXDatabaseManager& db, const std::string& name) {
    TNORVEXCursor* table = TNORVEXCursor::Create(db);
    table->SetTableName(name);
    table->OpenCursor();
    const TNORVEXLocaleStringList& list = table->GetTextStopWords();
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list.Get(i));
    table->Free();
    return words;
  };
  TClient& client = Connect();
  test::TTempDir localDir;
  test::TTestEngine local;
  TNORVEXDatabaseManager* localDb = local.Session.OpenDatabase("w", localDir.Path(), {});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    TNORVEXCursor* remote = NewCursor(client, k.table);
    remote->SetExclusive(true);
    TNORVEXTableStructure structure = structureOf(k);
    remote->CreateTable(structure, false, false);
    remote->Free();
    TNORVEXCursor* made = TNORVEXCursor::Create(*localDb);
    made->SetTableName(k.table);
    made->SetExclusive(true);
    structure = structureOf(k);
    made->CreateTable(structure, false, false);
    made->Free();

    test::TTestEngine look;
    TNORVEXDatabaseManager* served = look.Session.OpenDatabase("v", Sales.string(), {});
    const std::vector<std::string> words = wordsOf(*served, k.table);
    look.Session.CloseDatabase(served, false);
    EXPECT_EQ(words, wordsOf(*localDb, k.table));
    if (k.stopWords.has_value()) {
      EXPECT_EQ(words, *k.stopWords);
    } else {
      EXPECT_FALSE(words.empty());
    }
  }
  local.Session.CloseDatabase(localDb, false);
}

// An alteration dropping a field reports each lost value through the data-lost callback: answered to stop,
// the table stays as it was; answered to go on, the values go and the progress ends at 100.
TEST_F(RemoteTableMaintenance, AlterReportsDataLossAndStopsOrGoesOnAsAnswered) {
  TClient& client = Connect();
  TNORVEXCursor* customer = NewCursor(client, "Customer");
  customer->SetExclusive(true);
  TCallbacks callbacks;
  callbacks.Attach(*customer);
  TNORVEXTableStructure withoutFirst = test::NamesStructure();
  withoutFirst.Fields.pop_back();
  withoutFirst.IndexCount = 1;

  callbacks.Continue = {false};
  TNORVEXTableStructure structure = withoutFirst;
  // Stopped work is no failure: the table is as it was.
  EXPECT_EQ(ErrorOf([&] { customer->AlterTable(structure, true, true, true); }), 0);
  EXPECT_EQ(callbacks.Count("lost 3 First"), 1u);
  EXPECT_EQ(Look(Sales, "Customer").Fields, 3);

  callbacks.Seen.clear();
  callbacks.Continue = {true};
  callbacks.LostCalls = 0;
  structure = withoutFirst;
  customer->AlterTable(structure, true, true, true);
  // Asked again for each record, as it was never told to stop asking.
  EXPECT_EQ(callbacks.Count("lost 3 First"), 5u);
  EXPECT_EQ(callbacks.Count("progress 100"), 1u);
  const TLocalLook look = Look(Sales, "Customer");
  EXPECT_EQ(look.Fields, 2);
  EXPECT_TRUE(look.Verified);
}

// An alteration whose move of the new table into place fails reports the error to the client and leaves the
// table as it was.
TEST_F(RemoteTableMaintenance, AnAlterationWhoseRenameFailsLeavesTheTable) {
  TClient& client = Connect();
  TNORVEXCursor* customer = NewCursor(client, "Customer");
  customer->SetExclusive(true);
  const auto before = test::ReadBytes((Sales / "Customer.dat").string());
  TNORVEXTableStructure widened = test::NamesStructure();
  widened.Fields[1].Length = 20;
  OSArmFileFault(TOSFileFault::ffRename, "Customer.dat", 1);
  const uint16_t error = ErrorOf([&] { customer->AlterTable(widened, true, false, false); });
  OSClearFileFaults();
  EXPECT_NE(error, 0);
  EXPECT_EQ(test::ReadBytes((Sales / "Customer.dat").string()), before);
  customer->OpenCursor();
  EXPECT_EQ(customer->GetFieldDefinition(2).Length, 12);
  EXPECT_TRUE(SameRows(Rows(*customer), FiveNames()));
}

// The answers of the data-lost callback reach the server's alteration as they reach a local one.
TEST_F(RemoteTableMaintenance, AnswersOfTheDataLostCallbackAsLocally) {
  TClient& client = Connect();
  test::TAlterationSite site;
  site.Fill = [&] { WriteLocally([](TNORVEXDatabaseManager& db) { test::FillConversionTable(db); }); };
  site.NewCursor = [&] {
    TNORVEXCursor* cursor = NewCursor(client, "conv");
    cursor->SetExclusive(true);
    return cursor;
  };
  site.Files = [&] {
    return std::vector<test::TBytes>{test::ReadBytes((Sales / "conv.dat").string()),
                                     test::ReadBytes((Sales / "conv.idx").string()),
                                     test::ReadBytes((Sales / "conv.blb").string())};
  };
  site.StoredRecordCount = [&] { return test::TRawDataFile((Sales / "conv.dat").string()).RecordCount; };
  test::RunDataLostAnswerCases(site);
}

// Optimize, empty, rename and delete by name; the table's records and names as a local look finds them.
TEST_F(RemoteTableMaintenance, OptimizeEmptyRenameAndDelete) {
  TClient& client = Connect();
  TNORVEXCursor* customer = NewCursor(client, "Customer");
  customer->SetExclusive(true);
  TCallbacks callbacks;
  callbacks.Attach(*customer);
  std::string byLast = "ByLast";
  EXPECT_EQ(customer->OptimizeTable(byLast, true, true), 0);
  EXPECT_EQ(callbacks.Count("progress 100"), 1u);
  TLocalLook look = Look(Sales, "Customer");
  EXPECT_TRUE(look.Verified);
  EXPECT_TRUE(SameRows(look.Rows, FiveNames()));

  customer->OpenCursor();
  EXPECT_EQ(customer->GetRecordCount(), 5);
  customer->EmptyTable();
  EXPECT_EQ(customer->GetRecordCount(), 0);
  EXPECT_TRUE(Rows(*customer).empty());
  customer->CloseCursor(false);
  EXPECT_TRUE(Look(Sales, "Customer").Rows.empty());

  customer->RenameTable("Moved");
  EXPECT_EQ(customer->TableName(), "Customer");
  EXPECT_FALSE(std::filesystem::exists(Sales / "Customer.dat"));
  EXPECT_TRUE(std::filesystem::exists(Sales / "Moved.dat"));
  EXPECT_NE(ErrorOf([&] { customer->DeleteTable(); }), 0);
  TNORVEXCursor* moved = NewCursor(client, "Moved");
  moved->SetExclusive(true);
  TakeRequests();
  moved->DeleteTable();
  // The header is read first: a table that is not there, or whose password is unknown, fails before.
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_GETDATAHEADER, REQUEST_DELETETABLE}));
  EXPECT_FALSE(std::filesystem::exists(Sales / "Moved.dat"));
}

// A copy into another configured database: done with the create right there, refused (11288) without it.
TEST_F(RemoteTableMaintenance, CopyIntoAnotherDatabaseNeedsTheCreateRightThere) {
  TClient& carol = Connect();
  TNORVEXCursor* customer = NewCursor(carol, "Customer");
  std::string database = "Stock";
  std::string name = "Copy.dat";
  customer->CopyTable(database, name, true, false, true);
  EXPECT_EQ(name, "Copy");
  EXPECT_FALSE(customer->IsOpen());
  TLocalLook look = Look(Stock, "Copy");
  EXPECT_TRUE(look.Verified);
  EXPECT_TRUE(SameRows(look.Rows, FiveNames()));

  TClient& dora = Connect("dora");
  TNORVEXCursor* other = OpenOn(dora, "Customer", false);
  name = "Other";
  EXPECT_EQ(ErrorOf([&] { other->CopyTable(database, name, true, false, true); }), NORVEX_REMOTENOTAUTH);
  EXPECT_FALSE(std::filesystem::exists(Stock / "Other.dat"));
  // The cursor goes on.
  EXPECT_EQ(Rows(*other).size(), 5u);
}

// Replacing a table destroys it: a create with overwrite onto an existing table and a copy onto one need the
// drop right besides the create right (11288 without it, the table untouched); creating and copying anew do
// not.
TEST_F(RemoteTableMaintenance, ReplacingATableNeedsTheDropRight) {
  const auto customer = test::ReadBytes((Sales / "Customer.dat").string());
  const auto orders = test::ReadBytes((Sales / "Orders.dat").string());
  for (const char* user : {"cora", "carol"}) {
    SCOPED_TRACE(user);
    const bool mayDrop = std::string(user) == "carol";
    TClient& client = Connect(user);
    TNORVEXCursor* table = NewCursor(client, "Customer");
    table->SetExclusive(true);
    TNORVEXTableStructure structure = test::NamesStructure();
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(structure, true, false); }),
              mayDrop ? 0 : NORVEX_REMOTENOTAUTH);
    EXPECT_EQ(test::ReadBytes((Sales / "Customer.dat").string()) == customer, !mayDrop);
    TNORVEXCursor* source = NewCursor(client, "Empty");
    std::string database;
    std::string name = "Orders";
    EXPECT_EQ(ErrorOf([&] { source->CopyTable(database, name, true, false, true); }),
              mayDrop ? 0 : NORVEX_REMOTENOTAUTH);
    EXPECT_EQ(test::ReadBytes((Sales / "Orders.dat").string()) == orders, !mayDrop);
    name = std::string("New") + user;
    EXPECT_EQ(ErrorOf([&] { source->CopyTable(database, name, true, false, true); }), 0);
    table->SetTableName(std::string("Made") + user);
    structure = test::NamesStructure();
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(structure, false, false); }), 0);
  }
}

// A verification over the wire logs the same lines in the same order as a local one, and answers clean.
TEST_F(RemoteTableMaintenance, VerifyLogsItsLinesInOrder) {
  ASSERT_FALSE(LocalVerify.Lines.empty());
  TClient& client = Connect();
  TNORVEXCursor* customer = NewCursor(client, "Customer");
  customer->SetExclusive(true);
  TCallbacks callbacks;
  callbacks.Attach(*customer);
  EXPECT_TRUE(customer->RepairTable(true, false, true, true, false, false));
  EXPECT_EQ(callbacks.Log.Lines, LocalVerify.Lines);
  EXPECT_EQ(callbacks.Log.Steps, LocalVerify.Steps);
  // Without the two flags the server sends nothing back.
  test::TRunLog quiet;
  customer->SetLogCallback(&quiet, &test::TRunLog::Log);
  EXPECT_TRUE(customer->RepairTable(true, false, false, false, false, false));
  EXPECT_TRUE(quiet.Lines.empty());
  // A repair needs the cursor closed and exclusive, checked before any request.
  customer->SetExclusive(false);
  TakeRequests();
  EXPECT_EQ(ErrorOf([&] { customer->RepairTable(true, false, false, false, false, false); }),
            NORVEX_NEEDEXCLACCESS);
  EXPECT_TRUE(TakeRequests().empty());
}

// Indexes added over the wire are registered with the client's table (searches and ranges use their keys);
// deleting one or all cancels the range and leaves the primary index active.
TEST_F(RemoteTableMaintenance, IndexesAreAddedAndDeleted) {
  TClient& client = Connect();
  TNORVEXCursor* customer = OpenOn(client, "Customer", true);
  TNORVEXIndexDefinition byFirst;
  byFirst.IndexName = "ByFirstDown";
  byFirst.KeyFields[0] = 3;
  byFirst.KeyDescendingFields[0] = true;
  customer->AddSecondaryIndex(byFirst, false, false, false);
  EXPECT_EQ(customer->GetIndexCount(), 4);
  customer->SetIndexName("ByFirstDown");
  EXPECT_EQ(IDs(Rows(*customer)), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  std::vector<uint8_t> low(customer->RecordSize(), 0);
  test::PutNameRow(*customer, low.data(), {0, "", "First4"});
  std::vector<uint8_t> high(customer->RecordSize(), 0);
  test::PutNameRow(*customer, high.data(), {0, "", "First2"});
  customer->SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(IDs(Rows(*customer)), (std::vector<int32_t>{4, 3, 2}));

  customer->DeleteIndex("ByFirstDown");
  EXPECT_EQ(customer->GetIndexCount(), 3);
  EXPECT_EQ(customer->IndexPos(), 0);
  EXPECT_EQ(IDs(Rows(*customer)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ErrorOf([&] { customer->SetIndexName("ByFirstDown"); }), NORVEX_INVALIDINDEXNAME);
  customer->SetIndexName("ByLast");
  EXPECT_EQ(IDs(Rows(*customer)), (std::vector<int32_t>{5, 4, 3, 2, 1}));

  customer->DeleteAllIndexes();
  EXPECT_EQ(customer->GetIndexCount(), 0);
  EXPECT_EQ(customer->IndexPos(), 0);
  EXPECT_EQ(IDs(Rows(*customer)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  customer->CloseCursor(false);
  const TLocalLook look = Look(Sales, "Customer");
  EXPECT_TRUE(look.Verified);
}

// A unique index over duplicates asks about each one; while the server waits for the answer, requests naming
// the cursor are refused (11308) but for the size of its table, and the answer still goes through.
TEST_F(RemoteTableMaintenance, RequestsOnTheCursorDuringADataLostWaitAreRefused) {
  TClient& client = Connect();
  TNORVEXCursor* dupes = OpenOn(client, "Dupes", true);
  TNORVEXCursor* other = OpenOn(client, "Orders", false);
  TCallbacks callbacks;
  callbacks.Attach(*dupes);
  std::vector<uint16_t> nested;
  callbacks.DuringWait = [&] {
    std::vector<uint8_t> record(dupes->RecordSize(), 0);
    nested.push_back(ErrorOf([&] { dupes->SetToBegin(); }));
    nested.push_back(ErrorOf([&] { dupes->GetNextRecord(record.data()); }));
    nested.push_back(ErrorOf([&] { EXPECT_GT(dupes->GetTableSize(), 0); }));
    // Another cursor of the session is served.
    nested.push_back(ErrorOf([&] { EXPECT_EQ(Rows(*other).size(), 1u); }));
  };
  TNORVEXIndexDefinition unique;
  unique.IndexName = "UniqueLast";
  unique.KeyFields[0] = 2;
  unique.KeyUnique = true;
  dupes->AddSecondaryIndex(unique, false, false, true);
  EXPECT_EQ(callbacks.Count("lost 1 UniqueLast"), 2u) << testing::PrintToString(callbacks.Seen);
  ASSERT_EQ(nested.size(), 8u);
  for (size_t i = 0; i < nested.size(); i += 4) {
    EXPECT_EQ(nested[i], NORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(nested[i + 1], NORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(nested[i + 2], 0);
    EXPECT_EQ(nested[i + 3], 0);
  }
  // The duplicates went: one record of each last name is left.
  EXPECT_EQ(dupes->GetRecordCount(), 2);
  dupes->SetIndexName("UniqueLast");
  EXPECT_EQ(Rows(*dupes).size(), 2u);
}

// Streams saved in modes 0 and 1 load into another table and give the same rows; in mode 2 a failing change
// reaches the cache-error callback with both images and the error, and each answer is applied.
TEST_F(RemoteTableMaintenance, StreamsRoundTripAndCacheErrorsAreAnswered) {
  TClient& client = Connect();
  TNORVEXCursor* customer = OpenOn(client, "Customer", false);
  TNORVEXCursor* empty = OpenOn(client, "Empty", true);
  for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<uint8_t> image;
    customer->SaveToStream(image, mode, false);
    ASSERT_FALSE(image.empty());
    empty->EmptyTable();
    empty->LoadFromStream(image.data(), static_cast<int32_t>(image.size()), mode, false, false);
    EXPECT_EQ(empty->GetRecordCount(), 5);
    EXPECT_TRUE(SameRows(Rows(*empty), FiveNames()));
  }
  // Nothing to load loads nothing, as locally.
  EXPECT_EQ(ErrorOf([&] { empty->LoadFromStream(nullptr, -1, 0, false, false); }), 0);
  EXPECT_EQ(empty->GetRecordCount(), 5);
  EXPECT_EQ(ErrorOf([&] {
              const uint8_t junk[20] = {1, 2, 3};
              empty->LoadFromStream(junk, sizeof junk, 0, false, false);
            }),
            NORVEX_LOADSTREAMERROR);

  // Orders' one record (ID 1) as an insert: signature, version, field count, the three field descriptors,
  // then the record number of the first record, made 0.
  TNORVEXCursor* orders = OpenOn(client, "Orders", false);
  std::vector<uint8_t> image;
  orders->SaveToStream(image, 1, false);
  constexpr size_t kFirstRecord = 16 + 8 + 2 + (5 + 2) + (5 + 4) + (5 + 5);
  ASSERT_GT(image.size(), kFirstRecord + 4);
  std::fill_n(image.begin() + kFirstRecord, 4, 0);
  std::vector<uint8_t> order(orders->RecordSize(), 0);
  orders->SetToBegin();
  ASSERT_EQ(orders->GetNextRecord(order.data()), 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> responses;
    std::vector<std::string> seen;
    bool fails;
  };
  // The callback's error carries the server's texts (table and index) but not its code, which the callback
  // frame has no item for: the client raises it with the frame's own code.
  const std::string asked = "cache 0 0 0 " + std::to_string(NORVEX_REMOTECALLBACK) + " Customer/Primary";
  const std::string again = "cache 0 0 1 " + std::to_string(NORVEX_REMOTECALLBACK) + " Customer/Primary";
  const Case cases[] = {
      {"skip", {3}, {asked}, false},
      {"retry, then skip", {2, 3}, {asked, again}, false},
      {"fail", {0}, {asked}, true},
      {"abort", {1}, {asked}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TCallbacks callbacks;
    callbacks.Responses = k.responses;
    callbacks.Attach(*customer);
    // While the load waits for an answer, the cursor it loads through serves nothing but its table's size.
    std::vector<uint16_t> nested;
    callbacks.DuringWait = [&] {
      nested.push_back(ErrorOf([&] { customer->SetToBegin(); }));
      nested.push_back(ErrorOf([&] { EXPECT_GT(customer->GetTableSize(), 0); }));
    };
    const uint16_t error = ErrorOf(
        [&] { customer->LoadFromStream(image.data(), static_cast<int32_t>(image.size()), 2, false, true); });
    EXPECT_EQ(error != 0, k.fails) << error;
    EXPECT_EQ(callbacks.Seen, k.seen);
    ASSERT_EQ(nested.size(), 2 * k.seen.size());
    for (size_t i = 0; i < nested.size(); i += 2) {
      EXPECT_EQ(nested[i], NORVEX_REMOTEINVREQUEST);
      EXPECT_EQ(nested[i + 1], 0);
    }
    ASSERT_FALSE(callbacks.Records.empty());
    // The new image is the order's record as the stream gave it; nothing stood in the table's place of it.
    EXPECT_EQ(GetNameRow(*customer, callbacks.Records[0].data()).Last, "Order");
    EXPECT_EQ(callbacks.Olds[0].size(), static_cast<size_t>(customer->RecordSize()));
    EXPECT_EQ(customer->GetRecordCount(), 5);
  }
}

// Export and import work on the server's files: names outside the database's directory, of its tables or of
// its lock file are refused (11311), as is any file of an in-memory database; inside the directory the round
// trip gives the same rows.
TEST_F(RemoteTableMaintenance, ExportAndImportStayInsideTheDatabaseDirectory) {
  TClient& client = Connect();
  TNORVEXCursor* customer = OpenOn(client, "Customer", false);
  const TNORVEXFieldDefinition* fields[] = {
      &customer->GetFieldDefinition(1), &customer->GetFieldDefinition(2), &customer->GetFieldDefinition(3)};
  auto exportTo = [&](TNORVEXCursor& cursor, const std::string& file) {
    return cursor.ExportTable(file, ',', 3, fields, "yyyy-mm-dd", "hh:nn:ss", '.', true, false);
  };
  const auto before = std::distance(std::filesystem::directory_iterator(Sales), {});
  for (const std::string& name :
       {std::string("../x.txt"), Dir / "abs.txt", std::string("Customer.dat"), std::string("norvex.lck")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { exportTo(*customer, name); }), NORVEX_REMOTEFILEPATH);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Sales), {}), before);
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/x.txt"));

  EXPECT_EQ(exportTo(*customer, "names.txt"), 0);
  std::ifstream in(Sales / "names.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, text.find('\r')), "ID,Last,First");
  TNORVEXCursor* empty = OpenOn(client, "Empty", false);
  const TNORVEXFieldDefinition* into[] = {&empty->GetFieldDefinition(1), &empty->GetFieldDefinition(2),
                                          &empty->GetFieldDefinition(3)};
  EXPECT_EQ(empty->ImportTable("names.txt", ',', 3, into, "yyyy-mm-dd", "hh:nn:ss", '.', true, false), 0);
  EXPECT_EQ(empty->GetRecordCount(), 5);
  EXPECT_TRUE(SameRows(Rows(*empty), FiveNames()));

  // An in-memory database has no directory to hold a file.
  TNORVEXDatabaseManager* memory = client.Engine.Session.OpenDatabase("Memory", "", {});
  TNORVEXCursor* scratch = TNORVEXCursor::Create(*memory);
  scratch->SetTableName("Scratch");
  scratch->SetExclusive(true);
  TNORVEXTableStructure structure = test::NamesStructure();
  scratch->CreateTable(structure, false, true);
  test::AppendNameRow(*scratch, {1, "A", "a"});
  const TNORVEXFieldDefinition* own[] = {&scratch->GetFieldDefinition(1), &scratch->GetFieldDefinition(2),
                                         &scratch->GetFieldDefinition(3)};
  EXPECT_EQ(ErrorOf([&] { scratch->ExportTable("x.txt", ',', 3, own, "", "", '.', true, false); }),
            NORVEX_REMOTEFILEPATH);
}

// The import cases over the wire: the server reads each file in the database's directory, and its refusals
// come back with their texts, lines and columns.
TEST_F(RemoteTableMaintenance, ImportCasesAsLocally) {
  TClient& client = Connect();
  test::TImportSite site;
  site.OpenPeople = [&](const std::string& table) {
    TNORVEXCursor* cursor = NewCursor(client, table);
    cursor->SetExclusive(true);
    TNORVEXTableStructure structure = test::ImportPeopleStructure();
    cursor->CreateTable(structure, false, true);
    return cursor;
  };
  site.PutFile = [&](const std::string& file, const std::string& bytes) {
    std::ofstream out(Sales / file, std::ios::binary);
    out << bytes;
    return file;
  };
  site.Counts = false;
  test::RunImportCases(site);
}

// A table of the version 5 format, upgraded over the wire, logs what a local upgrade logs, in order, and
// reads back in the current format.
TEST_F(RemoteTableMaintenance, UpgradeOfAnOldTableLogsAsALocalOne) {
  int32_t blocks = 0;
  {
    test::OldTable old(5);
    blocks = old.BlockCount;
    for (const char* extension : {".dat", ".idx", ".blb"})
      std::filesystem::copy_file(old.Path(extension), Sales / (std::string("library") + extension));
  }
  TClient& client = Connect();
  TNORVEXCursor* library = NewCursor(client, "library");
  library->SetExclusive(true);
  TCallbacks callbacks;
  callbacks.Attach(*library);
  library->UpgradeTable(true, true);
  EXPECT_EQ(callbacks.Log.Lines, test::ExpectedLog(5, blocks));
  EXPECT_FALSE(callbacks.Log.Steps.empty());
  EXPECT_TRUE(library->RepairTable(true, false, false, false, false, false));
  library->OpenCursor();
  EXPECT_EQ(library->GetRecordCount(), 2);
}

// The connection dropped while an alteration waits for the data-lost answer: the server's wait answers not to
// go on, the request's reply is lost, and the session, connected again, finds the table as it was and clean.
TEST_F(RemoteTableMaintenance, AConnectionDroppedDuringADataLostWaitLeavesTheTable) {
  TClient& client = Connect();
  TNORVEXCursor* customer = NewCursor(client, "Customer");
  customer->SetExclusive(true);
  TCallbacks callbacks;
  callbacks.Attach(*customer);
  callbacks.DuringWait = [&] { client.Engine.Session.ChaosDisconnect(); };
  TNORVEXTableStructure withoutFirst = test::NamesStructure();
  withoutFirst.Fields.pop_back();
  withoutFirst.IndexCount = 1;
  EXPECT_EQ(ErrorOf([&] { customer->AlterTable(withoutFirst, true, false, true); }), NORVEX_REMOTECOMMLOST);
  EXPECT_EQ(callbacks.Count("lost 3 First"), 1u);
  // The same session goes on once the server has ended the request.
  customer->SetDataLostCallback(nullptr, nullptr);
  bool verified = false;
  ASSERT_TRUE(WaitFor([&] {
    return ErrorOf([&] { verified = customer->RepairTable(true, false, false, false, false, false); }) == 0;
  }));
  EXPECT_TRUE(verified);
  TNORVEXCursor* reopened = OpenOn(client, "Customer", false);
  EXPECT_EQ(reopened->GetPhysicalFieldCount(), 3);
  EXPECT_TRUE(SameRows(Rows(*reopened), FiveNames()));
}

}  // namespace
}  // namespace norvex
