#pragma once

#include <QColor>
#include <QDialog>

#include <string>

class QFrame;
class QPushButton;

namespace norvex {

class TformChildList;

// "Sub Center": the list of category matches in the shared list window beside a panel of buttons, shown
// modally. New (F8), Edit (F9) and Delete open the match dialog and refresh the list; "&Close List" closes.
class TformSubCenter : public QDialog {
 public:
  // The panel's colour.
  static QColor PanelColour();

  explicit TformSubCenter(QWidget* owner);

  // Sets the list up, runs its query landing on the start value and shows the window.
  void Run(const std::string& startValue);

  void NewMatch();
  void EditMatch();
  void DeleteMatch();
  void FindMatch();
  void CustomizeView();

  TformChildList* List = nullptr;
  QFrame* pnlButtons = nullptr;
  QPushButton* btnNew = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnFind = nullptr;
  QPushButton* btnCustomize = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace norvex
