#pragma once

// Mouse gestures for the designer's tests (Qt Test).

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace norvex::testing {

// A double click as a user's reaches a widget: through its window, which makes the double click of two clicks
// (an item view does not always take one sent to the widget straight).
inline void DoubleClick(QWidget* widget, QPoint at) {
  QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                     widget->mapTo(widget->window(), at));
}

}  // namespace norvex::testing
