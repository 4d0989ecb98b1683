#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace norvex {

// The pieces the administrator's dialogs are made of, each at a fixed place in its parent.
QLabel* AddLabel(QWidget* parent, const QString& text, const char* name, const QRect& geometry);
// Enter presses the dialog's default button only: every other button is made without the automatic default.
QPushButton* AddButton(QWidget* parent, const QString& text, const char* name, const QRect& geometry,
                       bool isDefault = false);

}  // namespace norvex
