#pragma once

#include <QAction>
#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace norvex {

// An action of the menu bar or of a centre's navigation list. OnExecute is its execute handler; an action
// without one is a heading (or, with the caption " ", a gap) in the navigation panel. GroupIndex above 0 makes
// the actions sharing it a radio group.
class TCenterAction : public QAction {
 public:
  explicit TCenterAction(const QString& caption, QObject* owner = nullptr);

  std::function<void()> OnExecute;
  int GroupIndex = 0;
  bool HasHandler() const { return static_cast<bool>(OnExecute); }
  // Runs the handler (guarded: no exception leaves it).
  void Execute();
};

// The actions a centre shows in the navigation panel for one of its windows, in order.
class TActionList : public QObject {
 public:
  explicit TActionList(QObject* owner = nullptr) : QObject(owner) {}
  // Makes an action owned by the list and appends it.
  TCenterAction* Add(const QString& caption, std::function<void()> onExecute = nullptr, int groupIndex = 0);
  // The same, placed at the position (counted from 0; past the end: appended).
  TCenterAction* Insert(size_t position, const QString& caption, std::function<void()> onExecute = nullptr,
                        int groupIndex = 0);
  const std::vector<TCenterAction*>& Actions() const { return FActions; }

 private:
  std::vector<TCenterAction*> FActions;
};

// The interface every centre implements, in this order.
class ICustomCenterPlugin {
 public:
  virtual ~ICustomCenterPlugin() = default;
  // The centre's title; also the name GoToCenter finds it by.
  virtual std::string GetCenterTitle() = 0;
  // The widget the centre embeds its windows in (the main window's right panel).
  virtual void SetParentFrame(QWidget* frame) = 0;
  virtual std::string GetPassString() = 0;
  virtual void SetPassString(const std::string& text) = 0;
  // Whether the centre's menu action is visible.
  virtual bool GetCenterVisible() = 0;
  virtual void SetCenterVisible(bool visible) = 0;
  // Brings the centre up: its current window, or its main window when it has none.
  virtual void ShowCurrentChild(QObject* sender) = 0;
  // A value to look for (a record key) and its field, handed over before ShowCurrentChild.
  virtual void PassFindInfomation(const std::string& findValue, const std::string& findField) = 0;
};

// The slots of the main window's menu bar: 0 a " " item, 1 to 8 the centres (Home, Stores, Import Batch,
// Financials, Orders, Staff, Reports, Tools), 9 a hidden item, 10 Help, 11 Exit. Each holder puts its action into
// its own slot; the menu bar shows the slots in order.
class TActionManager : public QObject {
 public:
  static constexpr int kItemCount = 12;
  explicit TActionManager(QObject* owner = nullptr) : QObject(owner) {}
  void SetItem(int index, QAction* action);
  QAction* Item(int index) const { return index >= 0 && index < kItemCount ? FItems[index] : nullptr; }
  // Called whenever a slot changes (the main window rebuilds its menu bar).
  std::function<void()> OnChange;

 private:
  QAction* FItems[kItemCount] = {};
};

}  // namespace norvex
