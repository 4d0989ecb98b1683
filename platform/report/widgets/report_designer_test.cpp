/*
 * Drives a real TReportDesigner over a template store whose rows live in a table created for the
 * test. The fixture stacks table, pipeline, store and designer, so a typed text can be followed
 * from the editor into the store's template and on into the saved row. The tests act as a user
 * would, by typing, switching tabs, running commands and closing the window, then compare the
 * template, the rows and the widgets. Message boxes are answered by a TDialogScript queued
 * beforehand, and the Save As dialog by a scripted class registered for one test.
 */
#include "platform/report/widgets/report_designer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QUndoStack>
#include <QTreeWidget>

#include <filesystem>

#include "engine/components/dataset_test_support.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/binary_form.h"
#include "platform/report/function_registry.h"
#include "platform/report/pipeline.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/report_template_dialog.h"
#include "platform/report/widgets/report_viewer.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using test::MakeField;

// The stored rows: number, name and template, as the program's report table keeps them.
TNORVEXTableStructure ItemStructure() {
  // Number is filled by the table itself, so ordering by it gives the order in which the rows were
  // inserted. The single index goes into slot 1 of Indexes, while its KeyFields list starts at 0
  // and holds the field number 1, that is Number.
  TNORVEXTableStructure s;
  s.Description = "Report items";
  s.IndexPageSize = 2048;
  s.BlobBlockSize = 1024;
  s.Fields = {MakeField(1, "Number", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC), MakeField(2, "Name", NORVEX_STRING, 60),
              MakeField(3, "Template", NORVEX_BLOB)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "BY NUMBER";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyUnique = true;
  return s;
}

class ReportDesigner : public ::testing::Test, public test::TDataSetFixture {
 protected:
  // The order matters: the pipeline is built on the open table, and the store needs the pipeline
  // before it can save. Saving the template as "Lines" and loading it back gives the store a
  // current name and no pending changes. The designer comes last because the tests edit its text
  // straight away, without a Refresh.
  void SetUp() override {
    CreateTable("ReportItem", ItemStructure());
    Table = NewTable("ReportItem");
    Table->SetIndexName("BY NUMBER");
    Pipeline = std::make_unique<TDBPipeline>("plReportItems", *Table);
    Pipeline->Open();
    Store.SetPipeline(Pipeline.get());
    Store.Template() = testing::TTenPageReport::Template();
    Store.SaveToDatabase("Lines");
    Store.LoadFromDatabase();
    Designer = std::make_unique<TReportDesigner>(Store, Engine);
  }
  // Tears down from the user to the used: the designer refers to the store, and the pipeline was
  // built on *Table.
  void TearDown() override {
    Designer.reset();
    Pipeline.reset();
    Table.reset();
  }

  // Every row as "name:caption of txtLine's first label or the root's name".
  std::string Rows() {
    // Reads the stored bytes directly instead of asking the store, so it shows what was really
    // written. Each row gives its name and its root's name, for example "Lines:rptLines;". The
    // walk leaves the table's cursor at the end.
    std::string out;
    for (Table->First(); !Table->Eof(); Table->Next()) {
      TReportTemplate t;
      t.SetRoot(ReadObjectBinary(Table->FieldByName("Template")->AsString()));
      out += Table->FieldByName("Name")->AsString() + ":" + t.Root().Name + ";";
    }
    return out;
  }

  // Replaces the editor's text as a user's typing does (the document counts as modified).
  void Type(const QString& text) {
    // Inserting through a cursor keeps the document marked as modified. setPlainText would clear
    // that mark, and the designer would be tested with a text that does not look typed.
    QTextCursor cursor(Designer->TextEditor()->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
  }

  // The editor's text with the root renamed.
  void TypeRootName(const std::string& name) {
    // Works only while the editor still shows the root as rptLines. With another root name nothing
    // is replaced, and the same text is typed again.
    QString text = Designer->TextEditor()->toPlainText();
    text.replace("object rptLines: TReport", QString::fromStdString("object " + name + ": TReport"));
    Type(text);
  }

  testing::TTenPageReport Report;
  std::unique_ptr<TNORVEXTable> Table;
  std::unique_ptr<TDBPipeline> Pipeline;
  TTemplateStore Store;
  TReportEngine Engine;
  std::unique_ptr<TReportDesigner> Designer;
};

TEST_F(ReportDesigner, TheFileMenuAndTheProgramsMenusComeInOrder) {
  std::vector<std::string> items;
  // Separators are turned into "-" so that their places are compared along with the commands.
  for (QAction* a : Designer->FileMenu()->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"&New", "&Save", "Save &As...", "-", "&Apply Text", "&Preview", "-",
                                             "&Close"}));
  QMenu help("&Help");
  Designer->MergeMenu(&help);
  std::vector<std::string> menus;
  for (QAction* a : Designer->MenuBar()->actions()) menus.push_back(a->text().toStdString());
  EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Edit", "&Arrange", "&Report", "&Help"}));
  EXPECT_EQ(Designer->windowTitle().toStdString(), "Report Designer");
  EXPECT_TRUE(Designer->isModal());
}

TEST_F(ReportDesigner, EditApplyAndPreview) {
  // Follows the whole path: typing leaves the template alone, ApplyText reads the text into it and
  // refills the object tree, and Preview generates the pages and brings the viewer's tab to the
  // front.
  TypeRootName("rptEdited");
  EXPECT_EQ(Store.Template().Root().Name, "rptLines");  // typing alone changes nothing
  ASSERT_TRUE(Designer->ApplyText());
  EXPECT_EQ(Store.Template().Root().Name, "rptEdited");
  EXPECT_TRUE(Store.Modified());
  EXPECT_EQ(Designer->ObjectTree()->topLevelItem(0)->text(0).toStdString(), "rptEdited: TReport");
  ASSERT_TRUE(Designer->Preview());
  EXPECT_EQ(Designer->Tabs()->currentIndex(), Designer->Tabs()->indexOf(Designer->Viewer()));
  EXPECT_EQ(Designer->Viewer()->PageCount(), 10);
  EXPECT_EQ(Designer->Viewer()->PageImage().width(), 816);
  Store.SetModified(false);
}

TEST_F(ReportDesigner, WhileThePreviewIsMadeOnlyCancelIsLiveAndClosingCancels) {
  Designer->show();
  std::vector<std::string> seen;
  // Runs in the middle of generation, once for each status. The suffixes are added only for parts
  // that are enabled, so a bare "Page 1" proves that both the menu bar and the tabs were locked at
  // that moment.
  Designer->Viewer()->OnStatusChange = [&](const std::string& status) {
    seen.push_back(status + (Designer->MenuBar()->isEnabled() ? " menu" : "") +
                   (Designer->Tabs()->tabBar()->isEnabled() ? " tabs" : ""));
    // Closing during generation cancels the preview instead of the window: Preview returns false
    // and the three pages made so far stay in the viewer.
    if (status == "Page 3") Designer->close();
  };
  EXPECT_FALSE(Designer->Preview());
  EXPECT_EQ(seen, (std::vector<std::string>{"Page 1", "Page 2", "Page 3"}));
  EXPECT_EQ(Designer->Viewer()->PageCount(), 3);
  // The window stays open, every command live again.
  EXPECT_TRUE(Designer->isVisible());
  EXPECT_TRUE(Designer->MenuBar()->isEnabled());
  EXPECT_TRUE(Designer->Tabs()->tabBar()->isEnabled());
  // With generation over and nothing changed, the same call now really closes the window.
  Designer->close();
  EXPECT_FALSE(Designer->isVisible());
}

TEST_F(ReportDesigner, ATextThatDoesNotReadLeavesTheTemplateAndPutsTheCaretAtTheFault) {
  const std::string before = Store.Template().SaveToText();
  QString text = Designer->TextEditor()->toPlainText();
  QStringList lines = text.split('\n');
  ASSERT_GT(lines.size(), 3);
  lines[2] = "    Height = )";  // no value, on line 3
  Type(lines.join('\n'));
  {
    TDialogScript script;
    script.Expect("line 3", TDialogAnswer::Ok);
    // Leaving the Text tab tries the text and stays on it.
    Designer->Tabs()->setCurrentIndex(1);
    // The refused text sends the designer back to the Text tab, and the empty queue proves that
    // the fault was shown.
    EXPECT_EQ(Designer->Tabs()->currentIndex(), 0);
    EXPECT_EQ(script.Pending(), 0u);
  }
  EXPECT_EQ(Store.Template().SaveToText(), before);
  EXPECT_FALSE(Store.Modified());
  {
    TDialogScript script;
    script.Expect("line 3", TDialogAnswer::Ok);
    EXPECT_FALSE(Designer->ApplyText());
    ASSERT_EQ(script.Shown().size(), 1u);
    const std::string& message = script.Shown()[0].Text;
    const size_t at = message.find("column ");
    ASSERT_NE(at, std::string::npos) << message;
    const int column = std::stoi(message.substr(at + 7));
    const QTextCursor caret = Designer->TextEditor()->textCursor();
    EXPECT_EQ(caret.blockNumber(), 2);
    EXPECT_EQ(caret.positionInBlock(), column - 1);
  }
  EXPECT_EQ(Store.Template().SaveToText(), before);
  EXPECT_EQ(Rows(), "Lines:rptLines;");
  // The refused text is still in the editor, so its modified mark is cleared before the fixture
  // goes down.
  Designer->TextEditor()->document()->setModified(false);
}

TEST_F(ReportDesigner, SaveOverwritesTheLoadedRow) {
  // ApplyText is not called here: Save has to take in the typed text itself. The name is still
  // "Lines", so the row is replaced and no second one appears.
  TypeRootName("rptSaved");
  ASSERT_TRUE(Designer->Save());
  EXPECT_EQ(Rows(), "Lines:rptSaved;");
  EXPECT_FALSE(Store.Modified());
}

// The program's template dialog: answers with a name of its own, without a window.
class TScriptedTemplateDialog : public TTemplateDialog {
 public:
  bool Execute() override {
    // Notes the mode, item type and proposed name before the answer overwrites the name. An empty
    // Answer returns false, which stands for a cancelled dialog.
    Shown.push_back(std::to_string(static_cast<int>(Mode)) + ":" + std::to_string(ItemType) + ":" + TemplateName());
    SetTemplateName(Answer);
    return !Answer.empty();
  }
  // Static because the dialog object is created inside SaveAs and the test never holds it. The
  // values outlive a test, so Shown is cleared before use.
  static inline std::vector<std::string> Shown;
  static inline std::string Answer;
};

TEST_F(ReportDesigner, SaveAsAsksTheRegisteredDialogClassThroughTheStoresEvent) {
  TScriptedTemplateDialog::Shown.clear();
  // The registration is global to the process, so it is taken back below. The checks in between
  // are EXPECTs, which let the test run on to that line even when they fail.
  RegisterTemplateDialogClass([](QWidget*) { return std::make_unique<TScriptedTemplateDialog>(); });
  int created = 0;
  Store.OnCreateDialog = [&](TTemplateDialog& dialog) {
    ++created;
    EXPECT_NE(dynamic_cast<TScriptedTemplateDialog*>(&dialog), nullptr);
  };
  TScriptedTemplateDialog::Answer = "";
  EXPECT_FALSE(Designer->SaveAs());
  TScriptedTemplateDialog::Answer = "Lines copy";
  EXPECT_TRUE(Designer->SaveAs());
  UnregisterTemplateDialogClass();
  EXPECT_EQ(created, 2);
  // The second dialog is still offered "Lines", so the cancelled first attempt did not change the
  // store's current name.
  EXPECT_EQ(TScriptedTemplateDialog::Shown, (std::vector<std::string>{"1:1:Lines", "1:1:Lines"}));
  EXPECT_EQ(Rows(), "Lines:rptLines;Lines copy:rptLines;");
  EXPECT_EQ(Store.CurrentName(), "Lines copy");
  // With the class unregistered, creation falls back to the standard dialog.
  EXPECT_NE(dynamic_cast<TStandardTemplateDialog*>(CreateTemplateDialog(nullptr).get()), nullptr);
}

TEST_F(ReportDesigner, ClosingWithChangesAsksAndNoDiscards) {
  struct Case {
    TDialogAnswer answer;
    bool open;
    const char* rows;
  };
  const Case cases[] = {{TDialogAnswer::Cancel, true, "Lines:rptLines;"},
                        {TDialogAnswer::No, false, "Lines:rptLines;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    Designer->show();
    TypeRootName("rptChanged");
    TDialogScript script;
    script.Expect("Save changes to Lines?", c.answer);
    Designer->close();
    EXPECT_EQ(Designer->isVisible(), c.open);
    EXPECT_EQ(Rows(), c.rows);
    // Puts rptLines back into the template and the editor, since TypeRootName looks for that name
    // in the next round and in the Yes case below.
    Store.Template() = testing::TTenPageReport::Template();
    Designer->Refresh();
  }
  // Yes saves before closing.
  Designer->show();
  TypeRootName("rptKept");
  TDialogScript script;
  script.Expect("Save changes to Lines?", TDialogAnswer::Yes);
  Designer->close();
  EXPECT_FALSE(Designer->isVisible());
  EXPECT_EQ(Rows(), "Lines:rptKept;");
  // Without changes nothing is asked.
  Designer->show();
  Designer->close();
  EXPECT_FALSE(Designer->isVisible());
}

TEST_F(ReportDesigner, TheWindowStateIsWrittenAndRestoredWithDefaultsWhenMissing) {
  TUserRegistry registry(Dir.Path() + "/registry");
  // Nothing has been stored yet, so these are the defaults. The key is spelled with different case
  // throughout the test because lookups must ignore it.
  const TDesignerWindowState defaults = LoadDesignerWindowState(registry, "\\software\\Quillmark\\RepDesigner");
  EXPECT_EQ(defaults.Left, 100);
  EXPECT_EQ(defaults.Top, 50);
  EXPECT_EQ(defaults.Width, 600);
  EXPECT_EQ(defaults.Height, 400);
  EXPECT_TRUE(defaults.Maximized);

  {
    TReportDesigner fresh(Store, Engine);
    fresh.SetWindowStateStore(&registry, "\\Software\\Quillmark\\RepDesigner");
    fresh.show();
    EXPECT_TRUE(fresh.isMaximized());
    // A maximized window reports the screen's size, so the restored 600 by 400 has to be read from
    // its normal geometry.
    EXPECT_EQ(fresh.normalGeometry().size(), QSize(600, 400));
    fresh.close();
    EXPECT_TRUE(LoadDesignerWindowState(registry, "\\Software\\Quillmark\\RepDesigner").Maximized);
  }
  // Changes this one value only, so the next window opens unmaximized at the size it would have
  // had anyway.
  registry.WriteBool("\\Software\\Quillmark\\RepDesigner", "Maximized", false);
  Designer->SetWindowStateStore(&registry, "\\software\\quillmark\\repdesigner");
  Designer->show();
  EXPECT_FALSE(Designer->isMaximized());
  EXPECT_EQ(Designer->size(), QSize(600, 400));
  Designer->setGeometry(120, 80, 640, 480);
  Designer->close();
  const TDesignerWindowState saved = LoadDesignerWindowState(registry, "\\SOFTWARE\\Quillmark\\RepDesigner");
  EXPECT_EQ(saved.Width, 640);
  EXPECT_EQ(saved.Height, 480);
  EXPECT_FALSE(saved.Maximized);

  // A second designer shows that the size comes from the store and not from the first window.
  TReportDesigner again(Store, Engine);
  again.SetWindowStateStore(&registry, "\\Software\\Quillmark\\RepDesigner");
  again.show();
  EXPECT_EQ(again.size(), QSize(640, 480));
  again.close();
}

TEST_F(ReportDesigner, TheFunctionsPaneListsCategoriesWithSignatures) {
  class TTwice : public TReportFunction {
   public:
    std::string Category() const override { return "Designer Test"; }
    std::string Signature() const override { return "function Twice(n : integer): integer;"; }
    int ParamCount() const override { return 1; }
    void ExecuteFunction(TReportParams& params) override {
      // The argument is in slot 0 and the result goes into slot 1, right after it: 4 would give 8.
      params.SetParamValue(1, TReportVariant(int64_t{2} * params.GetParamValue(0).AsInteger()));
    }
  };
  TReportFunctionRegistry::Instance().RegisterFunction("Twice", [] { return std::make_unique<TTwice>(); });
  // The functions pane is filled during construction, so the function must be registered before
  // this line and the fixture's own designer is too early to show it. Unregistering right
  // afterwards leaves the pane's entries in place.
  TReportDesigner designer(Store, Engine);
  TReportFunctionRegistry::Instance().UnregisterFunction("Twice");
  const QList<QTreeWidgetItem*> found =
      designer.FunctionTree()->findItems("Designer Test", Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  ASSERT_EQ(found[0]->childCount(), 1);
  EXPECT_EQ(found[0]->child(0)->text(0).toStdString(), "Twice");
  EXPECT_EQ(found[0]->child(0)->text(1).toStdString(), "function Twice(n : integer): integer;");
}

TEST_F(ReportDesigner, ANewDataViewKeepsTheDataSettingsAndTheDataPaneShowsTheDictionary) {
  TReportDataDictionary dictionary;
  // The pane shows the second name of the table and the third entry of the field, "Orders" and
  // "Order Amount", not the names used in the database.
  dictionary.Tables = {{"CustomerOrder", "Orders"}};
  dictionary.Fields = {{"CustomerOrder", "Amount", "Order Amount", "dtDouble"}};
  Designer->SetDataDictionary(&dictionary);
  ASSERT_EQ(Designer->DataTree()->topLevelItemCount(), 1);
  EXPECT_EQ(Designer->DataTree()->topLevelItem(0)->text(0).toStdString(), "Orders");
  EXPECT_EQ(Designer->DataTree()->topLevelItem(0)->child(0)->text(0).toStdString(), "Order Amount");
  // The expected values are the defaults of TReportDataSettings, written as properties of the new
  // view. CaseSensitive is stored under the name IsCaseSensitive.
  TReportObject& view = Designer->NewDataView("dvOrders");
  EXPECT_EQ(view.Value("DatabaseName")->Text, "DatabaseApp");
  EXPECT_EQ(view.Value("SessionType")->Text, "NORVEXSession");
  EXPECT_EQ(view.Value("DatabaseType")->Text, "dtNORVEX");
  EXPECT_EQ(view.Value("SQLType")->Text, "sqSQL2");
  EXPECT_EQ(view.Value("Collation")->Text, "ctANSI");
  EXPECT_TRUE(view.Value("IsCaseSensitive")->AsBoolean());
  EXPECT_TRUE(view.Value("AllowEditSQL")->AsBoolean());
  // The editor already contains the new view, although neither Refresh nor ApplyText was called
  // here.
  EXPECT_NE(Designer->TextEditor()->toPlainText().toStdString().find("SQLType = sqSQL2"), std::string::npos);
  Store.SetModified(false);
}

TEST_F(ReportDesigner, TheDesignTabChangesTheTemplateAndTheTextFollows) {
  Designer->Tabs()->setCurrentWidget(Designer->DesignPage());
  TReportDesignView& view = *Designer->DesignPage()->View();
  view.SetSelection({{0, 0}});
  // One key press moves the selected object, which marks the store as modified, rewrites the text
  // at once and adds one undo step.
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_TRUE(Store.Modified());
  const std::string text = Designer->TextEditor()->toPlainText().toStdString();
  EXPECT_EQ(text, Store.Template().SaveToText());
  EXPECT_NE(text.find("      Top = 1588\n"), std::string::npos);
  EXPECT_EQ(Designer->DesignPage()->UndoStack()->count(), 1);
  // Typed text replaces the template: the history, which speaks of the old one, goes.
  Designer->Tabs()->setCurrentIndex(0);
  TypeRootName("rptTyped");
  // Leaving the Text tab applies the typed text, so no ApplyText is needed. The selection is
  // dropped together with the history.
  Designer->Tabs()->setCurrentWidget(Designer->DesignPage());
  EXPECT_EQ(Store.Template().Root().Name, "rptTyped");
  EXPECT_EQ(Designer->DesignPage()->UndoStack()->count(), 0);
  EXPECT_EQ(view.Selection().size(), 0u);
  Store.SetModified(false);
}

TEST_F(ReportDesigner, ItsStructureMatchesTheGoldenFileWithoutOverlaps) {
  Designer->show();
  // Lets pending layout and show events run, so that the tree is described with its final
  // geometry.
  QApplication::processEvents();
  EXPECT_TRUE(Designer->isMaximized());
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Designer), testing::GoldenFile("designer.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(*Designer), "");
  // The picture is only written, under the working directory, and is not compared with anything.
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(*Designer, "snapshots/designer.png"));
  Designer->close();
}

}  // namespace
}  // namespace norvex
