// A report built in the designer from an empty template by mouse and key events alone, compared with the
// hand-written order list of the generation tests: the same text in the PDF, and a saved text form kept as a
// golden file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/template_model.h"
#include "platform/report/template_store.h"
#include "platform/report/widgets/data_tab.h"
#include "platform/report/widgets/design_inspector.h"
#include "platform/report/widgets/design_page.h"
#include "platform/report/widgets/design_view.h"
#include "platform/report/widgets/query_builder.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using testing::RunTool;

// "CustomerOrder" as the dictionary offers it: the table shown as "Orders", the store column as "Store Code".
TReportDataDictionary OrderDictionary() {
  TReportDataDictionary d;
  d.Tables = {{"CustomerOrder", "Orders"}};
  auto field = [](const char* name, const char* alias, const char* type) {
    TDictionaryFieldRow row;
    row.TableName = "CustomerOrder";
    row.FieldName = name;
    row.FieldAlias = alias;
    row.DataType = type;
    return row;
  };
  // An empty alias leaves a field under its own name: the query builder below is asked for
  // "Orders.Store Code" but for plain "Orders.Customer".
  d.Fields = {field("Store", "Store Code", "dtString"), field("Customer", "", "dtString"),
              field("Business Day", "", "dtDate"), field("Date Created", "", "dtDateTime"),
              field("Amount", "", "dtDouble")};
  return d;
}

// A null point stands for the widget's centre, so the pixel (0, 0) cannot be asked for. The ASSERT
// ends this helper alone; the calling step goes on with the failure recorded.
void Click(QWidget* widget, QPoint at = {}) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

void ClickRow(QListWidget* list, const QString& text) {
  // The match is exact and must be unique, so a renamed or doubled entry fails here with its text
  // instead of a wrong row being clicked.
  const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  // visualItemRect answers in viewport coordinates, so a row scrolled out of sight would have its
  // centre outside the area a click can hit.
  list->scrollToItem(found.front());
  Click(list->viewport(), list->visualItemRect(found.front()).center());
  ASSERT_EQ(list->currentItem(), found.front()) << text.toStdString();
}

void ClickTab(QTabWidget* tabs, const QString& text) {
  QTabBar* bar = tabs->tabBar();
  // Tabs are found by their caption, not their number, so inserting a page does not send the later
  // steps to the wrong one.
  for (int i = 0; i < bar->count(); ++i) {
    if (bar->tabText(i) == text) {
      Click(bar, bar->tabRect(i).center());
      ASSERT_EQ(tabs->currentIndex(), i) << text.toStdString();
      return;
    }
  }
  ADD_FAILURE() << "no tab " << text.toStdString();
}

void ClickOk(QWidget* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  // button() answers null when the box has no Ok button, which the check inside Click then
  // reports.
  Click(box->button(QDialogButtonBox::Ok));
}

// Replaces a line editor's text by typing, and confirms it with Return.
void TypeInto(QLineEdit* line, const QString& text) {
  ASSERT_NE(line, nullptr);
  Click(line);
  // Selecting everything first makes the first typed character replace the old text. An empty text
  // types nothing, so the old one would stay and be confirmed again.
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(line, text);
  QTest::keyClick(line, Qt::Key_Return);
}

// Opens a menu of the menu bar with the mouse and clicks one of its items.
void ChooseMenu(QMenuBar* bar, QMenu* menu, const QString& item) {
  // The menu has to be open before its items are looked up for clicking: the action's rectangle is
  // taken from the menu as it is shown.
  Click(bar, bar->actionGeometry(menu->menuAction()).center());
  ASSERT_TRUE(menu->isVisible()) << menu->title().toStdString();
  for (QAction* action : menu->actions()) {
    // Item texts are compared with their mnemonic mark, so callers pass "Deta&il" and not
    // "Detail".
    if (action->text() == item) {
      Click(menu, menu->actionGeometry(action).center());
      return;
    }
  }
  ADD_FAILURE() << "no item " << item.toStdString();
}

// What one placed component is: its band, class, name, place and the inspector's rows typed in.
struct TPlacement {
  // The band is given by its caption as BandIndex finds it, not by the name typed for it later:
  // "Page Header", not "PageHeader".
  const char* Band;
  const char* ClassName;
  const char* Name;
  // Micrometres within the band: 38100 / 25400 is 1.5 inches. Widths and heights in the rows are
  // typed in inches instead.
  int64_t Left, Top;
  std::vector<std::pair<const char*, const char*>> Rows;  // property, text typed ("" clicks a check box)
};

class ReportFromNothing : public ::testing::Test {
 protected:
  ReportFromNothing() : Designer(Store, Engine) {
    Store.New("TReport");
    Designer.Refresh();
    Designer.SetDataDictionary(&Dictionary);
    Designer.resize(1600, 1200);
    Designer.show();
    // The mouse steps work with the geometry of visible widgets, so the pending show and layout
    // events are handled before the first click.
    QApplication::processEvents();
  }
  // This body runs before the members are destroyed, so the designer goes down over a store that
  // no longer counts as modified.
  ~ReportFromNothing() override { Store.SetModified(false); }

  TReportDesignView& View() { return *Designer.DesignPage()->View(); }
  TReportDesignInspector& Inspector() { return *Designer.DesignPage()->Inspector(); }

  int BandIndex(const std::string& caption) {
    // The bands are listed anew on each call, because an index found earlier is stale once a band
    // has been added. When the caption is missing, the failure is recorded and 0 returned, so the
    // caller carries on with the first band.
    const std::vector<TDesignBand> bands = DesignBands(Store.Template().Root());
    for (size_t i = 0; i < bands.size(); ++i) {
      if (bands[i].Caption == caption) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no band " << caption;
    return 0;
  }

  // Sets one row of the inspector as a user does: typing into a line or an editable box, picking from a list,
  // clicking a check box.
  void SetRow(const std::string& property, const QString& text) {
    // The kind of editor decides how the text gets in, so a property whose editor changes from a
    // line to a list needs no change in the test's tables. The editor is asked for by property
    // each time rather than kept between rows.
    QWidget* editor = Inspector().Editor(property);
    ASSERT_NE(editor, nullptr) << property;
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
      // A check box reacts to clicks on its indicator and label, so the centre of a wide box could
      // miss; five pixels from the left edge lands on the indicator. The click toggles and the
      // text is ignored, so a row turns the property on only if it was off before.
      Click(box, QPoint(5, box->height() / 2));
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      TypeInto(line, text);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor); combo != nullptr && combo->isEditable()) {
      // The typing goes to the line inside the box; the box itself is not a QLineEdit and would
      // fail the cast above.
      TypeInto(combo->lineEdit(), text);
    } else if (combo != nullptr) {
      const int index = combo->findText(text);
      ASSERT_GE(index, 0) << property << " " << text.toStdString();
      Click(combo);
      QAbstractItemView* list = combo->view();
      ASSERT_TRUE(list->isVisible()) << property;
      // Chosen with the keys in the open list (its mouse release is held back for a moment after it opens).
      QTest::keyClick(list, Qt::Key_Home);
      // Home puts the current row at 0, so index steps down end on the wanted row: for index 2 the
      // rows are 0, 1, 2. Return then takes it and closes the list.
      for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
      QTest::keyClick(list, Qt::Key_Return);
      EXPECT_EQ(combo->currentText(), text) << property;
    } else {
      ADD_FAILURE() << "no editor for " << property;
    }
  }

  // Palette button, then a click in the band at the place; what the grid cannot reach is typed in.
  void Place(const TPlacement& p) {
    SCOPED_TRACE(std::string(p.ClassName) + " in " + p.Band);
    // The index is taken before the palette is used, so the palette click is followed directly by
    // the click that places the component.
    const int band = BandIndex(p.Band);
    Click(Designer.DesignPage()->findChild<QToolButton*>(QString("Palette.") + p.ClassName));
    Click(View().viewport(), View().BandPoint(band, p.Left, p.Top));
    // Every change makes the template afresh: the component is read again after each.
    auto made = [this]() -> const TReportObject& { return *View().SelectedObjects().front(); };
    // The new component has to be the sole selection: made() reads the front of the selection, and
    // the inspector rows typed below go to whatever is selected.
    ASSERT_EQ(View().SelectedObjects().size(), 1u);
    ASSERT_EQ(made().ClassName, p.ClassName);
    SetRow("Name", p.Name);
    ASSERT_EQ(made().Name, p.Name);
    // Typed only if the click landed elsewhere than asked; a Top of 5080, for instance, goes in as
    // "0.200000". The name is set before this, and the place before the remaining rows.
    if (PropertyInteger(made(), "Left") != p.Left) SetRow("Left", QString::fromStdString(Inches(p.Left)));
    if (PropertyInteger(made(), "Top") != p.Top) SetRow("Top", QString::fromStdString(Inches(p.Top)));
    for (const auto& [property, text] : p.Rows) SetRow(property, QString::fromUtf8(text));
    ASSERT_EQ(View().SelectedObjects().size(), 1u);
    // Checked after the rows, so that a width, font or alignment which moved the component would
    // be noticed too.
    EXPECT_EQ(PropertyInteger(made(), "Left"), p.Left);
    EXPECT_EQ(PropertyInteger(made(), "Top"), p.Top);
  }

  // A length in inches with the digits a whole µm needs.
  static std::string Inches(int64_t um) {
    char text[32];
    // Six decimals step by about 0.025 µm, so rounding finds the same whole µm again: 1000 µm
    // prints as 0.039370, which is 999.998 µm.
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(um) / 25400.0);
    return text;
  }

  std::string Pdf(const TReportTemplate& report, const std::string& name) {
    // An engine of its own for each run keeps settings of the designer's engine, or of the
    // previous run, out of the comparison. Both runs read the same source and dictionary, so a
    // difference in text comes from the template.
    TReportEngine engine;
    engine.SetQuerySource(&Source);
    engine.SetDataDictionary(&Dictionary);
    engine.SetTemplate(report);
    engine.SetDeviceType(TReportDeviceType::PDFFile);
    // The file name has to differ between runs in one test, since they share the database's
    // directory.
    engine.OutputFileName = Db.Dir.Path() + "/" + name;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void.
    EXPECT_TRUE(engine.Print());
    return RunTool("pdftotext -layout '" + engine.OutputFileName + "' -");
  }

  // The order of the members matters: the designer is built from Store and Engine and is handed
  // the address of Dictionary, so it stands last and is destroyed before them.
  testing::TOrderDatabase Db;
  testing::TEngineQuerySource Source;
  TReportDataDictionary Dictionary = OrderDictionary();
  TTemplateStore Store;
  TReportEngine Engine;
  TReportDesigner Designer;
};

TEST_F(ReportFromNothing, ItsPdfReadsAsTheHandWrittenOrderListAndItsTextIsKept) {
  // "command -v" prints the tool's path, or nothing when it is not installed; the PDFs could not
  // be read back without it.
  if (RunTool("command -v pdftotext").empty()) GTEST_SKIP() << "poppler-utils are installed by scripts/install-deps";
  // With no children at the start, whatever the finished template holds was put there by the steps
  // below.
  ASSERT_TRUE(Store.Template().Root().Children.empty());

  // Data tab, "New": the query builder over "CustomerOrder", its columns and the list's order.
  ClickTab(Designer.Tabs(), "Data");
  // A failed ASSERT in the callback leaves just the callback. The flag shows that the dialog came
  // up, was the query builder and was worked through to its Ok button.
  bool built = false;
  // The driver is armed before the click that opens the dialog, as the dialog is run and closed
  // within that click: built is checked directly after it.
  DriveNextModal([&](QWidget* modal) {
    auto* builder = dynamic_cast<TQueryBuilder*>(modal);
    ASSERT_NE(builder, nullptr);
    ClickRow(builder->DictionaryTables(), "Orders");
    Click(builder->findChild<QPushButton*>("AddTable"));
    ClickTab(builder->Pages(), "Fields");
    for (const char* f : {"Orders.Store Code", "Orders.Customer", "Orders.Business Day", "Orders.Date Created",
                          "Orders.Amount"}) {
      ClickRow(builder->FieldList(), f);
      Click(builder->findChild<QPushButton*>("AddField"));
    }
    ClickTab(builder->Pages(), "Sort");
    // Store Code leads the sort so that the rows of one store lie together for the group on Store
    // added below.
    for (const char* f : {"Orders.Store Code", "Orders.Business Day", "Orders.Customer"}) {
      ClickRow(builder->SortList(), f);
      Click(builder->findChild<QPushButton*>("AddSort"));
    }
    built = true;
    ClickOk(builder);
  });
  Click(Designer.DataTab()->findChild<QPushButton*>("NewDataView"));
  ASSERT_TRUE(built);
  // The name given to the new view is relied on by the pipeline dialog further down, where
  // "DataView1" is typed.
  ASSERT_NE(Store.Template().Root().FindObject("DataView1"), nullptr);

  // Report menu: the view's pipeline is the report's; the bands; a group on the store with its two bands.
  ClickTab(Designer.Tabs(), "Design");
  QMenuBar* bar = Designer.MenuBar();
  QMenu* report = Designer.DesignPage()->ReportMenu();
  // Here too the driver comes before the menu choice that opens the dialog. The view must be
  // offered in the list, although its name is then typed into the box's line.
  DriveNextModal([](QWidget* modal) {
    auto* dialog = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* box = dialog->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_GE(box->findText("DataView1"), 0);
    QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box->lineEdit(), "DataView1");
    ClickOk(dialog);
  });
  ChooseMenu(bar, report, "&Data Pipeline...");
  for (const char* band : {"&Title", "Page &Header", "Deta&il", "&Summary", "Page &Footer"}) {
    ChooseMenu(bar, report, band);
  }
  DriveNextModal([](QWidget* groups) {
    ASSERT_EQ(groups->objectName(), "GroupsDialog");
    // The second driver is armed while the groups dialog is already up, because "&Add..." opens
    // another dialog on top of it. That inner one is answered within the click on the button, so
    // the Ok after the loop closes the outer dialog.
    DriveNextModal([](QWidget* ask) {
      auto* line = ask->findChild<QLineEdit*>();
      ASSERT_NE(line, nullptr);
      QTest::keyClicks(line, "Store");
      ClickOk(ask);
    });
    for (QPushButton* b : groups->findChildren<QPushButton*>()) {
      if (b->text() == "&Add...") Click(b);
    }
    ClickOk(groups);
  });
  ChooseMenu(bar, report, "&Groups...");
  std::vector<std::string> captions;
  for (const TDesignBand& b : DesignBands(Store.Template().Root())) captions.push_back(b.Caption);
  // The group's two bands have to enclose the detail band, although they were added after the
  // summary and the page footer.
  ASSERT_EQ(captions, (std::vector<std::string>{"Title", "Page Header", "Group Header: Store", "Detail",
                                                "Group Footer: Store", "Summary", "Page Footer"}));

  // Each band by a click on its caption: its name and its height in the inspector.
  using L = testing::TOrderLayout;
  // Captions find the bands, names are typed into them, and heights are in µm. Detail is read from
  // a layout object because it is not a static constant like the other heights. The heights are
  // set before anything is placed, so that points such as Top 5080 in the summary have a band to
  // lie in.
  const std::tuple<const char*, const char*, int64_t> bands[] = {
      {"Title", "Title", L::Title},
      {"Page Header", "PageHeader", L::Header},
      {"Group Header: Store", "GroupHeader", L::GroupHeader},
      {"Detail", "Detail", L().Detail},
      {"Group Footer: Store", "GroupFooter", L::GroupFooter},
      {"Summary", "Summary", L::Summary},
      {"Page Footer", "PageFooter", L::Footer}};
  for (const auto& [caption, name, um] : bands) {
    SCOPED_TRACE(caption);
    const int band = BandIndex(caption);
    Click(View().viewport(), View().BandCaptionPoint(band));
    ASSERT_EQ(View().SelectedObjects().size(), 1u);
    ASSERT_EQ(View().SelectedObjects().front(), DesignBands(Store.Template().Root())[band].Band);
    SetRow("Name", name);
    SetRow("Height", QString::fromStdString(Inches(um)));
    // Looked up again by index: the edits make the template afresh, so an object fetched before
    // them must not be used.
    const TReportObject& made = *DesignBands(Store.Template().Root())[band].Band;
    EXPECT_EQ(made.Name, name);
    EXPECT_EQ(PropertyInteger(made, "Height"), um);
  }

  // The components where the fixture has them.
  const char* right = "taRightJustify";
  // The columns start at 0, 38100, 101600 and 152400 µm, that is 0, 1.5, 4 and 6 inches; widths of
  // 1.5 and 2.5 fill the first two exactly. The order within a band counts, as the check after the
  // loop selects object 0 of Detail. "Group1" can be chosen for ResetGroup because the group was
  // made earlier.
  const TPlacement placements[] = {
      {"Title", "TLabel", "lblTitle", 0, 0,
       {{"Caption", "Customer Orders"}, {"Width", "4"}, {"Height", "0.31496"}, {"Font.Size", "16"},
        {"Font.Bold", ""}}},
      {"Page Header", "TLabel", "lblStore", 0, 0, {{"Caption", "Store"}, {"Width", "1.5"}}},
      {"Page Header", "TLabel", "lblCustomer", 38100, 0, {{"Caption", "Customer"}, {"Width", "2.5"}}},
      {"Page Header", "TLabel", "lblDay", 101600, 0, {{"Caption", "Business Day"}, {"Width", "1.5"}}},
      {"Page Header", "TLabel", "lblAmount", 152400, 0, {{"Caption", "Amount"}, {"Alignment", right}}},
      {"Group Header: Store", "TDBText", "txtGroupStore", 0, 0,
       {{"DataField", "Store"}, {"Width", "2"}, {"Font.Bold", ""}}},
      {"Group Footer: Store", "TLabel", "lblStoreTotal", 101600, 0,
       {{"Caption", "Store total"}, {"Width", "1.5"}}},
      {"Group Footer: Store", "TDBCalc", "calcStoreSum", 152400, 0,
       {{"DataField", "Amount"}, {"DBCalcType", "dcSum"}, {"ResetGroup", "Group1"}, {"Alignment", right},
        {"DisplayFormat", "0.00"}}},
      {"Detail", "TDBText", "txtStore", 0, 0, {{"DataField", "Store"}, {"Width", "1.5"}}},
      {"Detail", "TDBText", "txtCustomer", 38100, 0, {{"DataField", "Customer"}, {"Width", "2.5"}}},
      {"Detail", "TDBText", "txtDay", 101600, 0, {{"DataField", "Business Day"}, {"Width", "1.5"}}},
      {"Detail", "TDBText", "txtAmount", 152400, 0,
       {{"DataField", "Amount"}, {"DisplayFormat", "0.00"}, {"Alignment", right}}},
      {"Summary", "TLabel", "lblCount", 101600, 0, {{"Caption", "Orders"}}},
      {"Summary", "TDBCalc", "calcCount", 152400, 0,
       {{"DataField", "Amount"}, {"DBCalcType", "dcCount"}, {"Alignment", right}}},
      {"Summary", "TLabel", "lblTotal", 101600, 5080, {{"Caption", "Grand total"}, {"Width", "1.5"}}},
      {"Summary", "TDBCalc", "calcTotal", 152400, 5080,
       {{"DataField", "Amount"}, {"Alignment", right}, {"DisplayFormat", "0.00"}}},
      {"Page Footer", "TSystemVariable", "svPage", 0, 0, {{"VarType", "vtPageNoDesc"}, {"Width", "2"}}},
      {"Page Footer", "TSystemVariable", "svPrinted", 152400, 1000,
       {{"VarType", "vtPrintDate"}, {"Width", "2"}}},
  };
  for (const TPlacement& p : placements) Place(p);

  // The data field editor offers the view's columns.
  View().SetSelection({{BandIndex("Detail"), 0}});
  auto* field = qobject_cast<QComboBox*>(Inspector().Editor("DataField"));
  ASSERT_NE(field, nullptr);
  // Five entries for the five columns added in the builder, in the order they were added. The view
  // offers the field name "Store", not the alias "Store Code" the builder showed.
  ASSERT_EQ(field->count(), 5);
  EXPECT_EQ(field->itemText(0).toStdString(), "Store");

  const std::string text = Store.Template().SaveToText();
  // The comparison answers an empty text when the two agree, otherwise a description that shows up
  // in the failure.
  EXPECT_EQ(CompareWithGolden(text, testing::GoldenFile("report_from_nothing.txt")), "");
  const std::string made = Pdf(Store.Template(), "built.pdf");
  const std::string fixture = Pdf(testing::CustomerOrderTemplate(), "fixture.pdf");
  // Two empty outputs would be equal as well, so a text known to belong to the report is looked
  // for before the two are compared.
  EXPECT_NE(fixture.find("Store total"), std::string::npos);
  EXPECT_EQ(made, fixture);
}

}  // namespace
}  // namespace norvex
