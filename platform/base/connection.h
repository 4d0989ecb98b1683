#pragma once

#include <functional>
#include <vector>

#include "platform/base/component.h"

namespace norvex {

// A component that connects to a data source: Connected runs BeforeConnect, DoConnect, AfterConnect (and the
// same around DoDisconnect), and the data sets that use the connection register with it.
class TCustomConnection : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TCustomConnection* sender)>;

  explicit TCustomConnection(TComponent* owner) : TComponent(owner) {}

  bool Connected() { return GetConnected(); }
  // Nothing when the value is current; while the component is read from a form the value is only kept.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  void SetBeforeConnect(TNotifyEvent handler) { FBeforeConnect = std::move(handler); }
  void SetAfterConnect(TNotifyEvent handler) { FAfterConnect = std::move(handler); }
  void SetBeforeDisconnect(TNotifyEvent handler) { FBeforeDisconnect = std::move(handler); }
  void SetAfterDisconnect(TNotifyEvent handler) { FAfterDisconnect = std::move(handler); }

  // Data sets using the connection, each with how it is closed when the connection goes.
  void RegisterClient(TComponent* client, std::function<void()> close);
  void UnRegisterClient(TComponent* client);
  int DataSetCount() const { return static_cast<int>(FClients.size()); }
  TComponent* GetDataSet(int index) const { return FClients.at(static_cast<size_t>(index)).Client; }
  // Closes every registered data set, the last one first, until none is left open.
  void CloseDataSets();

 protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  void Loaded() override;
  bool StreamedConnected() const { return FStreamedConnected; }

 private:
  struct TClient {
    TComponent* Client;
    std::function<void()> Close;
  };
  std::vector<TClient> FClients;
  bool FStreamedConnected = false;
  TNotifyEvent FBeforeConnect;
  TNotifyEvent FAfterConnect;
  TNotifyEvent FBeforeDisconnect;
  TNotifyEvent FAfterDisconnect;
};

}  // namespace norvex
