/*
 * Displays one page of an engine's report at a time, rendered to an image that the canvas paints
 * inside the scroll area. SetReport puts the viewer's handlers in front of the engine's existing
 * ones, and Unbind restores those. Changes of page, zoom setting, margin or report end in Redraw,
 * which renders the page anew and resizes the canvas around it. RegenerateWithSearch runs the
 * engine, whose events come back into the viewer while it is still inside Print.
 */
#include "platform/report/widgets/report_viewer.h"

#include <QPainter>
#include <QPalette>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "platform/report/render/devices.h"
#include "platform/report/render/report_engine.h"

namespace norvex {
namespace {

constexpr double MicronsPerInch = 25400.0;
constexpr int MinZoom = 10;
constexpr int MaxZoom = 800;

int ClampZoom(int value) { return std::clamp(value, MinZoom, MaxZoom); }

// The number at the end of a status such as "Page 7"; 0 when there is none.
int TrailingNumber(const std::string& text) {
  size_t end = text.size();
  size_t start = end;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  // At most nine digits are accepted, since 999999999 still fits an int and std::stoi would throw
  // on overflow. "Page 3 of 10" gives 10.
  if (start == end || end - start > 9) return 0;
  return std::stoi(text.substr(start));
}

}  // namespace

// The page on the page colour, DeadSpace in from every edge.
class TReportViewer::TCanvas : public QWidget {
 public:
  explicit TCanvas(TReportViewer& viewer) : FViewer(viewer) { setObjectName("PageCanvas"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), FViewer.FPageColor);
    if (!FViewer.FImage.isNull()) painter.drawImage(FViewer.FDeadSpace, FViewer.FDeadSpace, FViewer.FImage);
  }

 private:
  TReportViewer& FViewer;
};

TReportViewer::TReportViewer(QWidget* parent) : QScrollArea(parent), FCanvas(new TCanvas(*this)) {
  setObjectName("Viewer");
  FPageColor = palette().color(QPalette::Window);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setWidgetResizable(false);
  setWidget(FCanvas);
  FCanvas->resize(2 * FDeadSpace, 2 * FDeadSpace);
}

// The engine's handlers capture this viewer, so they have to be taken out before it goes. The
// engine must therefore still exist here, or SetReport(nullptr) must have been called earlier.
TReportViewer::~TReportViewer() { Unbind(); }

void TReportViewer::Unbind() {
  if (FEngine == nullptr) return;
  FEngine->OnPrintStateChange = std::move(FPreviousPrintState);
  FEngine->OnPageAdded = std::move(FPreviousPageAdded);
  FEngine->OnStatusChange = std::move(FPreviousStatus);
  FEngine = nullptr;
}

void TReportViewer::SetReport(TReportEngine* engine) {
  // Unbinding first matters even for the same engine: otherwise the viewer's own lambdas would be
  // saved as the previous handlers.
  Unbind();
  FEngine = engine;
  FPageNo = 0;
  FLastPageNo = 0;
  FStatus.clear();
  if (FEngine != nullptr) {
    FPreviousPrintState = std::move(FEngine->OnPrintStateChange);
    FPreviousPageAdded = std::move(FEngine->OnPageAdded);
    FPreviousStatus = std::move(FEngine->OnStatusChange);
    FEngine->OnPrintStateChange = [this] {
      if (OnPrintStateChange) OnPrintStateChange();
      if (FPreviousPrintState) FPreviousPrintState();
    };
    FEngine->OnPageAdded = [this](int pageNo) {
      // The first page is shown as soon as it is made. Later pages do not move the view.
      if (pageNo == 1) {
        FPageNo = 1;
        Redraw();
        if (OnPageChange) OnPageChange();
      }
      if (FPreviousPageAdded) FPreviousPageAdded(pageNo);
    };
    FEngine->OnStatusChange = [this](const std::string& status) {
      FStatus = status;
      FLastPageNo = TrailingNumber(status);
      if (OnStatusChange) OnStatusChange(status);
      if (FPreviousStatus) FPreviousStatus(status);
    };
    // An engine that already has pages is shown from its first page, without generating again.
    if (!FEngine->Pages().empty()) FPageNo = 1;
  }
  Redraw();
}

void TReportViewer::SetDeadSpace(int value) {
  FDeadSpace = std::max(0, value);
  Redraw();
}

void TReportViewer::SetPageColor(const QColor& value) {
  FPageColor = value;
  // The colour affects neither the image nor the sizes, so a repaint is enough.
  FCanvas->update();
}

void TReportViewer::SetZoomPercentage(int value) {
  // Both must match to skip the redraw: the same percentage set while another zoom setting is
  // active still has to switch to Percentage.
  if (FZoomSetting == TViewerZoomSetting::Percentage && FZoomPercentage == ClampZoom(value)) return;
  FZoomPercentage = ClampZoom(value);
  FZoomSetting = TViewerZoomSetting::Percentage;
  Redraw();
}

void TReportViewer::SetZoomSetting(TViewerZoomSetting value) {
  FZoomSetting = value;
  Redraw();
}

int TReportViewer::CalculatedZoom() const {
  switch (FZoomSetting) {
    case TViewerZoomSetting::Percent100:
      return 100;
    case TViewerZoomSetting::Percentage:
      return FZoomPercentage;
    case TViewerZoomSetting::WholePage:
    case TViewerZoomSetting::PageWidth:
      break;
  }
  int32_t width = 215900, height = 279401;  // Letter until a page is there
  if (FEngine != nullptr && FPageNo >= 1 && FPageNo <= PageCount()) {
    width = FEngine->Pages()[FPageNo - 1].Width;
    height = FEngine->Pages()[FPageNo - 1].Height;
  }
  // The view without the horizontal scroll bar (the page fits in both settings); the vertical one, always
  // shown, is already taken off.
  const QSize view = maximumViewportSize();
  // The floor of one pixel keeps the divisions below from dividing by zero.
  const double pageWidth = std::max(1.0, width * 96.0 / MicronsPerInch);
  const double pageHeight = std::max(1.0, height * 96.0 / MicronsPerInch);
  double zoom = (view.width() - 2 * FDeadSpace) / pageWidth;
  if (FZoomSetting == TViewerZoomSetting::WholePage) zoom = std::min(zoom, (view.height() - 2 * FDeadSpace) / pageHeight);
  // Rounding down keeps the page inside the view. With 700 pixels of width and a dead space of 30,
  // a Letter page gives 640 / 816 = 0.784, so 78. A view narrower than its margins gives a
  // negative value, which is raised to 10.
  return ClampZoom(static_cast<int>(std::floor(zoom * 100)));
}

bool TReportViewer::Busy() const { return FEngine != nullptr && FEngine->Busy(); }

int TReportViewer::PageCount() const { return FEngine == nullptr ? 0 : static_cast<int>(FEngine->Pages().size()); }

bool TReportViewer::GotoPage(int n) {
  if (n < 1 || n > PageCount()) return false;
  if (n != FPageNo) {
    FPageNo = n;
    Redraw();
  }
  // Fires for the page already shown too, although nothing is redrawn then.
  if (OnPageChange) OnPageChange();
  return true;
}

bool TReportViewer::RegenerateWithSearch() {
  if (FEngine == nullptr || FEngine->Busy()) return false;
  // Page 0 blanks the canvas, so the old page is not left standing while the search dialog is up.
  FPageNo = 0;
  FLastPageNo = 0;
  Redraw();
  FEngine->SetDeviceType(TReportDeviceType::Screen);
  // The viewer draws from the engine's page list at any later time, so the pages must be kept.
  FEngine->SetCachePages(true);
  const bool done = FEngine->Print();
  // Covers the case that no page event has set the page number although pages exist.
  if (FPageNo == 0 && PageCount() > 0) FPageNo = 1;
  Redraw();  // "Page N of M" is known now
  if (OnPageChange) OnPageChange();
  return done;
}

void TReportViewer::Cancel() {
  if (FEngine != nullptr && FEngine->Busy()) FEngine->Cancel();
}

void TReportViewer::ScrollBy(int dx, int dy) {
  // The scroll bar limits the value to its range, so scrolling past an edge stops there.
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

bool TReportViewer::Print() {
  if (FEngine == nullptr || Busy() || PageCount() == 0) return false;
  TReportPrintOptions options = ReportPrintOptionsFor(*FEngine, PrintOptions);
  options.CurrentPage = FPageNo;
  return PrintReportPagesWithDialog(FEngine->Pages(), options, this);
}

void TReportViewer::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The other two settings do not depend on the view's size, so their image stays valid.
  if (FZoomSetting == TViewerZoomSetting::WholePage || FZoomSetting == TViewerZoomSetting::PageWidth) Redraw();
}

void TReportViewer::Redraw() {
  if (FEngine != nullptr && FPageNo >= 1 && FPageNo <= PageCount()) {
    FImage = RenderReportPage(FEngine->Pages()[FPageNo - 1], FPageNo, PageCount(), CalculatedZoom());
  } else {
    FImage = QImage();
  }
  const QSize size = FImage.isNull() ? QSize(0, 0) : FImage.size();
  // With no image the canvas shrinks to the margins alone, 60 by 60 pixels at the default dead
  // space.
  FCanvas->resize(size + QSize(2 * FDeadSpace, 2 * FDeadSpace));
  FCanvas->update();
}

}  // namespace norvex
