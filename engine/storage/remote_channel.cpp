#include "engine/storage/remote_channel.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// The most bytes one socket call moves.
constexpr int32_t kPieceSize = 65536;

}  // namespace

TNORVEXRemoteChannel::TNORVEXRemoteChannel(TNORVEXEngineManager& engine)
    : FEngine(engine), FSend(engine), FReceive(engine) {}

TNORVEXRemoteChannel::~TNORVEXRemoteChannel() {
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
  socket->Open(host, address, false, connectTimeout, port, service);
  FSocket = std::move(socket);
}

void TNORVEXRemoteChannel::Disconnect() {
  if (FSocket == nullptr) return;
  std::unique_ptr<TNORVEXClientSocketWrapper> socket = std::move(FSocket);
  socket->Disconnect();
}

TNORVEXMessageSettings TNORVEXRemoteChannel::CurrentSettings() const {
  TNORVEXMessageSettings settings = FSettings;
  settings.CipherState = FInitializingConnection ? nullptr : FCipherState;
  settings.MaxMessageSize = FEngine.FMaxMessageSize;
  return settings;
}

void TNORVEXRemoteChannel::EndPack() {
  FSend.EndPack(FEngine.SignatureDigest(), CurrentSettings(), "Request exceeds the maximum message size");
}

bool TNORVEXRemoteChannel::InternalSend() {
  try {
    const int32_t total = FSend.TotalSize();
    int32_t done = 0;
    while (done < total) {
      if (!Connected()) return false;
      const int32_t n = FSocket->SendBuffer(FSend.Data() + done, std::min(total - done, kPieceSize));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TNORVEXRemoteChannel::Send() {
  if (!InternalSend()) RaiseCommLost();
}

int TNORVEXRemoteChannel::ReadFully(uint8_t* buffer, int32_t count) {
  const int32_t timeoutMs = static_cast<int32_t>(FTimeOut) * 1000;
  int32_t done = 0;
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
  const auto result = [](int read) {
    return read == 0 ? TNORVEXReceiveResult::rrTimedOut : TNORVEXReceiveResult::rrFailed;
  };
  try {
    uint8_t start[20];
    // The digest and the size may come in more than one piece.
    if (const int read = ReadFully(start, 20); read != 1) return result(read);
    TMD5Digest digest;
    std::memcpy(digest.v, start, 16);
    if (!FEngine.IsAcceptedSignatureDigest(digest)) return TNORVEXReceiveResult::rrFailed;
    int32_t total;
    std::memcpy(&total, start + 16, 4);
    if (!ValidMessageTotal(total, FEngine.FMaxMessageSize)) return TNORVEXReceiveResult::rrFailed;
    // The buffer grows with the bytes that arrive, not with what the header claims.
    FReceive.Grow(std::min<int64_t>(total, NORVEX_MESSAGE_BUFFER_STEP));
    std::memcpy(FReceive.Data(), start, 20);
    int32_t done = 20;
    while (done < total) {
      const int32_t piece = std::min(total - done, kPieceSize);
      FReceive.Grow(static_cast<int64_t>(done) + piece);
      if (const int read = ReadFully(FReceive.Data() + done, piece); read != 1) return result(read);
      done += piece;
    }
    if (!FReceive.BeginUnpack(CurrentSettings())) return TNORVEXReceiveResult::rrFailed;
    return TNORVEXReceiveResult::rrComplete;
  } catch (...) {
    return TNORVEXReceiveResult::rrFailed;
  }
}

void TNORVEXRemoteChannel::Receive() {
  if (InternalReceive() != TNORVEXReceiveResult::rrComplete) RaiseCommLost();
}

void TNORVEXRemoteChannel::EndRequest() {
  FSend.Shrink();
  FReceive.Shrink();
}

void TNORVEXRemoteChannel::RaiseCommLost() {
  Disconnect();
  FEngine.RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FRemoteName});
}

}  // namespace norvex
