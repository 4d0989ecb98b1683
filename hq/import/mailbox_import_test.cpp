// The store data import end to end: a real POP3 server (dovecot), the real database server and the program
// logged in by PIN, the import started from the Import Batch centre.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "engine/foundation/env_test_support.h"
#include "hq/centres/category_match_entry.h"
#include "hq/import/import_data.h"
#include "hq/import/import_test_support.h"
#include "hq/mail/mail_test_peers.h"
#include "hq/mail/store_mail_test_support.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/list_window.h"
#include "norvex_source_dir.h"
#include "hq/ui/data_set_model.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using Texts = std::vector<std::string>;
constexpr const char* kPassword = "Hq-Import-55";

// Runs the step on the first modal window it handles (the step says so by returning true); polled from the
// event loop, which the import lets run after each status line and inside its dialogs.
void WhenModal(std::function<bool(QWidget*)> step, int tries = 500) {
  // Each try is a single shot that queues the next one, so polling ends by itself: 500 further
  // tries at 10 ms give up after roughly five seconds. A step that returns false is asked again
  // later, perhaps about another window.
  QTimer::singleShot(10, qApp, [step = std::move(step), tries]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && step(modal)) return;
    if (tries > 0) WhenModal(std::move(step), tries - 1);
  });
}

// Adds a POP3 server to the head office fixture. The server is shared by the whole suite, so mail
// outlives a single test; each test therefore uses a mailbox user of its own.
class MailboxImportOnServer : public test::ImportOnServer {
 protected:
  static void SetUpTestSuite() {
    ImportOnServer::SetUpTestSuite();
    Dovecot() = std::make_unique<mailtest::TDovecot>(kPassword);
  }
  static void TearDownTestSuite() {
    // Stops the mail server before the base class takes down its part, the reverse of the order in
    // SetUpTestSuite.
    Dovecot().reset();
    ImportOnServer::TearDownTestSuite();
  }
  static std::unique_ptr<mailtest::TDovecot>& Dovecot() {
    static std::unique_ptr<mailtest::TDovecot> server;
    return server;
  }

  void SetUp() override {
    ImportOnServer::SetUp();
    // A server that did not come up fails the test here with its own log, rather than later as an
    // import that finds no mail.
    ASSERT_TRUE(Dovecot()->Ready()) << Dovecot()->Log();
    const std::string ports = std::to_string(Dovecot()->Pop3Port()) + ":" + std::to_string(Dovecot()->Pop3sPort());
    // Passes the server's actual ports to the program as "plain:secure". Held in a member so that
    // the setting lasts through the test body and not just through SetUp.
    FPorts = std::make_unique<test::ScopedEnv>("CORVESSA_POP3_PORTS", ports.c_str());
  }

  // Stores the options through the running program's services, so each test calls StartProgram
  // first. Only the host is given here; the ports come from the variable set in SetUp.
  void SetMailbox(const std::string& user, const std::string& password) {
    ApplicationServices().SetProgramOptionString("POP3 Server", "127.0.0.1");
    ApplicationServices().SetProgramOptionString("POP3 Username", user);
    ApplicationServices().SetProgramOptionString("POP3 Password", password);
    ApplicationServices().SetProgramOptionString("Central Office POP3 Port Type", "None");
  }

  // Counts up so that each archive is built under its own path (zip1, zip2, ...) and several
  // batches in one test don't overwrite each other.
  std::string Zip(const test::TTestBatch& b) { return test::PythonZip(b, (Temp / ("zip" + std::to_string(++FZips)))); }

  std::unique_ptr<test::ScopedEnv> FPorts;
  int FZips = 0;
};

// Sends four mails through one run: a batch with financial rows and orders, a batch from an
// unknown store, a private mail and a batch with an alert. Everything that answers a dialog is set
// up before the action runs, because the import opens its dialogs from inside that call.
TEST_F(MailboxImportOnServer, StoreMailsBecomeBatchesFromTheImportBatchCentre) {
  AddStore("ST1", "Main St");
  StartProgram();
  const char* user = "user1";
  SetMailbox(user, kPassword);
  test::TTestBatch a;
  // All three rows name the category "Soda", so one answer in the match dialog has to serve for
  // all of them.
  a.Financials = {"2024-03-11\tSales\tSoda\t10\t\t10", "2024-03-12\tSales\tSoda\t11\t\t11",
                  "2024-03-13\tSales\tSoda\t12\t\t12"};
  a.Orders = {"C1\tAnn Lee\t\t\t\t\t\t\t\t2024-03-11\t19.99\tDelivery\t", "C2\tBo Ng\t\t\t\t\t\t\t\t\t\tPickup\t"};
  test::TTestBatch b;
  // No store with this code is added, which brings up the question that the script answers with
  // No.
  b.Store = "ZZ9";
  test::TTestBatch c;
  c.From = 18;
  c.To = 24;
  c.Alerts = {"1\tLow Stock\tCups running out"};
  Dovecot()->Deliver(user, "1001.M1P1.test", mailtest::StoreMail("st1@store.example", "Store Data", {Zip(a)}));
  Dovecot()->Deliver(user, "1002.M1P1.test", mailtest::StoreMail("zz9@store.example", "Store Data", {Zip(b)}));
  // Not a store mail: it must be neither imported nor removed.
  Dovecot()->Deliver(user, "1003.M1P1.test", "From: friend@x.example\r\nSubject: Hello\r\n\r\nhi\r\n");
  Dovecot()->Deliver(user, "1004.M1P1.test", mailtest::StoreMail("st1@store.example", "Store Data", {Zip(c)}));

  TDialogScript script;
  // The count includes ZZ9: a batch whose store was turned down is still received, and ends up as
  // Failed.
  script.Expect("Store Code: ZZ9", TDialogAnswer::No);
  script.Expect("3 batches were received", TDialogAnswer::Ok);
  // "Soda" is new to the head office: the match dialog opens over the running import window.
  bool matched = false;
  // Queued before the action starts, since Execute returns only after the run. The step returns
  // false for any other modal window and so keeps polling until the match dialog is on top; after
  // returning true it is not called again, so a second match dialog would find no answer.
  WhenModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformCategoryMatchEntry*>(modal);
    if (form == nullptr) return false;
    auto* window = dynamic_cast<TformImportData*>(form->parentWidget());
    EXPECT_NE(window, nullptr);
    if (window != nullptr) {
      EXPECT_EQ(window->windowTitle().toStdString(), "Import Data");
      EXPECT_EQ(window->labelStatus->text().toStdString(), "Importing financial data...");
      std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
      EXPECT_TRUE(GrabToPng(*window, std::string(NORVEX_HELPER_DIR) + "/snapshots/import_data_running.png"));
      EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*window),
                                  std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/import_data_running.txt"),
                "");
      // The window closes itself when the run ends, not before.
      window->reject();
      EXPECT_TRUE(window->isVisible());
    }
    const int index = form->cbCategory->findText(QStringLiteral("Beverages"));
    EXPECT_GE(index, 0);
    // Qt emits activated only for a choice made by the user, so the test emits it to have the form
    // react as it would to a click.
    emit form->cbCategory->activated(index);
    form->PressSave();
    matched = true;
    return true;
  });
  ApplicationServices().GoToCenter("Import Batch", "", "");
  TformListCenter* center = Center("Import Batch");
  ASSERT_NE(center, nullptr);
  center->CenterAction("Retrieve / Import Data...")->Execute();
  // Shows that both scripted dialogs really appeared; the next check does the same for the match
  // dialog.
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(matched);

  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Store Code", "Status", "Highlighted"}),
            (Texts{"ST1|Imported|False", "ZZ9|Failed|False", "ST1|Imported With Alerts|True"}));
  // Batch 2 is the ZZ9 mail, the second one delivered. Its refusal is recorded as an alert on the
  // batch itself.
  EXPECT_EQ(Alerts(2), (Texts{"Headquarters|Unrecognized Store Code|The store code was not recognized and user chose "
                              "not to add it to the system"}));
  // The one match made in the dialog was applied to all three "Soda" rows of batch 1.
  EXPECT_EQ(Rows(DataFolder(), "FinancialResults", {"Import Batch", "Product Category"}),
            (Texts{"1|Beverages", "1|Beverages", "1|Beverages"}));
  EXPECT_EQ(CountFor("CustomerOrder", 1), 2u);
  // The failed ZZ9 batch leaves the mailbox too, because it was recorded; three of the four mails
  // are gone.
  EXPECT_EQ(Dovecot()->MailCount(user), 1u);  // only "Hello"
  TformChildList& list = *center->MainListForm();
  // The test never refreshes the list itself, so three rows here mean that the centre picked up
  // the new batches.
  EXPECT_EQ(list.Model().rowCount(), 3);
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(list, std::string(NORVEX_HELPER_DIR) + "/snapshots/import_batch_list_after_import.png"));
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(list),
                              std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/import_batch_list_after_import.txt"),
            "");

  // A second run finds nothing new.
  script.Expect("There were no store batches waiting to be received", TDialogAnswer::Ok);
  center->CenterAction("Retrieve / Import Data...")->Execute();
  EXPECT_EQ(script.Pending(), 0u);
  // Still three: the second run added no batch and did not take "Hello" for one.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Number"}).size(), 3u);
}

// Covers two ways to stop before any mail is read: no mailbox settings at all, then settings that
// the server refuses. The first half must run before SetMailbox, which fills in the settings whose
// absence it checks.
TEST_F(MailboxImportOnServer, MissingSettingsOrAWrongPasswordImportNothing) {
  StartProgram();
  TDialogScript script;
  script.Expect("POP3 Mail Server settings are not setup.  \nGo to the Tools Center to add these settings.",
                TDialogAnswer::Ok);
  ImportData::Execute(Window.get(), "");
  EXPECT_EQ(script.Pending(), 0u);

  SetMailbox("user2", "wrong");
  // A batch with default contents waits in the mailbox, so the empty table and the count of 1
  // below show that the failed login left it alone.
  Dovecot()->Deliver("user2", "1001.M1P1.test", mailtest::StoreMail("st1@store.example", "Store Data", {Zip({})}));
  script.Expect("Username or password may be incorrect.", TDialogAnswer::Ok);
  ImportData::Execute(Window.get(), "");
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(Rows(DataFolder(), "ImportBatch", {"Number"}).empty());
  EXPECT_EQ(Dovecot()->MailCount("user2"), 1u);
}

// A refused batch keeps its mail and the pass goes on; the final box says how many stayed.
TEST_F(MailboxImportOnServer, ARefusedMailStaysAndTheNextImports) {
  AddStore("ST1", "Main St");
  StartProgram();
  const char* user = "user3";
  SetMailbox(user, kPassword);
  test::TTestBatch good;
  good.Financials = {"2024-03-11\tPaid Out\t\t\t\t5"};
  test::TTestBatch badDate = good;
  badDate.From = 18;
  badDate.To = 24;
  // Month 13 makes the date impossible, while the row is otherwise the same as in the good batch.
  badDate.Financials = {"2024-13-01\tPaid Out\t\t\t\t5"};
  test::TTestBatch longCode = good;
  // Copied from the good batch, so the eleven-character store code is the only difference.
  longCode.Store = "ABCDEFGHIJK";
  Dovecot()->Deliver(user, "1001.M1P1.test", mailtest::StoreMail("a@store.example", "Store Data", {Zip(good)}));
  Dovecot()->Deliver(user, "1002.M1P1.test", mailtest::StoreMail("b@store.example", "Store Data", {Zip(badDate)}));
  Dovecot()->Deliver(user, "1003.M1P1.test", mailtest::StoreMail("c@store.example", "Store Data", {Zip(longCode)}));
  TDialogScript script;
  script.Expect("1 batch was received\n\n2 message(s) could not be imported and were left in the mailbox.",
                TDialogAnswer::Ok);
  ImportData::Execute(Window.get(), "");
  EXPECT_EQ(script.Pending(), 0u);
  // The refused batches leave no row behind, not even a Failed one as the unknown store does in
  // the first test.
  EXPECT_EQ(Rows(DataFolder(), "ImportBatch", {"Store Code", "Status"}), (Texts{"ST1|Imported"}));
  EXPECT_EQ(Dovecot()->MailCount(user), 2u);
}

}  // namespace
}  // namespace norvex
