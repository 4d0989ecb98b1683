#pragma once

#include <QColor>
#include <QImage>
#include <QScrollArea>

#include <functional>
#include <string>

#include "platform/report/widgets/report_print_dialog.h"

namespace norvex {

class TReportEngine;

// How the viewer picks its zoom: the whole page in view, the page's width filling the view, 100 %, or the
// percentage set.
enum class TViewerZoomSetting : uint8_t { WholePage, PageWidth, Percent100, Percentage };

// Shows the pages an engine generates, one at a time, in a scroll area: the page sits DeadSpace pixels in from
// the area's edges on the page colour. At 100 % a page is drawn at 96 dots per inch (a Letter page is 816
// pixels wide). The vertical scroll bar is always shown, so that the zoom computed for the view does not change
// with it.
//
// Generation runs on the main thread (TReportEngine::Print yields after each page). While the engine is busy
// the viewer shows the pages made so far and refuses any other; the events below fire from inside the
// generation, so handlers must not start another.
class TReportViewer : public QScrollArea {
 public:
  explicit TReportViewer(QWidget* parent = nullptr);
  ~TReportViewer() override;

  // Binds the viewer to an engine (nullptr: none). The viewer takes the engine's page, status and print state
  // events and passes each on to the handler that was installed before.
  void SetReport(TReportEngine* engine);
  TReportEngine* Report() const { return FEngine; }

  int DeadSpace() const { return FDeadSpace; }
  void SetDeadSpace(int value);
  QColor PageColor() const { return FPageColor; }
  void SetPageColor(const QColor& value);

  // The zoom percentage set; setting it chooses TViewerZoomSetting::Percentage. Kept between 10 and 800.
  int ZoomPercentage() const { return FZoomPercentage; }
  void SetZoomPercentage(int value);
  TViewerZoomSetting ZoomSetting() const { return FZoomSetting; }
  void SetZoomSetting(TViewerZoomSetting value);
  // The zoom the page is drawn at, as an integer percentage (10 to 800).
  int CalculatedZoom() const;

  // Generates the engine's report for the screen (pages cached) and shows its first page. The search dialog,
  // where the engine has one, is shown again first. False when it was declined or cancelled.
  bool RegenerateWithSearch();
  // Stops the generation after the page being made.
  void Cancel();
  bool Busy() const;

  // The page shown, from 1; 0 when there is none.
  int AbsolutePageNo() const { return FPageNo; }
  // The pages made so far (all of them once the engine is idle).
  int PageCount() const;
  // The last page number as far as generated, read from the engine's status.
  int LastPageNo() const { return FLastPageNo; }
  const std::string& Status() const { return FStatus; }
  // Shows page n; false (and nothing changes) for a page not made.
  bool GotoPage(int n);
  void FirstPage() { GotoPage(1); }
  void PriorPage() { GotoPage(FPageNo - 1); }
  void NextPage() { GotoPage(FPageNo + 1); }
  void LastPage() { GotoPage(PageCount()); }

  // Scrolls by pixels; the page functions scroll by the visible area's height or width.
  void ScrollBy(int dx, int dy);
  void ScrollPageUp() { ScrollBy(0, -viewport()->height()); }
  void ScrollPageDown() { ScrollBy(0, viewport()->height()); }
  void ScrollPageLeft() { ScrollBy(-viewport()->width(), 0); }
  void ScrollPageRight() { ScrollBy(viewport()->width(), 0); }

  // The print dialog over the pages shown (refused while busy); false when cancelled. The document name and
  // the file settings come from the engine's report, the rest from PrintOptions.
  bool Print();
  TReportPrintOptions PrintOptions;

  // The page as drawn at the calculated zoom.
  const QImage& PageImage() const { return FImage; }

  std::function<void()> OnPageChange;
  std::function<void()> OnPrintStateChange;
  std::function<void(const std::string& status)> OnStatusChange;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TCanvas;
  void Redraw();
  void Unbind();

  TReportEngine* FEngine = nullptr;
  TCanvas* FCanvas;
  int FDeadSpace = 30;
  QColor FPageColor;
  int FZoomPercentage = 100;
  TViewerZoomSetting FZoomSetting = TViewerZoomSetting::Percent100;
  int FPageNo = 0;
  int FLastPageNo = 0;
  std::string FStatus;
  QImage FImage;
  std::function<void()> FPreviousPrintState;
  std::function<void(int)> FPreviousPageAdded;
  std::function<void(const std::string&)> FPreviousStatus;
};

}  // namespace norvex
