#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <string>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace norvex {

// A bar of three buttons that put today's date, the current time, or both into a notes memo at its caret.
// The memo gets the bar's pop-up menu (F7, F8, F9). The text goes through a hidden edit and the clipboard, so
// the clipboard holds it afterwards.
class TframeInsertDateTime : public QFrame {
 public:
  explicit TframeInsertDateTime(QWidget* parent = nullptr);

  void SetMemoControl(QPlainTextEdit* memo);
  QPlainTextEdit* MemoControl() const { return FMemo.data(); }
  QMenu* PopupMenu() const { return FPopup; }

  void InsertDate();
  void InsertTime();
  void InsertDateAndTime();

  // The local time the bar writes (tests replace it; by default the computer's clock).
  std::function<double()> Now;

  QToolButton* ButtonDate = nullptr;
  QToolButton* ButtonTime = nullptr;
  QToolButton* ButtonDateTime = nullptr;

 private:
  void Insert(const std::string& text);

  QPointer<QPlainTextEdit> FMemo;
  QLineEdit* FHidden = nullptr;
  QMenu* FPopup = nullptr;
};

}  // namespace norvex
