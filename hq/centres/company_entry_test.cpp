// The company dialog on a real server.
#include <QPushButton>

#include "hq/centres/centre_test_support.h"
#include "hq/centres/company_entry.h"
#include "hq/centres/entry_dialogs.h"
#include "hq/ui/data_edit.h"

namespace norvex {
namespace {

using CompanyEntryOnServer = test::CentresOnServer;

TEST_F(CompanyEntryOnServer, AnEmptyTableGetsOneRowWhichNeedsTheNameAndAddress) {
  StartProgram();
  ASSERT_TRUE(Rows(DataFolder(), "Company", {"Name"}).empty());
  TDialogScript script;
  // Set before Execute, which blocks in exec() until the dialog closes.
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformCompanyEntry*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
    // Run has already posted the blank row by the time the dialog is up.
    EXPECT_EQ(Rows(DataFolder(), "Company", {"Name"}).size(), 1u);
    TypeKeys(form->editName, "Quill Foods");
    // The answer must be waiting before PressSave, as the warning comes up inside that call. Only
    // the name is filled in at this point, so the check stops at "Street 1".
    script.Expect("The company name and address information cannot be blank.", TDialogAnswer::Ok);
    form->PressSave();
    EXPECT_TRUE(form->isVisible());
    for (auto [box, text] : {std::pair{form->editStreet1, "1 Main St"}, std::pair{form->editCity, "Leeds"},
                             std::pair{form->editState, "WY"}, std::pair{form->editZip, "12345"},
                             std::pair{form->editServicePhone, "5551234567"}}) {
      TypeKeys(box, text);
      // Leaving the box is what stores its text and, for the phone, runs the formatter.
      LoseFocus(box);
    }
    // The ten typed digits 5551234567 come back laid out in the box itself, not just in the table.
    EXPECT_EQ(form->editServicePhone->text().toStdString(), "(555) 123-4567");
    form->PressSave();
  });
  EXPECT_TRUE(CompanyEntry::Execute(Window.get()));
  EXPECT_EQ(Rows(DataFolder(), "Company", {"Name", "Street 1", "City", "State", "Zip Code", "Customer Service Phone"}),
            (std::vector<std::string>{"Quill Foods|1 Main St|Leeds|WY|12345|(555) 123-4567"}));
  // No box sets this field; it is filled by the stamp done() makes before posting.
  EXPECT_FALSE(Rows(DataFolder(), "Company", {"Date Modified"}).front().empty());

  // Cancel leaves the one row as it was.
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformCompanyEntry*>(modal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->editName->text().toStdString(), "Quill Foods");
    // The typed text must be dropped with the row's edits, so the table still reads "Quill Foods"
    // below.
    TypeKeys(form->editName, "X");
    form->btnCancel->click();
  });
  EXPECT_TRUE(CompanyEntry::Execute(Window.get()));
  EXPECT_EQ(Rows(DataFolder(), "Company", {"Name"}), (std::vector<std::string>{"Quill Foods"}));
  // Zero left means the blank-address warning really came up.
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex
