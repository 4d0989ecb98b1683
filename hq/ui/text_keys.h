#pragma once

class QKeyEvent;

namespace norvex {

// Whether a key pressed in a text control changes its text (typing, deleting, pasting, cutting, undoing), as
// opposed to moving the caret or the selection. Return and Tab write only into a multi-line text. Bound controls put their data set into edit mode first.
bool ChangesText(QKeyEvent* event, bool multiLine);

}  // namespace norvex
