#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/record_edits_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/remote_client_cursor_test_support.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GoToDocument;
using test::kDocNotes;
using test::kDocPacked;
using test::OpenBufferCount;
using test::ReadBlobText;
using test::WriteBlobText;

// Two client sessions on the served documents table, each with a cursor open on it.
class RemoteRecords : public test::TRemoteClientCursorTest {
 protected:
  void StartWith(bool pessimistic) {
    WriteLocally([](TNORVEXDatabaseManager& db) {
      TNORVEXCursor* cursor = TNORVEXCursor::Create(db);
      cursor->SetTableName("docs");
      cursor->SetExclusive(true);
      TNORVEXTableStructure structure = test::DocumentsStructure();
      cursor->CreateTable(structure, false, false);
      cursor->OpenCursor();
      test::AppendDocuments(*cursor);
      cursor->Free();
    });
    StartServer();
    Own = OpenOn(Connect(), pessimistic);
    Other = OpenOn(Connect(), pessimistic);
    TakeRequests();
  }
  static TNORVEXCursor* OpenOn(TClient& client, bool pessimistic) {
    TNORVEXSessionManager& session = client.Engine.Session;
    session.SetLockProtocol(pessimistic ? TLockProtocol::lpPessimistic : TLockProtocol::lpOptimistic);
    // A lock held by the other session fails after a short wait.
    session.SetLockRetries(2);
    session.SetLockWait(20);
    session.SetStrictChangeDetection(true);
    TNORVEXCursor* cursor = NewCursor(client, "docs");
    cursor->OpenCursor();
    return cursor;
  }
  // Stops the server (the clients' cursors closed first) and verifies the documents table locally.
  bool VerifyDocuments() {
    for (const auto& client : Clients) client->Engine.Session.CloseDatabase(client->Database, false);
    Own = Other = nullptr;
    Manager.reset();
    test::TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*db);
    cursor->SetTableName("docs");
    cursor->SetExclusive(true);
    const bool sound = cursor->RepairTable(true, false, false, false, false, false);
    cursor->Free();
    local.Session.CloseDatabase(db, false);
    return sound;
  }
  bool Sent(uint16_t code) {
    for (uint16_t sent : TakeRequests())
      if (sent == code) return true;
    return false;
  }

  TNORVEXCursor* Own = nullptr;
  TNORVEXCursor* Other = nullptr;
};

// The case tables of the local cursor, answered alike by remote cursors of two client sessions.
class RemoteRecordEdits : public RemoteRecords, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RemoteRecords::SetUp();
    StartWith(GetParam());
  }
};

TEST_P(RemoteRecordEdits, EditConflicts) { test::RunEditConflictCases(*Own, *Other, GetParam()); }

TEST_P(RemoteRecordEdits, BlobEditsDownToEmpty) { test::RunBlobEditCases(*Own, *Other); }

TEST_P(RemoteRecordEdits, CloneWithAnotherRecordsBlobOpen) { test::RunCloneWithOpenBlobCase(*Own, *Other); }

INSTANTIATE_TEST_SUITE_P(Protocols, RemoteRecordEdits, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Pessimistic" : "Optimistic");
                         });

// A record lock taken by an edit through a remote cursor is the server's: a second session's edit fails with
// 10258 until 410 gives the lock back. The client's table manager lists the lock meanwhile.
TEST_F(RemoteRecords, ARecordLockIsTheServersUntilUnlocked) {
  StartWith(true);
  std::vector<uint8_t> own;
  std::vector<uint8_t> other;
  ASSERT_TRUE(GoToDocument(*Own, 2, own));
  TakeRequests();
  ASSERT_EQ(Own->GetCurrentRecord(own.data(), true), 0);
  EXPECT_TRUE(Sent(REQUEST_GETCURRECORD));
  EXPECT_TRUE(Own->RecordIsLocked());
  const int32_t slot = Own->GetPhysicalRecordNumber();
  EXPECT_TRUE(Own->TableManager()->RecordIsLocked(slot));

  ASSERT_TRUE(GoToDocument(*Other, 2, other));
  EXPECT_EQ(ErrorOf([&] { Other->GetCurrentRecord(other.data(), true); }), NORVEX_RECLOCKFAILED);
  EXPECT_FALSE(Other->RecordIsLocked());
  // Another record is free.
  ASSERT_TRUE(GoToDocument(*Other, 1, other));
  EXPECT_EQ(Other->GetCurrentRecord(other.data(), true), 0);
  Other->CancelRecord();

  TakeRequests();
  Own->UnlockRecord(slot);
  EXPECT_TRUE(Sent(REQUEST_UNLOCKRECORD));
  EXPECT_FALSE(Own->RecordIsLocked());
  ASSERT_TRUE(GoToDocument(*Other, 2, other));
  EXPECT_EQ(Other->GetCurrentRecord(other.data(), true), 0);
  EXPECT_TRUE(Other->RecordIsLocked());
  // A second unlock finds nothing to give back, on the server as in the list.
  EXPECT_EQ(ErrorOf([&] { Own->UnlockRecord(slot); }), NORVEX_UNLOCKFAILED);
  Other->CancelRecord();
  EXPECT_FALSE(Other->RecordIsLocked());
}

// A table lock through a remote cursor keeps the other session's edits out until 400; the client's table
// manager holds it meanwhile and refuses a second one (10241) as a local table does.
TEST_F(RemoteRecords, ATableLockIsTheServersUntilUnlocked) {
  StartWith(true);
  std::vector<uint8_t> other;
  Own->LockTable();
  EXPECT_TRUE(Sent(REQUEST_LOCKTABLE));
  EXPECT_TRUE(Own->TableIsLocked());
  EXPECT_EQ(ErrorOf([&] { Own->LockTable(); }), NORVEX_LOCKED);
  ASSERT_TRUE(GoToDocument(*Other, 1, other));
  EXPECT_EQ(ErrorOf([&] { Other->GetCurrentRecord(other.data(), true); }), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { Other->LockTable(); }), NORVEX_LOCKED);
  Own->UnlockTable();
  EXPECT_TRUE(Sent(REQUEST_UNLOCKTABLE));
  EXPECT_FALSE(Own->TableIsLocked());
  EXPECT_EQ(Other->GetCurrentRecord(other.data(), true), 0);
  Other->CancelRecord();
}

// The local cursor's refusals of bad BLOB calls, answered alike on the client's copies.
TEST_F(RemoteRecords, BadBlobCallsAreRefused) {
  StartWith(true);
  test::RunBadBlobCallCases(*Own);
}

// A read-only cursor refuses changes before anything is sent.
TEST_F(RemoteRecords, AReadOnlyCursorSendsNoChange) {
  StartWith(true);
  TNORVEXCursor* reader = NewCursor(*Clients.front(), "docs");
  reader->SetReadOnly(true);
  reader->OpenCursor();
  std::vector<uint8_t> record;
  ASSERT_TRUE(GoToDocument(*reader, 1, record));
  TakeRequests();
  EXPECT_EQ(ErrorOf([&] { reader->AppendRecord(record.data(), false, true, false, false, false); }),
            NORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { reader->ModifyRecord(record.data(), true, false, false); }), NORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { reader->DeleteRecord(record.data(), false); }), NORVEX_OSEACCES);
  EXPECT_TRUE(TakeRequests().empty());
}

// BLOBs of other records named by a client: a forged first block in the record of an open reads the record's
// own memo; a modification naming a buffer of another record is refused (10030), one whose record carries
// another record's first block keeps its own chain; an append naming a buffer opened on another record stores
// the bytes in the new record's own chain. The other record's memo never changes.
TEST_F(RemoteRecords, ChainsOfOtherRecordsAreNeverTaken) {
  StartWith(true);
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  ASSERT_TRUE(GoToDocument(*Own, 1, first));
  ASSERT_TRUE(GoToDocument(*Own, 2, second));
  const int32_t notesOffset = Own->GetFieldDefinition(kDocNotes).Offset;
  const int32_t foreignBlock = GetI32(first.data() + notesOffset + 1);
  ASSERT_NE(foreignBlock, GetI32(second.data() + notesOffset + 1));

  {
    SCOPED_TRACE("an open with a forged first block");
    std::vector<uint8_t> forged = second;
    std::memcpy(forged.data() + notesOffset + 1, first.data() + notesOffset + 1, 8);
    EXPECT_EQ(ReadBlobText(*Own, forged, kDocNotes), test::EditedDocumentNotes(2));
  }
  {
    SCOPED_TRACE("a modification naming another record's buffer");
    std::vector<uint8_t> edit;
    ASSERT_TRUE(GoToDocument(*Own, 1, first));
    ASSERT_TRUE(GoToDocument(*Own, 2, edit));
    ASSERT_EQ(Own->GetCurrentRecord(edit.data(), true), 0);
    int32_t size = 0;
    Own->OpenBlob(kDocNotes, first.data(), NORVEX_BLOB_READWRITE, false, false, size);
    Own->PutBlob(kDocNotes, first.data(), 0, "stolen", 6, false);
    std::memcpy(edit.data() + notesOffset, first.data() + notesOffset, 9);
    EXPECT_EQ(ErrorOf([&] { Own->ModifyRecord(edit.data(), true, false, false); }), NORVEX_INVALIDBLOBHANDLE);
    Own->CancelRecord();
    Own->FreeAllBlobs(true);
    EXPECT_EQ(OpenBufferCount(*Own), 0);
  }
  {
    SCOPED_TRACE("a modification with a forged first block");
    std::vector<uint8_t> edit;
    ASSERT_TRUE(GoToDocument(*Own, 1, first));
    ASSERT_TRUE(GoToDocument(*Own, 2, edit));
    ASSERT_EQ(Own->GetCurrentRecord(edit.data(), true), 0);
    std::memcpy(edit.data() + notesOffset + 1, first.data() + notesOffset + 1, 8);
    Own->PutField(test::kDocTitle, edit.data(), "Forged", false, false);
    Own->ModifyRecord(edit.data(), true, false, false);
    ASSERT_TRUE(GoToDocument(*Other, 2, second));
    EXPECT_EQ(test::DocumentTitleOf(*Other, second.data()), "Forged");
    EXPECT_EQ(ReadBlobText(*Other, second, kDocNotes), test::EditedDocumentNotes(2));
  }
  {
    SCOPED_TRACE("an append naming another record's buffer");
    ASSERT_TRUE(GoToDocument(*Own, 1, first));
    std::vector<uint8_t> fresh = test::NewDocument(*Own, 7, "Seven");
    int32_t size = 0;
    Own->OpenBlob(kDocNotes, first.data(), NORVEX_BLOB_READWRITE, false, false, size);
    Own->PutBlob(kDocNotes, first.data(), 0, "taken over", 10, false);
    std::memcpy(fresh.data() + notesOffset, first.data() + notesOffset, 9);
    Own->AppendRecord(fresh.data(), false, true, false, false, false);
    EXPECT_EQ(OpenBufferCount(*Own), 0);
    std::vector<uint8_t> seventh;
    ASSERT_TRUE(GoToDocument(*Other, 7, seventh));
    const std::string stored = ReadBlobText(*Other, seventh, kDocNotes);
    EXPECT_EQ(stored.substr(0, 10), "taken over");
    EXPECT_NE(GetI32(seventh.data() + notesOffset + 1), foreignBlock);
  }
  ASSERT_TRUE(GoToDocument(*Other, 1, first));
  EXPECT_EQ(ReadBlobText(*Other, first, kDocNotes), test::EditedDocumentNotes(1));
  EXPECT_EQ(GetI32(first.data() + notesOffset + 1), foreignBlock);
  EXPECT_TRUE(VerifyDocuments());
}

// A user who may insert but not change records opens another record's memo for writing, writes into it and
// appends a record naming that buffer: the bytes go into the new record's own chain, the other record's memo
// stays as it was; a modification is refused for want of the right (11288).
TEST_F(RemoteRecords, AnInserterNeverWritesAnotherRecordsMemo) {
  StartWith(true);
  constexpr uint32_t kReadAndInsert = 1u | (1u << 1);
  ASSERT_TRUE(Manager->Config().AddUser("ines", "pass word", "", false, 100));
  ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "ines", kReadAndInsert));
  TClient& inserter = Connect("ines");
  TNORVEXCursor* cursor = NewCursor(inserter, "docs");
  cursor->OpenCursor();
  std::vector<uint8_t> first;
  ASSERT_TRUE(GoToDocument(*cursor, 1, first));
  const int32_t notesOffset = cursor->GetFieldDefinition(kDocNotes).Offset;
  const int32_t firstBlock = GetI32(first.data() + notesOffset + 1);
  int32_t size = 0;
  cursor->OpenBlob(kDocNotes, first.data(), NORVEX_BLOB_READWRITE, false, false, size);
  EXPECT_EQ(size, 600);
  cursor->PutBlob(kDocNotes, first.data(), 0, "inserted", 8, false);
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(first.data(), true, false, false); }), NORVEX_REMOTENOTAUTH);
  std::vector<uint8_t> fresh = test::NewDocument(*cursor, 6, "Six");
  std::memcpy(fresh.data() + notesOffset, first.data() + notesOffset, 9);
  cursor->AppendRecord(fresh.data(), false, true, false, false, false);
  EXPECT_EQ(OpenBufferCount(*cursor), 0);

  std::vector<uint8_t> sixth;
  ASSERT_TRUE(GoToDocument(*Other, 6, sixth));
  EXPECT_EQ(ReadBlobText(*Other, sixth, kDocNotes).substr(0, 8), "inserted");
  EXPECT_NE(GetI32(sixth.data() + notesOffset + 1), firstBlock);
  ASSERT_TRUE(GoToDocument(*Other, 1, first));
  EXPECT_EQ(ReadBlobText(*Other, first, kDocNotes), test::EditedDocumentNotes(1));
  EXPECT_EQ(GetI32(first.data() + notesOffset + 1), firstBlock);
  EXPECT_TRUE(VerifyDocuments());
}

// A modification that runs while another session rewrites the record's memo: the server reads the stored
// chain under the table's write lock, so the other session's write waits for it (and fails after the lock
// time-out), and the memo read afterwards is whole: never the old chain under a newer signature (8963).
TEST_F(RemoteRecords, AModificationAndAConcurrentMemoWriteNeverMix) {
  StartWith(false);
  struct TRace {
    TNORVEXCursor* Other = nullptr;
    std::atomic<bool> Armed{false};
    int32_t OtherCode = -1;
  } race;
  race.Other = Other;
  Engine.SetTriggerCallback(&race, [](void* data, uint8_t triggerType, TNORVEXSessionManager*,
                                      TNORVEXDatabaseManager*, TNORVEXCursor*, int32_t, uint8_t*, uint8_t*) {
    auto* r = static_cast<TRace*>(data);
    if (triggerType != NORVEX_TRIGGER_BEFOREUPDATE || !r->Armed.exchange(false)) return;
    r->OtherCode = ErrorOf([&] {
      std::vector<uint8_t> record;
      if (!GoToDocument(*r->Other, 1, record)) return;
      r->Other->GetCurrentRecord(record.data(), true);
      WriteBlobText(*r->Other, record, kDocNotes, "written meanwhile");
      r->Other->ModifyRecord(record.data(), true, false, false);
    });
  });
  std::vector<uint8_t> record;
  ASSERT_TRUE(GoToDocument(*Own, 1, record));
  ASSERT_EQ(Own->GetCurrentRecord(record.data(), true), 0);
  Own->PutField(test::kDocTitle, record.data(), "Retitled", false, false);
  race.Armed = true;
  Own->ModifyRecord(record.data(), true, false, false);
  Engine.SetTriggerCallback(nullptr, nullptr);
  EXPECT_NE(race.OtherCode, -1) << "the other session wrote inside the modification";

  ASSERT_TRUE(GoToDocument(*Other, 1, record));
  EXPECT_EQ(test::DocumentTitleOf(*Other, record.data()), "Retitled");
  std::string notes;
  EXPECT_EQ(ErrorOf([&] { notes = ReadBlobText(*Other, record, kDocNotes); }), 0);
  EXPECT_EQ(notes, race.OtherCode == 0 ? "written meanwhile" : test::EditedDocumentNotes(1));
  EXPECT_TRUE(VerifyDocuments());
}

// 310 reaches the server's FlushBuffers in its order: on an exclusive cursor ForceFlush writes the changes to
// the files, without it only the stamps move in memory.
TEST_F(RemoteRecords, FlushBuffersWritesAnExclusiveCursorsChangesOnlyWhenForced) {
  StartWith(true);
  Own->Free();
  Other->Free();
  TNORVEXCursor* exclusive = NewCursor(*Clients.front(), "docs");
  exclusive->SetExclusive(true);
  exclusive->OpenCursor();
  const std::filesystem::path data = Sales / "docs.dat";
  const test::TBytes before = test::ReadBytes(data.string());
  std::vector<uint8_t> fresh = test::NewDocument(*exclusive, 8, "Eight");
  exclusive->AppendRecord(fresh.data(), false, true, false, false, false);
  exclusive->FlushBuffers(false, false, true, true, true);
  EXPECT_TRUE(Sent(REQUEST_FLUSHBUFFERS));
  EXPECT_EQ(test::ReadBytes(data.string()), before) << "an exclusive cursor writes later";
  exclusive->FlushBuffers(true, false, false, false, false);
  EXPECT_NE(test::ReadBytes(data.string()), before);
  exclusive->FlushOSBuffers();
  EXPECT_TRUE(Sent(REQUEST_FLUSHOSBUFFERS));
}

}  // namespace
}  // namespace norvex
