// What a remote cursor takes from a scripted server's BLOB replies: sizes and contents are checked before
// anything is allocated for them, and a refused reply leaves no open BLOB behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"
#include "engine/server/scripted_open_reply_test_support.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Connection = FrameReference::Connection;
using Frame = FrameReference::Frame;

constexpr uint16_t kRecordLength = 40;
constexpr uint16_t kNotesOffset = 30;
constexpr int32_t kServerHandle = 5;

// A table of an integer ID at 25 and a memo Notes at 30 in records of 40 bytes, no records; the position
// before the first and physical order.
std::vector<uint8_t> OpenReply() {
  std::vector<uint8_t> body;
  FrameReference::AppendValue<uint8_t>(body, 0);
  FrameReference::AppendValue<uint8_t>(body, 0);
  TNORVEXFieldDefinition notes;
  notes.FieldNum = 2;
  notes.FieldName = "Notes";
  notes.DataType = NORVEX_BLOB;
  notes.SubType = NORVEX_SUBTYPE_MEMO;
  notes.DataSize = 8;
  notes.Offset = kNotesOffset;
  test::AppendTableDescription(body, kRecordLength, {test::IntegerFieldAt(1, "ID", 25), notes}, false);
  for (int i = 0; i < 5; ++i) FrameReference::AppendValue<int32_t>(body, 0);
  FrameReference::AppendValue<double>(body, 46000.0);
  FrameReference::AppendValue<int32_t>(body, 0);
  const std::vector<uint8_t> bookmark(4, 0);
  FrameReference::AppendItem(body, bookmark.data(), 4);
  FrameReference::AppendValue<uint8_t>(body, 1);
  FrameReference::AppendValue<uint8_t>(body, 1);
  FrameReference::AppendValue<uint8_t>(body, NORVEX_INDEX_POS_PHYSICAL);
  return body;
}

// The record the server sends back: the memo's field holds the server's handle.
std::vector<uint8_t> ServerRecord() {
  std::vector<uint8_t> record(kRecordLength, 0);
  record[kNotesOffset] = 1;
  PutI32(record.data() + kNotesOffset + 1, -kServerHandle);
  return record;
}

class RemoteBlobReplies : public test::FrameReferenceTest {
 protected:
  // Serves the session, the database, the cursor and its open; every other request gets reply(code, body)
  // when it gives one, else an empty reply. The codes of the requests after the open are kept.
  void Serve(const std::function<std::vector<uint8_t>(const Frame&)>& reply) {
    Server = std::make_unique<ScriptedFrameServer>([this, reply](Connection& peer, int) {
      bool opened = false;
      for (;;) {
        const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
        if (!f.Ok) return;
        std::vector<uint8_t> body;
        if (f.Code == REQUEST_CONNECTPARAMS) {
          FrameReference::AppendValue<uint32_t>(body, 7);
          FrameReference::AppendValue<int64_t>(body, 44500);
          FrameReference::AppendValue<uint32_t>(body, 12);
          FrameReference::AppendText(body, "server text");
          FrameReference::AppendText(body, "{u}");
        } else if (f.Code == REQUEST_OPENDATADIR || f.Code == REQUEST_CREATECURSOR) {
          FrameReference::AppendValue<int32_t>(body, f.Code == REQUEST_OPENDATADIR ? 3 : 9);
          if (f.Code == REQUEST_OPENDATADIR) FrameReference::AppendValue<uint8_t>(body, 0);
        } else if (f.Code == REQUEST_OPENCURSOR) {
          body = OpenReply();
          opened = true;
        } else if (opened && f.Code != REQUEST_LOGOUT) {
          Codes.push_back(f.Code);
          body = reply(f);
        }
        if (f.Code != REQUEST_LOGOUT) peer.Send(FrameReference::BuildFrame(kSignature, 0, body, 0, 44500));
      }
    });
    Session.SetIsRemote(true);
    Session.SetPort(Server->Port());
    Session.SetTimeOut(3);
    Session.SetUserName("carol");
    Session.SetPassword("pass word");
    Session.Connect();
    Session.Login();
    Database = Session.OpenDatabase("Sales", "", {});
    Cursor = TNORVEXCursor::Create(*Database);
    Cursor->SetTableName("T");
    Cursor->OpenCursor();
  }
  void TearDown() override {
    if (Cursor != nullptr) Cursor->Free();
    if (Database != nullptr) Session.CloseDatabase(Database, false);
    Session.Logout();
    Server.reset();
  }
  int OpenBlobs() const {
    int count = 0;
    int32_t number = 0;
    TNORVEXHandleObject* object = nullptr;
    while (Cursor->BlobBuffers().NextObject(number, object)) ++count;
    return count;
  }

  const TMD5Digest kSignature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
  test::TTestEngine Client;
  TNORVEXSessionManager& Session = Client.Session;
  std::unique_ptr<ScriptedFrameServer> Server;
  TNORVEXDatabaseManager* Database = nullptr;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint16_t> Codes;
};

// The reply of 640: the record, the size and the contents item. A negative size, one the reply cannot hold
// and an item longer or shorter than the size are refused (15002) without an open BLOB left; an empty BLOB
// comes with an empty item that is not read.
TEST_F(RemoteBlobReplies, AnOpenTakesOnlyWhatTheSizeSays) {
  struct Case {
    const char* name;
    int32_t size;
    std::string item;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"sound", 5, "hello", 0},
      {"empty", 0, "", 0},
      {"a negative size", -1, "", NORVEX_UNCOMPRESS},
      {"a size past the reply", 1 << 30, "hello", NORVEX_UNCOMPRESS},
      {"an item shorter than the size", 6, "hello", NORVEX_UNCOMPRESS},
      {"an item longer than the size", 4, "hello", NORVEX_UNCOMPRESS},
  };
  const Case* current = nullptr;
  Serve([&](const Frame& f) {
    std::vector<uint8_t> body;
    if (f.Code != REQUEST_OPENBLOB) return body;
    const std::vector<uint8_t> record = ServerRecord();
    FrameReference::AppendItem(body, record.data(), kRecordLength);
    FrameReference::AppendValue<int32_t>(body, current->size);
    FrameReference::AppendText(body, current->item);
    return body;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    std::vector<uint8_t> record(kRecordLength, 0);
    PutI32(record.data() + kNotesOffset + 1, 77);
    int32_t size = -2;
    EXPECT_EQ(
        test::ErrorOf([&] { Cursor->OpenBlob(2, record.data(), NORVEX_BLOB_READONLY, false, false, size); }),
        c.error);
    if (c.error != 0) {
      EXPECT_EQ(OpenBlobs(), 0);
      EXPECT_EQ(GetI32(record.data() + kNotesOffset + 1), 77) << "the record is left as it was";
      continue;
    }
    EXPECT_EQ(size, c.size);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    Cursor->GetBlob(2, record.data(), 0, text.data(), size, actual, false);
    EXPECT_EQ(text, c.item);
    EXPECT_LT(GetI32(record.data() + kNotesOffset + 1), 0) << "the field holds this cursor's handle";
    EXPECT_EQ(Cursor->BlobBuffers().FindObject(-GetI32(record.data() + kNotesOffset + 1)) != nullptr, true);
    Codes.clear();
    Cursor->FreeBlob(2, record.data(), false, false);
    EXPECT_EQ(Codes, (std::vector<uint16_t>{REQUEST_FREEBLOB}));
    EXPECT_EQ(GetI32(record.data() + kNotesOffset + 1), 77) << "the field gets its block number back";
    EXPECT_EQ(OpenBlobs(), 0);
  }
}

// The reply of 240 carries a size and contents per non-blank BLOB field of the clone: checked alike, and a
// refused one leaves no BLOB of the clone open.
TEST_F(RemoteBlobReplies, ACloneTakesOnlyWhatTheSizeSays) {
  struct Case {
    const char* name;
    int32_t size;
    std::string item;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"sound", 3, "abc", 0},
      {"a negative size", -7, "", NORVEX_UNCOMPRESS},
      {"a size past the reply", 100000, "abc", NORVEX_UNCOMPRESS},
      {"an item shorter than the size", 4, "abc", NORVEX_UNCOMPRESS},
  };
  const Case* current = nullptr;
  Serve([&](const Frame& f) {
    std::vector<uint8_t> body;
    if (f.Code != REQUEST_CLONECURRECORD) return body;
    FrameReference::AppendValue<uint16_t>(body, 0);
    for (int i = 0; i < 5; ++i) FrameReference::AppendValue<int32_t>(body, 1);
    FrameReference::AppendValue<double>(body, 46000.0);
    FrameReference::AppendValue<int32_t>(body, 1);
    const std::vector<uint8_t> bookmark(4, 0);
    FrameReference::AppendItem(body, bookmark.data(), 4);
    FrameReference::AppendValue<uint8_t>(body, 0);
    FrameReference::AppendValue<uint8_t>(body, 0);
    const std::vector<uint8_t> record = ServerRecord();
    FrameReference::AppendItem(body, record.data(), kRecordLength);
    FrameReference::AppendValue<int32_t>(body, current->size);
    if (current->size > 0) FrameReference::AppendText(body, current->item);
    return body;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    std::vector<uint8_t> clone(kRecordLength, 0);
    int32_t result = -1;
    EXPECT_EQ(test::ErrorOf([&] { result = Cursor->CloneCurrentRecord(clone.data()); }), c.error);
    if (c.error != 0) {
      EXPECT_EQ(OpenBlobs(), 0);
      continue;
    }
    EXPECT_EQ(result, 0);
    int32_t size = 0;
    Cursor->GetBlobSize(2, clone.data(), size, false);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    Cursor->GetBlob(2, clone.data(), 0, text.data(), size, actual, false);
    EXPECT_EQ(text, c.item);
    Cursor->FreeAllBlobs(true);
    EXPECT_EQ(OpenBlobs(), 0);
  }
}

}  // namespace
}  // namespace norvex
