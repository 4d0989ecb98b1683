// The server program's registry and database procedures called by users with few rights: a user without
// rights, a user with rights on one database only, a read-only user, and administrators named like
// application users. None of them may take another's database or an administrator's account.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/components/type_maps.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

constexpr char kAdminoPassword[] = "kwm5394Q640713";

class SkelderProcedureRights : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_rights_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Server = std::make_unique<SkelderProcess>(Dir);
  }
  void TearDown() override {
    Sessions.clear();
    if (Server != nullptr && Server->Running()) {
      Server->Signal(SIGTERM);
      EXPECT_EQ(Server->WaitExit(), 0);
    }
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // Starts the server with the users of the measurement and the database "Work" (a table "Notes" of one row),
  // on which "Clerk" has every right and "Reader" reads.
  void StartWithUsers(const std::string& settings = {}) {
    if (!settings.empty()) std::ofstream(Server->ProgramDir() / "skelder.ini") << settings;
    ASSERT_TRUE(Server->Start()) << Server->Errors();
    Work = Dir / "root" / "work";
    std::filesystem::create_directories(Work);
    {
      TNORVEXTable notes(nullptr);
      notes.SetDatabaseName(Work.string());
      notes.SetTableName("Notes");
      notes.FieldDefs().Add("Text", ftString, 20);
      notes.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
      notes.Open();
      notes.Append();
      notes.FieldByName("Text")->SetAsString("kept");
      notes.Post();
      notes.Close();
    }
    TNORVEXSession& admin = Admin();
    admin.AddRemoteUser("Nobody", "n0-pw", "No rights", false, 4);
    admin.AddRemoteUser("Clerk", "c1-pw", "Work only", false, 4);
    admin.AddRemoteUser("Reader", "r2-pw", "Reads Work", false, 4);
    admin.AddRemoteUser("Boss User", "b0ss-pw", "Administrator", true, 4);
    admin.AddRemoteUser("Chief User", "ch1ef-pw", "Administrator", true, 4);
    admin.AddRemoteDatabase("Work", "Work data", Work.string());
    admin.AddRemoteDatabaseUser("Work", "Clerk", InternalToDatabaseRightsType(2047));
    admin.AddRemoteDatabaseUser("Work", "Reader", TDatabaseRights{drRead});
  }

  TNORVEXSession& Open(const std::string& user, int port = 0) {
    static const std::map<std::string, std::string> passwords = {
        {"SUser", "grobuck"},     {"Nobody", "n0-pw"},        {"Clerk", "c1-pw"},         {"Reader", "r2-pw"},
        {"Boss User", "b0ss-pw"}, {"Chief User", "ch1ef-pw"}, {"Admino", kAdminoPassword}};
    const auto known = passwords.find(user);
    const std::string password = known != passwords.end() ? known->second : "grobuck";
    Sessions.push_back(test::OpenSkelderSession(port != 0 ? port : Server->MainPort, user,
                                                "S" + std::to_string(Sessions.size()), password));
    return *Sessions.back();
  }
  // One main-port session per user, opened at the first use (SUser may hold two connections only).
  TNORVEXSession& As(const std::string& user) {
    TNORVEXSession*& session = FByUser[user];
    if (session == nullptr) session = &Open(user);
    return *session;
  }
  TNORVEXSession& Admin() {
    if (FAdmin == nullptr) FAdmin = &Open("Admino", Server->AdminPort);
    return *FAdmin;
  }

  static std::string Call(TNORVEXSession& s, const std::string& procedure,
                          const std::map<std::string, std::string>& inputs) {
    s.RemoteParams().Clear();
    for (const auto& [name, value] : inputs) s.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
    s.CallRemoteProcedure(procedure);
    TNORVEXParam* result = s.RemoteParams().FindParam("Result");
    return result != nullptr ? result->AsString() : std::string("(none)");
  }
  static std::string RegApp(TNORVEXSession& s, const std::string& code,
                            const std::string& sample = "Sample") {
    return Call(s, "RegApp",
                {{"Code", code},
                 {"Description", code + " Retail"},
                 {"Root Directory", "c:\\Corvessa\\" + code},
                 {"System Data Directory", "System"},
                 {"Backup Directory", "Backup"},
                 {"Sample Data Directory", sample}});
  }
  static std::string SetupDB(TNORVEXSession& s, const std::string& code, const std::string& dataName,
                             const std::string& directory) {
    return Call(s, "SetupDB",
                {{"Code", code}, {"DataName", dataName}, {"Description", "Data"}, {"Directory", directory}});
  }

  // The user's description and administrator flag, or "missing".
  std::string UserState(const std::string& user) {
    std::vector<std::string> users;
    Admin().GetRemoteUserNames(users);
    for (const std::string& name : users) {
      if (name != user) continue;
      std::string password, description;
      bool administrator = false;
      uint16_t connections = 0;
      Admin().GetRemoteUser(user, password, description, administrator, connections);
      return description + (administrator ? " (administrator)" : "");
    }
    return "missing";
  }

  // The log lines of the program's own that begin with the text, as "user: text".
  std::vector<std::string> LogLines(const std::string& start) const {
    std::vector<std::string> lines;
    for (const TNORVEXLogEntry& e : Server->LogEntries())
      if (e.Text.rfind(start, 0) == 0) lines.push_back(e.ClientUser + ": " + e.Text);
    return lines;
  }

  // The message of the error the call raises; empty when it raises none.
  template <typename F>
  static std::string ErrorText(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
  std::filesystem::path Work;
  std::unique_ptr<SkelderProcess> Server;
  std::vector<std::unique_ptr<TNORVEXSession>> Sessions;

 private:
  TNORVEXSession* FAdmin = nullptr;
  std::map<std::string, TNORVEXSession*> FByUser;
};

TEST_F(SkelderProcedureRights,
       SetupDBChangesAnExistingDatabaseOnlyForSUserOrAnAdministratorOfItsApplication) {
  ASSERT_NO_FATAL_FAILURE(StartWithUsers());
  TNORVEXSession& suser = As("SUser");
  ASSERT_EQ(RegApp(suser, "ZUL"), "1");
  ASSERT_EQ(RegApp(suser, "OTH", ""), "1");

  struct Case {
    const char* user;
    const char* code;
  };
  // Pointing "Work" at an empty folder or at another application's folder.
  for (const Case& c : {Case{"Nobody", "ZUL"}, Case{"Clerk", "OTH"}, Case{"Reader", "OTH"},
                        Case{"SUser", "OTH"}, Case{"Chief User", "ZUL"}}) {
    SCOPED_TRACE(std::string(c.user) + " " + c.code);
    EXPECT_EQ(SetupDB(As(c.user), c.code, "Work", "Data"), "False");
    std::string description, path;
    Admin().GetRemoteDatabase("Work", description, path);
    EXPECT_EQ(description, "Work data");
    EXPECT_EQ(std::filesystem::path(path), Work);
  }
  EXPECT_EQ(
      LogLines("SetupDB refused"),
      (std::vector<std::string>{
          "Nobody: SetupDB refused: the database \"Work\" exists and only SUser or an administrator may "
          "change it",
          "Clerk: SetupDB refused: the database \"Work\" exists and only SUser or an administrator may "
          "change it",
          "Reader: SetupDB refused: the database \"Work\" exists and only SUser or an administrator may "
          "change it",
          "SUser: SetupDB refused: the database \"Work\" is not a database of the application OTH",
          "Chief User: SetupDB refused: the database \"Work\" is not a database of the application ZUL"}));

  // Its owners still read it.
  for (const char* user : {"Clerk", "Reader"}) {
    SCOPED_TRACE(user);
    TNORVEXSession& s = As(user);
    TNORVEXDatabase database(nullptr);
    database.SetSessionName(s.SessionName());
    database.SetDatabaseName(std::string("Work of ") + user);
    database.SetRemoteDatabase("Work");
    database.Open();
    TNORVEXTable notes(nullptr);
    notes.SetSessionName(s.SessionName());
    notes.SetDatabaseName(database.DatabaseName());
    notes.SetTableName("Notes");
    notes.Open();
    EXPECT_EQ(notes.RecordCount(), 1);
    notes.Close();
    database.Close();
  }

  // Anyone adds databases that do not exist; changing them again is for SUser and administrators.
  EXPECT_EQ(SetupDB(As("Nobody"), "ZUL", "ZUL Data", "Data"), "True");
  EXPECT_EQ(SetupDB(As("Nobody"), "ZUL", "ZUL Other", "Other"), "False");
  EXPECT_EQ(SetupDB(As("Clerk"), "ZUL", "ZUL Data", "Elsewhere"), "False");
  for (const char* user : {"SUser", "SUser", "Chief User"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(SetupDB(As(user), "ZUL", "ZUL Data", "Data"), "True");
  }
  std::string description, path;
  Admin().GetRemoteDatabase("ZUL Sample", description, path);
  EXPECT_EQ(description, "Sample data");
  Admin().GetRemoteDatabase("ZUL Data", description, path);
  EXPECT_EQ(std::filesystem::path(path), Dir / "root" / "Corvessa" / "ZUL" / "Data");
}

TEST_F(SkelderProcedureRights, RegAppRefusesANameHeldByAnAdministratorOrAUserItDidNotMake) {
  ASSERT_NO_FATAL_FAILURE(StartWithUsers());
  Admin().AddRemoteUser("Desk User", "d3sk-pw", "Front desk", false, 4);
  Admin().AddRemoteUser("Zed User", "old-pw", "Application User", false, 4);
  TNORVEXSession& suser = As("SUser");
  struct Case {
    const char* code;
    const char* answer;
    const char* user;
    const char* state;
  };
  const Case cases[] = {
      {"BOSS", "4", "Boss User", "Administrator (administrator)"},
      {"desk", "4", "Desk User", "Front desk"},
      {"ZED", "1", "Zed User", "Application User"},
      {"ZUL", "1", "ZUL User", "Application User"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(RegApp(suser, c.code), c.answer);
    EXPECT_EQ(UserState(c.user), c.state);
  }
  // The administrator keeps its password and its administration; the registry's users get the application's.
  EXPECT_NO_THROW(Open("Boss User", Server->AdminPort));
  Sessions.push_back(test::OpenSkelderSession(Server->MainPort, "Zed User", "ZedSession", "grobuck"));
  EXPECT_EQ(Call(suser, "GetAppRegList", {}), "ZED Retail\tZED\r\nZUL Retail\tZUL\r\n");
  EXPECT_FALSE(std::filesystem::exists(Dir / "root" / "Corvessa" / "BOSS"));
  EXPECT_EQ(
      LogLines("RegApp refused"),
      (std::vector<std::string>{
          "SUser: RegApp refused: the user \"BOSS User\" exists and was not made by the application registry",
          "SUser: RegApp refused: the user \"desk User\" exists and was not made by the application "
          "registry"}));
}

TEST_F(SkelderProcedureRights, UnRegAppDeletesOnlyTheRegistrysUsersOfAFoundCodeOrWithoutARegistry) {
  ASSERT_NO_FATAL_FAILURE(StartWithUsers());
  Admin().AddRemoteUser("Old User", "old-pw", "Application User", false, 4);
  TNORVEXSession& suser = As("SUser");
  // No registry: the desktop programs clear the servers they did not choose so.
  EXPECT_EQ(Call(suser, "UnRegApp", {{"Code", "CHIEF"}}), "2");
  EXPECT_EQ(Call(suser, "UnRegApp", {{"Code", "OLD"}}), "2");
  EXPECT_EQ(UserState("Chief User"), "Administrator (administrator)");
  EXPECT_EQ(UserState("Old User"), "missing");

  ASSERT_EQ(RegApp(suser, "ZUL"), "1");
  ASSERT_EQ(RegApp(suser, "ZED"), "1");
  EXPECT_EQ(Call(suser, "UnRegApp", {{"Code", "BOSS"}}), "3");
  EXPECT_EQ(UserState("Boss User"), "Administrator (administrator)");
  // A registered code whose user an administrator has since made an administrator.
  Admin().ModifyRemoteUser("ZUL User", "", "Application User", true, 100);
  EXPECT_EQ(Call(suser, "UnRegApp", {{"Code", "ZUL"}}), "1");
  EXPECT_EQ(UserState("ZUL User"), "Application User (administrator)");
  EXPECT_EQ(Call(suser, "UnRegApp", {{"Code", "ZED"}}), "1");
  EXPECT_EQ(UserState("ZED User"), "missing");
  EXPECT_NO_THROW(Open("Chief User", Server->AdminPort));
  EXPECT_EQ(LogLines("UnRegApp left"),
            (std::vector<std::string>{
                "SUser: UnRegApp left the user \"CHIEF User\" in place: it was not made by the "
                "application registry",
                "SUser: UnRegApp left the user \"ZUL User\" in place: it was not made by the "
                "application registry"}));
}

TEST_F(SkelderProcedureRights, NamesWithControlCharactersAreRefusedWithTheRule) {
  ASSERT_NO_FATAL_FAILURE(StartWithUsers());
  TNORVEXSession& suser = As("SUser");
  ASSERT_EQ(RegApp(suser, "ZUL"), "1");
  TNORVEXSession& nobody = As("Nobody");
  TNORVEXSession& admin = Admin();
  for (const char byte : {'\x01', '\x09', '\x1f', '\x7f'}) {
    const std::string bad = std::string("Bad") + byte;
    SCOPED_TRACE(static_cast<int>(byte));
    struct Case {
      const char* rule;
      std::function<void()> call;
    };
    const Case cases[] = {
        {"Database names may not hold control characters", [&] { SetupDB(suser, "ZUL", bad, "Data"); }},
        {"Database names may not hold control characters", [&] { SetupDB(nobody, "ZUL", bad, "Data"); }},
        {"Application names may not hold control characters", [&] { RegApp(suser, bad); }},
        {"User names may not hold control characters", [&] { admin.AddRemoteUser(bad, "pw", "", false, 1); }},
        {"Database names may not hold control characters",
         [&] { admin.AddRemoteDatabase(bad, "", Work.string()); }},
        {"Procedure names may not hold control characters", [&] { admin.AddRemoteProcedure(bad, ""); }},
        {"User names may not hold control characters",
         [&] { admin.AddRemoteDatabaseUser("Work", bad, TDatabaseRights{drRead}); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rule);
      EXPECT_NE(ErrorText(c.call).find(c.rule), std::string::npos) << ErrorText(c.call);
    }
  }
  for (const auto& list : {std::function<void(std::vector<std::string>&)>(
                               [&](std::vector<std::string>& l) { admin.GetRemoteDatabaseNames(l); }),
                           std::function<void(std::vector<std::string>&)>(
                               [&](std::vector<std::string>& l) { admin.GetRemoteUserNames(l); }),
                           std::function<void(std::vector<std::string>&)>(
                               [&](std::vector<std::string>& l) { admin.GetRemoteProcedureNames(l); })}) {
    std::vector<std::string> names;
    list(names);
    for (const std::string& name : names) EXPECT_NE(name.rfind("Bad", 0), 0u) << name;
  }
  EXPECT_EQ(Call(suser, "GetAppRegList", {}), "ZUL Retail\tZUL\r\n");
}

// A peer that keeps failing to log in adds ten records a minute, and one that counts the rest.
TEST_F(SkelderProcedureRights, RefusedLoginsOfAPeerAreLoggedTenAMinuteThenCounted) {
  // The refusals come from one address: its logins must not slow down meanwhile.
  ASSERT_NO_FATAL_FAILURE(StartWithUsers("[Server Parameters]\nLogin Failures Before Delay=1000\n"));
  for (int i = 0; i < 14; ++i)
    EXPECT_THROW(test::OpenSkelderSession(Server->MainPort, "Nobody", "Guess", "guess" + std::to_string(i)),
                 std::exception);
  const auto refusals = [&] {
    int count = 0;
    for (const TNORVEXLogEntry& e : Server->LogEntries())
      count += e.EventType == leInvalidLogin && e.ClientAddress == "127.0.0.1" ? 1 : 0;
    return count;
  };
  EXPECT_EQ(refusals(), 10);
  // A user who logs in is logged as before.
  Open("Nobody");
  Sessions.clear();
  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);
  EXPECT_EQ(refusals(), 10);
  int logins = 0;
  std::vector<std::string> counted;
  for (const TNORVEXLogEntry& e : Server->LogEntries()) {
    logins += e.EventType == leLogin && e.ClientUser == "Nobody" ? 1 : 0;
    if (e.Text.find(
            " more refused connections, logins and reconnections from 127.0.0.1 in the last minute were "
            "not logged") != std::string::npos) {
      counted.push_back(e.Text);
      EXPECT_EQ(e.Category, lcWarning);
      EXPECT_EQ(e.ClientAddress, "127.0.0.1");
    }
  }
  EXPECT_EQ(logins, 1);
  ASSERT_EQ(counted.size(), 1u);
  // Each refused session is refused once at least.
  EXPECT_GE(std::stoi(counted[0]), 4) << counted[0];
}

// The log keeps within the size cap of its settings: past it, the full log becomes the one kept predecessor.
TEST_F(SkelderProcedureRights, TheLogKeepsWithinItsCapAndKeepsOnePredecessor) {
  ASSERT_NO_FATAL_FAILURE(StartWithUsers("[Server Parameters]\nLog Size Limit=8192\n"));
  for (int i = 0; i < 12; ++i) Open("Nobody").SetActive(false);
  Sessions.clear();
  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Server->ProgramDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("skelder.l", 0) != 0) continue;
    files.push_back(name);
    SCOPED_TRACE(name);
    EXPECT_LE(entry.file_size(), 8192u);
    EXPECT_EQ(entry.file_size() % 416, 0u);
    // The predecessor was full: one more record would have taken it past the cap.
    if (name == "skelder.lgb") {
      EXPECT_GT(entry.file_size() + 416, 8192u);
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"skelder.lgb", "skelder.log"}));
  EXPECT_FALSE(Server->LogEntries().empty());
}

}  // namespace
}  // namespace norvex
