/*
 * Exercises the code tab through its public calls and the widgets it hands out, first alone over a
 * template store, then inside the whole designer. The fixture gives the store a small report and
 * an in-memory table for its rows. A test selects an object, has a stub written for one of its
 * events, types into the open piece and then commits or compiles. It checks both sides: what the
 * editor shows with plain line feeds, and what the template holds with CR LF. The designer tests
 * add the switch between tabs and the undo history.
 */
#include "platform/report/widgets/report_code_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QUndoStack>

#include <filesystem>

#include "platform/qt/widget_tree.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/design_events.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_template_dialog.h"
#include "platform/report/widgets/mouse_test_support.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using V = TReportValue;

// The order of the children matters to the tests: the selection path {0, 0} has to be lblName, and
// varTotal has to print second in the band.
TReportTemplate SmallReport() {
  TReportTemplate t("TReport", "rptSmall");
  TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
  detail.AddChild("TLabel", "lblName").SetValue("Caption", V::Str("name"));
  detail.AddChild("TVariable", "varTotal");
  return t;
}

// Reads the rows as shown, so an event that has a handler comes back as "BeforePrint:
// DetailBeforePrint" and one without as its bare name.
std::vector<std::string> Items(const QListWidget& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
  return out;
}

// setPlainText() leaves the document marked as unmodified, which typing by a user would not, so
// the flag is set by hand afterwards.
void Type(QPlainTextEdit& editor, const std::string& text) {
  editor.setPlainText(QString::fromStdString(text));
  editor.document()->setModified(true);
}

// The stored rows: name and template.
class ReportCodeTab : public ::testing::Test {
 protected:
  ReportCodeTab() : Items_("plCodeTabItems", {{"Name", TReportVariant::String}, {"Template", TReportVariant::String}}) {
    Items_.Open();
    Store.SetPipeline(&Items_);
    Store.Template() = SmallReport();
  }
  // Declared before Store and so destroyed after it, because the store is given its address.
  TMemoryPipeline Items_;
  TTemplateStore Store;
};

TEST_F(ReportCodeTab, ADoubleClickedEventGetsAStubAndCompileShowsTheFaultWithItsPlace) {
  TReportCodeTab tab(Store);
  EXPECT_EQ(Items(*tab.ObjectList()), (std::vector<std::string>{"Report", "Detail", "lblName", "varTotal"}));
  // Nothing has been selected yet: a new tab starts on the first object, the report itself, and
  // lists its events.
  EXPECT_EQ(Items(*tab.EventList()),
            (std::vector<std::string>{"BeforePrint", "AfterPrint", "OnStartPage", "OnEndPage"}));
  tab.SelectObject("varTotal");
  EXPECT_EQ(Items(*tab.EventList()), (std::vector<std::string>{"OnCalc", "OnGetText", "OnPrint"}));
  tab.SelectObject("Detail");
  tab.EditHandler("BeforePrint");
  EXPECT_EQ(Items(*tab.EventList()), (std::vector<std::string>{"BeforePrint: DetailBeforePrint", "AfterPrint"}));
  // The stub's third line holds two blanks, the indent at which the body is to be typed.
  EXPECT_EQ(tab.Editor()->toPlainText().toStdString(), "procedure DetailBeforePrint;\nbegin\n  \nend;");
  EXPECT_EQ(tab.PieceBox()->currentText().toStdString(), "DetailBeforePrint");

  // Declarations above the handler; a fault in the handler's third line.
  tab.OpenPiece({});
  Type(*tab.Editor(), "var Shown: Integer;");
  tab.OpenPiece("DetailBeforePrint");
  Type(*tab.Editor(), "procedure DetailBeforePrint;\nbegin\n  Detail.Visible := Amount > 10;\n  Shown := Shown + 1;\nend;");
  EXPECT_FALSE(tab.Compile());
  EXPECT_EQ(tab.Messages()->text().toStdString(), "Error in report code at line 5, column 21: Unknown name Amount");
  EXPECT_EQ(tab.PieceBox()->currentText().toStdString(), "DetailBeforePrint");
  EXPECT_EQ(tab.Editor()->textCursor().blockNumber(), 2);
  EXPECT_EQ(tab.Editor()->textCursor().positionInBlock(), 20);
  const TReportObject* code = Store.Template().Root().FindObject("Code");
  ASSERT_NE(code, nullptr);
  // The failed compile has still committed the text. Pieces are joined with one blank line between
  // them, and the last one ends with a line break.
  EXPECT_EQ(code->Value("Code")->Text,
            "var Shown: Integer;\r\n\r\nprocedure DetailBeforePrint;\r\nbegin\r\n  Detail.Visible := Amount > 10;\r\n"
            "  Shown := Shown + 1;\r\nend;\r\n");
  ASSERT_EQ(ReportCodeHandlers(*code).size(), 1u);
  EXPECT_EQ(ReportCodeHandlers(*code)[0].Procedure, "DetailBeforePrint");

  // The same pieces come back from the template.
  tab.Refresh();
  // Refresh() goes back to the declarations, whichever piece was open before.
  EXPECT_EQ(tab.Editor()->toPlainText().toStdString(), "var Shown: Integer;");
  // Procedure names are matched without regard to case, as Pascal does.
  tab.OpenPiece("detailbeforeprint");
  Type(*tab.Editor(), "procedure DetailBeforePrint;\nbegin\n  Detail.Visible := Shown > 10;\nend;");
  EXPECT_TRUE(tab.Compile());
  EXPECT_EQ(tab.Messages()->text().toStdString(), "The code compiles.");
}

TEST_F(ReportCodeTab, AStubMadeInTheTabJoinsItsUncommittedWork) {
  TReportCodeTab tab(Store);
  const std::string before = Store.Template().SaveToText();
  // Typed, not yet committed: a routine with the name the stub would take.
  Type(*tab.Editor(), "procedure lblNameGetText;\nbegin\nend;");
  // The routine typed above belongs to no event, so it stays among the declarations, yet its name
  // is taken: the stub has to become lblNameGetText2.
  tab.SelectObject("lblName");
  tab.EditHandler("OnGetText");
  EXPECT_EQ(tab.PieceBox()->currentText().toStdString(), "lblNameGetText2");
  // Neither the typed text nor the stub has reached the template; both wait in the tab for
  // Commit().
  EXPECT_EQ(Store.Template().SaveToText(), before);
  ASSERT_TRUE(tab.Commit());
  EXPECT_EQ(Store.Template().Root().FindObject("Code")->Value("Code")->Text,
            "procedure lblNameGetText;\r\nbegin\r\nend;\r\n\r\n"
            "procedure lblNameGetText2(var Text: String);\r\nbegin\r\n  \r\nend;\r\n");

  // Declarations that do not read yet keep their place; the handlers keep theirs.
  tab.OpenPiece({});
  // The unterminated string would swallow what follows if the pieces were cut afresh from the
  // joined code. Adding another stub must therefore work on the pieces already held.
  Type(*tab.Editor(), "var Note: String;\nconst Broken = 'unterminated");
  tab.SelectObject("Report");
  tab.EditHandler("BeforePrint");
  // Three entries: the declarations at index 0, then the two handlers in the order they were made.
  ASSERT_EQ(tab.PieceBox()->count(), 3);
  EXPECT_EQ(tab.PieceBox()->itemText(1).toStdString(), "lblNameGetText2");
  EXPECT_EQ(tab.PieceBox()->currentText().toStdString(), "ReportBeforePrint");
  tab.OpenPiece({});
  EXPECT_EQ(tab.Editor()->toPlainText().toStdString(), "var Note: String;\nconst Broken = 'unterminated");
}

// Compares the tab's widget tree with a stored description, in a state that fills all its parts:
// an object selected, an event with a handler, and a fault in the message line.
TEST_F(ReportCodeTab, ItsStructureWithAHandlerAndAFaultMatchesTheGoldenFile) {
  TReportCodeTab tab(Store);
  tab.resize(900, 600);
  tab.SelectObject("varTotal");
  tab.EditHandler("OnCalc");
  Type(*tab.Editor(), "procedure varTotalCalc(var Value: Variant);\nbegin\n  Value := Value + ;\nend;");
  EXPECT_FALSE(tab.Compile());
  tab.show();
  // Lets the pending show and layout events run, so that the geometry is settled before it is
  // described and grabbed.
  QApplication::processEvents();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(tab), testing::GoldenFile("code_tab.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(tab), "");
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(tab, "snapshots/code_tab.png"));
}

// Here the template's root is the code module itself, so there are no report objects to list and
// the code is read from and written to the root.
TEST_F(ReportCodeTab, ACodeModuleOnItsOwnIsEditedAndCompiled) {
  Store.Template() = TReportTemplate("TCodeModule", "cmAlone");
  Store.Template().Root().SetValue("Code",
                                   V::Str("function Half(n: Integer): Integer;\r\nbegin\r\n  Result := n div 2;\r\nend;\r\n"));
  TReportCodeTab tab(Store);
  EXPECT_EQ(tab.ObjectList()->count(), 0);
  // The line break that ends the stored code is dropped in the editor and put back on commit.
  EXPECT_EQ(tab.Editor()->toPlainText().toStdString(), "function Half(n: Integer): Integer;\nbegin\n  Result := n div 2;\nend;");
  EXPECT_TRUE(tab.Compile());
  Type(*tab.Editor(), "function Half(n: Integer): Integer;\nbegin\n  Result := n / ;\nend;");
  EXPECT_FALSE(tab.Compile());
  EXPECT_EQ(tab.Messages()->text().toStdString(), "Error in report code at line 3, column 17: Value expected");
  EXPECT_EQ(Store.Template().Root().Value("Code")->Text,
            "function Half(n: Integer): Integer;\r\nbegin\r\n  Result := n / ;\r\nend;\r\n");
  // The commit went into the root's own Code value and added no child object to hold it.
  EXPECT_TRUE(Store.Template().Root().Children.empty());
}

// The program's template dialog: answers with a name of its own, without a window.
class TNamingDialog : public TTemplateDialog {
 public:
  // Notes the mode and item type it was given, as "mode:type", then accepts with the prepared
  // name.
  bool Execute() override {
    Shown.push_back(std::to_string(static_cast<int>(Mode)) + ":" + std::to_string(ItemType));
    SetTemplateName(Answer);
    return true;
  }
  // Static, because the factory makes a new dialog for each request and the test looks at the
  // record after those dialogs are gone.
  static inline std::vector<std::string> Shown;
  static inline std::string Answer;
};

TEST_F(ReportCodeTab, TheCodeIsSavedAsAModuleAndLoadedIntoAnotherReport) {
  TNamingDialog::Shown.clear();
  RegisterTemplateDialogClass([](QWidget*) { return std::make_unique<TNamingDialog>(); });
  std::vector<std::string> extensions;
  // Notes the store's extension at the moment a dialog is prepared, which tells what kind of
  // template the store holds just then.
  Store.OnCreateDialog = [&](TTemplateDialog&) { extensions.push_back(Store.Extension()); };
  TReportObject& code = Store.Template().Root().AddChild("TCodeModule", "Code");
  code.SetValue("Code", V::Str("function Twice(n: Integer): Integer;\r\nbegin\r\n  Result := 2 * n;\r\nend;\r\n"));
  Store.SetCurrentName("Small");
  {
    TReportCodeTab tab(Store);
    TNamingDialog::Answer = "cmTwice";
    ASSERT_TRUE(tab.SaveAsModule());
  }
  // The report is back in the store, unchanged, and the module's row holds a code module.
  EXPECT_EQ(Store.Template().Kind(), TReportTemplateKind::Report);
  EXPECT_EQ(Store.CurrentName(), "Small");
  EXPECT_EQ(Items_.RowCount(), 1u);
  EXPECT_EQ(Items_.Cell(0, "Name"), TReportVariant("cmTwice"));

  // Starts the second half from a fresh report, so that the module can only come from the stored
  // row.
  Store.FreeCodeModules();
  Store.New();
  Store.Template() = SmallReport();
  TReportCodeTab tab(Store);
  ASSERT_TRUE(tab.LoadModule());
  UnregisterTemplateDialogClass();
  // Saving asked first with mode 1, loading second with mode 0, both for item type 2.
  EXPECT_EQ(TNamingDialog::Shown, (std::vector<std::string>{"1:2", "0:2"}));
  // While the module is saved the store stands as a code module, "ctm"; while one is loaded it
  // remains a report, "rtm".
  EXPECT_EQ(extensions, (std::vector<std::string>{"ctm", "rtm"}));
  TReportObject* loaded = Store.Template().Root().FindObject("cmTwice");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->ClassName, "TCodeModule");

  // A handler of the report calls the module's function.
  tab.Refresh();
  tab.SelectObject("varTotal");
  tab.EditHandler("OnCalc");
  Type(*tab.Editor(), "procedure varTotalCalc(var Value: Variant);\nbegin\n  Value := Twice(21);\nend;");
  ASSERT_TRUE(tab.Compile());
  TReportEngine engine;
  engine.SetTemplate(Store.Template());
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  // The label before it in the band gives the first drawing operation, so the second is the
  // variable's: Twice(21) returns 2 * 21, printed as 42.
  EXPECT_EQ(engine.Pages().at(0).Ops.at(1).Text, "42");
}

TEST_F(ReportCodeTab, TheDesignerCarriesTheCodeTabsWorkIntoTheTemplateAndItsText) {
  TReportEngine engine;
  TReportDesigner designer(Store, engine);
  QTabWidget& tabs = *designer.Tabs();
  const int code = tabs.indexOf(designer.CodeTab());
  ASSERT_EQ(tabs.tabText(code).toStdString(), "Code");
  tabs.setCurrentIndex(code);
  designer.CodeTab()->SelectObject("Report");
  designer.CodeTab()->EditHandler("OnStartPage");
  // Leaving the Code tab is what commits the stub; no call to Commit() is made here.
  tabs.setCurrentIndex(0);
  EXPECT_TRUE(Store.Modified());
  const std::string text = designer.TextEditor()->toPlainText().toStdString();
  EXPECT_NE(text.find("procedure ReportStartPage;"), std::string::npos) << text;
  EXPECT_NE(text.find("'OnStartPage'"), std::string::npos) << text;
  // With the flag still set the designer would count as changed and ask about saving if it were
  // closed.
  Store.SetModified(false);
}

TEST_F(ReportCodeTab, AnEventDoubleClickedInTheInspectorGetsAStubInTheCodeTabAsOneCommand) {
  TReportEngine engine;
  TReportDesigner designer(Store, engine);
  designer.show();
  QTabWidget& tabs = *designer.Tabs();
  TReportDesignPage& page = *designer.DesignPage();
  TReportCodeTab& codeTab = *designer.CodeTab();
  tabs.setCurrentWidget(&page);
  page.View()->SetSelection({{0, 0}});  // lblName
  TReportDesignEvents& events = *page.Events();
  page.InspectorTabs()->setCurrentWidget(&events);
  QApplication::processEvents();
  const std::string before = Store.Template().SaveToText();
  // Looks the code object up without making one, so that the check itself cannot change the
  // template; no code object reads as empty text.
  auto codeText = [&] {
    const TReportObject* code = ReportCodeObject(Store.Template().Root(), false);
    return code != nullptr ? code->Value("Code")->Text : std::string();
  };

  // The same double click twice: the first round writes the stub, the second has to find it and
  // add neither code nor an undo command.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a stub is made" : "the stub is found");
    tabs.setCurrentWidget(&page);
    QApplication::processEvents();
    testing::DoubleClick(events.viewport(), events.EventPoint("OnGetText"));
    EXPECT_EQ(tabs.currentWidget(), &codeTab);
    EXPECT_EQ(codeTab.PieceBox()->currentText().toStdString(), "lblNameGetText");
    EXPECT_EQ(codeTab.Editor()->toPlainText().toStdString(),
              "procedure lblNameGetText(var Text: String);\nbegin\n  \nend;");
    EXPECT_EQ(codeText(), "procedure lblNameGetText(var Text: String);\r\nbegin\r\n  \r\nend;\r\n");
    const std::vector<TReportCodeHandler> table = ReportCodeHandlers(*ReportCodeObject(Store.Template().Root(), false));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].Object + "." + table[0].Event + " = " + table[0].Procedure,
              "lblName.OnGetText = lblNameGetText");
    EXPECT_EQ(page.UndoStack()->count(), 1);
    // A fresh stub takes the caret to its empty body line; a found handler opens at its top.
    EXPECT_EQ(codeTab.Editor()->textCursor().blockNumber(), round == 0 ? 2 : 0);
  }
  EXPECT_TRUE(codeTab.Compile());
  EXPECT_EQ(codeTab.Messages()->text().toStdString(), "The code compiles.");

  // What is typed into the handler is a command of its own: undone from the Edit menu while the Code tab shows,
  // it goes first and the tab shows the stub again; the next undo takes the stub.
  const std::string stub = codeText();
  Type(*codeTab.Editor(), "procedure lblNameGetText(var Text: String);\nbegin\n  Text := Text + '!';\nend;");
  QMenu& edit = *page.EditMenu();
  QAction& undo = *edit.actions().at(0);
  ASSERT_EQ(undo.text().toStdString(), "&Undo");
  // Stands for opening the Edit menu, the moment at which the designer commits the Code tab's text
  // as the second command.
  emit edit.aboutToShow();
  EXPECT_EQ(page.UndoStack()->count(), 2);
  EXPECT_NE(codeText(), stub);
  undo.trigger();
  EXPECT_EQ(codeText(), stub);
  // The undo refreshed the tab, which put it back on the declarations, so the handler is opened
  // again.
  codeTab.OpenPiece("lblNameGetText");
  EXPECT_EQ(codeTab.Editor()->toPlainText().toStdString(),
            "procedure lblNameGetText(var Text: String);\nbegin\n  \nend;");

  tabs.setCurrentWidget(&page);
  EXPECT_EQ(events.Handler("OnGetText"), "lblNameGetText");
  undo.trigger();
  // Undoing the stub also takes away the code object made for it: the template's text is exactly
  // what it was at the start.
  EXPECT_EQ(Store.Template().SaveToText(), before);
  EXPECT_EQ(designer.TextEditor()->toPlainText().toStdString(), before);
  EXPECT_EQ(events.Handler("OnGetText"), "");
  Store.SetModified(false);
}

}  // namespace
}  // namespace norvex
