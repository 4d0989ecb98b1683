/*
 * Tests the data module, first its pure functions and then the whole module against a database
 * server. The fixtures build on one another: DataModuleOnServer makes modules whose clock only
 * records, DataModuleOpen keeps one connected, and DataModuleUpdate controls the rows of
 * Installables. Tests replace single seams to stand in for the clock, the launcher or the server
 * search, and a TDialogScript answers the dialogs. A module must be gone before the next one is
 * made, because they all use the session name "RemoteSession". Results are mostly read back from
 * the server's folders and not through the module.
 */
#include "hq/data_module_main.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_error.h"
#include "hq/findserver/discovery_search.h"
#include "hq/head_office_test_support.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

TNORVEXDateTime Moment(int year, int month, int day, int hour, int minute, int second, int msec) {
  TNORVEXDateTime moment;
  TryEncodeDate(year, month, day, moment.Date);
  TryEncodeTime(hour, minute, second, msec, moment.Time);
  return moment;
}

TEST(DataModuleClock, TheClockGetsTheServersSecondPlusOne) {
  struct Case {
    TNORVEXDateTime server, clock;
  };
  // The cases cover a part second that carries into the next minute, an exact second that still
  // moves on by one, the end of a year, and 28 February in a leap year, which must lead to the
  // 29th.
  const Case cases[] = {
      {Moment(2024, 3, 15, 10, 15, 59, 700), Moment(2024, 3, 15, 10, 16, 0, 0)},
      {Moment(2024, 3, 15, 10, 15, 58, 0), Moment(2024, 3, 15, 10, 15, 59, 0)},
      {Moment(2024, 12, 31, 23, 59, 59, 999), Moment(2025, 1, 1, 0, 0, 0, 0)},
      {Moment(2024, 2, 28, 23, 59, 59, 1), Moment(2024, 2, 29, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.server.Date) + " " + std::to_string(c.server.Time));
    EXPECT_EQ(ClockTimeForServerTime(c.server), c.clock);
  }
}

TEST(DataModuleAudit, KindsHaveTheirWords) {
  // The position in the list is the enum value, so the order matters. Index 6 lies just past the
  // last kind and must give "Unknown", as must -1.
  const char* const words[] = {"Change", "Delete", "Access", "Override", "Void", "Discard", "Unknown"};
  for (int kind = 0; kind <= 6; ++kind) EXPECT_EQ(AuditTypeWord(kind), words[kind]) << kind;
  EXPECT_EQ(AuditTypeWord(-1), "Unknown");
}

TEST(DataModuleAudit, APostErrorNamesItsKind) {
  struct Case {
    uint16_t code;
    const char* prefix;
  };
  // 10258 is a code the audit message has no prefix for, so it checks that the plain text stands
  // alone.
  const Case cases[] = {{9729, "Duplicate Key: "}, {8961, "Header Corrupt: "}, {8962, "File Corrupt: "},
                        {8965, "Index Corrupt: "}, {9218, "Write Error: "},    {10258, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ENORVEXEngineError error(c.code);
    EXPECT_EQ(TDataModuleMain::AuditPostErrorMessage(error),
              std::string(c.prefix) + "Could not write to audit file. \n\nUse Database Maintenance to repair your data.");
  }
}

class DataModuleOnServer : public test::HeadOfficeFixture {
 protected:
  // The module with a clock that records what it is asked.
  std::unique_ptr<TDataModuleMain> MakeModule() {
    TDataModuleSeams seams = Seams();
    // Recording the moment lets the tests run without the right to set the clock and leaves the
    // computer's time alone. The lambda writes into the fixture, so the module must not outlive
    // it.
    seams.SetClock = [this](const TNORVEXDateTime& moment) {
      ClockSets.push_back(moment);
      return true;
    };
    return std::make_unique<TDataModuleMain>(seams);
  }
  std::vector<TNORVEXDateTime> ClockSets;
};

// Days as a floating number, the same scale as DateTimeToFloat, so one second is 1.0 / 86400.0 in
// the comparisons below.
double Now() { return LocalDateTimeNow(); }

TEST_F(DataModuleOnServer, ConnectsEncryptedAndSetsTheClockOnlyWhenTheSettingsSayOne) {
  struct Case {
    const char* setting;  // null: none
    bool sets;
  };
  // An absent setting and a 0 must both leave the clock alone; only the 1 sets it.
  const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    TUserRegistry settings;
    if (c.setting != nullptr)
      settings.WriteInteger("\\Software\\Corvessa HQ\\Setup", "Set Computer Clock", std::stoi(c.setting));
    // The list belongs to the fixture and lives through all the cases, so it is emptied before
    // each one.
    ClockSets.clear();
    auto module = MakeModule();
    const double before = Now();
    ASSERT_TRUE(module->OpenAppConnection()) << module->ServerName();
    const double after = Now();
    EXPECT_TRUE(module->sesAppSession()->Active());
    EXPECT_TRUE(module->sesAppSession()->RemoteEncryption());
    EXPECT_EQ(module->sesAppSession()->RemoteUser(), "ZUL User");
    EXPECT_EQ(module->ServerName(), "127.0.0.1");
    EXPECT_TRUE(module->AppDatabase()->Connected());
    EXPECT_TRUE(module->SystemDatabase()->Connected());
    ASSERT_EQ(ClockSets.size(), c.sets ? 1u : 0u);
    if (c.sets) {
      // The server runs on this computer: its time lies between the two readings here, and the clock gets
      // its whole second plus one.
      const TNORVEXDateTime set = ClockSets[0];
      EXPECT_EQ(set.Time % 1000, 0);
      const double value = DateTimeToFloat(set);
      // The clock gets the server's whole second plus one, so it should lie after `before`. The
      // bound works out at half a second earlier than that, which leaves room for rounding.
      EXPECT_GE(value, before + 0.5 / 86400.0 - 1.0 / 86400.0);
      // The upper end is a full second after the second reading, reached when the server's time is
      // an exact second. The 1e-9 days are about 0.09 milliseconds and absorb the rounding of the
      // floating values.
      EXPECT_LE(value, after + 1.0 / 86400.0 + 1e-9);
    }
    // The next round makes a new module with the same session name, so this one must be destroyed
    // first.
    module.reset();
    // Removes the value, so that later tests start without the setting.
    settings.DeleteValue("\\Software\\Corvessa HQ\\Setup", "Set Computer Clock");
  }
}

TEST_F(DataModuleOnServer, StartsAndReadsTheServersClock) {
  auto module = MakeModule();
  ASSERT_TRUE(module->StartDataModule());
  const double before = Now();
  const double server = DateTimeToFloat(module->GetServerDateTime());
  const double after = Now();
  // One second of slack on either side allows for a server time that is rounded or cut to a
  // coarser step than the local readings.
  EXPECT_GE(server, before - 1.0 / 86400.0);
  EXPECT_LE(server, after + 1.0 / 86400.0);
}

TEST_F(DataModuleOnServer, ConnectionFailuresSayWhy) {
  {
    // Nothing listens on the port the settings give.
    const std::string ports = std::to_string(test::FreeLoopbackPort(SOCK_STREAM)) + ":1";
    // The variable holds for this block only, so the second half of the test runs without it.
    test::ScopedEnv serverPorts("CORVESSA_SERVER_PORTS", ports.c_str());
    auto module = MakeModule();
    TDialogScript script;
    script.Expect("Data connection error: \n", TDialogAnswer::Ok);
    EXPECT_FALSE(module->StartDataModule());
    ASSERT_EQ(script.Shown().size(), 1u);
    const std::string text = script.Shown()[0].Text;
    // rfind with position 0 can match only at the start of the text, so this tests the prefix.
    EXPECT_EQ(text.rfind("Data connection error: \n", 0), 0u) << text;
    EXPECT_NE(text.find("\nCheck database server log for more information."), std::string::npos) << text;
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
    EXPECT_NE(text.find("A connection to the database server at '127.0.0.1"), std::string::npos) << text;
  }
  {
    // Discovery gives up: the search's own words.
    std::ofstream(Folder / "client" / "ZULDS.ini") << "[Database]\n";
    TDataModuleSeams seams = Seams();
    const std::string client = (Folder / "client").string();
    // Runs the real ConnectToServer with a replaced search, so that the reason takes the same way
    // through the module as in the program.
    seams.Connect = [client](TNORVEXSession& session, std::string& serverName, std::string& message) {
      TFindServerSeams find = DefaultFindServerSeams();
      find.Folder = client;
      // Gives the search up at once, where the real one would open a window and wait for the user.
      find.RunModal = [](TDiscoverySearch& search) { search.FAbort = true; };
      bool isLocal = false;
      return ConnectToServer("ZUL", false, serverName, session, isLocal, message, find);
    };
    TDataModuleMain module(seams);
    TDialogScript script;
    // The reason stands where a server name could be, because FServerName carries the message
    // after a failed connect.
    script.Expect("Data connection error: \nNo Data Servers were selected.\nCheck database server log",
                  TDialogAnswer::Ok);
    EXPECT_FALSE(module.StartDataModule());
    // Zero pending means that the expected dialog did appear.
    EXPECT_EQ(script.Pending(), 0u);
  }
}

TEST_F(DataModuleOnServer, AnEngineErrorAtTheClockNamesTheLastTableOpened) {
  // Without this 1 the module would never call SetClock, and the error below would not arise.
  TUserRegistry().WriteInteger("\\Software\\Corvessa HQ\\Setup", "Set Computer Clock", 1);
  TDataModuleSeams seams = Seams();
  // The clock stands in for any engine error that comes after the last table has been opened. The
  // message then still names Audit, although that table opened without trouble.
  seams.SetClock = [](const TNORVEXDateTime&) -> bool { throw ENORVEXEngineError(9217); };
  TDataModuleMain module(seams);
  TDialogScript script;
  script.Expect("Database error when attempting to open Audit table.", TDialogAnswer::Ok);
  EXPECT_FALSE(module.OpenAppConnection());
  EXPECT_EQ(script.Pending(), 0u);
  // The tables are closed after a failure too, so a second attempt starts from the same state as
  // the first.
  EXPECT_FALSE(module.tblAudit()->Active());
  EXPECT_FALSE(module.tblProgramOptions()->Active());
}

TEST_F(DataModuleOnServer, WithoutTheSystemDatabaseOpeningSaysNoTable) {
  // The system database is connected before any table is named: the name in the message is empty.
  DeleteServerDatabase("ZUL System Data");
  auto module = MakeModule();
  TDialogScript script;
  script.Expect("Database error when attempting to open  table.", TDialogAnswer::Ok);
  EXPECT_FALSE(module->OpenAppConnection());
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// The module opened on the head office, as the program has it after its start.
class DataModuleOpen : public DataModuleOnServer {
 protected:
  void SetUp() override {
    DataModuleOnServer::SetUp();
    // A fatal assertion only leaves the function it stands in, so a failed base SetUp returns here
    // normally and must be asked about.
    if (HasFatalFailure()) return;
    Module = MakeModule();
    ASSERT_TRUE(Module->OpenAppConnection()) << Module->ServerName();
  }
  void TearDown() override {
    // The module goes before the base fixture is taken down, because it still uses what that
    // fixture provides.
    Module.reset();
    DataModuleOnServer::TearDown();
  }
  std::unique_ptr<TDataModuleMain> Module;
};

TEST_F(DataModuleOpen, OptionsReadAndWriteTheirText) {
  // These rows go straight into the data folder, past the module, as if another program had
  // written them. The module must find them although it was connected before.
  Sql(DataFolder(), "INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Lower True', 't')");
  Sql(DataFolder(), "INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Yes Word', 'Y')");
  Sql(DataFolder(), "INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Letters', 'abc')");
  struct Case {
    const char* name;
    bool defaultValue, expected;
  };
  // "LOWER TRUE" shows that names are matched without regard to case, and "Yes Word" that a stored
  // text which is not "T" beats a default of true. "Missing" comes with both defaults, so a fixed
  // answer would be caught.
  const Case booleans[] = {{"Lower True", false, true},
                           {"LOWER TRUE", false, true},
                           {"Yes Word", true, false},
                           {"Missing", true, true},
                           {"Missing", false, false}};
  for (const Case& c : booleans) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Module->GetAppOptionBoolean(c.name, c.defaultValue), c.expected);
  }
  EXPECT_EQ(Module->GetAppOptionString("CO Startup Delay"), "30");
  EXPECT_EQ(Module->GetAppOptionInteger("CO Startup Delay"), 30);
  EXPECT_EQ(Module->GetAppOptionString("Missing"), "");
  EXPECT_EQ(Module->GetAppOptionInteger("Missing"), 0);
  // The same text makes the integer reader throw, while the date reader on the next line but one
  // answers with the zero moment.
  EXPECT_THROW(Module->GetAppOptionInteger("Letters"), EConvertError);
  EXPECT_EQ(DateTimeToFloat(Module->GetAppOptionDateTime("Letters")), 0);

  // Setting an unknown name appends it; a known one is overwritten.
  Module->SetAppOptionString("Brand New", "value");
  Module->SetAppOptionBoolean("Yes Word", true);
  Module->SetAppOptionInteger("Count", -12);
  // Four decimals are what the currency reader can hold, so this value must come back whole.
  Module->SetAppOptionCurrency("Amount", 1234.5678);
  const TNORVEXDateTime moment = Moment(2024, 3, 15, 10, 15, 59, 0);
  Module->SetAppOptionDateTime("When", moment);
  EXPECT_EQ(Module->GetAppOptionString("Brand New"), "value");
  EXPECT_TRUE(Module->GetAppOptionBoolean("Yes Word", false));
  EXPECT_EQ(Module->GetAppOptionInteger("Count"), -12);
  EXPECT_DOUBLE_EQ(Module->GetAppOptionCurrency("Amount"), 1234.5678);
  const TNORVEXDateTime read = Module->GetAppOptionDateTime("When");
  EXPECT_EQ(read.Date, moment.Date);
  // The time passes through a day fraction stored as text, and the way back may round by a
  // millisecond.
  EXPECT_NEAR(read.Time, moment.Time, 1);
  // "Yes Word" keeps its place with the new value, which shows that it was edited and not appended
  // a second time. The unknown names follow in the order in which they were set.
  EXPECT_EQ(Rows(DataFolder(), "ProgramOptions", {"Property", "Value"}),
            (std::vector<std::string>{"CO Startup Delay|30", "Lower True|t", "Yes Word|T", "Letters|abc",
                                      "Brand New|value", "Count|-12", "Amount|1234.5678",
                                      "When|" + FloatToString(DateTimeToFloat(moment))}));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

class DataModuleUpdate : public DataModuleOnServer {
 protected:
  void SetUp() override {
    DataModuleOnServer::SetUp();
    if (HasFatalFailure()) return;
    // Empties the table, so that each test decides alone which build is on offer.
    Sql(InstallFolder(), "DELETE FROM \"Installables\"");
  }
  // The program name must equal the running file's name without its folder, since that is the key
  // of the update check. Program() below returns a path that ends in it.
  void Queue(int32_t build) {
    Sql(InstallFolder(), "INSERT INTO \"Installables\" (\"Title\", \"Program Name\", \"Build Number\") VALUES "
                         "('Corvessa Headquarters', 'corvessahq', " + std::to_string(build) + ")");
  }
  std::string Program() const { return (Folder / "client" / "corvessahq").string(); }
};

TEST_F(DataModuleUpdate, AHigherBuildStartsTheInstallerAndEndsTheProgram) {
  struct Case {
    int32_t queued;  // 0: no row
    bool launched;
  };
  // Together these cases fix the running program's build at 114: an offer of 114 or 113 starts
  // nothing, and 115 does. With 0 no row is queued at all.
  const Case cases[] = {{0, false}, {114, false}, {113, false}, {115, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    // Removes the row of the previous case, which could otherwise decide this one.
    Sql(InstallFolder(), "DELETE FROM \"Installables\"");
    if (c.queued != 0) Queue(c.queued);
    std::vector<std::vector<std::string>> launches;
    TDataModuleSeams seams = Seams();
    // Records the call and reports success, so nothing is started. The program comes first in the
    // recorded words, then its arguments.
    seams.Launch = [&](const std::string& program, const std::vector<std::string>& arguments, std::string&) {
      std::vector<std::string> words = {program};
      words.insert(words.end(), arguments.begin(), arguments.end());
      launches.push_back(words);
      return true;
    };
    TDataModuleMain module(seams);
    // The start answers false exactly when the installer was launched, since the program must then
    // end.
    EXPECT_EQ(module.StartDataModule(), !c.launched);
    if (c.launched) {
      EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{
                              {(Folder / "client" / "gantrell").string(), "u", Program()}}));
    } else {
      EXPECT_TRUE(launches.empty());
    }
  }
}

TEST_F(DataModuleUpdate, TheInstallerRunsWithItsWords) {
  Queue(115);
  // A stub installer that writes down its words and ends.
  const std::filesystem::path stub = Folder / "client" / "gantrell";
  const std::filesystem::path words = Folder / "client" / "words.txt";
  // The stub writes to a temporary name and then renames the file. The loop below waits for the
  // final name, so it cannot read half-written words.
  std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << words.string() << ".tmp'\nmv '" << words.string()
                      << ".tmp' '" << words.string() << "'\n";
  // Without the right to execute, the stub could not be spawned.
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  TDataModuleSeams seams = Seams();
  // This test wants a real process, so the fixture's launcher gives way to the real one.
  seams.Launch = LaunchProgram;
  TDataModuleMain module(seams);
  EXPECT_FALSE(module.StartDataModule());
  // The launcher returns without waiting for the child, so the test polls for its result and gives
  // up after ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(words) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(words);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // "$@" leaves out the name of the script, so only the two arguments appear, one to a line.
  EXPECT_EQ(text, "u\n" + Program() + "\n");
}

TEST_F(DataModuleUpdate, AnInstallerThatCannotStartIsReportedAndTheProgramGoesOn) {
  Queue(115);
  TDataModuleSeams seams = Seams();
  seams.Launch = LaunchProgram;  // no installer beside the program
  TDataModuleMain module(seams);
  TDialogScript script;
  script.Expect("A newer version of this software is available to be automatically installed, \r\n"
                "but the installation (Gantrell.exe) program could not be run.\r\n(No such file or directory)\r\n\r\n"
                "This program will continue to run now without updating.",
                TDialogAnswer::Ok);
  // True, unlike after a launch: without an installer the user keeps working with the old build.
  EXPECT_TRUE(module.StartDataModule());
  EXPECT_EQ(module.LaunchErrorMessage(), "No such file or directory");
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Group 1 passes because no row denies it the operation, and group 2 passes for operation 1 for
// the same reason. Group 99 has no denials either, yet is refused because Groups does not hold it.
TEST_F(DataModuleOpen, PermissionsRowsAreDenials) {
  struct Case {
    int operation;
    int32_t group;
    bool allowed;
  };
  // The company's default rows deny the employees (group 2) operations 3, 6, 7 and 8.
  const Case cases[] = {{1, 1, true},  {8, 1, true},  {1, 2, true}, {3, 2, false},
                        {6, 2, false}, {7, 2, false}, {8, 2, false}, {1, 99, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.operation) + " for " + std::to_string(c.group));
    EXPECT_EQ(Module->CheckPermission(c.operation, c.group), c.allowed);
  }
  // Before anybody logged in the group is 0, which Groups does not hold.
  EXPECT_FALSE(Module->CanUserDoOperation(1));
}

TEST_F(DataModuleOpen, EditErrorsSayWhatHappened) {
  struct Case {
    int tried;
    uint16_t code;
    const char* text;  // null: the error's own message in an error box
  };
  // A tried action of 3 is neither edit nor delete and must give the general wording. 9217 has no
  // message of its own here, so the error's own text is expected.
  const Case cases[] = {
      {1, 10258, "The program setting you are trying to edit is currently in use by another user.\r\r"},
      {2, 10258, "The program setting you are trying to delete is currently in use by another user.\r\r"},
      {3, 10258, "The program setting you are trying to do something with is currently in use by another user.\r\r"},
      {2, 8708, "The program setting you are trying to delete was deleted (or changed) by another user."},
      {1, 9217, nullptr},
  };
  TNORVEXTable& options = *Module->tblProgramOptions();
  // The case with 8708 refreshes the table it is given, so that table has to be open.
  options.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tried) + " " + std::to_string(c.code));
    ENORVEXEngineError error(c.code);
    TDialogScript script;
    script.Expect(c.text != nullptr ? c.text : error.what(), TDialogAnswer::Ok);
    // Starts with a different value, so finding daAbort afterwards proves that the handler set it.
    TDataAction action = daFail;
    Module->TableEditError(c.tried, "program setting", action, error, options);
    EXPECT_EQ(action, daAbort);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, c.text != nullptr ? TDialogKind::BigMessage : TDialogKind::Error);
    if (c.text != nullptr) {
      EXPECT_EQ(script.Shown()[0].Text, c.text);
    }
  }
  options.Close();
}

TEST_F(DataModuleOpen, AuditRowsCarryTheServersTimeAndOnlyDeletionsTheirAmount) {
  const double before = Now();
  // The amount of 5 is handed over on purpose: a change must not store it, while the deletion
  // below must. The void has a suitable kind but an amount of zero, so its field stays empty too.
  Module->WriteAuditRecord(autChange, "Store", "S1", "changed", "JQP", "", 5);
  Module->WriteAuditRecord(autDelete, "Store", "S2", "deleted", "JQP", "EMP", 5);
  Module->WriteAuditRecord(autVoid, "Store", "S3", "voided", "JQP", "", 0);
  const double after = Now();
  EXPECT_EQ(Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code", "Override By",
                                          "Deleted Amount"}),
            (std::vector<std::string>{"Change|Store|S1|Program: Manager\r\nchanged|JQP||",
                                      "Delete|Store|S2|Program: Manager\r\ndeleted|JQP|EMP|5",
                                      "Void|Store|S3|Program: Manager\r\nvoided|JQP||"}));
  TNORVEXTable audit(nullptr);
  // Opens the table directly in its folder and not through the module's session, so the stamps are
  // read independently of the code under test.
  audit.SetDatabaseName(DataFolder());
  audit.SetTableName("Audit");
  audit.Open();
  for (audit.First(); !audit.Eof(); audit.Next()) {
    const double stamp = audit.FieldByName("Change Date")->AsDateTime();
    EXPECT_GE(stamp, before - 1.0 / 86400.0);
    EXPECT_LE(stamp, after + 1.0 / 86400.0);
  }
  audit.Close();
}

TEST_F(DataModuleOpen, LoginsAreAuditedWithoutThePassword) {
  // The code is empty, so the staff member is found by the PIN alone. The audit row names JQP,
  // which was taken from the row found.
  EXPECT_TRUE(Module->LoginUser("", "1234", true, false));
  EXPECT_FALSE(Module->LoginUser("", "98765", true, false));
  // Nobody called FingerprintVerified, so the marker counts as a wrong password and is masked like
  // any other. Its 13 characters appear as 13 stars, as the 5 digits above appear as 5.
  EXPECT_FALSE(Module->LoginUser("JQP", kFingerprintMarker, false, false));
  EXPECT_EQ(Rows(DataFolder(), "Audit", {"Type", "Table", "Item ID", "Description", "User Code", "Deleted Amount"}),
            (std::vector<std::string>{"Access|||Program: Manager\r\nUser: JQP- John Public logged in.||",
                                      "Access|||Program: Manager\r\nAccess denied using password *****||",
                                      "Access|||Program: Manager\r\nAccess denied using password *************||"}));
  EXPECT_EQ(Module->UserID(), "JQP");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// A second client of the server: its own remote session and the application's data database.
class SecondClient {
 public:
  // Session and database names differ from the module's, because both clients live in one process
  // and components are matched by name.
  explicit SecondClient(uint16_t mainPort) {
    Session = test::OpenSkelderSession(mainPort, "ZUL User", "SecondClient");
    Database.SetSessionName("SecondClient");
    Database.SetDatabaseName("SecondData");
    Database.SetRemoteDatabase("ZUL Data");
    Database.Open();
  }
  ~SecondClient() {
    // The database closes while its session is still active. The members are declared in the order
    // that destroys Database before Session as well.
    Database.Close();
    Session->SetActive(false);
  }
  std::unique_ptr<TNORVEXTable> Table(const std::string& name) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    table->SetSessionName("SecondClient");
    table->SetDatabaseName("SecondData");
    table->SetTableName(name);
    table->Open();
    return table;
  }
  std::unique_ptr<TNORVEXSession> Session;
  TNORVEXDatabase Database{nullptr};
};

TEST_F(DataModuleOpen, AnAuditRowThatCannotBePostedIsLostAlone) {
  Module->WriteAuditRecord(autChange, "Store", "A", "first", "", "", 0);
  {
    SecondClient other(TheServer()->MainPort);
    auto audit = other.Table("Audit");
    // While the other client holds the whole table, the module can open it but cannot post a row.
    audit->LockTable();
    TDialogScript script;
    // The message begins without a prefix, because a lock is not among the codes that have one.
    script.Expect("Could not write to audit file. \n\nUse Database Maintenance to repair your data.", TDialogAnswer::Ok);
    Module->WriteAuditRecord(autChange, "Store", "B", "second", "", "", 0);
    EXPECT_EQ(script.Pending(), 0u);
    // Must come before the third row is written, or that one would be lost as well.
    audit->UnlockTable();
    audit->Close();
  }
  Module->WriteAuditRecord(autChange, "Store", "C", "third", "", "", 0);
  // B is missing while C was written, so the failed row did not leave the table in a state that
  // blocks the next one.
  EXPECT_EQ(Rows(DataFolder(), "Audit", {"Item ID"}), (std::vector<std::string>{"A", "C"}));
}

TEST_F(DataModuleOpen, DeletingAProgramSettingAnotherClientHoldsSaysSo) {
  SecondClient other(TheServer()->MainPort);
  auto held = other.Table("ProgramOptions");
  // CO Startup Delay is the only row, so the first row is the one the module tries to delete
  // below.
  held->First();
  held->Edit();  // the row is locked while it is edited
  TNORVEXTable& options = *Module->tblProgramOptions();
  options.Open();
  ASSERT_TRUE(options.FindKey({Variant(std::string("CO Startup Delay"))}));
  TDialogScript script;
  script.Expect("The program setting you are trying to delete is currently in use by another user.\r\r",
                TDialogAnswer::Ok);
  // The delete-error handler shows the message and sets daAbort, which turns the failure into a
  // silent EAbort.
  EXPECT_THROW(options.Delete(), EAbort);
  EXPECT_EQ(script.Pending(), 0u);
  options.Close();
  // Gives the row up without changing it, and the last check finds it still there.
  held->Cancel();
  held->Close();
  EXPECT_EQ(Rows(DataFolder(), "ProgramOptions", {"Property"}), std::vector<std::string>{"CO Startup Delay"});
}

TEST_F(DataModuleOpen, AConnectedModuleThatStartsAgainWarns) {
  // Makes certain that the database is connected, the condition the warning depends on.
  Module->AppDatabase()->Open();
  TDialogScript script;
  script.Expect("WARNING: sesAppSession is not DISABLED! Contact support.", TDialogAnswer::Ok);
  // The warning does not stop the start: the module closes its session, connects again and reports
  // success.
  EXPECT_TRUE(Module->StartDataModule());
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// A server that takes encrypted sessions only.
class DataModuleEncryptedServer : public DataModuleUpdate {
 protected:
  // Takes the place of the inherited static function, so the server for this whole suite is
  // started with its own switch.
  static void SetUpTestSuite() { StartSuite({"/EN"}); }
};

TEST_F(DataModuleEncryptedServer, BothSessionsEncrypt) {
  // A build above the running one, so the start must go as far as the launcher.
  Queue(115);
  int launches = 0;
  TDataModuleSeams seams = Seams();
  seams.Launch = [&](const std::string&, const std::vector<std::string>&, std::string&) {
    ++launches;
    return true;
  };
  TDataModuleMain module(seams);
  // The update check's own session reaches Installables on this server only when it is encrypted too.
  EXPECT_FALSE(module.StartDataModule());
  // The launch can come about only if the row in Installables was read, so the count shows that
  // the second session got through.
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(module.sesAppSession()->RemoteEncryption());
}

}  // namespace
}  // namespace norvex
