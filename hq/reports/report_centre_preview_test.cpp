/*
 * Runs the Reports centre inside a plain frame and follows a report through preview, rename and
 * print. SetUp puts the database, services, search dialog and settings in place before it
 * registers the centre, because the centre is shown at once. Each test arms its answer to a modal
 * dialog before the command that opens it, then calls Settle, since closing and deleting forms
 * happens through posted events. The services are global to the process, so TearDown frees them
 * after the centre has gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "hq/application_services.h"
#include "hq/hq_test_support.h"
#include "hq/reports/report_centre.h"
#include "hq/reports/report_orders_test_support.h"
#include "hq/reports/report_search_form.h"
#include "hq/schema/list_field_rows.h"
#include "platform/base/user_registry.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/report_viewer.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

// The Reports centre over an engine database of orders holding the library's report "Orders" (folder "My
// Reports"), previewed through the program's search dialog.
class ReportCentrePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned object is dropped at once; the tests go on with what the call left in the
    // orders database, the query source and the registry.
    test::OrdersLibrary(Orders, Source, Registry).reset();
    AppendListFieldRows(Orders.Dir.Path(), 45000.5, "ReportItem");
    TSearchLookupSettings lookups;
    lookups.SystemDatabase = Orders.Dir.Path();
    lookups.AppDatabase = Orders.Dir.Path();
    lookups.SessionName = "";
    RegisterReportSearchDialog(lookups);
    TvxApplicationServices& services = ApplicationServices();
    services.SetDataModule(&Module);
    services.SetSystemDataConnection(Orders.Database.get());
    services.SetDataConnection(Orders.Database.get());
    services.SetUserRegistryPath("\\Software\\Corvessa HQ\\Pat");
    services.SetCenterLabel(&Caption);
    services.SetActionListProc([this](TActionList* actions) { Handed.push_back(actions); });
    new QVBoxLayout(&Frame);
    Frame.resize(800, 500);
    TReportCoreSettings settings;
    settings.SystemDatabase = Orders.Dir.Path();
    settings.SessionName = "";
    // A fixed time keeps the centre independent of the day the tests run.
    settings.ServerNow = [] { return 45000.0; };
    settings.Registry = &Registry;
    // This source counts its calls, which lets the print test tell whether a report was generated
    // again.
    settings.QuerySource = &Source;
    Center.reset(CenterReport::RegisterCenter(&Frame, &Manager, nullptr, settings));
    Frame.show();
    Center->ShowCurrentChild(nullptr);
  }
  void TearDown() override {
    // The centre goes first, while the services it was registered with still exist; Settle then
    // delivers the deletions it queued, and only after that are the services and the search dialog
    // taken away.
    Center.reset();
    Settle();
    FreeApplicationServices();
    UnregisterReportSearchDialog();
  }

  static void Settle() {
    // A plain sendPostedEvents leaves deferred deletions waiting, so they are asked for by type.
    // The rounds repeat because handling one event may post another.
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Answers the next search dialog with every store.
  static void AnswerSearchAll() {
    // The handler is armed before the dialog exists, since the modal loop blocks the caller once
    // it opens. A failed ASSERT inside leaves only the lambda, not the test.
    DriveNextModal([](QWidget* modal) {
      auto* dialog = dynamic_cast<TmyAutoSearchDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      auto* panel = dynamic_cast<TSimpleSearchPanel*>(dialog->Panels().at(0));
      ASSERT_NE(panel, nullptr);
      panel->ShowAllBox()->setChecked(true);
      dialog->accept();
    });
  }
  // Previews the current report, answering its search dialog.
  void Preview() {
    AnswerSearchAll();
    Center->actPreviewExecute();
    Settle();
  }

  // Declared before the registry, whose initializer builds its file path from this database's
  // folder.
  testing::TOrderDatabase Orders;
  testing::TEngineQuerySource Source;
  TUserRegistry Registry{(std::filesystem::path(Orders.Dir.Path()) / "settings.ini").string()};
  test::FakeDataModule Module;
  QLabel Caption;
  QWidget Frame;
  TActionManager Manager;
  // Grows by one entry for each action list the centre hands to the main window, so an unchanged
  // size means that nothing was handed over.
  std::vector<TActionList*> Handed;
  std::unique_ptr<TformCenterReport> Center;
};

TEST_F(ReportCentrePreview, ThePreviewIsTheCurrentChildUnderItsCaptionAndClosingRestoresTheList) {
  ASSERT_EQ(Center->MainListForm()->GetFieldValue("Name"), "Orders");
  // Taken before the preview and compared after it closes, so it covers both the opening and the
  // closing.
  const size_t handed = Handed.size();
  Preview();
  ASSERT_NE(Center->PreviewForm(), nullptr);
  EXPECT_GT(Center->PreviewForm()->Viewer()->PageCount(), 0);
  EXPECT_EQ(Caption.text().toStdString(), "Report Preview - Orders");
  EXPECT_EQ(Center->BeforePreviewCaption(), "Report List - My Reports");
  EXPECT_EQ(Center->CurrentChild(), Center->IndexOfChild(Center->PreviewForm()));
  EXPECT_EQ(Center->ChildForms().size(), 2u);
  EXPECT_TRUE(Center->PreviewForm()->isVisible());
  EXPECT_FALSE(Center->MainListForm()->isVisible());
  // A second preview while it is up does nothing.
  Center->actPreviewExecute();
  Settle();
  // The preview is still the current child, and the count stays at two: the list and one preview.
  EXPECT_EQ(Center->IndexOfChild(Center->PreviewForm()), Center->CurrentChild());
  EXPECT_EQ(Center->ChildForms().size(), 2u);

  // close() only starts the closing; the form is gone and the caption restored once Settle has
  // delivered the queued events.
  Center->PreviewForm()->close();
  Settle();
  EXPECT_EQ(Center->PreviewForm(), nullptr);
  EXPECT_EQ(Caption.text().toStdString(), "Report List - My Reports");
  EXPECT_EQ(Center->CurrentCaption(), "Report List - My Reports");
  EXPECT_TRUE(Center->BeforePreviewCaption().empty());
  EXPECT_EQ(Center->CurrentChild(), Center->FindChildByTitle("Report List"));
  EXPECT_EQ(Center->ChildForms().size(), 1u);
  EXPECT_TRUE(Center->MainListForm()->isVisible());
  EXPECT_EQ(Handed.size(), handed);
  EXPECT_FALSE(Center->NoActionUpdate());
}

TEST_F(ReportCentrePreview, RenameWhilePreviewingClosesThePreviewFirst) {
  Preview();
  ASSERT_NE(Center->PreviewForm(), nullptr);
  bool previewUpWhenAsked = false;
  // This hook replaces the rename dialog. It records whether the preview is still up at the moment
  // the name is asked for, which a check after the command could not show.
  Center->Dialogs.RenameReport = [&](QWidget*, const std::string&) {
    // The close is queued: it has run by the time a modal dialog's loop has turned once.
    Settle();
    previewUpWhenAsked = Center->PreviewForm() != nullptr;
    return std::string("Orders by Store");
  };
  Center->actRenameExecute();
  Settle();
  EXPECT_FALSE(previewUpWhenAsked);
  EXPECT_EQ(Center->PreviewForm(), nullptr);
  EXPECT_EQ(Caption.text().toStdString(), "Report List - My Reports");
  EXPECT_EQ(Center->MainListForm()->GetFieldValue("Name"), "Orders by Store");
}

TEST_F(ReportCentrePreview, PrintWhilePreviewingPrintsThePreviewedPages) {
  if (testing::RunTool("command -v pdftotext").empty()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  testing::TDocumentsFolder docs;
  Preview();
  ASSERT_NE(Center->PreviewForm(), nullptr);
  const std::string target = docs.Dir / "printed.pdf";
  bool printDialog = false;
  // Chooses printing to a file, so the test needs no printer and can read the result back.
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    printDialog = true;
    testing::Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    testing::Find<QLineEdit>(modal, "FileName")->setText(QString::fromStdString(target));
    static_cast<QDialog*>(modal)->accept();
  });
  // Read after the preview, so the queries that built it are already counted and any rise comes
  // from printing.
  const int queries = Source.Calls;
  Center->actPrintExecute();
  Settle();
  EXPECT_TRUE(printDialog);
  // Printed from the viewer: the report was not generated again, and the preview stays.
  EXPECT_EQ(Source.Calls, queries);
  EXPECT_NE(Center->PreviewForm(), nullptr);
  // The final "-" sends the text to standard output, where RunTool picks it up. One customer from
  // the first order is enough to show that the file holds report data.
  const std::string text = testing::RunTool("pdftotext '" + target + "' -");
  EXPECT_NE(text.find(Orders.Rows.front().Customer), std::string::npos);
}

}  // namespace
}  // namespace norvex
