/*
 * Runs the data creator from its command-line words to its results, with a scripted server link,
 * importer and dialogs in place of the real ones. Tables and folders are real, but lie below a
 * temporary root. A test builds a creator through the fixture, starts it whole, at the database
 * step or at the import step, and then compares the recorded server calls, the log, the imports
 * and what is on disk. The fixture's state lasts for a whole test, so loops over cases must clear
 * what the previous case left. The last fixture adds the window, driven by button clicks and
 * compared with stored descriptions.
 */
#include "maintenance/morlish/data_creator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/table_component.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/file_test_support.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_dictionary.h"
#include "maintenance/morlish/data_creator_window.h"
#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// A server link that answers from a script: each call records the parameters it was sent ("name=value"),
// then either raises (the list left as sent, as a failed remote call leaves it) or answers "Result" alone.
class TScriptedServer : public IDataCreatorServer {
 public:
  // One call as the server saw it, copied as text because the live parameter list is overwritten
  // by the answer.
  struct TCall {
    std::string Procedure;
    std::vector<std::string> Params;
  };

  bool Connect(std::string& message, bool& isLocal) override {
    // Both outputs are filled in even when the result is false, since the creator logs the message
    // of a failed connection too.
    message = ConnectMessage;
    isLocal = Local;
    return Connected;
  }
  TNORVEXParams& Params() override { return FParams; }
  void Call(const std::string& procedure) override {
    // Recorded before the answer is looked up, so a call that fails still counts in Calls.
    TCall call{procedure, {}};
    for (int i = 0; i < FParams.Count(); ++i)
      call.Params.push_back(FParams.Items(i)->Name() + "=" + FParams.Items(i)->AsString());
    Calls.push_back(call);
    // A procedure without an entry and one with an empty answer both fail. The exception leaves
    // before Clear(), which keeps the parameters as they were sent.
    const auto answer = Answers.find(procedure);
    if (answer == Answers.end() || answer->second.empty())
      throw std::runtime_error("Server procedure " + procedure + " failed");
    // The answer replaces everything that was sent. It then stays in the list, so after RegApp
    // answers "1" the next call starts with "Result=1" unless the creator clears it.
    FParams.Clear();
    FParams.CreateParam(ftString, "Result")->SetAsString(answer->second);
  }

  // A new session: no parameters, no calls.
  void Reset() {
    // Answers and the connection settings are not touched; a test that changes them per case must
    // set them again itself.
    FParams.Clear();
    Calls.clear();
  }

  bool Connected = true;
  bool Local = true;
  std::string ConnectMessage = "Connected to LocalHost";
  // By default both steps succeed: "1" makes the creator log a fresh registration and go on to
  // SetupDB.
  std::map<std::string, std::string> Answers{{"RegApp", "1"}, {"SetupDB", "True"}};
  std::vector<TCall> Calls;

 private:
  TNORVEXParams FParams;
};

// Keeps the order and any repeats, so comparing the result also checks that nothing was called
// twice or out of turn.
std::vector<std::string> Procedures(const TScriptedServer& server) {
  std::vector<std::string> names;
  for (const auto& call : server.Calls) names.push_back(call.Procedure);
  return names;
}

class DataCreator : public ::testing::Test {
 protected:
  DataCreator() {
    Seams.Server = &Server;
    // Only records the request. No file is read or deleted, so a report written once is found
    // again by later runs. ImportAnswer is read at the time of the call and may be changed after
    // the creator is made.
    Seams.ImportReports = [this](const std::vector<std::string>& files, int32_t folder, bool deleteFiles) {
      Imports.push_back({files, folder});
      EXPECT_TRUE(deleteFiles);
      return ImportAnswer;
    };
  }

  // The seams are passed by value: replacing a member of Seams affects only creators made
  // afterwards.
  std::unique_ptr<TDataCreator> Make(const std::vector<std::string>& words) {
    return std::make_unique<TDataCreator>(TDataCreatorArguments::Parse(words), Seams);
  }

  // Where a data path given to the creator ends up on disk: "Data" becomes Corvessa/Data below the
  // temporary root.
  std::string DataFolder(const std::string& path) const { return Root.Path() + "/Corvessa/" + path; }
  std::string ImportFolder() const { return Root.Path() + "/Corvessa/Report Import"; }
  std::string SystemFolder() const { return Root.Path() + "/Corvessa/System Data"; }

  // Takes a folder path as the database name and asks without opening the table, so the check
  // itself does not hold it open for a later run.
  bool TableExists(const std::string& folder, const std::string& table) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(folder);
    t.SetTableName(table);
    return t.Exists();
  }

  // Makes the parent folders first, as an ofstream does not create them and would fail silently.
  // The content is arbitrary, because the scripted importer does not read it.
  void WriteFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "report";
  }

  TNORVEXRuntime Runtime;
  test::TTempDir Root;
  // Must stay declared after Root: members are initialised in declaration order and this one takes
  // Root's path.
  test::ScopedEnv RootVariable{"CORVESSA_ROOT", Root.Path().c_str()};
  TScriptedServer Server;
  TDataCreator::TSeams Seams;
  struct TImport {
    std::vector<std::string> Files;
    int32_t Folder;
  };
  std::vector<TImport> Imports;
  bool ImportAnswer = true;
  TDialogScript Script;
};

// Each case passes through RunDataCreator, so the server check, the choice between window and
// unattended work, and the steps of the mode are tested together.
TEST_F(DataCreator, TheCommandLineDecidesTheStepsTheWindowAndItsBoxes) {
  struct Case {
    std::vector<std::string> Words;
    // Empty for the window cases as well, because the callback below inspects the window without
    // starting the work.
    std::vector<std::string> Procedures;  // called on the server
    bool Tables;                          // the company tables made in Corvessa/Data
    bool Window;
    std::string Name, Path;  // the boxes when the window shows
    bool NameReadOnly;
  };
  // The work runs unattended only with the exact word "install" and a known path. With "install"
  // and "ZUL Data" but no path the window opens with the name filled in; "INSTALL" opens it even
  // with both given. "-n" supplies its own path, so "install", "-n" needs no more words, and "-N"
  // with "Other", "Other" still shows "ZUL Data" and "Data". A path without a name is dropped,
  // leaving both boxes empty.
  const std::vector<Case> cases = {
      {{"install", "", "ZUL Data", "Data"}, {"RegApp", "SetupDB"}, true, false, "", "", false},
      {{"install", "", "ZUL Data"}, {}, false, true, "ZUL Data", "", false},
      {{"install", "-n"}, {"RegApp", "SetupDB"}, false, false, "", "", false},
      {{"install", "import", "ZUL Data", "Data"}, {}, false, false, "", "", false},
      {{}, {}, false, true, "", "", false},
      {{"INSTALL", "", "ZUL Data", "Data"}, {}, false, true, "ZUL Data", "Data", false},
      {{"", "-N", "Other", "Other"}, {}, false, true, "ZUL Data", "Data", true},
      {{"", "", "", "Data"}, {}, false, true, "", "", false},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.Words) words += "[" + w + "]";
    SCOPED_TRACE(words);
    Server.Reset();
    // Tables left by an earlier case would otherwise make the check for "Staff" pass or fail
    // wrongly.
    std::filesystem::remove_all(DataFolder("Data"));
    auto creator = Make(c.Words);
    bool shown = false;
    // The callback plays the part of the modal window; its true means the window could be shown,
    // which keeps the status at 0.
    const int status = RunDataCreator(*creator, [&](TDataCreator& running) {
      shown = true;
      TformCreateNewDatabase window(running);
      EXPECT_EQ(window.height(), TformCreateNewDatabase::kHeight);
      EXPECT_EQ(window.DataNameBox()->text().toStdString(), c.Name);
      EXPECT_EQ(window.DataPathBox()->text().toStdString(), c.Path);
      EXPECT_EQ(window.DataNameBox()->isReadOnly(), c.NameReadOnly);
      EXPECT_EQ(window.DataNameBox()->styleSheet().contains("silver"), c.NameReadOnly);
      EXPECT_EQ(window.DataNameBox()->maxLength(), 30);
      EXPECT_FALSE(window.DataPathBox()->isReadOnly());
      if (c.NameReadOnly) {
        // focusWidget() names the child that would get the focus once the window is active, so it
        // works although the window is not shown here.
        EXPECT_EQ(window.focusWidget(), window.DataPathBox());
      }
      // isHidden() tells whether the widget itself was hidden. isVisible() would be false for
      // every child here, as their window is not on screen.
      EXPECT_TRUE(window.ViewLogButton()->isHidden());
      EXPECT_TRUE(window.LogMemo()->isHidden());
      return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, c.Window);
    EXPECT_EQ(Procedures(Server), c.Procedures);
    EXPECT_EQ(TableExists(DataFolder("Data"), "Staff"), c.Tables);
    // The report library is made wherever the work ran.
    EXPECT_EQ(TableExists(SystemFolder(), "ReportItem"), !c.Window) << "report library";
    // Removed so that the library found in the next case can only come from that case's own run.
    std::filesystem::remove_all(SystemFolder());
  }
  EXPECT_EQ(Script.Pending(), 0u);
}

// The "import" mode makes no server calls, so Calls stays empty for accepted input too. What tells
// the two outcomes apart is the system folder, which appears only when the work ran.
TEST_F(DataCreator, PathsBelowTheRootAndNamesOfOneFolderAreAcceptedOthersRefusedBeforeAnyCall) {
  struct Case {
    std::string Name, Path;
    const char* Refusal;  // null: accepted
  };
  // Both slashes separate folders, so "Company/2024" and "Company\2025" pass. Any ".." part is
  // refused, even in "a\..\b", which would still end below the root. Empty parts ("a//b", "Data/")
  // and "." are refused as well. A name must be free of separators, colons and control characters
  // such as the tab in "a<tab>b", and a blank name or path has its own message.
  const Case cases[] = {
      {"ZUL Data", "Data", nullptr},           {"ZUL Data", "Company/2024", nullptr},
      {"ZUL Data", "Company\\2025", nullptr},  {"ZUL Data", "../x", kBadPathError},
      {"ZUL Data", "/etc", kBadPathError},     {"ZUL Data", "c:\\x", kBadPathError},
      {"ZUL Data", "a\\..\\b", kBadPathError}, {"ZUL Data", "a//b", kBadPathError},
      {"ZUL Data", "Data/", kBadPathError},    {"ZUL Data", ".", kBadPathError},
      {"a/b", "Data", kBadNameError},          {"a:b", "Data", kBadNameError},
      {"a\\b", "Data", kBadNameError},         {"a\tb", "Data", kBadNameError},
      {"", "Data", kBlankFieldsError},         {"ZUL Data", "", kBlankFieldsError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + " in " + c.Path);
    Server.Calls.clear();
    Imports.clear();
    auto creator = Make({"install", "import"});
    // The expected dialog has to be scripted before the run that shows it; accepted cases expect
    // none.
    if (c.Refusal != nullptr) Script.Expect(c.Refusal, TDialogAnswer::Ok);
    EXPECT_EQ(creator->CreateNewDatabase(c.Name, c.Path), c.Refusal == nullptr);
    EXPECT_EQ(creator->Failed(), c.Refusal != nullptr);
    EXPECT_EQ(Script.Pending(), 0u);
    EXPECT_TRUE(Server.Calls.empty());
    EXPECT_EQ(std::filesystem::exists(SystemFolder()), c.Refusal == nullptr);
    std::filesystem::remove_all(SystemFolder());
  }
  // The folder the server would make and the one made here are the same, below the root.
  auto creator = Make({"install", "", "ZUL Data", "Company/2024"});
  // Without a mode word the company tables are made too, here in a folder two levels below the
  // root.
  EXPECT_TRUE(creator->CreateNewDatabase("ZUL Data", "Company/2024"));
  EXPECT_TRUE(TableExists(DataFolder("Company/2024"), "Staff"));
}

TEST_F(DataCreator, TheRegistrationsAnswerDecidesTheLogAndTheSetUpTablesAndReportsFollowAlways) {
  struct Case {
    std::string Answer;  // empty: the call fails
    std::vector<std::string> Log;
    bool SetUp;
  };
  // Only "1" and "3" lead on to SetupDB: a registration that already exists is as good as a new
  // one. An unlisted answer such as "7" stops the set-up without a log line, while the empty
  // answer makes the call raise and its message is logged.
  const Case cases[] = {
      {"0", {"Remote call to register application ZUL failed"}, false},
      {"1", {"ZUL was registered."}, true},
      {"2", {"Cannot create applicaton registry"}, false},
      {"3", {"Application is already registered"}, true},
      {"7", {}, false},
      {"", {"Server procedure RegApp failed"}, false},
  };
  // Written once for all the cases, which works because the scripted importer leaves the file in
  // place.
  WriteFile(ImportFolder() + "/Sales.rtm");
  for (const Case& c : cases) {
    SCOPED_TRACE("RegApp answers " + c.Answer);
    Server.Reset();
    Imports.clear();
    // Set after Reset(), which does not restore the answers of the previous case.
    Server.Answers["RegApp"] = c.Answer;
    std::filesystem::remove_all(DataFolder("Data"));
    auto creator = Make({"install", "", "ZUL Data", "Data"});
    EXPECT_TRUE(creator->CreateNewDatabase("ZUL Data", "Data"));
    std::vector<std::string> expectedLog = c.Log;
    // The import is the last step to log, and it runs whatever the registration answered.
    expectedLog.push_back("1 reports were imported");
    EXPECT_EQ(creator->Log(), expectedLog);

    ASSERT_GE(Server.Calls.size(), 1u);
    // The whole list is compared, so an extra parameter or another order fails. Reset() emptied
    // the list, which is why no earlier "Result" leads here.
    EXPECT_EQ(
        Server.Calls[0].Params,
        (std::vector<std::string>{"Code=ZUL", "Description=Corvessa Headquarters",
                                  "Root Directory=c:\\Corvessa", "Backup Directory=Backup",
                                  "System Data Directory=System Data", "Sample Data Directory=Sample Data"}));
    // Stops the test on a wrong count, since the block below reads the second call by index.
    ASSERT_EQ(Server.Calls.size(), c.SetUp ? 2u : 1u);
    if (c.SetUp) {
      // The answer of the registration rides along in front of the set-up's own parameters.
      EXPECT_EQ(Server.Calls[1].Procedure, "SetupDB");
      EXPECT_EQ(Server.Calls[1].Params, (std::vector<std::string>{"Result=" + c.Answer, "Code=ZUL",
                                                                  "Description=Corvessa Headquarters Data",
                                                                  "DataName=ZUL Data", "Directory=Data"}));
    }
    EXPECT_TRUE(TableExists(DataFolder("Data"), "Staff"));
    ASSERT_EQ(Imports.size(), 1u);
    EXPECT_EQ(Imports[0].Files, std::vector<std::string>{ImportFolder() + "/Sales.rtm"});
  }
}

// A failed server call is logged and does not count as a failure of the run. The callback returns
// false, which would turn the status into 1, so the 0 also shows that no window was asked for.
TEST_F(DataCreator, AFailedSetUpIsLoggedAndTheWorkGoesOn) {
  Server.Answers["SetupDB"] = "";
  auto creator = Make({"install", "-n"});
  EXPECT_EQ(RunDataCreator(*creator, [](TDataCreator&) { return false; }), 0);
  // The connection message comes first because RunDataCreator checks the server before the work;
  // tests that call CreateNewDatabase directly do not have this line.
  EXPECT_EQ(creator->Log(), (std::vector<std::string>{"Connected to LocalHost", "ZUL was registered.",
                                                      "Server procedure SetupDB failed"}));
}

TEST_F(DataCreator, AServerNotOnThisComputerGetsTheWarningOnly) {
  struct Case {
    bool Connected, Local;
    std::string Message;
  };
  // Being connected and being local are both required: each case breaks one or both, and all end
  // with the same warning.
  const Case cases[] = {{true, false, "Connected to Elsewhere"},
                        {false, false, "No Data Servers were selected."},
                        {false, true, "Connection refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    Server.Connected = c.Connected;
    Server.Local = c.Local;
    Server.ConnectMessage = c.Message;
    // A script of its own for each case, so that Shown() holds just the one warning of that case.
    TDialogScript script;
    script.Expect(kNotLocalWarning, TDialogAnswer::Ok);
    auto creator = Make({"install", "", "ZUL Data", "Data"});
    bool shown = false;
    // The assignment inside the lambda both notes that the window was asked for and answers true,
    // so the status of 1 can only come from the server check.
    EXPECT_EQ(RunDataCreator(*creator, [&](TDataCreator&) { return shown = true; }), 1);
    EXPECT_FALSE(shown);
    EXPECT_EQ(creator->Log(), std::vector<std::string>{c.Message});
    EXPECT_TRUE(Server.Calls.empty());
    EXPECT_FALSE(std::filesystem::exists(Root.Path() + "/Corvessa"));
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Warning);
  }
}

TEST_F(DataCreator, WaitingReportFilesAreListedByNameAndImportedIntoTheirFoldersElseMyReports) {
  // The extension counts in any letter case, and a leading dot does not exclude a file.
  // "notes.txt" and "a.rtm.bak" are left out because their last extension differs.
  WriteFile(ImportFolder() + "/b.RTM");
  WriteFile(ImportFolder() + "/.hidden.rtm");
  WriteFile(ImportFolder() + "/a.rtm");
  WriteFile(ImportFolder() + "/notes.txt");
  WriteFile(ImportFolder() + "/a.rtm.bak");
  // A directory with a matching name must not be listed.
  std::filesystem::create_directories(ImportFolder() + "/folder.rtm");
  WriteFile(Root.Path() + "/elsewhere/c.rtm");
  // A link to an existing file counts and is listed under the link's own path; the dangling link
  // "d.rtm" on the next line is skipped.
  std::filesystem::create_symlink(Root.Path() + "/elsewhere/c.rtm", ImportFolder() + "/c.rtm");
  std::filesystem::create_symlink(Root.Path() + "/missing.rtm", ImportFolder() + "/d.rtm");

  auto creator = Make({"install", "import"});
  creator->ImportNewReports();
  ASSERT_EQ(Imports.size(), 1u);
  const std::string f = ImportFolder() + "/";
  // In name order by character code: "." comes before "a", so the hidden file leads, whatever
  // order the directory is read in.
  EXPECT_EQ(Imports[0].Files,
            (std::vector<std::string>{f + ".hidden.rtm", f + "a.rtm", f + "b.RTM", f + "c.rtm"}));
  EXPECT_EQ(creator->Log(), std::vector<std::string>{"4 reports were imported"});

  // "My Reports" of the library the import made, by number.
  TNORVEXTable folders(nullptr);
  folders.SetDatabaseName(SystemFolder());
  folders.SetTableName("ReportFolder");
  folders.Open();
  // Zero means not found; the check after the loop rejects it.
  int32_t myReports = 0;
  for (folders.First(); !folders.Eof(); folders.Next())
    if (folders.FieldByName("Name")->AsString() == "My Reports")
      myReports = folders.FieldByName("Number")->AsInteger();
  EXPECT_NE(myReports, 0);
  // The number must differ from 6, or this test could not tell the folder found by name from the
  // folder numbered 6 expected in the second run.
  EXPECT_NE(myReports, 6);
  EXPECT_EQ(Imports[0].Folder, myReports);

  // A library with a folder numbered 6 falls back to it; an import that brings nothing logs nothing.
  while (folders.RecordCount() < 6) {
    // Fills the library up to six folders. Only the name and parent are set, so the expected 6
    // relies on the table numbering the new records.
    folders.Append();
    folders.FieldByName("Name")->SetAsString("Folder " + std::to_string(folders.RecordCount() + 1));
    folders.FieldByName("Parent Number")->SetAsInteger(0);
    folders.Post();
  }
  // Closed before the next run, which works on the same library.
  folders.Close();
  ImportAnswer = false;
  auto again = Make({"install", "import"});
  again->ImportNewReports();
  ASSERT_EQ(Imports.size(), 2u);
  EXPECT_EQ(Imports[1].Folder, 6);
  EXPECT_TRUE(again->Log().empty());

  // An empty folder calls no import at all.
  std::filesystem::remove_all(ImportFolder());
  Make({"install", "import"})->ImportNewReports();
  EXPECT_EQ(Imports.size(), 2u);
}

TEST_F(DataCreator, TheSetUpDescribesTheListColumnsAndTheCompanyTablesAndKeepsAnExistingFieldTablesRows) {
  // Each row of DataField with its columns, in natural order.
  auto fieldRows = [this] {
    TNORVEXTable fields(nullptr);
    fields.SetDatabaseName(SystemFolder());
    fields.SetTableName("DataField");
    fields.Open();
    std::vector<std::string> rows;
    for (fields.First(); !fields.Eof(); fields.Next()) {
      std::string row;
      // Every value is followed by "|", so a whole value can be searched for as "|value|" except
      // in the first column.
      for (int i = 0; i < fields.FieldCount(); ++i) row += fields.Fields(i)->AsString() + "|";
      rows.push_back(row);
    }
    fields.Close();
    return rows;
  };
  // Cuts the row before its second "|", leaving table and field: "ReportItem|Number|..." gives
  // "ReportItem|Number". That pair identifies a row whatever its other columns hold.
  auto tableAndField = [](const std::string& row) { return row.substr(0, row.find('|', row.find('|') + 1)); };

  // The "import" mode is enough to make the DataField table, and with no report files waiting the
  // importer is not called.
  Make({"install", "import"})->ImportNewReports();
  const std::vector<std::string> made = fieldRows();
  // The lists' columns first, in the lists' order; then the other fields of the company tables.
  ASSERT_GT(made.size(), ListFieldRows().size());
  for (size_t i = 0; i < ListFieldRows().size(); ++i)
    EXPECT_EQ(tableAndField(made[i]), ListFieldRows()[i].Table + "|" + ListFieldRows()[i].Field);
  std::set<std::string> described;
  for (const std::string& row : made) described.insert(tableAndField(row));
  // A set drops duplicates, so equal sizes prove that no table and field pair is described twice.
  EXPECT_EQ(described.size(), made.size());
  for (const TListFieldRow& row : ReportDictionaryFields()) EXPECT_EQ(described.count(row.Table + "|" + row.Field), 1u);
  std::vector<std::string> reportFields;
  for (const std::string& row : made)
    if (row.rfind("ReportItem|", 0) == 0) reportFields.push_back(tableAndField(row));
  // The remaining fields of a table follow in a fixed order, of which the first four are checked.
  EXPECT_EQ(std::vector<std::string>(reportFields.begin(), reportFields.begin() + 4),
            (std::vector<std::string>{"ReportItem|Number", "ReportItem|Name", "ReportItem|Folder Number",
                                      "ReportItem|Favorite"}));
  EXPECT_TRUE(TableExists(SystemFolder(), "ReportItem"));

  // A second run, after the administrator renamed the first row's column and removed a row: the renamed row
  // stays, the removed one is added again at the end.
  std::string removed;
  {
    TNORVEXTable fields(nullptr);
    fields.SetDatabaseName(SystemFolder());
    fields.SetTableName("DataField");
    fields.Open();
    fields.First();
    fields.Edit();
    // Changes the alias but not the table and field names, so the second run can still match the
    // row to its field.
    fields.FieldByName("Field Alias")->SetAsString("Store Number");
    fields.Post();
    // Moves from the first row to the eleventh, away from the edited one. Its names must be read
    // before Delete(), after which the cursor no longer stands on it.
    fields.MoveBy(10);
    removed = fields.FieldByName("Table Name")->AsString() + "|" + fields.FieldByName("Field Name")->AsString();
    fields.Delete();
    fields.Close();
  }
  // Taken after the edit, so the comparison below covers the renamed row and all other rows that
  // must survive unchanged.
  const std::vector<std::string> edited = fieldRows();
  Make({"install", "", "ZUL Data", "Data"})->CreateNewDatabase("ZUL Data", "Data");
  const std::vector<std::string> again = fieldRows();
  // Exactly one row more: the deleted one came back and nothing was added twice.
  ASSERT_EQ(again.size(), edited.size() + 1);
  EXPECT_EQ(std::vector<std::string>(again.begin(), again.end() - 1), edited);
  EXPECT_EQ(tableAndField(again.back()), removed);
  EXPECT_NE(again.front().find("|Store Number|"), std::string::npos) << again.front();
}

TEST_F(DataCreator, AnErrorOfTheImportEndsTheWorkShownAndFailed) {
  WriteFile(ImportFolder() + "/a.rtm");
  // Replaced before Make, which copies the seams into the creator. Unlike a failed server call, an
  // exception from the importer is not just logged: it ends the work, is shown as an error and
  // gives the status 1.
  Seams.ImportReports = [](const std::vector<std::string>&, int32_t, bool) -> bool {
    throw std::runtime_error("Report file damaged");
  };
  Script.Expect("Report file damaged", TDialogAnswer::Ok);
  auto creator = Make({"install", "", "ZUL Data", "Data"});
  EXPECT_EQ(RunDataCreator(*creator, [](TDataCreator&) { return false; }), 1);
  EXPECT_EQ(Script.Pending(), 0u);
  EXPECT_EQ(Script.Shown().back().Kind, TDialogKind::Error);
}

// A company table held open elsewhere (the head-office program's, through the server) stops the run with a
// message that says so and what to do.
TEST_F(DataCreator, ATableOpenElsewhereIsNamedWithWhatToDo) {
  auto first = Make({"install", "", "ZUL Data", "Data"});
  // The first run has to succeed, because it makes the table that is then held open.
  ASSERT_TRUE(first->CreateNewDatabase("ZUL Data", "Data"));
  TNORVEXTable held(nullptr);
  held.SetDatabaseName(DataFolder("Data"));
  held.SetTableName("CustomerOrder");
  // Stays open throughout the second run; the refusal depends on it.
  held.Open();
  const std::string message =
      "The table \"CustomerOrder\" is open in another program, such as the head-office program (through the "
      "database server). Close that program first, then try again.";
  Script.Expect(message, TDialogAnswer::Ok);
  auto again = Make({"install", "", "ZUL Data", "Data"});
  EXPECT_FALSE(again->CreateNewDatabase("ZUL Data", "Data"));
  EXPECT_EQ(Script.Pending(), 0u);
  held.Close();
}

class DataCreatorWindow : public DataCreator {
 protected:
  // Compares a text description of the widget tree with the stored one, an empty result meaning
  // that they match. The picture is only saved for viewing and is not compared.
  void Snapshot(TformCreateNewDatabase& window, const std::string& name) {
    EXPECT_EQ(
        CompareWithGolden(DescribeWidgetTree(window),
                          std::string(NORVEX_SOURCE_DIR) + "/maintenance/morlish/testdata/" + name + ".txt"),
        "");
    // The folder must exist before the picture is saved into it.
    std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
    EXPECT_TRUE(GrabToPng(window, std::string(NORVEX_HELPER_DIR) + "/snapshots/" + name + ".png"));
  }
};

TEST_F(DataCreatorWindow, BlankFieldsAreRefusedThenTheWorkRunsOnceAndTheLogShowsAt410) {
  auto creator = Make({});
  // Called directly because this test bypasses RunDataCreator. It also puts the connection message
  // into the log that the memo shows later.
  ASSERT_TRUE(creator->CheckServerIsLocal());
  // The window works on the creator by reference, so the creator has to outlive it.
  TformCreateNewDatabase window(*creator);
  window.show();
  Snapshot(window, "create_new_database");

  Script.Expect(kBlankFieldsError, TDialogAnswer::Ok);
  // click() runs the button's handler before it returns, so the dialog must be scripted beforehand
  // and the results can be checked at once.
  window.CreateButton()->click();
  EXPECT_EQ(Script.Pending(), 0u);
  // After a refusal the button stays, so the user can correct the boxes and try again; only a
  // finished run hides it.
  EXPECT_FALSE(window.CreateButton()->isHidden());
  EXPECT_TRUE(Server.Calls.empty());

  window.DataNameBox()->setText("ZUL Data");
  window.DataPathBox()->setText("Data");
  window.CreateButton()->click();
  EXPECT_EQ(Procedures(Server), (std::vector<std::string>{"RegApp", "SetupDB"}));
  EXPECT_TRUE(TableExists(DataFolder("Data"), "Staff"));
  EXPECT_TRUE(window.CreateButton()->isHidden());
  // The same button serves as Cancel before the work and as Close after it.
  EXPECT_EQ(window.CancelButton()->text().toStdString(), "Close");
  EXPECT_FALSE(window.ViewLogButton()->isHidden());
  EXPECT_TRUE(window.DataPathBox()->isReadOnly());
  EXPECT_TRUE(window.DataPathBox()->styleSheet().contains("silver"));
  // Finishing the work does not enlarge the window; the log space appears only when the log is
  // asked for.
  EXPECT_EQ(window.height(), TformCreateNewDatabase::kHeight);

  window.ViewLogButton()->click();
  EXPECT_EQ(window.height(), TformCreateNewDatabase::kHeightWithLog);
  EXPECT_TRUE(window.ViewLogButton()->isHidden());
  EXPECT_FALSE(window.LogMemo()->isHidden());
  EXPECT_EQ(window.LogMemo()->toPlainText().toStdString(), "Connected to LocalHost\nZUL was registered.");
  Snapshot(window, "create_new_database_log");

  // Still the Cancel button, now labelled "Close"; clicking it must take the window off the
  // screen.
  window.CancelButton()->click();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace norvex
