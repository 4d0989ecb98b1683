#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/server_socket.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/server_log.h"

namespace norvex {

// The largest login block a client may send.
inline constexpr int32_t NORVEX_MAX_LOGIN_BLOCK = 4096;
// The largest message (and inflated body) a connection may send before it has logged in or reconnected.
inline constexpr int32_t NORVEX_PRELOGIN_MESSAGE_SIZE = 64 * 1024;
// How long a connection that has not logged in may stay quiet after a reply before it gives its worker up.
inline constexpr int32_t NORVEX_PARK_AFTER_MS = 100;

class TNORVEXEngineManager;
class TNORVEXBufferBudget;
class TNORVEXLoginThrottle;

// The protocol state of a connection that waits without a worker between two messages (before its peer has
// logged in). Abandoning it frees the session the connection made.
struct TNORVEXConnectionState : TNORVEXParkedState {
  int32_t SessionHandle = 0;
  bool Initializing = false;
  int64_t ClientVersion = 0;
  bool ClientEncrypted = false;
  uint8_t ClientCompression = 0;
  std::string ClientUniqueID;
  std::string ClientProcess;
  uint32_t ClientThread = 0;
  // Frees the session (by its handle and unique ID) when the connection ends while parked.
  std::function<void(int32_t sessionHandle, const std::string& uniqueID)> OnAbandon;

  void Abandon() override {
    auto abandon = std::move(OnAbandon);
    OnAbandon = nullptr;
    if (abandon) abandon(SessionHandle, ClientUniqueID);
  }
};

// What a protocol thread needs from the server that owns it.
class TNORVEXServerThreadOwner {
 public:
  virtual ~TNORVEXServerThreadOwner() = default;

  virtual TNORVEXEngineManager& Engine() = 0;
  // Seconds a connection waits for a message, and inside a message for its next bytes.
  virtual int32_t Timeout() = 0;
  // The transport cipher state keyed with the digest of the transport password; every connection works on a
  // copy of it.
  virtual const void* EncryptionData() = 0;
  virtual int32_t EncryptionDataSize() = 0;
  // Writes one record of the server log.
  virtual void LogEvent(const TNORVEXLogEntry& entry) = 0;
  // The memory all connections' buffers may hold at once; null: no bound.
  virtual TNORVEXBufferBudget* BufferBudget() { return nullptr; }
  // The slowing of failed logins per address; null: none.
  virtual TNORVEXLoginThrottle* LoginThrottle() { return nullptr; }
};

// The callback types a request handler may send to the client.
enum TNORVEXCallbackType : uint16_t {
  ctPassword = 0,
  ctFilter = 1,
  ctProgress = 2,
  ctAbortProgress = 3,
  ctSteppedProgress = 4,
  ctLog = 5,
  ctDataLost = 6,
  ctProcedureProgress = 7,
  ctCacheError = 8,
};

// Client versions (x 10000) from which messages carry more items.
inline constexpr int64_t NORVEX_ERROR_POSITION_VERSION = 40900;     // error replies: line and column
inline constexpr int64_t NORVEX_CACHE_ERROR_EXTRA_VERSION = 41900;  // cache-error callback: one more byte
inline constexpr int64_t NORVEX_FILTER_HANDLE_VERSION = 44000;      // filter callback: the cursor's handle
// Callback waits open at once on one connection; a request that would open one more is refused.
inline constexpr int32_t NORVEX_MAX_CALLBACK_DEPTH = 4;

// The protocol engine of one connection, run by its worker: reads requests, hands them to HandleReceive,
// sends the replies, turns errors into error replies and logs protocol failures.
//
// The first exchange of a connection is plain; after the first reply has been sent every message is
// enciphered when the client asked for it. Requests and replies are read and written through Request() and
// Reply(); their buffers shrink back to 64 KB after every request. Everything here runs on the worker alone.
class TNORVEXBaseServerThread : public TNORVEXServerClientThread {
 public:
  TNORVEXBaseServerThread(TNORVEXServerThreadOwner* owner, TNORVEXServerSocketWrapper* serverSocketWrapper);
  ~TNORVEXBaseServerThread() override;

  // 0: nothing arrived within the timeout; 1: a whole message is in the request buffer; 2: a bad or cut
  // message. Never raises.
  int Receive();
  // Opens the received request; false for a header that cannot be right. A body that does not inflate raises.
  bool BeginUnpack();
  // Starts and finishes a reply to this client.
  void BeginPack(uint16_t resultCode) { FReply.BeginPack(resultCode); }
  void EndPack();
  // Sends the finished reply in pieces of at most 64 KB; false when it did not all go out.
  bool Send();
  // One request: open, dispatch, send (not for a ping). Buffers shrink afterwards.
  void ProcessReceive();

  // An error reply for the exception: engine errors keep their code, any other exception is 11279.
  void ProcessException(const std::exception& e, const std::string& userName, const std::string& info);
  // The error items of the exception.
  void PackException(const std::exception& e);
  // One error record for the exception, except for the four expected record errors.
  void LogException(const std::exception& e, const std::string& userName, const std::string& info);
  // The invalid-request reply (11308).
  void DoInvalidRequest();
  // True when the session's user name is set (it is logged in); else the invalid-request reply is built.
  bool CheckSessionUser(const std::string& sessionUserName);

  // ---- Callbacks ----
  void SaveReply();
  void RestoreReply();
  // Serves requests until a 780 arrives (1, its items in the request buffer); 0 or 2 as Receive, 0 also for a
  // closed connection or a terminated thread.
  int ReceiveCallback();
  bool PasswordCallback();
  bool FilterCallback(const void* record, int32_t recordSize, int32_t value, int32_t cursorHandle);
  void ProgressCallback(int16_t percentDone);
  bool AbortProgressCallback(int16_t percentDone, bool abort);
  void SteppedProgressCallback(const std::string& step, int16_t percentDone);
  void LogCallback(const std::string& text);
  void DataLostCallback(uint8_t cause, const std::string& context, bool& continueOn, bool& stopAsking);
  bool ProcedureProgressCallback(const std::string& status, int16_t percentDone, bool abort);
  uint8_t CacheErrorCallback(const void* record, int32_t recordSize, const void* oldRecord,
                             int32_t oldRecordSize, int32_t value, uint8_t flag, uint8_t extra,
                             const std::exception& error);

  // The peer has logged in or reconnected: it may send messages of the full size and its connection no longer
  // counts against its address.
  void MarkAuthenticated();
  bool Authenticated() const { return FAuthenticated; }
  // A failed login from this connection's address: its reply waits as the owner's throttle says, the connection
  // holding no worker meanwhile.
  void ThrottleFailedLogin();

  TNORVEXMessageBuffer& Request() { return FRequest; }
  TNORVEXMessageBuffer& Reply() { return FReply; }
  TNORVEXServerThreadOwner* ServerManager() const { return FServerManager; }

  // The session this connection serves; cleared by whoever disconnects the session, on any thread.
  std::atomic<int32_t> FSessionHandle{0};
  bool FInitializingConnection = true;
  bool FCloseAfterSend = false;
  int64_t FClientVersion = 0;
  bool FClientEncrypted = false;
  uint8_t FClientCompression = 0;
  std::string FClientAddress;
  std::string FClientUniqueID;
  std::string FClientProcess;
  uint32_t FClientThread = 0;

 protected:
  void ClientExecute() override;
  // At connection start and end.
  virtual void Initialize();
  virtual void Reset();
  // Runs one request; the base answers every request as invalid.
  virtual void HandleReceive(uint16_t requestCode, bool callback);

  // Closes the client socket when it is connected; errors are swallowed.
  void DisconnectClient();
  bool ClientConnected();
  // The port's session lets go of this connection while it waits without a worker; false when the session is
  // not this connection's any more (it then ends as usual).
  virtual bool DetachSession() { return false; }
  // A connection back from waiting takes its session up again; false when the session is gone.
  virtual bool AttachSession(int32_t, const std::string&) { return false; }
  // Frees the session of a connection that ended while it waited.
  virtual std::function<void(int32_t, const std::string&)> SessionAbandoner() { return {}; }

  // A record of the log for this connection.
  void LogEvent(TLogCategory category, TLogEventType type, const std::string& text,
                const std::string& userName = {});
  // The same record for another session ID than the connection's.
  void LogEventFor(uint32_t sessionID, TLogCategory category, TLogEventType type, const std::string& text,
                   const std::string& userName = {});
  // Deciphers whole 8-byte blocks in place with the connection's copy of the transport cipher, the chain
  // restarted before and after.
  void DecipherWithTransportCipher(uint8_t* data, int32_t size);
  // Reads a login request's enciphered block (its size, then the block: a length-prefixed user name and
  // password): false when the block is not whole, of a multiple of 8 bytes up to NORVEX_MAX_LOGIN_BLOCK, or its
  // names run past it. The block's bytes are wiped before returning.
  bool UnpackLoginBlock(std::string& userName, std::string& password);
  // The settings of a message exchanged now.
  TNORVEXMessageSettings Settings();

 private:
  // Reads exactly count bytes, each wait at most WaitLimitMs; false when the peer closed, a wait saw nothing
  // or the thread ended.
  bool ReadFully(uint8_t* buffer, int32_t count);
  // Sends the callback of the type whose items are in the reply, and reads the answer when wanted.
  int SendCallback(bool wait);
  // The longest wait for bytes now: the timeout, cut to what is left of the handshake deadline while the first
  // message is read; 0 once that deadline has passed.
  int32_t WaitLimitMs();
  // Counts what the buffers hold above their first step against the budget (without waiting).
  void AccountBuffers();
  // Gives back everything counted.
  void ReleaseBuffers();
  // Takes the connection's state back after it waited without a worker; false when its session is gone.
  bool Resume(std::unique_ptr<TNORVEXParkedState> state);
  // Whether the connection is to wait without its worker now: not logged in, with a session, and quiet (or with
  // a reply that is to go later).
  bool ShouldPark();
  // Gives the connection (with a delayed reply) to the listener's gate; false when it stays with this worker.
  bool Park();

  TNORVEXServerThreadOwner* FServerManager;
  TNORVEXEngineManager& FEngine;
  std::vector<uint8_t> FClientEncryptionData;
  TNORVEXMessageBuffer FRequest;
  TNORVEXMessageBuffer FReply;
  // The pending replies parked while callbacks are out, innermost last.
  std::vector<std::unique_ptr<TNORVEXMessageBuffer>> FSavedReplies;
  int32_t FCallbackDepth = 0;
  bool FAuthenticated = false;
  std::chrono::milliseconds FReplyDelay{0};
  std::vector<uint8_t> FDeferredReply;
  // Bytes counted against the budget for this connection.
  int64_t FBudgetHeld = 0;
  std::optional<std::chrono::steady_clock::time_point> FHandshakeDeadline;
};

}  // namespace norvex
