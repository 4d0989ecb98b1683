// The filter requests a remote cursor sends to servers of each version, and what it makes of their replies,
// against a scripted server.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/remote_table_info.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/memory.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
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
using Items = std::vector<std::vector<uint8_t>>;

// The description of a table of one integer field ID (records of 32 bytes, the primary index on ID) as a
// server of the version sends it, then the position before the first of no records and index position 0.
std::vector<uint8_t> OpenReply(int64_t version) {
  std::vector<uint8_t> body;
  FrameReference::AppendValue<uint8_t>(body, 0);
  FrameReference::AppendValue<uint8_t>(body, 0);
  test::AppendTableDescription(body, 32, {test::IntegerFieldAt(1, "ID", 25)}, true,
                               version >= NORVEX_REMOTE_TABLE_PASSWORD_VERSION);
  return body;
}

// A cursor information block: record number, count and the bookmark of a cursor before its first record.
void AppendCursorInfo(std::vector<uint8_t>& body, int32_t recordCount) {
  for (int i = 0; i < 2; ++i) FrameReference::AppendValue<int32_t>(body, 0);
  FrameReference::AppendValue<int32_t>(body, recordCount);
  for (int i = 0; i < 2; ++i) FrameReference::AppendValue<int32_t>(body, 0);
  FrameReference::AppendValue<double>(body, 46000.0);
  FrameReference::AppendValue<int32_t>(body, recordCount);
  const std::vector<uint8_t> bookmark(5, 0);
  FrameReference::AppendItem(body, bookmark.data(), 5);
  FrameReference::AppendValue<uint8_t>(body, 1);
  FrameReference::AppendValue<uint8_t>(body, 1);
}

// A scripted server of one version: it answers the session's start, the database's open and the cursor's
// create and open, records every filter request and answers it as the version does.
class ScriptedVersion {
 public:
  explicit ScriptedVersion(int64_t version) : FVersion(version) {
    FServer = std::make_unique<ScriptedFrameServer>([this](Connection& peer, int) { Serve(peer); });
  }
  int Port() const { return FServer->Port(); }
  // The items of every filter request received, by code.
  std::vector<std::pair<uint16_t, Items>> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  // The next 720 is answered with this filter number and level (0: no level follows, as for a failure).
  int32_t NextNumber = 5;
  uint8_t NextLevel = 1;
  // The body of the reply to 710.
  std::vector<uint8_t> TextParams;

 private:
  std::vector<uint8_t> Reply(uint16_t code, const std::vector<uint8_t>& body = {}) const {
    return FrameReference::BuildFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, code, body, 0, FVersion);
  }
  void Serve(Connection& peer) {
    for (;;) {
      const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
      if (!f.Ok) return;
      std::vector<uint8_t> body;
      switch (f.Code) {
        case REQUEST_CONNECTPARAMS:
          FrameReference::AppendValue<uint32_t>(body, 7);
          FrameReference::AppendValue<int64_t>(body, FVersion);
          FrameReference::AppendValue<uint32_t>(body, 12);
          FrameReference::AppendText(body, "server text");
          FrameReference::AppendText(body, "{u}");
          break;
        case REQUEST_OPENDATADIR:
          FrameReference::AppendValue<int32_t>(body, 3);
          FrameReference::AppendValue<uint8_t>(body, 0);
          break;
        case REQUEST_CREATECURSOR:
          FrameReference::AppendValue<int32_t>(body, 9);
          break;
        case REQUEST_OPENCURSOR:
          body = OpenReply(FVersion);
          AppendCursorInfo(body, 0);
          FrameReference::AppendValue<uint8_t>(body, 0);
          break;
        case REQUEST_ADDEXPRFILTER:
        case REQUEST_ADDCALLBACKFILTER:
        case REQUEST_DROPFILTER:
        case REQUEST_ACTIVATEFILTER:
        case REQUEST_DEACTIVATEFILTER: {
          {
            std::lock_guard<std::mutex> lock(FMutex);
            FRequests.emplace_back(f.Code, FrameReference::SplitItems(f.Body));
          }
          if (f.Code == REQUEST_ADDEXPRFILTER || f.Code == REQUEST_ADDCALLBACKFILTER) {
            FrameReference::AppendValue<int32_t>(body, NextNumber);
            if (f.Code == REQUEST_ADDEXPRFILTER && NextNumber != 0)
              FrameReference::AppendValue<uint8_t>(body, NextLevel);
            ++NextNumber;
          } else {
            if (f.Code == REQUEST_ACTIVATEFILTER && FVersion >= 40600)
              FrameReference::AppendValue<double>(body, 0.25);
            AppendCursorInfo(body, f.Code == REQUEST_ACTIVATEFILTER ? 3 : 0);
          }
          break;
        }
        case REQUEST_TEXTINDEXPARAMS:
          body = TextParams;
          break;
        case REQUEST_LOGOUT:
          continue;
        default:
          break;
      }
      peer.Send(Reply(0, body));
    }
  }

  int64_t FVersion;
  std::mutex FMutex;
  std::vector<std::pair<uint16_t, Items>> FRequests;
  std::unique_ptr<ScriptedFrameServer> FServer;
};

// A client session of the scripted server with a cursor open on its table.
struct TScriptedClient {
  explicit TScriptedClient(int port) {
    TNORVEXSessionManager& session = Engine.Session;
    session.SetIsRemote(true);
    session.SetPort(port);
    session.SetTimeOut(3);
    session.SetUserName("carol");
    session.SetPassword("pass word");
    session.Connect();
    session.Login();
    Database = session.OpenDatabase("Sales", "", {});
    Cursor = TNORVEXCursor::Create(*Database);
    Cursor->SetTableName("T");
    Cursor->OpenCursor();
  }
  ~TScriptedClient() {
    Cursor->Free();
    Engine.Session.CloseDatabase(Database, false);
    Engine.Session.Logout();
  }
  test::TTestEngine Engine;
  TNORVEXDatabaseManager* Database = nullptr;
  TNORVEXCursor* Cursor = nullptr;
};

std::vector<uint8_t> Packed(TNORVEXExprToken* tree) {
  uint8_t* buffer = nullptr;
  const int32_t size = PackExpressionTokens(tree, buffer);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  DeAllocMem(buffer);
  return bytes;
}

// 720 carries the packed tree (in the old numbering for 4.05 and older, the filter's own tree left as it
// was), the free-tokens and use-existing bytes, one 0 byte more before 4.11, then the cost byte; 730 the same
// bytes without a tree. 740-760 carry the position and the server's number of the filter (0: every filter),
// and 750's execution time is read from 4.06 on.
TEST(RemoteFilterFrames, RequestsFollowTheServersVersion) {
  struct Case {
    int64_t version;
    bool extraByte;
    bool oldNumbering;
    double executionTime;
  };
  for (const Case& k : {Case{44500, false, false, 0.25}, Case{41100, false, false, 0.25},
                        Case{41000, true, false, 0.25}, Case{40600, true, false, 0.25},
                        Case{40500, true, true, 0}}) {
    SCOPED_TRACE(k.version);
    ScriptedVersion server(k.version);
    {
      TScriptedClient client(server.Port());
      TNORVEXCursor& cursor = *client.Cursor;
      int32_t expression = 0;
      cursor.AddFilter(nullptr, "ID > 2", nullptr, false, nullptr, {.UseExisting = true, .CalculateCosts = true},
                       expression);
      TNORVEXFilter* filter = cursor.FindFilter(expression);
      EXPECT_EQ(filter->FRemoteID, 5);
      EXPECT_EQ(filter->FOptimizeLevel, olPartial);
      const std::vector<uint8_t> own = Packed(filter->FFilterTokens);
      int32_t callback = 0;
      cursor.AddFilter(nullptr, nullptr, nullptr, false, [](void*, TNORVEXCursor*, int32_t, uint8_t*, int32_t) {
        return true;
      }, {.CalculateCosts = true}, callback);
      EXPECT_EQ(cursor.FindFilter(callback)->FRemoteID, 6);
      cursor.ActivateFilter(callback);
      EXPECT_DOUBLE_EQ(cursor.FilterExecutionTime(), k.executionTime);
      EXPECT_EQ(cursor.GetRecordCount(), 3);
      EXPECT_TRUE(cursor.HasCallbackFilters());
      cursor.DeactivateFilter(0);
      EXPECT_FALSE(cursor.HasCallbackFilters());
      cursor.DropFilter(expression);
      cursor.DropFilter(0);
      EXPECT_EQ(cursor.FilterCount(), 0);

      const auto requests = server.Requests();
      ASSERT_EQ(requests.size(), 6u);
      // 720
      const Items& add = requests[0].second;
      EXPECT_EQ(requests[0].first, REQUEST_ADDEXPRFILTER);
      ASSERT_EQ(add.size(), k.extraByte ? 7u : 6u);
      EXPECT_EQ(FrameReference::Value<int32_t>(add[0]), 9);
      EXPECT_EQ(FrameReference::Value<int32_t>(add[1]), static_cast<int32_t>(add[2].size()));
      EXPECT_EQ(add[2] == own, !k.oldNumbering) << "the numbering of the tree";
      TNORVEXExprTree rebuilt;
      UnpackExpressionTokens(add[2].data(), static_cast<int64_t>(add[2].size()), rebuilt, k.oldNumbering);
      EXPECT_EQ(Packed(rebuilt.get()), own) << "the same tree";
      EXPECT_EQ(add[3], (std::vector<uint8_t>{1})) << "the filter frees its tree";
      EXPECT_EQ(add[4], (std::vector<uint8_t>{1})) << "use existing";
      if (k.extraByte) {
        EXPECT_EQ(add[5], (std::vector<uint8_t>{0}));
      }
      EXPECT_EQ(add.back(), (std::vector<uint8_t>{1})) << "costs";
      // 730
      const Items& addCallback = requests[1].second;
      EXPECT_EQ(requests[1].first, REQUEST_ADDCALLBACKFILTER);
      ASSERT_EQ(addCallback.size(), k.extraByte ? 4u : 3u);
      EXPECT_EQ(FrameReference::Value<int32_t>(addCallback[0]), 9);
      EXPECT_EQ(addCallback[1], (std::vector<uint8_t>{0})) << "use existing";
      EXPECT_EQ(addCallback.back(), (std::vector<uint8_t>{0})) << "a callback filter has no costs";
      // 750, 760, 740, 740: the cursor, its position and the filter's server number.
      const std::pair<uint16_t, int32_t> named[] = {{REQUEST_ACTIVATEFILTER, 6},
                                                    {REQUEST_DEACTIVATEFILTER, 0},
                                                    {REQUEST_DROPFILTER, 5},
                                                    {REQUEST_DROPFILTER, 0}};
      for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Items& items = requests[2 + i].second;
        EXPECT_EQ(requests[2 + i].first, named[i].first);
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), 9);
        EXPECT_EQ(items[1].size(), 5u);
        EXPECT_EQ(FrameReference::Value<int32_t>(items[4]), named[i].second);
      }
    }
  }
}

// A filter number that would name every filter, or a level the engine does not know, is refused (15002) and
// leaves no filter on the client.
TEST(RemoteFilterFrames, AFilterNumberOfZeroOrAnUnknownLevelAddsNoFilter) {
  struct Case {
    const char* name;
    int32_t number;
    uint8_t level;
    uint16_t error;
  };
  const Case cases[] = {{"sound", 4, 2, 0},
                        {"number 0", 0, 1, NORVEX_UNCOMPRESS},
                        {"negative number", -3, 1, NORVEX_UNCOMPRESS},
                        {"unknown level", 4, 3, NORVEX_UNCOMPRESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVersion server(44500);
    server.NextNumber = c.number;
    server.NextLevel = c.level;
    TScriptedClient client(server.Port());
    int32_t handle = -1;
    EXPECT_EQ(test::ErrorOf([&] {
                client.Cursor->AddFilter(nullptr, "ID > 2", nullptr, false, nullptr, {}, handle);
              }),
              c.error);
    EXPECT_EQ(client.Cursor->FilterCount(), c.error == 0 ? 1 : 0);
    EXPECT_EQ(handle, c.error == 0 ? 1 : 0);
  }
}

// 710's reply is the parameter items and nothing else: a count below -1, fewer items than the count says, or
// an item more is refused (15002); character 0 is never a member of a set.
TEST(RemoteFilterFrames, TextIndexParametersAreReadWhole) {
  auto body = [](int32_t count, const std::vector<std::string>& items) {
    std::vector<uint8_t> b;
    FrameReference::AppendValue<int32_t>(b, count);
    for (const std::string& item : items) FrameReference::AppendText(b, item);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint16_t error;
    std::vector<std::string> words;
    std::string space;  // the members of the space set
  };
  const Case cases[] = {
      {"two words", body(2, {"zz", "and", std::string(" ,\0", 3), "ab"}), 0, {"and", "zz"}, " ,"},
      {"no list", body(-1, {" ", "a"}), 0, {}, " "},
      {"count below -1", body(-2, {" ", ""}), NORVEX_UNCOMPRESS, {}, ""},
      {"fewer words than counted", body(3, {"and", " ", ""}), NORVEX_UNCOMPRESS, {}, ""},
      {"an item more", body(0, {" ", "", "more"}), NORVEX_UNCOMPRESS, {}, ""},
      {"no include set", body(0, {" "}), NORVEX_UNCOMPRESS, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVersion server(44500);
    server.TextParams = c.reply;
    TScriptedClient client(server.Port());
    std::vector<std::string> words;
    TNORVEXCharSet space;
    EXPECT_EQ(test::ErrorOf([&] {
                const TNORVEXLocaleStringList& list = client.Cursor->GetTextStopWords();
                for (int i = 0; i < list.Count(); ++i) words.push_back(list.Get(i));
                space = client.Cursor->GetTextSpaceChars();
              }),
              c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(words, c.words);
    TNORVEXCharSet expected;
    for (char ch : c.space) expected.set(static_cast<uint8_t>(ch));
    EXPECT_EQ(space, expected);
    EXPECT_TRUE(client.Cursor->GetTextIncludeChars().test('a'));
  }
}

}  // namespace
}  // namespace norvex
