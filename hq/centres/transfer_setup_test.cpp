// The data transfer setup on a real server: what Save writes, in which order, and where the password never goes.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include <filesystem>

#include "hq/center_home.h"
#include "hq/centres/center_tools.h"
#include "hq/centres/centre_test_support.h"
#include "hq/centres/transfer_setup.h"
#include "hq/ui/help_topics.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// The program's data module with every option write noted by name (never by value) on the way through.
class TOptionRecorder : public IHQDataModule {
 public:
  // Holds only a reference to the wrapped module, which must therefore outlive the recorder. Reads
  // are passed straight through; only the setters below leave a trace.
  explicit TOptionRecorder(IHQDataModule& data) : FData(data) {}
  bool StartDataModule() override { return FData.StartDataModule(); }
  TNORVEXDatabase* AppDatabase() override { return FData.AppDatabase(); }
  TNORVEXDatabase* SystemDatabase() override { return FData.SystemDatabase(); }
  std::string ServerName() override { return FData.ServerName(); }
  TNORVEXDateTime GetServerDateTime() override { return FData.GetServerDateTime(); }
  bool GetAppOptionBoolean(const std::string& name, bool defaultValue) override {
    return FData.GetAppOptionBoolean(name, defaultValue);
  }
  double GetAppOptionCurrency(const std::string& name) override { return FData.GetAppOptionCurrency(name); }
  int32_t GetAppOptionInteger(const std::string& name) override { return FData.GetAppOptionInteger(name); }
  std::string GetAppOptionString(const std::string& name) override { return FData.GetAppOptionString(name); }
  TNORVEXDateTime GetAppOptionDateTime(const std::string& name) override { return FData.GetAppOptionDateTime(name); }
  void SetAppOptionBoolean(const std::string& name, bool value) override {
    // The name is noted before the call is passed on, so a write that throws still appears in the
    // list. The other setters keep the same order.
    Written.push_back(name);
    FData.SetAppOptionBoolean(name, value);
  }
  void SetAppOptionCurrency(const std::string& name, double value) override {
    Written.push_back(name);
    FData.SetAppOptionCurrency(name, value);
  }
  void SetAppOptionInteger(const std::string& name, int32_t value) override {
    Written.push_back(name);
    FData.SetAppOptionInteger(name, value);
  }
  void SetAppOptionString(const std::string& name, const std::string& value) override {
    Written.push_back(name);
    FData.SetAppOptionString(name, value);
  }
  void SetAppOptionDateTime(const std::string& name, const TNORVEXDateTime& value) override {
    Written.push_back(name);
    FData.SetAppOptionDateTime(name, value);
  }
  bool CanUserDoOperation(int operation) override { return FData.CanUserDoOperation(operation); }
  std::string LoggedInUserName() override { return FData.LoggedInUserName(); }

  // Names in call order, with repeats kept. A test clears the list before each step it measures,
  // so what it compares belongs to that step alone.
  std::vector<std::string> Written;

 private:
  IHQDataModule& FData;
};

// Compared as a whole vector, so a missing, extra, repeated or reordered write fails the test.
const std::vector<std::string> kAllFive = {"Central Office Email", "POP3 Server", "POP3 Username", "POP3 Password",
                                           "Central Office POP3 Port Type"};
// Never printed: every comparison with it is a plain true/false.
const std::string kPassword = "Wq7-tern!58";

// Puts the recorder between the program and its data module for one test, drives the modal dialog
// from outside, and reads results back from the table itself.
class TransferSetupOnServer : public test::CentresOnServer {
 protected:
  void StartRecording() {
    StartProgram();
    // Built after StartProgram because it wraps *Module. From the next line on, the program's
    // option calls that go through the services pass through the recorder.
    Recorder = std::make_unique<TOptionRecorder>(*Module);
    ApplicationServices().SetDataModule(Recorder.get());
  }
  void TearDown() override {
    // The services were given a plain pointer to the recorder, so the real module goes back before
    // the base class tears down and before the Recorder member is destroyed. Recorder is null in a
    // test that did not call StartRecording.
    if (Recorder) ApplicationServices().SetDataModule(Module.get());
    CentresOnServer::TearDown();
  }

  // Opens the dialog, runs the step on it and returns once it has closed.
  static void WithDialog(const std::function<void(TformTransferSetup&)>& step) {
    // Registered before Execute, which shows the dialog modally and does not return until it has
    // closed.
    DriveNextModal([&](QWidget* modal) {
      auto* form = dynamic_cast<TformTransferSetup*>(modal);
      ASSERT_NE(form, nullptr);
      step(*form);
      // A step may leave the form open, as a refused Save does. Cancel then ends the modal loop
      // without writing anything, so the recorded list still shows only what the step did.
      if (form->isVisible()) form->btnCancel->click();
    });
    TransferSetup::Execute(nullptr);
  }

  // The option's stored value, read from ProgramOptions (not through the program).
  std::string Stored(const std::string& name) {
    // Each row is read as "Property|Value". The bar is part of the prefix searched for, so a name
    // that merely begins another option's name cannot match, and the value keeps any bars of its
    // own.
    for (const std::string& row : Rows(DataFolder(), "ProgramOptions", {"Property", "Value"}))
      if (row.rfind(name + "|", 0) == 0) return row.substr(name.size() + 1);
    // A marker instead of a blank value, so an option without a row can be told from one stored
    // blank.
    return "<missing>";
  }

  static void Fill(TformTransferSetup& form, const char* email, const char* server, const char* user,
                   const std::string& password, const std::string& confirm) {
    // Both password boxes are overwritten along with the rest, so what the dialog filled in from
    // the stored options does not reach the check. The port type is left as the dialog set it.
    form.editCentralOfficeEmail->setText(QString::fromLatin1(email));
    form.editPOP3Server->setText(QString::fromLatin1(server));
    form.editPOP3Username->setText(QString::fromLatin1(user));
    form.editPOP3Password->setText(QString::fromStdString(password));
    form.editConfirmPassword->setText(QString::fromStdString(confirm));
  }

  std::unique_ptr<TOptionRecorder> Recorder;
};

TEST_F(TransferSetupOnServer, SaveWritesTheFiveOptionsInOrderAndReopeningKeepsThePassword) {
  StartRecording();
  // The link on the tools page opens the dialog.
  ApplicationServices().GoToCenter("Tools", "", "");
  // Set inside the callback and asserted after it: if the link opened no dialog, the expectations
  // in the callback would not run, and this flag is what makes the test fail.
  bool opened = false;
  DriveNextModal([&](QWidget* modal) {
    auto* form = dynamic_cast<TformTransferSetup*>(modal);
    ASSERT_NE(form, nullptr);
    opened = true;
    EXPECT_EQ(form->windowTitle().toStdString(), "Data Transfer Setup");
    EXPECT_EQ(form->property("helpContext").toInt(), 1616);
    // The dialog is expected to start on the non-encrypted choice, so picking SSL below is a real
    // change that the stored value can prove.
    EXPECT_TRUE(form->rbNonEncrypted->isChecked());
    EXPECT_TRUE(form->btnSave->isDefault());
    Fill(*form, "hq@quill.example", "pop.quill.example", "hqbox", kPassword, kPassword);
    form->rbSSL->setChecked(true);
    form->PressSave();
    EXPECT_FALSE(form->isVisible());
  });
  for (ICustomCenterPlugin* plugin : ApplicationServices().AppCenters())
    if (auto* tools = dynamic_cast<TformCenterTools*>(plugin))
      dynamic_cast<TformToolsPage*>(tools->ChildForms().front().data())
          ->LinkClicked(QUrl(QStringLiteral("~Tools`transfersetup")));
  // Gives work queued by the link a chance to run before the flag is checked.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_TRUE(opened);
  EXPECT_EQ(Recorder->Written, kAllFive);
  EXPECT_EQ(Stored("Central Office Email"), "hq@quill.example");
  EXPECT_EQ(Stored("POP3 Server"), "pop.quill.example");
  EXPECT_EQ(Stored("POP3 Username"), "hqbox");
  EXPECT_TRUE(Stored("POP3 Password") == kPassword);
  EXPECT_EQ(Stored("Central Office POP3 Port Type"), "SSL");

  // Reopened: both boxes masked and filled; the structure shows stars only; Save keeps the password.
  Recorder->Written.clear();
  WithDialog([&](TformTransferSetup& form) {
    EXPECT_TRUE(form.rbSSL->isChecked());
    for (QLineEdit* box : {form.editPOP3Password, form.editConfirmPassword}) {
      EXPECT_EQ(box->echoMode(), QLineEdit::Password);
      EXPECT_TRUE(box->text().toStdString() == kPassword);
      // One star for each character: the password has 11, so 11 stars are expected.
      EXPECT_EQ(box->displayText().toStdString(), std::string(kPassword.size(), '*'));
    }
    const std::string tree = DescribeWidgetTree(form);
    EXPECT_TRUE(tree.find(kPassword) == std::string::npos) << "the structure shows the password";
    EXPECT_EQ(CompareWithGolden(tree, std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/transfer_setup.txt"), "");
    // The folder must exist before the picture is written; one that is already there is no error.
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(form, std::string(NORVEX_HELPER_DIR) + "/snapshots/transfer_setup.png"));
    // Nor can it be copied out of a box.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard was seeded with "before", so finding that text unchanged shows that copy() put
    // nothing there. QLineEdit copies only in its normal echo mode.
    form.editPOP3Password->selectAll();
    form.editPOP3Password->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
    std::vector<int> topics;
    // The handler refers to the local list, so it is removed again before this step returns.
    SetHelpTopicHandler([&](int topic) { topics.push_back(topic); });
    form.btnHelp->click();
    SetHelpTopicHandler(nullptr);
    EXPECT_EQ(topics, std::vector<int>{1616});
    // Only the port type is changed. Save must accept the two boxes as the dialog filled them and
    // write all five options again, not just the changed one.
    form.rbNonEncrypted->setChecked(true);
    form.PressSave();
  });
  EXPECT_EQ(Recorder->Written, kAllFive);
  EXPECT_TRUE(Stored("POP3 Password") == kPassword);
  EXPECT_EQ(Stored("Central Office POP3 Port Type"), "None");
  // Runs after both saves, so it covers the audit rows of the first storing of the password and of
  // its rewriting.
  for (const std::string& row : Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description"}))
    EXPECT_TRUE(row.find(kPassword) == std::string::npos) << "an audit row holds the password";
}

TEST_F(TransferSetupOnServer, TheChecksOfSave) {
  StartRecording();
  // One run of Save: the server and the two password texts typed in, the warnings expected in
  // order, and whether the options are written and the dialog closes.
  struct Case {
    const char* what;
    const char* server;
    std::string password, confirm;
    std::vector<const char*> warnings;
    bool saved;
  };
  // In the first case the texts differ only in the last character, 58 against 59, which is enough
  // for one warning, no writes and an open dialog. The empty server also gives a warning, yet that
  // case is saved.
  const Case cases[] = {
      {"mismatch", "pop.example", kPassword, "Wq7-tern!59",
       {"The Password and Confirm Password do no match.  Please re-enter them."}, false},
      {"a password with an empty confirm box", "pop.example", kPassword, "",
       {"The Password and Confirm Password do no match.  Please re-enter them."}, false},
      {"no password, no confirm", "pop.example", "", "", {}, true},
      {"an empty server", "", "", "",
       {"If the POP3 Server is blank data cannot be received from remote locations."}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder->Written.clear();
    TDialogScript script;
    // The answers are queued before the dialog opens, since PressSave shows its warnings while it
    // runs. Pending() being 0 afterwards proves that each expected warning really came up.
    for (const char* warning : c.warnings) script.Expect(warning, TDialogAnswer::Ok);
    bool stayed = false;
    WithDialog([&](TformTransferSetup& form) {
      Fill(form, "hq@quill.example", c.server, "hqbox", c.password, c.confirm);
      form.PressSave();
      // Read before WithDialog closes a form that is still open; afterwards a refused save would
      // look like a successful one.
      stayed = form.isVisible();
    });
    EXPECT_EQ(script.Pending(), 0u);
    for (const auto& shown : script.Shown()) EXPECT_EQ(shown.Kind, TDialogKind::Warning);
    EXPECT_EQ(stayed, !c.saved);
    // A refused save must leave the list empty, not partly filled, so the password check has to
    // come before the first write.
    EXPECT_EQ(Recorder->Written, c.saved ? kAllFive : std::vector<std::string>{});
    if (c.saved) {
      EXPECT_EQ(Stored("POP3 Server"), c.server);
    }
  }
  EXPECT_EQ(Stored("POP3 Password"), "");

  // Cancel, and closing the window, save nothing.
  for (bool byCancel : {true, false}) {
    Recorder->Written.clear();
    WithDialog([&](TformTransferSetup& form) {
      Fill(form, "other@quill.example", "pop.other", "x", "", "");
      // The first pass presses the button and the second closes the window, so both ways out are
      // held to the same rule.
      if (byCancel) form.btnCancel->click();
      else form.close();
    });
    EXPECT_TRUE(Recorder->Written.empty());
  }
  EXPECT_EQ(Stored("Central Office Email"), "hq@quill.example");
}

}  // namespace
}  // namespace norvex
