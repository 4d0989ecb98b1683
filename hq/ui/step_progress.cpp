/*
 * Shows the progress of a long step and lets the user cancel it while other input is held back.
 * The step calls Begin, then Report repeatedly until it is done or Report gives true, then End.
 * Report handles waiting events itself, so a click on Cancel is noticed during such a call.
 */
#include "hq/ui/step_progress.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace norvex {
namespace {

// In milliseconds and shared by every panel; a step that ends sooner never shows its progress.
int gShowAfter = 2000;

bool UserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: case QEvent::Wheel: case QEvent::KeyPress: case QEvent::KeyRelease:
    case QEvent::Shortcut: case QEvent::ShortcutOverride: case QEvent::Close: case QEvent::ContextMenu:
    case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

int TStepProgress::ShowAfter() { return gShowAfter; }
void TStepProgress::SetShowAfter(int milliseconds) { gShowAfter = milliseconds; }

TStepProgress::TStepProgress(QWidget* parent) : QFrame(parent) {
  setObjectName("panelProgress");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  FText = new QLabel("Reading the list...", this);
  FText->setObjectName("lblProgress");
  FBar = new QProgressBar(this);
  FBar->setObjectName("barProgress");
  FBar->setRange(0, 100);
  FCancel = new QPushButton("Cancel", this);
  FCancel->setObjectName("btnCancelStep");
  layout->addWidget(FText);
  layout->addWidget(FBar, 1);
  layout->addWidget(FCancel);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // A click counts only between Begin and End.
  connect(FCancel, &QPushButton::clicked, this, [this] { FCancelled = FRunning; });
  hide();
}

void TStepProgress::Begin() {
  FRunning = true;
  FCancelled = false;
  FTimer.start();
  hide();
}

bool TStepProgress::Report(uint16_t percentDone) {
  // Once cancelled, each further call gives true at once, until the next Begin.
  if (!FRunning || FCancelled) return FCancelled;
  if (FTimer.elapsed() < gShowAfter) return false;
  if (isHidden()) {
    FText->setText("Reading the list...");
    FCancel->show();
    FBar->show();
    show();
  }
  FBar->setValue(percentDone);
  // Only the Cancel button takes input while the step runs.
  qApp->installEventFilter(this);
  QApplication::processEvents();
  // Left installed, the filter would go on swallowing input for the whole application.
  qApp->removeEventFilter(this);
  return FCancelled;
}

void TStepProgress::End(const QString& note) {
  FRunning = false;
  if (note.isEmpty()) {
    hide();
    return;
  }
  // The note stays up until the next Begin hides the panel.
  FText->setText(note);
  FBar->hide();
  FCancel->hide();
  show();
}

bool TStepProgress::eventFilter(QObject* watched, QEvent* event) {
  // Input reaches a window first, which hands it on to its widgets: those are where it is held back.
  if (!UserInput(event->type()) || watched->isWindowType()) return false;
  // True stops the event, so only Cancel receives it.
  return watched != FCancel;
}

}  // namespace norvex
