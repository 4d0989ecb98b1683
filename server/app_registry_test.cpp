/*
 * Runs the registry procedures against the fixture's server and compares the answers with what is
 * left in the registry table, the server configuration and the folders on disk. The fixture class
 * wraps a remote call in one helper per procedure: a helper fills the parameters, makes the call
 * as "SUser" and reads back "Result", which the handler leaves in the same parameter set. Registry
 * rows are read through a separate session that is given the password, so a test sees what was
 * stored and not what a handler says. Registration comes first in the tests that need an
 * application, since SetupDB and the backup folder lookup depend on the registered record. A few
 * tests call the registry functions directly, one of them from two threads.
 */
#include "server/app_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/storage/engine_error.h"
#include "server/procedures_test_support.h"
#include "server/server_paths.h"

namespace norvex {
namespace {

// Fixture for tests that need the application registry. Its defaults describe one ordinary
// application, so a test names just the values it is about. The Result codes the tests expect from
// "RegApp" are 1 for newly registered and 3 for already registered; from "UnRegApp" 1 for removed,
// 2 for no registry, 3 for an unknown code and 0 when unregistration is shielded.
class SkelderRegistry : public SkelderProcedures {
 protected:
  // "RegApp" as the data creator sends it: the root as a "c:\" folder, the sub-folders relative.
  int32_t RegApp(const std::string& code, const std::string& description = "Zulu Retail",
                 const std::string& root = "c:\\Corvessa", const std::string& backup = "Backup",
                 const std::string& system = "System", const std::string& sample = "Sample") {
    TNORVEXParams params;
    params.CreateParam(ftString, "Code")->SetAsString(code);
    params.CreateParam(ftString, "Description")->SetAsString(description);
    params.CreateParam(ftString, "Root Directory")->SetAsString(root);
    params.CreateParam(ftString, "System Data Directory")->SetAsString(system);
    params.CreateParam(ftString, "Backup Directory")->SetAsString(backup);
    params.CreateParam(ftString, "Sample Data Directory")->SetAsString(sample);
    Call("SUser", "RegApp", params);
    // The handler must replace the six inputs by its answer, so one parameter is left. When the
    // call raises, this check is not reached and the exception goes on to the test.
    EXPECT_EQ(params.Count(), 1);
    return params.ParamByName("Result")->AsInteger();
  }
  int32_t UnRegApp(const std::string& code) {
    TNORVEXParams params;
    params.CreateParam(ftString, "Code")->SetAsString(code);
    Call("SUser", "UnRegApp", params);
    return params.ParamByName("Result")->AsInteger();
  }
  std::string RegList() {
    TNORVEXParams params;
    Call("SUser", "GetAppRegList", params);
    EXPECT_EQ(params.Count(), 1);
    return params.ParamByName("Result")->AsString();
  }
  bool SetupDB(const std::string& code, const std::string& dataName, const std::string& description,
               const std::string& directory) {
    // The code must be registered beforehand; for an unregistered one the handler answers false
    // and does not raise. The directory is given relative to the application's registered root.
    TNORVEXParams params;
    params.CreateParam(ftString, "Code")->SetAsString(code);
    params.CreateParam(ftString, "DataName")->SetAsString(dataName);
    params.CreateParam(ftString, "Description")->SetAsString(description);
    params.CreateParam(ftString, "Directory")->SetAsString(directory);
    Call("SUser", "SetupDB", params);
    return params.ParamByName("Result")->AsBoolean();
  }
  std::filesystem::path Fixed() const { return Root() / "Skelder Supporting Files"; }

  // Every row of the registry: code and root as stored, read through a session that knows the password.
  std::vector<std::string> RegistryRows(const std::string& password = "586") {
    // The order matters: the session must be active and hold the password before the table opens,
    // and the table finds the session by its name. A wrong password shows as an exception from
    // Open, which TheRegistryIsEncryptedWithThePassword relies on.
    TNORVEXSession session(nullptr);
    session.SetSessionName("RegistryReader");
    session.SetActive(true);
    session.AddPassword(password);
    TNORVEXTable table(nullptr);
    table.SetSessionName("RegistryReader");
    table.SetDatabaseName(Fixed().string());
    table.SetTableName("AppRegistry");
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName("Code")->AsString() + "|" + table.FieldByName("Root Directory")->AsString());
    table.Close();
    return rows;
  }
};

TEST_F(SkelderRegistry, RegAppRegistersOnceAndMakesTheFoldersAndTheUser) {
  // Removes the user beforehand, so that finding it after the call proves that the registration
  // made it.
  Config().Users.erase("ZUL User");
  EXPECT_EQ(RegApp("zul"), 1);
  // Stored in upper case, the root as it was sent.
  EXPECT_EQ(RegistryRows(), (std::vector<std::string>{"ZUL|c:\\Corvessa"}));
  for (const char* folder : {"Corvessa", "Corvessa/Backup", "Corvessa/System", "Corvessa/Sample"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(std::filesystem::is_directory(Root() / folder));
  }
  ASSERT_EQ(Config().Users.count("ZUL User"), 1u);
  EXPECT_EQ(Config().Users.at("ZUL User").Description, "Application User");
  EXPECT_FALSE(Config().Users.at("ZUL User").Admin);
  EXPECT_EQ(Config().Users.at("ZUL User").MaxConnections, 100);

  // Again, in another letter case and with other folders: found, the record as it was, the user set anew.
  Config().Users.at("ZUL User").MaxConnections = 7;
  // The connection limit was just set to 7. Its return to 100 shows that the user is written anew,
  // while the unchanged row and the absent "Elsewhere" folder show that the second call's
  // description and root are ignored.
  EXPECT_EQ(RegApp("Zul", "Other", "c:\\Elsewhere"), 3);
  EXPECT_EQ(RegistryRows(), (std::vector<std::string>{"ZUL|c:\\Corvessa"}));
  EXPECT_FALSE(std::filesystem::exists(Root() / "Elsewhere"));
  EXPECT_EQ(Config().Users.at("ZUL User").MaxConnections, 100);

  // An empty sub-folder is not made; a required one left empty is the engine's error.
  EXPECT_EQ(RegApp("ABC", "A", "c:\\Abc", "Backup", "System", ""), 1);
  EXPECT_FALSE(std::filesystem::exists(Root() / "Abc" / "Sample"));
  EXPECT_THROW(RegApp("XYZ", "X", "c:\\Xyz", "", "System", ""), std::exception);
  EXPECT_EQ(RegistryRows().size(), 2u);
}

TEST_F(SkelderRegistry, TheRegistryIsEncryptedWithThePassword) {
  EXPECT_EQ(RegApp("ZUL"), 1);
  ASSERT_TRUE(std::filesystem::exists(Fixed() / "AppRegistry.dat"));
  ASSERT_TRUE(std::filesystem::exists(Fixed() / "AppRegistry.idx"));
  // No file of the registry holds the code in plain text.
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    const std::filesystem::path file = Fixed() / (std::string("AppRegistry") + extension);
    // The table need not have a file of each extension, so a missing one is passed over; the two
    // asserted above have to exist.
    if (!std::filesystem::exists(file)) continue;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.string());
    EXPECT_EQ(bytes.find("ZUL"), std::string::npos);
    EXPECT_EQ(bytes.find("Corvessa"), std::string::npos);
  }
  // The password is what opens the table: the same reader that succeeds with the right one raises
  // here.
  EXPECT_THROW(RegistryRows("wrong"), std::exception);
  // The caller's session does not keep the password after the call.
  EXPECT_EQ(RegList(), "Zulu Retail\tZUL\r\n");
  // Opens the table through the session named "SUser_1" without adding a password. The list call
  // just before it did read the registry, so this Open would succeed if the password had stayed on
  // that session.
  TNORVEXTable table(nullptr);
  table.SetSessionName("SUser_1");
  table.SetDatabaseName(Fixed().string());
  table.SetTableName("AppRegistry");
  EXPECT_THROW(table.Open(), std::exception);
}

TEST_F(SkelderRegistry, RegistrationListInOrderOfRegistration) {
  // A missing registry is answered with a line of text, whereas a registry that exists but holds
  // no records gives an empty string, as the last check shows.
  EXPECT_EQ(RegList(), "Application Registry does not exist\r\n");
  EXPECT_EQ(RegApp("ZUL", "Zulu Retail"), 1);
  EXPECT_EQ(RegApp("ABC", "Alpha"), 1);
  // Each line is description, tab, code, CR LF. ZUL comes before ABC, which rules out sorting by
  // code or by description.
  EXPECT_EQ(RegList(), "Zulu Retail\tZUL\r\nAlpha\tABC\r\n");
  EXPECT_EQ(UnRegApp("zul"), 1);
  EXPECT_EQ(UnRegApp("abc"), 1);
  EXPECT_EQ(RegList(), "");
}

TEST_F(SkelderRegistry, UnRegAppAnswers) {
  // No registry: 2, the user deleted all the same.
  Config().Users["ZUL User"] = {"Application User", false, 100};
  EXPECT_EQ(UnRegApp("ZUL"), 2);
  EXPECT_EQ(Config().Users.count("ZUL User"), 0u);

  EXPECT_EQ(RegApp("ZUL"), 1);
  // The registry now exists, so an unknown code gives 3 and not the 2 of a missing registry.
  EXPECT_EQ(UnRegApp("QQQ"), 3);
  // Shielded: 0 and nothing changed.
  FSettings.ShieldAppUnregistration = true;
  // The setting is switched on while ZUL is registered, so both the record and the user are there
  // to be lost; the two checks after this one show that they stay. Once it is off again, the same
  // code is removed with answer 1.
  EXPECT_EQ(UnRegApp("ZUL"), 0);
  EXPECT_EQ(Config().Users.count("ZUL User"), 1u);
  EXPECT_EQ(RegistryRows().size(), 1u);
  FSettings.ShieldAppUnregistration = false;
  EXPECT_EQ(UnRegApp("zul"), 1);
  EXPECT_EQ(Config().Users.count("ZUL User"), 0u);
  EXPECT_TRUE(RegistryRows().empty());
}

TEST_F(SkelderRegistry, RegisteredCodesForTheDiscoveryAnswer) {
  EXPECT_FALSE(IsApplicationRegistered(FHost, "ZUL"));  // no registry
  EXPECT_EQ(RegApp("zul"), 1);
  struct Case {
    const char* code;
    bool registered;
  };
  // The match is on the whole code, ignoring case: "ZULEXTRACODE" must not be cut down to a
  // registered code, and "ZU" must not match as a prefix of "ZUL".
  for (const Case& c : {Case{"ZUL", true}, Case{"zul", true}, Case{"ZULEXTRACODE", false}, Case{"", false},
                        Case{"ZU", false}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsApplicationRegistered(FHost, c.code), c.registered);
  }
}

TEST_F(SkelderRegistry, PeersCannotNameFoldersOutsideTheRoot) {
  struct Case {
    const char* name;
    const char* root;
    const char* backup;
    const char* system;
    const char* sample;
  };
  // Each row spoils one folder and leaves the others valid, so the error can be put down to that
  // folder. In "a/../../x" the first ".." cancels "a" and the second one climbs above the
  // application's root, so looking at the start of the text alone would not find it.
  const Case cases[] = {
      {"absolute root", "/etc", "Backup", "System", ""},
      {"relative root", "Corvessa", "Backup", "System", ""},
      {"root leaving the root", "c:\\Corvessa\\..\\..", "Backup", "System", ""},
      {"the root itself", "c:\\", "Backup", "System", ""},
      {"absolute backup", "c:\\Corvessa", "/tmp/x", "System", ""},
      {"backup with a drive", "c:\\Corvessa", "d:\\x", "System", ""},
      {"system leaving the root", "c:\\Corvessa", "Backup", "..\\..\\x", ""},
      {"sample leaving the root", "c:\\Corvessa", "Backup", "System", "a/../../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RegApp("BAD", "Bad", c.root, c.backup, c.system, c.sample);
      ADD_FAILURE() << "registered";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, 11293);
    }
    // A refusal must come before anything is made. No user exists after each case, and after the
    // loop neither the registry file nor the "Corvessa" folder does.
    EXPECT_EQ(Config().Users.count("BAD User"), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(Fixed() / "AppRegistry.dat"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "Corvessa"));
}

TEST_F(SkelderRegistry, SetupDBDefinesTheThreeDatabases) {
  EXPECT_EQ(RegApp("ZUL"), 1);
  const std::string base = (Root() / "Corvessa").string();
  // The same call runs twice: the first run adds the databases, the second finds them in place.
  // Both must end in the same definitions, so a repeated setup does no harm.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // Drops the configuration calls recorded so far, so the check in the second run sees that
    // run's calls alone.
    Config().Calls.clear();
    EXPECT_TRUE(SetupDB("ZUL", "ZUL Data", "Retail", "Data"));
    struct Expected {
      const char* name;
      std::string description;
      std::string folder;
    };
    // One call defines three databases. Only the data folder comes from the call's directory; the
    // system and sample folders are the ones stored at registration. The sample database's
    // description carries no application code.
    for (const Expected& e : {Expected{"ZUL Data", "ZUL: Retail", base + "/Data"},
                              Expected{"ZUL System Data", "ZUL: System data for Retail", base + "/System"},
                              Expected{"ZUL Sample", "Sample data", base + "/Sample"}}) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(Config().Databases.count(e.name), 1u);
      EXPECT_EQ(Config().Databases.at(e.name).Description, e.description);
      EXPECT_EQ(Config().Databases.at(e.name).Path, e.folder);
      // 2047 is the mask of the eleven lowest bits, the value that SetupInstallablesDatabase,
      // documented as giving all rights, leaves for "SUser" on "Install". Comparing the whole map
      // also shows that no other user gets in.
      EXPECT_EQ(Config().Databases.at(e.name).Users, (std::map<std::string, uint32_t>{{"SUser", 2047},
                                                                                    {"ZUL User", 2047}}));
    }
    EXPECT_TRUE(std::filesystem::is_directory(base + "/Data"));
    // The second run modifies what the first added.
    if (run == 2) {
      for (const std::string& call : Config().Calls) EXPECT_EQ(call.rfind("Add", 0), std::string::npos) << call;
    }
  }
  // FindBackupDirectory of the data database: the registered backup folder below the root.
  TNORVEXSession& session = Session();
  EXPECT_EQ(FindBackupDirectory(FHost, "ZUL Data", "ZUL: Retail", session), base + "/Backup/ZUL Data");
  // "Sample data" has no ": ", so its code is taken as the first three characters, "Sam". That
  // code is not registered, hence the empty answer.
  EXPECT_EQ(FindBackupDirectory(FHost, "ZUL Sample", "Sample data", session), "");

  // An administrator removes the sample database: its entry goes, its folder stays.
  TNORVEXParams params;
  params.CreateParam(ftString, "DataName")->SetAsString("ZUL Sample");
  Call("Admino", "DeleteDB", params);
  EXPECT_TRUE(params.ParamByName("Result")->AsBoolean());
  EXPECT_EQ(Config().Databases.count("ZUL Sample"), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(base + "/Sample"));
  // The previous call left its "Result" in the set, so the parameters are emptied and filled again
  // before the next call.
  params.Clear();
  params.CreateParam(ftString, "DataName")->SetAsString("ZUL Sample");
  try {
    Call("SUser", "GetArchiveList", params);
    ADD_FAILURE() << "listed";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 11294);
  }
}

// The code "CORV" must be read up to the ": " of the description. Cut to three characters it would
// be "COR", which is not registered, and the backup folder would come back empty.
TEST_F(SkelderRegistry, CodesOfMoreThanThreeLettersFindTheirBackups) {
  EXPECT_EQ(RegApp("CORV", "Corvessa", "c:\\Corv"), 1);
  EXPECT_TRUE(SetupDB("CORV", "CORV Data", "Retail", "Data"));
  EXPECT_EQ(Config().Databases.at("CORV Data").Description, "CORV: Retail");
  EXPECT_EQ(FindBackupDirectory(FHost, "CORV Data", "CORV: Retail", Session()),
            (Root() / "Corv" / "Backup" / "CORV Data").string());
}

TEST_F(SkelderRegistry, FirstCreationsAtOnceMakeOneTable) {
  const std::filesystem::path fresh = FDir / "fresh";
  std::filesystem::create_directories(fresh);
  bool created[2] = {false, false};
  // Both threads race to make the same registry table and the "Install" objects. Each writes its
  // own element of the array, and the results are read after the join. Whichever thread comes
  // second must take the existing table as found and still answer true.
  std::thread other([&] {
    created[1] = CreateAppRegistryTable(FHost, fresh.string());
    SetupInstallablesDatabase(Engine());
  });
  created[0] = CreateAppRegistryTable(FHost, fresh.string());
  SetupInstallablesDatabase(Engine());
  other.join();
  EXPECT_TRUE(created[0]);
  EXPECT_TRUE(created[1]);
  // One table, encrypted, that takes records.
  TNORVEXSession session(nullptr);
  session.SetSessionName("FreshReader");
  session.SetActive(true);
  session.AddPassword("586");
  TNORVEXTable table(nullptr);
  table.SetSessionName("FreshReader");
  table.SetDatabaseName(fresh.string());
  table.SetTableName("AppRegistry");
  table.Open();
  EXPECT_TRUE(table.Encrypted());
  EXPECT_EQ(table.Description(), "Application Registry");
  // Description and sample folder are left unset, and the record still posts. The code is given in
  // lower case and read back as "ABC", so the table itself turns it to upper case, without help
  // from the handler.
  table.Append();
  table.FieldByName("Code")->SetAsString("abc");
  table.FieldByName("Root Directory")->SetAsString("c:\\Abc");
  table.FieldByName("Backup Directory")->SetAsString("B");
  table.FieldByName("System Data Directory")->SetAsString("S");
  table.Post();
  EXPECT_EQ(table.FieldByName("Code")->AsString(), "ABC");
  table.Close();
}

TEST_F(SkelderRegistry, SetupDBRefusesWhatItCannotPlace) {
  EXPECT_EQ(RegApp("ZUL"), 1);
  // The configuration is not empty at this point, as the fixture's start defined "Install", so the
  // test compares with the earlier count and not with zero.
  const size_t before = Config().Databases.size();
  struct Case {
    const char* name;
    const char* code;
    const char* directory;
  };
  for (const Case& c : {Case{"empty directory", "ZUL", ""}, Case{"parent", "ZUL", "../x"},
                        Case{"absolute", "ZUL", "/etc"}, Case{"drive", "ZUL", "c:\\x"},
                        Case{"unregistered code", "QQQ", "Data"}, Case{"empty code", "", "Data"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SetupDB(c.code, "X Data", "X", c.directory));
    EXPECT_EQ(Config().Databases.size(), before);
  }
}

TEST_F(SkelderRegistry, InstallDatabaseOnce) {
  // The fixture's start prepared it; a second start changes nothing but its definition.
  RegisterDefaultServerObjects(Engine(), TSkelderSettings{});
  ASSERT_EQ(Config().Databases.count("Install"), 1u);
  EXPECT_EQ(Config().Databases.at("Install").Description, "Installables");
  EXPECT_EQ(Config().Databases.at("Install").Path, Fixed().string());
  EXPECT_EQ(Config().Databases.at("Install").Users, (std::map<std::string, uint32_t>{{"SUser", 2047}}));
  // Neither a session name nor a password is set, so opening this table shows that "Installables"
  // can be read without one, unlike the registry.
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(Fixed().string());
  table.SetTableName("Installables");
  table.Open();
  EXPECT_FALSE(table.Encrypted());
  EXPECT_EQ(table.Description(), "Installables");
  std::vector<std::string> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(table.Fields(i)->FieldName());
  EXPECT_EQ(fields, (std::vector<std::string>{"Version Number", "Build Number", "Title", "Program Name",
                                              "Description", "Image", "EXE", "Date Queued"}));
  table.Close();
}

TEST(ApplicationCode, OfTheDescription) {
  struct Case {
    const char* description;
    const char* code;
  };
  // "AB:x" has a colon but no space after it, so the first three characters are taken and the
  // colon in third place shortens them to "AB". Texts shorter than three characters come back
  // whole.
  for (const Case& c : {Case{"AB: Data", "AB"}, Case{"ZUL: Retail", "ZUL"}, Case{"CORVESSA: Retail", "CORVESSA"},
                        Case{"Sample data", "Sam"}, Case{"AB:x", "AB"}, Case{"", ""}, Case{"Z", "Z"}}) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(ApplicationCodeOfDescription(c.description), c.code);
  }
}

}  // namespace
}  // namespace norvex
