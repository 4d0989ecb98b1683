#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"

namespace norvex {

// One row of the session list: the user data of one engine session, made by its connect event.
struct TSessionItem : TNORVEXBaseObject {
  bool FConnected = false;
  bool FEncrypted = false;
  std::string FUserName;
  std::string FAddress;
  double FCreatedOn = 0;
  int FListItem = -1;  // the row last drawn for it
};

enum TDisplayActionType { atConnect = 0, atDisconnect = 1, atReconnect = 2, atLogin = 3, atLogout = 4 };

// One session event waiting for the main thread. A connect item owns its new TSessionItem until the drain puts
// it into the list, so an item never drained is freed with the queue.
struct TSessionDisplayItem {
  TDisplayActionType FActionType = atConnect;
  bool FNewEncrypted = false;
  std::string FNewUserName;
  std::string FNewAddress;
  double FNewCreatedOn = 0;
  TSessionItem* FSessionItem = nullptr;
  std::unique_ptr<TSessionItem> FNewSessionItem;
};

// What a row shows: caption, picture (0 connected, 1 connected and encrypted, 2 disconnected) and sub-items.
struct TSessionRow {
  std::string Caption;
  int Picture = 0;
  std::string Address;
  std::string CreatedOn;
};

// What the drain tells the window while it is visible.
struct TSessionListView {
  std::function<bool()> Visible;
  std::function<void(int rowCount)> SetRowCount;
  std::function<void(int first, int last)> RedrawRows;
  std::function<void()> ShowSessionCounts;
};

// The session list's data: the rows, their totals and the queue of session events. The engine's worker
// threads only make items and append them under DisplayQueueSection (QueueDisplayItem); everything else runs
// on the main thread.
class TSessionList {
 public:
  TSessionList() = default;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Worker threads. Returns true when the queue was empty before: the caller then posts one drain.
  bool QueueDisplayItem(std::unique_ptr<TSessionDisplayItem> item);

  // Main thread: applies every queued item, oldest first. The items are taken out under the lock and applied
  // after it, in order, so that a worker thread never waits for the window.
  void DrainDisplayQueue(const TSessionListView& view);

  // Main thread.
  int32_t TotalSessions() const { return FTotalSessions; }
  int32_t TotalConnectedSessions() const { return FTotalConnectedSessions; }
  // Row i of the list; an empty row at or beyond TotalSessions. Remembers the row in the item.
  TSessionRow FillSessionListItem(int index);

  size_t QueuedCount();

 private:
  void Apply(TSessionDisplayItem& item, const TSessionListView& view);

  std::recursive_mutex FDisplayQueueSection;
  std::deque<std::unique_ptr<TSessionDisplayItem>> FDisplayQueue;
  std::vector<std::unique_ptr<TSessionItem>> FSessionsList;
  int32_t FTotalSessions = 0;
  int32_t FTotalConnectedSessions = 0;
};

// The text parts of the session events, cut to 255 characters.
std::string CutTo255(const std::string& text);

}  // namespace norvex
