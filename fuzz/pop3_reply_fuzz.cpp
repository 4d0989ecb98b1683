// Plays arbitrary bytes as everything a POP3 server answers to one session (greeting, USER, PASS, STAT, UIDL,
// LIST and RETR of message 1, DELE, QUIT). Every reply must be read or refused within the limits.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hq/mail/pop3_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // the socket pair's buffer holds the whole input
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const int buffer = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(pair[1], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);  // the client sees the end of the replies instead of waiting

  norvex::TPop3Options options;
  options.Connection.TimeoutMs = 100;
  options.User = "user";
  options.Password = "secret";
  options.MaxMessageBytes = 16384;
  norvex::TPop3Client client(options);
  if (client.ConnectOver(pair[0])) {
    uint32_t count = 0;
    uint64_t bytes = 0;
    std::vector<std::pair<uint32_t, std::string>> ids;
    std::string message;
    client.Stat(count, bytes);
    client.Uidl(ids);
    if (client.Retrieve(1, message) && message.size() > options.MaxMessageBytes) std::abort();
    client.Delete(1);
    client.Quit();
  }
  if (client.LastError().Text.find("secret") != std::string::npos) std::abort();
  client.Disconnect();
  close(pair[1]);
  return 0;
}
