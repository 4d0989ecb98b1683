/*
 * Drives the search dialog through its real widgets and checks what ends up in the search fields.
 * Some tests build a dialog and call the panels' Valid directly; others show it modally, with
 * DriveNextModal given the user's actions beforehand because showing the dialog blocks until it
 * closes. The criteria vector is shared between test and dialog by reference, so results are read
 * from the fields themselves. The fixture registers a dialog class for the whole process and
 * removes it again. The last test goes through the engine, from the entered value to the text on
 * the printed pages.
 */
#include "platform/report/widgets/report_search_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/qt/modal_driver.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"

namespace norvex {
namespace {

// Builds a criterion on the CustomerOrder table. Expression holds the values joined by commas, so
// "3,5" gives a between panel its two boxes.
TReportSearchField Field(const std::string& name, TSearchOperator op, const std::string& expression = {},
                         bool mandatory = false) {
  TReportSearchField f;
  f.TableName = "CustomerOrder";
  f.FieldName = name;
  f.Operator = op;
  f.Expression = expression;
  f.Mandatory = mandatory;
  return f;
}

// Clicks the real OK button, found by the button box's object name "Buttons", so that the click
// passes through the dialog's accept and its calls to Valid.
void ClickOk(QDialog* dialog) {
  dialog->findChild<QDialogButtonBox*>("Buttons")->button(QDialogButtonBox::Ok)->click();
}

TEST(ReportSearchDialog, DefaultPanelsFollowTheOperator) {
  struct Case {
    TSearchOperator op;
    const char* expression;
    const char* panel;
    const char* caption;
  };
  const Case cases[] = {
      {TSearchOperator::Equal, "North", "simple", "Shop ="},
      {TSearchOperator::Contains, "x", "simple", "Shop contains"},
      {TSearchOperator::Between, "3,5", "between", "Shop is between"},
      {TSearchOperator::NotBetween, "3,5", "between", "Shop is not between"},
      {TSearchOperator::InList, "a,b", "list", "Shop is in list"},
      {TSearchOperator::NotInList, "a,b", "list", "Shop is not in list"},
  };
  TReportDataDictionary dictionary;
  // The alias "Shop" differs from the field name "Store", so a caption that starts with "Shop"
  // proves that the dictionary was consulted.
  dictionary.Fields = {{"CustomerOrder", "Store", "Shop", "dtString"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    std::vector<TReportSearchField> fields = {Field("Store", c.op, c.expression)};
    TAutoSearchDialog dialog(fields, &dictionary);
    dialog.CreatePanels();
    ASSERT_EQ(dialog.Panels().size(), 1u);
    TSearchPanel* panel = dialog.Panels()[0];
    // The first cast that succeeds names the kind. The simple panel comes last, and "?" would
    // stand for a panel of none of the three classes.
    const char* kind = dynamic_cast<TBetweenSearchPanel*>(panel) != nullptr  ? "between"
                       : dynamic_cast<TInListSearchPanel*>(panel) != nullptr ? "list"
                       : dynamic_cast<TSimpleSearchPanel*>(panel) != nullptr ? "simple"
                                                                             : "?";
    EXPECT_STREQ(kind, c.panel);
    EXPECT_EQ(panel->CaptionLabel()->text().toStdString(), c.caption);
    // The boxes show the expression's values, and OK writes them back as they were.
    ASSERT_TRUE(panel->Valid());
    EXPECT_EQ(fields[0].Expression, c.expression);
    EXPECT_FALSE(fields[0].ShowAll);
  }
}

// Covers the show-all flag, the filling of the list panel and the mandatory field without ever
// showing the dialog; the panels exist once CreatePanels has run.
TEST(ReportSearchDialog, ShowAllDisablesTheBoxesAndIsWrittenByValid) {
  std::vector<TReportSearchField> fields = {Field("Amount", TSearchOperator::Between, "10,20"),
                                            Field("Store", TSearchOperator::InList, "North"),
                                            Field("Customer", TSearchOperator::Equal, "", true)};
  TAutoSearchDialog dialog(fields, nullptr);
  dialog.CreatePanels();
  auto* between = dynamic_cast<TBetweenSearchPanel*>(dialog.Panels()[0]);
  ASSERT_NE(between, nullptr);
  EXPECT_EQ(between->AndLabel()->text().toStdString(), "and");
  EXPECT_EQ(between->EditBox2()->text().toStdString(), "20");
  // Three clicks in all: the first checks the box and disables the edits, the second enables them
  // again, and the third leaves show-all checked for the Valid calls further down.
  between->ShowAllBox()->click();
  EXPECT_FALSE(between->EditBox()->isEnabled());
  EXPECT_FALSE(between->EditBox2()->isEnabled());
  between->ShowAllBox()->click();
  EXPECT_TRUE(between->EditBox2()->isEnabled());
  between->ShowAllBox()->click();

  auto* list = dynamic_cast<TInListSearchPanel*>(dialog.Panels()[1]);
  ASSERT_NE(list, nullptr);
  // The list starts with "North" from the expression. "South" is added, "North" is a duplicate,
  // the empty text is skipped, "West" is added and the second "South" is a duplicate, which leaves
  // three entries.
  for (const char* value : {"South", "North", "", "West", "South"}) {
    list->EditBox()->setText(value);
    list->AddButton()->click();
  }
  EXPECT_EQ(list->ListBox()->count(), 3);
  // The last value was already listed, yet it becomes the current item and the box is cleared,
  // just as for a value that is new.
  EXPECT_EQ(list->ListBox()->currentItem()->text().toStdString(), "South");
  EXPECT_TRUE(list->EditBox()->text().isEmpty());

  // A mandatory field offers no show-all.
  EXPECT_FALSE(dialog.Panels()[2]->ShowAllBox()->isVisibleTo(&dialog));

  for (TSearchPanel* p : dialog.Panels()) ASSERT_TRUE(p->Valid());
  EXPECT_TRUE(fields[0].ShowAll);
  // Show-all does not wipe the values: the disabled boxes are still written back, so the range
  // remains there beside the flag.
  EXPECT_EQ(fields[0].Expression, "10,20");
  EXPECT_FALSE(fields[1].ShowAll);
  // The values are joined in list order: the one from the expression first, then the added ones in
  // the order they were entered.
  EXPECT_EQ(fields[1].Expression, "North,South,West");
  EXPECT_FALSE(fields[2].ShowAll);
}

// A panel of the program's own that refuses until told otherwise, counting how often it is asked.
class TCountingPanel : public TSimpleSearchPanel {
 public:
  using TSimpleSearchPanel::TSimpleSearchPanel;
  bool Valid() override {
    // Counted before the answer is decided, so refusals count too.
    ++Asked;
    // While Accept is false the base Valid is not run, so a refusal leaves the field's expression
    // as it was.
    return Accept && TSimpleSearchPanel::Valid();
  }
  // Static because the dialog makes the panel itself and the test needs to steer it from outside.
  // The values outlive a test, hence the reset in the fixture.
  static inline int Asked = 0;
  static inline bool Accept = true;
};

// A dialog class such as a program would register: it logs the panel class proposed for a field,
// swaps in TCountingPanel for "Customer" and accepts the proposal for the others.
class THookDialog : public TAutoSearchDialog {
 public:
  using TAutoSearchDialog::TAutoSearchDialog;
  TSearchPanelClass GetPanelClassForField(const TReportSearchField& field, const TSearchPanelClass& proposed) override {
    Asked.push_back(field.FieldName + ":" + proposed.Name);
    if (field.FieldName != "Customer") return proposed;
    return {"TCountingPanel", [](TReportSearchField& f, const std::string& caption, QWidget* parent) -> TSearchPanel* {
              return new TCountingPanel(f, caption, parent);
            }};
  }
  static inline std::vector<std::string> Asked;
};

// Registers THookDialog for the length of one test and supplies three criteria. "Customer", the
// one with the replaced panel, sits in the middle, so there is a panel before it and one after it
// to observe.
class ReportSearchDialogClass : public ::testing::Test {
 protected:
  ReportSearchDialogClass() {
    // The logs and switches are static and would otherwise carry over from the test before.
    THookDialog::Asked.clear();
    TCountingPanel::Asked = 0;
    TCountingPanel::Accept = true;
    RegisterAutoSearchDialogClass([](std::vector<TReportSearchField>& fields, const TReportDataDictionary* d,
                                     QWidget* parent) { return std::make_unique<THookDialog>(fields, d, parent); });
  }
  // The registration is global, so leaving it in place would hand THookDialog to later tests that
  // expect the platform's own dialog.
  ~ReportSearchDialogClass() override { UnregisterAutoSearchDialogClass(); }

  std::vector<TReportSearchField> Fields = {Field("Store", TSearchOperator::Equal, "North"),
                                            Field("Customer", TSearchOperator::Equal, "A"),
                                            Field("Amount", TSearchOperator::Between, "1,2")};
};

TEST_F(ReportSearchDialogClass, TheRegisteredClassIsBuiltAndItsPanelHookObeyed) {
  // Has to come before ShowAutoSearchDialog, which does not return until the callback has closed
  // the dialog.
  DriveNextModal([](QWidget* modal) {
    ASSERT_NE(dynamic_cast<THookDialog*>(modal), nullptr);
    auto* dialog = static_cast<THookDialog*>(modal);
    ASSERT_EQ(dialog->Panels().size(), 3u);
    EXPECT_NE(dynamic_cast<TCountingPanel*>(dialog->Panels()[1]), nullptr);
    EXPECT_NE(dynamic_cast<TBetweenSearchPanel*>(dialog->Panels()[2]), nullptr);
    static_cast<TSimpleSearchPanel*>(dialog->Panels()[1])->EditBox()->setText("Bert");
    ClickOk(dialog);
  });
  ASSERT_TRUE(ShowAutoSearchDialog(Fields, nullptr));
  // One entry for each field in field order shows that the hook is asked once per field.
  // "Customer" is logged with the proposed class, not the one that replaced it.
  EXPECT_EQ(THookDialog::Asked, (std::vector<std::string>{"Store:TSimpleSearchPanel", "Customer:TSimpleSearchPanel",
                                                          "Amount:TBetweenSearchPanel"}));
  EXPECT_EQ(Fields[1].Expression, "Bert");
  UnregisterAutoSearchDialogClass();
  std::vector<TReportSearchField> fields = Fields;
  // The temporary unique_ptr lives until the end of the full expression, so the raw pointer is
  // still valid while it is cast.
  EXPECT_EQ(dynamic_cast<THookDialog*>(CreateAutoSearchDialog(fields, nullptr, nullptr).get()), nullptr);
}

// The first OK stops at the middle panel and the second one goes through. The Amount box is edited
// before the first click, so an early write to its field would show.
TEST_F(ReportSearchDialogClass, AFalseValidKeepsTheDialogOpenAndLaterPanelsUnasked) {
  TCountingPanel::Accept = false;
  bool stayedOpen = false;
  DriveNextModal([&](QWidget* modal) {
    auto* dialog = static_cast<THookDialog*>(modal);
    auto* amount = static_cast<TBetweenSearchPanel*>(dialog->Panels()[2]);
    amount->EditBox2()->setText("9");
    ClickOk(dialog);
    // Read inside the callback, between the two clicks; once ShowAutoSearchDialog returns, the
    // dialog is closed in any case.
    stayedOpen = dialog->isVisible();
    EXPECT_EQ(TCountingPanel::Asked, 1);
    // The panel after the refusing one was not asked: its field is unchanged.
    EXPECT_EQ(dialog->Panels()[2]->Field().Expression, "1,2");
    // The second OK starts again from the first panel, so TCountingPanel is asked twice in total
    // and Amount's "1,9" is written at last.
    TCountingPanel::Accept = true;
    ClickOk(dialog);
  });
  ASSERT_TRUE(ShowAutoSearchDialog(Fields, nullptr));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(TCountingPanel::Asked, 2);
  EXPECT_EQ(Fields[2].Expression, "1,9");
}

// Typing changes just the box. The field is written by Valid, which rejecting the dialog does not
// call, so "North" survives the edit to "South".
TEST_F(ReportSearchDialogClass, CancelAnswersFalseAndLeavesTheCriteria) {
  DriveNextModal([](QWidget* modal) {
    auto* dialog = static_cast<THookDialog*>(modal);
    static_cast<TSimpleSearchPanel*>(dialog->Panels()[0])->EditBox()->setText("South");
    dialog->reject();
  });
  EXPECT_FALSE(ShowAutoSearchDialog(Fields, nullptr));
  EXPECT_EQ(Fields[0].Expression, "North");
}

// Adds a search field to the order template and prints twice: once accepting the dialog with a
// changed value, once rejecting it.
TEST(ReportSearchDialogEngine, TheEnginesReportIsMadeWithTheCriteriaEntered) {
  testing::TOrderDatabase db;
  testing::TEngineQuerySource source;
  TReportEngine engine;
  engine.SetQuerySource(&source);
  TReportTemplate t = testing::CustomerOrderTemplate();
  // AddChild returns a reference to the object inside the template, so the values set through it
  // belong to t. They are set before the engine is given the template.
  TReportObject& field = t.Root().FindObject("dvOrders")->AddChild("TSearchField", "sfStore");
  field.SetValue("TableName", TReportValue::Str("CustomerOrder"));
  field.SetValue("FieldName", TReportValue::Str("Store"));
  field.SetValue("SearchOperator", TReportValue::Ident("soEqual"));
  field.SetValue("SearchExpression", TReportValue::Str("North"));
  engine.SetTemplate(t);
  // The test reads the engine's pages after Print has returned, so they have to be kept.
  engine.SetCachePages(true);
  InstallAutoSearchDialog(engine, nullptr);
  DriveNextModal([](QWidget* modal) {
    auto* dialog = static_cast<TAutoSearchDialog*>(modal);
    auto* store = static_cast<TSimpleSearchPanel*>(dialog->Panels()[0]);
    EXPECT_EQ(store->EditBox()->text().toStdString(), "North");
    store->EditBox()->setText("South");
    ClickOk(dialog);
  });
  ASSERT_TRUE(engine.Print());
  std::string texts;
  for (const TReportPage& page : engine.Pages()) {
    // A line break after each text lets the searches below match "South" only where it ends a
    // text.
    for (const TReportDrawOp& op : page.Ops) texts += op.Text + "\n";
  }
  EXPECT_NE(texts.find("South\n"), std::string::npos);
  // "North" was the template's own value. Its absence shows that the typed value replaced it
  // rather than being added to it.
  EXPECT_EQ(texts.find("North\n"), std::string::npos);
  EXPECT_EQ(texts.find("West\n"), std::string::npos);
  // Cancel declines the print.
  DriveNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  // The dialog comes up again for the second Print, and rejecting it makes Print return false.
  EXPECT_FALSE(engine.Print());
}

}  // namespace
}  // namespace norvex
