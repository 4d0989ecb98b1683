/*
 * Drives the design page as a user would, with mouse, keys, menus and inspector editors, and
 * checks the template behind it. The page tests start from the order list that Fixture builds, and
 * the expected numbers are worked out from its measures. Many compare the template's whole text
 * form before and after, so an unwanted change elsewhere in the template fails as well. Model and
 * Page are shared within a test: after changing Model directly, a test calls Page.ModelReplaced(),
 * which also empties the undo history that the command counts rely on.
 */
#include "platform/report/widgets/design_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <cmath>
#include <filesystem>
#include <functional>

#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/template_model.h"
#include "platform/report/report_code.h"
#include "platform/report/widgets/design_events.h"
#include "platform/report/widgets/design_inspector.h"
#include "platform/report/widgets/design_page_test_support.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/mouse_test_support.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using V = TReportValue;

// A small order list: a page header with the title, a group on the store, a detail with two fields, the group
// footer with a total and the page number in the page footer.
TReportTemplate Fixture() {
  // The components leave out several measures on purpose of the later sums: txtOrder and lblAmount
  // have no Width or Height here, and the tests expect the defaults of 25400 by 4233 µm for them.
  TReportTemplate t("TReport", "rptOrders");
  TReportObject& r = t.Root();
  r.SetValue("DataPipelineName", V::Str("plOrders"));
  TReportObject& header = r.AddChild("TPageHeaderBand", "");
  header.SetValue("Height", V::Int(12700));
  TReportObject& title = header.AddChild("TLabel", "lblTitle");
  title.SetValue("Caption", V::Str("Orders"));
  title.SetValue("Width", V::Int(50800));
  TReportObject& group = r.AddChild("TGroup", "grpStore");
  group.SetValue("BreakName", V::Str("Store Code"));
  group.AddChild("TGroupHeaderBand", "").AddChild("TDBText", "txtStore").SetValue("DataField", V::Str("Store Code"));
  TReportObject& detail = r.AddChild("TDetailBand", "");
  detail.SetValue("Height", V::Int(6350));
  TReportObject& order = detail.AddChild("TDBText", "txtOrder");
  order.SetValue("DataField", V::Str("Order No"));
  order.SetValue("Left", V::Int(3175));
  order.SetValue("Top", V::Int(1588));
  TReportObject& amount = detail.AddChild("TLabel", "lblAmount");
  amount.SetValue("Caption", V::Str("Amount"));
  amount.SetValue("Left", V::Int(76200));
  amount.SetValue("Top", V::Int(1588));
  // The reference to the group still holds although the root has gained children since: children
  // are kept by unique_ptr, so a growing list moves the pointers and not the objects.
  TReportObject& footer = group.AddChild("TGroupFooterBand", "");
  TReportObject& sum = footer.AddChild("TDBCalc", "calTotal");
  sum.SetValue("DataField", V::Str("Amount"));
  sum.SetValue("Left", V::Int(76200));
  r.AddChild("TPageFooterBand", "").AddChild("TSystemVariable", "varPage").SetValue("VarType", V::Ident("vtPageNoDesc"));
  return t;
}

// The bands of the fixture by place: 0 page header, 1 group header, 2 detail, 3 group footer, 4 page footer.
constexpr int KHeader = 0, KDetail = 2;
// A place is the index of a band and of a child in it: {2, 1} is the second child of the detail
// band, lblAmount.
constexpr TDesignPlace KOrder{KDetail, 0}, KAmount{KDetail, 1};

// The property must be set: Value gives null for one that is missing.
int64_t Int(const TReportObject& o, const char* name) { return o.Value(name)->Integer; }

TEST(DesignGrid, PointsSnapsStepsAndLengths) {
  const TDesignGrid inch(TDesignUnits::Inches), mm(TDesignUnits::Millimetres);
  struct Case {
    const char* name;
    int64_t got, want;
  };
  // A sixteenth of an inch is 1587.5 µm, so points are rounded one by one: point 1 is 1588, but
  // point 2 is 3175 and not 3176. Half way to point 1 is about 794, hence 800 snaps up and 790
  // down. From 3000, off the grid, a snapped step goes to the next point on that side, 3175 or
  // 1588, while a free step adds a fixed length: 3000 + 1588 = 4588.
  const Case cases[] = {
      {"1/16 inch", inch.Point(1), 1588},         {"1/8 inch", inch.Point(2), 3175},
      {"snap up", inch.Snap(800), 1588},          {"snap down", inch.Snap(790), 0},
      {"next point", inch.Step(3175, 1, true), 4763}, {"off grid up", inch.Step(3000, 1, true), 3175},
      {"off grid down", inch.Step(3000, -1, true), 1588}, {"free step", inch.Step(3000, 1, false), 4588},
      {"mm snap", mm.Snap(1499), 1000},           {"mm half", mm.Snap(1500), 2000},
      {"mm down", mm.Step(1500, -1, true), 1000}, {"mm on grid", mm.Step(2000, 1, true), 3000},
      {"inch text", *ParseLength("1.5", TDesignUnits::Inches), 38100},
      {"mm text", *ParseLength(" 25.4 ", TDesignUnits::Millimetres), 25400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(LengthText(25400, TDesignUnits::Inches), "1.000");
  EXPECT_EQ(LengthText(12700, TDesignUnits::Millimetres), "12.70");
  EXPECT_FALSE(ParseLength("one", TDesignUnits::Inches));
  // A number that reads well but is far too large for whole µm in 64 bits must give no value, just
  // like a word.
  EXPECT_FALSE(ParseLength("1e300", TDesignUnits::Inches));
}

class DesignPage : public testing::TDesignPageTest {
 protected:
  DesignPage() : TDesignPageTest(Fixture()) {}

  // Looks the component up again at each call, so that no reference is kept across a command or an
  // undo that may replace the objects.
  TReportObject& At(TDesignPlace p) { return *DesignBands(Model.Root())[p.Band].Band->Children[p.Child]; }

  // The whole way is one mouse move, so the result has to follow from where the drag starts and
  // ends, not from the steps between.
  void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(Port(), Qt::LeftButton, modifiers, from);
    QTest::mouseMove(Port(), to);
    QTest::mouseRelease(Port(), Qt::LeftButton, modifiers, to);
  }
  // µm a drag of px pixels covers.
  int64_t Um(int px) { return std::llround(px / View().Scale()); }
};

// Each case describes its result twice: as a gesture on the view and as direct changes to a copy
// of the template. The two must give the same text, as exactly one command that can be undone and
// redone.
TEST_F(DesignPage, EachGestureIsOneCommandWhoseUndoGivesTheTextBack) {
  const TDesignGrid grid(TDesignUnits::Inches);
  struct Case {
    const char* name;
    bool snap;
    std::function<void()> gesture;
    std::function<void(TReportObject& root)> expected;  // what the gesture must do to the template
  };
  // Takes the root as a parameter because the expectations work on the copy and not on Model.
  auto detailChild = [](TReportObject& root, int i) -> TReportObject& {
    return *DesignBands(root)[KDetail].Band->Children[i];
  };
  const int dx = 37, dy = 5;  // no pixel count here lands on half a µm
  const Case cases[] = {
      {"drag snapped", true, [&] { Drag(View().ComponentCentre(KOrder), View().ComponentCentre(KOrder) + QPoint(dx, dy)); },
       [&](TReportObject& root) {
         // The new edge is snapped, not the distance: the old position plus the drag is rounded to
         // the grid as a whole.
         TReportObject& o = detailChild(root, 0);
         o.SetValue("Left", V::Int(grid.Snap(3175 + Um(dx))));
         o.SetValue("Top", V::Int(grid.Snap(1588 + Um(dy))));
       }},
      {"drag free", false, [&] { Drag(View().ComponentCentre(KOrder), View().ComponentCentre(KOrder) + QPoint(dx, dy)); },
       [&](TReportObject& root) {
         TReportObject& o = detailChild(root, 0);
         o.SetValue("Left", V::Int(3175 + Um(dx)));
         o.SetValue("Top", V::Int(1588 + Um(dy)));
       }},
      {"bottom right handle", true,
       [&] {
         View().SetSelection({KOrder});
         // Handle 4 is the one at the bottom right; handle 7, used in the next case, is the one on
         // the left.
         Drag(View().HandlePoint(KOrder, 4), View().HandlePoint(KOrder, 4) + QPoint(31, 9));
       },
       [&](TReportObject& root) {
         TReportObject& o = detailChild(root, 0);
         // The edge is snapped and the width follows from it. The right edge starts at 3175 +
         // 25400 = 28575, the bottom edge at 1588 + 4233 = 5821.
         o.SetValue("Width", V::Int(grid.Snap(3175 + 25400 + Um(31)) - 3175));
         o.SetValue("Height", V::Int(grid.Snap(1588 + 4233 + Um(9)) - 1588));
       }},
      {"left handle", true,
       [&] {
         View().SetSelection({KAmount});
         Drag(View().HandlePoint(KAmount, 7), View().HandlePoint(KAmount, 7) + QPoint(-20, 0));
       },
       [&](TReportObject& root) {
         TReportObject& o = detailChild(root, 1);
         // The right edge stays at 76200 + 25400 = 101600. Only the left edge moves and is
         // snapped, and the width takes up the difference.
         const int64_t left = grid.Snap(76200 + Um(-20));
         o.SetValue("Left", V::Int(left));
         o.SetValue("Width", V::Int(76200 + 25400 - left));
         // The height does not change, but the fixture never set it: a resize writes the whole
         // box, so the default has to appear in the expected text.
         o.SetValue("Height", V::Int(4233));
         o.SetValue("Top", V::Int(1588));
       }},
      {"arrow right", true,
       [&] {
         View().SetSelection({KOrder, KAmount});
         QTest::keyClick(&View(), Qt::Key_Right);
       },
       [&](TReportObject& root) {
         // Both start on the grid, 3175 at point 2 and 76200 at point 48, so one step takes each
         // to its own next point.
         detailChild(root, 0).SetValue("Left", V::Int(grid.Point(3)));
         detailChild(root, 1).SetValue("Left", V::Int(grid.Point(49)));
       }},
      {"shift arrow down", true,
       [&] {
         View().SetSelection({KAmount});
         QTest::keyClick(&View(), Qt::Key_Down, Qt::ShiftModifier);
       },
       [&](TReportObject& root) { detailChild(root, 1).SetValue("Height", V::Int(grid.Point(4) - 1588)); }},
      {"shift arrow left", false,
       [&] {
         View().SetSelection({KAmount});
         QTest::keyClick(&View(), Qt::Key_Left, Qt::ShiftModifier);
       },
       [&](TReportObject& root) { detailChild(root, 1).SetValue("Width", V::Int(25400 - 1588)); }},
      {"band height bar", true,
       [&] { Drag(View().BandBarPoint(KDetail), View().BandBarPoint(KDetail) + QPoint(0, 25)); },
       [&](TReportObject& root) { DesignBands(root)[KDetail].Band->SetValue("Height", V::Int(grid.Snap(6350 + Um(25)))); }},
      {"drop into the page header", true,
       [&] {
         // Over the header at 1/4 inch from its top, 1 inch from the left (the label's centre is grabbed).
         const QPoint grab = View().ComponentCentre(KOrder);
         // The mouse holds the component at its centre. Adding the distance between the centre and
         // the top left corner to the target makes the corner land on 25400, 6350; both are grid
         // points, so snapping does not shift it.
         const QPoint offset = grab - View().BandPoint(KDetail, 3175, 1588);
         Drag(grab, View().BandPoint(KHeader, 25400, 6350) + offset);
       },
       [&](TReportObject& root) {
         // A drop into another band changes the owner: the component leaves the detail and becomes
         // the last child of the header. It has to be moved out before the erase, which would
         // otherwise destroy it.
         std::unique_ptr<TReportObject> moved = std::move(DesignBands(root)[KDetail].Band->Children[0]);
         DesignBands(root)[KDetail].Band->Children.erase(DesignBands(root)[KDetail].Band->Children.begin());
         moved->SetValue("Left", V::Int(25400));
         moved->SetValue("Top", V::Int(6350));
         DesignBands(root)[KHeader].Band->AddChild(std::move(moved));
       }},
      {"delete key", true,
       [&] {
         View().SetSelection({KOrder});
         QTest::keyClick(&View(), Qt::Key_Delete);
       },
       [&](TReportObject& root) {
         auto& children = DesignBands(root)[KDetail].Band->Children;
         children.erase(children.begin());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the undo history, so that the count of 1 below speaks of this case alone.
    Page.ModelReplaced();
    Page.findChild<QCheckBox*>("SnapToGrid")->setChecked(c.snap);
    const std::string before = Text();
    TReportTemplate want;
    // The expected template comes from a clone, so that it is changed without touching the model
    // the page shows.
    want.SetRoot(Model.Root().Clone());
    c.expected(want.Root());
    const std::string after = want.SaveToText();
    // Guards the table itself: if the expected text equalled the old one, a gesture that does
    // nothing would pass.
    ASSERT_NE(after, before);

    c.gesture();
    EXPECT_EQ(Text(), after);
    EXPECT_EQ(Page.UndoStack()->count(), 1);
    Page.UndoStack()->undo();
    EXPECT_EQ(Text(), before);
    Page.UndoStack()->redo();
    EXPECT_EQ(Text(), after);
    // The last undo hands the unchanged fixture to the next case.
    Page.UndoStack()->undo();
  }
}

// Rounding must not add up. Grid points lie 1588 or 1587 µm apart by turns, so adding a rounded
// 1588 each time would drift off the grid. The label also goes far below the band's height of
// 6350; holding it back there would make the way up end somewhere else.
TEST_F(DesignPage, AHundredStepsAwayAndBackReturnExactly) {
  for (bool snap : {true, false}) {
    SCOPED_TRACE(snap);
    View().SetSnap(snap);
    View().SetSelection({KOrder});
    const std::string start = Text();
    for (int i = 0; i < 100; ++i) QTest::keyClick(&View(), Qt::Key_Down);
    EXPECT_NE(Text(), start);
    for (int i = 0; i < 100; ++i) QTest::keyClick(&View(), Qt::Key_Up);
    EXPECT_EQ(Text(), start);
  }
}

TEST_F(DesignPage, AReportInMillimetresStepsByMillimetres) {
  Model.Root().SetValue("Units", V::Ident("utMillimeters"));
  Page.ModelReplaced();
  EXPECT_EQ(View().Units(), TDesignUnits::Millimetres);
  View().SetSelection({KOrder});
  QTest::keyClick(&View(), Qt::Key_Right);
  // 3175 is off the millimetre grid, so the first step goes to the next full millimetre and not to
  // 4175.
  EXPECT_EQ(Int(At(KOrder), "Left"), 4000);
  QTest::keyClick(&View(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Int(At(KOrder), "Left"), 3175);
}

TEST_F(DesignPage, ClicksShiftClicksAndTheRubberBandSelect) {
  View().SetSnap(true);
  QTest::mouseClick(Port(), Qt::LeftButton, {}, View().ComponentCentre(KOrder));
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{KOrder}));
  QTest::mouseClick(Port(), Qt::LeftButton, Qt::ShiftModifier, View().ComponentCentre(KAmount));
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{KOrder, KAmount}));
  // A Shift click on a component that is already selected takes it out again and keeps the others.
  QTest::mouseClick(Port(), Qt::LeftButton, Qt::ShiftModifier, View().ComponentCentre(KOrder));
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{KAmount}));
  // A band from the detail's bottom right up into the group header touches the order number and the store only.
  Drag(View().BandPoint(KDetail, 40000, 6000), View().BandPoint(1, 20000, 2000));
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{{1, 0}, KOrder}));
  // A click on an empty spot of a band clears the selection.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, View().BandPoint(KDetail, 150000, 5500));
  EXPECT_TRUE(View().Selection().empty());
  EXPECT_EQ(Page.UndoStack()->count(), 0);  // choosing is no change
}

TEST_F(DesignPage, ThePaletteNamesNewComponentsUniquelyWithoutCase) {
  // Differs from Label2 only by case and must block that name, so the two new labels become Label1
  // and Label3.
  At(KAmount).Name = "LABEL2";
  Page.ModelReplaced();
  auto* button = Page.findChild<QToolButton*>("Palette.TLabel");
  ASSERT_NE(button, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(Port(), Qt::LeftButton, {}, View().BandPoint(KDetail, 121000, 1300));
    ASSERT_EQ(View().SelectedObjects().size(), 1u);
    const TReportObject& made = *View().SelectedObjects().front();
    names.push_back(made.Name);
    // 121000 / 1587.5 is about 76.2, so the left edge lands on point 76, which is 120650.
    EXPECT_EQ(Int(made, "Left"), TDesignGrid(TDesignUnits::Inches).Snap(121000));
    EXPECT_EQ(Int(made, "Width"), 25400);
    EXPECT_EQ(Int(made, "Height"), 4233);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Label1", "Label3"}));
  EXPECT_EQ(Page.UndoStack()->count(), 2);
  // Every placeable class of the registry has its button.
  for (const char* name : {"Palette.TDBText", "Palette.TDBCalc", "Palette.TCalcText", "Palette.TSystemVariable",
                           "Palette.TMemo", "Palette.TLine", "Palette.TShape"}) {
    EXPECT_NE(Page.findChild<QToolButton*>(name), nullptr) << name;
  }
}

TEST_F(DesignPage, NoMoreThanTenThousandComponents) {
  TReportObject& detail = *DesignBands(Model.Root())[KDetail].Band;
  // Counting starts at the number of components already there, so the template ends up holding
  // exactly the maximum. The children are added to the model directly, as placing them through the
  // view would be slow and is what the test is about.
  for (int i = CountComponents(Model.Root()); i < KReportMaxComponents; ++i) {
    detail.AddChild(std::make_unique<TReportObject>("TLabel", "L" + std::to_string(i)));
  }
  Page.ModelReplaced();
  const std::string before = Text();
  TDialogScript script;
  // The answer has to be prepared before the call, because the message opens and is answered
  // inside it. Pending() being 0 at the end shows that both messages did appear.
  script.Expect("at most 10000 components", TDialogAnswer::Ok);
  EXPECT_FALSE(View().PlaceComponent("TLabel", KDetail, 0, 0));
  script.Expect("at most 10000 components", TDialogAnswer::Ok);
  EXPECT_FALSE(View().Paste("object A: TLabel\nend\n"));
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(script.Pending(), 0u);
}

TEST_F(DesignPage, CopyAndPasteGoThroughTheTextFormUnderFreshNames) {
  View().SetSelection({KAmount, KOrder});
  const std::string copied = View().CopySelection();
  ASSERT_TRUE(View().Paste(copied));
  const TReportObject& detail = *DesignBands(Model.Root())[KDetail].Band;
  ASSERT_EQ(detail.Children.size(), 4u);
  // The copies follow the order of the components in the band, not the order of selection, which
  // had the amount first. The fresh names come from the class without its T.
  EXPECT_EQ(detail.Children[2]->Name, "DBText1");
  EXPECT_EQ(detail.Children[3]->Name, "Label1");
  EXPECT_EQ(detail.Children[3]->Value("Caption")->Text, "Amount");
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{{KDetail, 2}, {KDetail, 3}}));
  EXPECT_EQ(Page.UndoStack()->count(), 1);

  const std::string before = Text();
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {{"object X: TLabel\n  Caption = 'open\nend\n", "line 2"},
                     {"object X: TDetailBand\nend\n", "Only components"},
                     {"object X: TLabel\n  object Y: TLabel\n", "line"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    TDialogScript script;
    script.Expect(b.message, TDialogAnswer::Ok);
    EXPECT_FALSE(View().Paste(b.text));
    EXPECT_EQ(script.Pending(), 0u);
  }
  // A refused text must leave neither a half made component nor a command; the count of 1 is from
  // the paste that worked.
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(Page.UndoStack()->count(), 1);
}

TEST_F(DesignPage, CutAndPasteThroughTheClipboard) {
  View().SetSelection({KAmount});
  Page.Cut();
  EXPECT_EQ(Model.Root().FindObject("lblAmount"), nullptr);
  View().SetSelection({KOrder});
  Page.Paste();
  // The cut made the name lblAmount free again, yet the pasted label gets a fresh name like any
  // other copy.
  const TReportObject* pasted = Model.Root().FindObject("Label1");
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->Value("Caption")->Text, "Amount");
  EXPECT_EQ(Int(*pasted, "Left"), 76200);
  // One command for the deletion and one for the paste; copying to the clipboard adds none.
  EXPECT_EQ(Page.UndoStack()->count(), 2);
}

TEST_F(DesignPage, ArrangeCommands) {
  struct Case {
    const char* name;
    std::function<void()> command;
    int64_t amountLeft, amountTop, amountWidth;
  };
  // The order number is the first selected: the amount follows it.
  const Case cases[] = {
      {"align lefts", [&] { View().AlignSelection(0); }, 3175, 1588, 12700},
      {"align rights", [&] { View().AlignSelection(1); }, 3175 + 25400 - 12700, 1588, 12700},
      {"align bottoms", [&] { View().AlignSelection(3); }, 76200, 1588 + 4233 - 2000, 12700},
      {"same width", [&] { View().SameSize(true); }, 76200, 1588, 25400},
  };
  // The amount is made narrower and lower than the order number, as with equal sizes aligning
  // rights or bottoms could not be told from aligning lefts or tops. The right edge at 28575 then
  // gives a left of 15875, and the bottom at 5821 gives a top of 3821.
  At(KAmount).SetValue("Width", V::Int(12700));
  At(KAmount).SetValue("Height", V::Int(2000));
  Page.ModelReplaced();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View().SetSelection({KOrder, KAmount});
    const std::string before = Text();
    c.command();
    EXPECT_EQ(Int(At(KAmount), "Left"), c.amountLeft);
    EXPECT_EQ(Int(At(KAmount), "Top"), c.amountTop);
    EXPECT_EQ(Int(At(KAmount), "Width"), c.amountWidth);
    // The component selected first sets the measure and must not move itself.
    EXPECT_EQ(Int(At(KOrder), "Left"), 3175);
    EXPECT_EQ(Page.UndoStack()->count(), 1);
    Page.UndoStack()->undo();
    EXPECT_EQ(Text(), before);
    Page.ModelReplaced();
  }
  View().SetSelection({KOrder});
  View().BringToFront(true);
  // The front is the end of the band's child list. The selection has to follow the component to
  // its new index, or the next command would act on its neighbour.
  EXPECT_EQ(At({KDetail, 1}).Name, "txtOrder");
  EXPECT_EQ(View().Selection(), (std::vector<TDesignPlace>{{KDetail, 1}}));
  View().BringToFront(false);
  EXPECT_EQ(At({KDetail, 0}).Name, "txtOrder");
}

TEST_F(DesignPage, TheReportMenuSwitchesBandsAndOrdersGroups) {
  EXPECT_FALSE(Page.HasBand("TTitleBand"));
  const std::string before = Text();
  QAction* title = nullptr;
  for (QAction* a : Page.ReportMenu()->actions()) {
    if (a->text() == "&Title") title = a;
  }
  ASSERT_NE(title, nullptr);
  // Triggering a checkable action flips its mark first, so the page gets "on" and adds the band.
  title->trigger();
  EXPECT_EQ(DesignBands(Model.Root()).front().Caption, "Title");
  Page.SetBand("TPageFooterBand", false);
  // With the page footer gone, the group footer is the last band.
  EXPECT_EQ(DesignBands(Model.Root()).back().Caption, "Group Footer: Store Code");
  Page.SetGroups({"Region", "Store Code"});
  std::vector<std::string> captions;
  for (const TDesignBand& b : DesignBands(Model.Root())) captions.push_back(b.Caption);
  // Region comes first in the list and so is the outermost group: the headers open from the
  // outside in and the footers close from the inside out.
  EXPECT_EQ(captions, (std::vector<std::string>{"Title", "Page Header", "Group Header: Region",
                                                "Group Header: Store Code", "Detail", "Group Footer: Store Code",
                                                "Group Footer: Region"}));
  // The kept group keeps its bands and their components; the new one is named freshly.
  EXPECT_NE(Model.Root().FindObject("calTotal"), nullptr);
  EXPECT_NE(Model.Root().FindObject("Group1"), nullptr);
  Page.SetReportPipeline("plOther");
  EXPECT_EQ(Model.Root().Value("DataPipelineName")->Text, "plOther");
  // One command each for the title, the page footer, the groups and the pipeline. Undoing the four
  // has to give back the very same text, with the removed footer and its page number.
  EXPECT_EQ(Page.UndoStack()->count(), 4);
  for (int i = 0; i < 4; ++i) Page.UndoStack()->undo();
  EXPECT_EQ(Text(), before);
}

TEST_F(DesignPage, PageSetupSetsThePaperAsOneCommand) {
  struct Case {
    const char* name;
    TDesignPageSetup setup;
    bool accepted;
  };
  // The landscape case passes its measures already turned, 355600 wide. In the A4 case the side
  // margins add up to 210000, the whole width, so nothing is left to print on.
  const Case cases[] = {
      {"legal landscape", {"Legal", 355600, 215900, true, 10000, 10000, 10000, 10000}, true},
      {"own size", {"", 100000, 150000, false, 0, 0, 0, 0}, true},
      {"margins eat the width", {"A4", 210000, 297000, false, 105000, 0, 105000, 0}, false},
      {"no height", {"", 100000, 0, false, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page.ModelReplaced();
    const std::string before = Text();
    EXPECT_EQ(Page.SetPageSetup(c.setup), c.accepted);
    // A refused setup must not leave an empty command on the stack.
    EXPECT_EQ(Page.UndoStack()->count(), c.accepted ? 1 : 0);
    if (c.accepted) {
      const TReportObject& r = Model.Root();
      EXPECT_EQ(r.Value("PrinterSetup.PaperName")->Text, c.setup.PaperName);
      EXPECT_EQ(Int(r, "PrinterSetup.PaperWidth"), c.setup.Width);
      EXPECT_EQ(Int(r, "PrinterSetup.MarginRight"), c.setup.Right);
      EXPECT_EQ(r.Value("PrinterSetup.Orientation")->Text, c.setup.Landscape ? "poLandscape" : "poPortrait");
      Page.UndoStack()->undo();
    }
    EXPECT_EQ(Text(), before);
  }
}

// Um uses the scale of the current zoom, so the same 7 pixels stand for four times the distance at
// 50 % as at 200 %. The positions must match to the µm, as snapping is off.
TEST_F(DesignPage, AtAnyZoomADragMovesByWholeMicrometres) {
  for (double zoom : {50.0, 200.0}) {
    SCOPED_TRACE(zoom);
    Page.ModelReplaced();
    View().SetZoom(zoom);
    View().SetSnap(false);
    const QPoint from = View().ComponentCentre(KOrder);
    Drag(from, from + QPoint(7, 3));
    EXPECT_EQ(Int(At(KOrder), "Left"), 3175 + Um(7));
    EXPECT_EQ(Int(At(KOrder), "Top"), 1588 + Um(3));
    Page.UndoStack()->undo();
  }
}

TEST_F(DesignPage, TheInspectorEditsTheModelAndTheDrawing) {
  Page.FieldsOf = [](const std::string& pipeline) {
    return pipeline == "plOrders" ? std::vector<std::string>{"Order No", "Amount", "Store Code"}
                                  : std::vector<std::string>{};
  };
  TReportDesignInspector& inspector = *Page.Inspector();
  // Grabs what the view draws at the moment. Comparing pictures shows that an edit reaches the
  // drawing and not only the model.
  auto picture = [&] { return Port()->grab().toImage(); };

  View().SetSelection({KAmount});
  auto* caption = qobject_cast<QLineEdit*>(inspector.Editor("Caption"));
  ASSERT_NE(caption, nullptr);
  QImage drawn = picture();
  caption->setText("Total");
  QTest::keyClick(caption, Qt::Key_Return);
  EXPECT_EQ(At(KAmount).Value("Caption")->Text, "Total");
  EXPECT_NE(picture(), drawn);

  drawn = picture();
  auto* bold = qobject_cast<QCheckBox*>(inspector.Editor("Font.Bold"));
  ASSERT_NE(bold, nullptr);
  // Clicks at the left end, because a check box reacts only on its mark and text and may be
  // stretched wider than both.
  QTest::mouseClick(bold, Qt::LeftButton, {}, QPoint(5, bold->height() / 2));
  ASSERT_NE(At(KAmount).Value("Font.Style"), nullptr);
  EXPECT_EQ(At(KAmount).Value("Font.Style")->Items.size(), 1u);
  EXPECT_EQ(At(KAmount).Value("Font.Style")->Items[0].Text, "fsBold");
  EXPECT_NE(picture(), drawn);

  View().SetSelection({KOrder});
  auto* field = qobject_cast<QComboBox*>(inspector.Editor("DataField"));
  ASSERT_NE(field, nullptr);
  // The three fields come from FieldsOf, called with the pipeline name that the fixture's root
  // carries.
  ASSERT_EQ(field->count(), 3);
  EXPECT_EQ(field->currentText().toStdString(), "Order No");
  drawn = picture();
  field->setEditText("Store Code");
  QTest::keyClick(field->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(At(KOrder).Value("DataField")->Text, "Store Code");
  EXPECT_NE(picture(), drawn);

  // Two labels: the shared properties, one font size for both as one command.
  View().SetSelection({{KHeader, 0}, KAmount});
  const std::vector<std::string> rows = inspector.Rows();
  // A name belongs to one object only, so it is not offered for two, whereas the caption can be
  // set for both.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Name"), 0);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Caption"), 1);
  auto* size = qobject_cast<QLineEdit*>(inspector.Editor("Font.Size"));
  ASSERT_NE(size, nullptr);
  const int commands = Page.UndoStack()->count();
  size->setText("14");
  QTest::keyClick(size, Qt::Key_Return);
  EXPECT_EQ(At({KHeader, 0}).Value("Font.Size")->Double, 14.0);
  EXPECT_EQ(At(KAmount).Value("Font.Size")->Double, 14.0);
  EXPECT_EQ(Page.UndoStack()->count(), commands + 1);

  // Lengths in the report's units.
  View().SetSelection({KAmount});
  auto* left = qobject_cast<QLineEdit*>(inspector.Editor("Left"));
  ASSERT_NE(left, nullptr);
  // 76200 µm / 25400 is 3 inches; the 1.5 typed below becomes 38100 µm.
  EXPECT_EQ(left->text().toStdString(), "3.000");
  left->setText("1.5");
  QTest::keyClick(left, Qt::Key_Return);
  EXPECT_EQ(Int(At(KAmount), "Left"), 38100);
}

TEST_F(DesignPage, TheFontColourIsPickedForTheSelectionAsOneCommandAndDrawn) {
  TReportDesignInspector& inspector = *Page.Inspector();
  auto redDots = [&] {
    const QImage image = Port()->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Adds 1 for a pixel close to red. The limits leave room for the blended edges of letters,
        // where few pixels are pure red.
        n += qRed(p) > 190 && qGreen(p) < 70 && qBlue(p) < 70;
      }
    }
    return n;
  };
  View().SetSelection({{KHeader, 0}, KAmount});
  auto* colour = qobject_cast<QPushButton*>(inspector.Editor("Font.Color"));
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->text().toStdString(), "#000000");
  EXPECT_EQ(redDots(), 0);
  const int commands = Page.UndoStack()->count();
  // The colour dialog runs its own loop; the pick is made from inside it.
  std::function<void()> pick = [&pick] {
    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    // The dialog may not be up yet when the timer fires, so the pick tries again every 10 ms. It
    // refers to itself by reference, which holds because the test's variable outlives the dialog.
    if (dialog == nullptr) {
      QTimer::singleShot(10, pick);
      return;
    }
    dialog->setCurrentColor(QColor(255, 0, 0));
    dialog->accept();
  };
  // Has to be started before the click, since the click returns only after the dialog is closed.
  QTimer::singleShot(0, pick);
  QTest::mouseClick(colour, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(Int(At({KHeader, 0}), "Font.Color"), 0xFF0000);
  EXPECT_EQ(Int(At(KAmount), "Font.Color"), 0xFF0000);
  EXPECT_EQ(Page.UndoStack()->count(), commands + 1);
  EXPECT_EQ(colour->text().toStdString(), "#ff0000");
  EXPECT_GT(redDots(), 20);

  Page.UndoStack()->undo();
  QApplication::processEvents();
  // Undo takes the property away again; it does not leave a black colour that the template never
  // had.
  EXPECT_EQ(At(KAmount).Value("Font.Color"), nullptr);
  EXPECT_EQ(redDots(), 0);
}

TEST_F(DesignPage, TheEventsPageShowsTheOneSelectedObjectsEventsAndHandlers) {
  TReportDesignEvents& events = *Page.Events();
  Page.InspectorTabs()->setCurrentWidget(&events);
  struct TCase {
    const char* Name;
    std::vector<TDesignPlace> Selection;
    std::vector<std::string> Events;
  } cases[] = {
      {"a label", {KAmount}, {"OnGetText", "OnPrint"}},
      {"two components", {KOrder, KAmount}, {}},
      {"nothing", {}, {}},
  };
  // Handlers belong to a single object, so two components show no events, and neither does an
  // empty selection.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    View().SetSelection(c.Selection);
    EXPECT_EQ(events.Events(), c.Events);
  }

  // A double click binds a stub as one command and says where it is; the next finds it.
  std::vector<std::string> opened;
  Page.OnOpenHandler = [&](const std::string& object, const std::string& procedure, bool fresh) {
    opened.push_back(object + ":" + procedure + (fresh ? ":fresh" : ""));
  };
  View().SetSelection({KAmount});
  QApplication::processEvents();
  const std::string before = Text();
  for (int i = 0; i < 2; ++i) {
    testing::DoubleClick(events.viewport(), events.EventPoint("OnGetText"));
  }
  // The first double click makes the stub; the second finds it, so it is not reported as fresh and
  // the stack still holds one command.
  EXPECT_EQ(opened, (std::vector<std::string>{"lblAmount:lblAmountGetText:fresh", "lblAmount:lblAmountGetText"}));
  EXPECT_EQ(Page.UndoStack()->count(), 1);
  EXPECT_EQ(events.Handler("OnGetText"), "lblAmountGetText");
  EXPECT_EQ(events.Handler("OnPrint"), "");
  // The template with the new stub must still load as code, so building it may not throw.
  EXPECT_NO_THROW({ TReportCode code(Model.Root()); });
  QApplication::processEvents();
  // Compared before the undo below, while the page shows the bound handler.
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*Page.InspectorTabs()), testing::GoldenFile("design_events.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(*Page.InspectorTabs()), "");
  Page.UndoStack()->undo();
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(events.Handler("OnGetText"), "");
}

TEST_F(DesignPage, ItsStructureMatchesTheGoldenFileWithoutOverlaps) {
  View().SetSelection({KAmount});
  QApplication::processEvents();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(Page), testing::GoldenFile("design_page.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(Page), "");
  // The picture is only written, for a person to look at; the comparison above is made on the
  // widget tree. The folder is created below the working directory, and one that exists already is
  // no error.
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(Page, "snapshots/design_page.png"));
}

}  // namespace
}  // namespace norvex
