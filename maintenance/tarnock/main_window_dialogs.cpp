#include "maintenance/tarnock/main_window.h"

namespace norvex {

// The dialogs of the main window's buttons: "Server Settings", "Schedule Backup", "View Archive Contents",
// "Restore Confirmation" and the "Services" console. A button whose dialog is missing here does nothing.
TMainWindowSeams DefaultMainWindowSeams() { return TMainWindowSeams(); }

}  // namespace norvex
