/*
 * Gives the menu bar and the navigation lists their actions. A Qt trigger and a direct Execute
 * call take the same guarded path to the handler, lists own their actions as Qt children while
 * keeping display order apart, and menu slots empty themselves when their action is destroyed.
 */
#include "hq/center_framework.h"

#include <algorithm>

#include "platform/qt/slot_guard.h"

namespace norvex {

TCenterAction::TCenterAction(const QString& caption, QObject* owner) : QAction(caption, owner) {
  connect(this, &QAction::triggered, this, [this] { Execute(); });
}

void TCenterAction::Execute() {
  if (OnExecute) GuardSlot(OnExecute);
}

TCenterAction* TActionList::Add(const QString& caption, std::function<void()> onExecute, int groupIndex) {
  auto* action = new TCenterAction(caption, this);
  action->OnExecute = std::move(onExecute);
  action->GroupIndex = groupIndex;
  FActions.push_back(action);
  return action;
}

TCenterAction* TActionList::Insert(size_t position, const QString& caption, std::function<void()> onExecute,
                                   int groupIndex) {
  TCenterAction* action = Add(caption, std::move(onExecute), groupIndex);
  // Add has just put the action at the end, so it comes off before being placed. With 3 actions
  // there, position 1 makes it second and position 9 is cut to 3, the end.
  FActions.pop_back();
  FActions.insert(FActions.begin() + static_cast<std::ptrdiff_t>(std::min(position, FActions.size())), action);
  return action;
}

void TActionManager::SetItem(int index, QAction* action) {
  if (index < 0 || index >= kItemCount) return;
  FItems[index] = action;
  if (action != nullptr) {
    // A slot never keeps an action that is gone.
    connect(action, &QObject::destroyed, this, [this, index, action] {
      // The slot may hold a newer action by now, which must stay.
      if (FItems[index] == action) {
        FItems[index] = nullptr;
        if (OnChange) OnChange();
      }
    });
  }
  if (OnChange) OnChange();
}

}  // namespace norvex
