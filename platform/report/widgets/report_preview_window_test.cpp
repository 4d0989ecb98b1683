/*
 * Runs the preview window on a ten-page report, once to the end and once cancelled at page 2.
 * Execute() blocks, so the first test queues a step for the modal window and the second acts from
 * the viewer's status callback. Both check the buttons' state as well as the result.
 */
#include "platform/report/widgets/report_preview_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <filesystem>

#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/widgets/report_viewer.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using testing::Find;

// The report and the engine are fixture members, so they outlive the windows, which are local to
// each test and refer to the engine.
class ReportPreviewWindow : public ::testing::Test {
 protected:
  ReportPreviewWindow() { Engine.SetTemplate(testing::TTenPageReport::Template()); }
  testing::TTenPageReport Report;
  TReportEngine Engine;
};

TEST_F(ReportPreviewWindow, OpensMaximizedAtOneHundredPercentWithTheProgramsIcon) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  const QIcon previous = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(pixmap));
  TReportPreviewWindow window(Engine);
  // Restored at once so that other tests are unaffected; the window took its icon in its
  // constructor.
  QApplication::setWindowIcon(previous);
  bool checked = false;
  // A named std::function taken by reference, because the step queues itself again while the
  // viewer is busy.
  std::function<void(QWidget*)> step = [&](QWidget* modal) {
    ASSERT_EQ(modal, &window);
    // The window is modal while it generates; look once the pages are made.
    if (window.Viewer()->Busy()) return DriveNextModal(step);
    EXPECT_TRUE(window.isMaximized());
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.Viewer()->CalculatedZoom(), 100);
    EXPECT_EQ(window.Viewer()->PageImage().width(), 816);
    EXPECT_EQ(window.Viewer()->PageCount(), 10);
    EXPECT_EQ(window.windowTitle().toStdString(), "Report");
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(window), testing::GoldenFile("preview_window.txt")), "");
    EXPECT_EQ(FindOverlappingSiblings(window), "");
    std::filesystem::create_directories("snapshots");
    EXPECT_TRUE(GrabToPng(window, "snapshots/preview_window.png"));
    // Shows that the step got to its end; without it, a step that returned early could go
    // unnoticed.
    checked = true;
    Find<QPushButton>(&window, "Close")->click();
  };
  DriveNextModal(step);
  EXPECT_TRUE(window.Execute());
  EXPECT_TRUE(checked);
}

TEST_F(ReportPreviewWindow, CancelWhileGeneratingStopsTheRunAndOnlyCancelIsLive) {
  TReportPreviewWindow window(Engine);
  std::vector<std::string> seen;
  Engine.OnPageAdded = nullptr;
  // Each entry joins the status, " print" if that button is enabled, and the other button's text.
  // With Print wrongly live, the first would read "Page 1 print Cancel".
  window.Viewer()->OnStatusChange = [&](const std::string& status) {
    seen.push_back(status + (Find<QPushButton>(&window, "Print")->isEnabled() ? " print" : "") + " " +
                   Find<QPushButton>(&window, "Close")->text().toStdString());
    // The click comes from inside the generation, so done() finds the viewer busy and cancels. No
    // entry for page 3 may follow.
    if (status == "Page 2") Find<QPushButton>(&window, "Close")->click();
  };
  EXPECT_FALSE(window.Execute());
  EXPECT_EQ(seen, (std::vector<std::string>{"Page 1 Cancel", "Page 2 Cancel"}));
  EXPECT_FALSE(window.Viewer()->Busy());
  EXPECT_EQ(Find<QPushButton>(&window, "Close")->text().toStdString(), "Close");
}

}  // namespace
}  // namespace norvex
