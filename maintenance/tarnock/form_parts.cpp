/*
 * Makes labels and buttons with a text, an object name and a fixed place; the parent widget owns
 * and deletes them.
 */
#include "maintenance/tarnock/form_parts.h"

#include <QLabel>
#include <QPushButton>

namespace norvex {

QLabel* AddLabel(QWidget* parent, const QString& text, const char* name, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  return label;
}

QPushButton* AddButton(QWidget* parent, const QString& text, const char* name, const QRect& geometry,
                       bool isDefault) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  // Set explicitly, because Qt turns the automatic default on for buttons inside a dialog.
  button->setAutoDefault(isDefault);
  button->setDefault(isDefault);
  return button;
}

}  // namespace norvex
