/*
 * Tests the Reports centre's list side over a seeded report library: folders, rights, delete,
 * move, rename, import, export and new reports, then the rename and move dialogs alone and the
 * centre inside the main window. Tests usually add reports first, call Start to register and show
 * the centre, pick a folder by triggering its action, and read the result back from the list or
 * the database. User answers come from replaceable hooks, scripted message and file dialogs, or
 * DriveNextModal, all set up before the command runs. The application services are shared global
 * state, so they are filled in SetUp and freed after the centre.
 */
#include "hq/reports/report_centre.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/foundation/env_test_support.h"
#include "hq/application_services.h"
#include "hq/hq_test_support.h"
#include "hq/reports/report_centre_dialogs.h"
#include "hq/reports/report_transfer_test_support.h"
#include "hq/security_operations.h"
#include "hq/ui/data_set_model.h"
#include "hq/reports/report_open_dialog.h"
#include "hq/reports/report_windows_test_support.h"
#include "platform/base/user_registry.h"
#include "engine/storage/locales.h"
#include "hq/international_formats.h"
#include "hq/main_window.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"
#include "platform/qt/file_dialogs.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

// A data module whose user may or may not change reports.
class ReportsDataModule : public test::FakeDataModule {
 public:
  // Refuses only the right to edit reports, and only while MayEditReports is off; every other
  // operation is allowed.
  bool CanUserDoOperation(int operation) override {
    return operation != kOperationEditReports || MayEditReports;
  }
  TNORVEXDatabase* AppDatabase() override { return System; }
  TNORVEXDatabase* SystemDatabase() override { return System; }
  bool MayEditReports = true;
  // Stays null except in the main window test. The other tests hand their connection straight to
  // the services.
  TNORVEXDatabase* System = nullptr;
};

// The Reports centre over a seeded system database ("My Reports", "Favorites", "Sales"), in a parent frame of its
// own, with the main window's caption label and navigation list stood in for.
class ReportCentre : public ::testing::Test, public test::TReportLibraryFixture {
 protected:
  void SetUp() override {
    // Points the configuration folder at the test's own directory, so the user's real settings are
    // neither read nor written.
    Config = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", Dir.Path().c_str());
    // The number is kept because reports are filed under folder numbers, not names.
    Sales = AddFolder("Sales");
    // The listed columns of "ReportItem".
    for (const char* row : {"'ReportItem', 'Number', 'Number', 'dtInteger', 'T', 6, FALSE, TRUE, FALSE",
                            "'ReportItem', 'Name', 'Name', 'dtString', 'T', 30, TRUE, FALSE, FALSE",
                            "'ReportItem', 'Folder Number', 'Folder Number', 'dtInteger', 'T', 6, FALSE, FALSE, FALSE",
                            "'ReportItem', 'Favorite', 'Favorite', 'dtBoolean', 'T', 6, FALSE, FALSE, FALSE"}) {
      // The values follow the column order given here. "Number" is not shown by default but is
      // marked as required by the query, while "Name" is the one column shown by default.
      Database.Execute(std::string("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\", "
                                   "\"Data Type\", \"Sortable\", \"Width Default\", \"View Default\", "
                                   "\"Query Requires\", \"Hidden\") VALUES (") + row + ")");
    }
    TvxApplicationServices& services = ApplicationServices();
    services.SetDataModule(&Module);
    services.SetSystemDataConnection(&Database);
    // One database plays both the system and the data connection.
    services.SetDataConnection(&Database);
    services.SetUserRegistryPath("\\Software\\Corvessa HQ\\Pat");
    services.SetCenterLabel(&Caption);
    services.SetActionListProc([this](TActionList* actions) { Handed.push_back(actions); });
    new QVBoxLayout(&Frame);
    Frame.resize(800, 500);
  }
  void TearDown() override {
    // The centre must go before the services it uses.
    Center.reset();
    FreeApplicationServices();
  }

  // Stores a report and returns its number, which the tests compare with the list's key value. A
  // password makes the preview prompt for it.
  int32_t Report(const std::string& name, int32_t folder, bool favorite = false, const std::string& password = "") {
    test::TStoredReport r;
    r.Name = name;
    r.Folder = folder;
    r.Favorite = favorite;
    r.Password = password;
    return AddReport(r);
  }

  // Registers the centre as the main window does and shows it.
  void Start() {
    // Kept apart from SetUp so that a test can add reports or change rights first; the centre then
    // finds them at its first show.
    TReportCoreSettings settings;
    settings.ServerNow = [] { return 45000.5; };
    settings.Registry = &Registry;
    Center.reset(CenterReport::RegisterCenter(&Frame, &Manager, nullptr, settings));
    Frame.show();
    Center->ShowCurrentChild(nullptr);
  }
  void Settle() {
    // Deferred deletions are not delivered by the plain call, so they are requested by type.
    // Several rounds catch events posted while handling earlier ones.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Usable only after Start, since it dereferences the centre's list form.
  TformChildList& List() { return *Center->MainListForm(); }
  // The "Name" of every listed row.
  std::vector<std::string> Names() {
    // Names come in the order shown. Tests that do not care about the order sort them before
    // comparing.
    TDataSetModel& model = List().Model();
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.RowFieldText(row, "Name"));
    return names;
  }
  // Makes the row current as a click would; rows count from 0 in the order shown.
  void GoToRow(int row) { List().Grid()->setCurrentIndex(List().Model().index(row, 0)); }
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    // Takes in everything in the navigation list, including headings and the blank separators.
    for (TCenterAction* action : Center->ActionListCenter()->Actions()) captions.push_back(action->text().toStdString());
    return captions;
  }
  TCenterAction* Folder(const std::string& caption) { return Center->CenterAction(caption); }
  std::string Checked() {
    // Joins the captions with commas, so two folders checked at once would give "My Reports,Sales"
    // and fail the comparison with a single name.
    std::string checked;
    for (TCenterAction* action : Center->FolderActions())
      if (action->isChecked()) checked += (checked.empty() ? "" : ",") + action->text().toStdString();
    return checked;
  }
  // Keeps the commands a user could run now. Headings drop out because they have no handler, and
  // folders because their group index is 1.
  std::vector<std::string> Enabled() {
    std::vector<std::string> enabled;
    for (TCenterAction* action : Center->ActionListCenter()->Actions())
      if (action->HasHandler() && action->GroupIndex == 0 && action->isEnabled() && action->isVisible())
        enabled.push_back(action->text().toStdString());
    return enabled;
  }

  std::unique_ptr<test::ScopedEnv> Config;
  // The path uses the library fixture's directory, which exists by now because base classes are
  // constructed before members.
  TUserRegistry Registry{(std::filesystem::path(Dir.Path()) / "settings.ini").string()};
  ReportsDataModule Module;
  QLabel Caption;
  QWidget Frame;
  TActionManager Manager;
  std::vector<TActionList*> Handed;
  std::unique_ptr<TformCenterReport> Center;
  int32_t Sales = 0;
};

TEST_F(ReportCentre, NavigationListsTheFoldersAndTheRecycleBinBetweenTheHeadings) {
  // No report is added: the folders and commands must be listed for an empty library too.
  Start();
  EXPECT_EQ(Captions(),
            (std::vector<std::string>{"Choose Reports", "My Reports", "Favorites", "Sales", "Recycle Bin", " ",
                                      "Print Reports", "Print", "Preview", "Customize Reports",
                                      "Create new report...", "Edit report...", "Manage Reports", "Rename Report...",
                                      "Delete report...", "Move Report...", "Import Report...", "Export Report...",
                                      " ", "Customize view..."}));
  EXPECT_EQ(Folder("Print")->shortcut().toString().toStdString(), "Ctrl+P");
  EXPECT_EQ(Folder("Edit report...")->shortcut().toString().toStdString(), "F9");
  // A heading is an action without a handler, which is also how Enabled() tells it from a command.
  for (const char* heading : {"Choose Reports", "Print Reports", "Customize Reports", "Manage Reports"})
    EXPECT_FALSE(Folder(heading)->HasHandler()) << heading;
  std::vector<int> tags;
  for (TCenterAction* action : Center->FolderActions()) {
    // The folder actions share group 1, apart from the commands in group 0.
    EXPECT_EQ(action->GroupIndex, 1);
    tags.push_back(action->data().toInt());
  }
  // Each action carries its folder's number: 1 for "My Reports", 2 for "Favorites", the number
  // given to "Sales", and -2 for the recycle bin.
  EXPECT_EQ(tags, (std::vector<int>{1, 2, Sales, -2}));
  EXPECT_EQ(Center->FavoriteReports(), 2);
  EXPECT_EQ(Center->MyReportsFolder(), 1);
  ASSERT_NE(Manager.Item(7), nullptr);
  EXPECT_EQ(Manager.Item(7)->text().toStdString(), "Reports");
  EXPECT_EQ(Center->GetCenterTitle(), "Reports");
  // Registering adds the centre at the end of the program's list of centres.
  EXPECT_EQ(ApplicationServices().AppCenters().back(), Center.get());
  // The first folder is shown at the first show.
  EXPECT_EQ(Caption.text().toStdString(), "Report List - My Reports");
  EXPECT_EQ(Checked(), "My Reports");
  EXPECT_EQ(List().ListCaption(), "Report List");
  // Showing the centre hands its navigation actions to the main window.
  EXPECT_EQ(Handed.back(), Center->ActionListCenter());
}

TEST_F(ReportCentre, FoldersShowTheirReportsAndTheFavoritesFolderThoseOfEveryFolder) {
  // "Daily Sales" and "Mine" are favorites in different folders, so the favorites folder has to
  // gather across folders. The third argument sets the mark.
  Report("Daily Sales", Sales, true);
  Report("Weekly Sales", Sales);
  Report("Mine", 1, true);
  Report("Binned", -2);
  Start();
  // The first show opens "My Reports", which is folder 1 and holds only "Mine".
  EXPECT_EQ(Names(), (std::vector<std::string>{"Mine"}));
  struct Case {
    const char* Folder;
    std::vector<std::string> Names;
  };
  for (const Case& c : std::vector<Case>{{"Sales", {"Daily Sales", "Weekly Sales"}},
                                         {"Favorites", {"Daily Sales", "Mine"}},
                                         {"Recycle Bin", {"Binned"}}}) {
    Folder(c.Folder)->trigger();
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.Names) << c.Folder;
    EXPECT_EQ(Caption.text().toStdString(), std::string("Report List - ") + c.Folder);
    // Choosing a folder also sets the caption that a preview returns to, so it must change along
    // with the folder.
    EXPECT_EQ(Center->BeforePreviewCaption(), std::string("Report List - ") + c.Folder);
    EXPECT_EQ(Checked(), c.Folder);
    EXPECT_EQ(Center->DefaultFolderAction(), Folder(c.Folder));
    EXPECT_FALSE(List().GetFindActive());
  }
}

TEST_F(ReportCentre, WithoutTheRightToChangeReportsCreateEditAndDeleteAreHidden) {
  Report("Daily Sales", 1);
  for (bool may : {true, false}) {
    // The right is changed only while no centre exists, and a new one is built for each value. The
    // old centre goes first because both would use the same frame and services.
    Center.reset();
    Handed.clear();
    Module.MayEditReports = may;
    Start();
    for (const char* caption : {"Print", "Preview", "Rename Report...", "Move Report...", "Import Report...",
                                "Export Report...", "Customize view..."})
      EXPECT_TRUE(Folder(caption)->isVisible()) << caption;
    for (const char* caption : {"Create new report...", "Edit report...", "Delete report..."})
      EXPECT_EQ(Folder(caption)->isVisible(), may) << caption;
    // These are the list's own actions, not those of the navigation. Here Print and Preview are
    // hidden as well without the right, although the navigation's entries of the same name stay
    // visible.
    for (TListAction action : {TListAction::New, TListAction::Edit, TListAction::Delete, TListAction::Print,
                               TListAction::Preview, TListAction::MarkFavorite, TListAction::ChangePassword})
      EXPECT_EQ(List().Action(action) != nullptr && List().Action(action)->isVisible(), may)
          << static_cast<int>(action);
  }
}

TEST_F(ReportCentre, TheSevenReportActionsFollowTheCurrentReport) {
  Report("Daily Sales", Sales);
  Start();
  // These three need no current report. The other seven of the ten commands do: Print, Preview,
  // Edit, Rename, Delete, Move and Export.
  const std::vector<std::string> always{"Create new report...", "Import Report...", "Customize view..."};
  // "My Reports" is empty, so there is no current report and the key is empty text.
  EXPECT_TRUE(List().GetKeyValue().empty());
  // Called directly, so the enabled states are brought up to date without waiting for the event
  // loop.
  EXPECT_TRUE(Center->ActionListCenterUpdate());
  EXPECT_EQ(Enabled(), always);
  Folder("Sales")->trigger();
  EXPECT_TRUE(Center->ActionListCenterUpdate());
  EXPECT_EQ(Enabled(), (std::vector<std::string>{"Print", "Preview", "Create new report...", "Edit report...",
                                                 "Rename Report...", "Delete report...", "Move Report...",
                                                 "Import Report...", "Export Report...", "Customize view..."}));
  // Commands other than 0 to 5 do nothing.
  const std::string caption = Caption.text().toStdString();
  // Takes one number just above the range, one below it and one far outside.
  for (int command : {6, -1, 1659}) Center->ApplicationCommand(command);
  Settle();
  EXPECT_EQ(Caption.text().toStdString(), caption);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Daily Sales"}));
}

TEST_F(ReportCentre, DeleteLandsOnTheRowBeforeOrWhereTheRefreshPutsTheList) {
  const int32_t a = Report("A", Sales);
  const int32_t b = Report("B", Sales);
  const int32_t c = Report("C", Sales);
  const int32_t d = Report("D", Sales);
  Start();
  Folder("Sales")->trigger();
  TDialogScript script;
  // The script answers the confirmations in this order, and each text names the report, so
  // deleting the wrong one would not match.
  script.Expect("\"C\"\n should be placed in the recycle bin?", TDialogAnswer::Yes);
  script.Expect("\"A\"\n should be placed in the recycle bin?", TDialogAnswer::Yes);
  // The third row: the list lands on the second.
  GoToRow(2);
  // Makes sure that row 2 really is "C" before the command runs; a different order would make the
  // rest meaningless.
  ASSERT_EQ(List().GetKeyValue(), std::to_string(c));
  // Command 2 deletes the current report after the confirmation.
  Center->ApplicationCommand(2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "D"}));
  // "C" stood in row 2, so the list goes back to "B" in row 1 and not on to "D".
  EXPECT_EQ(List().GetKeyValue(), std::to_string(b));
  // The first row: the remembered row is the deleted one; the list stays where the refresh put it.
  GoToRow(0);
  ASSERT_EQ(List().GetKeyValue(), std::to_string(a));
  Center->ApplicationCommand(2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B", "D"}));
  // Which row is current is left open here; it is required only that there is one and that it is
  // not the deleted report.
  EXPECT_FALSE(List().GetKeyValue().empty());
  EXPECT_NE(List().GetKeyValue(), std::to_string(a));
  // The deleted reports went to the recycle bin.
  Folder("Recycle Bin")->trigger();
  std::vector<std::string> binned = Names();
  std::sort(binned.begin(), binned.end());
  EXPECT_EQ(binned, (std::vector<std::string>{"A", "C"}));
  // Nothing pending means that both confirmations were really asked.
  EXPECT_EQ(script.Pending(), 0u);
  (void)d;
}

TEST_F(ReportCentre, MoveAsksForTheFolderAndMovesTheSelectionOrTheCurrentReport) {
  Report("A", Sales);
  Report("B", Sales);
  Report("C", Sales);
  Start();
  Folder("Sales")->trigger();
  std::vector<int32_t> asked;
  // The hook returns the number of the chosen folder; 0 stands for Cancel. The lambda holds a
  // reference, so changing this variable changes the next answer.
  int32_t answer = 0;
  Center->Dialogs.MoveReport = [&](QWidget*, int32_t folder) {
    asked.push_back(folder);
    return answer;
  };
  // Cancel moves nothing.
  GoToRow(0);
  Center->actMoveReportExecute();
  EXPECT_EQ(Names().size(), 3u);
  // Two selected rows move together.
  answer = 1;
  // The first call clears the old selection and the second adds to it. Rows 0 and 2 are chosen and
  // row 1 left out, so "B" must stay behind.
  List().Grid()->selectionModel()->select(List().Model().index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  List().Grid()->selectionModel()->select(List().Model().index(2, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Center->actMoveReportExecute();
  EXPECT_EQ(Names(), (std::vector<std::string>{"B"}));
  // The current row alone.
  Center->actMoveReportExecute();
  // "B" was the only report left and moves without being selected explicitly.
  EXPECT_TRUE(Names().empty());
  // The dialog was asked once per command, the cancelled one and the two-row move included, and
  // each time was given the folder shown.
  EXPECT_EQ(asked, (std::vector<int32_t>{Sales, Sales, Sales}));
  Folder("My Reports")->trigger();
  // All three arrived, so the move changed their folder and lost none.
  EXPECT_EQ(Names().size(), 3u);
}

TEST_F(ReportCentre, RenameStoresTheTypedNameOfTheCurrentReport) {
  const int32_t n = Report("Old", Sales);
  Start();
  Folder("Sales")->trigger();
  std::vector<std::string> asked;
  // Starts empty, which is the answer of a cancelled dialog, so the first rename must leave "Old"
  // as it was.
  std::string answer;
  Center->Dialogs.RenameReport = [&](QWidget*, const std::string& old) {
    asked.push_back(old);
    return answer;
  };
  Center->actRenameExecute();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Old"}));
  answer = "  New Name ";
  Center->actRenameExecute();
  // Both calls offered the old name, which also shows that the first one stored nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"Old", "Old"}));
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  // Only the change itself is checked, not the exact spacing of the stored name.
  EXPECT_NE(names[0], "Old");
  // The same report is still current after the list was refreshed, now under its new name.
  EXPECT_EQ(List().GetKeyValue(), std::to_string(n));
}

TEST_F(ReportCentre, ACancelledPreviewClosesThePreviewAndRestoresTheCaption) {
  // The password makes the preview stop at a prompt, which gives the test a point at which to
  // cancel.
  Report("Locked", Sales, false, "SECRETPASSWORD1");
  Start();
  Folder("Sales")->trigger();
  // Counted after the folder was chosen, so only the preview and its cancelling can change it.
  const size_t handed = Handed.size();
  bool prompted = false;
  DriveNextModal([&](QWidget* modal) {
    prompted = true;
    // Closing the prompt without an answer cancels the preview.
    modal->close();
  });
  Center->actPreviewExecute();
  Settle();
  EXPECT_TRUE(prompted);
  Settle();
  EXPECT_EQ(Center->PreviewForm(), nullptr);
  EXPECT_EQ(Caption.text().toStdString(), "Report List - Sales");
  EXPECT_EQ(Center->CurrentCaption(), "Report List - Sales");
  // The remembered caption is cleared once it has been restored; otherwise it would look as if a
  // preview were still open.
  EXPECT_TRUE(Center->BeforePreviewCaption().empty());
  EXPECT_EQ(Center->CurrentChild(), Center->FindChildByTitle("Report List"));
  // -1 is the answer for a title that no child form has, so the preview form was removed and not
  // just hidden.
  EXPECT_EQ(Center->FindChildByTitle("Report Preview"), -1);
  EXPECT_TRUE(List().isVisible());
  // The list's actions were not handed over again after the close.
  EXPECT_EQ(Handed.size(), handed);
  EXPECT_FALSE(Center->NoActionUpdate());
}

// The rename dialog: "Ok" only while the box holds more than blanks; the text comes back as typed.
TEST(RenameReportDialog, OkFollowsTheTrimmedBoxAndTheTextComesBackUntrimmed) {
  // The old name is shown in the label and also fills the edit box, so the user can change it
  // instead of typing it anew.
  TformRenameReport dialog(nullptr, "Monthly");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Rename Report");
  EXPECT_EQ(dialog.labOldValue->text().toStdString(), "Monthly");
  EXPECT_EQ(dialog.edNewName->text().toStdString(), "Monthly");
  struct Case {
    const char* Text;
    bool Ok;
  };
  // Spaces and a tab alone count as empty. " x " passes because trimming leaves "x".
  for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"\t", false}, Case{" x ", true}, Case{"y", true}}) {
    dialog.edNewName->setText(QString::fromUtf8(c.Text));
    EXPECT_EQ(dialog.btnOk->isEnabled(), c.Ok) << "[" << c.Text << "]";
  }
  EXPECT_TRUE(dialog.btnOk->isDefault());

  DriveNextModal([](QWidget* modal) {
    auto* rename = dynamic_cast<TformRenameReport*>(modal);
    ASSERT_NE(rename, nullptr);
    rename->edNewName->setText(QStringLiteral("  Weekly  "));
    rename->btnOk->click();
  });
  // The blanks around the name come back too: trimming decides only whether Ok is enabled, so
  // callers must expect untrimmed text.
  EXPECT_EQ(RenameReport::Execute(nullptr, "Monthly"), "  Weekly  ");
  DriveNextModal([](QWidget* modal) { dynamic_cast<TformRenameReport*>(modal)->btnCancel->click(); });
  // Empty text can only mean Cancel, because Ok is disabled for a blank name.
  EXPECT_EQ(RenameReport::Execute(nullptr, "Monthly"), "");
}

// The dialog needs only the library's folders, so this fixture registers no centre and fills no
// services.
class MoveReportDialog : public ::testing::Test, public test::TReportLibraryFixture {};

TEST_F(MoveReportDialog, OffersTheFoldersButFavoritesOpensOnTheGivenOneAndCancelAnswersZero) {
  const int32_t sales = AddFolder("Sales");
  const int32_t stores = AddFolder("Stores");
  {
    // The inner block ends this dialog before Execute opens one of its own on the same folders.
    TformMoveReport dialog(nullptr, sales);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Move Report");
    TDataSetModel& model = *dynamic_cast<TDataSetModel*>(dialog.grdFolders->model());
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.index(row, 0).data().toString().toStdString());
    // "Favorites" is missing although the library has it: it gathers marked reports from other
    // folders and is no place to move one to.
    EXPECT_EQ(names, (std::vector<std::string>{"My Reports", "Sales", "Stores"}));
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString().toStdString(), "Report Folders");
    EXPECT_EQ(dialog.CurrentFolder(), sales);
    // With "Favorites" left out the rows are 0 "My Reports", 1 "Sales" and 2 "Stores", so the
    // dialog opens on row 1.
    EXPECT_EQ(dialog.grdFolders->currentIndex().row(), 1);
  }
  DriveNextModal([](QWidget* modal) {
    auto* move = dynamic_cast<TformMoveReport*>(modal);
    ASSERT_NE(move, nullptr);
    // Row 2 is "Stores"; Ok must return the row chosen now, not the folder the dialog was opened
    // with.
    move->grdFolders->setCurrentIndex(move->grdFolders->model()->index(2, 0));
    move->btnOk->click();
  });
  EXPECT_EQ(MoveReport::Execute(nullptr, sales), stores);
  DriveNextModal([](QWidget* modal) {
    auto* move = dynamic_cast<TformMoveReport*>(modal);
    // Picks another row before cancelling, to show that the choice is ignored and the answer is
    // still 0.
    move->grdFolders->setCurrentIndex(move->grdFolders->model()->index(2, 0));
    move->btnCancel->click();
  });
  EXPECT_EQ(MoveReport::Execute(nullptr, sales), 0);
}

TEST_F(MoveReportDialog, AFolderRenamedInTheGridIsPostedByOkAndDroppedByCancel) {
  const int32_t sales = AddFolder("Sales");
  // Cancel runs first, while the folder is still called "Sales". In the other order the name
  // stored by Ok would spoil the check for Cancel.
  for (bool ok : {false, true}) {
    DriveNextModal([ok](QWidget* modal) {
      auto* move = dynamic_cast<TformMoveReport*>(modal);
      QAbstractItemModel* model = move->grdFolders->model();
      // Row 1 is "Sales". The edit goes through the grid's model and is still unposted when the
      // button is clicked.
      ASSERT_TRUE(model->setData(model->index(1, 0), QStringLiteral("Regional Sales")));
      (ok ? move->btnOk : move->btnCancel)->click();
    });
    EXPECT_EQ(MoveReport::Execute(nullptr, sales), ok ? sales : 0);
    std::string name;
    // Reads the folders afresh instead of asking the dialog, so the check sees what was really
    // stored.
    for (const auto& folder : Folders())
      if (folder.Number == sales) name = folder.Name;
    EXPECT_EQ(name, ok ? "Regional Sales" : "Sales");
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// New reports start in the shown folder's number: "My Reports" in place of the favorites folder, and the
// recycle bin's -2, which the save dialog answers with "bad folder" before storing the report there.
TEST_F(ReportCentre, NewReportsGoToTheShownFolderMyReportsForFavoritesAndTheBinAfterBadFolder) {
  Start();
  struct Case {
    const char* Shown;
    int32_t Stored;
    bool BadFolder;
  };
  // "Favorites" maps to folder 1, "My Reports". The bin keeps -2, and it is the one case in which
  // a message is expected.
  for (const Case& c : {Case{"Sales", Sales, false}, Case{"Favorites", 1, false}, Case{"Recycle Bin", -2, true}}) {
    SCOPED_TRACE(c.Shown);
    Folder(c.Shown)->trigger();
    // A new script for each case, so a message left over from one folder cannot answer for the
    // next.
    TDialogScript script;
    if (c.BadFolder) script.Expect("bad folder", TDialogAnswer::Ok);
    const std::string name = std::string("New in ") + c.Shown;
    DriveNextModal([&](QWidget* modal) {
      auto* designer = static_cast<TReportDesigner*>(modal);
      // The save dialog opens from inside the designer's own modal loop, so its handler is armed
      // here, just before SaveAs, and not next to the outer one.
      DriveNextModal([&](QWidget* dialog) {
        auto* open = dynamic_cast<TformOpenReport*>(dialog);
        ASSERT_NE(open, nullptr);
        test::Retype(open->edName, name);
        open->btnOk->click();
      });
      designer->SaveAs();
      // Clears the modified mark so that the designer has no unsaved change to ask about when it
      // is rejected.
      Center->ReportCore()->Store.SetModified(false);
      designer->reject();
    });
    // Command 3 creates a report and returns only after the handler above has rejected the
    // designer.
    Center->ApplicationCommand(3);
    EXPECT_EQ(script.Pending(), 0u);
    // 0 stays if no report has the name, and it matches none of the expected folders, so a report
    // that was not stored fails the check.
    int32_t stored = 0;
    for (const auto& row : Reports())
      if (row.Report.Name == name) stored = row.Report.Folder;
    EXPECT_EQ(stored, c.Stored);
  }
}

TEST_F(ReportCentre, ImportWithTheFavoritesShownGoesToMyReportsAndACopyInItsOwnFolderIsRenamed) {
  // The report is a favorite stored in "Sales", so the favorites folder shows it without being its
  // home.
  Report("Daily Sales", Sales, true);
  Start();
  Folder("Sales")->trigger();
  const std::string file = Files + "/Daily Sales.rtm";
  {
    TFileDialogScript files;
    // The script answers the next file dialog with this path; an import below reads the same file
    // back.
    files.Answer({file});
    Center->actExportReportExecute();
    EXPECT_EQ(files.Pending(), 0u);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  Folder("Favorites")->trigger();
  {
    TFileDialogScript files;
    files.Answer({file});
    Center->actImportReportExecute();
    EXPECT_EQ(files.Pending(), 0u);
  }
  Folder("My Reports")->trigger();
  // The copy keeps its name because the original lies in "Sales" and "My Reports" had no report
  // called that.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Daily Sales"}));
  // Imported again into its own folder, the copy gets a name of its own.
  Folder("Sales")->trigger();
  {
    TFileDialogScript files;
    files.Answer({file});
    Center->actImportReportExecute();
  }
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  // In "Sales" the name is taken, so the copy gets " (1)" added and the original stays untouched.
  EXPECT_EQ(names, (std::vector<std::string>{"Daily Sales", "Daily Sales (1)"}));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// The main window with only the Reports centre, shown through its menu entry, in US English.
TEST_F(ReportCentre, TheMainWindowShowsTheReportsCentre) {
  Report("Daily Sales", 1);
  Report("Weekly Sales", 1, true);
  test::ScopedEnv data("XDG_DATA_HOME", Dir.Path().c_str());
  TNORVEXLocaleSettings savedLocale;
  // Saved first, because the language and formats set below are global and have to be put back at
  // the end.
  GetLocaleSettings(savedLocale);
  SetUserLocaleOverride("en_US");
  SetMyInternationalFormats();
  // The window takes its connection from the data module, which has none until now.
  Module.System = &Database;
  THQEnvironment environment;
  environment.DataModule = &Module;
  // Accepts every login, so StartUp does not wait for a user.
  environment.UserLogin = [](QWidget*, bool) { return true; };
  environment.Centers = {[this](QWidget* frame, TActionManager* manager, QObject* owner) {
    TReportCoreSettings settings;
    settings.ServerNow = [] { return 45000.5; };
    settings.Registry = &Registry;
    // The returned centre is not kept: here it belongs with the window, and the fixture's own
    // Center stays empty.
    CenterReport::RegisterCenter(frame, manager, owner, settings);
  }};
  {
    // The inner block destroys the window before the services and formats it uses are reset.
    TformMain window(environment);
    ASSERT_TRUE(window.StartUp());
    // Stopped so that the login timer cannot fire while the window is being examined.
    window.TimerLogin->stop();
    window.resize(1000, 640);
    // Clears any maximized state, so the window keeps the size set above and the description does
    // not depend on the screen.
    window.setWindowState(Qt::WindowNoState);
    window.show();
    ASSERT_NE(window.MainActionManager->Item(7), nullptr);
    window.MainActionManager->Item(7)->trigger();
    Settle();
    EXPECT_EQ(window.labMainCaption->text().toStdString(), "Report List - My Reports");
    // The marked folder's button follows the folder shown.
    auto checkedButtons = [&window] {
      std::vector<std::string> checked;
      // Looks the buttons up by object name, so other tool buttons in the panel are not counted.
      for (QToolButton* button : window.panelNavagation->findChildren<QToolButton*>(QStringLiteral("navigationButton")))
        if (button->isChecked()) checked.push_back(button->text().toStdString());
      return checked;
    };
    EXPECT_EQ(checkedButtons(), std::vector<std::string>{"My Reports"});
    // The comparison returns the differences as text, so an empty string means a match.
    EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(window), test::ReportGolden("main_window_reports.txt")), "");
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(window, std::string(NORVEX_HELPER_DIR) + "/snapshots/main_window_reports.png"));
  }
  // TearDown frees the services again, so this call must be harmless when repeated. The lines
  // after it undo the language, formats and locale settings for later tests.
  FreeApplicationServices();
  SetUserLocaleOverride(std::string());
  MyFormats() = TMyFormats{};
  SetLocaleSettings(savedLocale);
}

}  // namespace
}  // namespace norvex
