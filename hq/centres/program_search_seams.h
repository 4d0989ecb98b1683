#pragma once

#include "hq/ui/popup_search.h"

namespace norvex {

// The search list's seams in the program: the services' databases and user path, the logged-in user's
// permissions, and the staff and store entry dialogs for its New and Edit buttons.
TPopupSearchSeams ProgramPopupSearchSeams();

}  // namespace norvex
