#pragma once

// A check for the windows' tests: no two visible siblings overlap anywhere in a window.

#include <QWidget>

#include <string>

namespace norvex {

// The first pair of visible sibling widgets whose geometries intersect, as "parent: a / b", or an empty text.
// The inner parts of Qt's own widgets (a tab bar's scroll buttons, a spin box's editor) lay themselves out.
inline bool IsQtPart(const QWidget& w) {
  return w.objectName().startsWith("qt_") || w.parentWidget() == nullptr ||
         w.parentWidget()->objectName().startsWith("qt_") || w.parentWidget()->inherits("QTabBar") ||
         w.parentWidget()->inherits("QAbstractSpinBox") || w.parentWidget()->inherits("QComboBox");
}

inline std::string FindOverlappingSiblings(const QWidget& root) {
  const QList<QWidget*> children = root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (qsizetype i = 0; i < children.size(); ++i) {
    QWidget* a = children[i];
    if (!a->isVisibleTo(&root) || a->isWindow() || IsQtPart(*a)) continue;
    for (qsizetype j = i + 1; j < children.size(); ++j) {
      QWidget* b = children[j];
      if (!b->isVisibleTo(&root) || b->isWindow() || IsQtPart(*b)) continue;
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
