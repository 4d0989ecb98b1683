/*
 * Keeps an embedded form as large as its parent's contents area: the constructor fits it once,
 * then watches the parent's events to fit it again.
 */
#include "hq/ui/child_form.h"

#include <QEvent>

namespace norvex {

TChildForm::TChildForm(QWidget* parent) : QWidget(parent, parent == nullptr ? Qt::Window : Qt::Widget), FIsChild(parent != nullptr) {
  if (!FIsChild) return;
  setContentsMargins(0, 0, 0, 0);
  setGeometry(parent->contentsRect());
  parent->installEventFilter(this);
}

bool TChildForm::eventFilter(QObject* watched, QEvent* event) {
  // Filling the parent: its area changes with it.
  if (FIsChild && watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->contentsRect());
  }
  // A resize is passed on as well, so the parent still handles it.
  return QWidget::eventFilter(watched, event);
}

}  // namespace norvex
