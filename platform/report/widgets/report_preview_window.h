#pragma once

#include <QDialog>

class QPushButton;

namespace norvex {

class TReportEngine;
class TReportViewer;

// The engine's own preview window: a viewer at 100 %, maximized, with the program's icon, a print button and
// "Close", which reads "Cancel" (and cancels) while the report is being generated. Only that button is live
// then.
class TReportPreviewWindow : public QDialog {
 public:
  explicit TReportPreviewWindow(TReportEngine& engine, QWidget* parent = nullptr);
  ~TReportPreviewWindow() override;

  TReportViewer* Viewer() const { return FViewer; }
  // Generates the report into the viewer while the window shows, then runs it modally until closed. False when
  // the search dialog was declined or the generation cancelled (the window is then closed).
  bool Execute();

  void done(int result) override;

 private:
  void UpdateState();

  TReportEngine& FEngine;
  TReportViewer* FViewer;
  QPushButton* FPrint;
  QPushButton* FClose;
};

}  // namespace norvex
