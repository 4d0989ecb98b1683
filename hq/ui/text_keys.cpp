/*
 * Sorts a key event by edit shortcut, deleting key, line key and last by the text it carries.
 */
#include "hq/ui/text_keys.h"

#include <QKeyEvent>

namespace norvex {

bool ChangesText(QKeyEvent* event, bool multiLine) {
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
      event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
      event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteStartOfWord)) {
    return true;
  }
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return true;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Tab) {
    return multiLine && !event->text().isEmpty();
  }
  // Caret keys carry no text, and control characters such as Escape's are not printable, so both
  // give false.
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace norvex
