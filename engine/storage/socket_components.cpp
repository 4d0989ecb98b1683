/*
 * Keeps a socket component's settings and open state in step with its wrapper. Opening and closing
 * go down to the wrapper, and the wrapper's events come back through the hooks into Event, which
 * updates FOpened and then calls the owner's handler. A disconnect the wrapper makes by itself
 * therefore changes the component's state as well. The setters compare first and check for an open
 * socket second, so setting an equal value is allowed at any time.
 */
#include "engine/storage/socket_components.h"

#include <strings.h>

namespace norvex {

namespace {

bool SameAsciiText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void TNORVEXCustomSocket::CheckClosed() const {
  if (FOpened) throw ENORVEXSocketException(SOCKET_OPEN_CHANGE);
}

void TNORVEXCustomSocket::SetPort(int32_t value) {
  if (value == FPort) return;
  CheckClosed();
  FPort = value;
}

void TNORVEXCustomSocket::SetAddress(const std::string& value) {
  // A value that differs only in case counts as equal, so the spelling already stored stays.
  if (SameAsciiText(value, FAddress)) return;
  CheckClosed();
  FAddress = value;
}

void TNORVEXCustomSocket::SetHost(const std::string& value) {
  if (SameAsciiText(value, FHost)) return;
  CheckClosed();
  FHost = value;
}

void TNORVEXCustomSocket::SetService(const std::string& value) {
  if (SameAsciiText(value, FService)) return;
  CheckClosed();
  FService = value;
}

void TNORVEXCustomSocket::SetConnectTimeout(int32_t value) {
  if (value == FConnectTimeout) return;
  CheckClosed();
  FConnectTimeout = value;
}

void TNORVEXCustomSocket::Event(TNORVEXSocketWrapper* wrapper, TNORVEXSocketEvent event) {
  switch (event) {
    case seConnecting:
      if (FOnConnecting) FOnConnecting(this, wrapper);
      break;
    case seConnect:
      // The state changes before the handler runs, so a handler that asks Opened sees the new
      // state. The same holds for disconnect and listen.
      FOpened = true;
      if (FOnConnect) FOnConnect(this, wrapper);
      break;
    case seDisconnect:
      FOpened = false;
      if (FOnDisconnect) FOnDisconnect(this, wrapper);
      break;
    case seListen:
      FOpened = true;
      if (FOnListen) FOnListen(this, wrapper);
      break;
    case seAccept:
      if (FOnAccept) FOnAccept(this, wrapper);
      break;
  }
}

void TNORVEXCustomSocket::Error(TNORVEXSocketWrapper* wrapper, TNORVEXSocketError kind, int32_t& errorCode) {
  // The code is passed by reference, so a handler can change what the wrapper does next.
  if (FOnError) FOnError(this, wrapper, kind, errorCode);
}

void TNORVEXCustomSocket::HookWrapper(TNORVEXSocketWrapper& wrapper) {
  // The hooks capture this component, so they must be cleared or the wrapper destroyed before the
  // component goes.
  wrapper.SetOnSocketEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper* w, TNORVEXSocketEvent event) {
    Event(w, event);
  });
  wrapper.SetOnErrorEvent([this](TNORVEXBaseObject*, TNORVEXSocketWrapper* w, TNORVEXSocketError kind,
                                 int32_t& errorCode) { Error(w, kind, errorCode); });
}

TNORVEXClientSocket::TNORVEXClientSocket() : FClientSocketWrapper(std::make_unique<TNORVEXClientSocketWrapper>()) {
  HookWrapper(*FClientSocketWrapper);
}

TNORVEXClientSocket::~TNORVEXClientSocket() {
  // Quietly: the component's events must not reach an owner that is going away.
  FClientSocketWrapper->SetOnSocketEvent(nullptr);
  FClientSocketWrapper->SetOnErrorEvent(nullptr);
  try {
    FClientSocketWrapper->Disconnect();
  } catch (...) {
    // A destructor cannot raise; the handle is gone whatever close reported.
  }
}

void TNORVEXClientSocket::DoOpen(bool open, bool noDelay) {
  if (open == FOpened) return;
  if (open) {
    // Set before Open, so that the first send already has its limit.
    FClientSocketWrapper->SetSendTimeout(FConnectTimeout);
    FClientSocketWrapper->Open(FHost, FAddress, noDelay, FConnectTimeout, FPort, FService);
  } else {
    FClientSocketWrapper->Disconnect();
  }
}

}  // namespace norvex
