#include "platform/qt/application.h"

#include <QApplication>

#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

// One-time allocations that live until the process ends and that the leak checker takes for leaks: the font
// configuration's caches and the session bus connection Qt opens on a desktop. Modules of Qt itself are not
// listed: every slot runs inside Qt's frames, so they would hide the project's own leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}

namespace norvex {

const char* ApplicationStyleSheet() { return "QLineEdit { lineedit-password-character: 42; }"; }

void SetupApplication(QApplication& application) {
  application.setStyleSheet(QString::fromLatin1(ApplicationStyleSheet()));
  SetDefaultSlotExceptionHandler([](const std::exception& error) { Dialogs::ShowError(error.what()); });
}

}  // namespace norvex
