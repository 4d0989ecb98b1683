#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace norvex {

class TNORVEXEngine;
class TNORVEXSession;
struct TProcedureHost;

// Serialises the server's uses of what every worker thread shares: the registry table, the tables made through
// the process's default session, and the handlers' look-then-change sequences on the server configuration (a
// name looked up, then added, changed or deleted). Re-entrant; held for the whole of such a use, and never while
// waiting for a peer.
std::recursive_mutex& RegistryLock();

// The calling thread's identifier in decimal: the suffix of the names of work sessions and components.
std::string ThreadTag();

// An engine session of the calling thread's own, named prefix + ThreadTag(), active; freed with this.
class TWorkSession {
 public:
  explicit TWorkSession(const std::string& prefix);
  ~TWorkSession();
  TWorkSession(const TWorkSession&) = delete;
  TWorkSession& operator=(const TWorkSession&) = delete;
  TNORVEXSession& operator*() { return *FSession; }

 private:
  std::unique_ptr<TNORVEXSession> FSession;
};

// The server's fixed folder, as the system writes it and as it lies on disk.
inline constexpr char kSkelderSupportingFiles[] = "c:\\Skelder Supporting Files";
std::string SkelderSupportingFolder();

// The application registry: table "AppRegistry" in the fixed folder, encrypted with the host's registry
// password, one record per registered application code. Codes compare ignoring case. The folders are kept as
// the registering program sent them ("c:\Corvessa", "Backup"); every use maps them below $CORVESSA_ROOT.

// Creates "AppRegistry" in the folder when it is missing, through the process's default session with exclusive
// access, serialised with every other creation of this process; a table that another caller made meanwhile is
// taken as found. True when the table exists afterwards; errors are raised.
bool CreateAppRegistryTable(const TProcedureHost& host, const std::string& folder);

// The server user of an application is code + " User", made by the registry: no administrator, described
// "Application User". A user of that name that is an administrator or described otherwise belongs to someone
// else and is never changed or deleted by the registry.

// True when an administrator or a user the registry did not make holds the name code + " User".
bool ApplicationUserNameTaken(const TProcedureHost& host, const std::string& code);
// Adds the server user code + " User" or, when the registry made it, sets its password, description,
// administrator flag and maximum connections anew. False, changing nothing, when the name is taken by another
// user; errors are answered false.
bool EnsureApplicationUser(const TProcedureHost& host, const std::string& code);
// Deletes the server user code + " User" when the registry made it; false when it is missing, held by another
// user, or the deletion fails.
bool DeleteApplicationUser(const TProcedureHost& host, const std::string& code);

// The "Result" of "RegApp" when the application's user name is taken (ApplicationUserNameTaken): nothing is
// registered.
inline constexpr int32_t kRegAppUserNameTaken = 4;

// Whether the code is registered, through a session of its own ("AppRegSession" + the thread's identifier);
// false for an empty code or without a registry.
bool IsApplicationRegistered(const TProcedureHost& host, const std::string& code);

// The text of the registry field of the code's record on the session; empty for an empty or unregistered code
// or without a registry.
std::string GetAppRegistryField(const TProcedureHost& host, const std::string& code, const std::string& fieldName,
                                TNORVEXSession& session);

// The application code of a database description: the text before the first ": " when there is one, else the
// first 3 characters, or the first 2 when the third is ":".
std::string ApplicationCodeOfDescription(const std::string& description);

// The backup folder of a server database as this platform names it: the registered root, its backup folder and
// the database name; empty for an empty database name or an unregistered code.
std::string FindBackupDirectory(const TProcedureHost& host, const std::string& databaseName,
                                const std::string& databaseDescription, TNORVEXSession& session);

// Defines the server database "Install" over the fixed folder with all rights for "SUser", and creates its table
// "Installables" when it is missing.
void SetupInstallablesDatabase(TNORVEXEngine& engine);

// Procedure handlers. "SetupDB" adds missing databases for any caller; it changes an existing one only for
// "SUser" or an administrator and only when the database is the application's, else it answers false, changes
// nothing and logs why. Application codes and database names holding control characters are refused with an
// error that names the rule.
void DoRegApp(TProcedureHost& host, TNORVEXSession* serverSession);
void DoUnRegApp(TProcedureHost& host, TNORVEXSession* serverSession);
void DoGetAppRegList(TProcedureHost& host, TNORVEXSession* serverSession);
void DoSetupDB(TProcedureHost& host, TNORVEXSession* serverSession);

}  // namespace norvex
