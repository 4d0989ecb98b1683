/*
 * Drives the report open dialog, and the new folder box it opens, over real folder and item tables
 * filled with three reports. The fixture hands both tables to the dialog, and the tests work its
 * widgets as a user would, then read the outcome from the visible list, from the filter the dialog
 * left on the item table, or from the folder table itself. A modal window blocks its caller, so
 * the steps to take inside it are queued with DriveNextModal before the call or click that opens
 * it.
 */
#include "hq/reports/report_open_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/reports/report_properties_dialog.h"
#include "hq/reports/report_windows_test_support.h"
#include "hq/schema/report_library_tables.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using test::Retype;

class ReportOpenDialog : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    // The format is shared beyond this fixture, so TearDown clears it again; the expected
    // modification times below depend on it.
    ReportDateTimeFormat() = "yyyy-mm-dd hh:nn";
    CreateReportLibraryTables(Dir.Path());
    Folders = NewTable("ReportFolder");
    Folders->Open();
    // The tests rely on this number: "Audit" is filed under folder 3, and the next folder appended
    // gets 4.
    AddFolder("Store Reports");  // 3, after "My Reports" and "Favorites"
    Items = NewTable("ReportItem");
    Items->Open();
    // The sizes sit around the kilobyte steps: 1023 is one byte short of a kilobyte and lists as 0
    // KB, 2048 is exactly two. Dates count days with the time as a fraction, so .25 is 06:00 and
    // .5 is noon.
    AddItem("Sales", 1, 1023, 45000.25);  // 2023-03-15 06:00
    AddItem("Stock", 1, 2048, 45001.5);
    AddItem("Audit", 3, 4096, 45002.0);
    // The dialog offers just the rows this filter lets through. The caller sets it before handing
    // the table over, which leaves two of the three folders for the folder list.
    Folders->SetFilter("\"Name\" <> 'Favorites'");
    Folders->SetFiltered(true);
    Dialog = std::make_unique<TformOpenReport>();
    Dialog->SetItemTable(Items.get());
    Dialog->SetFolderTable(Folders.get());
  }
  // The dialog holds plain pointers to both tables, so it goes first and the tables after it.
  void TearDown() override {
    Dialog.reset();
    Items.reset();
    Folders.reset();
    ReportDateTimeFormat().clear();
  }

  void AddFolder(const std::string& name) {
    Folders->Append();
    Folders->FieldByName("Name")->SetAsString(name);
    Folders->Post();
  }
  void AddItem(const std::string& name, int32_t folder, int32_t size, double modified) {
    Items->Append();
    Items->FieldByName("Name")->SetAsString(name);
    Items->FieldByName("Folder Number")->SetAsInteger(folder);
    Items->FieldByName("Size")->SetAsInteger(size);
    Items->FieldByName("Item Type")->SetAsInteger(1);
    Items->FieldByName("Date Modified")->SetAsDateTime(modified);
    Items->Post();
  }

  // The report list as "Name | Size | Modified" lines.
  std::vector<std::string> Listed() const {
    // Reads the texts from the widget rather than the table, so rows are compared in the order and
    // the format the user sees. An empty list gives an empty vector.
    std::vector<std::string> rows;
    for (int i = 0; i < Dialog->lvReports->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = Dialog->lvReports->topLevelItem(i);
      rows.push_back((item->text(0) + " | " + item->text(1) + " | " + item->text(2)).toStdString());
    }
    return rows;
  }

  std::unique_ptr<TNORVEXTable> Folders;
  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TformOpenReport> Dialog;
};

TEST_F(ReportOpenDialog, AFolderListsItsReportsInWholeKilobytesThroughTheItemFilter) {
  // Division drops the remainder: 1023 / 1024 is 0, and 5000000000 / 1024 is 4882812.5, shown as
  // 4882812. The last value is beyond 32 bits, so it also checks that the size is not cut on the
  // way.
  EXPECT_EQ(ReportSizeText(0), "0 KB");
  EXPECT_EQ(ReportSizeText(1023), "0 KB");
  EXPECT_EQ(ReportSizeText(1024), "1 KB");
  EXPECT_EQ(ReportSizeText(5000000000), "4882812 KB");
  Dialog->SetFolderID(1);
  EXPECT_EQ(Dialog->FolderID(), 1);
  // The dialog narrows the item table it was given instead of copying rows, so the caller's table
  // stays filtered on the chosen folder afterwards.
  EXPECT_EQ(Items->Filter(), "\"Folder Number\" = 1");
  EXPECT_TRUE(Items->Filtered());
  EXPECT_EQ(Listed(),
            (std::vector<std::string>{"Sales | 0 KB | 2023-03-15 06:00", "Stock | 2 KB | 2023-03-16 12:00"}));
  EXPECT_EQ(Dialog->cbFolder->currentText().toStdString(), "My Reports");
  // The favorites folder is not offered; choosing a folder in the list lists its reports.
  EXPECT_EQ(Dialog->cbFolder->count(), 2);
  // Setting the index from code does not emit activated, which Qt keeps for choices made by the
  // user, so the signal is sent by hand. Index 1 is "Store Reports", the second row left by the
  // filter.
  Dialog->cbFolder->setCurrentIndex(1);
  emit Dialog->cbFolder->activated(1);
  EXPECT_EQ(Dialog->FolderID(), 3);
  EXPECT_EQ(Items->Filter(), "\"Folder Number\" = 3");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Audit | 4 KB | 2023-03-17 00:00"}));
  // The recycle bin has no row: the list shows the folder the table stands on, the reports are the bin's.
  Dialog->SetFolderID(-2);
  // The number goes into the filter as given, negative or not. No report was added under -2, so
  // the list comes out empty.
  EXPECT_EQ(Items->Filter(), "\"Folder Number\" = -2");
  EXPECT_TRUE(Listed().empty());
  // Choosing a report does not fill the name box.
  Dialog->SetFolderID(1);
  // Row 1 is "Stock"; the box is still empty after it becomes current, so the name can come only
  // from typing or SetTemplateName.
  Dialog->lvReports->setCurrentItem(Dialog->lvReports->topLevelItem(1));
  EXPECT_EQ(Dialog->edName->text().toStdString(), "");
}

TEST_F(ReportOpenDialog, CaptionsFollowTheModeAndTheNameIsHandedOnWithItsBlanks) {
  // Pairs each mode with its caption file and with the button that closes the dialog: saving ends
  // with OK, opening with Cancel.
  struct Case {
    TTemplateDialogMode mode;
    const char* golden;
    bool ok;
  };
  const Case cases[] = {{TTemplateDialogMode::Save, "open_report_save.txt", true},
                        {TTemplateDialogMode::Open, "open_report_open.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // A new dialog for each case keeps the name, folder and pressed state of the previous run out
    // of this one.
    Dialog = std::make_unique<TformOpenReport>();
    Dialog->SetItemTable(Items.get());
    Dialog->SetFolderTable(Folders.get());
    Dialog->SetFolderID(1);
    Dialog->Mode = c.mode;
    Dialog->SetTemplateName("Sales");
    std::vector<std::string> closed;
    // Records what the handler can see at the moment of closing. It answers true in both cases, so
    // a false from Execute can come only from Cancel.
    Dialog->OnClose = [&](TformOpenReport& dialog) {
      closed.push_back(dialog.ItemName() + "|" + std::to_string(dialog.FolderID()) + "|" +
                       (dialog.OKPressed() ? "ok" : "cancel"));
      return true;
    };
    DriveNextModal([&](QWidget* modal) {
      ASSERT_EQ(modal, Dialog.get());
      EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*modal), test::ReportGolden(c.golden)), "");
      // The two trailing blanks must survive into the handler and TemplateName, which shows that
      // the name is not trimmed.
      Retype(Dialog->edName, "Sales 2  ");
      (c.ok ? Dialog->btnOk : Dialog->btnCancel)->click();
    });
    EXPECT_EQ(Dialog->Execute(), c.ok);
    // Comparing with a one-element vector also proves that the handler ran exactly once, and that
    // it ran on Cancel too, with the text typed before it.
    EXPECT_EQ(closed, std::vector<std::string>{std::string("Sales 2  |1|") + (c.ok ? "ok" : "cancel")});
    EXPECT_EQ(Dialog->TemplateName(), "Sales 2  ");
  }
}

TEST_F(ReportOpenDialog, ANewFolderIsAppendedListedAndChosen) {
  Dialog->SetFolderID(1);
  // Filled inside the modal steps for the empty box, a single space and a word, then checked after
  // the window has closed.
  bool createLive[3] = {};
  DriveNextModal([&](QWidget* modal) {
    auto* dialog = dynamic_cast<TformNewFolder*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*dialog), test::ReportGolden("new_folder.txt")), "");
    createLive[0] = dialog->btnCreate->isEnabled();
    Retype(dialog->edName, " ");
    createLive[1] = dialog->btnCreate->isEnabled();
    Retype(dialog->edName, "Weekly");
    createLive[2] = dialog->btnCreate->isEnabled();
    dialog->btnCreate->click();
  });
  // The click returns only after the new folder box has closed, so the steps queued above have run
  // by the next line.
  Dialog->btnNewFolder->click();
  EXPECT_FALSE(createLive[0]);
  EXPECT_TRUE(createLive[1]);  // spaces count
  EXPECT_TRUE(createLive[2]);
  // The appended folder follows 3 and becomes the selected one. It passes the name filter, so the
  // folder list grows from two entries to three.
  EXPECT_EQ(Dialog->FolderID(), 4);
  EXPECT_EQ(Dialog->cbFolder->currentText().toStdString(), "Weekly");
  EXPECT_EQ(Dialog->cbFolder->count(), 3);
  EXPECT_TRUE(Listed().empty());
  // The check reads the whole table, so the row is found by its number whatever the dialog's
  // filter lets through.
  Folders->SetFiltered(false);
  ASSERT_TRUE(Folders->Locate("Number", Variant(4), {}));
  EXPECT_EQ(Folders->FieldByName("Name")->AsString(), "Weekly");

  // Cancelled: nothing is made; the name typed is handed back all the same.
  DriveNextModal([](QWidget* modal) {
    auto* dialog = dynamic_cast<TformNewFolder*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->edName->text().toStdString(), "Draft");
    Retype(dialog->edName, "Drafts");
    dialog->btnCancel->click();
  });
  // The string works both ways: "Draft" fills the box at the start, and the edited text comes back
  // even though the result is false.
  std::string name = "Draft";
  EXPECT_FALSE(NewFolder::Execute(nullptr, name));
  EXPECT_EQ(name, "Drafts");
}

TEST_F(ReportOpenDialog, ListAndDetailButtonsSwitchTheListStyle) {
  Dialog->SetFolderID(1);
  // List style is the starting state: no header, and the size and time columns are hidden until
  // details are asked for.
  EXPECT_TRUE(Dialog->btnList->isChecked());
  EXPECT_TRUE(Dialog->lvReports->isHeaderHidden());
  Dialog->btnDetails->click();
  EXPECT_FALSE(Dialog->lvReports->isHeaderHidden());
  EXPECT_FALSE(Dialog->lvReports->isColumnHidden(1));
  Dialog->btnList->click();
  EXPECT_TRUE(Dialog->lvReports->isColumnHidden(2));
}

}  // namespace
}  // namespace norvex
