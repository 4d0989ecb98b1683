/*
 * Drives the report library against a real server through its own dialogs, then reads the stored
 * rows back from the system folder. The fixture brings up the head office server, creates the
 * library tables, connects the data module and builds the library on top, with the data module
 * supplying the clock. The single test follows one report from design through save, password, a
 * cancelled print and the recycle bin to removal, so its steps depend on one another and on report
 * number 1. Modal windows are answered by callbacks armed before the call that opens them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/reports/report_core.h"
#include "hq/reports/report_library_rules.h"
#include "hq/reports/report_open_dialog.h"
#include "hq/reports/report_password_dialogs.h"
#include "hq/reports/report_windows_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/widgets/report_designer.h"

namespace norvex {
namespace {

using test::Retype;

// The report library as the program has it: its tables in the system database of the remote session, on a
// real server, with the server's clock.
class ReportLibraryOnServer : public test::HeadOfficeFixture {
 protected:
  void SetUp() override {
    HeadOfficeFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be tested here before the server is used.
    if (HasFatalFailure()) return;
    CreateReportLibraryTables(SystemFolder());
    Module = std::make_unique<TDataModuleMain>(Seams());
    ASSERT_TRUE(Module->OpenAppConnection()) << Module->ServerName();
    TReportCoreSettings settings;
    // The clock reads through Module at the moment of the call, so Module has to outlive Core.
    settings.ServerNow = [this] { return DateTimeToFloat(Module->GetServerDateTime()); };
    Core = InitializeReportCore(nullptr, settings);
  }
  void TearDown() override {
    // Core goes first because its clock calls into Module; the base fixture is torn down last.
    Core.reset();
    Module.reset();
    HeadOfficeFixture::TearDown();
  }

  std::unique_ptr<TDataModuleMain> Module;
  std::unique_ptr<TformReportCore> Core;
};

TEST_F(ReportLibraryOnServer, AReportIsDesignedSavedProtectedAndBinnedInTheSystemDatabase) {
  ASSERT_NE(Core, nullptr);
  // The designer's dictionary is the system database's, read through the server.
  const TDictionaryFieldRow* code = Core->DataDictionary.FindField("Staff", "Code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->DataType, "dtString");
  const double before = DateTimeToFloat(Module->GetServerDateTime());
  DriveNextModal([&](QWidget* modal) {
    auto* designer = dynamic_cast<TReportDesigner*>(modal);
    ASSERT_NE(designer, nullptr);
    // Armed while the designer is already open, so this callback answers the save dialog that
    // SaveAs opens next.
    DriveNextModal([](QWidget* dialog) {
      auto* open = dynamic_cast<TformOpenReport*>(dialog);
      ASSERT_NE(open, nullptr);
      EXPECT_EQ(open->cbFolder->currentText().toStdString(), "My Reports");
      Retype(open->edName, "Sales");
      open->btnOk->click();
    });
    EXPECT_TRUE(designer->SaveAs());
    designer->reject();
  });
  Core->DesignNewReport(1);
  const double after = DateTimeToFloat(Module->GetServerDateTime());
  // The row the server wrote, read from the system folder.
  const std::vector<std::string> rows =
      Rows(SystemFolder(), "ReportItem", {"Number", "Folder Number", "Name", "Item Type", "Version", "Category"});
  EXPECT_EQ(rows, std::vector<std::string>{"1|1|Sales|1|1|None"});
  TNORVEXTable items(nullptr);
  items.SetDatabaseName(SystemFolder());
  items.SetTableName("ReportItem");
  items.Open();
  const double created = items.FieldByName("Date Created")->AsDateTime();
  // Dates count in days, so 1.0 / 86400 is one second of slack on either side of the two clock
  // readings.
  EXPECT_GE(created, before - 1.0 / 86400);
  EXPECT_LE(created, after + 1.0 / 86400);
  EXPECT_EQ(items.FieldByName("Size")->AsInteger(),
            static_cast<int32_t>(items.FieldByName("Template")->AsString().size()));
  items.Close();

  DriveNextModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<TformChangePassword*>(modal);
    ASSERT_NE(dialog, nullptr);
    Retype(dialog->edNewPassword, "open");
    Retype(dialog->edConfirmPassword, "open");
    dialog->btnOk->click();
  });
  Core->ChangeReportPassword(1);
  // Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256', b'OPEN', b'Corvessa HQ report password',
  // 100000))[:15].
  EXPECT_EQ(Rows(SystemFolder(), "ReportItem", {"Password"}), std::vector<std::string>{"OKKZRHMKWG3PLJO"});
  // Cancelled at the prompt: nothing is printed.
  DriveNextModal([](QWidget* modal) {
    auto* prompt = dynamic_cast<TformAskReportPassword*>(modal);
    ASSERT_NE(prompt, nullptr);
    prompt->btnCancel->click();
  });
  EXPECT_FALSE(Core->PrintReport(1));

  TDialogScript script;
  script.Expect("Are you sure the report \"Sales\"", TDialogAnswer::Yes);
  script.Expect("Deleting this report from the recycle bin will permanently remove it.", TDialogAnswer::Yes);
  // The first delete moves the report to folder -2; the second finds it there and removes the row.
  // The script lists the two questions in that order.
  Core->DeleteAReport(1);
  EXPECT_EQ(Rows(SystemFolder(), "ReportItem", {"Folder Number"}), std::vector<std::string>{"-2"});
  Core->DeleteAReport(1);
  EXPECT_TRUE(Rows(SystemFolder(), "ReportItem", {"Number"}).empty());
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex
