/*
 * Tests the viewer on a ten-page report generated by a real engine. The fixture binds and shows
 * the viewer, and its tests call RegenerateWithSearch before looking at zoom, paging, scrolling or
 * events. The cancel test builds its own engine, because its handler has to be installed before
 * the viewer is bound.
 */
#include "platform/report/widgets/report_viewer.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include <cmath>

#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

class ReportViewer : public ::testing::Test {
 protected:
  ReportViewer() {
    Engine.SetTemplate(testing::TTenPageReport::Template());
    Viewer.SetReport(&Engine);
    Viewer.resize(700, 500);
    Viewer.show();
  }

  testing::TTenPageReport Report;
  TReportEngine Engine;
  // Declared last and so destroyed first: its destructor hands the handlers back to an engine that
  // still exists.
  TReportViewer Viewer;
};

// A Letter page at 100 %: 8.5 by 11 inches at 96 dots per inch.
constexpr double LetterWidth = 816.0, LetterHeight = 279401 * 96.0 / 25400;

TEST_F(ReportViewer, ZoomSettingsGiveTheComputedZoomWithinItsLimits) {
  ASSERT_TRUE(Viewer.RegenerateWithSearch());
  ASSERT_EQ(Viewer.PageCount(), 10);
  const int dead = Viewer.DeadSpace();
  EXPECT_EQ(dead, 30);

  // The view's measures once the scroll bars have followed the page.
  double w = 0, h = 0;
  // The viewport's size changes when the horizontal scroll bar comes or goes, so pending events
  // are processed before it is measured. The margins are taken off on both sides.
  auto settle = [&] {
    QApplication::processEvents();
    w = Viewer.viewport()->width() - 2 * dead;
    h = Viewer.viewport()->height() - 2 * dead;
  };
  Viewer.SetZoomSetting(TViewerZoomSetting::WholePage);
  settle();
  EXPECT_EQ(Viewer.CalculatedZoom(), static_cast<int>(std::floor(std::min(w / LetterWidth, h / LetterHeight) * 100)));
  EXPECT_LE(Viewer.PageImage().height(), h);
  // A range of zero means there is nothing to scroll: page and margins fit the view's height.
  EXPECT_EQ(Viewer.verticalScrollBar()->maximum(), 0);

  Viewer.SetZoomSetting(TViewerZoomSetting::PageWidth);
  settle();
  EXPECT_EQ(Viewer.CalculatedZoom(), static_cast<int>(std::floor(w / LetterWidth * 100)));
  EXPECT_LE(Viewer.PageImage().width(), w);
  EXPECT_EQ(Viewer.horizontalScrollBar()->maximum(), 0);

  Viewer.SetZoomSetting(TViewerZoomSetting::Percent100);
  EXPECT_EQ(Viewer.CalculatedZoom(), 100);
  EXPECT_EQ(Viewer.PageImage().width(), 816);

  struct Case {
    int asked, got;
  };
  // Values below, on and above both limits. The stored percentage itself is clamped, not just the
  // zoom drawn.
  for (const Case& c : {Case{5, 10}, Case{0, 10}, Case{-20, 10}, Case{10, 10}, Case{250, 250}, Case{800, 800},
                        Case{900, 800}}) {
    SCOPED_TRACE(c.asked);
    Viewer.SetZoomPercentage(c.asked);
    EXPECT_EQ(Viewer.ZoomPercentage(), c.got);
    EXPECT_EQ(Viewer.CalculatedZoom(), c.got);
    EXPECT_EQ(Viewer.ZoomSetting(), TViewerZoomSetting::Percentage);
  }
}

TEST_F(ReportViewer, PagesAreReachedByNumberFirstPriorNextAndLast) {
  ASSERT_TRUE(Viewer.RegenerateWithSearch());
  int changes = 0;
  Viewer.OnPageChange = [&] { ++changes; };
  EXPECT_EQ(Viewer.AbsolutePageNo(), 1);
  EXPECT_TRUE(Viewer.GotoPage(7));
  EXPECT_EQ(Viewer.AbsolutePageNo(), 7);
  Viewer.NextPage();
  EXPECT_EQ(Viewer.AbsolutePageNo(), 8);
  Viewer.PriorPage();
  EXPECT_EQ(Viewer.AbsolutePageNo(), 7);
  Viewer.FirstPage();
  EXPECT_EQ(Viewer.AbsolutePageNo(), 1);
  // On page 1 this asks for page 0, which is refused, so the page stays and no change is reported.
  Viewer.PriorPage();
  EXPECT_EQ(Viewer.AbsolutePageNo(), 1);
  Viewer.LastPage();
  EXPECT_EQ(Viewer.AbsolutePageNo(), 10);
  EXPECT_EQ(Viewer.LastPageNo(), 10);
  for (int n : {0, -1, 11}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(Viewer.GotoPage(n));
    EXPECT_EQ(Viewer.AbsolutePageNo(), 10);
  }
  // The five successful moves are to 7, 8, 7, 1 and 10. The refused PriorPage and the three
  // numbers out of range add nothing.
  EXPECT_EQ(changes, 5);
}

TEST_F(ReportViewer, ScrollingByTheVisibleExtentMovesExactlyByIt) {
  // Small enough that a Letter page at 100 % overflows in both directions.
  Viewer.resize(360, 400);
  ASSERT_TRUE(Viewer.RegenerateWithSearch());
  Viewer.SetZoomSetting(TViewerZoomSetting::Percent100);
  QScrollBar& v = *Viewer.verticalScrollBar();
  QScrollBar& h = *Viewer.horizontalScrollBar();
  // The range must exceed one visible extent, or the scroll bar would cut the step short and the
  // exact comparison would fail.
  ASSERT_GT(v.maximum(), Viewer.viewport()->height());
  ASSERT_GT(h.maximum(), Viewer.viewport()->width());
  Viewer.ScrollPageDown();
  EXPECT_EQ(v.value(), Viewer.viewport()->height());
  Viewer.ScrollPageRight();
  EXPECT_EQ(h.value(), Viewer.viewport()->width());
  Viewer.ScrollPageLeft();
  Viewer.ScrollPageUp();
  EXPECT_EQ(v.value(), 0);
  EXPECT_EQ(h.value(), 0);
  Viewer.ScrollBy(7, 11);
  EXPECT_EQ(h.value(), 7);
  EXPECT_EQ(v.value(), 11);
}

// Records the events in the order they arrive and asks for pages from inside the generation.
TEST_F(ReportViewer, GenerationReportsEachPageAndRefusesPagesNotYetMade) {
  std::vector<std::string> events;
  Viewer.OnPrintStateChange = [&] { events.push_back(Viewer.Busy() ? "busy" : "idle"); };
  Viewer.OnStatusChange = [&](const std::string& status) {
    events.push_back(status);
    // While busy only the pages made so far can be shown.
    EXPECT_FALSE(Viewer.GotoPage(Viewer.PageCount() + 1));
    // The newest page can already be shown when its status arrives, so the page is in the engine's
    // list before the status event fires.
    EXPECT_TRUE(Viewer.GotoPage(Viewer.PageCount()));
    EXPECT_EQ(Viewer.LastPageNo(), Viewer.PageCount());
  };
  ASSERT_TRUE(Viewer.RegenerateWithSearch());
  // The state event frames the run: busy before the first page, idle after the last, with one
  // status per page between them.
  std::vector<std::string> expected = {"busy"};
  for (int i = 1; i <= 10; ++i) expected.push_back("Page " + std::to_string(i));
  expected.push_back("idle");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(Viewer.LastPageNo(), 10);
}

TEST(ReportViewerCancel, CancelInAPageAddedHandlerStopsTheGeneration) {
  testing::TTenPageReport report;
  TReportEngine engine;
  engine.SetTemplate(testing::TTenPageReport::Template());
  TReportViewer viewer;
  std::vector<int> added;
  // Set before SetReport, so the viewer saves it as the previous handler and passes the page
  // events on to it.
  engine.OnPageAdded = [&](int pageNo) {
    added.push_back(pageNo);
    if (pageNo == 3) viewer.Cancel();
  };
  viewer.SetReport(&engine);
  EXPECT_FALSE(viewer.RegenerateWithSearch());
  // Cancelling from the handler for page 3 keeps that page and makes no fourth, and Print reports
  // the run as not done.
  EXPECT_EQ(added, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(viewer.PageCount(), 3);
  EXPECT_FALSE(viewer.Busy());
  // The view stays on the first page, which was shown when it was made.
  EXPECT_EQ(viewer.AbsolutePageNo(), 1);
  // The viewer hands the engine's events back when it lets go of it.
  viewer.SetReport(nullptr);
  // Calling an empty std::function throws, so the test makes sure that the handler is back before
  // it uses it.
  ASSERT_TRUE(engine.OnPageAdded);
  engine.OnPageAdded(9);
  EXPECT_EQ(added.back(), 9);
}

}  // namespace
}  // namespace norvex
