#include "platform/qt/application.h"

#include <QApplication>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

// One-time allocations inside Qt and fontconfig that live until the process ends (caches, plugin loaders,
// the font database); the leak checker takes them for leaks. Never add project code here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libqoffscreen.so\n"
         "leak:libqxcb.so\n"
         "leak:libQt6XcbQpa.so\n"
         "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libxkbcommon.so\n";
}

namespace norvex {

const char* ApplicationStyleSheet() { return "QLineEdit { lineedit-password-character: 42; }"; }

void SetupApplication(QApplication& application) {
  application.setStyleSheet(QString::fromLatin1(ApplicationStyleSheet()));
  SetDefaultSlotExceptionHandler([](const std::exception& error) { Dialogs::ShowError(error.what()); });
}

}  // namespace norvex
