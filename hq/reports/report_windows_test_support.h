#pragma once

// Driving the report library's windows in tests: typing as a person does, finding children, golden files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "norvex_source_dir.h"

namespace norvex::test {

// Types the text into the box one key at a time, so that the box's own rules (capitals, length) apply.
inline void Type(QLineEdit* box, const std::string& text) {
  box->setFocus();
  for (const QChar c : QString::fromStdString(text)) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(box, &release);
  }
}

inline void Retype(QLineEdit* box, const std::string& text) {
  box->clear();
  Type(box, text);
}

template <typename T = QWidget>
T* Child(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

inline std::string ReportGolden(const std::string& name) {
  return std::string(NORVEX_SOURCE_DIR) + "/hq/reports/testdata/" + name;
}

}  // namespace norvex::test
