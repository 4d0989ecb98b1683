#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/md5.h"
#include "engine/foundation/sync.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/server_log.h"

namespace norvex {

class TNORVEXConfigBuffer;

// Every database right: what an administrator holds on any database.
inline constexpr uint32_t NORVEX_ADMIN_RIGHTS = 2047;


// The configuration's order of names: bytes compared after the locale-0 case fold, so "*" sorts before digits and
// letters. Names equal under the fold are one name.
int CompareConfigNames(const std::string& a, const std::string& b);

// A list of records kept sorted by name (CompareConfigNames), each name once; the list owns its records.
template <typename T>
class TNORVEXConfigList {
 public:
  using Entry = std::pair<std::string, std::unique_ptr<T>>;

  T* Find(const std::string& name) const {
    const size_t at = LowerBound(name);
    return at < FItems.size() && CompareConfigNames(FItems[at].first, name) == 0 ? FItems[at].second.get()
                                                                                   : nullptr;
  }
  // False, and the record dropped, when the name is present.
  bool Add(const std::string& name, std::unique_ptr<T> record) {
    const size_t at = LowerBound(name);
    if (at < FItems.size() && CompareConfigNames(FItems[at].first, name) == 0) return false;
    FItems.emplace(FItems.begin() + static_cast<std::ptrdiff_t>(at), name, std::move(record));
    return true;
  }
  bool Remove(const std::string& name) {
    const size_t at = LowerBound(name);
    if (at >= FItems.size() || CompareConfigNames(FItems[at].first, name) != 0) return false;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  void Clear() { FItems.clear(); }
  size_t Count() const { return FItems.size(); }
  const std::vector<Entry>& Items() const { return FItems; }

 private:
  size_t LowerBound(const std::string& name) const {
    size_t lo = 0;
    size_t hi = FItems.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (CompareConfigNames(FItems[mid].first, name) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  std::vector<Entry> FItems;
};

struct TNORVEXConfigUser {
  std::string FFullName;
  std::string FPassword;  // a password verifier; the plain password of an older file until the next write
  std::string FDescription;
  bool FAdministrator = false;
  uint16_t FMaxConnections = 100;
  uint16_t FCurConnections = 0;  // logged-in connections now; not stored

  void ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version);
  void WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const;
  // The entry of a file older than 4.00, its texts descrambled under seed and key.
  void ReadFromFile(TNORVEXConfigBuffer& buffer, uint8_t seed, uint8_t key);
};

// A rights entry of a database or procedure: a user-name pattern's rights word.
struct TNORVEXConfigRightsEntry {
  uint32_t FRights = 1;  // drRead, or prExecute, until the request's rights are given

  void ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version);
  void WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const;
  // The entry of a file older than 4.00: one byte, the low 8 bits of the rights word.
  void ReadFromFile(TNORVEXConfigBuffer& buffer);
};
using TNORVEXConfigDatabaseUser = TNORVEXConfigRightsEntry;
using TNORVEXConfigProcedureUser = TNORVEXConfigRightsEntry;

// The rights list of a database or procedure. Callers hold the configuration's section.
class TNORVEXConfigRights {
 public:
  // The rights word of the first entry, in list order, whose name taken as a pattern (plain syntax: "*" any run
  // of characters, no escape, letters ignoring case) matches the user name; 0 when none does.
  uint32_t Authorize(const std::string& userName) const;
  bool AddUser(const std::string& pattern, uint32_t rights);
  bool ModifyUser(const std::string& pattern, uint32_t rights);
  bool DeleteUser(const std::string& pattern);
  // Found by its exact entry name, not by pattern.
  bool GetUser(const std::string& pattern, uint32_t& rights) const;
  void FreeAuthorizedUsers() { FAuthorizedUsers.Clear(); }

  TNORVEXConfigList<TNORVEXConfigRightsEntry> FAuthorizedUsers;
};

struct TNORVEXConfigDatabase : TNORVEXConfigRights {
  std::string FPath;  // as configured, with "/" separators, not expanded
  std::string FDescription;

  void ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version);
  void WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const;
  void ReadFromFile(TNORVEXConfigBuffer& buffer, uint8_t seed, uint8_t key);
};

struct TNORVEXConfigProcedure : TNORVEXConfigRights {
  std::string FDescription;

  void ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version);
  void WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const;
};

struct TNORVEXConfigEvent {
  std::string FDescription;
  uint8_t FRunType = rtOnce;
  double FStartDate = 0;
  double FEndDate = 0;
  double FStartTime = 0;
  double FEndTime = 0;
  uint16_t FInterval = 0;
  std::array<bool, 7> FDays{};  // Sunday first
  uint8_t FDayOfMonth = 0;
  uint8_t FDayOfWeek = 0;
  std::array<bool, 12> FMonths{};  // January first
  double FLastRun = 0;             // start of the last completed run; 0 never
  bool FInProgress = false;        // not stored
  double FStartRun = 0;            // start of the current run; not stored

  void ReadFromBuffer(TNORVEXConfigBuffer& buffer, int64_t version);
  void WriteToBuffer(TNORVEXConfigBuffer& buffer, int64_t version) const;
};

// Where the configuration reports the failures of its file: the server manager binds it to its log.
using TNORVEXConfigLogSink =
    std::function<void(TLogCategory category, TLogEventType eventType, const std::string& text)>;

// The server's configuration: users, published databases with per-user rights, server procedures, scheduled
// events, the server-wide limits and the allowed and blocked address lists, kept in one enciphered file that is
// rewritten after every change (after the last, for the changes of an update).
//
// Threads: every public operation holds one re-entrant section from start to end (a change re-enters it to
// write the file), except that password derivations run outside it. No operation raises for a missing or
// duplicate name: those answer false. Errors of the file are logged to the sink and never reach a caller.
class TNORVEXServerConfiguration : public TNORVEXServerConfigurationService {
 public:
  // Current file version (4.45) and the largest body this reads or writes.
  static constexpr int64_t FileVersion = 44500;
  static constexpr int32_t MaxBodySize = 16 * 1024 * 1024;

  TNORVEXServerConfiguration();
  ~TNORVEXServerConfiguration() override;
  TNORVEXServerConfiguration(const TNORVEXServerConfiguration&) = delete;
  TNORVEXServerConfiguration& operator=(const TNORVEXServerConfiguration&) = delete;

  // ---- Settings, made before the file is read ----
  void SetFileName(const std::string& fileName);
  std::string FileName() const;
  void SetLogSink(TNORVEXConfigLogSink sink);
  // The default administrator's password (SetDefault).
  void SetDefaultAdminPassword(const std::string& password);
  // PBKDF2 iterations of new password verifiers.
  void SetVerifierIterations(int32_t iterations);
  // The seed and key bytes (V123DecryptBuffer) of the texts of files older than 4.00.
  void SetV123Key(uint8_t seed, uint8_t key);

  // ---- The file ----
  // A new password keys the file; one equal to the current password ignoring case changes nothing.
  void SetPassword(const std::string& password);
  // Reads the file, or applies the defaults when it is missing or unreadable (logged). Never raises.
  void ReadFromFile();
  // Writes the whole configuration when it has changed and its bytes differ from the file's; a failure is logged
  // and leaves it marked changed.
  void WriteToFile();
  // Between BeginUpdate and its EndUpdate (pairs nest) changes are kept without writing; the last EndUpdate
  // writes them all at once, when there are any.
  void BeginUpdate();
  void EndUpdate();
  // Adds the default values and the default administrator.
  void SetDefault();
  // Makes the temporary directory when it is missing; one that cannot be made gives way to the system's.
  void CheckTemporaryDirectory();
  bool IsDirty() const;

  // ---- Access decisions ----
  // Deriving the key of a verifier runs outside the section.
  bool LoginUser(const std::string& userName, const std::string& password);
  bool CheckIPAddress(const std::string& address);
  // Counts a login of the user against its maximum connections: true, and counted, while below it.
  bool CheckUserMaxConnections(const std::string& userName);
  void DisconnectUser(const std::string& userName);
  bool CheckForAdministrator(const std::string& userName);
  uint32_t GetAdminRights() const { return NORVEX_ADMIN_RIGHTS; }
  // True when the user may read the database; path is then its directory expanded to an absolute path.
  bool CheckForDatabase(const std::string& userName, const std::string& database, std::string& path);
  uint32_t GetDatabaseRights(const std::string& userName, const std::string& database);
  bool CheckForProcedure(const std::string& userName, const std::string& procedure);
  void GetDatabaseList(const std::string& userName, bool restrict, TNORVEXStringList& list);
  void GetProcedureList(const std::string& userName, bool restrict, TNORVEXStringList& list);

  // ---- Scheduled event bookkeeping ----
  // Sets or clears the in-progress mark; setting it records startRun as the start of the run. Not written.
  bool ModifyEventInProgress(const std::string& event, bool inProgress, double startRun);
  // The last run becomes the start of the current run; written.
  bool ModifyEventLastRun(const std::string& event);

  // ---- TNORVEXServerConfigurationService ----
  void GetUserList(TNORVEXStringList& list) override;
  bool GetUser(const std::string& user, std::string& description, bool& admin, int32_t& maxConnections) override;
  bool AddUser(const std::string& user, const std::string& password, const std::string& description, bool admin,
               int32_t maxConnections) override;
  // An empty password keeps the stored one.
  bool ModifyUser(const std::string& user, const std::string& password, const std::string& description,
                  bool admin, int32_t maxConnections) override;
  bool ModifyUserPassword(const std::string& user, const std::string& password) override;
  bool DeleteUser(const std::string& user) override;

  void GetAllDatabaseList(TNORVEXStringList& list) override;
  bool GetDatabase(const std::string& database, std::string& description, std::string& serverPath) override;
  bool AddDatabase(const std::string& database, const std::string& description, const std::string& serverPath,
                   bool& directoryError) override;
  bool ModifyDatabase(const std::string& database, const std::string& description, const std::string& serverPath,
                      bool& directoryError) override;
  bool DeleteDatabase(const std::string& database) override;
  bool GetDatabaseUserList(const std::string& database, TNORVEXStringList& list) override;
  bool GetDatabaseUser(const std::string& database, const std::string& user, uint32_t& rights) override;
  bool AddDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) override;
  bool ModifyDatabaseUser(const std::string& database, const std::string& user, uint32_t rights) override;
  bool DeleteDatabaseUser(const std::string& database, const std::string& user) override;

  void GetAllProcedureList(TNORVEXStringList& list) override;
  bool GetProcedure(const std::string& procedure, std::string& description) override;
  bool AddProcedure(const std::string& procedure, const std::string& description) override;
  bool ModifyProcedure(const std::string& procedure, const std::string& description) override;
  bool DeleteProcedure(const std::string& procedure) override;
  bool GetProcedureUserList(const std::string& procedure, TNORVEXStringList& list) override;
  bool GetProcedureUser(const std::string& procedure, const std::string& user, uint32_t& rights) override;
  bool AddProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights) override;
  bool ModifyProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights) override;
  bool DeleteProcedureUser(const std::string& procedure, const std::string& user) override;

  void GetEventList(TNORVEXStringList& list) override;
  bool GetEvent(const std::string& event, TNORVEXServerEvent& info) override;
  bool AddEvent(const std::string& event, const TNORVEXServerEvent& info) override;
  bool ModifyEvent(const std::string& event, const TNORVEXServerEvent& info) override;
  bool DeleteEvent(const std::string& event) override;

  void GetServer(TNORVEXServerConfig& config, TNORVEXStringList& authorizedAddresses,
                 TNORVEXStringList& blockedAddresses) override;
  // The server's ConnectTimeout alone: read for every message a connection waits for.
  int32_t ConnectTimeout();
  void ModifyServer(const TNORVEXServerConfig& config, const TNORVEXStringList& authorizedAddresses,
                    const TNORVEXStringList& blockedAddresses) override;

 private:
  // The directory rule of AddDatabase and ModifyDatabase: true when the directory is empty, exists or could be
  // made.
  static bool AcceptDirectory(const std::string& directory);
  // A directory as stored, expanded: system folders mapped below the root, relative ones against the current
  // directory.
  static std::string ExpandDirectory(const std::string& directory);
  void Changed();  // marks dirty and writes, unless inside an update
  void Log(TLogCategory category, const std::string& text);
  void ClearValues();
  void ParseBody(TNORVEXConfigBuffer& buffer, int64_t version);
  void ParseOldBody(TNORVEXConfigBuffer& buffer);
  std::string BuildFile();
  void SetAsideUnreadableFile();
  void ReplaceFile(const std::string& target, const std::string& bytes);
  std::string Verifier(const std::string& password) const;

  mutable TNORVEXCriticalSection FSection;
  std::string FFileName = "nvxsrvr.scf";
  std::string FPassword;
  TMD5Digest FDigest{};
  TNORVEXConfigLogSink FLogSink;
  std::string FDefaultAdminPassword = "GtRoven";
  int32_t FVerifierIterations = 100000;
  uint8_t FV123Seed = 0x5C;
  uint8_t FV123Key = 0x8A;

  std::vector<std::string> FAuthorizedAddresses;
  std::vector<std::string> FBlockedAddresses;
  bool FDenyLogins = false;
  uint16_t FMaxConnections = 100;
  uint16_t FTimeout = 300;
  uint16_t FDeadSessionInterval = 30;
  uint16_t FDeadSessionExpires = 43200;
  uint16_t FMaxDeadSessions = 64;
  std::string FTemporaryDirectory;
  TNORVEXConfigList<TNORVEXConfigUser> FUsers;
  TNORVEXConfigList<TNORVEXConfigDatabase> FDatabases;
  TNORVEXConfigList<TNORVEXConfigProcedure> FProcedures;
  TNORVEXConfigList<TNORVEXConfigEvent> FEvents;
  bool FIsDirty = false;
  int32_t FUpdateCount = 0;
  // The file on disk could not be read: it is kept under a name of its own before it is first replaced.
  bool FSetAsidePending = false;
};

}  // namespace norvex
