/*
 * Drives the preview form through its own buttons, boxes and key events and checks what the
 * viewer, toolbar, caption and status texts show. One fixture binds the viewer straight to a
 * ten-page engine; the other previews a library report over an order database, with its search
 * dialog answered by the test. Generation runs to its end inside the call that starts it, so tests
 * that act in the middle of a run do so from the engine's status callback. A closed form is freed
 * only when the test delivers the deferred deletions.
 */
#include "hq/reports/report_preview_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

#include "hq/reports/report_core.h"
#include "hq/reports/report_orders_test_support.h"
#include "hq/reports/report_search_form.h"
#include "hq/reports/report_windows_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/user_registry.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/report_viewer.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using test::Retype;
using testing::Find;

// The preview window in a centre area of its own, over the ten-page report; the status bar is a list of the
// texts put into it.
class ReportPreviewForm : public ::testing::Test {
 protected:
  ReportPreviewForm() {
    Engine.SetTemplate(testing::TTenPageReport::Template());
    // The setup is read, changed and set back whole, so its other values stay as they were. The
    // name is the caption the form later takes over.
    TReportPrinterSetup setup = Engine.PrinterSetup();
    setup.DocumentName = "Ten Lines";
    Engine.SetPrinterSetup(setup);
    Area.resize(1000, 700);
    // The callback counts its calls, so a test can tell one close notice from two.
    Form = new TformReportPreview(&Area, [this](TformReportPreview&) { ++Closed; });
    Form->SetStatusBarText = [this](const std::string& text) { Status.push_back(text); };
    Area.show();
  }
  ~ReportPreviewForm() override {
    // The pointer is null once the form has freed itself, and deleting null does nothing.
    // Otherwise the form goes here, while the engine and the list its callbacks use still exist.
    delete Form.data();
  }

  // Binds the viewer to the engine (after the test's own engine events are set) and generates.
  bool Generate() {
    // Binding happens once; a second call only regenerates. The result is false when the run was
    // cancelled.
    if (Form->Viewer()->Report() == nullptr) Form->Viewer()->SetReport(&Engine);
    return Form->Viewer()->RegenerateWithSearch();
  }
  QToolButton* Button(const char* name) { return Find<QToolButton>(Form, name); }
  void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers the key at once and needs no focus; event filters on the target still see
    // it first, which is how the boxes' keys reach the form.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
  }
  // Which of First, Prior, Next and Last are enabled, as "FPNL" with "-" for a disabled one.
  std::string PageButtons() {
    // On page 1 of 10 the result is "--NL", on page 10 "FP--".
    std::string s;
    for (const char* name : {"FirstPage", "PriorPage", "NextPage", "LastPage"})
      s += Button(name)->isEnabled() ? name[0] : '-';
    return s;
  }
  // deleteLater waits for an event loop, and the tests run none at this level, so the pending
  // deletions are delivered by hand.
  void Deleted() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  testing::TTenPageReport Report;
  TReportEngine Engine;
  QWidget Area;
  // Turns null when the form is deleted, which is how the closing tests see that it freed itself.
  QPointer<TformReportPreview> Form;
  std::vector<std::string> Status;
  int Closed = 0;
};

TEST_F(ReportPreviewForm, StartsAtPageWidthWithTheDocumentNameAsCaption) {
  EXPECT_EQ(Form->windowTitle().toStdString(), "Report Preview");
  EXPECT_TRUE(Form->IsChild());
  TReportViewer* viewer = Form->Viewer();
  EXPECT_EQ(viewer->DeadSpace(), 30);
  EXPECT_EQ(viewer->PageColor(), Form->palette().color(QPalette::Window));
  EXPECT_EQ(viewer->ZoomPercentage(), 100);
  EXPECT_EQ(viewer->ZoomSetting(), TViewerZoomSetting::PageWidth);
  EXPECT_TRUE(Button("PageWidth")->isChecked());
  EXPECT_EQ(Button("Print")->toolTip().toStdString(), "Print Report");
  for (const char* box : {"PageBox", "ZoomBox"}) {
    EXPECT_EQ(Find<QLineEdit>(Form, box)->focusPolicy(), Qt::ClickFocus) << box;
  }
  ASSERT_TRUE(Generate());
  // The form was shown before it had a report, so its caption is still the first one; the
  // activation makes it read the document name.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(Form, &activate);
  EXPECT_EQ(Form->windowTitle().toStdString(), "Ten Lines");
  // The comparison gives an empty text when the widget tree equals the stored description.
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Form), test::ReportGolden("preview_form.txt")), "");
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(*Form, "snapshots/preview_form.png"));
}

TEST_F(ReportPreviewForm, PageButtonsAtTheEndsAndWhileBusy) {
  std::vector<std::string> busy;
  Engine.OnStatusChange = [&](const std::string& status) {
    // Each entry joins the status, the page buttons and the text of Close. " boxes" is added only
    // while the page box is enabled, so its absence in the expected text proves the box disabled.
    busy.push_back(status + " " + PageButtons() + " " + Button("Close")->text().toStdString() +
                   (Find<QLineEdit>(Form, "PageBox")->isEnabled() ? " boxes" : ""));
    EXPECT_EQ(Find<QWidget>(Form, "ToolBar")->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(Form->Viewer()->viewport()->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(Button("Close")->cursor().shape(), Qt::ArrowCursor);
    // The attribute shows that the arrow is the button's own cursor and not one taken from the
    // toolbar.
    EXPECT_TRUE(Button("Close")->testAttribute(Qt::WA_SetCursor));
  };
  ASSERT_TRUE(Generate());
  // An assertion, because the second entry is read next.
  ASSERT_GE(busy.size(), 2u);
  // Page 1 is shown from its own event on; from then on the page buttons wait for the end.
  EXPECT_EQ(busy[1], "Page 2 ---- Cancel");
  EXPECT_EQ(Form->LastPage(), 10);
  EXPECT_EQ(Button("Close")->text().toStdString(), "Close");
  // After unsetCursor the attribute is off, so no wait cursor is left behind.
  EXPECT_FALSE(Find<QWidget>(Form, "ToolBar")->testAttribute(Qt::WA_SetCursor));
  EXPECT_FALSE(Form->Viewer()->viewport()->testAttribute(Qt::WA_SetCursor));
  EXPECT_TRUE(Find<QLineEdit>(Form, "ZoomBox")->isEnabled());
  EXPECT_EQ(Form->Viewer()->AbsolutePageNo(), 1);
  EXPECT_EQ(PageButtons(), "--NL");
  Button("LastPage")->click();
  EXPECT_EQ(Form->Viewer()->AbsolutePageNo(), 10);
  EXPECT_EQ(PageButtons(), "FP--");
  Button("PriorPage")->click();
  EXPECT_EQ(PageButtons(), "FPNL");
  // From page 9 this arrives at 10, the last page, and Next and Last go off again.
  Button("NextPage")->click();
  EXPECT_EQ(PageButtons(), "FP--");
  EXPECT_EQ(Find<QLineEdit>(Form, "PageBox")->text().toStdString(), "10");
}

TEST_F(ReportPreviewForm, KeysPageAndScroll) {
  ASSERT_TRUE(Generate());
  QLineEdit* pageBox = Find<QLineEdit>(Form, "PageBox");
  struct Case {
    QWidget* target;
    int key;
    Qt::KeyboardModifiers modifiers;
    int page;
  };
  // Each case starts on the page where the one before ended: 1 to 2, 3, 10, 9 and back to 1. The
  // last one has no Ctrl, so it scrolls and stays on page 1. The page box has to behave like the
  // form.
  const Case cases[] = {
      {Form, Qt::Key_PageDown, Qt::ControlModifier, 2}, {pageBox, Qt::Key_PageDown, Qt::ControlModifier, 3},
      {Form, Qt::Key_End, Qt::ControlModifier, 10},     {Form, Qt::Key_PageUp, Qt::ControlModifier, 9},
      {pageBox, Qt::Key_Home, Qt::ControlModifier, 1},  {Form, Qt::Key_PageDown, Qt::NoModifier, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Key(c.target, c.key, c.modifiers);
    EXPECT_EQ(Form->Viewer()->AbsolutePageNo(), c.page);
  }
  // Without Ctrl the keys scroll by the visible area.
  Find<QToolButton>(Form, "Percent100")->click();
  // At three times its size the page is larger than the visible area, which gives the scroll bars
  // room to move.
  Form->Viewer()->SetZoomPercentage(300);
  QScrollBar* vertical = Form->Viewer()->verticalScrollBar();
  vertical->setValue(0);
  Key(Form, Qt::Key_Down);
  // One key press moves by the height of the visible area, or to the end of the bar when less is
  // left.
  EXPECT_EQ(vertical->value(), std::min(vertical->maximum(), Form->Viewer()->viewport()->height()));
  Key(pageBox, Qt::Key_PageUp);
  EXPECT_EQ(vertical->value(), 0);
  QScrollBar* horizontal = Form->Viewer()->horizontalScrollBar();
  Key(Form, Qt::Key_Right);
  EXPECT_EQ(horizontal->value(), std::min(horizontal->maximum(), Form->Viewer()->viewport()->width()));
  // Enter in the page box goes to the page typed; an empty box goes nowhere.
  Retype(pageBox, "4");
  Key(pageBox, Qt::Key_Return);
  EXPECT_EQ(Form->Viewer()->AbsolutePageNo(), 4);
  // Without digits the box yields no number, so Enter must leave the viewer on page 4.
  pageBox->clear();
  Key(pageBox, Qt::Key_Return);
  EXPECT_EQ(Form->Viewer()->AbsolutePageNo(), 4);
}

TEST_F(ReportPreviewForm, CtrlEndWhileGeneratingGoesToTheLastPageSoFar) {
  // Stays 0 if "Page 3" is never reported, which makes the check at the end fail.
  int pageAtThree = 0;
  Engine.OnStatusChange = [&](const std::string& status) {
    if (status != "Page 3") return;
    // The Last Page button is disabled during the run, but the key calls its method directly and
    // goes to page 3, the last one so far.
    Key(Form, Qt::Key_End, Qt::ControlModifier);
    pageAtThree = Form->Viewer()->AbsolutePageNo();
  };
  ASSERT_TRUE(Generate());
  EXPECT_EQ(pageAtThree, 3);
}

TEST_F(ReportPreviewForm, Zoom) {
  ASSERT_TRUE(Generate());
  TReportViewer* viewer = Form->Viewer();
  QLineEdit* zoomBox = Find<QLineEdit>(Form, "ZoomBox");
  Button("Percent100")->click();
  EXPECT_EQ(zoomBox->text().toStdString(), "100 %");
  Button("ZoomIn")->click();
  Button("ZoomIn")->click();
  // Two steps of 20 from 100.
  EXPECT_EQ(viewer->ZoomPercentage(), 140);
  // A stepped zoom belongs to none of the three buttons, so neither the one clicked before nor the
  // initial one may stay checked.
  EXPECT_FALSE(Button("Percent100")->isChecked());
  EXPECT_FALSE(Button("PageWidth")->isChecked());
  // Not a number: 100.
  Retype(zoomBox, "abc");
  Key(zoomBox, Qt::Key_Return);
  EXPECT_EQ(viewer->ZoomPercentage(), 100);
  // A typed 100 is the Percentage setting, not Percent100, although the number is the same.
  EXPECT_EQ(viewer->ZoomSetting(), TViewerZoomSetting::Percentage);
  Retype(zoomBox, "20");
  Key(zoomBox, Qt::Key_Enter);
  EXPECT_EQ(viewer->ZoomPercentage(), 20);
  EXPECT_EQ(zoomBox->text().toStdString(), "20 %");
  // Zoom Out asks for 0 %; the viewer keeps its least.
  Button("ZoomOut")->click();
  EXPECT_EQ(viewer->ZoomPercentage(), 10);
  Button("WholePage")->click();
  EXPECT_EQ(viewer->ZoomSetting(), TViewerZoomSetting::WholePage);
  // The fitted zoom depends on the window's size, so the expected text is taken from the viewer
  // rather than written as a number.
  EXPECT_EQ(zoomBox->text().toStdString(), std::to_string(viewer->CalculatedZoom()) + " %");
}

TEST_F(ReportPreviewForm, ClosingWhileGeneratingCancelsAndTellsTheOwnerOnce) {
  Engine.OnStatusChange = [&](const std::string& status) {
    // The button reads "Cancel" at this moment. The click closes the form from inside its own
    // viewer's generation, so the form may not be freed before that returns.
    if (status == "Page 2") Button("Close")->click();
  };
  // This pointer stays good after the run: the form only marks itself for deletion, which happens
  // in Deleted().
  TReportViewer* viewer = Form->Viewer();
  EXPECT_FALSE(Generate());
  EXPECT_FALSE(viewer->Busy());
  // Fewer than ten pages show that the run was cut short.
  EXPECT_LT(viewer->PageCount(), 10);
  EXPECT_EQ(Closed, 1);
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status.front(), "Page 1");
  // The empty text put in by closing has to be the last one: no page status may follow it.
  EXPECT_EQ(Status.back(), "");
  Deleted();
  EXPECT_TRUE(Form.isNull());
  // Counted again after the deletion, since destroying the form must not report the close a second
  // time.
  EXPECT_EQ(Closed, 1);
}

TEST_F(ReportPreviewForm, ClosingClearsTheStatusBar) {
  ASSERT_TRUE(Generate());
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status.back(), Form->Viewer()->Status());
  Form->close();
  EXPECT_EQ(Status.back(), "");
  EXPECT_EQ(Closed, 1);
  Deleted();
  EXPECT_TRUE(Form.isNull());
}

TEST_F(ReportPreviewForm, PrintToAPdfFileWritesThePreviewedPages) {
  // The test reads the PDF files with this tool and is skipped where it is not installed.
  if (testing::RunTool("command -v pdftotext").empty()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  testing::TDocumentsFolder docs;
  ASSERT_TRUE(Generate());
  const std::string target = docs.Dir / "chosen.pdf";
  // The answer is arranged before the click, because the print dialog is modal and the click
  // returns only after it has closed.
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    Find<QLineEdit>(modal, "FileName")->setText(QString::fromStdString(target));
    static_cast<QDialog*>(modal)->accept();
  });
  Button("Print")->click();
  // A second file is written straight from the engine's pages, as the measure for the one printed
  // through the dialog.
  ASSERT_TRUE(WriteReportPdf(docs.Dir / "device.pdf", Engine.Pages(), "Ten Lines"));
  const std::string text = testing::RunTool("pdftotext '" + target + "' -");
  // Two empty texts would also be equal, so a line from the report is looked for first.
  EXPECT_NE(text.find("Line 100"), std::string::npos);
  EXPECT_EQ(text, testing::RunTool("pdftotext '" + (docs.Dir / "device.pdf") + "' -"));
}

// A report of the library over an engine database of orders, with a criterion on the store, previewed through
// the program's search dialog.
class ReportPreviewFormOverTheLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tall lines: a page holds a few orders, so the criterion shows in the page count.
    testing::TOrderLayout layout;
    layout.Detail = 40000;
    Core = test::OrdersLibrary(Orders, Source, Registry, layout);
    TSearchLookupSettings lookups;
    // Both lookup databases are the folder that holds the orders.
    lookups.SystemDatabase = Orders.Dir.Path();
    lookups.AppDatabase = Orders.Dir.Path();
    lookups.SessionName = "";
    RegisterReportSearchDialog(lookups);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the dialog goes first, then the library, while the database and
    // registry it was built over still exist.
    UnregisterReportSearchDialog();
    Core.reset();
  }

  // Answers the next search dialog: all stores, or the one given.
  void AnswerSearch(const std::string& store) {
    // The store is captured by value, because the dialog opens only after this function has
    // returned.
    DriveNextModal([store](QWidget* modal) {
      auto* dialog = dynamic_cast<TmyAutoSearchDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(dialog->Panels().size(), 1u);
      auto* panel = dynamic_cast<TSimpleSearchPanel*>(dialog->Panels()[0]);
      ASSERT_NE(panel, nullptr);
      // An empty store checks the box for all values; "North" unchecks it and goes into the edit
      // box.
      panel->ShowAllBox()->setChecked(store.empty());
      panel->EditBox()->setText(QString::fromStdString(store));
      dialog->accept();
    });
  }

  testing::TOrderDatabase Orders;
  testing::TEngineQuerySource Source;
  // Its path is taken from Orders, which therefore has to be declared before it.
  TUserRegistry Registry{(std::filesystem::path(Orders.Dir.Path()) / "settings.ini").string()};
  std::unique_ptr<TformReportCore> Core;
};

TEST_F(ReportPreviewFormOverTheLibrary, CustomizeRegeneratesWithTheNewCriteria) {
  QWidget area;
  // Without a close callback the form simply skips that step.
  auto* form = new TformReportPreview(&area, nullptr);
  // "Customize..." passes this on to the search dialog. Core owns it and outlives the form.
  form->DataDictionary = &Core->DataDictionary;
  AnswerSearch("");
  ASSERT_TRUE(Core->PreviewReport(1, form->Viewer()));
  // The page count without a criterion is the measure for the filtered run.
  const int all = form->Viewer()->PageCount();
  EXPECT_EQ(form->LastPage(), all);
  AnswerSearch("North");
  Find<QToolButton>(form, "Customize")->click();
  const int north = form->Viewer()->PageCount();
  // The criterion must have reached the query itself, not just the dialog.
  EXPECT_NE(Source.LastSQL.find("WHERE"), std::string::npos);
  EXPECT_GT(north, 0);
  // One store has fewer orders than all of them, so the report must get shorter but not empty.
  EXPECT_LT(north, all);
  EXPECT_EQ(form->LastPage(), north);
  // The new run starts again at its first page.
  EXPECT_EQ(form->Viewer()->AbsolutePageNo(), 1);
  form->Viewer()->SetReport(nullptr);
  delete form;
}

}  // namespace
}  // namespace norvex
