/*
 * Creates Qt controls with an object name and a fixed place, so that pages need no layout and code
 * can find a control by its name. A control made with a parent is owned by it, as usual in Qt.
 * Names are read as Latin-1, fixed captions as UTF-8.
 */
#include "maintenance/tarnock/main_window_widgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace norvex {

// Has no parent yet, so the caller owns the page until it is added to the page control.
QWidget* MakePage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(x, y, w, h);
  return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* title, int x, int y, int w, int h) {
  auto* group = new QGroupBox(QString::fromUtf8(title), parent);
  group->setObjectName(QString::fromLatin1(name));
  group->setGeometry(x, y, w, h);
  return group;
}

QListWidget* MakeList(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setGeometry(x, y, w, h);
  return list;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, w, h);
  return button;
}

void FillList(QListWidget* list, const std::vector<std::string>& lines, int selected) {
  // Holds until the function returns, so the selection at the end is silent too; callers must
  // update whatever depends on it themselves.
  const QSignalBlocker block(list);
  list->clear();
  for (const std::string& line : lines) list->addItem(QString::fromStdString(line));
  // With 3 lines, 0 to 2 select a row; 3 or -1 selects none.
  list->setCurrentRow(selected >= 0 && selected < list->count() ? selected : -1);
}

}  // namespace norvex
