/*
 * Wraps one QSystemTrayIcon, whose visibility doubles as the record of whether the icon has been
 * added. Modify and Remove therefore fail while it is hidden. Clicks travel from Qt's activated
 * signal through GuardSlot to OnActivated.
 */
#include "server/tray_backend.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

class TSystemTrayBackend : public TTrayBackend {
 public:
  TSystemTrayBackend() {
    // Capturing this works because the sender is a member: the connection ends with FIcon, before
    // the base's OnActivated is destroyed.
    QObject::connect(&FIcon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      GuardSlot([&] {
        // Calling an empty std::function throws, so clicks without a handler are dropped.
        if (!OnActivated) return;
        switch (reason) {
          case QSystemTrayIcon::Trigger:
          case QSystemTrayIcon::Context:
            OnActivated(TTrayActivation::Press);
            break;
          case QSystemTrayIcon::DoubleClick:
            OnActivated(TTrayActivation::DoubleClick);
            break;
          default:
            OnActivated(TTrayActivation::Other);
            break;
        }
      });
    });
  }

  bool Available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

  bool Add(const QIcon& icon, const QString& toolTip) override {
    if (!Available()) return false;
    FIcon.setIcon(icon);
    FIcon.setToolTip(toolTip);
    FIcon.show();
    return FIcon.isVisible();
  }

  bool Modify(const QIcon& icon, const QString& toolTip) override {
    if (!FIcon.isVisible() || !Available()) return false;
    FIcon.setIcon(icon);
    FIcon.setToolTip(toolTip);
    return true;
  }

  bool Remove() override {
    if (!FIcon.isVisible()) return false;
    FIcon.hide();
    return true;
  }

  // popup returns at once, unlike exec, so the caller's menu must outlive this call.
  void PopupMenu(QMenu& menu) override { menu.popup(QCursor::pos()); }

 private:
  QSystemTrayIcon FIcon;
};

}  // namespace

std::unique_ptr<TTrayBackend> MakeSystemTrayBackend() { return std::make_unique<TSystemTrayBackend>(); }

}  // namespace norvex
