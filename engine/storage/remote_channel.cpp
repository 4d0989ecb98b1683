/*
 * Sends requests to a server over one socket and reads the replies, each message starting with a
 * 16-byte signature digest and a 4-byte total size. A request is packed into FSend, finished with
 * EndPack and sent by Send or SendReceive; the reply is gathered in FReceive and unpacked from
 * there. How far a reply has come is kept in members, so a receive that timed out can go on where
 * it stopped. A lost connection is closed and raised as NORVEX_REMOTECOMMLOST, though SendReceive
 * may first reconnect once.
 */
#include "engine/storage/remote_channel.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/tls_connection.h"

namespace norvex {

namespace {

// The most bytes one socket call moves.
constexpr int32_t kPieceSize = 65536;

// Uses the monotonic clock, which changes to the system time do not move; the 32-bit result wraps
// after about 49.7 days.
uint32_t ElapsedSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

TNORVEXRemoteChannel::TNORVEXRemoteChannel(TNORVEXEngineManager& engine)
    : FEngine(engine), FSend(engine), FReceive(engine) {}

TNORVEXRemoteChannel::~TNORVEXRemoteChannel() {
  // The hooks may belong to objects already gone: a channel going away closes its socket untraced.
  FTrace = nullptr;
  FSendProgress = nullptr;
  FReceiveProgress = nullptr;
  try {
    Disconnect();
  } catch (...) {
    // Closing a socket cannot fail in a way that matters to a channel going away.
  }
}

void TNORVEXRemoteChannel::Open(const std::string& host, const std::string& address, int32_t port,
                                const std::string& service, int32_t connectTimeout) {
  Disconnect();
  auto socket = std::make_unique<TNORVEXClientSocketWrapper>();
  socket->SetSendTimeout(static_cast<int32_t>(FTimeOut) * 1000);
  socket->Open(host, address, true, connectTimeout, port, service);
  SecureClientConnection(*socket, host.empty() ? address : host, connectTimeout);
  // Becomes the channel's socket only once opened and secured. If either step throws, the local
  // pointer destroys the socket and FSocket stays null.
  FSocket = std::move(socket);
}

void TNORVEXRemoteChannel::Disconnect() {
  // Cleared even without a socket: a half-read reply cannot continue on another connection.
  FReceived = 0;
  FExpected = 0;
  if (FSocket == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  // FSocket is emptied before the call, so if closing throws, the channel is already without a
  // socket and the local pointer still destroys it.
  std::unique_ptr<TNORVEXClientSocketWrapper> socket = std::move(FSocket);
  socket->Disconnect();
  Trace(teDisconnect, 0, 0, ElapsedSince(start));
}

TNORVEXMessageSettings TNORVEXRemoteChannel::CurrentSettings() const {
  TNORVEXMessageSettings settings = FSettings;
  // Applies to both directions, since EndPack and BeginUnpack take these settings: while the
  // connection is being initialized, messages carry no cipher state.
  settings.CipherState = FInitializingConnection ? nullptr : FCipherState;
  settings.MaxMessageSize = FEngine.FMaxMessageSize;
  return settings;
}

void TNORVEXRemoteChannel::EndPack() {
  FSend.EndPack(FEngine.SignatureDigest(), CurrentSettings(), "Request exceeds the maximum message size");
}

bool TNORVEXRemoteChannel::InternalSend() {
  try {
    const auto start = std::chrono::steady_clock::now();
    const int32_t total = FSend.TotalSize();
    int32_t done = 0;
    int32_t reported = 0;
    if (FSendProgress) FSendProgress(0, 0);
    while (done < total) {
      if (!Connected()) return false;
      // The call may take fewer bytes than offered, so the loop advances by what it returns.
      const int32_t n = FSocket->SendBuffer(FSend.Data() + done, std::min(total - done, kPieceSize));
      if (n <= 0) return false;
      done += n;
      // Widened to 64 bits because done * 100 would overflow 32 bits above 21,474,836 bytes.
      const auto percent = static_cast<int32_t>(static_cast<int64_t>(done) * 100 / total);
      // Reports only after a full step, and leaves 100 to the call after the loop. With a step of
      // 5, a total of 1,000,000 and full pieces of 65,536 bytes, the first reports are 6, 13, 19
      // and 26.
      if (percent < 100 && percent >= reported + FProgressStep) {
        reported = percent;
        if (FSendProgress) FSendProgress(done, static_cast<uint16_t>(percent));
      }
    }
    if (FSendProgress) FSendProgress(done, 100);
    Trace(teRequest, FSend.Header().Code, total, ElapsedSince(start));
    return true;
  } catch (...) {
    // Anything thrown counts as a failed send, including an exception from the progress hook.
    return false;
  }
}

void TNORVEXRemoteChannel::Send() {
  // A new request: what was left of an earlier reply no longer counts.
  FReceived = 0;
  FExpected = 0;
  if (!InternalSend()) RaiseCommLost();
}

// Returns 1 when count bytes are in, 0 when a wait timed out and 2 when the connection is gone.
// The argument done is the starting offset as well as the result, and it is right on each of these
// exits, so after a 0 the caller can go on from there. The time-out, FTimeOut in seconds, applies
// to each wait and not to the whole read.
int TNORVEXRemoteChannel::ReadFully(uint8_t* buffer, int32_t count, int32_t& done) {
  const int32_t timeoutMs = static_cast<int32_t>(FTimeOut) * 1000;
  while (done < count) {
    if (!Connected()) return 2;
    if (!FSocket->WaitForData(timeoutMs)) return 0;
    const int32_t n = FSocket->ReceiveBuffer(buffer + done, std::min(count - done, kPieceSize));
    // Readable with nothing to read: the server closed the connection.
    if (n <= 0) return 2;
    done += n;
  }
  return 1;
}

TNORVEXReceiveResult TNORVEXRemoteChannel::InternalReceive() {
  // A time-out keeps both counters so that the next call resumes; a failure clears them, as the
  // rest of the message can no longer be used.
  const auto stopped = [this](int read) {
    if (read == 0) return TNORVEXReceiveResult::rrTimedOut;
    FReceived = 0;
    FExpected = 0;
    return TNORVEXReceiveResult::rrFailed;
  };
  try {
    // Only a fresh message starts the clock. A resumed one keeps its first start, so the traced
    // time includes the waits in between.
    if (FExpected == 0 && FReceived == 0) FReceiveStart = std::chrono::steady_clock::now();
    // FExpected stays 0 until the 20 starting bytes are complete and accepted. If a time-out
    // strikes after 12 of them, FReceived is 12 and the next call reads the other 8.
    if (FExpected == 0) {
      // The digest and the size may come in more than one piece.
      if (const int read = ReadFully(FStart, 20, FReceived); read != 1) return stopped(read);
      TMD5Digest digest;
      std::memcpy(digest.v, FStart, 16);
      int32_t total;
      std::memcpy(&total, FStart + 16, 4);
      // Checked before the size is used for anything: a digest that is not accepted or a total
      // outside the limits ends the receive as failed.
      if (!FEngine.IsAcceptedSignatureDigest(digest) || !ValidMessageTotal(total, FEngine.FMaxMessageSize))
        return stopped(2);
      // The buffer grows with the bytes that arrive, not with what the header claims.
      FReceive.Grow(std::min<int64_t>(total, NORVEX_MESSAGE_BUFFER_STEP));
      // The buffer holds the message from its first byte; FReceived is already 20, so the rest
      // lands right behind.
      std::memcpy(FReceive.Data(), FStart, 20);
      FExpected = total;
      FReceivePercent = 0;
      if (FReceiveProgress) FReceiveProgress(0, 0);
    }
    while (FReceived < FExpected) {
      const int32_t piece = std::min(FExpected - FReceived, kPieceSize);
      FReceive.Grow(static_cast<int64_t>(FReceived) + piece);
      int32_t done = 0;
      const int read = ReadFully(FReceive.Data() + FReceived, piece, done);
      // Added before the outcome is looked at, so bytes that arrived ahead of a time-out still
      // count.
      FReceived += done;
      const auto percent = static_cast<int32_t>(static_cast<int64_t>(FReceived) * 100 / FExpected);
      if (percent < 100 && percent >= FReceivePercent + FProgressStep) {
        FReceivePercent = static_cast<uint16_t>(percent);
        if (FReceiveProgress) FReceiveProgress(FReceived, FReceivePercent);
      }
      if (read != 1) return stopped(read);
    }
    if (FReceiveProgress) FReceiveProgress(FReceived, 100);
    // Cleared before unpacking, so that the next call begins a new message even when BeginUnpack
    // refuses this one.
    FReceived = 0;
    FExpected = 0;
    if (!FReceive.BeginUnpack(CurrentSettings())) return TNORVEXReceiveResult::rrFailed;
    Trace(teReply, ResultCode(), TotalReplySize(), ElapsedSince(FReceiveStart));
    return TNORVEXReceiveResult::rrComplete;
  } catch (...) {
    return stopped(2);
  }
}

void TNORVEXRemoteChannel::Receive() {
  if (InternalReceive() != TNORVEXReceiveResult::rrComplete) RaiseCommLost();
}

void TNORVEXRemoteChannel::AnswerCallback(bool value) {
  BeginPack(REQUEST_CALLBACKRESPONSE);
  PackValue<uint8_t>(value ? 1 : 0);
  EndPack();
  Send();
}

// Returns on the first message it does not answer itself: an ordinary result, or a callback other
// than password and procedure progress, whose type is then in callbackType and whose data is still
// to be unpacked. Without any callback, callbackType is left as it was.
void TNORVEXRemoteChannel::Receive(uint16_t& callbackType, const TNORVEXReceiveHooks& hooks) {
  for (;;) {
    const TNORVEXReceiveResult result = InternalReceive();
    if (result == TNORVEXReceiveResult::rrTimedOut) {
      bool stayConnected = false;
      // A missing hook, or one returning false, means the connection is lost. With true,
      // stayConnected chooses between waiting on, which resumes a partly read message, and
      // disconnecting with EAbort.
      if (!hooks.Timeout || !hooks.Timeout(stayConnected)) RaiseCommLost();
      if (stayConnected) continue;
      Disconnect();
      throw EAbort();
    }
    if (result == TNORVEXReceiveResult::rrFailed) RaiseCommLost();
    if (ResultCode() != NORVEX_REMOTECALLBACK) return;
    callbackType = UnpackValue<uint16_t>();
    if (callbackType == NORVEX_CALLBACK_PASSWORD) {
      AnswerCallback(hooks.Password ? hooks.Password() : false);
    } else if (callbackType == NORVEX_CALLBACK_PROCEDURE_PROGRESS) {
      const std::string status = UnpackString();
      const uint16_t percent = UnpackValue<uint16_t>();
      // The server's own flag is the starting value, and without a hook it goes back as the answer
      // unchanged.
      bool abort = UnpackValue<uint8_t>() != 0;
      if (hooks.ProcedureProgress) hooks.ProcedureProgress(status, percent, abort);
      AnswerCallback(abort);
    } else {
      return;
    }
  }
}

// Looks without waiting (time-out 0). No reply is due between requests, so a readable socket is
// taken as closed, and so is any other nonzero poll result.
bool TNORVEXRemoteChannel::ClosedByServer() {
  if (!Connected()) return true;
  pollfd fd{FSocket->Socket(), POLLIN, 0};
  return SocketPoll(&fd, 1, 0) != 0;
}

void TNORVEXRemoteChannel::SendReceive(uint16_t& callbackType, const TNORVEXReceiveHooks& hooks,
                                       bool repeatable) {
  // One reconnection at most; a declined one ends the request as lost.
  const auto reconnect = [&] {
    Disconnect();
    try {
      if (!hooks.Reconnect) FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
      hooks.Reconnect();
    } catch (const EAbort&) {
      FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
    }
  };
  // Set by the idle check as well as by the loop, so after a reconnection before sending, the
  // first failure is final.
  bool reconnected = false;
  if (ClosedByServer()) {
    // Closed while idle (by the server's time-out or an administrator): the request has not left yet.
    reconnect();
    reconnected = true;
  }
  for (;;) {
    bool sent = false;
    try {
      Send();
      sent = true;
      Receive(callbackType, hooks);
      return;
    } catch (const EAbort&) {
      // Reached for instance when the user declined to wait on: the caller sees a lost connection,
      // and nothing is sent again.
      FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
    } catch (const std::exception&) {
      if (reconnected) throw;
      // Comes before the test for repeating, so a request that may not be sent twice still leaves
      // a new connection for the next one.
      reconnect();
      reconnected = true;
      // The server may have carried the request out: only a repeatable one is sent twice.
      if (sent && !repeatable) FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
    }
  }
}

void TNORVEXRemoteChannel::CheckForException() {
  if (ResultCode() != 0) UnpackException();
}

void TNORVEXRemoteChannel::UnpackException() {
  std::string texts[8];
  // Unpacking moves forward through the reply, so all eight texts are read in this fixed order,
  // which the indices below rely on.
  for (std::string& text : texts) text = UnpackString();
  int32_t line = 0;
  int32_t column = 0;
  // For a peer below this version no position is read, and line and column stay 0.
  if (PeerVersion() >= NORVEX_REMOTE_ERROR_POSITION_VERSION) {
    line = UnpackValue<int32_t>();
    column = UnpackValue<int32_t>();
  }
  FEngine.RaiseError(ResultCode(), {.RemoteName = FRemoteName,
                                    .UserName = texts[0],
                                    .DatabaseName = texts[1],
                                    .TableName = texts[2],
                                    .FieldName = texts[3],
                                    .IndexName = texts[4],
                                    .Message = texts[5],
                                    .ProcedureName = texts[6],
                                    .EventName = texts[7],
                                    .Line = line,
                                    .Column = column});
}

void TNORVEXRemoteChannel::Trace(TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs) {
  if (!FTrace) return;
  try {
    FTrace(type, code, size, elapsedMs);
  } catch (...) {
    // Tracing never changes the outcome of a request.
  }
}

void TNORVEXRemoteChannel::EndRequest() {
  FSend.Shrink();
  FReceive.Shrink();
}

// Closes the connection before raising, so leftovers of the broken exchange cannot be taken for
// the next reply. The callers count on this not returning.
void TNORVEXRemoteChannel::RaiseCommLost() {
  Disconnect();
  FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
}

}  // namespace norvex
