/*
 * Joins a toolbar to a report viewer: buttons, boxes and keys end in the same click methods, which
 * command the viewer, and the viewer's three callbacks bring page, busy state and status text back
 * to the toolbar. The last page number comes from the status texts and decides which page buttons
 * are enabled. Closing and generating can overlap, so the closed flag and the viewer's busy state
 * together decide when the window is freed.
 */
#include "hq/reports/report_preview_form.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "hq/reports/report_search_rules.h"
#include "platform/qt/slot_guard.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/widgets/report_search_dialog.h"
#include "platform/report/widgets/report_viewer.h"

namespace norvex {
namespace {

QLineEdit* NewNumberBox(const char* name, const QString& mask) {
  auto* box = new QLineEdit;
  box->setObjectName(name);
  box->setInputMask(mask);
  box->setMaxLength(5);
  // Clicked into, never reached by Tab.
  box->setFocusPolicy(Qt::ClickFocus);
  // Both boxes get the width of five digits and the percent sign, so they look alike whatever
  // their masks.
  box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("00000 %")) + 12);
  return box;
}

// The digits of a box whose mask adds literals (" %"); false when there are none.
bool ReadNumber(const QLineEdit* box, int& value) {
  // "120 %" is read as 120; a blank box leaves an empty string, which toInt refuses.
  QString digits;
  for (const QChar c : box->text()) {
    if (c.isDigit()) digits += c;
  }
  bool ok = false;
  // On failure toInt yields 0, so a caller that wants another default must set it after the call,
  // as ZoomBoxEnter does.
  value = digits.toInt(&ok);
  return ok;
}

}  // namespace

TformReportPreview::TformReportPreview(QWidget* parent, std::function<void(TformReportPreview&)> doPreviewClose)
    : TChildForm(parent), FDoPreviewClose(std::move(doPreviewClose)) {
  setObjectName("formReportPreview");
  setWindowTitle("Report Preview");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FToolBar = new QWidget;
  FToolBar->setObjectName("ToolBar");
  // AddButton casts the toolbar's layout to this type, so it must be in place before the first
  // button. Widgets stand on the bar in the order they are added.
  auto* bar = new QHBoxLayout(FToolBar);
  bar->setContentsMargins(2, 2, 2, 2);
  bar->setSpacing(2);
  layout->addWidget(FToolBar);

  QToolButton* print = AddButton("Print", "Print");
  print->setToolTip("Print Report");
  connect(print, &QToolButton::clicked, this, [this] { GuardSlot([this] { PrintClick(); }); });
  QToolButton* customize = AddButton("Customize", "Customize...");
  connect(customize, &QToolButton::clicked, this, [this] { GuardSlot([this] { CustomizeClick(); }); });

  FZoomGroup = new QButtonGroup(this);
  FZoomGroup->setExclusive(true);
  const struct {
    const char* name;
    const char* text;
    TViewerZoomSetting setting;
  } zooms[] = {{"WholePage", "Whole Page", TViewerZoomSetting::WholePage},
               {"PageWidth", "Page Width", TViewerZoomSetting::PageWidth},
               {"Percent100", "100 %", TViewerZoomSetting::Percent100}};
  for (const auto& z : zooms) {
    QToolButton* button = AddButton(z.name, z.text);
    button->setCheckable(true);
    // The setting's enum value is the button's id; ZoomClick casts it back.
    FZoomGroup->addButton(button, static_cast<int>(z.setting));
  }
  // setChecked does not emit idClicked, so ZoomClick does not run here, where FViewer has not been
  // created yet. The viewer gets the same setting below.
  FZoomGroup->button(static_cast<int>(TViewerZoomSetting::PageWidth))->setChecked(true);
  connect(FZoomGroup, &QButtonGroup::idClicked, this, [this](int id) { GuardSlot([this, id] { ZoomClick(id); }); });

  FFirst = AddButton("FirstPage", "First Page");
  FPrior = AddButton("PriorPage", "Prior Page");
  FNext = AddButton("NextPage", "Next Page");
  FLast = AddButton("LastPage", "Last Page");
  connect(FFirst, &QToolButton::clicked, this, [this] { GuardSlot([this] { FirstPageClick(); }); });
  connect(FPrior, &QToolButton::clicked, this, [this] { GuardSlot([this] { PriorPageClick(); }); });
  connect(FNext, &QToolButton::clicked, this, [this] { GuardSlot([this] { NextPageClick(); }); });
  connect(FLast, &QToolButton::clicked, this, [this] { GuardSlot([this] { LastPageClick(); }); });

  // Qt's masks: "0" is an optional digit, the blank the fill character.
  FPageBox = NewNumberBox("PageBox", QStringLiteral("00000; "));
  FZoomBox = NewNumberBox("ZoomBox", QStringLiteral("000 %; "));
  bar->addWidget(FPageBox);
  bar->addWidget(FZoomBox);
  // A box with the focus gets its keys before the form does; the filter lets the form see Enter
  // and the paging keys first.
  FPageBox->installEventFilter(this);
  FZoomBox->installEventFilter(this);

  QToolButton* zoomIn = AddButton("ZoomIn", "Zoom In");
  QToolButton* zoomOut = AddButton("ZoomOut", "Zoom Out");
  connect(zoomIn, &QToolButton::clicked, this, [this] { GuardSlot([this] { ZoomInClick(); }); });
  connect(zoomOut, &QToolButton::clicked, this, [this] { GuardSlot([this] { ZoomOutClick(); }); });
  FClose = AddButton("Close", "Close");
  connect(FClose, &QToolButton::clicked, this, [this] { GuardSlot([this] { close(); }); });
  bar->addStretch();

  FViewer = new TReportViewer;
  FViewer->setObjectName("Viewer");
  FViewer->SetDeadSpace(30);
  FViewer->SetPageColor(palette().color(QPalette::Window));
  FViewer->SetZoomPercentage(100);
  // This has to follow SetZoomPercentage, which switches the viewer to its Percentage setting.
  FViewer->SetZoomSetting(TViewerZoomSetting::PageWidth);
  // The callbacks use the page buttons, both boxes and the Close button, so they are connected
  // only after those exist.
  FViewer->OnPageChange = [this] { PageChange(); };
  FViewer->OnPrintStateChange = [this] { PrintStateChange(); };
  FViewer->OnStatusChange = [this](const std::string& status) { StatusChange(status); };
  layout->addWidget(FViewer, 1);
  setFocusPolicy(Qt::StrongFocus);
}

// The viewer is a child widget, deleted by the QWidget base after this class's members are gone.
// Without the resets a late callback would reach a form already partly destroyed.
TformReportPreview::~TformReportPreview() {
  FViewer->OnPageChange = nullptr;
  FViewer->OnPrintStateChange = nullptr;
  FViewer->OnStatusChange = nullptr;
}

// The layout makes the toolbar the button's parent, so the returned pointer is not the caller's to
// delete.
QToolButton* TformReportPreview::AddButton(const char* name, const QString& text) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setText(text);
  button->setAutoRaise(true);
  static_cast<QHBoxLayout*>(FToolBar->layout())->addWidget(button);
  return button;
}

void TformReportPreview::PrintClick() { FViewer->Print(); }

void TformReportPreview::CustomizeClick() {
  TReportEngine* engine = FViewer->Report();
  if (engine == nullptr || FViewer->Busy()) return;
  // The library shows the search dialog only while it starts a preview: this run asks for it again.
  std::function<bool(std::vector<TReportSearchField>&)> previous = engine->OnAutoSearch;
  // A handler that is already set stays in use for this run; the dialog is installed only where
  // there is none.
  if (!previous) InstallAutoSearchDialog(*engine, DataDictionary, this);
  // Puts the engine's handler back on every way out, also when the run throws. Where there was
  // none, the engine ends with none again. The engine has to outlive the run.
  struct TRestore {
    TReportEngine& Engine;
    std::function<bool(std::vector<TReportSearchField>&)> Previous;
    ~TRestore() { Engine.OnAutoSearch = std::move(Previous); }
  } restore{*engine, std::move(previous)};
  FViewer->RegenerateWithSearch();
}

// The mask supplies the sign: 100 shows as "100 %". With Whole Page or Page Width the number is
// the zoom worked out from the window, not the stored percentage.
void TformReportPreview::ShowZoom() { FZoomBox->setText(QString::number(FViewer->CalculatedZoom())); }

// An exclusive group does not let its checked button be unchecked, so exclusivity is lifted for
// the loop. Used when the zoom is a free percentage that belongs to none of the three buttons.
void TformReportPreview::ReleaseZoomButtons() {
  FZoomGroup->setExclusive(false);
  for (QAbstractButton* button : FZoomGroup->buttons()) button->setChecked(false);
  FZoomGroup->setExclusive(true);
}

void TformReportPreview::ZoomClick(int setting) {
  FViewer->SetZoomSetting(static_cast<TViewerZoomSetting>(setting));
  ShowZoom();
}

// A box without digits counts as 100. Writing the zoom back at the end replaces what was typed
// with what the viewer shows.
void TformReportPreview::ZoomBoxEnter() {
  int zoom = 0;
  if (!ReadNumber(FZoomBox, zoom)) zoom = 100;
  FViewer->SetZoomPercentage(zoom);
  ReleaseZoomButtons();
  ShowZoom();
}

// The step starts from the viewer's percentage, not from the number in the box: two clicks from
// 100 give 140.
void TformReportPreview::ZoomInClick() {
  const int z = FViewer->ZoomPercentage();
  ShowZoom();
  ReleaseZoomButtons();
  FViewer->SetZoomPercentage(z + 20);
}

// No lower limit is applied here: from 20 this asks for 0, and the viewer stays at its least, 10.
void TformReportPreview::ZoomOutClick() {
  const int z = FViewer->ZoomPercentage();
  ShowZoom();
  ReleaseZoomButtons();
  FViewer->SetZoomPercentage(z - 20);
}

void TformReportPreview::FirstPageClick() { FViewer->FirstPage(); }

void TformReportPreview::PriorPageClick() { FViewer->PriorPage(); }

void TformReportPreview::NextPageClick() {
  FViewer->NextPage();
  // Arriving at page 10 of 10 disables both buttons; enabling them again is left to PageChange and
  // PrintStateChange.
  if (FViewer->AbsolutePageNo() >= FLastPage) {
    FNext->setEnabled(false);
    FLast->setEnabled(false);
  }
}

// While pages are still being generated this is the last page so far, for instance 3 once "Page 3"
// is reported.
void TformReportPreview::LastPageClick() { FViewer->GotoPage(FLastPage); }

void TformReportPreview::PageBoxEnter() {
  int page = 0;
  // An empty box goes nowhere.
  if (ReadNumber(FPageBox, page)) FViewer->GotoPage(page);
}

// Only Ctrl is looked at: with it the keys change pages, without it they scroll. The click methods
// are called directly, so the keys work even while the page buttons are disabled. False leaves the
// key to the box or the base class.
bool TformReportPreview::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ControlModifier) {
    switch (key) {
      case Qt::Key_PageUp: PriorPageClick(); return true;
      case Qt::Key_PageDown: NextPageClick(); return true;
      case Qt::Key_End: LastPageClick(); return true;
      case Qt::Key_Home: FirstPageClick(); return true;
      default: return false;
    }
  }
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_Up: FViewer->ScrollPageUp(); return true;
    case Qt::Key_PageDown:
    case Qt::Key_Down: FViewer->ScrollPageDown(); return true;
    case Qt::Key_Left: FViewer->ScrollPageLeft(); return true;
    case Qt::Key_Right: FViewer->ScrollPageRight(); return true;
    default: return false;
  }
}

void TformReportPreview::keyPressEvent(QKeyEvent* event) {
  bool handled = false;
  GuardSlot([&] { handled = HandleKey(event->key(), event->modifiers()); });
  if (!handled) TChildForm::keyPressEvent(event);
}

// Returning true keeps the key from the box. Left and Right therefore scroll the report instead of
// moving the text cursor, while digits, Backspace and plain Home and End still reach the box.
bool TformReportPreview::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FPageBox || watched == FZoomBox) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    GuardSlot([&] {
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (watched == FPageBox) {
          PageBoxEnter();
        } else {
          ZoomBoxEnter();
        }
        handled = true;
      } else {
        handled = HandleKey(key->key(), key->modifiers());
      }
    });
    if (handled) return true;
  }
  return TChildForm::eventFilter(watched, event);
}

void TformReportPreview::PageChange() {
  const int page = FViewer->AbsolutePageNo();
  const bool busy = FViewer->Busy();
  FPageBox->setText(QString::number(page));
  ShowZoom();
  // On page 1 of 10 only Next and Last are enabled, on page 10 only First and Prior, and none
  // while the viewer is busy.
  FFirst->setEnabled(page != 1 && !busy);
  FPrior->setEnabled(page != 1 && !busy);
  FNext->setEnabled(page != FLastPage && !busy);
  FLast->setEnabled(page != FLastPage && !busy);
}

void TformReportPreview::PrintStateChange() {
  // Qt shows a widget's cursor as soon as it is set: no pointer move is needed.
  if (FViewer->Busy()) {
    FPageBox->setEnabled(false);
    FZoomBox->setEnabled(false);
    FToolBar->setCursor(Qt::WaitCursor);
    FViewer->viewport()->setCursor(Qt::WaitCursor);
    // A child without a cursor of its own shows its parent's, so Close needs the arrow set: it
    // stays usable as "Cancel" during the wait.
    FClose->setCursor(Qt::ArrowCursor);
    FClose->setText("Cancel");
  } else {
    FPageBox->setEnabled(true);
    FZoomBox->setEnabled(true);
    FToolBar->unsetCursor();
    FViewer->viewport()->unsetCursor();
    FClose->unsetCursor();
    FClose->setText("Close");
    FNext->setEnabled(true);
    FLast->setEnabled(true);
    // The form was closed during the generation, and closeEvent left the freeing to this point. It
    // is deferred because the viewer, a child of the form, is still in the middle of this call.
    if (FClosed) deleteLater();
  }
}

void TformReportPreview::StatusChange(const std::string& status) {
  if (SetStatusBarText) SetStatusBarText(status);
  // FLastPage is set nowhere else, so the page buttons and Last Page rely on the status texts
  // arriving.
  FLastPage = LastPageFromStatus(FViewer->AbsolutePageNo(), status);
}

void TformReportPreview::ShowDocumentName() {
  // Until a report is bound, the caption from the constructor stays.
  if (FViewer->Report() != nullptr) {
    setWindowTitle(QString::fromStdString(FViewer->Report()->PrinterSetup().DocumentName));
  }
}

void TformReportPreview::showEvent(QShowEvent* event) {
  TChildForm::showEvent(event);
  ShowDocumentName();
}

bool TformReportPreview::event(QEvent* event) {
  // The report can be bound after the window was shown, so the caption is refreshed on activation
  // too.
  if (event->type() == QEvent::WindowActivate) ShowDocumentName();
  return TChildForm::event(event);
}

void TformReportPreview::closeEvent(QCloseEvent* event) {
  if (!FClosed) {
    // Set before the calls below, so that a close() made from one of them does not repeat these
    // steps, and so that PrintStateChange can tell that the window is to be freed.
    FClosed = true;
    if (SetStatusBarText) SetStatusBarText(std::string());
    FViewer->Cancel();
    // The callback gets a living form and must not delete it: the viewer is still used afterwards.
    if (FDoPreviewClose) FDoPreviewClose(*this);
    // A generation still unwinding holds the viewer: the window goes once it has returned.
    if (!FViewer->Busy()) deleteLater();
  }
  TChildForm::closeEvent(event);
}

}  // namespace norvex
