#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

class TNORVEXEngineManager;
class TNORVEXRemoteChannel;

// The engine version a client announces (version x 10000).
inline constexpr int64_t NORVEX_CLIENT_VERSION = 44500;
// Server versions from which the connection reply carries more.
inline constexpr int64_t NORVEX_REMOTE_BUILD_NUMBER_VERSION = 42300;
inline constexpr int64_t NORVEX_REMOTE_UNIQUE_ID_VERSION = 43800;

// What the server tells a client about itself and the new session.
struct TNORVEXServerIdentity {
  uint32_t RemoteID = 0;      // the session's handle on the server
  int64_t EngineVersion = 0;  // version x 10000
  uint32_t BuildNumber = 0;   // 0 from servers before 4.23
  std::string UniqueID;       // empty from servers before 4.38
};

// The client process as the server knows it: the computer name directly followed by the process ID.
std::string ClientProcessText();
// A random 32-bit number drawn once per process: the same for every connection and reconnection it makes.
uint32_t ClientThreadValue();

// The login block before enciphering: the user name's length (at most 255) and that many of its characters,
// the password's length (at most 255) and that many of its characters, zeros up to a multiple of 8 of the
// full lengths plus 2.
std::vector<uint8_t> BuildLoginBlock(std::string_view userName, std::string_view password);

// The first request of a connection, always plain: the client version, the encryption wish, the process text
// and thread value. A refusal disconnects the channel and raises the server's code; a lost connection raises
// 11276. The answer's items are read by the server's version. Every error raised here and below names the
// channel's remote name as the server's location.
TNORVEXServerIdentity ExchangeConnectionParams(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine,
                                               bool encrypted);

// The first request of a new connection for a session the server still holds, always plain: the client
// version, the remote ID, the encryption wish, the process text and thread value and, for servers from 4.38
// on, the unique ID. The request that was in the send buffer is put back unchanged afterwards, so that it can
// be sent again. A refusal disconnects the channel and raises the server's code; a lost connection raises
// 11276.
void ExchangeReconnectionParams(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine,
                                const TNORVEXServerIdentity& identity, bool encrypted);

// Whether a request whose reply was lost may be sent again after a reconnection: true only where doing it
// twice has the effect of doing it once (reads, information, absolute positioning; 250 and 260 only when they
// read more than one record, recordCount being their count). Writes, locks, relative moves, statements,
// procedures, backups and restores may have been carried out already and are not repeated. A request that
// never reached a live connection may always be sent again.
bool RequestMayBeRepeated(uint16_t code, int32_t recordCount = 0);

// Sends one login (the block enciphered with the session cipher whether or not the connection is) and answers
// the server's result code; the block is wiped afterwards. A lost connection raises 11276.
uint16_t SendLogin(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine, void* cipherState,
                   std::string_view userName, std::string_view password);

// Asks the application for a user name and password: true to go on with them.
using TNORVEXLoginPrompt = std::function<bool(std::string& userName, std::string& password)>;

// Logs in with up to three attempts. The first uses the names as given when both are set; otherwise, and for
// every later attempt, a prompt is needed unless both are set: without a prompt, or when it declines, the
// channel disconnects and the login ends silently (EAbort). An invalid login (11287) clears both names; after
// the third the channel disconnects and 11287 is raised. Any other refusal disconnects and raises its code
// with the user name.
void LoginWithRetries(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine, void* cipherState,
                      std::string& userName, std::string& password, const TNORVEXLoginPrompt& prompt);

}  // namespace norvex
