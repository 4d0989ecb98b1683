#pragma once

#include <functional>

class QWidget;

namespace norvex {

// Runs the step once the modal window that the caller is about to exec() is up: the step gets that window
// (QApplication::activeModalWidget()) and usually accepts or rejects it. Queued, so it runs from inside exec().
void DriveNextModal(std::function<void(QWidget* modal)> step);

}  // namespace norvex
