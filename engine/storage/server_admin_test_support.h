/*
 * In-memory doubles that let administration code run without a real server or configuration file.
 * The server double owns the configuration double and hands it out by reference, so whatever is
 * done through the service interfaces lands in public maps that a test can fill beforehand and
 * inspect afterwards. Both keep a log of calls in the order they came, but only some operations
 * write to it. Failures are answered with false as the interface asks; turning them into errors is
 * left to the code under test.
 */
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/storage/server_admin.h"

namespace norvex {
namespace test {

// An in-memory server configuration: the names it holds, and the calls made on it. Paths starting with "bad"
// are directories that cannot be made.
class TFakeConfiguration : public TNORVEXServerConfigurationService {
 public:
  struct User {
    std::string Description;
    bool Admin = false;
    int32_t MaxConnections = 0;
  };
  // Serves databases and procedures alike; a procedure leaves Path empty. Users maps a user name
  // to its rights mask.
  struct Entry {
    std::string Description, Path;
    std::map<std::string, uint32_t> Users;
  };

  // The maps compare keys exactly, so "Admin" and "admin" are two entries here, and lists filled
  // from them come out in sorted order.
  std::map<std::string, User> Users;
  std::map<std::string, Entry> Databases;
  std::map<std::string, Entry> Procedures;
  std::map<std::string, TNORVEXServerEvent> Events;
  TNORVEXServerConfig Config;
  // Holds the operation and its names, as in "AddDatabaseUser Sales.clerk". AddUser,
  // ModifyUserPassword, AddDatabase and AddDatabaseUser write to it; the other operations leave no
  // entry.
  std::vector<std::string> Calls;

  // Appends the keys and does not clear the list, so emptying it is the caller's part. The auto
  // parameter lets one function serve maps of different value types.
  static void Fill(TNORVEXStringList& list, const auto& map) {
    for (const auto& [name, value] : map) list.Add(name);
  }

  void GetUserList(TNORVEXStringList& list) override { Fill(list, Users); }
  bool GetUser(const std::string& user, std::string& description, bool& admin, int32_t& maxConnections) override {
    auto it = Users.find(user);
    if (it == Users.end()) return false;
    description = it->second.Description;
    admin = it->second.Admin;
    maxConnections = it->second.MaxConnections;
    return true;
  }
  // Passwords are taken and not kept: like the real configuration, the double has none to hand back.
  bool AddUser(const std::string& user, const std::string& /*password*/, const std::string& description,
               bool admin, int32_t maxConnections) override {
    // Logged before the insert, so a refused duplicate shows up too. An absent entry therefore
    // means the call never reached the configuration.
    Calls.push_back("AddUser " + user);
    // emplace leaves an existing user as it was and reports false in second.
    return Users.emplace(user, User{description, admin, maxConnections}).second;
  }
  bool ModifyUser(const std::string& user, const std::string& /*password*/, const std::string& description,
                  bool admin, int32_t maxConnections) override {
    // The test must come first, because operator[] below would create a missing user.
    if (!Users.count(user)) return false;
    Users[user] = User{description, admin, maxConnections};
    return true;
  }
  bool ModifyUserPassword(const std::string& user, const std::string& /*password*/) override {
    if (!Users.count(user)) return false;
    // Logged only once the user is found, unlike AddUser, which logs each attempt.
    Calls.push_back("ModifyUserPassword " + user);
    return true;
  }
  // erase gives the number of entries removed, 0 or 1. Rights the user holds in Databases and
  // Procedures stay.
  bool DeleteUser(const std::string& user) override { return Users.erase(user) == 1; }

  void GetAllDatabaseList(TNORVEXStringList& list) override { Fill(list, Databases); }
  bool GetDatabase(const std::string& database, std::string& description, std::string& serverPath) override {
    auto it = Databases.find(database);
    if (it == Databases.end()) return false;
    description = it->second.Description;
    serverPath = it->second.Path;
    return true;
  }
  bool AddDatabase(const std::string& database, const std::string& description, const std::string& serverPath,
                   bool& directoryError) override {
    Calls.push_back("AddDatabase " + database);
    // rfind from position 0 matches a prefix only: "bad/data" sets the flag, "data/bad" does not.
    // The flag is written on each call, so an old true never lingers.
    directoryError = serverPath.rfind("bad", 0) == 0;
    // A bad path on a taken name answers false with the flag set, so the caller sees the directory
    // as the cause.
    if (directoryError || Databases.count(database)) return false;
    Databases[database] = Entry{description, serverPath, {}};
    return true;
  }
  bool ModifyDatabase(const std::string& database, const std::string& description,
                      const std::string& serverPath, bool& directoryError) override {
    directoryError = serverPath.rfind("bad", 0) == 0;
    if (directoryError || !Databases.count(database)) return false;
    // The fields are set one by one so that the entry's user rights survive; assigning a new Entry
    // would drop them.
    Databases[database].Description = description;
    Databases[database].Path = serverPath;
    return true;
  }
  bool DeleteDatabase(const std::string& database) override { return Databases.erase(database) == 1; }
  bool GetDatabaseUserList(const std::string& database, TNORVEXStringList& list) override {
    return UserList(Databases, database, list);
  }
  bool GetDatabaseUser(const std::string& database, const std::string& user, uint32_t& rights) override {
    return GetEntryUser(Databases, database, user, rights);
  }
  bool AddDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) override {
    Calls.push_back("AddDatabaseUser " + database + "." + user);
    // The count test keeps operator[] from creating a missing database. A user already there keeps
    // the old rights and the answer is false.
    return Databases.count(database) && Databases[database].Users.emplace(user, rights).second;
  }
  bool ModifyDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) override {
    return SetEntryUser(Databases, database, user, rights);
  }
  bool DeleteDatabaseUser(const std::string& database, const std::string& user) override {
    return Databases.count(database) && Databases[database].Users.erase(user) == 1;
  }

  void GetAllProcedureList(TNORVEXStringList& list) override { Fill(list, Procedures); }
  bool GetProcedure(const std::string& procedure, std::string& description) override {
    auto it = Procedures.find(procedure);
    if (it == Procedures.end()) return false;
    description = it->second.Description;
    return true;
  }
  bool AddProcedure(const std::string& procedure, const std::string& description) override {
    return Procedures.emplace(procedure, Entry{description, "", {}}).second;
  }
  bool ModifyProcedure(const std::string& procedure, const std::string& description) override {
    if (!Procedures.count(procedure)) return false;
    // Only the description changes; the procedure's users are kept.
    Procedures[procedure].Description = description;
    return true;
  }
  bool DeleteProcedure(const std::string& procedure) override { return Procedures.erase(procedure) == 1; }
  bool GetProcedureUserList(const std::string& procedure, TNORVEXStringList& list) override {
    return UserList(Procedures, procedure, list);
  }
  bool GetProcedureUser(const std::string& procedure, const std::string& user, uint32_t& rights) override {
    return GetEntryUser(Procedures, procedure, user, rights);
  }
  bool AddProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights) override {
    return Procedures.count(procedure) && Procedures[procedure].Users.emplace(user, rights).second;
  }
  bool ModifyProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights) override {
    return SetEntryUser(Procedures, procedure, user, rights);
  }
  bool DeleteProcedureUser(const std::string& procedure, const std::string& user) override {
    return Procedures.count(procedure) && Procedures[procedure].Users.erase(user) == 1;
  }

  void GetEventList(TNORVEXStringList& list) override { Fill(list, Events); }
  bool GetEvent(const std::string& event, TNORVEXServerEvent& info) override {
    auto it = Events.find(event);
    if (it == Events.end()) return false;
    info = it->second;
    return true;
  }
  bool AddEvent(const std::string& event, const TNORVEXServerEvent& info) override {
    return Events.emplace(event, info).second;
  }
  bool ModifyEvent(const std::string& event, const TNORVEXServerEvent& info) override {
    if (!Events.count(event)) return false;
    // The whole event is replaced, including LastRun and InProgress.
    Events[event] = info;
    return true;
  }
  bool DeleteEvent(const std::string& event) override { return Events.erase(event) == 1; }

  void GetServer(TNORVEXServerConfig& config, TNORVEXStringList& authorized,
                 TNORVEXStringList& blocked) override {
    config = Config;
    // A fixed entry, whatever ModifyServer was given; the blocked list gets nothing, and neither
    // list is cleared.
    authorized.Add("192.168.*");
  }
  void ModifyServer(const TNORVEXServerConfig& config, const TNORVEXStringList&,
                    const TNORVEXStringList&) override {
    // Only the settings are kept, which lets a test read the values as they arrived, for instance
    // after a floor was applied. Both address lists are dropped.
    Config = config;
  }

 private:
  // An unknown name answers false and leaves the list alone; a known one without users answers
  // true and adds nothing.
  static bool UserList(std::map<std::string, Entry>& entries, const std::string& name,
                       TNORVEXStringList& list) {
    auto it = entries.find(name);
    if (it == entries.end()) return false;
    Fill(list, it->second.Users);
    return true;
  }
  static bool GetEntryUser(std::map<std::string, Entry>& entries, const std::string& name,
                           const std::string& user, uint32_t& rights) {
    auto it = entries.find(name);
    // One false covers both a missing entry and a missing user, so a caller who needs to tell them
    // apart must ask for the entry separately.
    if (it == entries.end() || !it->second.Users.count(user)) return false;
    rights = it->second.Users[user];
    return true;
  }
  static bool SetEntryUser(std::map<std::string, Entry>& entries, const std::string& name,
                           const std::string& user, uint32_t rights) {
    auto it = entries.find(name);
    // An update never adds: without this test the assignment below would grant rights to a user
    // not yet listed.
    if (it == entries.end() || !it->second.Users.count(user)) return false;
    it->second.Users[user] = rights;
    return true;
  }
};

// The server manager double: a name, the fake configuration and a record of what was asked of it.
class TFakeServer : public TNORVEXServerManagerService {
 public:
  explicit TFakeServer(const TNORVEXServerSettings& settings) : Settings(settings) {}
  // A server manager stops its listeners when it is freed and reports the stop to the engine manager.
  ~TFakeServer() override {
    // Runs before the members are destroyed, so the callback can still read Calls or Config.
    // Calling an empty std::function would throw, hence the test.
    if (OnFree) OnFree();
  }

  std::string Name() const override { return Settings.ServerName; }
  TNORVEXServerConfigurationService& Configuration() override { return Config; }
  void SetDeadSessionTimerInterval(uint32_t milliseconds) override {
    // Keeps the last value only, so a test can check the conversion from seconds to milliseconds.
    DeadSessionTimerInterval = milliseconds;
  }
  // The four listener calls are only logged, in order; nothing listens, and repeated starts are
  // not refused.
  void StartAdminServer() override { Calls.push_back("StartAdminServer"); }
  void StopAdminServer() override { Calls.push_back("StopAdminServer"); }
  void StartMainServer() override { Calls.push_back("StartMainServer"); }
  void StopMainServer() override { Calls.push_back("StopMainServer"); }
  double GetUTCDateTime() override { return 46000.5; }
  // The value for a stopped server, also after StartMainServer.
  int64_t GetUpTime() override { return -1; }
  double GetMemoryUsage() override { return 0; }
  int32_t GetServerSessionCount() override { return 3; }
  int32_t GetConnectedServerSessionCount() override { return 2; }
  bool GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) override {
    // Position 1 alone has a session; for others, 0 included, info stays untouched.
    if (sessionNumber != 1) return false;
    // Just the ID and the user name are set; the other fields keep what the caller had in them.
    info.SessionID = 77;
    info.UserName = "Admin";
    return true;
  }
  // Accepts the ID that GetServerSessionInfo hands out. No state changes, so a second call answers
  // true again.
  bool DisconnectServerSession(int32_t sessionID) override { return sessionID == 77; }
  bool RemoveServerSession(int32_t sessionID) override { return sessionID == 77; }

  TNORVEXServerSettings Settings;
  TFakeConfiguration Config;
  uint32_t DeadSessionTimerInterval = 0;
  std::vector<std::string> Calls;
  std::function<void()> OnFree;
};

}  // namespace test
}  // namespace norvex
