/*
 * Toggles a label's hidden state from a timer and watches the form's events to stop that timer.
 * Blinker and timer are both children of the form, so Qt deletes them with it.
 */
#include "maintenance/tarnock/blinking_label.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace norvex {

TLabelBlinker::TLabelBlinker(QLabel* label, QWidget* form, int intervalMs)
    : QObject(form), FLabel(label), FForm(form), FTimer(new QTimer(form)) {
  FTimer->setInterval(intervalMs);
  // isHidden is the label's own flag, so the toggling does not depend on the form being visible.
  connect(FTimer, &QTimer::timeout, this, [this] { FLabel->setHidden(!FLabel->isHidden()); });
  FForm->installEventFilter(this);
}

void TLabelBlinker::Start() {
  FLabel->show();
  FTimer->start();
}

void TLabelBlinker::Stop(bool hide) {
  FTimer->stop();
  FLabel->setHidden(hide);
}

bool TLabelBlinker::IsBlinking() const { return FTimer->isActive(); }

bool TLabelBlinker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FForm && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) FTimer->stop();
  return QObject::eventFilter(watched, event);
}

}  // namespace norvex
