/*
 * Pushes a wait cursor onto Qt's override stack and pops only what it pushed, so instances can
 * nest.
 */
#include "platform/qt/busy_cursor.h"

#include <QApplication>

namespace norvex {

TBusyCursor::TBusyCursor() : FShown(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
  if (FShown) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
  if (FShown) QGuiApplication::restoreOverrideCursor();
}

}  // namespace norvex
