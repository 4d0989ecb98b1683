/*
 * Runs one client connection of a server port on a worker thread. ClientExecute prepares the
 * connection and then alternates between Receive, which reads one whole message into FRequest, and
 * ProcessReceive, which opens it, lets the derived class fill FReply in HandleReceive and sends
 * that. A handler may ask the client something while it runs: its unfinished reply is set aside,
 * the question goes out through FReply, and requests that arrive before the answer are served
 * inside the wait. Until the login a quiet connection is parked without its worker, and Resume
 * restores its fields on the next one. Buffer memory beyond each buffer's first step is booked
 * against a budget shared by the connections.
 */
#include "engine/server/base_server_thread.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_system.h"
#include "engine/server/buffer_budget.h"
#include "engine/server/login_throttle.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Socket reads and writes are done in pieces of at most this many bytes.
constexpr int32_t kPieceSize = 65536;

// The table name without its directory and without the data file's extension.
std::string BareTableName(const std::string& name, const std::string& dataExtension) {
  // With the extension .dat, "C:\data\Orders.DAT" becomes "Orders", since case is ignored, and
  // "Orders.idx" keeps its extension. Both kinds of slash end a directory on every platform.
  std::string bare = name;
  const size_t slash = bare.find_last_of("/\\");
  if (slash != std::string::npos) bare.erase(0, slash + 1);
  if (!dataExtension.empty() && bare.size() >= dataExtension.size()) {
    const size_t at = bare.size() - dataExtension.size();
    bool same = true;
    for (size_t i = 0; i < dataExtension.size(); ++i) {
      // The casts matter for bytes above 127: std::tolower is undefined for the negative values a
      // signed char would give.
      if (std::tolower(static_cast<unsigned char>(bare[at + i])) !=
          std::tolower(static_cast<unsigned char>(dataExtension[i])))
        same = false;
    }
    if (same) bare.erase(at);
  }
  return bare;
}

}  // namespace

// The owner must not be null and must outlive the thread: the engine comes from it, and both
// message buffers are built on that engine.
TNORVEXBaseServerThread::TNORVEXBaseServerThread(TNORVEXServerThreadOwner* owner,
                                                 TNORVEXServerSocketWrapper* serverSocketWrapper)
    : TNORVEXServerClientThread(serverSocketWrapper),
      FServerManager(owner),
      FEngine(owner->Engine()),
      FRequest(FEngine),
      FReply(FEngine) {}

// Waits for the worker so that it does not use these members while they are destroyed. The derived
// part is already gone at this point, so a derived class whose overrides the worker calls has to
// stop it in its own destructor.
TNORVEXBaseServerThread::~TNORVEXBaseServerThread() { TerminateAndWait(); }

TNORVEXMessageSettings TNORVEXBaseServerThread::Settings() {
  TNORVEXMessageSettings settings;
  settings.ConfiguredLevel = FClientCompression;
  settings.PeerVersion = FClientVersion;
  // The handshake and its reply are plain, because FInitializingConnection stays set until
  // ProcessReceive has dealt with the first reply.
  settings.CipherState = FClientEncrypted && !FInitializingConnection && !FClientEncryptionData.empty()
                             ? FClientEncryptionData.data()
                             : nullptr;
  // A message larger than the budget could never be read; before the login a message stays small.
  int64_t limit = FEngine.FMaxMessageSize;
  // One step is added because the budget does not count the first step of a buffer, so a message
  // of that size can still be booked.
  if (TNORVEXBufferBudget* budget = FServerManager->BufferBudget())
    limit = std::min<int64_t>(limit, budget->Limit() + NORVEX_MESSAGE_BUFFER_STEP);
  if (!FAuthenticated) limit = std::min<int64_t>(limit, NORVEX_PRELOGIN_MESSAGE_SIZE);
  settings.MaxMessageSize = static_cast<int32_t>(limit);
  return settings;
}

// Lifts the small message limit of Settings and ends parking: ShouldPark turns down an
// authenticated connection.
void TNORVEXBaseServerThread::MarkAuthenticated() {
  FAuthenticated = true;
  if (TNORVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper()) wrapper->MarkAuthenticated();
}

// Does not sleep. The delay is picked up by ProcessReceive, which holds the reply back, and by
// Park, which hands both on, so a failed login costs no worker while it waits.
void TNORVEXBaseServerThread::ThrottleFailedLogin() {
  if (TNORVEXLoginThrottle* throttle = FServerManager->LoginThrottle())
    FReplyDelay = throttle->Failure(FClientAddress);
}

// The wait for the next bytes in milliseconds, or -1 when the handshake's time is up. The deadline
// is a fixed moment, so a peer sending byte by byte does not extend it. With a time-out of 300
// seconds and 4 seconds left, the result is 4000; less than a whole millisecond left already
// counts as none.
int32_t TNORVEXBaseServerThread::WaitLimitMs() {
  const int32_t timeout = FServerManager->Timeout() * 1000;
  if (!FInitializingConnection || !FHandshakeDeadline) return timeout;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*FHandshakeDeadline -
                                                                          std::chrono::steady_clock::now());
  if (left.count() <= 0) return -1;
  return static_cast<int32_t>(std::min<int64_t>(left.count(), timeout));
}

// Books what the buffers hold beyond their first step. With a step S, a request buffer of 3S, a
// reply of S and one saved reply of 2S, the sum is 2S + 0 + S = 3S. The memory exists already, so
// it is added without waiting.
void TNORVEXBaseServerThread::AccountBuffers() {
  TNORVEXBufferBudget* budget = FServerManager->BufferBudget();
  if (budget == nullptr) return;
  const auto above = [](const TNORVEXMessageBuffer& buffer) {
    return std::max<int64_t>(0, buffer.Capacity() - NORVEX_MESSAGE_BUFFER_STEP);
  };
  int64_t held = above(FRequest) + above(FReply);
  for (const auto& saved : FSavedReplies) held += above(*saved);
  // The amount booked only rises here. Receive may have booked the expected size already, in which
  // case just the difference is added; ReleaseBuffers gives everything back at once.
  if (held > FBudgetHeld) {
    budget->Add(held - FBudgetHeld);
    FBudgetHeld = held;
  }
}

void TNORVEXBaseServerThread::ReleaseBuffers() {
  TNORVEXBufferBudget* budget = FServerManager->BufferBudget();
  if (budget != nullptr && FBudgetHeld > 0) budget->Release(FBudgetHeld);
  // Set to zero so that a second call, from Reset after ProcessReceive, releases nothing twice.
  FBudgetHeld = 0;
}

// Clears what an earlier connection may have left in this object. It has to run before Resume,
// which fills several of these fields from the parked state.
void TNORVEXBaseServerThread::Initialize() {
  FInitializingConnection = true;
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FClientAddress.clear();
  try {
    FClientAddress = ClientSocketWrapper()->GetRemoteAddress();
  } catch (...) {
    // A peer that is already gone has no address; the receive that follows ends the connection.
  }
  FClientUniqueID.clear();
  FClientProcess.clear();
  FClientThread = 0;
  FClientVersion = 0;
  FClientEncrypted = false;
  FClientCompression = 0;
  FCallbackDepth = 0;
  FAuthenticated = false;
  FReplyDelay = std::chrono::milliseconds(0);
  FHandshakeDeadline.reset();
  // The deadline belongs to the socket wrapper, not to this worker. If there is none, WaitLimitMs
  // falls back to the ordinary time-out.
  if (TNORVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper()) FHandshakeDeadline = wrapper->HandshakeDeadline();
  const auto* data = static_cast<const uint8_t*>(FServerManager->EncryptionData());
  // Copied rather than pointed to, so the state handed to the cipher calls belongs to this
  // connection alone.
  FClientEncryptionData.assign(data, data + FServerManager->EncryptionDataSize());
  FRequest.Grow(NORVEX_MESSAGE_BUFFER_STEP);
  FReply.Grow(NORVEX_MESSAGE_BUFFER_STEP);
}

void TNORVEXBaseServerThread::Reset() {
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<uint8_t>().swap(FClientEncryptionData);
  FRequest.Release();
  FReply.Release();
  FSavedReplies.clear();
  // Comes after the buffers are released, so the budget does not offer memory that is still in
  // use.
  ReleaseBuffers();
  FInitializingConnection = false;
  FCloseAfterSend = false;
}

// The base class serves no request; a derived class overrides this with its own codes.
void TNORVEXBaseServerThread::HandleReceive(uint16_t, bool) { DoInvalidRequest(); }

bool TNORVEXBaseServerThread::ClientConnected() {
  TNORVEXServerClientSocketWrapper* wrapper = ClientSocketWrapper();
  return wrapper != nullptr && wrapper->Connected();
}

void TNORVEXBaseServerThread::DisconnectClient() {
  try {
    if (ClientConnected()) ClientSocketWrapper()->Disconnect();
  } catch (...) {
    // Closing cannot fail in a way the connection could still use.
  }
}

// Returns false on termination, a lost connection, a wait that ran out or a peer that closed. Some
// bytes may have been taken from the stream by then, so the caller cannot start the message again.
// Outside the handshake the time-out applies to each wait, not to the whole count.
bool TNORVEXBaseServerThread::ReadFully(uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    if (Terminated() || !ClientConnected()) return false;
    const int32_t wait = WaitLimitMs();
    if (wait < 0 || !ClientSocketWrapper()->WaitForData(wait)) return false;
    const int32_t n = ClientSocketWrapper()->ReceiveBuffer(buffer + done, std::min(count - done, kPieceSize));
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Returns 1 with a whole message in FRequest, 0 when no message came or the wait for memory was
// broken off, and 2 when a message was cut, malformed or failed with an exception. After 0 or 2
// the stream is at no known position and the connection has to end.
int TNORVEXBaseServerThread::Receive() {
  try {
    const int32_t wait = WaitLimitMs();
    if (wait < 0 || !ClientConnected() || !ClientSocketWrapper()->WaitForData(wait)) return 0;
    uint8_t start[20];
    // The digest and the size may come in more than one piece.
    if (!ReadFully(start, 20)) return 2;
    TMD5Digest digest;
    std::memcpy(digest.v, start, 16);
    // The signature is checked before the size is looked at, so bytes of a foreign protocol are
    // not taken for a length.
    if (!FEngine.IsAcceptedSignatureDigest(digest)) return 2;
    int32_t total;
    std::memcpy(&total, start + 16, 4);
    // The size comes from the peer and is held to the limits of Settings before anything is
    // reserved for it. It includes the 20 bytes already read.
    if (!ValidMessageTotal(total, Settings().MaxMessageSize)) return 2;
    // Reading pauses until the message fits in the memory all connections may hold. A connection that
    // already holds memory (a request read inside a callback wait) does not wait for others.
    if (TNORVEXBufferBudget* budget = FServerManager->BufferBudget()) {
      const int64_t step = NORVEX_MESSAGE_BUFFER_STEP;
      // Rounds the size up to whole steps and takes off the first, which is not counted. With a
      // step S, a total of S or less expects 0, and 2S + 1 expects 3S - S = 2S.
      const int64_t expected = (int64_t{total} + step - 1) / step * step - step;
      if (expected > 0) {
        // Connections that waited while holding memory could wait for each other for ever. So a
        // wait is allowed just when nothing is held; otherwise the amount is added at once, even
        // past the limit.
        if (FBudgetHeld == 0 && FCallbackDepth == 0) {
          // The condition lets the wait end when the server stops or the peer goes away.
          if (!budget->Acquire(expected, [this] { return Terminated() || !ClientConnected(); })) return 0;
        } else {
          budget->Add(expected);
        }
        FBudgetHeld += expected;
      }
    }
    // The buffer grows with the bytes that arrive, not with what the header claims.
    FRequest.Grow(std::min<int64_t>(total, NORVEX_MESSAGE_BUFFER_STEP));
    std::memcpy(FRequest.Data(), start, 20);
    int32_t done = 20;
    // Example: of a total of 150000 bytes, 20 are there already, and the rest comes in pieces of
    // 65536, 65536 and 18908. Data() is fetched again after each Grow, as growing can move the
    // buffer.
    while (done < total) {
      const int32_t piece = std::min(total - done, kPieceSize);
      FRequest.Grow(static_cast<int64_t>(done) + piece);
      if (!ReadFully(FRequest.Data() + done, piece)) return 2;
      done += piece;
    }
    return 1;
  } catch (...) {
    return 2;
  }
}

bool TNORVEXBaseServerThread::BeginUnpack() {
  // Books the buffers on every way out, an exception included, because opening a message can
  // enlarge them.
  struct Account {
    TNORVEXBaseServerThread* t;
    ~Account() { t->AccountBuffers(); }
  } account{this};
  if (!FRequest.BeginUnpack(Settings())) return false;
  // Replies follow the compression of the message opened last, which Settings hands to EndPack.
  FClientCompression = static_cast<uint8_t>(ConfiguredCompressionLevel(FRequest.Header().Compression));
  return true;
}

// The reply is not ready for Send before this call. The accounting comes afterwards, when the
// packed size is known.
void TNORVEXBaseServerThread::EndPack() {
  FReply.EndPack(FEngine.SignatureDigest(), Settings());
  AccountBuffers();
}

// A send may take fewer bytes than offered, so the loop goes on from where it stopped. False can
// mean that the peer has part of a message, after which nothing else can follow on the stream.
bool TNORVEXBaseServerThread::Send() {
  try {
    const int32_t total = FReply.TotalSize();
    int32_t done = 0;
    while (done < total) {
      if (!ClientConnected()) return false;
      const int32_t n =
          ClientSocketWrapper()->SendBuffer(FReply.Data() + done, std::min(total - done, kPieceSize));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TNORVEXBaseServerThread::ProcessReceive() {
  // Runs on every way out, also when a handler throws: the buffers shrink first, then the budget
  // gets its share back. Between messages the connection thus has nothing booked.
  struct ShrinkAfter {
    TNORVEXBaseServerThread* t;
    ~ShrinkAfter() {
      t->FRequest.Shrink();
      t->FReply.Shrink();
      t->ReleaseBuffers();
    }
  } shrink{this};
  if (!BeginUnpack()) {
    DisconnectClient();
    return;
  }
  // Kept in a local variable because a callback inside the handler reads other messages into
  // FRequest and replaces its header.
  const uint16_t code = FRequest.Header().Code;
  HandleReceive(code, false);
  if (!Terminated() && ClientConnected() && code != REQUEST_PING) {
    // A reply that is to wait is sent from the gate, where the connection waits without its worker.
    if (FReplyDelay.count() > 0) {
      // Copied out, since the reply buffer is shrunk as soon as this method returns, before Park
      // runs.
      FDeferredReply.assign(FReply.Data(), FReply.Data() + FReply.TotalSize());
    } else if (!Send() || FCloseAfterSend) {
      DisconnectClient();
    }
    // Cleared after the reply has been packed, so the handshake reply goes out plain and the next
    // message is the first to be enciphered. A ping does not get here and leaves the state as it
    // is.
    FInitializingConnection = false;
  }
}

bool TNORVEXBaseServerThread::ShouldPark() {
  // Without a session there is nothing the next worker could attach to, and a logged-in connection
  // keeps its worker.
  if (FAuthenticated || FSessionHandle.load() == 0 || Terminated() || !ClientConnected()) return false;
  if (FReplyDelay.count() > 0) return true;
  // A peer that goes on at once keeps its worker; one that waits (a person typing a password) gives it up.
  // Bytes the TLS stream holds are not seen by the gate's wait on the descriptor: they keep the worker too.
  return !ClientSocketWrapper()->WaitForData(NORVEX_PARK_AFTER_MS) && !ClientSocketWrapper()->HasPendingData();
}

// Hands the connection over to the gate. True tells ClientExecute to leave its loop without
// disconnecting, because the socket is no longer this worker's; false leaves the connection here.
bool TNORVEXBaseServerThread::Park() {
  const std::chrono::milliseconds delay = FReplyDelay;
  FReplyDelay = std::chrono::milliseconds(0);
  std::vector<uint8_t> reply = std::move(FDeferredReply);
  FDeferredReply.clear();
  auto state = std::make_unique<TNORVEXConnectionState>();
  state->SessionHandle = FSessionHandle.load();
  state->Initializing = FInitializingConnection;
  state->ClientVersion = FClientVersion;
  state->ClientEncrypted = FClientEncrypted;
  state->ClientCompression = FClientCompression;
  state->ClientUniqueID = FClientUniqueID;
  state->ClientProcess = FClientProcess;
  state->ClientThread = FClientThread;
  // Fetched while the session is still attached; it is what gives the session up if no worker
  // takes the connection again.
  state->OnAbandon = SessionAbandoner();
  if (!DetachSession()) {
    // The session is not this connection's any more: the connection ends here as usual, the reply first.
    if (!reply.empty() && ClientConnected()) {
      std::this_thread::sleep_for(delay);
      if (!Send()) DisconnectClient();
    }
    return false;
  }
  // The parked state carries the session number from here on, so the handle is zero before
  // ClientExecute goes on to Reset.
  FSessionHandle = 0;
  TNORVEXParkedConnection parked;
  parked.State = std::move(state);
  const auto now = TNORVEXParkedConnection::TClock::now();
  const std::chrono::milliseconds idle(FServerManager->Timeout() * 1000);
  // With a delay of 3 seconds and a time-out of 300, the reply is due at now + 3 and the deadline
  // is now + 303: the peer's idle time starts when it has its answer.
  if (!reply.empty()) {
    parked.Reply = std::move(reply);
    parked.ReplyAt = now + delay;
    parked.IdleAfterReply = idle;
    parked.Deadline = parked.ReplyAt + idle;
  } else {
    parked.Deadline = now + idle;
  }
  ParkConnection(std::move(parked));
  return true;
}

bool TNORVEXBaseServerThread::Resume(std::unique_ptr<TNORVEXParkedState> parked) {
  auto* state = dynamic_cast<TNORVEXConnectionState*>(parked.get());
  if (state == nullptr) return false;
  // FAuthenticated is not among the restored fields, because only connections before the login are
  // parked and Initialize has already set it to false.
  FInitializingConnection = state->Initializing;
  FClientVersion = state->ClientVersion;
  FClientEncrypted = state->ClientEncrypted;
  FClientCompression = state->ClientCompression;
  FClientUniqueID = state->ClientUniqueID;
  FClientProcess = state->ClientProcess;
  FClientThread = state->ClientThread;
  if (AttachSession(state->SessionHandle, state->ClientUniqueID)) {
    // The session has a connection again, so the callback that would give it up must not run any
    // more.
    state->OnAbandon = nullptr;
    return true;
  }
  // The session could not be attached: the callback gives it up, and the caller closes the
  // connection.
  state->Abandon();
  return false;
}

void TNORVEXBaseServerThread::ClientExecute() {
  if (Terminated() || !ClientConnected()) return;
  try {
    Initialize();
    std::string refused;
    // Has to succeed before the first message is read. An empty reason means a failure that is not
    // worth a log entry.
    if (!ServerSocketWrapper()->SecureConnection(*ClientSocketWrapper(), refused)) {
      // Logged as the protocol's own refusals are: the peer's address and the reason.
      if (!refused.empty()) LogEvent(lcWarning, leEncryptionMismatch, "Connection rejected, " + refused);
    } else {
      // Must follow Initialize, which would wipe the restored fields. After a failed Resume the
      // disconnect keeps the loop below from starting.
      if (std::unique_ptr<TNORVEXParkedState> state = TakeResumeState()) {
        if (!Resume(std::move(state))) DisconnectClient();
      }
      while (!Terminated() && ClientConnected()) {
        int result;
        try {
          result = Receive();
        } catch (const std::exception& e) {
          LogEvent(lcError, leNone, std::string("Internal error receiving request [") + e.what() + "]");
          DisconnectClient();
          break;
        }
        // Timed out, gone or malformed makes no difference here: the connection ends without a
        // reply.
        if (result != 1) {
          DisconnectClient();
          break;
        }
        try {
          ProcessReceive();
        } catch (const std::exception& e) {
          LogException(e, {}, {});
          LogEvent(lcError, leNone, std::string("Internal error processing request [") + e.what() + "]");
          // No break is needed: ShouldPark turns down a closed connection and the loop condition
          // then ends the loop.
          DisconnectClient();
        }
        // Before the login a quiet connection, or one whose reply is to wait, holds no worker.
        if (ShouldPark() && Park()) break;
      }
    }
  } catch (const std::exception& e) {
    LogEvent(lcError, leNone, std::string("Internal error [") + e.what() + "]");
  }
  // In a block of its own, so it runs after the failures caught above as well, and an exception
  // from it is logged instead of leaving the thread.
  try {
    Reset();
  } catch (const std::exception& e) {
    LogEvent(lcError, leNone, std::string("Internal error [") + e.what() + "]");
  }
}

void TNORVEXBaseServerThread::LogEvent(TLogCategory category, TLogEventType type, const std::string& text,
                                       const std::string& userName) {
  LogEventFor(static_cast<uint32_t>(FSessionHandle.load()), category, type, text, userName);
}

void TNORVEXBaseServerThread::DecipherWithTransportCipher(uint8_t* data, int32_t size) {
  if (FClientEncryptionData.empty()) return;
  // Starts the cipher from its initial state, so the block can be read whatever was deciphered
  // before it.
  FEngine.CryptoReset(FClientEncryptionData.data());
  FEngine.Decrypt(FClientEncryptionData.data(), data, size);
}

// Gives back the user name and password of a login request, or false with both strings untouched
// if the block does not hold together.
bool TNORVEXBaseServerThread::UnpackLoginBlock(std::string& userName, std::string& password) {
  TNORVEXMessageBuffer& request = Request();
  const int32_t size = request.UnpackValue<int32_t>();
  std::vector<uint8_t> block = request.UnpackBytes();
  // The stated size must be a positive multiple of 8, the cipher's block length, and equal the
  // number of bytes that really came; it is checked before anything is deciphered.
  bool readable = size > 0 && size <= NORVEX_MAX_LOGIN_BLOCK && size % 8 == 0 &&
                  static_cast<int32_t>(block.size()) == size;
  if (readable) {
    DecipherWithTransportCipher(block.data(), size);
    // The layout is a length byte, the name, a length byte, the password, then padding. For
    // "Admin" and "pw", block[0] is 5, the name takes bytes 1 to 5, block[6] is 2 and the password
    // starts at byte 7; 2 + 5 + 2 = 9 bytes fit in a block of 16. Each length is checked against
    // the block before it is used.
    const size_t n = block[0];
    readable = 1 + n + 1 <= block.size();
    if (readable) {
      const size_t m = block[1 + n];
      readable = 2 + n + m <= block.size();
      if (readable) {
        userName.assign(reinterpret_cast<const char*>(block.data()) + 1, n);
        password.assign(reinterpret_cast<const char*>(block.data()) + 2 + n, m);
      }
    }
  }
  // Overwrites the deciphered password in this buffer, whether the block was readable or not.
  std::fill(block.begin(), block.end(), 0);
  return readable;
}

void TNORVEXBaseServerThread::LogEventFor(uint32_t sessionID, TLogCategory category, TLogEventType type,
                                          const std::string& text, const std::string& userName) {
  try {
    TNORVEXLogEntry entry;
    entry.DateTime = LocalDateTimeNow();
    entry.Category = category;
    entry.EventType = type;
    entry.Text = text;
    entry.ServerVersion = NORVEX_SERVER_VERSION;
    entry.ClientVersion = FClientVersion;
    entry.ClientUniqueID = FClientUniqueID;
    entry.ClientAddress = FClientAddress;
    entry.ClientEncrypted = FClientEncrypted;
    entry.ClientUser = userName;
    // This is the message opened last; during a callback it can be another one than the request
    // being served.
    entry.ClientRequest = FRequest.Header().Code;
    entry.ClientThread = ThreadID();
    entry.ClientSession = sessionID;
    FServerManager->LogEvent(entry);
  } catch (...) {
    // A log that fails must not take the connection with it.
  }
}

// ---- Errors ----

void TNORVEXBaseServerThread::ProcessException(const std::exception& e, const std::string& userName,
                                               const std::string& info) {
  // Logging and replying are separate: an error that LogException leaves out of the log still
  // reaches the client.
  LogException(e, userName, info);
  const auto* engineError = dynamic_cast<const ENORVEXEngineError*>(&e);
  // Any exception that is not an engine error reaches the peer as 11279.
  BeginPack(engineError != nullptr ? engineError->FErrorCode : NORVEX_REMOTEUNKNOWN);
  PackException(e);
  EndPack();
}

void TNORVEXBaseServerThread::PackException(const std::exception& e) {
  // Both kinds of exception have the same shape, eight strings and, for clients that know them, a
  // line and a column. A field added to one branch has to be added to the other.
  if (const auto* ee = dynamic_cast<const ENORVEXEngineError*>(&e)) {
    FReply.PackString(ee->FErrorUserName);
    FReply.PackString(ee->FErrorDatabaseName);
    // The client gets the bare table name, without the server's directory.
    FReply.PackString(BareTableName(ee->FErrorTableName, FEngine.FDataExtension));
    FReply.PackString(ee->FErrorFieldName);
    FReply.PackString(ee->FErrorIndexName);
    FReply.PackString(ee->FErrorMessage);
    FReply.PackString(ee->FErrorProcedureName);
    FReply.PackString(ee->FErrorEventName);
    if (FClientVersion >= NORVEX_ERROR_POSITION_VERSION) {
      FReply.PackValue<int32_t>(ee->FErrorLine);
      FReply.PackValue<int32_t>(ee->FErrorColumn);
    }
    return;
  }
  // Five empty strings bring the text to the sixth place, where an engine error has its message.
  for (int i = 0; i < 5; ++i) FReply.PackString({});
  FReply.PackString(UTF8ToAnsi(e.what()));
  FReply.PackString({});
  FReply.PackString({});
  if (FClientVersion >= NORVEX_ERROR_POSITION_VERSION) {
    FReply.PackValue<int32_t>(0);
    FReply.PackValue<int32_t>(0);
  }
}

void TNORVEXBaseServerThread::LogException(const std::exception& e, const std::string& userName,
                                           const std::string& info) {
  if (const auto* ee = dynamic_cast<const ENORVEXEngineError*>(&e)) {
    // These four codes are ordinary outcomes of working with records, such as a key that exists
    // already, and would fill the log.
    switch (ee->FErrorCode) {
      case NORVEX_KEYORRECDELETED:
      case NORVEX_NOCURRREC:
      case NORVEX_RECNOTFOUND:
      case NORVEX_KEYVIOL:
        return;
      default:
        break;
    }
  }
  std::string text = std::string("Engine error [") + e.what() + "]";
  if (!info.empty()) text += " Additional info [" + info + "]";
  LogEvent(lcError, leNone, text, userName);
}

void TNORVEXBaseServerThread::DoInvalidRequest() {
  BeginPack(NORVEX_REMOTEINVREQUEST);
  // The same eight strings and two numbers that PackException writes, all empty, so the client can
  // read this reply like any other error.
  for (int i = 0; i < 8; ++i) FReply.PackString({});
  if (FClientVersion >= NORVEX_ERROR_POSITION_VERSION) {
    FReply.PackValue<int32_t>(0);
    FReply.PackValue<int32_t>(0);
  }
  EndPack();
}

// On false the error reply is already packed, and the handler has to return without packing
// another.
bool TNORVEXBaseServerThread::CheckSessionUser(const std::string& sessionUserName) {
  if (!sessionUserName.empty()) return true;
  DoInvalidRequest();
  return false;
}

// ---- Callbacks ----

void TNORVEXBaseServerThread::SaveReply() {
  // The pending reply moves into a new buffer by swapping, without being copied, and FReply is
  // free for the callback. The replies form a stack because a request served during a wait can
  // start a callback too.
  auto saved = std::make_unique<TNORVEXMessageBuffer>(FEngine);
  saved->Swap(FReply);
  FSavedReplies.push_back(std::move(saved));
}

void TNORVEXBaseServerThread::RestoreReply() {
  if (FSavedReplies.empty()) return;
  FReply.Swap(*FSavedReplies.back());
  FSavedReplies.pop_back();
}

// Waits for the client's answer and returns 1 with it opened in FRequest; other values mean that
// no answer will come. FRequest is overwritten on the way, so a handler has to read all its
// parameters before it asks.
int TNORVEXBaseServerThread::ReceiveCallback() {
  ++FCallbackDepth;
  // Lowers the depth on every return and on an exception. While it is above zero, Receive does not
  // wait for the budget.
  struct Leave {
    int32_t& depth;
    ~Leave() { --depth; }
  } leave{FCallbackDepth};
  for (;;) {
    if (Terminated() || !ClientConnected()) return 0;
    const int result = Receive();
    if (result != 1) return result;
    // A message that cannot be opened ends the connection as it does outside a wait, not the waiting handler
    // with an error reply.
    bool opened = false;
    try {
      opened = BeginUnpack();
    } catch (const std::exception& e) {
      LogException(e, {}, {});
      LogEvent(lcError, leNone, std::string("Internal error processing request [") + e.what() + "]");
    }
    if (!opened) {
      DisconnectClient();
      return 2;
    }
    const uint16_t code = FRequest.Header().Code;
    if (code == REQUEST_CALLBACKRESPONSE) return 1;
    // Another request of the client while it is being asked: served here, its session already held.
    if (FCallbackDepth >= NORVEX_MAX_CALLBACK_DEPTH && code != REQUEST_PING) {
      DoInvalidRequest();
    } else {
      HandleReceive(code, true);
    }
    // The loop starts over after a ping without sending anything; its first line ends the wait if
    // the connection is gone.
    if (code == REQUEST_PING || Terminated() || !ClientConnected()) continue;
    // FReply holds the answer to the nested request here; the reply of the waiting handler lies in
    // FSavedReplies.
    if (!Send() || FCloseAfterSend) {
      // A request that ends the connection ends the wait with it: the handler goes on with its fail default.
      DisconnectClient();
      return 0;
    }
  }
}

// Without waiting, 1 means that the message was sent. With waiting, it means that the answer can
// be read from FRequest, and a failed send closes the connection.
int TNORVEXBaseServerThread::SendCallback(bool wait) {
  EndPack();
  if (!Send()) {
    if (wait) DisconnectClient();
    return 0;
  }
  return wait ? ReceiveCallback() : 1;
}

namespace {

// Parks the pending reply for the length of a callback and starts the callback message.
struct CallbackScope {
  TNORVEXBaseServerThread& t;
  CallbackScope(TNORVEXBaseServerThread& thread, TNORVEXCallbackType type) : t(thread) {
    // The order matters: starting the callback message first would write over the reply the
    // handler has begun.
    t.SaveReply();
    t.BeginPack(NORVEX_REMOTECALLBACK);
    t.Reply().PackValue<uint16_t>(type);
  }
  // Brings the reply back on every way out of the callback, so the handler can go on packing where
  // it stopped.
  ~CallbackScope() { t.RestoreReply(); }
};

}  // namespace

bool TNORVEXBaseServerThread::PasswordCallback() {
  if (Terminated()) return false;
  CallbackScope scope(*this, ctPassword);
  // No answer counts as no password given.
  if (SendCallback(true) != 1) return false;
  return FRequest.UnpackValue<uint8_t>() != 0;
}

bool TNORVEXBaseServerThread::FilterCallback(const void* record, int32_t recordSize, int32_t value,
                                             int32_t cursorHandle) {
  if (Terminated()) return false;
  CallbackScope scope(*this, ctFilter);
  FReply.Pack(record, recordSize);
  FReply.PackValue<int32_t>(value);
  // Older clients do not expect the handle and must not be sent it.
  if (FClientVersion >= NORVEX_FILTER_HANDLE_VERSION) FReply.PackValue<int32_t>(cursorHandle);
  // A record whose filter got no answer is treated as not matching.
  if (SendCallback(true) != 1) return false;
  return FRequest.UnpackValue<uint8_t>() != 0;
}

void TNORVEXBaseServerThread::ProgressCallback(int16_t percentDone) {
  if (Terminated()) return;
  CallbackScope scope(*this, ctProgress);
  FReply.PackValue<int16_t>(percentDone);
  // Progress messages expect no answer, and the result is ignored: a failed send does not stop the
  // operation.
  SendCallback(false);
}

bool TNORVEXBaseServerThread::AbortProgressCallback(int16_t percentDone, bool abort) {
  // True means abort, here and when no answer comes, so a long operation does not run on for a
  // client that is gone.
  if (Terminated()) return true;
  CallbackScope scope(*this, ctAbortProgress);
  FReply.PackValue<int16_t>(percentDone);
  FReply.PackValue<uint8_t>(abort ? 1 : 0);
  if (SendCallback(true) != 1) return true;
  return FRequest.UnpackValue<uint8_t>() != 0;
}

void TNORVEXBaseServerThread::SteppedProgressCallback(const std::string& step, int16_t percentDone) {
  if (Terminated()) return;
  CallbackScope scope(*this, ctSteppedProgress);
  FReply.PackString(step);
  FReply.PackValue<int16_t>(percentDone);
  SendCallback(false);
}

void TNORVEXBaseServerThread::LogCallback(const std::string& text) {
  if (Terminated()) return;
  CallbackScope scope(*this, ctLog);
  FReply.PackString(text);
  SendCallback(false);
}

void TNORVEXBaseServerThread::DataLostCallback(uint8_t cause, const std::string& context, bool& continueOn,
                                               bool& stopAsking) {
  // Both flags carry the suggested answers in and the client's answers out. They are copied
  // because continueOn is set to false first: without an answer the operation does not continue,
  // while stopAsking keeps its value.
  const bool continueAsked = continueOn;
  const bool stopAsked = stopAsking;
  continueOn = false;
  if (Terminated()) return;
  CallbackScope scope(*this, ctDataLost);
  FReply.PackValue<uint8_t>(cause);
  FReply.PackString(context);
  FReply.PackValue<uint8_t>(continueAsked ? 1 : 0);
  FReply.PackValue<uint8_t>(stopAsked ? 1 : 0);
  if (SendCallback(true) != 1) return;
  // The answer holds the two flags in this order, so the reads cannot be swapped.
  continueOn = FRequest.UnpackValue<uint8_t>() != 0;
  stopAsking = FRequest.UnpackValue<uint8_t>() != 0;
}

bool TNORVEXBaseServerThread::ProcedureProgressCallback(const std::string& status, int16_t percentDone,
                                                        bool abort) {
  // As in AbortProgressCallback, a missing answer aborts the procedure.
  if (Terminated()) return true;
  CallbackScope scope(*this, ctProcedureProgress);
  FReply.PackString(status);
  FReply.PackValue<int16_t>(percentDone);
  FReply.PackValue<uint8_t>(abort ? 1 : 0);
  if (SendCallback(true) != 1) return true;
  return FRequest.UnpackValue<uint8_t>() != 0;
}

uint8_t TNORVEXBaseServerThread::CacheErrorCallback(const void* record, int32_t recordSize,
                                                    const void* oldRecord, int32_t oldRecordSize,
                                                    int32_t value, uint8_t flag, uint8_t extra,
                                                    const std::exception& error) {
  // 0 is the result whenever the client gives no answer; otherwise its byte is passed on
  // unchanged.
  if (Terminated()) return 0;
  CallbackScope scope(*this, ctCacheError);
  FReply.Pack(record, recordSize);
  FReply.Pack(oldRecord, oldRecordSize);
  FReply.PackValue<int32_t>(value);
  FReply.PackValue<uint8_t>(flag);
  if (FClientVersion >= NORVEX_CACHE_ERROR_EXTRA_VERSION) FReply.PackValue<uint8_t>(extra);
  // The error comes last, in the same layout as an error reply, after the fields whose number
  // depends on the client's version.
  PackException(error);
  if (SendCallback(true) != 1) return 0;
  return FRequest.UnpackValue<uint8_t>();
}

}  // namespace norvex
