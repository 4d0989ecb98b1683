/*
 * Runs a session manager against a scripted server and checks that the user calls pack and unpack
 * the fields that the server's version knows. The fixture builds the server's replies, and its
 * serving helper checks the code of a request, answers it and hands back the request's items. The
 * script has to answer in the order in which the session asks: connection parameters, login, add
 * user, get user and at last the logout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Connection = FrameReference::Connection;
using Frame = FrameReference::Frame;

class RemoteAdministrationTest : public test::FrameReferenceTest {
 protected:
  std::vector<uint8_t> Reply(uint16_t code, const std::vector<uint8_t>& body = {}) const {
    return FrameReference::BuildFrame(signature, code, body, 0, 44500);
  }
  // The body grows with the version: 40800 stops after the first text, 42300 and later carry the
  // build number before it, and 43800 and later end with one more text. The session takes the
  // server's version from here, not from the 44500 given to the frame.
  std::vector<uint8_t> Identity(int64_t version) const {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<uint32_t>(body, 7);
    FrameReference::AppendValue<int64_t>(body, version);
    if (version >= 42300) FrameReference::AppendValue<uint32_t>(body, 5);
    FrameReference::AppendText(body, "server text");
    if (version >= 43800) FrameReference::AppendText(body, "{u}");
    return Reply(0, body);
  }
  // Reads one request and answers it; the request's items.
  std::vector<std::vector<uint8_t>> Serve(Connection& peer, uint16_t code,
                                          const std::vector<uint8_t>& reply) {
    const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(f.Ok);
    EXPECT_EQ(f.Code, code);
    peer.Send(reply);
    return FrameReference::SplitItems(f.Body);
  }

  TNORVEXEngineManager engine;
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
};

// The user calls carry the maximum connections only from servers of 4.09 on; an older server's users report
// 100.
TEST_F(RemoteAdministrationTest, UserCallsFollowTheServersVersion) {
  struct Case {
    int64_t version;
    size_t addItems;
    uint16_t maximum;
    std::string versionText;
  };
  const Case cases[] = {
      {40800, 4, 100, "4.08 Build 0"}, {40900, 5, 7, "4.09 Build 0"}, {44500, 5, 7, "4.45 Build 5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Declared outside the block so that the recorded items outlive the server and the session.
    std::vector<std::vector<uint8_t>> added;
    std::vector<std::vector<uint8_t>> asked;
    {
      ScriptedFrameServer server([&](Connection& peer, int) {
        Serve(peer, REQUEST_CONNECTPARAMS, Identity(c.version));
        Serve(peer, REQUEST_LOGIN, Reply(0));
        added = Serve(peer, REQUEST_ADDUSER, Reply(0));
        FrameReference::Body user;
        user.Text("").Text("Dora").U8(1);
        if (c.version >= 40900) user.U16(7);
        asked = Serve(peer, REQUEST_GETUSER, Reply(0, user.Data));
        // A logout gets no reply, so the script just reads it.
        peer.ReadFrame(3000);  // the logout
      });
      TNORVEXSessionManager session(&engine);
      session.SetIsRemote(true);
      session.SetPort(server.Port());
      session.SetTimeOut(3);
      session.SetUserName("Admin");
      session.SetPassword("pw");
      session.Connect();
      session.Login();
      EXPECT_EQ(session.GetRemoteEngineVersionText(), c.versionText);
      session.AddRemoteUser("dora", "secret", "Dora", true, 7);
      // The starting values differ from the expected ones, so a parameter left unset would fail:
      // "x" must become empty and 0 must become 7 or 100.
      std::string password = "x";
      std::string description;
      bool admin = false;
      uint16_t maximum = 0;
      session.GetRemoteUser("dora", password, description, admin, maximum);
      EXPECT_EQ(password, "");
      EXPECT_EQ(description, "Dora");
      EXPECT_TRUE(admin);
      EXPECT_EQ(maximum, c.maximum);
      session.Logout();
    }
    ASSERT_EQ(added.size(), c.addItems);
    EXPECT_EQ(FrameReference::Text(added[0]), "dora");
    EXPECT_EQ(added[3], std::vector<uint8_t>{1});
    if (c.addItems == 5) {
      EXPECT_EQ(FrameReference::Value<uint16_t>(added[4]), 7);
    }
    ASSERT_EQ(asked.size(), 1u);
  }
}

}  // namespace
}  // namespace norvex
