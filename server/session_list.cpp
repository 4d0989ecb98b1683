/*
 * Carries session events from the threads that raise them to the rows a window shows.
 * QueueDisplayItem appends an event under the queue's lock; DrainDisplayQueue takes the whole
 * batch and passes each item to Apply, which changes the rows and totals and calls the view only
 * while it is visible. FillSessionListItem turns a row into display text. The lock covers the
 * queue alone, so rows and totals must stay on one thread.
 */
#include "server/session_list.h"

#include <algorithm>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"

namespace norvex {

// A text of 300 characters keeps its first 255; a shorter or empty one comes back whole, since
// position 0 is valid for substr even then.
std::string CutTo255(const std::string& text) { return text.substr(0, 255); }

bool TSessionList::QueueDisplayItem(std::unique_ptr<TSessionDisplayItem> item) {
  std::lock_guard<std::recursive_mutex> lock(FDisplayQueueSection);
  // Must be read before the push: three events queued ahead of one drain return true, false,
  // false, so one drain is posted for the three.
  const bool wasEmpty = FDisplayQueue.empty();
  FDisplayQueue.push_back(std::move(item));
  return wasEmpty;
}

size_t TSessionList::QueuedCount() {
  std::lock_guard<std::recursive_mutex> lock(FDisplayQueueSection);
  return FDisplayQueue.size();
}

void TSessionList::DrainDisplayQueue(const TSessionListView& view) {
  std::deque<std::unique_ptr<TSessionDisplayItem>> items;
  {
    std::lock_guard<std::recursive_mutex> lock(FDisplayQueueSection);
    // The swap leaves the queue empty, so an event queued while this batch is being applied
    // returns true again and gets its own drain.
    items.swap(FDisplayQueue);
  }
  for (std::unique_ptr<TSessionDisplayItem>& item : items) Apply(*item, view);
}

void TSessionList::Apply(TSessionDisplayItem& item, const TSessionListView& view) {
  // An unset Visible counts as hidden. The other callbacks are called unchecked, so a view that
  // can be visible must set them too.
  const bool visible = view.Visible && view.Visible();
  TSessionItem* session = item.FSessionItem;
  auto redrawItsRow = [&] {
    if (!visible) return;
    const auto at = std::find_if(FSessionsList.begin(), FSessionsList.end(),
                                 [&](const std::unique_ptr<TSessionItem>& s) { return s.get() == session; });
    // The row is searched for by pointer because a logout shifts the rows behind it; a stored
    // index could be stale.
    if (at != FSessionsList.end()) {
      const int row = static_cast<int>(at - FSessionsList.begin());
      view.RedrawRows(row, row);
    }
  };
  switch (item.FActionType) {
    case atConnect:
      session->FConnected = true;
      session->FEncrypted = item.FNewEncrypted;
      session->FUserName.clear();
      session->FAddress = item.FNewAddress;
      session->FCreatedOn = item.FNewCreatedOn;
      // Moving the pointer into the list leaves the object where it is, so the address held by
      // later events stays valid.
      FSessionsList.push_back(std::move(item.FNewSessionItem));
      ++FTotalSessions;
      ++FTotalConnectedSessions;
      if (visible) {
        view.SetRowCount(FTotalSessions);
        view.RedrawRows(FTotalSessions - 1, FTotalSessions - 1);
        view.ShowSessionCounts();
      }
      break;
    case atDisconnect:
      session->FConnected = false;
      session->FAddress = item.FNewAddress;
      --FTotalConnectedSessions;
      redrawItsRow();
      if (visible) view.ShowSessionCounts();
      break;
    case atReconnect:
      session->FConnected = true;
      session->FEncrypted = item.FNewEncrypted;
      session->FAddress = item.FNewAddress;
      ++FTotalConnectedSessions;
      redrawItsRow();
      if (visible) view.ShowSessionCounts();
      break;
    case atLogin:
      session->FUserName = item.FNewUserName;
      redrawItsRow();
      break;
    case atLogout: {
      const auto at = std::find_if(FSessionsList.begin(), FSessionsList.end(),
                                   [&](const std::unique_ptr<TSessionItem>& s) { return s.get() == session; });
      if (at == FSessionsList.end()) break;
      const int index = static_cast<int>(at - FSessionsList.begin());
      --FTotalSessions;
      // A session that dropped earlier has already left the connected count. This must read the
      // session before erase frees it.
      if (session->FConnected) --FTotalConnectedSessions;
      FSessionsList.erase(at);
      if (visible) {
        view.SetRowCount(FTotalSessions);
        // Rows behind the erased one move up: taking row 1 of 4 leaves 3 rows and redraws 1 to 2.
        // Taking the last row needs no redraw.
        if (index < FTotalSessions) view.RedrawRows(index, FTotalSessions - 1);
        view.ShowSessionCounts();
      }
      break;
    }
  }
}

TSessionRow TSessionList::FillSessionListItem(int index) {
  TSessionRow row;
  if (index < 0 || index >= FTotalSessions || index >= static_cast<int>(FSessionsList.size())) return row;
  TSessionItem& session = *FSessionsList[index];
  session.FListItem = index;
  row.Caption = session.FUserName.empty() ? "N/A" : session.FUserName;
  if (session.FConnected) {
    row.Picture = session.FEncrypted ? 1 : 0;
    row.Address = session.FAddress;
  } else {
    row.Picture = 2;
    row.Address = "Disconnected (" + session.FAddress + ")";
  }
  row.CreatedOn = FormatDateTime("c", FloatToDateTime(session.FCreatedOn));
  return row;
}

}  // namespace norvex
