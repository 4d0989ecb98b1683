#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/sync.h"
#include "engine/storage/tls_stream.h"

namespace norvex {

// Blocking TCP stream sockets over IPv4.
//
// Numbers. A failing call is reported with the socket error number of the engine's wire and error contexts
// (10054 for a reset connection, 10060 for a timeout, ...), taken from the native errno through one fixed table
// (SocketErrorNumber); an errno the table does not know is reported as it is.
//
// Threads. A wrapper is used by the thread that owns it. Another thread may only wake it (ShutdownSocket): on
// Linux closing a descriptor wakes no thread blocked on it and lets the number be reused at once, so a foreign
// thread shuts the connection down and the owner, failing out of its call, closes and forgets the handle.

// Raised for every failing socket operation; not an engine error.
class ENORVEXSocketException : public Exception {
 public:
  explicit ENORVEXSocketException(const std::string& message, int32_t errorCode = 0, std::string api = {})
      : Exception(message), FErrorCode(errorCode), FAPI(std::move(api)) {}

  // The socket error number of a failed call, 0 for the other messages.
  int32_t ErrorCode() const { return FErrorCode; }
  // The name of the failed call ("connect", "recv", ...), empty for the other messages.
  const std::string& API() const { return FAPI; }

 private:
  int32_t FErrorCode;
  std::string FAPI;
};

// The messages of the exception besides the failed-call format.
inline constexpr const char* SOCKET_NO_ADDRESS = "No socket address specified";
inline constexpr const char* SOCKET_LISTEN_OPEN = "Cannot listen on an open socket";
inline constexpr const char* SOCKET_ALREADY_OPEN = "Socket already open";
inline constexpr const char* SOCKET_CANNOT_CREATE = "Cannot create new socket";
inline constexpr const char* SOCKET_OPEN_CHANGE = "Cannot perform this operation when the socket is open";

// Socket error numbers the layer reports itself.
inline constexpr int32_t NORVEX_SOCKET_ETIMEDOUT = 10060;
inline constexpr int32_t NORVEX_SOCKET_EADDRNOTAVAIL = 10049;

// The socket error number for a native errno; an errno without an entry comes back unchanged.
int32_t SocketErrorNumber(int32_t nativeError);
// The errno behind a socket error number (the reverse of the table); a number without an entry comes back unchanged.
int32_t NativeSocketError(int32_t socketError);

// Raises "Socket error: <text> (<number>), on API '<api>'" for a socket error number, the text being the
// operating system's message for the errno behind it. Leaves the number for the calling thread's next engine
// error, except for "send" and "recv".
[[noreturn]] void RaiseSocketError(int32_t socketError, const std::string& api);

// poll, retried after an interruption with the time left; a negative timeout waits without limit. poll's result.
int SocketPoll(pollfd* fds, nfds_t count, int32_t timeout);

enum TNORVEXSocketEvent : uint8_t {
  seConnecting = 0,
  seConnect = 1,
  seDisconnect = 2,
  seListen = 3,
  seAccept = 4,
};

enum TNORVEXSocketError : uint8_t {
  eeGeneral = 0,
  eeSend = 1,
  eeReceive = 2,
  eeConnect = 3,
  eeDisconnect = 4,
  eeAccept = 5,
};

class TNORVEXSocketWrapper;

// (sender, wrapper, event)
using TNORVEXSocketEventHandler =
    std::function<void(TNORVEXBaseObject* sender, TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event)>;
// (sender, wrapper, kind, error number): a handler that sets the number to 0 suppresses the exception.
using TNORVEXSocketErrorHandler = std::function<void(TNORVEXBaseObject* sender, TNORVEXSocketWrapper* wrapper,
                                                     TNORVEXSocketError kind, int32_t& errorCode)>;

// The default time (ms) a connect may take, and a send may wait for room, before it fails with 10060.
inline constexpr int32_t NORVEX_DEFAULT_CONNECT_TIMEOUT = 15000;

// One socket. Send, receive, disconnect and the address queries are serialised by the wrapper's section.
class TNORVEXSocketWrapper : public TNORVEXHandleObject {
 public:
  // With a handle (an accepted connection) the wrapper is connected at once; with -1 it holds no socket.
  explicit TNORVEXSocketWrapper(int socket = -1);
  // Closes a socket still held, without events.
  ~TNORVEXSocketWrapper() override;

  // Client connect: refuses "Socket already open" when connected; a host name wins over an address and a
  // service name over the port; neither host nor address raises "No socket address specified". An address of
  // 0 (a host name that does not resolve, or "0.0.0.0") is refused with 10049 on "connect" rather than letting
  // Linux reach the local host. Any failure after the socket was made disconnects it and raises again.
  void Open(const std::string& host, const std::string& address, bool noDelay, int32_t connectTimeout,
            int32_t port, const std::string& service);
  // Listening socket: as Open, except that neither host nor address binds every local address; the address is
  // reusable at once (a previous listener's connections in TIME_WAIT do not block it). A host name that does not
  // resolve is refused with 10049 on "bind" rather than binding every address.
  virtual void Listen(const std::string& host, const std::string& address, bool noDelay, int32_t port,
                      const std::string& service);
  // The next accepted handle, or -1 on failure.
  virtual int Accept();
  // Non-blocking connect to the resolved address within the timeout (ms); see WaitForConnect.
  virtual void Connect(int32_t connectTimeout, bool noDelay);
  // When there is a socket: event seDisconnect, close it, forget handle and address, not connected.
  virtual void Disconnect();
  void Close() { Disconnect(); }

  virtual void Event(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event);
  virtual void Error(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode);

  // One send: the bytes taken, 0 when not connected. A send that finds no room waits for it at most the send
  // timeout, each time it waits (a peer that reads nothing cannot hold the caller for ever); running out fails
  // with 10060. A failure reports eeSend through Error, disconnects and raises on "send", unless the handler
  // set the number to 0: then the answer is -1.
  int32_t SendBuffer(const void* buffer, int32_t count);
  // One receive: the bytes delivered, 0 when not connected or when the peer has closed (the wrapper stays
  // connected until its owner disconnects). Failures as SendBuffer, with eeReceive and "recv".
  int32_t ReceiveBuffer(void* buffer, int32_t count);
  // True when the socket becomes readable (data, or a closed connection) within the timeout (ms).
  bool WaitForData(int32_t timeout);
  // Waits for a connect started non-blocking: nothing within the timeout (ms) raises 10060 on "connect"; a
  // failed connect raises its pending error on "connect" (reading it may raise on "getsockopt").
  void WaitForConnect(int32_t timeout);

  // From now on the connection's bytes pass through the TLS stream (its handshake done): sends, receives and
  // waits as above, with the same errors. Closing sends the close alert when it can.
  void AttachTls(std::unique_ptr<TNORVEXTlsStream> stream);
  bool TlsActive() const { return FTls != nullptr; }
  // True when bytes already taken from the descriptor wait inside the TLS stream: a poll on the descriptor
  // does not show them, so a reader that waits for it must look here first.
  bool HasPendingData() const;
  // Sends all the bytes without ever waiting for room (through the TLS stream when there is one): false when
  // the descriptor did not take them at once or the connection failed. For small replies whose peer waits.
  bool SendWithoutWaiting(const void* buffer, int32_t count);

  // From another thread: breaks the owner out of a blocked receive, send or wait. The owner's call then fails
  // or sees the end of the connection and the owner closes the handle. Safe at any time.
  void ShutdownSocket();

  // Empty, 0 or -1 without a socket.
  std::string GetLocalAddress();
  std::string GetLocalHost();
  int32_t GetLocalPort();
  // A failing peer query raises on "getpeername".
  std::string GetRemoteAddress();
  // The peer's host name by reverse lookup; empty when it has none.
  std::string GetRemoteHost();
  int32_t GetRemotePort();

  // The first IPv4 address of the name (network byte order), 0 when it cannot be resolved.
  static uint32_t LookupName(const std::string& name);
  // The TCP port of the service, 0 when unknown.
  static int32_t LookupService(const std::string& service);

  void SetBlocking();
  void SetNonBlocking();
  void SetNoDelay();
  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  int Socket() const { return FSocket.load(); }
  bool Connected() const { return FConnected.load(); }
  bool NoDelaySet() const { return FNoDelaySet; }
  int32_t LastErrorCode() const { return FLastErrorCode; }

  int32_t SendTimeout() const { return FSendTimeout.load(); }
  void SetSendTimeout(int32_t value) { FSendTimeout = value; }

  void SetOnSocketEvent(TNORVEXSocketEventHandler handler) { FOnSocketEvent = std::move(handler); }
  void SetOnErrorEvent(TNORVEXSocketErrorHandler handler) { FOnErrorEvent = std::move(handler); }

 protected:
  // Makes the stream socket; "Cannot create new socket" on failure.
  void CreateSocket();
  // Closes and forgets the handle, without events; true when there was one.
  bool CloseHandle(int& closeError);
  // Reports a send or receive failure, disconnects, raises unless the handler cleared the number.
  int32_t TransferFailed(TNORVEXSocketError kind, int32_t nativeError, const char* api);

  std::atomic<int> FSocket{-1};
  std::atomic<bool> FConnected{false};
  sockaddr_in FAddr{};
  TNORVEXCriticalSection FSocketSection;
  int32_t FLastErrorCode = 0;
  bool FNoDelaySet = false;
  std::atomic<int32_t> FSendTimeout{NORVEX_DEFAULT_CONNECT_TIMEOUT};
  TNORVEXSocketEventHandler FOnSocketEvent;
  TNORVEXSocketErrorHandler FOnErrorEvent;

 private:
  // The connection's TLS, when it has one; used and freed by the owner only.
  std::unique_ptr<TNORVEXTlsStream> FTls;
  // Guards the handle's number against reuse between a foreign thread's shutdown and the owner's close.
  std::mutex FHandleLock;
};

// The wrapper of a client socket.
class TNORVEXClientSocketWrapper : public TNORVEXSocketWrapper {
 public:
  TNORVEXClientSocketWrapper() : TNORVEXSocketWrapper(-1) {}
};

}  // namespace norvex
