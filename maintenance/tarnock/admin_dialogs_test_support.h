#pragma once

// Tools of the dialogs' tests: the snapshot (golden description and PNG), the overlap check, keys and waiting
// for a timer while a modal window runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/widgets/widget_layout_check.h"

namespace norvex {
namespace test {

// Compares the window with its golden description in testdata/, writes its picture for a person to look at
// and checks that no two visible siblings overlap.
inline void SnapshotDialog(QWidget& window, const std::string& name) {
  EXPECT_EQ(
      CompareWithGolden(DescribeWidgetTree(window),
                        std::string(NORVEX_SOURCE_DIR) + "/maintenance/tarnock/testdata/" + name + ".txt"),
      "");
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(window, std::string(NORVEX_HELPER_DIR) + "/snapshots/" + name + ".png"));
  EXPECT_EQ(FindOverlappingSiblings(window), "");
}

inline void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Lets events run until the condition holds or the time is up; whether it holds.
inline bool RunEventsUntil(const std::function<bool()>& condition, int timeoutMs = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Counts the changes of the label's hidden state while events run, until the count is reached.
inline bool SeesBlinking(const QWidget& label, int changes = 2) {
  bool last = label.isHidden();
  int seen = 0;
  return RunEventsUntil([&] {
    if (label.isHidden() != last) {
      last = label.isHidden();
      ++seen;
    }
    return seen >= changes;
  });
}

}  // namespace test
}  // namespace norvex
