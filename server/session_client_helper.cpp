// A client of the server's main port in a process of its own, speaking raw messages: it connects, says hello
// and logs in, prints "logged in", then follows the lines of its standard input:
//   call   sends one request that the server answers as invalid and prints "answered", or "failed" when no
//          answer comes
//   drop   closes the connection without a logout; prints "dropped"
//   reconnect  connects again and presents the session's number and unique ID; prints "reconnected" or
//          "refused <code>"
//   quit   ends (the connection drops without a logout)
// Arguments: port, user, password, transport password, signature digest (32 hexadecimal digits).
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/storage/frame_test_support.h"

namespace {

using norvex::test::FrameReference;

norvex::TMD5Digest gSignature{};

FrameReference::Frame Ask(FrameReference::Connection& c, uint16_t code, const std::vector<uint8_t>& body) {
  if (!c.Send(FrameReference::RawFrame(gSignature, code, body, 0))) return FrameReference::Frame{};
  return FrameReference::OpenFrame(c.ReadFrame(15000));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  const std::string hex = argv[5];
  for (size_t i = 0; i < 16 && hex.size() == 32; ++i)
    gSignature.v[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  const int port = std::stoi(argv[1]);
  auto connection = std::make_unique<FrameReference::Connection>(port);
  FrameReference::Connection* cp = connection.get();
  if (!cp->Connected()) {
    std::printf("no connection\n");
    return 1;
  }
  std::vector<uint8_t> hello;
  FrameReference::AppendValue<int64_t>(hello, 44500);
  FrameReference::AppendValue<uint8_t>(hello, 0);
  FrameReference::AppendText(hello, "HQPC42");
  FrameReference::AppendValue<uint32_t>(hello, 9);
  const FrameReference::Frame welcome = Ask(*cp, 0, hello);
  const auto items = FrameReference::SplitItems(welcome.Body);
  if (!welcome.Ok || items.size() != 5) {
    std::printf("no hello\n");
    return 1;
  }
  const int32_t sessionID = FrameReference::Value<int32_t>(items[0]);
  const std::string uniqueID = FrameReference::Text(items[4]);
  const std::string user = argv[2], password = argv[3];
  const size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
  std::vector<uint8_t> block(size, 0);
  block[0] = static_cast<uint8_t>(user.size());
  std::memcpy(block.data() + 1, user.data(), user.size());
  block[1 + user.size()] = static_cast<uint8_t>(password.size());
  std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
  FrameReference::Cipher(FrameReference::Key(argv[4]), block.data(), block.size(), true);
  std::vector<uint8_t> login;
  FrameReference::AppendValue<int32_t>(login, static_cast<int32_t>(size));
  FrameReference::AppendItem(login, block.data(), static_cast<int32_t>(size));
  const FrameReference::Frame answer = Ask(*cp, 20, login);
  if (!answer.Ok || answer.Code != 0) {
    std::printf("login refused %d\n", answer.Code);
    return 1;
  }
  std::printf("logged in\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "call") {
      std::printf(Ask(*connection, 2, {}).Ok ? "answered\n" : "failed\n");
      std::fflush(stdout);
    } else if (line == "drop") {
      connection->Close();
      std::printf("dropped\n");
      std::fflush(stdout);
    } else if (line == "reconnect") {
      connection = std::make_unique<FrameReference::Connection>(port);
      std::vector<uint8_t> body;
      FrameReference::AppendValue<int64_t>(body, 44500);
      FrameReference::AppendValue<int32_t>(body, sessionID);
      FrameReference::AppendValue<uint8_t>(body, 0);
      FrameReference::AppendText(body, "HQPC42");
      FrameReference::AppendValue<uint32_t>(body, 9);
      FrameReference::AppendText(body, uniqueID);
      const FrameReference::Frame back = Ask(*connection, 10, body);
      if (back.Ok && back.Code == 0) std::printf("reconnected\n");
      else std::printf("refused %d\n", back.Code);
      std::fflush(stdout);
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}
