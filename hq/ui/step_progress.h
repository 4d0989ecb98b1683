#pragma once

#include <QElapsedTimer>
#include <QFrame>

#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace norvex {

// The progress line of a window's long step: hidden while the step is short, shown with the share done and a
// Cancel button once the step has run past ShowAfter() (two seconds). While it shows, each report lets the
// event loop run so that the line paints and Cancel answers; every other mouse and key input of the program
// waits until the step is over, so nothing can start another step or close the window underneath this one.
class TStepProgress : public QFrame {
 public:
  explicit TStepProgress(QWidget* parent);

  // Starts timing a step; the line stays hidden and Cancelled() false.
  void Begin();
  // The share done (0-100): shows the line once the step has run past ShowAfter(); true when the user pressed
  // Cancel.
  bool Report(uint16_t percentDone);
  // Ends the step: the line hides unless `note` is given, which the line then shows without Cancel until the
  // next step begins.
  void End(const QString& note = QString());
  bool Cancelled() const { return FCancelled; }
  bool Running() const { return FRunning; }

  // How long a step runs before its line shows (milliseconds; tests set it shorter).
  static int ShowAfter();
  static void SetShowAfter(int milliseconds);

  QPushButton* CancelButton() const { return FCancel; }
  QLabel* Text() const { return FText; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* FText;
  QProgressBar* FBar;
  QPushButton* FCancel;
  QElapsedTimer FTimer;
  bool FRunning = false;
  bool FCancelled = false;
};

}  // namespace norvex
