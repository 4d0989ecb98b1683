#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hq/mail/mail_connection.h"

namespace norvex {

struct TPop3Options {
  TMailConnectionOptions Connection;  // host, port, TLS, CA file, time-out, resolver
  std::string User;
  std::string Password;
  size_t MaxStatusLine = 512;              // a reply's first line with its CR LF
  uint64_t MaxMessageBytes = 32ull << 20;  // the largest message fetched
};

// A POP3 mailbox session. Every command waits at most the time-out for its reply; a reply that breaks the
// protocol or a limit ends the connection. Deletions (DELE) take effect only when Quit succeeds: a session
// that ends any other way deletes nothing. The password never appears in an error text.
class TPop3Client {
 public:
  explicit TPop3Client(TPop3Options options) : FOptions(std::move(options)) {}

  // Connects, reads the greeting and logs in with USER and PASS.
  bool Connect();
  // The same over a stream socket that is already connected (the client owns it from now on).
  bool ConnectOver(int socket);
  bool Stat(uint32_t& count, uint64_t& size);
  bool List(uint32_t number, uint64_t& size);
  bool Uidl(std::vector<std::pair<uint32_t, std::string>>& ids);
  // LIST first: a message over the size limit is not fetched. The message comes back as stored: lines with
  // their CR LF, the dot-stuffing undone.
  bool Retrieve(uint32_t number, std::string& message);
  bool Delete(uint32_t number);
  bool Noop();
  // Sends QUIT, which makes the deletions take effect, and closes.
  bool Quit();
  // Ends the session without QUIT.
  void Disconnect() { FConnection.Close(); }
  bool Connected() const { return FConnection.IsOpen(); }

  const TPop3Error& LastError() const { return FError; }
  const TPop3Options& Options() const { return FOptions; }

 private:
  // Sends one command and reads its status line; "+OK" gives true with the text after it in `reply`.
  bool Command(const std::string& command, std::string& reply, TPop3ErrorKind refusedKind);
  bool ReadStatus(std::string& reply, TPop3ErrorKind refusedKind);
  // The lines of a multi-line reply up to ".", unstuffed; fails past `limit` bytes.
  bool ReadMultiLine(uint64_t limit, std::string& body);
  bool Login();
  bool SetError(TPop3ErrorKind kind, std::string text);
  std::string Scrub(std::string text) const;

  TPop3Options FOptions;
  TMailConnection FConnection;
  TPop3Error FError;
};

}  // namespace norvex
