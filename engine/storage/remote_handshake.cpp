/*
 * Opens, resumes and logs in a session over a channel that the caller has already opened. Each
 * exchange packs one request, sends it, waits for the reply and checks the result code before it
 * reads any item. The identity returned by ExchangeConnectionParams must be kept, since
 * ExchangeReconnectionParams uses it to name the session on a new connection. LoginWithRetries
 * drives SendLogin, which hands the result code back so that an invalid login can be told from
 * other refusals. RequestMayBeRepeated holds no state and decides from the code and record count
 * alone.
 */
#include "engine/storage/remote_handshake.h"

#include <algorithm>
#include <random>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"

namespace norvex {

std::string ClientProcessText() { return OSGetComputerName() + std::to_string(OSGetProcessID()); }

// The first call draws the number and later calls return it; C++ guards the initialisation of a
// local static, so threads calling at the same time get one value.
uint32_t ClientThreadValue() {
  static const uint32_t value = [] {
    std::random_device device;
    return static_cast<uint32_t>(device());
  }();
  return value;
}

std::vector<uint8_t> BuildLoginBlock(std::string_view userName, std::string_view password) {
  // Rounds up to a multiple of 8 with the two length bytes included: "admin" and "secret" give 5 +
  // 6 + 2 = 13, so 16 bytes, and two empty names still give 8. The unclipped lengths count here,
  // so a 300-character name with a 2-character password takes 304 bytes.
  const size_t size = (userName.size() + password.size() + 2 + 7) / 8 * 8;
  std::vector<uint8_t> block(size, 0);
  // A length has to fit in one byte, so characters after the 255th are not copied; their room
  // stays zero at the end of the block.
  const size_t n = std::min<size_t>(userName.size(), 255);
  const size_t m = std::min<size_t>(password.size(), 255);
  block[0] = static_cast<uint8_t>(n);
  std::copy_n(userName.begin(), n, block.begin() + 1);
  block[1 + n] = static_cast<uint8_t>(m);
  std::copy_n(password.begin(), m, block.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  return block;
}

namespace {

// Sets the channel's initialisation mark for a scope, and clears it on every exit.
class TInitializingScope {
 public:
  explicit TInitializingScope(TNORVEXRemoteChannel& channel) : FChannel(channel) {
    FChannel.SetInitializingConnection(true);
  }
  ~TInitializingScope() { FChannel.SetInitializingConnection(false); }
  // A copy would clear the mark a second time, possibly while another scope still needs it.
  TInitializingScope(const TInitializingScope&) = delete;
  TInitializingScope& operator=(const TInitializingScope&) = delete;

 private:
  TNORVEXRemoteChannel& FChannel;
};

}  // namespace

TNORVEXServerIdentity ExchangeConnectionParams(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine,
                                               bool encrypted) {
  // Held until the function is left, so the mark is also cleared when Receive or RaiseError
  // throws.
  TInitializingScope initializing(channel);
  channel.BeginPack(REQUEST_CONNECTPARAMS);
  channel.PackValue<int64_t>(NORVEX_CLIENT_VERSION);
  channel.PackValue<uint8_t>(encrypted ? 1 : 0);
  channel.PackString(ClientProcessText());
  channel.PackValue<uint32_t>(ClientThreadValue());
  channel.EndPack();
  channel.Send();
  channel.Receive();
  const uint16_t code = channel.ResultCode();
  if (code != 0) {
    // Disconnecting comes first because RaiseError leaves by an exception. The remote name is read
    // after that and so has to outlast the connection.
    channel.Disconnect();
    engine.RaiseError(code, {.RemoteName = channel.RemoteName()});
  }
  TNORVEXServerIdentity identity;
  identity.RemoteID = channel.UnpackValue<uint32_t>();
  // The version must be unpacked before the items that depend on it; the items have a fixed order
  // and the reply is read straight through.
  identity.EngineVersion = channel.UnpackValue<int64_t>();
  if (identity.EngineVersion >= NORVEX_REMOTE_BUILD_NUMBER_VERSION)
    identity.BuildNumber = channel.UnpackValue<uint32_t>();
  // One item between the build number and the unique ID is passed over for every version; without
  // this the unique ID would be read from the wrong item.
  channel.SkipUnpack();
  if (identity.EngineVersion >= NORVEX_REMOTE_UNIQUE_ID_VERSION)
    identity.UniqueID = channel.UnpackString(255);
  channel.SetPeerVersion(identity.EngineVersion);
  return identity;
}

void ExchangeReconnectionParams(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine,
                                const TNORVEXServerIdentity& identity, bool encrypted) {
  TInitializingScope initializing(channel);
  TNORVEXMessageBuffer saved(engine);
  // Parks the waiting request in the local buffer and gives the channel an empty one to build the
  // reconnection request in.
  channel.SendBuffer().Swap(saved);
  uint16_t code = 0;
  try {
    channel.BeginPack(REQUEST_RECONNECT);
    channel.PackValue<int64_t>(NORVEX_CLIENT_VERSION);
    channel.PackValue<uint32_t>(identity.RemoteID);
    channel.PackValue<uint8_t>(encrypted ? 1 : 0);
    channel.PackString(ClientProcessText());
    channel.PackValue<uint32_t>(ClientThreadValue());
    if (identity.EngineVersion >= NORVEX_REMOTE_UNIQUE_ID_VERSION) channel.PackString(identity.UniqueID);
    channel.EndPack();
    channel.Send();
    channel.Receive();
    code = channel.ResultCode();
  } catch (...) {
    // A lost connection must not cost the caller its waiting request, so the buffers are swapped
    // back before the exception goes on.
    channel.SendBuffer().Swap(saved);
    throw;
  }
  // Done before the code is examined, so the request is also back in place when a refusal raises
  // below.
  channel.SendBuffer().Swap(saved);
  if (code != 0) {
    channel.Disconnect();
    engine.RaiseError(code, {.RemoteName = channel.RemoteName()});
  }
}

bool RequestMayBeRepeated(uint16_t code, int32_t recordCount) {
  switch (code) {
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
      // One record read twice moves the cursor twice and skips a record.
      return recordCount > 1;
    case REQUEST_PING:
    case REQUEST_SESSIONPARAMS:
    case REQUEST_GETTABLENAMES:
    case REQUEST_BACKUPINFO:
    // The requests from here on carry no condition on the record count.
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_REFRESH:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_LOCATE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_TABLEEXISTS:
    case REQUEST_TABLESIZE:
    case REQUEST_GETBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_GETFILTEROPTIMIZELEVEL:
    case REQUEST_GETUSERNAMES:
    case REQUEST_GETUSER:
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES:
    case REQUEST_GETDB:
    case REQUEST_GETPROC:
    case REQUEST_GETDBUSERNAMES:
    case REQUEST_GETPROCUSERNAMES:
    case REQUEST_GETDBUSER:
    case REQUEST_GETPROCUSER:
    case REQUEST_GETEVENTNAMES:
    case REQUEST_GETEVENT:
    case REQUEST_GETCONFIG:
    case REQUEST_GETLOGCOUNT:
    case REQUEST_GETLOGRECORD:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETUPTIME:
    case REQUEST_GETMEMORYUSAGE:
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT:
    case REQUEST_GETMAINADDRESS:
    case REQUEST_GETMAINTHREADCACHESIZE:
    case REQUEST_GETADMINADDRESS:
    case REQUEST_GETADMINTHREADCACHESIZE:
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS:
    case REQUEST_GETSESSIONINFO:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK:
    case REQUEST_REFRESHRECORDBLOCK:
      return true;
    // Unlisted codes, unknown ones included, are not repeated. A new request therefore stays
    // unrepeatable until it is added above.
    default:
      return false;
  }
}

uint16_t SendLogin(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine, void* cipherState,
                   std::string_view userName, std::string_view password) {
  std::vector<uint8_t> block = BuildLoginBlock(userName, password);
  // Enciphers in place, which keeps the length; Blowfish works on 8-byte units, hence the padding
  // in BuildLoginBlock.
  engine.Encrypt(cipherState, block.data(), static_cast<int32_t>(block.size()));
  channel.BeginPack(REQUEST_LOGIN);
  channel.PackValue<int32_t>(static_cast<int32_t>(block.size()));
  channel.Pack(block.data(), static_cast<int32_t>(block.size()));
  // Has to follow Pack, which still needs the bytes.
  std::fill(block.begin(), block.end(), 0);
  channel.EndPack();
  channel.Send();
  channel.Receive();
  return channel.ResultCode();
}

void LoginWithRetries(TNORVEXRemoteChannel& channel, TNORVEXEngineManager& engine, void* cipherState,
                      std::string& userName, std::string& password, const TNORVEXLoginPrompt& prompt) {
  constexpr int kAttempts = 3;
  // The loop has no end condition: it is left by the return on success or by an exception.
  for (int attempt = 1;; ++attempt) {
    const bool given = !userName.empty() && !password.empty();
    // An empty prompt counts as a refusal and is not called. A prompt may find one name already
    // filled in, when only the other was missing.
    if (!given && !(prompt && prompt(userName, password))) {
      channel.Disconnect();
      throw EAbort();
    }
    const uint16_t code = SendLogin(channel, engine, cipherState, userName, password);
    if (code == 0) return;
    // Only an invalid login is worth another attempt; the names are still set here, so the error
    // can carry the user name.
    if (code != NORVEX_REMOTEINVLOGIN) {
      channel.Disconnect();
      engine.RaiseError(code, {.RemoteName = channel.RemoteName(), .UserName = userName});
    }
    // Emptying both names makes the next pass ask the prompt instead of sending the same pair
    // again.
    userName.clear();
    password.clear();
    if (attempt == kAttempts) {
      channel.Disconnect();
      engine.RaiseError(NORVEX_REMOTEINVLOGIN, {.RemoteName = channel.RemoteName()});
    }
  }
}

}  // namespace norvex
