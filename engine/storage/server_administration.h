#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/server_admin.h"

namespace norvex {

class TNORVEXEngineManager;
class TNORVEXStringList;

// Procedure and event errors of the administration (they have no constant names).
inline constexpr uint16_t NORVEX_ADMIN_INVALID_PROCEDURE = 11299;
inline constexpr uint16_t NORVEX_ADMIN_NO_PROCEDURE = 11300;
inline constexpr uint16_t NORVEX_ADMIN_DUPLICATE_PROCEDURE = 11301;
inline constexpr uint16_t NORVEX_ADMIN_INVALID_PROCEDURE_USER = 11302;
inline constexpr uint16_t NORVEX_ADMIN_NO_PROCEDURE_USER = 11303;
inline constexpr uint16_t NORVEX_ADMIN_DUPLICATE_PROCEDURE_USER = 11304;
inline constexpr uint16_t NORVEX_ADMIN_INVALID_EVENT = 11305;
inline constexpr uint16_t NORVEX_ADMIN_NO_EVENT = 11306;
inline constexpr uint16_t NORVEX_ADMIN_DUPLICATE_EVENT = 11307;

// The shortest connect time-out a server accepts, in seconds.
inline constexpr int32_t NORVEX_MIN_CONNECT_TIMEOUT = 60;

// The administration of one server: the rules the engine owns (which names are refused, the connect time-out
// floor) and the mapping of each failure of the server's configuration to its engine error, raised with the
// names it concerns and the server's name. The engine manager's forwarders and the server's administration
// port both go through it, so that a local and a remote administrator get the same answers.
class TNORVEXServerAdministration {
 public:
  TNORVEXServerAdministration(TNORVEXEngineManager& engine, TNORVEXServerManagerService& server)
      : FEngine(engine), FServer(server) {}

  // ---- Name rules: each raises its refusal for a name that can never be added ----
  // Besides the codes below, a user, database or procedure name holding a control character raises the
  // general error CheckNameWithoutControlCharacters gives, which names the rule.
  void CheckUserName(const std::string& user);          // blank: 11290
  void CheckDatabaseName(const std::string& database);  // blank, "Memory", "Remote_Query": 11293
  void CheckDatabaseUserName(const std::string& database, const std::string& user);    // blank: 11296
  void CheckProcedureName(const std::string& procedure);                               // blank: 11299
  void CheckProcedureUserName(const std::string& procedure, const std::string& user);  // blank: 11302
  void CheckEventName(const std::string& event);                                       // blank: 11305

  void GetUserNames(TNORVEXStringList& list);
  // The password comes back empty: the configuration keeps only a verifier of it.
  void GetUser(const std::string& user, std::string& password, std::string& description, bool& admin,
               int32_t& maxConnections);
  void AddUser(const std::string& user, const std::string& password, const std::string& description,
               bool admin, int32_t maxConnections);
  // An empty password keeps the stored one.
  void ModifyUser(const std::string& user, const std::string& password, const std::string& description,
                  bool admin, int32_t maxConnections);
  void ModifyUserPassword(const std::string& user, const std::string& password);
  void DeleteUser(const std::string& user);

  void GetDatabaseNames(TNORVEXStringList& list);
  void GetDatabase(const std::string& database, std::string& description, std::string& serverPath);
  void AddDatabase(const std::string& database, const std::string& description,
                   const std::string& serverPath);
  void ModifyDatabase(const std::string& database, const std::string& description,
                      const std::string& serverPath);
  void DeleteDatabase(const std::string& database);
  void GetDatabaseUserNames(const std::string& database, TNORVEXStringList& list);
  void GetDatabaseUser(const std::string& database, const std::string& user, uint32_t& rights);
  void AddDatabaseUser(const std::string& database, const std::string& user, uint32_t rights);
  void ModifyDatabaseUser(const std::string& database, const std::string& user, uint32_t rights);
  void DeleteDatabaseUser(const std::string& database, const std::string& user);

  void GetProcedureNames(TNORVEXStringList& list);
  void GetProcedure(const std::string& procedure, std::string& description);
  void AddProcedure(const std::string& procedure, const std::string& description);
  void ModifyProcedure(const std::string& procedure, const std::string& description);
  void DeleteProcedure(const std::string& procedure);
  void GetProcedureUserNames(const std::string& procedure, TNORVEXStringList& list);
  void GetProcedureUser(const std::string& procedure, const std::string& user, uint32_t& rights);
  void AddProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights);
  void ModifyProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights);
  void DeleteProcedureUser(const std::string& procedure, const std::string& user);

  void GetEventNames(TNORVEXStringList& list);
  // The in-progress flag of info is left as it was.
  void GetEvent(const std::string& event, TNORVEXServerEvent& info);
  void AddEvent(const std::string& event, const TNORVEXServerEvent& info);
  void ModifyEvent(const std::string& event, const TNORVEXServerEvent& info);
  void DeleteEvent(const std::string& event);

  void GetConfig(TNORVEXServerConfig& config, TNORVEXStringList& authorizedAddresses,
                 TNORVEXStringList& blockedAddresses);
  // A connect time-out below the floor is raised to it; the dead-session timer is re-timed to the new
  // interval.
  void ModifyConfig(const TNORVEXServerConfig& config, const TNORVEXStringList& authorizedAddresses,
                    const TNORVEXStringList& blockedAddresses);

 private:
  [[noreturn]] void Raise(uint16_t code, std::string_view userName = {}, std::string_view databaseName = {},
                          std::string_view procedureName = {}, std::string_view eventName = {});
  TNORVEXServerConfigurationService& Config() { return FServer.Configuration(); }
  bool DatabaseExists(const std::string& database);
  bool ProcedureExists(const std::string& procedure);

  TNORVEXEngineManager& FEngine;
  TNORVEXServerManagerService& FServer;
};

}  // namespace norvex
