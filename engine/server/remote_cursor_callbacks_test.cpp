// What a remote cursor does with what a scripted server sends: the callbacks it serves while a request waits,
// and the table description it checks before it trusts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"
#include "engine/server/scripted_open_reply_test_support.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Connection = FrameReference::Connection;
using Frame = FrameReference::Frame;

// Runs a real remote cursor against a scripted server in the same process, so each reply can hold
// what the test chooses, sound or not. The fixture builds the frames: Callback wraps its items in
// a body that goes through Reply, and Reply gives each frame the same signature. One test feeds
// ServeOpen with table descriptions from OpenReply and checks which of them the open accepts. The
// other slips callbacks in between a request and its reply, then compares what the client's
// handlers heard with what the client sent back. The server side runs while the client waits
// inside a call, so a script must answer the requests in the order the client sends them.
class RemoteCursorCallbacks : public test::FrameReferenceTest {
 protected:
  std::vector<uint8_t> Reply(uint16_t code, const std::vector<uint8_t>& body = {}) const {
    return FrameReference::BuildFrame(kSignature, code, body, 0, 44500);
  }
  // A callback of the kind with the items that follow its kind.
  std::vector<uint8_t> Callback(uint16_t kind, FrameReference::Body items) const {
    // The kind goes first as a 16-bit item and the caller's items follow unchanged. The result
    // code of the frame is what sets a callback apart from the final reply to the waiting request.
    std::vector<uint8_t> body;
    FrameReference::AppendValue<uint16_t>(body, kind);
    body.insert(body.end(), items.Data.begin(), items.Data.end());
    return Reply(NORVEX_REMOTECALLBACK, body);
  }

  const TMD5Digest kSignature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
};

// Answers the session's start, the database's open and the cursor's create; open answers 150.
void ServeOpen(const std::function<std::vector<uint8_t>(uint16_t, const std::vector<uint8_t>&)>& reply,
               const std::function<std::vector<uint8_t>()>& open, Connection& peer) {
  // Serves until a read gives no valid frame within its 3000 limit or the connection ends. Logout
  // gets no answer; the loop just goes back to reading.
  for (;;) {
    const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
    if (!f.Ok) return;
    std::vector<uint8_t> body;
    if (f.Code == REQUEST_CONNECTPARAMS) {
      // The client unpacks these five items by position, so their order and widths matter as much
      // as their values.
      FrameReference::AppendValue<uint32_t>(body, 7);
      FrameReference::AppendValue<int64_t>(body, 44500);
      FrameReference::AppendValue<uint32_t>(body, 12);
      FrameReference::AppendText(body, "server text");
      FrameReference::AppendText(body, "{u}");
      peer.Send(reply(0, body));
    } else if (f.Code == REQUEST_OPENDATADIR || f.Code == REQUEST_CREATECURSOR) {
      // Both replies start with a 32-bit ID, 3 for the database and 9 for the cursor; the
      // database's reply carries one more byte.
      FrameReference::AppendValue<int32_t>(body, f.Code == REQUEST_OPENDATADIR ? 3 : 9);
      if (f.Code == REQUEST_OPENDATADIR) FrameReference::AppendValue<uint8_t>(body, 0);
      peer.Send(reply(0, body));
    } else if (f.Code == REQUEST_OPENCURSOR) {
      // The body is built when the request arrives, so a test can vary the open without touching
      // the rest of the session.
      peer.Send(reply(0, open()));
    } else if (f.Code != REQUEST_LOGOUT) {
      // Other requests succeed with an empty body. Login is among them, so the name and password
      // the client sends are not checked here.
      peer.Send(reply(0, {}));
    }
  }
}

// The description of a table of one integer field ID at the offset, records of 32 bytes, the primary index
// on ID; then the position before the first of no records and the index position.
std::vector<uint8_t> OpenReply(uint16_t offset, uint8_t indexPos) {
  std::vector<uint8_t> body;
  FrameReference::AppendValue<uint8_t>(body, 0);
  FrameReference::AppendValue<uint8_t>(body, 0);
  // Only the field's offset varies; the record size stays at 32, which lets a case move the field
  // out of bounds by its offset alone.
  test::AppendTableDescription(body, 32, {test::IntegerFieldAt(1, "ID", offset)}, true);
  for (int i = 0; i < 5; ++i) FrameReference::AppendValue<int32_t>(body, 0);
  FrameReference::AppendValue<double>(body, 46000.0);
  FrameReference::AppendValue<int32_t>(body, 0);
  // The bookmark travels as a single item of five bytes, not as five items.
  const std::vector<uint8_t> bookmark(5, 0);
  FrameReference::AppendItem(body, bookmark.data(), 5);
  FrameReference::AppendValue<uint8_t>(body, 1);
  FrameReference::AppendValue<uint8_t>(body, 1);
  FrameReference::AppendValue<uint8_t>(body, indexPos);
  return body;
}

// A field lying outside the record, or an index position the table does not have, is refused (15002) before
// the cursor reads or writes a record through it: the open fails and leaves no table use behind.
TEST_F(RemoteCursorCallbacks, TheTableDescriptionIsCheckedBeforeItIsUsed) {
  // An error of 0 means the open must succeed; the checks after the open derive their expected
  // state from it.
  struct Case {
    const char* name;
    uint16_t offset;
    uint8_t indexPos;
    uint16_t error;
  };
  // At offset 28 only four bytes of the 32 remain, which is expected to be too few for the field,
  // while 25 leaves seven. Index position 0 is the one index described and 7 is beyond it.
  // Position 255 is larger still but must pass, since it stands for physical order, so the check
  // cannot be a bare comparison with the index count.
  const Case cases[] = {{"sound", 25, 0, 0},
                        {"a field past the record's end", 28, 0, NORVEX_UNCOMPRESS},
                        {"a field inside the record header", 20, 0, NORVEX_UNCOMPRESS},
                        {"an index position beyond the index count", 25, 7, NORVEX_UNCOMPRESS},
                        {"physical order", 25, 255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script refers to the case by reference, so the server must not outlive this turn of the
    // loop.
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int) {
      ServeOpen([this](uint16_t code, const std::vector<uint8_t>& body) { return Reply(code, body); },
                [&] { return OpenReply(c.offset, c.indexPos); }, peer);
    });
    // A new engine for each case keeps a table use left by one case from showing up in the next.
    test::TTestEngine client;
    TNORVEXSessionManager& session = client.Session;
    // Remote mode, port, time-out and credentials are set before Connect, which needs them to
    // reach the script; Login follows on the open connection.
    session.SetIsRemote(true);
    session.SetPort(server->Port());
    session.SetTimeOut(3);
    session.SetUserName("carol");
    session.SetPassword("pass word");
    session.Connect();
    session.Login();
    TNORVEXDatabaseManager* database = session.OpenDatabase("Sales", "", {});
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
    cursor->SetTableName("T");
    EXPECT_EQ(test::ErrorOf([&] { cursor->OpenCursor(); }), c.error);
    EXPECT_EQ(cursor->IsOpen(), c.error == 0);
    // Asks the client's own database object whether it still holds the table. After a refused open
    // it must not, or the failed attempt would have left a use counted.
    EXPECT_EQ(database->TableExists("T", true, false), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(cursor->FieldCount(), 1);
      EXPECT_EQ(cursor->RecordSize(), 32);
      EXPECT_EQ(cursor->IndexPos(), c.indexPos);
    }
    // Freed after a refused open as well. The cursor goes before its database, and the database
    // before the logout.
    cursor->Free();
    session.CloseDatabase(database, false);
    session.Logout();
    server.reset();
  }
}

// All handlers append to this one list, so comparing it checks the order across the kinds of
// callback and not just within each.
struct THeard {
  std::vector<std::string> Lines;
};

// While a request waits, the server reports progress, a step, a log line and a data loss (answered with the
// callback's two flags) and asks a filter of a cursor that has none (answered false); then the reply comes.
TEST_F(RemoteCursorCallbacks, ServedInTheOrderTheyCome) {
  // Guards the answers, which the script appends while the test is inside a client call.
  std::mutex mutex;
  std::vector<std::vector<std::vector<uint8_t>>> answers;  // the items of each 780
  auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int) {
    for (;;) {
      const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
      if (!f.Ok) return;
      // Takes the very next frame as the answer. A frame with another code is stored as an empty
      // entry, so the count still fits but the later size check fails.
      auto expectAnswer = [&] {
        const Frame a = FrameReference::OpenFrame(peer.ReadFrame(3000));
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(a.Code == REQUEST_CALLBACKRESPONSE ? FrameReference::SplitItems(a.Body)
                                                             : std::vector<std::vector<uint8_t>>{});
      };
      std::vector<uint8_t> body;
      if (f.Code == REQUEST_CONNECTPARAMS) {
        FrameReference::AppendValue<uint32_t>(body, 7);
        FrameReference::AppendValue<int64_t>(body, 44500);
        FrameReference::AppendValue<uint32_t>(body, 12);
        FrameReference::AppendText(body, "server text");
        FrameReference::AppendText(body, "{u}");
        peer.Send(Reply(0, body));
      } else if (f.Code == REQUEST_OPENDATADIR) {
        FrameReference::AppendValue<int32_t>(body, 3);
        FrameReference::AppendValue<uint8_t>(body, 0);
        peer.Send(Reply(0, body));
      } else if (f.Code == REQUEST_CREATECURSOR) {
        FrameReference::AppendValue<int32_t>(body, 9);
        peer.Send(Reply(0, body));
      } else if (f.Code == REQUEST_GETDATAHEADER) {
        // Kinds 2, 4 and 5 are sent without reading an answer. If the client did answer one, that
        // frame would be taken for the answer to the data loss below and the test would fail.
        peer.Send(Callback(2, FrameReference::Body{}.Value<int16_t>(40)));
        peer.Send(Callback(4, FrameReference::Body{}.Text("copying").Value<int16_t>(60)));
        peer.Send(Callback(5, FrameReference::Body{}.Text("a log line")));
        // The flags go out as 1 and 0. The handler sees the first as true, hence "go" in its line,
        // and turns both round, so the answer must hold 0 and 1; echoing the flags would not pass.
        peer.Send(Callback(6, FrameReference::Body{}.U8(3).Text("Notes").U8(1).U8(0)));
        expectAnswer();
        peer.Send(Callback(1, FrameReference::Body{}.Raw({}).I32(4).I32(9)));
        expectAnswer();
        // The filler differs from the zeros in the client's buffer, so finding it there shows that
        // the final reply was still read properly after five callbacks.
        std::vector<uint8_t> header(512, 0x5A);
        FrameReference::AppendItem(body, header.data(), 512);
        FrameReference::AppendText(body, "");
        peer.Send(Reply(0, body));
      } else if (f.Code != REQUEST_LOGOUT) {
        peer.Send(Reply(0));
      }
    }
  });
  test::TTestEngine client;
  TNORVEXSessionManager& session = client.Session;
  session.SetIsRemote(true);
  session.SetPort(server->Port());
  session.SetTimeOut(3);
  session.SetUserName("carol");
  session.SetPassword("pass word");
  session.Connect();
  session.Login();
  TNORVEXDatabaseManager* database = session.OpenDatabase("Sales", "", {});
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
  EXPECT_EQ(cursor->RemoteID(), 9);
  cursor->SetTableName("Notes");
  THeard heard;
  // The handlers capture nothing; the list reaches them through the data pointer and so has to
  // outlive the calls that may report to it.
  cursor->SetProgressCallback(&heard, [](void* data, uint16_t percent) {
    static_cast<THeard*>(data)->Lines.push_back("progress " + std::to_string(percent));
  });
  cursor->SetSteppedProgressCallback(&heard, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<THeard*>(data)->Lines.push_back("step " + step + " " + std::to_string(percent));
  });
  cursor->SetLogCallback(&heard, [](void* data, const std::string& line) {
    static_cast<THeard*>(data)->Lines.push_back("log " + line);
  });
  cursor->SetDataLostCallback(&heard, [](void* data, uint8_t cause, const std::string& context,
                                         bool& continueWork, bool& stopAsking) {
    static_cast<THeard*>(data)->Lines.push_back("lost " + std::to_string(cause) + " " + context + " " +
                                                (continueWork ? "go" : "stop"));
    continueWork = false;
    stopAsking = true;
  });
  std::vector<uint8_t> header(512, 0);
  // The cursor is never opened: this request works on a closed one, so the script needs no table
  // description.
  cursor->GetDataHeader(header.data());
  EXPECT_EQ(header[0], 0x5A);
  EXPECT_EQ(heard.Lines, (std::vector<std::string>{"progress 40", "step copying 60", "log a log line",
                                                   "lost 3 Notes go"}));
  cursor->Free();
  session.CloseDatabase(database, false);
  session.Logout();
  // The server is gone before the answers are read, because the checks below take no lock.
  server.reset();
  // Two answers for five callbacks: the data loss with its two flags, then the filter with a
  // single false.
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0].size(), 2u);
  EXPECT_EQ(answers[0][0], (std::vector<uint8_t>{0}));
  EXPECT_EQ(answers[0][1], (std::vector<uint8_t>{1}));
  ASSERT_EQ(answers[1].size(), 1u);
  EXPECT_EQ(answers[1][0], (std::vector<uint8_t>{0}));
}

}  // namespace
}  // namespace norvex
