#pragma once

#include <functional>
#include <string>

#include "hq/ui/child_form.h"

class QButtonGroup;
class QLineEdit;
class QToolButton;

namespace norvex {

class TReportDataDictionary;
class TReportViewer;

// The preview of a generated report inside the report centre: a toolbar for printing, the report's search
// dialog, zoom, pages and closing, and the viewer below it. The report library generates the report into
// Viewer(). Closing (by "Close", "Cancel" or the owner) clears the status bar text, cancels a generation still
// running and calls the close callback once; the window then frees itself (later, once a generation that was
// running has returned).
class TformReportPreview : public TChildForm {
 public:
  TformReportPreview(QWidget* parent, std::function<void(TformReportPreview&)> doPreviewClose);
  ~TformReportPreview() override;

  TReportViewer* Viewer() const { return FViewer; }
  int LastPage() const { return FLastPage; }

  // The dictionary whose aliases caption the search dialog of "Customize..." (the report library's).
  const TReportDataDictionary* DataDictionary = nullptr;

  // The main window's status bar text (the first panel); none: not shown.
  std::function<void(const std::string& text)> SetStatusBarText;

  // The toolbar's commands.
  void PrintClick();
  void CustomizeClick();
  void ZoomClick(int setting);
  void ZoomBoxEnter();
  void ZoomInClick();
  void ZoomOutClick();
  void FirstPageClick();
  void PriorPageClick();
  void NextPageClick();
  void LastPageClick();
  void PageBoxEnter();
  // The keys of the window and both boxes; true when the key was one of them.
  bool HandleKey(int key, Qt::KeyboardModifiers modifiers);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QToolButton* AddButton(const char* name, const QString& text);
  void ReleaseZoomButtons();
  void ShowZoom();
  void PageChange();
  void PrintStateChange();
  void StatusChange(const std::string& status);
  void ShowDocumentName();

  std::function<void(TformReportPreview&)> FDoPreviewClose;
  QWidget* FToolBar;
  TReportViewer* FViewer;
  QButtonGroup* FZoomGroup;
  QToolButton* FFirst = nullptr;
  QToolButton* FPrior = nullptr;
  QToolButton* FNext = nullptr;
  QToolButton* FLast = nullptr;
  QToolButton* FClose = nullptr;
  QLineEdit* FPageBox;
  QLineEdit* FZoomBox;
  int FLastPage = 0;
  bool FClosed = false;
};

}  // namespace norvex
