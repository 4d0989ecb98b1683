#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "hq/center_framework.h"

namespace norvex {

// What every centre shares: a never-shown object that keeps the windows it made (each embedded in the parent
// frame), the one in front and its menu action, registered with the services under its title. A centre's own
// commands run as queued calls (PostCenterCommand), after the action that asked for them has returned.
class TCustomCenter : public QObject, public ICustomCenterPlugin {
 public:
  explicit TCustomCenter(const std::string& title, QObject* owner);
  ~TCustomCenter() override;

  std::string GetCenterTitle() override { return FCenterTitle; }
  void SetCenterTitle(const std::string& title) { FCenterTitle = title; }
  void SetParentFrame(QWidget* frame) override { FParentFrame = frame; }
  QWidget* ParentFrame() const { return FParentFrame; }
  std::string GetPassString() override { return FPassString; }
  void SetPassString(const std::string& text) override { FPassString = text; }
  bool GetCenterVisible() override;
  void SetCenterVisible(bool visible) override;
  void ShowCurrentChild(QObject* sender) override;
  void PassFindInfomation(const std::string&, const std::string&) override {}

  // Shows the child, gives it the focus and puts its caption and navigation list up.
  void ShowChild(int index);
  // The first child whose caption is the title exactly (letter case counts), else -1.
  int FindChildByTitle(const std::string& title) const;
  // Appends a window the centre made, embedding it in the parent frame; returns its index.
  int AddChild(QWidget* child);
  const std::vector<QPointer<QWidget>>& ChildForms() const { return FChildForms; }
  int CurrentChild() const { return FCurrentChild; }

  // Makes the centre's menu action (owned by the parent frame) and puts it into the menu bar's slot.
  TCenterAction* MakeMenuAction(TActionManager* manager, int item);
  TCenterAction* MenuAction() const { return FMenuAction; }

  // Queues the command; ApplicationCommand runs it once the caller has returned.
  void PostCenterCommand(int command);

 protected:
  // Brings up the centre's main window when it has no current one.
  virtual void ShowCenterMainWindow() = 0;
  // Puts the child in front of the frame's other windows, gives it the focus and makes it the current one; false
  // when there is no such child.
  bool BringUpChild(int index);
  // The navigation list shown with a child (none by default).
  virtual TActionList* ActionsFor(int index) { return nullptr; }
  virtual void ApplicationCommand(int command) {}

  std::string FCenterTitle;
  QPointer<QWidget> FParentFrame;
  std::string FPassString;
  std::vector<QPointer<QWidget>> FChildForms;
  int FCurrentChild = -1;
  QPointer<TCenterAction> FMenuAction;
};

// Puts a centre's window into the parent frame, below what is there, taking the free height.
void EmbedChildWindow(QWidget* parentFrame, QWidget* child);

}  // namespace norvex
