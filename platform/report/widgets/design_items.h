#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace norvex {

class TReportObject;

// What a component shows while designed: a label its caption, a data component its field, a calculation its
// expression, a variable its kind, a memo its first line.
QString DesignText(const TReportObject& component);

// Draws a component from the model into its box (scene µm): text in the component's font, lines, shapes, and
// for the rest a framed box with the class's name.
void PaintDesignComponent(QPainter& painter, const TReportObject& component, const QRectF& box);

}  // namespace norvex
