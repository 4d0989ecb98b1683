#include "platform/qt/modal_driver.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// Polls the event loop until a modal window shows, then runs the step; gives up after about five seconds.
void TryStep(std::shared_ptr<std::function<void(QWidget*)>> step, int triesLeft) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr || triesLeft == 0) {
    GuardSlot([&] { (*step)(modal); });
    return;
  }
  QTimer::singleShot(10, qApp, [step, triesLeft] { TryStep(step, triesLeft - 1); });
}

}  // namespace

void DriveNextModal(std::function<void(QWidget* modal)> step) {
  auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(step));
  QTimer::singleShot(0, qApp, [shared] { TryStep(shared, 500); });
}

}  // namespace norvex
