#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvex {

class TNORVEXStringList;

// Rights on a database: bit n of a rights word grants the right of ordinal n.
enum TDatabaseRight : uint8_t {
  drRead = 0,  // also decides whether the database is listed to the user and opened at all
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10,
};
enum TProcedureRight : uint8_t { prExecute = 0 };
enum TEventRunType : uint8_t { rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4, rtMinute = 5 };

// A password built into the host program for the users whose names match the mask ("*" and "?" as in file
// names, letter case ignored).
struct TNORVEXBuiltInPassword {
  std::string UserMask;
  std::string Password;
};

// How the server guards its ports against peers that have not logged in.
struct TNORVEXServerGuard {
  // Seconds from its accept within which a connection must have sent its whole first message (handshake or
  // reconnection); 0: no deadline of its own.
  int32_t HandshakeTimeout = 10;
  // Connections of one peer address that have not logged in or reconnected yet: more are closed at accept.
  int32_t MaxUnauthenticatedPerAddress = 32;
  // Bytes that all connections' message buffers may hold at once above their first 64 KiB each: past it the
  // server reads no further message until memory frees. A message larger than this is refused.
  int64_t BufferMemory = int64_t{512} * 1024 * 1024;
  // Failed logins in a row from one address answered at once; each further one waits twice as long as the last.
  int32_t LoginFailuresBeforeDelay = 5;
  // While a user of the configuration still logs in with the built-in password of its mask, or when users
  // made later get one (BuiltInForNewUsers), both ports listen on the loopback address only, whatever address
  // is set. LoopbackReason is logged then (it names what lifts the restriction) and handed to OnLoopbackOnly.
  std::vector<TNORVEXBuiltInPassword> BuiltInPasswords;
  bool BuiltInForNewUsers = false;
  std::string LoopbackReason;
  std::function<void(const std::string& reason)> OnLoopbackOnly;
};

// The values a server engine is created with (the engine manager's Initialize passes them on).
struct TNORVEXServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string MainAddress;
  int32_t MainPort = 0;
  int32_t MainThreadCacheSize = 0;
  std::string AdminAddress;
  int32_t AdminPort = 0;
  int32_t AdminThreadCacheSize = 0;
  bool EncryptedOnly = false;
  std::string EncryptionPassword;
  std::string ConfigFileName;
  std::string ConfigPassword;
  // The password of the administrator "Admin" that a configuration without a usable file starts with.
  std::string ServerAdminPassword = "GtRoven";
  TNORVEXServerGuard Guard;
  // Seconds a logged-in session's open transactions outlive its lost connection before the server rolls them
  // back and releases their locks (0: at once).
  int32_t TransactionGrace = 30;
};

// A scheduled event of the server's configuration. Day of month and day of week are the enumeration value
// + 1.
struct TNORVEXServerEvent {
  std::string Description;
  uint8_t RunType = 0;
  double StartDate = 0;  // date-times: days since 1899-12-30
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  int32_t Interval = 0;
  std::array<bool, 7> Days{};  // Sunday first
  uint8_t DayOfMonth = 0;
  uint8_t DayOfWeek = 0;
  std::array<bool, 12> Months{};  // January first
  double LastRun = 0;
  bool InProgress = false;
};

// The server's own settings. The address lists are filled or read by the operations that take them.
struct TNORVEXServerConfig {
  bool DenyLogins = false;
  int32_t MaxConnections = 0;
  int32_t ConnectTimeout = 0;       // seconds a connection may stay idle
  int32_t DeadSessionInterval = 0;  // seconds between sweeps for dead sessions
  int32_t DeadSessionExpiry = 0;
  int32_t MaxDeadSessions = 0;
  std::string TempDirectory;
};

// One server session as the server manager reports it.
struct TNORVEXServerSessionInfo {
  int32_t SessionID = 0;
  double CreatedOn = 0;        // the server's local date-time, as its clock request gives it
  double LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;
  bool Encrypted = false;
  std::string LastUserAddress;
};

// The server configuration as the engine manager's administration operations use it: users, databases,
// procedures, events and the server settings, each change written to the configuration file. The get, modify
// and delete operations answer false when the name does not exist, the add operations when it exists already.
// Rights are 32-bit masks.
class TNORVEXServerConfigurationService {
 public:
  virtual ~TNORVEXServerConfigurationService() = default;

  virtual void GetUserList(TNORVEXStringList& list) = 0;
  // No password comes back: the configuration keeps only a verifier of it.
  virtual bool GetUser(const std::string& user, std::string& description, bool& admin,
                       int32_t& maxConnections) = 0;
  virtual bool AddUser(const std::string& user, const std::string& password, const std::string& description,
                       bool admin, int32_t maxConnections) = 0;
  virtual bool ModifyUser(const std::string& user, const std::string& password,
                          const std::string& description, bool admin, int32_t maxConnections) = 0;
  virtual bool ModifyUserPassword(const std::string& user, const std::string& password) = 0;
  virtual bool DeleteUser(const std::string& user) = 0;

  virtual void GetAllDatabaseList(TNORVEXStringList& list) = 0;
  virtual bool GetDatabase(const std::string& database, std::string& description,
                           std::string& serverPath) = 0;
  // AddDatabase and ModifyDatabase also answer false, with directoryError set, when the server path is
  // neither an existing directory nor one that can be created.
  virtual bool AddDatabase(const std::string& database, const std::string& description,
                           const std::string& serverPath, bool& directoryError) = 0;
  virtual bool ModifyDatabase(const std::string& database, const std::string& description,
                              const std::string& serverPath, bool& directoryError) = 0;
  virtual bool DeleteDatabase(const std::string& database) = 0;
  virtual bool GetDatabaseUserList(const std::string& database, TNORVEXStringList& list) = 0;
  virtual bool GetDatabaseUser(const std::string& database, const std::string& user, uint32_t& rights) = 0;
  virtual bool AddDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) = 0;
  virtual bool ModifyDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) = 0;
  virtual bool DeleteDatabaseUser(const std::string& database, const std::string& user) = 0;

  virtual void GetAllProcedureList(TNORVEXStringList& list) = 0;
  virtual bool GetProcedure(const std::string& procedure, std::string& description) = 0;
  virtual bool AddProcedure(const std::string& procedure, const std::string& description) = 0;
  virtual bool ModifyProcedure(const std::string& procedure, const std::string& description) = 0;
  virtual bool DeleteProcedure(const std::string& procedure) = 0;
  virtual bool GetProcedureUserList(const std::string& procedure, TNORVEXStringList& list) = 0;
  virtual bool GetProcedureUser(const std::string& procedure, const std::string& user, uint32_t& rights) = 0;
  virtual bool AddProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights) = 0;
  virtual bool ModifyProcedureUser(const std::string& procedure, const std::string& user,
                                   uint32_t rights) = 0;
  virtual bool DeleteProcedureUser(const std::string& procedure, const std::string& user) = 0;

  virtual void GetEventList(TNORVEXStringList& list) = 0;
  virtual bool GetEvent(const std::string& event, TNORVEXServerEvent& info) = 0;
  virtual bool AddEvent(const std::string& event, const TNORVEXServerEvent& info) = 0;
  virtual bool ModifyEvent(const std::string& event, const TNORVEXServerEvent& info) = 0;
  virtual bool DeleteEvent(const std::string& event) = 0;

  virtual void GetServer(TNORVEXServerConfig& config, TNORVEXStringList& authorizedAddresses,
                         TNORVEXStringList& blockedAddresses) = 0;
  virtual void ModifyServer(const TNORVEXServerConfig& config, const TNORVEXStringList& authorizedAddresses,
                            const TNORVEXStringList& blockedAddresses) = 0;
};

// The server manager of a server engine as the engine manager uses it: its name, configuration, listeners,
// clock and sessions. The server engine supplies it through the factory installed on the engine manager.
class TNORVEXServerManagerService {
 public:
  virtual ~TNORVEXServerManagerService() = default;

  // The server's name: the remote name of every administration error.
  virtual std::string Name() const = 0;
  virtual TNORVEXServerConfigurationService& Configuration() = 0;
  // The interval of the timer that sweeps dead sessions, in milliseconds.
  virtual void SetDeadSessionTimerInterval(uint32_t milliseconds) = 0;

  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;

  // The server's clock as a UTC date-time.
  virtual double GetUTCDateTime() = 0;
  // Whole seconds since the server started; -1 while it is stopped.
  virtual int64_t GetUpTime() = 0;
  virtual double GetMemoryUsage() = 0;

  virtual int32_t GetServerSessionCount() = 0;
  virtual int32_t GetConnectedServerSessionCount() = 0;
  // True with the values of the session at that position; false when there is none.
  virtual bool GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) = 0;
  virtual bool DisconnectServerSession(int32_t sessionID) = 0;
  virtual bool RemoveServerSession(int32_t sessionID) = 0;
};

// Makes the server manager of a server engine (with its configuration read from the configuration file and
// its listeners not yet listening); raises when it cannot.
using TNORVEXServerFactory =
    std::function<std::unique_ptr<TNORVEXServerManagerService>(const TNORVEXServerSettings& settings)>;

}  // namespace norvex
