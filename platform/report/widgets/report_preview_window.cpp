/*
 * Shows a report in a modal window that is already usable while its pages are being made.
 * Execute() shows the window, generates into the viewer and enters the modal loop only if that
 * succeeded. The viewer's busy state drives both buttons, and done() turns a close during
 * generation into a cancel.
 */
#include "platform/report/widgets/report_preview_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/qt/slot_guard.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/widgets/report_viewer.h"

namespace norvex {

// The engine is held by reference and must outlive the window, whose destructor still detaches the
// viewer from it.
TReportPreviewWindow::TReportPreviewWindow(TReportEngine& engine, QWidget* parent)
    : QDialog(parent), FEngine(engine), FViewer(new TReportViewer) {
  setObjectName("PreviewWindow");
  setWindowTitle("Print Preview");
  setWindowIcon(QApplication::windowIcon());
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  FPrint = new QPushButton("&Print...");
  FPrint->setObjectName("Print");
  FClose = new QPushButton("Close");
  FClose->setObjectName("Close");
  auto* bar = new QHBoxLayout;
  bar->addWidget(FPrint);
  bar->addStretch();
  bar->addWidget(FClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(FViewer);
  connect(FPrint, &QPushButton::clicked, this, [this] { GuardSlot([this] { FViewer->Print(); }); });
  connect(FClose, &QPushButton::clicked, this, [this] { GuardSlot([this] { close(); }); });
  FViewer->SetZoomSetting(TViewerZoomSetting::Percent100);
  FViewer->SetReport(&FEngine);
  FViewer->OnPrintStateChange = [this] { UpdateState(); };
  FViewer->OnPageChange = [this] {
    setWindowTitle(QString::fromStdString(FEngine.PrinterSetup().DocumentName));
  };
  // Sets the buttons once by hand, as the callback runs only on later changes.
  UpdateState();
}

TReportPreviewWindow::~TReportPreviewWindow() { FViewer->SetReport(nullptr); }

void TReportPreviewWindow::UpdateState() {
  const bool busy = FViewer->Busy();
  FPrint->setEnabled(!busy);
  FClose->setText(busy ? "Cancel" : "Close");
}

bool TReportPreviewWindow::Execute() {
  setWindowState(windowState() | Qt::WindowMaximized);
  // Modal from the start: exec() on a window already shown would not make it modal.
  setModal(true);
  show();
  // Starts as false, so a generation that ends without giving a value counts as failed and the
  // window is hidden.
  bool generated = false;
  GuardSlot([&] { generated = FViewer->RegenerateWithSearch(); });
  if (!generated) {
    hide();
    return false;
  }
  exec();
  return true;
}

// The close button and the title bar both end here, because QDialog's close event calls reject(),
// which calls done(). Returning early leaves the window visible, so Execute() can unwind and hide
// it.
void TReportPreviewWindow::done(int result) {
  // Closing while pages are made cancels the generation; the window closes once it is idle.
  if (FViewer->Busy()) {
    FViewer->Cancel();
    return;
  }
  QDialog::done(result);
}

}  // namespace norvex
