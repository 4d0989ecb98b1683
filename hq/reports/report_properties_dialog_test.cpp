/*
 * Drives the properties dialog through its public functions, with one stored report in a memory
 * pipeline as input. Most tests initialize the dialog, act on its widgets and then compare what
 * SaveReportProperties or Values() hands back. Modal runs are scripted beforehand, because
 * ShowReportProperties does not return until the dialog closes. The dialog and the date format are
 * process-wide, so the fixture resets both after each test.
 */
#include "hq/reports/report_properties_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "engine/storage/locales.h"
#include "hq/international_formats.h"
#include "hq/reports/report_password_rules.h"
#include "hq/reports/report_windows_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/pipeline.h"

namespace norvex {
namespace {

using test::Retype;

// Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256', b'NEWPW', b'Corvessa HQ report password',
// 100000))[:15]; "OKKZRHMKWG3PLJO" likewise of "OPEN".
const char* const kPropertiesOpen = "OKKZRHMKWG3PLJO";
const char* const kPropertiesNewPw = "WCMJBQHYSN5YHTN";

// The field list has the names FillFrom asks for, and AddRow has to give its values in the same
// order.
class ReportPropertiesDialog : public ::testing::Test {
 protected:
  ReportPropertiesDialog()
      : Row("plReportItems", {{"Description", TReportVariant::String},
                              {"Author", TReportVariant::String},
                              {"Version", TReportVariant::String},
                              {"Category", TReportVariant::String},
                              {"Password", TReportVariant::String},
                              {"Favorite", TReportVariant::Boolean},
                              {"Date Created", TReportVariant::Double},
                              {"Date Modified", TReportVariant::Double},
                              {"Factory Report", TReportVariant::Integer}}) {
    // A fixed format keeps the expected dates independent of the machine's locale.
    ReportDateTimeFormat() = "yyyy-mm-dd hh:nn";
    // 2023-03-15 06:00 and 2023-03-16 12:00.
    Row.AddRow({"Monthly sales by store", "Pat", "3", "Management", kPropertiesOpen, true, 45000.25, 45001.5, 1});
    Row.Open();
    Row.First();
  }
  ~ReportPropertiesDialog() override {
    // Both are static state that would otherwise carry over into the next test.
    FinalizeReportProperties();
    ReportDateTimeFormat().clear();
  }

  // Sends just the double-click event, without the presses and releases around it, since that is
  // the one type the dialog's filter looks at. sendEvent delivers at once and does not take
  // ownership, so the event can live on the stack.
  static void DoubleClick(QWidget* widget) {
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &click);
  }

  TMemoryPipeline Row;
};

TEST_F(ReportPropertiesDialog, AStoredReportShowsItsRowAndFactoryFlag) {
  InitializeReportProperties(nullptr, &Row);
  TformReportProperties* dialog = ReportProperties();
  ASSERT_NE(dialog, nullptr);
  dialog->show();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*dialog), test::ReportGolden("report_properties.txt")), "");
  const TReportItemProperties values = dialog->Values();
  EXPECT_EQ(values.Description, "Monthly sales by store");
  EXPECT_EQ(values.Author, "Pat");
  EXPECT_EQ(values.Version, "3");
  EXPECT_EQ(values.Category, "Management");
  // The password box was not touched, so the stored text comes back unchanged rather than
  // transformed again.
  EXPECT_EQ(values.Password, kPropertiesOpen);
  EXPECT_TRUE(values.Favorite);
  EXPECT_TRUE(values.FactoryReport);
}

// As the program runs (no format of the report windows' own), dates show in the program's date-time format.
TEST_F(ReportPropertiesDialog, DatesShowInTheProgramsDateTimeFormat) {
  // Undoes the fixture's format so that ReportDateTimeText falls back to MyDateTimeFormat.
  ReportDateTimeFormat().clear();
  TNORVEXLocaleSettings saved;
  GetLocaleSettings(saved);
  for (const auto& [locale, created] : {std::pair<const char*, const char*>{"en_US", "3/15/2023 6:00 am"},
                                        {"en_GB", "15/3/2023 6:00 am"}}) {
    SCOPED_TRACE(locale);
    SetUserLocaleOverride(locale);
    SetMyInternationalFormats();
    // The date text is made when the dialog is filled, so each locale needs a new dialog after its
    // formats are set.
    InitializeReportProperties(nullptr, &Row);
    EXPECT_EQ(ReportProperties()->labDateCreatedValue->text().toStdString(), created);
  }
  // The override, the formats and the locale settings are global, so all three are put back for
  // later tests.
  SetUserLocaleOverride(std::string());
  MyFormats() = TMyFormats{};
  SetLocaleSettings(saved);
}

TEST_F(ReportPropertiesDialog, ANewReportHasTheDefaultsAndOnlyOneDialogExists) {
  InitializeReportProperties(nullptr, &Row);
  // The second call replaces the dialog filled from the row; values such as "Pat" or "3" showing
  // up below would mean that the first one survived.
  InitializeReportProperties(nullptr, nullptr);
  TReportItemProperties values;
  // A marker that has to vanish: the save assigns the whole structure, so an empty author box
  // overwrites it.
  values.Author = "left";
  SaveReportProperties(values);
  EXPECT_EQ(values.Version, "1");
  EXPECT_EQ(values.Category, "None");
  EXPECT_EQ(values.Author, "");
  EXPECT_EQ(values.Password, "");
  EXPECT_FALSE(values.Favorite);
  EXPECT_FALSE(values.FactoryReport);
  EXPECT_EQ(ReportProperties()->labDateCreatedValue->text().toStdString(), "");
  FinalizeReportProperties();
  EXPECT_EQ(ReportProperties(), nullptr);
  // Without a dialog a save keeps the properties it has.
  values.Author = "kept";
  SaveReportProperties(values);
  EXPECT_EQ(values.Author, "kept");
  // Both calls must simply return without a dialog. No modal driver is set up here, so an opened
  // window would leave the test waiting.
  NotFactoryReport();
  ShowReportProperties();
}

// Each typed case first confirms with an extra "x", for instance "newpw" against "newpwx", so the
// first OK is refused with an error. The confirmation is then corrected and the second OK closes
// the dialog. The untouched case closes at the first click, because both boxes were filled alike.
TEST_F(ReportPropertiesDialog, PasswordBoxesKeepTheStoredValueUntilTypedAndMustAgree) {
  struct Case {
    const char* name;
    const char* password;  // nullptr: untouched
    const char* confirm;
    const char* stored;
  };
  const Case cases[] = {
      {"untouched", nullptr, nullptr, kPropertiesOpen},
      {"typed in both", "newpw", "newpw", kPropertiesNewPw},
      {"too short: no password", "abc", "abc", ""},
      {"emptied", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, filled from the unchanged row, so nothing typed in the previous
    // case remains.
    InitializeReportProperties(nullptr, &Row);
    TDialogScript script;
    const bool typed = c.password != nullptr;
    // The error is a modal dialog as well, so its answer has to be queued before OK is clicked.
    if (typed) script.Expect(kPropertiesPasswordsDiffer, TDialogAnswer::Ok);
    bool stayedOpen = false;
    // Registered before ShowReportProperties, which blocks; the callback runs while the dialog is
    // open.
    DriveNextModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<TformReportProperties*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->edPassword->echoMode(), QLineEdit::Password);
      if (typed) {
        Retype(dialog->edPassword, c.password);
        Retype(dialog->edConfirm, std::string(c.confirm) + "x");
        dialog->btnOk->click();
        // Read between the two clicks, as this is the only moment that shows whether the mismatch
        // kept the dialog open.
        stayedOpen = dialog->isVisible();
        Retype(dialog->edConfirm, c.confirm);
      }
      dialog->btnOk->click();
    });
    ShowReportProperties();
    EXPECT_EQ(stayedOpen, typed);
    // Nothing pending means that the expected error did appear in the typed cases.
    EXPECT_EQ(script.Pending(), 0u);
    TReportItemProperties values;
    SaveReportProperties(values);
    EXPECT_EQ(values.Password, c.stored);
  }
}

TEST_F(ReportPropertiesDialog, DoubleClickingDateCreatedSwitchesTheFactoryFlag) {
  InitializeReportProperties(nullptr, &Row);
  TformReportProperties* dialog = ReportProperties();
  // The row's flag is 1, so the dialog starts at "Yes" and three double-clicks give "No", "Yes",
  // "No".
  const char* const shown[] = {"No", "Yes", "No"};
  for (const char* text : shown) {
    DoubleClick(dialog->labDateCreated);
    EXPECT_EQ(dialog->labFactoryValue->text().toStdString(), text);
    EXPECT_EQ(dialog->SetAsFactoryReport(), std::string(text) == "Yes");
  }
  NotFactoryReport();
  EXPECT_FALSE(dialog->SetAsFactoryReport());
  EXPECT_EQ(dialog->labFactoryValue->text().toStdString(), "No");
}

// Triggers the action directly, which takes the same accept() path as OK. The password boxes still
// agree, so no error dialog has to be scripted.
TEST_F(ReportPropertiesDialog, SaveInTheContextMenuClosesLikeOk) {
  InitializeReportProperties(nullptr, &Row);
  DriveNextModal([](QWidget* modal) {
    auto* save = modal->findChild<QAction*>("actSave");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::Key_F3));
    Retype(static_cast<TformReportProperties*>(modal)->edAuthor, "Lee");
    save->trigger();
  });
  ShowReportProperties();
  TReportItemProperties values;
  // Closing only hides the dialog, so the typed author can still be read afterwards.
  SaveReportProperties(values);
  EXPECT_EQ(values.Author, "Lee");
}

}  // namespace
}  // namespace norvex
