#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;

namespace norvex {

enum class TTrayActivation { Press, DoubleClick, Other };

// The notification-area icon as the server window uses it: add, modify, remove, and the clicks on it.
class TTrayBackend {
 public:
  virtual ~TTrayBackend() = default;
  // Whether the desktop has a notification area now.
  virtual bool Available() = 0;
  // Each answers whether it succeeded.
  virtual bool Add(const QIcon& icon, const QString& toolTip) = 0;
  virtual bool Modify(const QIcon& icon, const QString& toolTip) = 0;
  virtual bool Remove() = 0;
  // Opens the menu at the mouse cursor.
  virtual void PopupMenu(QMenu& menu) = 0;

  std::function<void(TTrayActivation)> OnActivated;
};

// The real one: QSystemTrayIcon.
std::unique_ptr<TTrayBackend> MakeSystemTrayBackend();

}  // namespace norvex
