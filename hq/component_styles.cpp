/*
 * Styles a form and the widgets below it, choosing each one's look by its "tag" property. Panels
 * and labels are coloured through their palettes, buttons through a style sheet. The colours are
 * also left on the widgets as integer properties, beside what Qt itself paints.
 */
#include "hq/component_styles.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "hq/app_frame.h"

namespace norvex {

namespace {

// With three equal bytes the channel order does not matter: 4276545 is 0x414141, so 65 for red,
// green and blue.
constexpr int kDarkGrey = 4276545;
constexpr int kLightGrey = 15658734;
constexpr int kSilver = 12632256;

// Changes one role in a copy of the palette, so the widget's other colours stay. Without the
// auto-fill a child widget would not paint its Window colour.
void SetColour(QWidget* widget, int color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, FromTColor(color));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
  widget->setProperty("color", color);
}

void WhiteFont(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  widget->setPalette(palette);
  widget->setProperty("fontColor", ToTColor(Qt::white));
}

// QLabel derives from QFrame and has to be ruled out, or labels tagged 1 or 2 would be coloured as
// panels.
bool IsPanel(QWidget* widget) {
  return qobject_cast<QFrame*>(widget) != nullptr && qobject_cast<QLabel*>(widget) == nullptr;
}

void StyleButton(QAbstractButton* button) {
  const bool toggle = button->isCheckable();
  button->setProperty("glow", 60);
  button->setProperty("focusColor", kSilver);
  button->setProperty("color", 0xFFFFFF);
  button->setProperty("bevelColor", kSilver);
  if (toggle) {
    button->setProperty("autoToggle", false);
    button->setProperty("disabledBevelColor", 8421504);
    button->setProperty("pressedBevelColor", 16365126);
    button->setProperty("bevelWidth", 1);
    button->setProperty("borderColor", kSilver);
    button->setProperty("disabledColor", 9539985);
    button->setProperty("pressedColor", 16502146);
  }
  button->setFocusPolicy(Qt::NoFocus);  // no focus frame, no tab stop
  QString sheet = QStringLiteral("QAbstractButton { background: white; color: black; border: 1px solid %1; }")
                      .arg(FromTColor(kSilver).name());
  // The disabled rule comes last so that it wins for a toggle that is both checked and disabled.
  if (toggle) {
    sheet += QStringLiteral(" QAbstractButton:checked, QAbstractButton:pressed { background: %1; border-color: %2; }"
                            " QAbstractButton:disabled { background: %3; border-color: %4; }")
                 .arg(FromTColor(16502146).name(), FromTColor(16365126).name(), FromTColor(9539985).name(),
                      FromTColor(8421504).name());
  }
  button->setStyleSheet(sheet);
}

}  // namespace

void SetComponentStyles(QWidget* component) {
  if (component == nullptr) return;
  const int ownTag = component->property("tag").toInt();
  if (ownTag == 1) SetColour(component, kDarkGrey);
  else if (ownTag == 2) SetColour(component, kLightGrey);
  // The search goes through all depths, so tag 99 spares a widget but not what lies inside it.
  for (QWidget* owned : component->findChildren<QWidget*>()) {
    switch (owned->property("tag").toInt()) {
      case 99:
        break;
      case 1:
        if (IsPanel(owned)) {
          SetColour(owned, kDarkGrey);
          WhiteFont(owned);
        }
        break;
      case 2:
        if (IsPanel(owned)) SetColour(owned, kLightGrey);
        break;
      case 3:
        if (qobject_cast<QLabel*>(owned) != nullptr) WhiteFont(owned);
        break;
      default:
        // A missing tag reads as 0 and lands here; a button tagged 1, 2 or 3 does not get this
        // look.
        if (auto* button = qobject_cast<QAbstractButton*>(owned)) StyleButton(button);
        break;
    }
  }
}

}  // namespace norvex
