/*
 * Speaks the client side of POP3 over FConnection, one command at a time. Command writes a line
 * and hands over to ReadStatus; UIDL and RETR go on to ReadMultiLine, which has to take the whole
 * body before the next command, or leftover lines would be read as its status. A session starts
 * with Connect or ConnectOver, which both end in Login. Failures are stored by SetError, with the
 * password scrubbed, for LastError.
 */
#include "hq/mail/pop3_client.h"

#include <charconv>

namespace norvex {
namespace {

std::string StripLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Reads decimal numbers separated by blanks from the front of `text`.
bool Numbers(const std::string& text, uint64_t* values, int count) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < count; ++i) {
    while (p < end && *p == ' ') ++p;
    // Stops at the first character that is not a digit, and fails on a number too large for 64
    // bits. With a count of 2, " 2 320 more" gives 2 and 320, and the rest is ignored.
    const auto [next, ec] = std::from_chars(p, end, values[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
  }
  return true;
}

}  // namespace

std::string TPop3Client::Scrub(std::string text) const {
  const std::string& secret = FOptions.Password;
  if (secret.empty()) return text;
  // The search goes on behind the three stars. If it resumed at `at`, a password of "*" would be
  // found in its own replacement without end.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

bool TPop3Client::SetError(TPop3ErrorKind kind, std::string text) {
  FError.Kind = kind;
  FError.Text = Scrub(std::move(text));
  return false;
}

bool TPop3Client::ReadStatus(std::string& reply, TPop3ErrorKind refusedKind) {
  std::string line;
  TPop3Error e;
  if (!FConnection.ReadLine(FOptions.MaxStatusLine, line, e)) return SetError(e.Kind, e.Text);
  line = StripLineEnd(std::move(line));
  if (line.rfind("+OK", 0) == 0) {
    reply = line.substr(3);
    FError = {};
    return true;
  }
  // A refusal is a proper answer, so the connection stays open for further commands. After any
  // other start the replies can no longer be matched to commands, hence the close below.
  if (line.rfind("-ERR", 0) == 0) return SetError(refusedKind, "the mail server answered: " + line);
  FConnection.Close();
  return SetError(TPop3ErrorKind::Other, "the mail server broke the protocol: " + line.substr(0, 80));
}

bool TPop3Client::Command(const std::string& command, std::string& reply, TPop3ErrorKind refusedKind) {
  TPop3Error e;
  if (!FConnection.WriteAll(command + "\r\n", e)) return SetError(e.Kind, e.Text);
  return ReadStatus(reply, refusedKind);
}

bool TPop3Client::Connect() {
  FConnection.Close();
  TPop3Error e;
  if (!FConnection.Open(FOptions.Connection, e)) return SetError(e.Kind, e.Text);
  return Login();
}

bool TPop3Client::ConnectOver(int socket) {
  FConnection.Adopt(socket, FOptions.Connection.TimeoutMs);
  return Login();
}

bool TPop3Client::Login() {
  std::string reply;
  // The greeting comes unasked, so it is read without a command. A refused USER ends the chain
  // before the password is sent.
  if (!ReadStatus(reply, TPop3ErrorKind::Other) ||
      !Command("USER " + FOptions.User, reply, TPop3ErrorKind::LoginRefused) ||
      !Command("PASS " + FOptions.Password, reply, TPop3ErrorKind::LoginRefused)) {
    FConnection.Close();
    return false;
  }
  return true;
}

bool TPop3Client::Stat(uint32_t& count, uint64_t& size) {
  std::string reply;
  if (!Command("STAT", reply, TPop3ErrorKind::Other)) return false;
  uint64_t v[2];
  if (!Numbers(reply, v, 2) || v[0] > UINT32_MAX)
    return SetError(TPop3ErrorKind::Other, "unreadable STAT reply");
  count = static_cast<uint32_t>(v[0]);
  size = v[1];
  return true;
}

bool TPop3Client::List(uint32_t number, uint64_t& size) {
  std::string reply;
  if (!Command("LIST " + std::to_string(number), reply, TPop3ErrorKind::Other)) return false;
  uint64_t v[2];
  if (!Numbers(reply, v, 2) || v[0] != number)
    return SetError(TPop3ErrorKind::Other, "unreadable LIST reply");
  size = v[1];
  return true;
}

bool TPop3Client::ReadMultiLine(uint64_t limit, std::string& body) {
  body.clear();
  std::string line;
  TPop3Error e;
  for (;;) {
    // A line may be as long as what is left of the limit, plus its stuffed dot and CR LF.
    const size_t lineLimit = static_cast<size_t>(limit - body.size()) + 3;
    if (!FConnection.ReadLine(lineLimit, line, e)) {
      body.clear();
      return SetError(e.Kind, FConnection.LineTooLong() ? "the reply is larger than allowed" : e.Text);
    }
    // Tested before the dot is taken off, or a stored line of one dot, sent as "..", would end the
    // message early.
    if (line == ".\r\n" || line == ".\n") return true;
    const size_t skip = line[0] == '.' ? 1 : 0;
    // Counts the bytes without the stuffed dot: with a limit of 10 and 8 held, ".a" and its CR LF
    // add 3 and are refused. The connection is closed because the rest of the reply may still be
    // coming.
    if (body.size() + line.size() - skip > limit) {
      FConnection.Close();
      body.clear();
      return SetError(TPop3ErrorKind::Other, "the reply is larger than allowed");
    }
    body.append(line, skip, std::string::npos);
  }
}

bool TPop3Client::Uidl(std::vector<std::pair<uint32_t, std::string>>& ids) {
  ids.clear();
  std::string reply, body;
  if (!Command("UIDL", reply, TPop3ErrorKind::Other) || !ReadMultiLine(FOptions.MaxMessageBytes, body))
    return false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    const std::string line = StripLineEnd(body.substr(pos, nl - pos));
    pos = nl + 1;
    uint64_t number = 0;
    const size_t space = line.find(' ');
    if (space == std::string::npos || !Numbers(line, &number, 1) || number == 0 || number > UINT32_MAX) {
      ids.clear();
      return SetError(TPop3ErrorKind::Other, "unreadable UIDL reply");
    }
    ids.emplace_back(static_cast<uint32_t>(number), line.substr(space + 1));
  }
  return true;
}

bool TPop3Client::Retrieve(uint32_t number, std::string& message) {
  message.clear();
  uint64_t size = 0;
  if (!List(number, size)) return false;
  // This size is only what the server claims, so ReadMultiLine applies the limit again to the
  // bytes that arrive. No body has been asked for yet, and the session can go on.
  if (size > FOptions.MaxMessageBytes) {
    return SetError(TPop3ErrorKind::Other, "message " + std::to_string(number) + " is larger than allowed (" +
                                               std::to_string(size) + " bytes)");
  }
  std::string reply;
  return Command("RETR " + std::to_string(number), reply, TPop3ErrorKind::Other) &&
         ReadMultiLine(FOptions.MaxMessageBytes, message);
}

bool TPop3Client::Delete(uint32_t number) {
  std::string reply;
  return Command("DELE " + std::to_string(number), reply, TPop3ErrorKind::Other);
}

bool TPop3Client::Noop() {
  std::string reply;
  return Command("NOOP", reply, TPop3ErrorKind::Other);
}

bool TPop3Client::Quit() {
  std::string reply;
  // On false the deletions cannot be counted on; the connection is closed either way.
  const bool ok = Command("QUIT", reply, TPop3ErrorKind::Other);
  FConnection.Close();
  return ok;
}

}  // namespace norvex
