/*
 * Checks how the design page selects bands and the report itself, and how edits in the inspector
 * and the event list reach the template. Mouse clicks and key presses go to the real widgets over
 * a small two-band report, and results are read from the model, the undo stack, the drawing or a
 * printed page. Comparing the template's text before an edit and after undoing it shows that an
 * edit leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <filesystem>

#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/report_code.h"
#include "platform/report/template_model.h"
#include "platform/report/widgets/design_events.h"
#include "platform/report/widgets/design_inspector.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_page_test_support.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/mouse_test_support.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using V = TReportValue;

// A title with one label and a detail with two labels, the first of which the report's code fills in.
TReportTemplate Fixture() {
  // The bands are left nameless, so that the tests can see a name being given to them.
  TReportTemplate t("TReport", "rptBands");
  TReportObject& r = t.Root();
  TReportObject& title = r.AddChild("TTitleBand", "");
  title.SetValue("Height", V::Int(12700));
  title.AddChild("TLabel", "lblTitle").SetValue("Caption", V::Str("Title"));
  TReportObject& detail = r.AddChild("TDetailBand", "");
  // Lengths are stored in thousandths of a millimetre, 25400 to the inch, so this is a quarter
  // inch and the title's 12700 is half an inch.
  detail.SetValue("Height", V::Int(6350));
  detail.AddChild("TLabel", "lblName").SetValue("Caption", V::Str("name"));
  TReportObject& other = detail.AddChild("TLabel", "lblOther");
  other.SetValue("Caption", V::Str("other"));
  other.SetValue("Left", V::Int(76200));
  // Passing true makes the code object, as the new report has none yet.
  TReportObject& code = *ReportCodeObject(r, true);
  code.SetValue(
      "Code",
      V::Str("procedure lblNameGetText(var Text: String);\r\nbegin\r\n  Text := 'bound';\r\nend;\r\n"));
  // Ties the label's event to the procedure by name. A rename of the label has to update this
  // table or the handler is lost.
  SetReportCodeHandlers(code, {{"lblName", "OnGetText", "lblNameGetText"}});
  return t;
}

constexpr int KTitle = 0, KDetail = 1;
// A place is a band index and a child index. -1 as the child stands for the band itself.
constexpr TDesignPlace KName{KDetail, 0};

class DesignBandSelection : public testing::TDesignPageTest {
 protected:
  DesignBandSelection() : TDesignPageTest(Fixture()) {}

  TReportObject& Band(int band) { return *norvex::DesignBands(Model.Root())[band].Band; }
  void Click(QPoint at) { QTest::mouseClick(Port(), Qt::LeftButton, {}, at); }
  // Types into an inspector row's line and presses Enter.
  void Type(const std::string& row, const std::string& text) {
    // Fetches the editor on each call, since a new selection can bring other rows.
    auto* line = qobject_cast<QLineEdit*>(Page.Inspector()->Editor(row));
    ASSERT_NE(line, nullptr) << row;
    line->setText(QString::fromStdString(text));
    // The value is taken on Enter; setting the text alone changes nothing in the model.
    QTest::keyClick(line, Qt::Key_Return);
  }
  std::string Printed() {
    // A new engine on each call prints the model as it is now. "bound;" in the result means that
    // the label's handler ran.
    TReportEngine engine;
    engine.SetTemplate(Model);
    engine.SetCachePages(true);
    EXPECT_TRUE(engine.Print());
    std::string out;
    for (const auto& op : engine.Pages().at(0).Ops) out += op.Text + ";";
    return out;
  }
};

TEST_F(DesignBandSelection, ACaptionClickSelectsTheBandWhoseHeightTheInspectorSetsAsOneCommand) {
  const std::string before = Text();
  Click(View().BandCaptionPoint(KDetail));
  ASSERT_EQ(View().Selection(), (std::vector<TDesignPlace>{{KDetail, -1}}));
  EXPECT_EQ(Page.Inspector()->Rows(), (std::vector<std::string>{"Name", "Height", "Visible"}));
  auto* height = qobject_cast<QLineEdit*>(Page.Inspector()->Editor("Height"));
  ASSERT_NE(height, nullptr);
  // 6350 of 25400 to the inch, shown with three decimals.
  EXPECT_EQ(height->text().toStdString(), "0.250");
  QApplication::processEvents();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Page.InspectorTabs()), testing::GoldenFile("design_band.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(*Page.InspectorTabs()), "");
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(Page, "snapshots/design_band.png"));

  const QImage drawn = Port()->grab().toImage();
  // Taken before the edit, as the band bar's position is compared with it afterwards.
  const QPoint bar = View().BandBarPoint(KDetail);
  Type("Height", "0.5");
  EXPECT_EQ(Band(KDetail).Value("Height")->Integer, 12700);
  EXPECT_EQ(Page.UndoStack()->count(), 1);
  // A quarter inch further down at 96 pixels an inch.
  EXPECT_NEAR(View().BandBarPoint(KDetail).y() - bar.y(), 24, 1);
  EXPECT_NE(Port()->grab().toImage(), drawn);
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{{KDetail, -1}}));

  Page.UndoStack()->undo();
  EXPECT_EQ(Text(), before);
  // The row fetched before the edit follows the undo, without a new selection.
  EXPECT_EQ(height->text().toStdString(), "0.250");

  // In millimetres the same row reads and takes millimetres.
  Model.Root().SetValue("Units", V::Ident("utMillimeters"));
  Page.ModelReplaced();
  Click(View().BandCaptionPoint(KTitle));
  Type("Height", "20");
  // 20 mm at 1000 units each. Read as inches it would be 508000.
  EXPECT_EQ(Band(KTitle).Value("Height")->Integer, 20000);
}

TEST_F(DesignBandSelection, AClickOutsideThePageSelectsTheReportAndMixedSelectionsShowTheSharedProperties) {
  // Makes the window large enough to leave an area beside the page that can be clicked.
  Page.resize(1100, 900);
  QApplication::processEvents();
  Click(View().OutsidePagePoint());
  ASSERT_EQ(View().Selection(), (std::vector<TDesignPlace>{TDesignPlace::Report()}));
  const std::vector<std::string> rows = Page.Inspector()->Rows();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Name"), 0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "DataPipelineName"), 1);
  EXPECT_EQ(Page.Events()->Events(),
            (std::vector<std::string>{"BeforePrint", "AfterPrint", "OnStartPage", "OnEndPage"}));

  // A click in a band's empty area selects nothing, as before.
  Click(View().BandPoint(KDetail, 50800, 1000));
  EXPECT_TRUE(View().Selection().empty());

  // A band and a label together: the inspector shows the rows both have, and "Name" is not among
  // them.
  View().SetSelection({{KDetail, -1}, KName});
  EXPECT_EQ(Page.Inspector()->Rows(), (std::vector<std::string>{"Height", "Visible"}));
  EXPECT_TRUE(Page.Events()->Events().empty());
  // Arrow keys move the components only.
  const int64_t left = Band(KDetail).Children[0]->Value("Left")->Integer;
  QTest::keyClick(Port(), Qt::Key_Right);
  EXPECT_GT(Band(KDetail).Children[0]->Value("Left")->Integer, left);
  // A null value means that the property was not written, so the key press left the band alone.
  EXPECT_EQ(Band(KDetail).Value("Left"), nullptr);
}

TEST_F(DesignBandSelection, TheNameRowRenamesAsOneCommandAndTheHandlerStaysBound) {
  const std::string before = Text();
  ASSERT_NE(Printed().find("bound;"), std::string::npos);
  struct TCase {
    const char* Name;
    const char* Typed;
    const char* Message;  // a fragment of the refusal, or nullptr when renamed
  } cases[] = {
      {"a duplicate differing by case", "LBLOTHER", "already in use"},
      {"the report's own name", "report", "already in use"},
      {"not an identifier", "2nd label", "is not a name"},
      {"a digit first", "9lives", "is not a name"},
      {"empty", "", "A name is needed"},
      {"its own name in other letters", "LblName", nullptr},
      {"a valid name", "lblGreeting", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Emptied for each case, so that a count of 1 is this rename and a count of 0 proves that a
    // refusal pushed nothing.
    Page.UndoStack()->clear();
    View().SetSelection({KName});
    const std::string old = Band(KDetail).Children[0]->Name;
    const std::string text = Text();
    TDialogScript script;
    // An accepted name expects no message; a refused one has to show exactly the one scripted
    // here.
    if (c.Message != nullptr) script.Expect(c.Message, TDialogAnswer::Ok);
    Type("Name", c.Typed);
    EXPECT_EQ(script.Pending(), 0u);
    auto* line = qobject_cast<QLineEdit*>(Page.Inspector()->Editor("Name"));
    if (c.Message != nullptr) {
      EXPECT_EQ(Text(), text);
      EXPECT_EQ(Page.UndoStack()->count(), 0);
      // After a refusal the line returns to the name still in force.
      EXPECT_EQ(line->text().toStdString(), old);
      continue;
    }
    EXPECT_EQ(Band(KDetail).Children[0]->Name, c.Typed);
    EXPECT_EQ(line->text().toStdString(), c.Typed);
    EXPECT_EQ(Page.UndoStack()->count(), 1);
    const std::vector<TReportCodeHandler> table = ReportCodeHandlers(*ReportCodeObject(Model.Root(), false));
    ASSERT_EQ(table.size(), 1u);
    // The binding follows the label's new name while the procedure keeps its own, so the code text
    // needs no change.
    EXPECT_EQ(table[0].Object, c.Typed);
    EXPECT_EQ(table[0].Procedure, "lblNameGetText");
    EXPECT_EQ(Page.Events()->Handler("OnGetText"), "lblNameGetText");
    EXPECT_NO_THROW({ TReportCode code(Model.Root()); });
    EXPECT_NE(Printed().find("bound;"), std::string::npos) << Printed();
  }

  // Undo gives the last name back; the first name again gives the text back to the byte.
  Page.UndoStack()->undo();
  View().SetSelection({KName});
  Type("Name", "lblName");
  EXPECT_EQ(Text(), before);

  // A band takes a name too.
  View().SetSelection({{KTitle, -1}});
  Type("Name", "bndTitle");
  EXPECT_EQ(Band(KTitle).Name, "bndTitle");
}

TEST_F(DesignBandSelection, EnterOnABandsEventMakesItsStubNamingTheBand) {
  std::vector<std::string> opened;
  // Notes which handler the page asks to open, and whether its stub was just made.
  Page.OnOpenHandler = [&](const std::string& object, const std::string& procedure, bool fresh) {
    opened.push_back(object + ":" + procedure + (fresh ? ":fresh" : ""));
  };
  TReportDesignEvents& events = *Page.Events();
  Page.InspectorTabs()->setCurrentWidget(&events);
  const std::string before = Text();
  Click(View().BandCaptionPoint(KDetail));
  ASSERT_EQ(events.Events(), (std::vector<std::string>{"BeforePrint", "AfterPrint"}));
  events.setCurrentCell(0, 0);
  QTest::keyClick(&events, Qt::Key_Return);
  // The band had no name. It is given one, because the stub's name is built from it.
  EXPECT_EQ(Band(KDetail).Name, "DetailBand1");
  EXPECT_EQ(events.Handler("BeforePrint"), "DetailBand1BeforePrint");
  // The name, the stub and the binding form one command, so that one undo takes all three back.
  EXPECT_EQ(Page.UndoStack()->count(), 1);
  EXPECT_NE(Text().find("procedure DetailBand1BeforePrint;"), std::string::npos) << Text();
  EXPECT_NO_THROW({ TReportCode code(Model.Root()); });

  // A double click on the other event binds a second stub under the name the band now has.
  testing::DoubleClick(events.viewport(), events.EventPoint("AfterPrint"));
  EXPECT_EQ(events.Handler("AfterPrint"), "DetailBand1AfterPrint");

  View().SetSelection({TDesignPlace::Report()});
  // Row 2 of the report's events is "OnStartPage"; its stub drops the "On" and becomes
  // "ReportStartPage".
  events.setCurrentCell(2, 0);
  // The keypad's Enter, where the band's event was opened with Return; both have to work.
  QTest::keyClick(&events, Qt::Key_Enter);
  EXPECT_EQ(opened, (std::vector<std::string>{"DetailBand1:DetailBand1BeforePrint:fresh",
                                              "DetailBand1:DetailBand1AfterPrint:fresh",
                                              "Report:ReportStartPage:fresh"}));
  EXPECT_NO_THROW({ TReportCode code(Model.Root()); });

  while (Page.UndoStack()->canUndo()) Page.UndoStack()->undo();
  EXPECT_EQ(Text(), before);
}

}  // namespace
}  // namespace norvex
