// Record blocks through a remote cursor over loopback: block reads against plain walks of the same remote
// cursor, block writes between two client sessions, rights, and replies whose counts or areas do not fit the
// caller's buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/record_blocks_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/server/server_session.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;
using test::TBlock;
using test::TNameRow;
using test::TParamRecord;
using Bytes = std::vector<uint8_t>;

// Widens the status byte to a number. In the tests below 0 marks a record that went through, 1 a
// deleted one and 2 an append or update that was refused.
int32_t Status(const uint8_t* record) { return record[NORVEX_RECORD_STATUS_POS]; }
// The code of a failed record sits in the four bytes of its next-free field, so it means something
// as an error when the status is not 0. It is copied out with memcpy because a record inside a
// byte vector need not be aligned for an int32_t.
int32_t StatusCode(const uint8_t* record) {
  int32_t code = 0;
  std::memcpy(&code, record + NORVEX_RECORD_NEXTFREE_POS, 4);
  return code;
}

// Both areas are sized for exactly the wanted number of records, with no slack behind them. Count
// goes into a read as the number wanted and comes back as the number read. A fill other than 0
// makes bytes that a read left alone recognizable.
TBlock EmptyBlock(TNORVEXCursor& cursor, int32_t wanted, uint8_t fill = 0) {
  TBlock block;
  block.Count = wanted;
  block.Records.assign(static_cast<size_t>(wanted) * cursor.RecordSize(), fill);
  block.Bookmarks.assign(static_cast<size_t>(wanted) * static_cast<size_t>(cursor.GetBookmarkSize()), fill);
  return block;
}

// After the call Count may be smaller than wanted while the vectors keep their full size: asking
// 100 of a table of eight leaves Count at 8 and room for 100. Loops over the block must therefore
// go by Count, not by the size of Records.
TBlock First(TNORVEXCursor& cursor, int32_t wanted) {
  TBlock block = EmptyBlock(cursor, wanted);
  block.Result = cursor.ReadFirstRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  return block;
}

// The pointer leads into the block itself, so writing through it changes the block, and it dangles
// once Records is reassigned. The index is not checked against the block.
uint8_t* RecordAt(TNORVEXCursor& cursor, TBlock& block, int32_t i) {
  return block.Records.data() + static_cast<size_t>(i) * cursor.RecordSize();
}

// Returns a copy, unlike RecordAt, so a test can hand it to a write without touching the block.
// Bookmark i covers the bytes from i * size up to, but not including, (i + 1) * size.
Bytes BookmarkAt(TNORVEXCursor& cursor, const TBlock& block, int32_t i) {
  const auto size = static_cast<ptrdiff_t>(cursor.GetBookmarkSize());
  return Bytes(block.Bookmarks.begin() + i * size, block.Bookmarks.begin() + (i + 1) * size);
}

// Reads field 1, which is the ID in the files table as well as in names, from the first Count
// records. The id starts at 0 for each record, so no value carries over from the one before.
std::vector<int32_t> IDs(TNORVEXCursor& cursor, TBlock& block) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < block.Count; ++i) {
    int32_t id = 0;
    bool blank = true;
    cursor.GetField(1, RecordAt(cursor, block, i), &id, blank);
    ids.push_back(id);
  }
  return ids;
}

// Lists a whole table as long as it holds at most 100 records, which is far above what these tests
// store. It goes over the wire like other reads, so a test that checks the request log has to
// empty the log after this call.
std::vector<int32_t> TableIDs(TNORVEXCursor& cursor) {
  TBlock block = First(cursor, 100);
  return IDs(cursor, block);
}

// ---- Model ----

// The model's table written locally, then views of it walked through a remote cursor.
class RemoteBlockModel : public test::TRemoteClientCursorTest {
 protected:
  // One generator supplies the rows first and then the steps, so a seed fixes the entire run. A
  // change in how many numbers the rows draw also changes the steps that follow.
  void Run(uint32_t seed, int32_t steps, const std::vector<test::TBlockModelView>& views) {
    std::mt19937 random(seed);
    const std::vector<TNameRow> rows = test::BlockModelRows(random);
    WriteLocally([&](TNORVEXDatabaseManager& db) { CreateNames(db, "names", rows); });
    StartServer();
    TClient& client = Connect();
    TNORVEXCursor* cursor = NewCursor(client, "names");
    cursor->OpenCursor();
    test::RunBlockModel(*cursor, random, views, steps);
    cursor->Free();
  }
  // Ranges in two orders.
  static std::vector<test::TBlockModelView> RangeViews() {
    // Each view pairs a name for failure messages with a function that sets the cursor up.
    return {{"primary, range 10 to 70", test::SetIDRange},
            {"by name, range Brown to Parker", test::SetNameRange}};
  }
  // A range and a filter, a filter alone, both in a secondary order.
  static std::vector<test::TBlockModelView> FilteredViews() {
    // Filtered wraps another set-up function, so the range setters of RangeViews serve here too;
    // the middle view passes one that merely picks the index.
    return {{"primary, range 10 to 70, filter", test::Filtered(test::SetIDRange)},
            {"by name, filter", test::Filtered([](TNORVEXCursor& c) { c.SetIndexName("ByName"); })},
            {"by name, range Brown to Parker, filter", test::Filtered(test::SetNameRange)}};
  }
};

TEST_F(RemoteBlockModel, BlockReadsMatchPlainWalks) { Run(61, 300, RangeViews()); }

TEST_F(RemoteBlockModel, BlockReadsMatchPlainWalksUnderFilters) { Run(61, 300, FilteredViews()); }

// Adds nothing but a suite name of its own, so that the long runs, 6000 steps against 300, can be
// selected or left out with a test filter.
class RecordBlockModelSoak : public RemoteBlockModel {};

TEST_F(RecordBlockModelSoak, RemoteBlockReadsMatchPlainWalks) { Run(7, 6000, RangeViews()); }

TEST_F(RecordBlockModelSoak, RemoteBlockReadsMatchPlainWalksAnotherSeed) { Run(8, 6000, RangeViews()); }

TEST_F(RecordBlockModelSoak, RemoteBlockReadsMatchPlainWalksUnderFilters) { Run(9, 6000, FilteredViews()); }

// ---- Writes ----

TNORVEXTableStructure FilesStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  // Smaller than the 700 and 1500 byte photos used below, so a photo cannot fit in one block: 700
  // bytes take at least two and 1500 at least three. The tests thus cover chains of blocks.
  s.BlobBlockSize = 512;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 20),
              test::MakeField(3, "Photo", NORVEX_BLOB),
              test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  // KeyFields holds field numbers counted from 1, so this is a unique key on ID. Block reads of
  // the files table in this order give the IDs ascending.
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// Made of a letter that the appended photos do not use, so a chain overwritten by another record's
// photo shows up in the comparison.
const std::string kOriginalPhoto(700, 'o');

// The names table with IDs 1 to 8 and the files table with one record (ID 1, a photo) on the server.
class RemoteRecordBlocks : public test::TRemoteClientCursorTest {
 protected:
  void SetUp() override {
    test::TRemoteClientCursorTest::SetUp();
    WriteLocally([](TNORVEXDatabaseManager& db) {
      std::vector<TNameRow> rows;
      for (int32_t id = 1; id <= 8; ++id) rows.push_back({id, "Last" + std::to_string(id), "F"});
      CreateNames(db, "names", rows);
      // Created without rows, because its one record needs a BLOB, which is written through an
      // open cursor below.
      CreateNames(db, "files", {}, FilesStructure());
      TNORVEXCursor* files = TNORVEXCursor::Create(db);
      files->SetTableName("files");
      files->OpenCursor();
      Bytes record(files->RecordSize(), 0);
      files->InitRecord(record.data());
      const int32_t id = 1;
      files->PutField(1, record.data(), &id, false, false);
      // The BLOB goes in before the append, so that the record image being appended already refers
      // to it.
      test::WriteBlobText(*files, record, 3, kOriginalPhoto);
      files->AppendRecord(record.data(), true, true, false, false, false);
      files->Free();
    });
    StartServer();
  }
  TNORVEXCursor* Opened(TClient& client, const std::string& table) {
    TNORVEXCursor* cursor = NewCursor(client, table);
    cursor->OpenCursor();
    return cursor;
  }
  // The server's cursor behind a client cursor.
  TNORVEXCursor* ServerCursor(TClient& client, TNORVEXCursor& cursor) {
    // Looks up the session by the client's remote ID and then the cursor by its own remote ID. The
    // result is the server's live object in this same process, which lets a test look at stored
    // data without a request from the client. It is null when no session is found, so callers
    // check it first.
    TNORVEXServerSession* session =
        Manager->AcquireServerSession(static_cast<int32_t>(client.Engine.Session.GetRemoteID()), false);
    return session != nullptr ? session->FindCursor(cursor.RemoteID()) : nullptr;
  }
};

// An append carries each BLOB's bytes, an empty one as size 0 with an empty item; the record comes back as
// stored with its bookmark. An image that names another record's first block leaves that record's BLOB as
// it was.
TEST_F(RemoteRecordBlocks, AddAppendsRecordsWithTheirBlobs) {
  TClient& client = Connect();
  TNORVEXCursor* cursor = Opened(client, "files");
  // BLOBs are read back through this cursor, so the checks see what the server stored and not
  // something the client still holds.
  TNORVEXCursor* server = ServerCursor(client, *cursor);
  ASSERT_NE(server, nullptr);
  TBlock existing = First(*cursor, 1);
  ASSERT_EQ(existing.Count, 1);
  // The full image of record 1, including its reference to the stored photo. The last case appends
  // with it as the starting image while its parameters give an empty photo.
  const Bytes original(existing.Records.begin(), existing.Records.begin() + cursor->RecordSize());
  const std::string photo(1500, 'p');
  struct Case {
    const char* name;
    int32_t id;
    Bytes image;
    std::string photo;
    std::string notes;
  };
  const Bytes blank(cursor->RecordSize(), 0);
  const Case cases[] = {
      {"two BLOBs, the notes empty", 2, blank, photo, ""},
      {"an empty photo", 3, blank, "", "short note"},
      {"an image naming record 1's chain", 4, original, "", "n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TParamRecord values(*cursor);
    values.Int(1, k.id).Text(2, "Name" + std::to_string(k.id)).Blob(3, k.photo).Blob(4, k.notes);
    Bytes record = k.image;
    Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
    // Empties the request log, so that the check after the call sees the append alone and proves
    // that the BLOB bytes travelled in that single request.
    TakeRequests();
    // Starts at -1, a value no successful call gives, so a count that was left unset cannot pass
    // for a result.
    int32_t added = -1;
    cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
    EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{REQUEST_ADDRECORDBLOCK}));
    ASSERT_EQ(added, 1) << StatusCode(record.data());
    EXPECT_EQ(Status(record.data()), 0);
    int32_t id = 0;
    bool isBlank = true;
    cursor->GetField(1, record.data(), &id, isBlank);
    EXPECT_EQ(id, k.id);
    // The bookmark is the new record's.
    ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
    // Reads the record the bookmark leads to and compares its ID, since a bookmark of some other
    // record would also let SetToBookmark succeed.
    Bytes current(cursor->RecordSize());
    ASSERT_EQ(cursor->GetCurrentRecord(current.data(), false), 0);
    cursor->GetField(1, current.data(), &id, isBlank);
    EXPECT_EQ(id, k.id);
    // The returned image carries the references the server assigned, so reading through it checks
    // the references and the bytes together.
    EXPECT_EQ(test::ReadBlobText(*server, record, 3), k.photo);
    EXPECT_EQ(test::ReadBlobText(*server, record, 4), k.notes);
  }
  // Asks for more than the four records expected, so a record appended twice would appear in the
  // list.
  TBlock all = First(*cursor, 10);
  EXPECT_EQ(IDs(*cursor, all), (std::vector<int32_t>{1, 2, 3, 4}));
  // Record 1 is read again after the append that started from its image; its photo must still be
  // the 700 original bytes.
  Bytes first(all.Records.begin(), all.Records.begin() + cursor->RecordSize());
  EXPECT_EQ(test::ReadBlobText(*server, first, 3), kOriginalPhoto);
  cursor->Free();
}

// A BLOB value whose bytes this process cannot find, or whose size is negative, fails the record as writing
// it here would; nothing is sent.
TEST_F(RemoteRecordBlocks, ABlobValueThatCannotBeSentFailsTheRecordWithoutARequest) {
  TClient& client = Connect();
  TNORVEXCursor* cursor = Opened(client, "files");
  struct Case {
    const char* name;
    int32_t size;
    int32_t code;
  };
  // Both cases pass the same unknown handle, yet the second expects the length error: the size is
  // judged before the handle is looked up.
  const Case cases[] = {{"an unknown handle", 10, NORVEX_INVALIDBLOBHANDLE},
                        {"a negative size", -1, NORVEX_INVALIDBLOBLEN}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TParamRecord values(*cursor);
    values.Int(1, 9).BlobPlace(3, 1, k.size, 0xFFFFFFF0u);
    Bytes record(cursor->RecordSize(), 0);
    Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
    TakeRequests();
    int32_t added = -1;
    // The failure comes back in the record's status and code with a count of 0, not as an
    // exception, so the call needs no ErrorOf around it.
    cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
    EXPECT_EQ(added, 0);
    EXPECT_EQ(Status(record.data()), 2);
    EXPECT_EQ(StatusCode(record.data()), k.code);
    EXPECT_TRUE(TakeRequests().empty());
  }
  EXPECT_EQ(TableIDs(*cursor), (std::vector<int32_t>{1}));
  cursor->Free();
}

// An update with the image a record had before another session changed it reports the record changed and
// writes nothing; after a refresh of the block it goes through.
TEST_F(RemoteRecordBlocks, UpdateWithAStaleImageReportsTheRecordChanged) {
  TClient& a = Connect();
  TClient& b = Connect();
  TNORVEXCursor* mine = Opened(a, "names");
  TNORVEXCursor* theirs = Opened(b, "names");
  // Read before the other session writes, which is what makes the image of record 2 in this block
  // stale later on.
  TBlock block = First(*mine, 3);
  ASSERT_EQ(block.Count, 3);
  // The other session changes record 2.
  {
    TBlock other = First(*theirs, 3);
    TParamRecord values(*theirs);
    values.Int(1, 2).Text(2, "Changed").Text(3, "F");
    // Index 1 is the record with ID 2. This session has just read it, so its image is current and
    // the update succeeds.
    Bytes record(RecordAt(*theirs, other, 1), RecordAt(*theirs, other, 1) + theirs->RecordSize());
    Bytes bookmark = BookmarkAt(*theirs, other, 1);
    int32_t updated = 0;
    theirs->UpdateRecordBlock(updated, values.Data(), record.data(), bookmark.data());
    ASSERT_EQ(updated, 1) << StatusCode(record.data());
  }
  TParamRecord values(*mine);
  values.Int(1, 2).Text(2, "Mine").Text(3, "F");
  // Works on a copy, because the update writes its outcome into the image it is given.
  Bytes record(RecordAt(*mine, block, 1), RecordAt(*mine, block, 1) + mine->RecordSize());
  Bytes bookmark = BookmarkAt(*mine, block, 1);
  int32_t updated = -1;
  mine->UpdateRecordBlock(updated, values.Data(), record.data(), bookmark.data());
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(Status(record.data()), 2);
  // The same code also reports a record deleted by another session, as in the delete test below;
  // there the status is 1, here it is 2.
  EXPECT_EQ(StatusCode(record.data()), NORVEX_KEYORRECDELETED);

  // The refresh reads each record again at its bookmark.
  mine->RefreshRecordBlock(block.Count, block.Records.data(), block.Bookmarks.data());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Status(RecordAt(*mine, block, i)), 0) << i;
  EXPECT_EQ(GetNameRow(*mine, RecordAt(*mine, block, 1)).Last, "Changed");
  // The copy has to be taken again from the refreshed block: the earlier one still holds the old
  // image and the failed status. The bookmark is reused, as it still leads to the same record.
  record.assign(RecordAt(*mine, block, 1), RecordAt(*mine, block, 1) + mine->RecordSize());
  mine->UpdateRecordBlock(updated, values.Data(), record.data(), bookmark.data());
  EXPECT_EQ(updated, 1) << StatusCode(record.data());
  EXPECT_EQ(Status(record.data()), 0);
  EXPECT_EQ(GetNameRow(*mine, record.data()).Last, "Mine");
  // A fresh read from the server, since the returned image alone would not prove that the table
  // was changed.
  TBlock now = First(*mine, 3);
  EXPECT_EQ(GetNameRow(*mine, RecordAt(*mine, now, 1)).Last, "Mine");
  mine->Free();
  theirs->Free();
}

// A delete of five bookmarks, one of a record another session deleted meanwhile, answers all five images:
// that one with status 1 and 8708, the others deleted; the count is four.
TEST_F(RemoteRecordBlocks, DeleteOfFiveReportsTheOneDeletedMeanwhile) {
  TClient& a = Connect();
  TClient& b = Connect();
  TNORVEXCursor* mine = Opened(a, "names");
  TNORVEXCursor* theirs = Opened(b, "names");
  TBlock block = First(*mine, 5);
  ASSERT_EQ(block.Count, 5);
  {
    TBlock other = First(*theirs, 3);
    // Index 2 is the record with ID 3, the one in the middle of the five that the first session
    // deletes afterwards.
    Bytes record(RecordAt(*theirs, other, 2), RecordAt(*theirs, other, 2) + theirs->RecordSize());
    Bytes bookmark = BookmarkAt(*theirs, other, 2);
    int32_t deleted = 0;
    theirs->DeleteRecordBlock(1, deleted, record.data(), bookmark.data());
    ASSERT_EQ(deleted, 1);
  }
  int32_t deleted = -1;
  mine->DeleteRecordBlock(5, deleted, block.Records.data(), block.Bookmarks.data());
  EXPECT_EQ(deleted, 4);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Status 1 stands on all five, including the one that was already gone, so the status alone
    // does not tell them apart. The code of record 3 and the count, 5 - 1 = 4, do.
    EXPECT_EQ(Status(RecordAt(*mine, block, i)), 1);
    if (i == 2) {
      EXPECT_EQ(StatusCode(RecordAt(*mine, block, i)), NORVEX_KEYORRECDELETED);
    }
  }
  // Records 1 to 5 are gone whichever session deleted them; the missing one in the middle did not
  // stop the two behind it.
  EXPECT_EQ(TableIDs(*mine), (std::vector<int32_t>{6, 7, 8}));
  mine->Free();
  theirs->Free();
}

// A user who may only read gets 11288 on each of the three writes and the table stays as it was.
TEST_F(RemoteRecordBlocks, AReadOnlyUserWritesNothingByBlock) {
  TClient& client = Connect("reader");
  TNORVEXCursor* cursor = Opened(client, "names");
  TBlock block = First(*cursor, 2);
  ASSERT_EQ(block.Count, 2);
  TParamRecord values(*cursor);
  // ID 500 is not in the table, so the add cannot fail on a duplicate key and the error expected
  // has to come from the rights.
  values.Int(1, 500).Text(2, "New").Text(3, "F");
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"add",
       [&] {
         Bytes record(cursor->RecordSize(), 0);
         Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
         int32_t added = 0;
         cursor->AddRecordBlock(added, values.Data(), record.data(), bookmark.data());
       }},
      {"update",
       [&] {
         Bytes record(RecordAt(*cursor, block, 0), RecordAt(*cursor, block, 0) + cursor->RecordSize());
         Bytes bookmark = BookmarkAt(*cursor, block, 0);
         int32_t updated = 0;
         cursor->UpdateRecordBlock(updated, values.Data(), record.data(), bookmark.data());
       }},
      {"delete",
       [&] {
         // Like the images in the other two cases this is a copy, so one case cannot alter the
         // block that another one starts from.
         TBlock copy = block;
         int32_t deleted = 0;
         cursor->DeleteRecordBlock(2, deleted, copy.Records.data(), copy.Bookmarks.data());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Missing rights raise an error for the whole call, unlike a stale or deleted record, which is
    // reported in that record's status.
    EXPECT_EQ(ErrorOf(k.write), NORVEX_REMOTENOTAUTH);
  }
  EXPECT_EQ(TableIDs(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  TBlock again = First(*cursor, 2);
  EXPECT_EQ(GetNameRow(*cursor, RecordAt(*cursor, again, 0)).Last, "Last1");
  cursor->Free();
}

// ---- Replies that do not fit ----

// A relay between the client and the server that passes every message through, except that the reply to
// the chosen request has its items rewritten once.
class TReplyRewriter {
 public:
  using TRewrite = std::function<void(std::vector<Bytes>& items)>;

  // Each connection accepted on the relay's port is served by its own run of Relay, which opens a
  // matching connection to the real server.
  explicit TReplyRewriter(int serverPort)
      : FServer([this, serverPort](test::FrameReference::Connection& client, int) {
          Relay(client, serverPort);
        }) {}
  int Port() const { return FServer.Port(); }
  // Has to be called right before the request it is meant for, because another answered request in
  // between discards the rewrite. The lock is needed as the relay reads these fields while serving
  // the connection.
  void RewriteNext(uint16_t code, TRewrite rewrite) {
    std::lock_guard<std::mutex> lock(FMutex);
    FCode = code;
    FRewrite = std::move(rewrite);
  }

 private:
  // Works in lockstep, one request and then its one reply, until a read comes back empty or a send
  // fails on either side.
  void Relay(test::FrameReference::Connection& client, int serverPort) {
    using test::FrameReference;
    FrameReference::Connection server(serverPort);
    for (;;) {
      const Bytes request = client.ReadFrame(20000);
      if (request.empty() || !server.Send(request)) return;
      const FrameReference::Frame asked = FrameReference::OpenFrame(request);
      // A logout is passed on but its answer is not awaited; the loop goes back to reading from
      // the client.
      if (asked.Code == REQUEST_LOGOUT) continue;
      Bytes reply = server.ReadFrame(10000);
      if (reply.empty()) return;
      TRewrite rewrite;
      {
        // The rewrite is taken out under the lock and run after the lock is released, so the
        // callback does not hold up RewriteNext.
        std::lock_guard<std::mutex> lock(FMutex);
        if (asked.Code == FCode && FRewrite) rewrite = std::move(FRewrite);
        // Cleared whether or not the code matched, so a rewrite applies to the next answered
        // request or not at all.
        FRewrite = nullptr;
        if (rewrite) FCode = 0;
      }
      if (rewrite) {
        const FrameReference::Frame answered = FrameReference::OpenFrame(reply);
        std::vector<Bytes> items = FrameReference::SplitItems(answered.Body);
        rewrite(items);
        Bytes body;
        for (const Bytes& item : items)
          FrameReference::AppendItem(body, item.data(), static_cast<int32_t>(item.size()));
        // The frame is built anew with the signature and code of the real reply, so the client
        // receives a well-formed frame in which just the items are off.
        reply = FrameReference::BuildFrame(answered.Signature, answered.Code, body, 0, 44500);
      }
      if (!client.Send(reply)) return;
    }
  }

  std::mutex FMutex;
  uint16_t FCode = 0;
  TRewrite FRewrite;
  // Declared last, so that the mutex and the rewrite exist before a connection can arrive and are
  // destroyed after the server that uses them.
  test::ScriptedFrameServer FServer;
};

// Counts that exceed what was asked for or sent, areas of another length and items missing are refused as
// malformed (15002) before anything past the caller's buffers is written; the session goes on.
TEST_F(RemoteRecordBlocks, RepliesThatDoNotFitTheBuffersAreRefused) {
  TReplyRewriter relay(Port);
  const int serverPort = Port;
  // Connect uses the fixture's Port, so pointing it at the relay for this one call routes the
  // client through it. The real port is put back right after.
  Port = relay.Port();
  TClient& client = Connect();
  Port = serverPort;
  TNORVEXCursor* cursor = Opened(client, "names");
  const int32_t recordSize = cursor->RecordSize();
  // The reply items of a read: result, ten of cursor information, count, records, bookmarks.
  constexpr size_t kCount = 11;
  // Replaces the whole item, so it ends up exactly four bytes long whatever it held before.
  auto setI32 = [](Bytes& item, int32_t value) {
    item.assign(4, 0);
    std::memcpy(item.data(), &value, 4);
  };
  struct Case {
    const char* name;
    uint16_t code;
    TReplyRewriter::TRewrite rewrite;
  };
  // For reads the count is item 1 + 10 = 11, with the records at 12 and the bookmarks at 13. In
  // the refresh, delete and add cases what follows the cursor information starts at item 10
  // instead.
  const Case cases[] = {
      {"read: a count above the number asked for", REQUEST_READFIRSTRECORDBLOCK,
       [&](std::vector<Bytes>& items) {
         // The areas grow along with the count, so that the count is the one thing wrong. With
         // three bookmarks of s bytes the area is 3s long, and 3s / 3 * 4 gives the 4s that four
         // would take.
         setI32(items[kCount], 4);
         items[kCount + 1].resize(static_cast<size_t>(4 * recordSize), 1);
         items[kCount + 2].resize(items[kCount + 2].size() / 3 * 4, 1);
       }},
      {"read: a negative count", REQUEST_READFIRSTRECORDBLOCK,
       [&](std::vector<Bytes>& items) { setI32(items[kCount], -1); }},
      {"read: a records area shorter than the count", REQUEST_READFIRSTRECORDBLOCK,
       [&](std::vector<Bytes>& items) { items[kCount + 1].resize(items[kCount + 1].size() - 1); }},
      {"read: a bookmarks area longer than the count", REQUEST_READNEXTRECORDBLOCK,
       [&](std::vector<Bytes>& items) { items[kCount + 2].push_back(0); }},
      {"read: no bookmarks area", REQUEST_READLASTRECORDBLOCK,
       [&](std::vector<Bytes>& items) { items.pop_back(); }},
      {"refresh: a records area of another length", REQUEST_REFRESHRECORDBLOCK,
       [&](std::vector<Bytes>& items) { items[10].resize(items[10].size() + recordSize); }},
      {"delete: a count above the number sent", REQUEST_DELETERECORDBLOCK,
       [&](std::vector<Bytes>& items) { setI32(items[10], 4); }},
      {"add: a count above one", REQUEST_ADDRECORDBLOCK,
       [&](std::vector<Bytes>& items) { setI32(items[10], 2); }},
      {"add: a short record", REQUEST_ADDRECORDBLOCK,
       [&](std::vector<Bytes>& items) { items[11].resize(items[11].size() - 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Shows that the session survived the refusal of the case before, and gives the refresh real
    // records. It must come before RewriteNext, as it would otherwise use up the rewrite itself.
    TBlock fresh = First(*cursor, 3);
    ASSERT_EQ(fresh.Count, 3);
    relay.RewriteNext(k.code, k.rewrite);
    // Blocks of three exactly: anything written past them is caught by the address checks.
    TBlock block = EmptyBlock(*cursor, 3, 0xEE);
    int32_t count = 3;
    int32_t written = -1;
    TParamRecord values(*cursor);
    // An ID outside 1 to 8, so the first add case really stores a record on the server even though
    // the client refuses the reply.
    values.Int(1, 100).Text(2, "X").Text(3, "Y");
    Bytes record(static_cast<size_t>(recordSize), 0);
    Bytes bookmark(static_cast<size_t>(cursor->GetBookmarkSize()), 0);
    uint16_t error = 0;
    switch (k.code) {
      case REQUEST_READFIRSTRECORDBLOCK:
        error = ErrorOf(
            [&] { cursor->ReadFirstRecordBlock(count, block.Records.data(), block.Bookmarks.data()); });
        break;
      case REQUEST_READNEXTRECORDBLOCK:
        error = ErrorOf(
            [&] { cursor->ReadNextRecordBlock(count, block.Records.data(), block.Bookmarks.data()); });
        break;
      case REQUEST_READLASTRECORDBLOCK:
        error = ErrorOf(
            [&] { cursor->ReadLastRecordBlock(count, block.Records.data(), block.Bookmarks.data()); });
        break;
      case REQUEST_REFRESHRECORDBLOCK:
        // A refresh needs bookmarks that lead to records, so the filler block gives way to the one
        // just read.
        block = fresh;
        error = ErrorOf([&] { cursor->RefreshRecordBlock(3, block.Records.data(), block.Bookmarks.data()); });
        // The caller's block stays as it was.
        EXPECT_EQ(block.Records, fresh.Records);
        EXPECT_EQ(block.Bookmarks, fresh.Bookmarks);
        break;
      case REQUEST_DELETERECORDBLOCK: {
        // Three bookmarks of which none leads to a record: the server deletes nothing.
        TBlock gone = EmptyBlock(*cursor, 3, 0);
        error = ErrorOf(
            [&] { cursor->DeleteRecordBlock(3, written, gone.Records.data(), gone.Bookmarks.data()); });
        // A refused reply leaves the count at 0 and not at the -1 it started with, so a caller
        // does not take the false 4 for deleted records.
        EXPECT_EQ(written, 0);
        break;
      }
      default:
        error =
            ErrorOf([&] { cursor->AddRecordBlock(written, values.Data(), record.data(), bookmark.data()); });
        EXPECT_EQ(written, 0);
        break;
    }
    EXPECT_EQ(error, NORVEX_UNCOMPRESS);
    // The count passed into a refused read keeps the value the caller asked for.
    EXPECT_EQ(count, 3);
  }
  // The session goes on.
  EXPECT_EQ(TableIDs(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 100}));
  cursor->Free();
  // The relay ends with the client's connection.
  Clients.clear();
}

// Reads with offsets past either end over the wire end after one pass and the session goes on.
TEST_F(RemoteRecordBlocks, AbsoluteAndBookmarkReadsPastEitherEnd) {
  TClient& client = Connect();
  TNORVEXCursor* cursor = Opened(client, "names");
  TBlock first = First(*cursor, 1);
  const Bytes mark = BookmarkAt(*cursor, first, 0);
  struct Case {
    const char* name;
    bool absolute;
    int32_t offset;
    std::vector<int32_t> ids;
    int32_t result;
  };
  // A start before the first record is moved to the first one and the read succeeds, while a start
  // behind the last gives no records and the end-of-file result. Offsets from a bookmark count
  // from the marked record: mark 1 plus 2 starts at 3 and gives 3, 4, 5.
  const Case cases[] = {
      {"absolute 2^31 - 1", true, INT32_MAX, {}, NORVEX_EOF},
      {"absolute -5", true, -5, {1, 2, 3}, 0},
      {"bookmark 2^31 - 1", false, INT32_MAX, {}, NORVEX_EOF},
      {"bookmark -5", false, -5, {1, 2, 3}, 0},
      {"bookmark 2", false, 2, {3, 4, 5}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TBlock block = EmptyBlock(*cursor, 3);
    // The mark of record 1 is used again in each bookmark case, so the starting point does not
    // depend on where the previous read left the cursor.
    block.Result = k.absolute ? cursor->ReadAbsoluteRecordBlock(k.offset, block.Count, block.Records.data(),
                                                                block.Bookmarks.data())
                              : cursor->ReadBookmarkRecordBlock(k.offset, mark.data(), false, block.Count,
                                                                block.Records.data(), block.Bookmarks.data());
    EXPECT_EQ(block.Result, k.result);
    EXPECT_EQ(IDs(*cursor, block), k.ids);
  }
  // No bookmark at all reads nothing, without a request.
  TakeRequests();
  TBlock none = EmptyBlock(*cursor, 3);
  EXPECT_EQ(cursor->ReadBookmarkRecordBlock(1, nullptr, false, none.Count, none.Records.data(),
                                            none.Bookmarks.data()),
            NORVEX_EOF);
  // The count is set to 0 from the 3 asked for even though nothing was sent, so a caller looping
  // over it sees an empty block.
  EXPECT_EQ(none.Count, 0);
  EXPECT_TRUE(TakeRequests().empty());
  EXPECT_EQ(TableIDs(*cursor).size(), size_t{8});
  cursor->Free();
}

}  // namespace
}  // namespace norvex
