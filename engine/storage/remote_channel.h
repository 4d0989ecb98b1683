#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/message_codec.h"
#include "engine/storage/remote_trace.h"
#include "engine/storage/socket_wrapper.h"

namespace norvex {

class TNORVEXEngineManager;

// How a wait for a reply ended.
enum class TNORVEXReceiveResult : uint8_t { rrTimedOut = 0, rrComplete = 1, rrFailed = 2 };

// What the session answers while a reply is awaited. A missing hook counts as no callback.
struct TNORVEXReceiveHooks {
  // A time-out: whether a Timeout callback is set; stayConnected comes in false.
  std::function<bool(bool& stayConnected)> Timeout;
  // A server asking for a table password: whether one may have been added.
  std::function<bool()> Password;
  // A procedure's progress; abort comes in as the server sent it.
  std::function<void(const std::string& status, uint16_t percentDone, bool& abort)> ProcedureProgress;
  // Makes the connection stand again (the session's reconnect handling); raises when it cannot.
  std::function<void()> Reconnect;
};

// Servers from this version on send the line and column of an error.
inline constexpr int64_t NORVEX_REMOTE_ERROR_POSITION_VERSION = 40900;

// The server callbacks a reply with result code 11284 can carry.
inline constexpr uint16_t NORVEX_CALLBACK_PASSWORD = 0;
inline constexpr uint16_t NORVEX_CALLBACK_PROCEDURE_PROGRESS = 7;

// The client end of one connection to a database server: it builds a request in its send buffer, sends it in
// 64 KB pieces and reads the reply into its receive buffer, both over the message codec.
//
// Every reply is checked before any of it is used: the signature digest must be one the engine accepts, the
// total a valid message size within the engine's cap, and the body within the total (the codec checks the
// items and the inflated size). A reply that has begun and then stalls is bounded by the same time-out as the
// wait for its first byte: a connection that stays open but sends nothing more never holds the caller for
// ever.
//
// The channel is used by one thread at a time (the session's request lock serialises its users).
class TNORVEXRemoteChannel {
 public:
  explicit TNORVEXRemoteChannel(TNORVEXEngineManager& engine);
  ~TNORVEXRemoteChannel();
  TNORVEXRemoteChannel(const TNORVEXRemoteChannel&) = delete;
  TNORVEXRemoteChannel& operator=(const TNORVEXRemoteChannel&) = delete;

  // ---- The connection ----
  // Opens a socket to the server (at most the connect time-out, ms) with the no-delay option: a request goes
  // out whole in one send and waits for no acknowledgement. A failure leaves the channel disconnected and
  // raises the socket's exception.
  void Open(const std::string& host, const std::string& address, int32_t port, const std::string& service,
            int32_t connectTimeout = NORVEX_DEFAULT_CONNECT_TIMEOUT);
  // Closes and frees the socket (traced as teDisconnect); nothing when there is none.
  void Disconnect();
  bool Connected() const { return FSocket != nullptr && FSocket->Connected(); }
  TNORVEXClientSocketWrapper* Socket() const { return FSocket.get(); }

  // ---- Settings ----
  // Seconds to wait for data from the server, before a reply begins and between its pieces.
  uint16_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint16_t seconds) { FTimeOut = seconds; }
  // The compression level of requests (0 to 9).
  int32_t Compression() const { return FSettings.ConfiguredLevel; }
  void SetCompression(int32_t level) { FSettings.ConfiguredLevel = level < 0 ? 0 : (level > 9 ? 9 : level); }
  // The server's engine version (version x 10000), for the small-body rule.
  int64_t PeerVersion() const { return FSettings.PeerVersion; }
  void SetPeerVersion(int64_t version) { FSettings.PeerVersion = version; }
  // The keyed cipher state of an enciphered connection (not owned); null for a plain one.
  void SetCipherState(void* state) { FCipherState = state; }
  // While true (the handshake and the reconnection request) nothing is enciphered or deciphered.
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool value) { FInitializingConnection = value; }
  // Progress of sending and receiving: (bytes so far, percent), from (0, 0) to (all bytes, 100), in between
  // once per step of percent. The session keeps them quiet while a ping is under way.
  using TProgressHook = std::function<void(int32_t numBytes, uint16_t percentDone)>;
  void SetProgressHooks(TProgressHook send, TProgressHook receive) {
    FSendProgress = std::move(send);
    FReceiveProgress = std::move(receive);
  }
  void SetProgressStep(uint16_t percent) { FProgressStep = percent; }
  // Called when a request went out whole (teRequest: its code and total), when a reply was read whole
  // (teReply: its result code and its size after opening) and when the socket was closed (teDisconnect), with
  // the milliseconds it took.
  using TTraceHook =
      std::function<void(TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs)>;
  void SetTraceHook(TTraceHook hook) { FTrace = std::move(hook); }
  // Text carried as the remote name of the channel's errors (the server's host or address).
  void SetRemoteName(std::string value) { FRemoteName = std::move(value); }
  const std::string& RemoteName() const { return FRemoteName; }

  // ---- Building a request ----
  void BeginPack(uint16_t code) { FSend.BeginPack(code); }
  uint16_t RequestCode() const { return FSend.Header().Code; }
  void Pack(const void* buffer, int32_t count) { FSend.Pack(buffer, count); }
  void PackString(std::string_view text) { FSend.PackString(text); }
  template <typename T>
  void PackValue(T value) {
    FSend.PackValue(value);
  }
  // Finishes the request: compressed at the level for the server's version, enciphered unless the connection
  // is plain or being initialised.
  void EndPack();
  int32_t TotalRequestSize() const { return FSend.TotalSize(); }
  TNORVEXMessageBuffer& SendBuffer() { return FSend; }

  // ---- Transport ----
  // Sends the finished request in pieces of at most 64 KB; false when not all of it went out.
  bool InternalSend();
  // Sends the request; a failure disconnects and raises 11276.
  void Send();
  // Waits for and reads one reply and opens it. Timed out: no data within the time-out, before the reply or
  // between its pieces. Failed: a receive error, a closed connection, a foreign digest, a faulty total or a
  // header that cannot be right.
  TNORVEXReceiveResult InternalReceive();
  // InternalReceive; a time-out or a failure disconnects and raises 11276.
  void Receive();
  // Waits for the final reply or a server callback the channel does not answer itself. A time-out asks the
  // Timeout hook: none raises 11276 after disconnecting, staying connected waits again (a reply that had
  // begun goes on where it stopped), otherwise the channel disconnects and the wait ends silently (EAbort). A
  // failure disconnects and raises 11276. Callbacks 0 and 7 are answered with request 780 and the wait goes
  // on; any other comes back with result code 11284 and its type in callbackType.
  void Receive(uint16_t& callbackType, const TNORVEXReceiveHooks& hooks);

  // Sends the finished request and waits for its reply, with one reconnection on a lost connection. A
  // request that never reached a live connection (its send failed, or the server had closed the connection
  // before it: found readable or hung up just before sending) is sent again after the reconnection. A request
  // sent whole whose reply was lost is sent again only when repeatable; otherwise 11276 is raised after the
  // reconnection, since the server may have carried it out. A second loss raises; a silent end (EAbort)
  // becomes 11276.
  void SendReceive(uint16_t& callbackType, const TNORVEXReceiveHooks& hooks, bool repeatable);
  // True when the server has closed the connection (or sent unasked bytes): readable or hung up at once.
  bool ClosedByServer();

  // ---- Reading the reply ----
  uint16_t ResultCode() const { return FReceive.Header().Code; }
  // The reply's size after opening: 27 plus the plain result size.
  int32_t TotalReplySize() const { return FReceive.Header().TotalSize; }
  int32_t RemainingReplySize() const { return FReceive.RemainingSize(); }
  // Reads an item of exactly width bytes; an item of another length, or none, raises 15002.
  void Unpack(void* dest, int32_t width) { FReceive.Unpack(dest, width); }
  template <typename T>
  T UnpackValue() {
    return FReceive.UnpackValue<T>();
  }
  std::string UnpackString(int32_t maxLength = INT32_MAX) { return FReceive.UnpackString(maxLength); }
  void SkipUnpack() { FReceive.SkipUnpack(); }
  TNORVEXMessageBuffer& ReceiveBuffer() { return FReceive; }

  // Raises the server's error when the reply's result code is not 0: the context texts (user, database,
  // table, field, index, message, procedure, scheduled event), the line and column from servers of 4.09 on,
  // the remote name as the error's remote name. Nothing for a result code of 0.
  void CheckForException();
  [[noreturn]] void UnpackException();

  // Sets both buffers back to one 64 KB step (the end of every request).
  void EndRequest();

 private:
  TNORVEXMessageSettings CurrentSettings() const;
  // Reads until done reaches count, waiting at most the time-out before each piece: 1 complete, 0 timed out,
  // 2 failed or closed. done counts what arrived, also when the read stops early.
  int ReadFully(uint8_t* buffer, int32_t count, int32_t& done);
  // Passes the event to the trace hook; what the hook raises is swallowed.
  void Trace(TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs);
  // Sends request 780 with one byte.
  void AnswerCallback(bool value);
  [[noreturn]] void RaiseCommLost();

  TNORVEXEngineManager& FEngine;
  std::unique_ptr<TNORVEXClientSocketWrapper> FSocket;
  TNORVEXMessageBuffer FSend;
  TNORVEXMessageBuffer FReceive;
  TNORVEXMessageSettings FSettings;
  void* FCipherState = nullptr;
  bool FInitializingConnection = false;
  uint16_t FTimeOut = 300;
  std::string FRemoteName;
  TTraceHook FTrace;
  // When the reply under way was first waited for.
  std::chrono::steady_clock::time_point FReceiveStart;
  TProgressHook FSendProgress;
  TProgressHook FReceiveProgress;
  uint16_t FProgressStep = 5;
  uint16_t FReceivePercent = 0;
  // A reply under way: the bytes received and the total its header announced (0 before the header).
  uint8_t FStart[20] = {};
  int32_t FReceived = 0;
  int32_t FExpected = 0;
};

}  // namespace norvex
