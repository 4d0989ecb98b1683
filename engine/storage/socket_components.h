#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/storage/socket_wrapper.h"

namespace norvex {

// (sender, wrapper) notifications of a socket component.
using TNORVEXSocketNotifyEvent = std::function<void(TNORVEXBaseObject* sender, TNORVEXSocketWrapper* wrapper)>;

// The common part of the client and server socket components: the address to connect to or listen on and the
// events of its wrapper. Settings may change only while closed: a different value on an open socket raises
// "Cannot perform this operation when the socket is open"; an equal value (texts ignoring case) does nothing.
class TNORVEXCustomSocket : public TNORVEXBaseObject {
 public:
  // Opens (connects or listens) when closed; does nothing when open.
  void Open(bool noDelay = false) { DoOpen(true, noDelay); }
  // Closes when open; does nothing when closed.
  void Close() { DoOpen(false, false); }
  bool Opened() const { return FOpened.load(); }

  int32_t Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }
  const std::string& Host() const { return FHost; }
  const std::string& Service() const { return FService; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetPort(int32_t value);
  void SetAddress(const std::string& value);
  void SetHost(const std::string& value);
  void SetService(const std::string& value);
  void SetConnectTimeout(int32_t value);

  void SetOnConnect(TNORVEXSocketNotifyEvent handler) { FOnConnect = std::move(handler); }
  void SetOnConnecting(TNORVEXSocketNotifyEvent handler) { FOnConnecting = std::move(handler); }
  void SetOnDisconnect(TNORVEXSocketNotifyEvent handler) { FOnDisconnect = std::move(handler); }
  void SetOnListen(TNORVEXSocketNotifyEvent handler) { FOnListen = std::move(handler); }
  void SetOnAccept(TNORVEXSocketNotifyEvent handler) { FOnAccept = std::move(handler); }
  void SetOnError(TNORVEXSocketErrorHandler handler) { FOnError = std::move(handler); }

 protected:
  TNORVEXCustomSocket() = default;

  // Opens (connects or listens) or closes the wrapper; asking for the current state does nothing.
  virtual void DoOpen(bool open, bool noDelay) = 0;
  // The wrapper's events: connecting, connect (opened), disconnect (closed), listen (opened), accept.
  virtual void Event(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event);
  virtual void Error(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode);
  // Routes a wrapper's events and errors to this component.
  void HookWrapper(TNORVEXSocketWrapper& wrapper);
  // Raises when the socket is open.
  void CheckClosed() const;

  std::atomic<bool> FOpened{false};
  int32_t FPort = 0;
  std::string FAddress;
  std::string FHost;
  std::string FService;
  int32_t FConnectTimeout = NORVEX_DEFAULT_CONNECT_TIMEOUT;
  TNORVEXSocketNotifyEvent FOnConnect;
  TNORVEXSocketNotifyEvent FOnConnecting;
  TNORVEXSocketNotifyEvent FOnDisconnect;
  TNORVEXSocketNotifyEvent FOnListen;
  TNORVEXSocketNotifyEvent FOnAccept;
  TNORVEXSocketErrorHandler FOnError;
};

// A client socket: connects its wrapper to the component's address within the connect timeout. A send that
// finds no room waits at most the connect timeout.
class TNORVEXClientSocket : public TNORVEXCustomSocket {
 public:
  TNORVEXClientSocket();
  // Closes the socket quietly.
  ~TNORVEXClientSocket() override;

  TNORVEXClientSocketWrapper* ClientSocketWrapper() { return FClientSocketWrapper.get(); }

 protected:
  void DoOpen(bool open, bool noDelay) override;

 private:
  std::unique_ptr<TNORVEXClientSocketWrapper> FClientSocketWrapper;
};

}  // namespace norvex
