/*
 * Builds three tables on disk with a local engine, then starts a server over the same directory
 * and gives derived tests helpers that send one request each and decode its reply. The usual path
 * is LogIn, OpenDatabase, CreateCursor and OpenCursor, each passing on a handle taken from the
 * first item of a reply. The place of a cursor travels with the client: a TRemotePosition read
 * from one reply is packed into the next request. Most helpers report a bad reply as a non-fatal
 * test failure and still return a value, so a test runs on after one.
 */
#pragma once

// A server with a sales database (a names table, a contacts table with memos and a documents table with two
// BLOB fields), and a client speaking the main port's cursor requests frame by frame.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace test {

using Bytes = std::vector<uint8_t>;
using Items = std::vector<Bytes>;
using TBody = FrameReference::Body;
using Connection = FrameReference::Connection;

// The low eleven bits set (2^11 - 1), so it includes the two single rights below.
inline constexpr uint32_t kAllRightsMask = 2047;
inline constexpr uint32_t kReadRight = 1u << 0;
inline constexpr uint32_t kInsertRight = 1u << 1;
// The number of reply items in one block of cursor information. PositionAt needs this many from
// its starting item, and Next expects two more: the result before the block and the record after
// it.
inline constexpr size_t kCursorInfoCount = 10;

// The memos of the contacts table, by ID from 1 (an empty text: a blank memo).
inline const std::vector<std::string>& ContactMemos() {
  // Entry id - 1 belongs to contact id, so the blank memo is that of contact 3. SetUp stores one
  // contact per entry; a change in the number of memos needs the same change in its names and loop
  // bound.
  static const std::vector<std::string> memos = {
      "Ann's memo: 0123456789 abcdefghij 0123456789 abcde", "Bob's memo, a few words", "",
      std::string(6000, 'd')};
  return memos;
}
// The documents' BLOBs, by ID: notes and packed contents.
inline std::string DocumentNotes(int32_t id) { return "notes of document " + std::to_string(id); }
// Document 1 gets 700 times 'b' and a final '!', 701 bytes in all; document 2 gets 'c' instead.
inline std::string DocumentPacked(int32_t id) { return std::string(700, static_cast<char>('a' + id)) + "!"; }

// A client's view of one cursor: where it stands as the cursor information says.
struct TRemotePosition {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  // Kept as the raw bytes the server sent and returned unchanged by Position.
  Bytes Bookmark;
  bool BOF = false;
  // The trailing underscore keeps the name clear of the standard EOF macro.
  bool EOF_ = false;
};

// Decodes the block that starts at item from. Too few items record a failure and give a default
// position, with an empty bookmark and both flags false.
inline TRemotePosition PositionAt(const Items& items, size_t from) {
  TRemotePosition p;
  if (items.size() < from + kCursorInfoCount) {
    ADD_FAILURE() << "no cursor information at item " << from;
    return p;
  }
  p.RecordNumber = FrameReference::Value<int32_t>(items[from]);
  p.PhysicalRecordNumber = FrameReference::Value<int32_t>(items[from + 1]);
  p.RecordCount = FrameReference::Value<int32_t>(items[from + 2]);
  // Offsets 3 to 6 of the block are not read. With from = 1, as in Next, the bookmark is item 8
  // and the flags are items 9 and 10.
  p.Bookmark = items[from + 7];
  p.BOF = FrameReference::Value<uint8_t>(items[from + 8]) != 0;
  p.EOF_ = FrameReference::Value<uint8_t>(items[from + 9]) != 0;
  return p;
}

class TRemoteCursorTest : public TServerManagerTest {
 protected:
  // The tables are written and their database closed before the server starts, so the exclusive
  // local cursors are gone by then. A failed ASSERT here ends the setup, and GoogleTest then skips
  // the test body.
  void SetUp() override {
    std::filesystem::create_directories(Sales);
    {
      TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      TNORVEXCursor* names = TNORVEXCursor::Create(*db);
      names->SetTableName("Customer");
      names->SetExclusive(true);
      TNORVEXTableStructure structure = NamesStructure();
      names->CreateTable(structure, false, false);
      names->OpenCursor();
      // Last names run against the IDs: ID 1 is Last5 and ID 5 is Last1, so an order by last name
      // differs from the order by ID.
      for (int32_t id = 1; id <= 5; ++id)
        AppendNameRow(*names, {id, "Last" + std::to_string(6 - id), "First" + std::to_string(id)});
      names->Free();

      TNORVEXCursor* notes = TNORVEXCursor::Create(*db);
      notes->SetTableName("Notes");
      notes->SetExclusive(true);
      TNORVEXTableStructure contacts = ContactsStructure();
      notes->CreateTable(contacts, false, false);
      notes->OpenCursor();
      const char* people[] = {"Ann", "Bob", "Cid", "Dee"};
      for (int32_t id = 1; id <= 4; ++id) {
        Bytes record(notes->RecordSize(), 0);
        notes->InitRecord(record.data());
        notes->PutField(1, record.data(), &id, false, false);
        notes->PutField(2, record.data(), people[id - 1], false, false);
        // The memo is written through the record buffer before the append, so that the appended
        // record already refers to it.
        PutMemo(*notes, record, 3, ContactMemos()[static_cast<size_t>(id - 1)]);
        notes->AppendRecord(record.data(), true, true, false, false, false);
      }
      notes->Free();

      TNORVEXCursor* docs = TNORVEXCursor::Create(*db);
      docs->SetTableName("Docs");
      docs->SetExclusive(true);
      TNORVEXTableStructure documents = DocumentsStructure();
      docs->CreateTable(documents, false, false);
      docs->OpenCursor();
      for (int32_t id = 1; id <= 2; ++id) {
        Bytes record(docs->RecordSize(), 0);
        docs->InitRecord(record.data());
        docs->PutField(kDocID, record.data(), &id, false, false);
        PutMemo(*docs, record, kDocNotes, DocumentNotes(id));
        PutMemo(*docs, record, kDocPacked, DocumentPacked(id));
        docs->AppendRecord(record.data(), true, true, false, false, false);
      }
      docs->Free();
      local.Session.CloseDatabase(db, false);
    }
    // Initialize runs with the server flag off; it is on again before Make and StartMain.
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
    Make();
    Port = StartMain();
    // The password must stay the one LogIn sends for every user.
    ASSERT_TRUE(Manager->Config().AddUser("ann", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("bea", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("carl", "pw", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("ines", "pw", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    // ann and bea hold all rights, carl may only read, and ines has 1 | 2 = 3, read and insert.
    // ReadMemo logs in as bea, so she must keep the read right.
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ann", kAllRightsMask));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "bea", kAllRightsMask));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carl", kReadRight));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ines", kReadRight | kInsertRight));
  }

  // An empty text returns before any BLOB is opened, which leaves the field as InitRecord made it.
  // Otherwise the whole text is written from offset 0.
  static void PutMemo(TNORVEXCursor& cursor, Bytes& record, int32_t field, const std::string& text) {
    if (text.empty()) return;
    int32_t size = 0;
    cursor.OpenBlob(field, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
    cursor.PutBlob(field, record.data(), 0, text.data(), static_cast<int32_t>(text.size()), false);
  }

  // ---- Requests ----
  FrameReference::Frame Ask(Connection& c, uint16_t code, const TBody& body) {
    // The qualified name selects the base class's Ask on raw body bytes. This overload would hide
    // the base's own, hence the using declaration after it.
    return TServerManagerTest::Ask(c, code, body.Data);
  }
  using TServerManagerTest::Ask;
  // Sends the handshake first, then the login with the fixed password. The session ID is the first
  // item of the handshake's reply, or 0 if that reply has no items.
  int32_t LogIn(Connection& c, const std::string& user, int64_t version = 44500) {
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(version, false, "HQPC7", 5));
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    EXPECT_EQ(Login(c, user, "pw"), 0);
    LastSession = items.empty() ? 0 : FrameReference::Value<int32_t>(items[0]);
    return LastSession;
  }
  // The BLOB buffers open on the server's cursor.
  int32_t OpenBlobCount(int32_t session, int32_t handle) {
    // With no such session or cursor the count is 0, since the loop tests the pointer before using
    // it.
    TNORVEXCursor* cursor = ServerCursor(session, handle);
    int32_t count = 0;
    int32_t number = 0;
    TNORVEXHandleObject* object = nullptr;
    while (cursor != nullptr && cursor->BlobBuffers().NextObject(number, object)) ++count;
    return count;
  }
  // The server's cursor behind a client's handle (for looking at while the session is idle).
  TNORVEXCursor* ServerCursor(int32_t session, int32_t handle) {
    TNORVEXServerSession* s = Manager->AcquireServerSession(session, false);
    // The pointer still belongs to the server's session; callers only look through it and must not
    // free it.
    return s != nullptr ? s->FindCursor(handle) : nullptr;
  }
  int32_t OpenDatabase(Connection& c) {
    const FrameReference::Frame f = Ask(c, REQUEST_OPENDATADIR, TBody{}.Text("Sales").U8(0));
    EXPECT_EQ(f.Code, 0);
    // This handle is what CreateCursor sends. An error reply gives 0.
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  int32_t CreateCursor(Connection& c, int32_t database) {
    const FrameReference::Frame f = Ask(c, REQUEST_CREATECURSOR, TBody{}.I32(database));
    EXPECT_EQ(f.Code, 0);
    return f.Code == 0 ? FrameReference::Value<int32_t>(FrameReference::SplitItems(f.Body).at(0)) : 0;
  }
  // A cursor of the connection's session open on the table; the handle.
  int32_t OpenCursor(Connection& c, int32_t database, const std::string& table, bool exclusive = false) {
    const int32_t cursor = CreateCursor(c, database);
    const FrameReference::Frame f =
        Ask(c, REQUEST_OPENCURSOR, TBody{}.I32(cursor).Text(table).U8(exclusive ? 1 : 0).U8(0));
    EXPECT_EQ(f.Code, 0);
    // The handle is returned even if the open was refused; only the failed expectation tells.
    return cursor;
  }
  // A logged-in connection with a cursor open on the table.
  int32_t Session(Connection& c, const std::string& user, const std::string& table, int64_t version = 44500,
                  bool exclusive = false) {
    // The session ID is not returned here, but stays in LastSession for calls such as
    // ServerCursor.
    LogIn(c, user, version);
    return OpenCursor(c, OpenDatabase(c), table, exclusive);
  }
  // Appends to the caller's body and returns that same body for chaining. The order of bookmark,
  // BOF and EOF is part of the request.
  static TBody& Position(TBody& body, const TRemotePosition& at) {
    return body.Raw(at.Bookmark).U8(at.BOF ? 1 : 0).U8(at.EOF_ ? 1 : 0);
  }
  TRemotePosition SetToBegin(Connection& c, int32_t cursor) {
    const FrameReference::Frame f = Ask(c, REQUEST_SETTOBEGIN, TBody{}.I32(cursor));
    EXPECT_EQ(f.Code, 0);
    return PositionAt(FrameReference::SplitItems(f.Body), 0);
  }
  // 250 with a count of 1 from the position: the result, and the position and record it answers.
  uint16_t Next(Connection& c, int32_t cursor, TRemotePosition& at, Bytes& record) {
    TBody body;
    body.I32(cursor);
    Position(body, at).I32(1);
    const FrameReference::Frame f = Ask(c, REQUEST_GETNEXTRECORD, body);
    EXPECT_EQ(f.Code, 0);
    const Items items = FrameReference::SplitItems(f.Body);
    // Twelve items: the result at 0, the position at 1 to 10 and the record at 11. Any other count
    // returns 0xffff, which is not 0 and so also ends MoveTo's loop, and leaves at and record
    // untouched.
    if (items.size() != kCursorInfoCount + 2) {
      ADD_FAILURE() << "a reply of " << items.size() << " items";
      return 0xffff;
    }
    // Overwrites the caller's position, so that repeated calls walk forward.
    at = PositionAt(items, 1);
    record = items.back();
    return FrameReference::Value<uint16_t>(items[0]);
  }
  // The cursor moved to the record with that ID (first field) by reading from the start.
  TRemotePosition MoveTo(Connection& c, int32_t cursor, int32_t id, Bytes& record) {
    // Reads the 32-bit value at byte 26 of each record as its ID, so it fits only tables laid out
    // that way. On a match, record holds the row found; otherwise a failure is recorded and the
    // last position returned.
    TRemotePosition at = SetToBegin(c, cursor);
    while (Next(c, cursor, at, record) == 0)
      if (GetI32(record.data() + 26) == id) return at;
    ADD_FAILURE() << "no record " << id;
    return at;
  }
  // 640: the reply's record and BLOB bytes, or the error code.
  struct TOpened {
    uint16_t Code = 0;
    Bytes Record;
    // Stays -1 unless a complete reply was decoded, which tells that case from an empty BLOB's 0.
    int32_t Size = -1;
    Bytes Data;
    size_t ItemCount = 0;
  };
  TOpened OpenBlob(Connection& c, int32_t cursor, uint16_t field, const Bytes& record, uint8_t mode,
                   bool physical = false) {
    const FrameReference::Frame f = Ask(
        c, REQUEST_OPENBLOB, TBody{}.I32(cursor).U16(field).Raw(record).U8(mode).U8(physical ? 1 : 0).U8(0));
    TOpened opened;
    opened.Code = f.Code;
    // An error code is not a test failure here, so tests can expect a refusal; the other members
    // keep their defaults.
    if (f.Code != 0) return opened;
    const Items items = FrameReference::SplitItems(f.Body);
    opened.ItemCount = items.size();
    if (items.size() != 3) {
      ADD_FAILURE() << "a reply of " << items.size() << " items";
      return opened;
    }
    opened.Record = items[0];
    // Size and Data are not compared here; a test that relies on their agreement must check it.
    opened.Size = FrameReference::Value<int32_t>(items[1]);
    opened.Data = items[2];
    return opened;
  }
  // The text of the memo field of the record with that ID, as another session reads it now.
  std::string ReadMemo(const std::string& table, int32_t id, uint16_t field = 3) {
    // Logs in on a connection of its own, which also overwrites LastSession. A test that needs its
    // earlier session ID must save it before calling this.
    Connection c(Port);
    const int32_t cursor = Session(c, "bea", table);
    Bytes record;
    MoveTo(c, cursor, id, record);
    const TOpened opened = OpenBlob(c, cursor, field, record, NORVEX_BLOB_READONLY);
    EXPECT_EQ(opened.Code, 0);
    return std::string(opened.Data.begin(), opened.Data.end());
  }
  // Whether a verification of the table finds it sound, run by an engine of its own once the server is gone.
  bool VerifyTable(const std::string& table) {
    // Ends the server, so this belongs at the end of a test: later requests have no server to
    // answer them, and ServerCursor would use an empty Manager.
    Manager.reset();
    TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*db);
    cursor->SetTableName(table);
    cursor->SetExclusive(true);
    const bool sound = cursor->RepairTable(true, false, false, false, false, false);
    cursor->Free();
    local.Session.CloseDatabase(db, false);
    return sound;
  }
  Bytes FileBytes(const std::string& name) {
    // A file that cannot be opened gives an empty result, the same as an empty file.
    std::ifstream in(Sales / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Dir comes from the base class, which is constructed first, so it is ready for this
  // initializer.
  std::filesystem::path Sales = Dir / "sales";
  int Port = 0;
  // The ID from the latest LogIn on any connection, not one per connection.
  int32_t LastSession = 0;
};

}  // namespace test
}  // namespace norvex
