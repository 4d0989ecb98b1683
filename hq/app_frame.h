#pragma once

#include <QColor>
#include <QFrame>
#include <QMainWindow>

#include <string>
#include <vector>

#include "hq/center_framework.h"

class QButtonGroup;
class QLabel;
class QMenuBar;
class QStatusBar;
class QToolButton;

namespace norvex {

// A colour as the desktop platform writes it: one integer, blue in the high byte, red in the low
// (2238113 is red 161, green 38, blue 34).
QColor FromTColor(int color);
int ToTColor(const QColor& color);

// The navigation panel: its design-time panels keep to its top and bottom edges as it grows.
class TNavigationPanel : public QFrame {
 public:
  explicit TNavigationPanel(QWidget* parent) : QFrame(parent) {}
  // Keeps the widget at the panel's bottom edge, the full width.
  void KeepAtBottom(QWidget* widget) { FBottom.push_back(widget); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QWidget*> FBottom;
};

// The base of the main window: a navigation panel on the left (a corner panel on top, the date panel at the
// bottom, the centre's navigation list between them), on the right the menu bar, the centre caption and the
// centres' windows, and the status bar.
class TformAppFrame : public QMainWindow {
 public:
  explicit TformAppFrame(QWidget* parent = nullptr);
  ~TformAppFrame() override;

  // MainCaption + TagCaption is the caption label's text.
  const std::string& MainCaption() const { return FMainCaption; }
  void SetMainCaption(const std::string& text);
  const std::string& TagCaption() const { return FTagCaption; }
  void SetTagCaption(const std::string& text);
  // Reads empty; a value set is ignored.
  std::string SubCaption() const { return std::string(); }
  void SetSubCaption(const std::string&) {}
  int BannerColor() const { return FBannerColor; }
  // The caption panel's glow and the caption label's font colour.
  void SetBannerColor(int color);
  void SetHeaderButtonColor(int color) { FHeaderButtonColor = color; }
  void SetButtonTextColor(int color) { FButtonTextColor = color; }
  void SetTopPanelColor(int color);
  void SetCornerPanelColor(int color);
  void SetNavagationPanelColorStart(int color);
  void SetNavagationPaneColorEnd(int color);
  void SetDatePanelColor(int color);
  void ChangeApplicationCenter(int color, const std::string& caption) {
    SetBannerColor(color);
    SetSubCaption(caption);
  }
  void AddCenterButton() {}
  void InitApplicationCenterFrame() {}

  // Rebuilds the navigation list from the actions (none: the list is emptied). Buttons for actions with a
  // handler, a 6-pixel gap for a handler-less " ", a heading label for any other handler-less action.
  void SetSubActions(TActionList* actions);

  TNavigationPanel* panelNavagation = nullptr;
  QFrame* CirclePanel3 = nullptr;
  QFrame* panelDate = nullptr;
  QLabel* labDate1 = nullptr;
  QLabel* labDate2 = nullptr;
  QFrame* panelRight = nullptr;
  QFrame* panelButtons = nullptr;
  QFrame* panelCaption = nullptr;
  QLabel* labMainCaption = nullptr;
  QStatusBar* MainStatusBar = nullptr;

 protected:
  std::string FMainCaption;
  std::string FTagCaption;
  int FBannerColor = 0;
  int FHeaderButtonColor = 0;
  int FButtonTextColor = 0;
  int FNavagationPanelColorStart = 0;
  int FNavagationPanelColorEnd = 0;
  int FCornerPanelColor = 0;
  int FTopPanelColor = 0;
  int FDatePanelColor = 0;
  int FNavPanelTopOffset = 81;

 private:
  void UpdateCaption();
  // The labels and buttons SetSubActions made (owned by the navigation panel, unlike its design-time panels).
  std::vector<QWidget*> FNavigationItems;
  std::vector<QButtonGroup*> FButtonGroups;
};

}  // namespace norvex
