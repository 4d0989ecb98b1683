#pragma once

class QApplication;

namespace norvex {

// Every desktop program's start (and the widget tests'): the style the programs share and the slot guard's
// default handler, which shows the error through Dialogs. Masked boxes show "*" for each character.
void SetupApplication(QApplication& application);

// The style sheet SetupApplication applies.
const char* ApplicationStyleSheet();

}  // namespace norvex
