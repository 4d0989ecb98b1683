#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/server/server_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;
using test::TNameRow;

// IDs 10, 20, .. with last names A, B, .. and first names a, b, ..
std::vector<TNameRow> Rows(int count) {
  std::vector<TNameRow> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back({10 * (i + 1), std::string(1, static_cast<char>('A' + i)),
                    std::string(1, static_cast<char>('a' + i))});
  return rows;
}

class RemoteCursor : public test::TRemoteClientCursorTest {};

// A remote cursor opens on the server's table, learns its fields, indexes and counts, and walks it both ways.
TEST_F(RemoteCursor, OpensAndWalks) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(6)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Names");
  EXPECT_GT(cursor->RemoteID(), 0);
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->FieldCount(), 3);
  EXPECT_EQ(cursor->GetIndexCount(), 3);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_TRUE(cursor->BOF());
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<int32_t> ids;
  while (cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*cursor, record.data()).ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_TRUE(cursor->EOF_());
  ids.clear();
  cursor->SetToEnd();
  while (cursor->GetPriorRecord(record.data()) == 0) ids.push_back(GetNameRow(*cursor, record.data()).ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{60, 50, 40, 30, 20, 10}));
  cursor->Free();
}

// The case tables of the local cursor, answered alike by a remote cursor over loopback.
class RemoteCursorCases : public test::TRemoteClientCursorTest {
 protected:
  void SetUp() override {
    test::TRemoteClientCursorTest::SetUp();
    WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "names", test::SixNames()); });
    StartServer();
    Client = &Connect();
    Cursor = Open();
  }
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = NewCursor(*Client, "names");
    cursor->OpenCursor();
    return cursor;
  }
  TClient* Client = nullptr;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(RemoteCursorCases, MovesThroughIndexesAndRanges) { test::RunMoveCases(*Cursor); }

TEST_F(RemoteCursorCases, ExactSoftAndPartialKeys) { test::RunSeekCases(*Cursor); }

TEST_F(RemoteCursorCases, FieldsWithAndWithoutCase) { test::RunLocateCases(*Cursor); }

TEST_F(RemoteCursorCases, BackToABookmarkAndOntoAnotherCursor) { test::RunBookmarkCases(*Cursor, *Open()); }

// Refused before anything is sent: an unknown index name (10022, the index unchanged), a search or a locate
// without values, a bookmark that is not there.
TEST_F(RemoteCursorCases, RefusedWithoutARequest) {
  TakeRequests();
  EXPECT_EQ(ErrorOf([&] { Cursor->SetIndexName("Nothing"); }), NORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(Cursor->IndexPos(), 0);
  EXPECT_FALSE(Cursor->Find(false, nullptr, 1, false, 0, nullptr));
  const int16_t field = 2;
  EXPECT_FALSE(Cursor->Locate(1, &field, nullptr, false, 0, nullptr));
  EXPECT_FALSE(Cursor->SetToBookmark(nullptr, false, false));
  EXPECT_TRUE(TakeRequests().empty());
}

// Read-ahead: 10 records a request. From the beginning of 25 records three next requests serve 25 moves, the
// third reply with five records and the end; the 26th move ends the table without a request.
TEST_F(RemoteCursor, ReadsAheadByTheRecordsToRead) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(25)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Names");
  cursor->OpenCursor();
  cursor->SetRecordsToRead(10);
  cursor->SetToBegin();
  TakeRequests();
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<int32_t> counts;  // requests sent before each move
  for (int move = 1; move <= 25; ++move) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0) << move;
    EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 10 * move);
    EXPECT_EQ(cursor->GetRecordNumber(), move);
    counts.push_back(static_cast<int32_t>(TakeRequests().size()));
  }
  const std::vector<int32_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), NORVEX_EOF);
  EXPECT_TRUE(cursor->EOF_());
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_EQ(cursor->GetLastRequestCode(), REQUEST_GETNEXTRECORD);

  // A move of another kind drops what was read ahead: the next move asks the server again, from where the
  // client stands.
  cursor->SetToBegin();
  for (int move = 1; move <= 3; ++move) ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  cursor->SetToRecordNumber(3);
  TakeRequests();
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 40);
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_GETNEXTRECORD}));
  // A change of direction asks again too.
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 30);
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_GETPRIORRECORD}));
  // A semaphore request neither moves nor reads the cursor: the records read ahead stay, whatever the server
  // answers it.
  try {
    cursor->LockSemaphore(1);
  } catch (const ENORVEXEngineError&) {
  }
  EXPECT_EQ(cursor->GetLastRequestCode(), REQUEST_GETPRIORRECORD);
  TakeRequests();
  ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 20);
  EXPECT_TRUE(TakeRequests().empty());
  cursor->Free();
}

// One record a request: every move is one request and the server cursor stays in step.
TEST_F(RemoteCursor, OneRecordARequest) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(3)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Names");
  cursor->OpenCursor();
  TakeRequests();
  std::vector<uint8_t> record(cursor->RecordSize());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 30);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), NORVEX_EOF);
  EXPECT_EQ(TakeRequests().size(), 4u);
  cursor->Free();
}

// The table's description comes with the session's first cursor on it: a second cursor, and one reopened
// while the other stays open, read none and still know the table. A failed open gives its use back on both
// ends, so the next first cursor reads the description again.
TEST_F(RemoteCursor, TableInformationWithTheFirstCursorOnly) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(4)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* first = NewCursor(client, "Names");
  first->OpenCursor();
  ASSERT_NE(first->TableManager(), nullptr);
  EXPECT_EQ(first->TableManager()->ClientUseCount(), 1);
  TNORVEXCursor* second = NewCursor(client, "Names");
  second->OpenCursor();
  EXPECT_EQ(first->TableManager(), second->TableManager());
  EXPECT_EQ(second->TableManager()->ClientUseCount(), 2);
  std::vector<uint8_t> record(second->RecordSize());
  ASSERT_EQ(second->GetNextRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*second, record.data()).ID, 10);
  second->CloseCursor(true);
  second->OpenCursor();
  second->SetToEnd();
  ASSERT_EQ(second->GetPriorRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*second, record.data()).ID, 40);
  first->Free();
  second->Free();

  // Another session holds the table for itself: the open fails on the server and leaves nothing counted.
  TClient& other = Connect();
  TNORVEXCursor* holder = NewCursor(other, "Names");
  holder->SetExclusive(true);
  holder->OpenCursor();
  TNORVEXCursor* refused = NewCursor(client, "Names");
  EXPECT_NE(ErrorOf([&] { refused->OpenCursor(); }), 0);
  EXPECT_FALSE(refused->IsOpen());
  EXPECT_FALSE(client.Database->TableExists("Names", true, false)) << "no table use left on the client";
  holder->Free();
  refused->OpenCursor();
  EXPECT_EQ(refused->TableManager()->ClientUseCount(), 1);
  EXPECT_EQ(refused->FieldCount(), 3);
  ASSERT_EQ(refused->GetNextRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*refused, record.data()).ID, 10);
  refused->Free();
}

// A user who may only read sees the table read-only, though the table itself is writable.
TEST_F(RemoteCursor, ReadRightOnlyOpensReadOnly) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(2)); });
  StartServer();
  for (const char* user : {"carol", "reader"}) {
    SCOPED_TRACE(user);
    TClient& client = Connect(user);
    TNORVEXCursor* cursor = NewCursor(client, "Names");
    cursor->OpenCursor();
    EXPECT_EQ(cursor->ReadOnly(), std::string(user) == "reader");
    EXPECT_FALSE(cursor->MarkedReadOnly());
    cursor->Free();
  }
}

// The header of a closed table comes from the server as the file holds it; the size of an open one is the
// size of its files on the server; a closed one has none and asks nothing.
TEST_F(RemoteCursor, DataHeaderAndTableSize) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(5)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Names");
  std::vector<uint8_t> header(512, 0xEE);
  std::string password = "x";
  cursor->GetDataHeader(header.data(), &password);
  std::ifstream file((Sales / ("Names" + Engine.FDataExtension)).string(), std::ios::binary);
  std::vector<uint8_t> stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(stored.size(), 512u);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), stored.begin()));
  EXPECT_EQ(password, "");
  TakeRequests();
  EXPECT_EQ(cursor->GetTableSize(), 0);
  EXPECT_TRUE(TakeRequests().empty());
  cursor->OpenCursor();
  int64_t onDisk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Sales))
    if (entry.path().stem() == "Names") onDisk += static_cast<int64_t>(entry.file_size());
  EXPECT_EQ(cursor->GetTableSize(), onDisk);
  cursor->Free();
}

// A cursor whose server is gone closes and frees without an error.
TEST_F(RemoteCursor, GoneConnectionClosesAndFreesQuietly) {
  WriteLocally([](TNORVEXDatabaseManager& db) { CreateNames(db, "Names", Rows(2)); });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* open = NewCursor(client, "Names");
  open->OpenCursor();
  TNORVEXCursor* closed = NewCursor(client, "Names");
  TNORVEXCursor* freed = NewCursor(client, "Names");
  freed->OpenCursor();
  Manager.reset();
  EXPECT_EQ(ErrorOf([&] { open->CloseCursor(true); }), 0);
  EXPECT_FALSE(open->IsOpen());
  EXPECT_EQ(ErrorOf([&] { open->Free(); }), 0);
  EXPECT_EQ(ErrorOf([&] { closed->Free(); }), 0);
  EXPECT_EQ(ErrorOf([&] { freed->Free(); }), 0);
  EXPECT_EQ(client.Database->CursorCount(), 0);
}

// An enciphered table: the server asks the client for its password; a password callback that adds it (a
// request of its own while the open waits) lets the open succeed, none leaves it refused with 10498.
TEST_F(RemoteCursor, EncipheredTableAsksForItsPassword) {
  WriteLocally([](TNORVEXDatabaseManager& db) {
    TNORVEXTableStructure structure = test::NamesStructure();
    structure.Encrypted = true;
    structure.Password = "vault secret";
    CreateNames(db, "Vault", Rows(2), structure);
  });
  StartServer();
  TClient& client = Connect();
  TNORVEXCursor* cursor = NewCursor(client, "Vault");
  EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(cursor->IsOpen());
  client.Engine.Session.SetPasswordCallback(&client, [](void* data) {
    static_cast<TClient*>(data)->Engine.Session.AddPassword("vault secret");
    return true;
  });
  TakeRequests();
  cursor->OpenCursor();
  const std::vector<uint16_t> sent = TakeRequests();
  EXPECT_NE(std::find(sent.begin(), sent.end(), REQUEST_ADDPASSWORD), sent.end());
  EXPECT_TRUE(cursor->GetEncrypted());
  EXPECT_EQ(cursor->GetPassword(), "vault secret");
  std::vector<uint8_t> record(cursor->RecordSize());
  ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, record.data()).ID, 10);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
