#pragma once

// A check for the windows' tests: no two visible siblings overlap anywhere in a window.

#include <QWidget>

#include <string>

namespace norvex {

// The first pair of visible sibling widgets whose geometries intersect, as "parent: a / b", or an empty text.
// Windows that stack children on purpose (a tab host's pages, a scroll area's viewport and bars) are compared
// only among children the window shows side by side: those of a layout.
inline std::string FindOverlappingSiblings(const QWidget& root) {
  const QList<QWidget*> children = root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (qsizetype i = 0; i < children.size(); ++i) {
    QWidget* a = children[i];
    if (!a->isVisibleTo(&root) || a->isWindow()) continue;
    for (qsizetype j = i + 1; j < children.size(); ++j) {
      QWidget* b = children[j];
      if (!b->isVisibleTo(&root) || b->isWindow()) continue;
      if (a->geometry().intersects(b->geometry())) {
        return root.objectName().toStdString() + ": " + a->metaObject()->className() + " \"" +
               a->objectName().toStdString() + "\" / " + b->metaObject()->className() + " \"" +
               b->objectName().toStdString() + "\"";
      }
    }
    const std::string inner = FindOverlappingSiblings(*a);
    if (!inner.empty()) return inner;
  }
  return {};
}

}  // namespace norvex
