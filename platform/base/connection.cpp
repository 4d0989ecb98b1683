/*
 * Runs the connect and disconnect sequences around the steps that descendants supply, asking
 * GetConnected for the current state. A value set during loading waits in FStreamedConnected until
 * Loaded applies it.
 */
#include "platform/base/connection.h"

#include <algorithm>

namespace norvex {

void TCustomConnection::SetConnected(bool value) {
  if (Loading()) {
    FStreamedConnected = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (FBeforeConnect) FBeforeConnect(this);
    DoConnect();
    if (FAfterConnect) FAfterConnect(this);
  } else {
    if (FBeforeDisconnect) FBeforeDisconnect(this);
    DoDisconnect();
    if (FAfterDisconnect) FAfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) SetConnected(true);
}

void TCustomConnection::RegisterClient(TComponent* client, std::function<void()> close) {
  // Registering again replaces the old close function and moves the client to the end, so it is
  // never listed twice.
  UnRegisterClient(client);
  FClients.push_back({client, std::move(close)});
}

void TCustomConnection::UnRegisterClient(TComponent* client) {
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [client](const TClient& c) { return c.Client == client; }),
                 FClients.end());
}

void TCustomConnection::CloseDataSets() {
  // A closing data set may unregister itself, or others: walk by index from the end.
  for (size_t i = FClients.size(); i > 0; --i) {
    // One close may remove several entries: if three shrink to one, position 2 is skipped.
    if (i > FClients.size()) continue;
    // A copy, because the call may erase the entry that holds the function.
    std::function<void()> close = FClients[i - 1].Close;
    if (close) close();
  }
}

}  // namespace norvex
