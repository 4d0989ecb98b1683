/*
 * Holds a server's settings in memory (users, databases, procedures, events, address patterns and
 * limits) and answers from them whether a login, address or right is granted. Lookups and edits
 * run under FSection, and some hold it while calling another method that takes it again, so the
 * section must stay re-entrant for one thread. An edit that succeeds ends in Changed, which marks
 * the values dirty and writes the file unless a BeginUpdate is open. Run-time state, such as
 * connection counts and the in-progress mark of an event, changes without that step. Password
 * derivation is slow, so it runs between two locked stretches, and the record is looked up afresh
 * in the second.
 */
#include "engine/server/server_configuration.h"

#include <filesystem>

#include "engine/foundation/file_names.h"
#include "engine/foundation/match_string.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/password_verifier.h"

namespace norvex {

// Orders names without regard to letter case, byte by byte: "Ab" and "aB" give 0, "abc" against
// "ABD" gives -1. When one name is the start of the other, the shorter comes first, so "ab"
// against "ABC" gives -1.
int CompareConfigNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast to uint8_t makes bytes from 128 up compare as large values on platforms where char
    // is signed as well, so the order is the same everywhere.
    const uint8_t x = AnsiUpperChar(static_cast<uint8_t>(a[i]));
    const uint8_t y = AnsiUpperChar(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// ---- Rights lists ----

uint32_t TNORVEXConfigRights::Authorize(const std::string& userName) const {
  // The first matching pattern in the order of Items() decides. Rights of several matching
  // patterns are not combined, so a first match with rights 0 yields 0 even if a later pattern
  // would give more.
  for (const auto& [pattern, entry] : FAuthorizedUsers.Items())
    if (MatchString(userName, pattern, false, "", false)) return entry->FRights;
  return 0;
}

// The text is stored as the key of the entry and is not matched against anything here; only
// Authorize treats it as a pattern. The result is that of the list's Add.
bool TNORVEXConfigRights::AddUser(const std::string& pattern, uint32_t rights) {
  auto entry = std::make_unique<TNORVEXConfigRightsEntry>();
  entry->FRights = rights;
  return FAuthorizedUsers.Add(pattern, std::move(entry));
}

bool TNORVEXConfigRights::ModifyUser(const std::string& pattern, uint32_t rights) {
  TNORVEXConfigRightsEntry* entry = FAuthorizedUsers.Find(pattern);
  if (entry == nullptr) return false;
  entry->FRights = rights;
  return true;
}

bool TNORVEXConfigRights::DeleteUser(const std::string& pattern) { return FAuthorizedUsers.Remove(pattern); }

// Reads the entry filed under this very pattern, whereas Authorize finds the rights a user name
// ends up with. On false, rights keeps the caller's value.
bool TNORVEXConfigRights::GetUser(const std::string& pattern, uint32_t& rights) const {
  const TNORVEXConfigRightsEntry* entry = FAuthorizedUsers.Find(pattern);
  if (entry == nullptr) return false;
  rights = entry->FRights;
  return true;
}

// ---- The configuration ----

TNORVEXServerConfiguration::TNORVEXServerConfiguration() {
  FPassword = "quintarbell";
  FDigest = MD5String(FPassword);
  FTemporaryDirectory = OSGetTempDirectory();
}

// The guard is local to the body, so it releases FSection before the members, the section among
// them, are destroyed.
TNORVEXServerConfiguration::~TNORVEXServerConfiguration() {
  TNORVEXSectionGuard guard(FSection);
  ClearValues();
}

// Only the name changes: nothing is loaded or written until another call does so.
void TNORVEXServerConfiguration::SetFileName(const std::string& fileName) {
  TNORVEXSectionGuard guard(FSection);
  FFileName = fileName;
}

std::string TNORVEXServerConfiguration::FileName() const {
  TNORVEXSectionGuard guard(FSection);
  return FFileName;
}

void TNORVEXServerConfiguration::SetLogSink(TNORVEXConfigLogSink sink) {
  TNORVEXSectionGuard guard(FSection);
  FLogSink = std::move(sink);
}

void TNORVEXServerConfiguration::SetDefaultAdminPassword(const std::string& password) {
  TNORVEXSectionGuard guard(FSection);
  FDefaultAdminPassword = password;
}

// The count applies to verifiers made from now on. Checking a login passes only the stored
// verifier and the password, so LoginUser does not depend on this value.
void TNORVEXServerConfiguration::SetVerifierIterations(int32_t iterations) {
  TNORVEXSectionGuard guard(FSection);
  FVerifierIterations = iterations;
}

void TNORVEXServerConfiguration::SetV123Key(uint8_t seed, uint8_t key) {
  TNORVEXSectionGuard guard(FSection);
  FV123Seed = seed;
  FV123Key = key;
}

bool TNORVEXServerConfiguration::IsDirty() const {
  TNORVEXSectionGuard guard(FSection);
  return FIsDirty;
}

std::string TNORVEXServerConfiguration::Verifier(const std::string& password) const {
  return MakePasswordVerifier(password, FVerifierIterations);
}

// Without a sink the text is dropped. No lock is taken here.
void TNORVEXServerConfiguration::Log(TLogCategory category, const std::string& text) {
  if (FLogSink) FLogSink(category, leConfiguration, text);
}

// Puts the settings back to their defaults without taking the lock, marking them dirty or writing
// the file; the destructor calls it with FSection held. The file name, log sink, update count and
// verifier iterations are left alone. With the authorized addresses emptied, CheckIPAddress
// refuses each address until patterns are added again.
void TNORVEXServerConfiguration::ClearValues() {
  FAuthorizedAddresses.clear();
  FBlockedAddresses.clear();
  FDenyLogins = false;
  FMaxConnections = 100;
  FTimeout = 300;
  FDeadSessionInterval = 30;
  FDeadSessionExpires = 43200;
  FMaxDeadSessions = 64;
  FTemporaryDirectory = OSGetTempDirectory();
  FEvents.Clear();
  FUsers.Clear();
  FProcedures.Clear();
  FDatabases.Clear();
}

// Takes no lock itself, so the caller must hold FSection. The dirty mark is set first, so that it
// already stands when WriteToFile runs, and it also records the change when an open update puts
// the write off.
void TNORVEXServerConfiguration::Changed() {
  FIsDirty = true;
  if (FUpdateCount == 0) WriteToFile();
}

// Updates nest. Two calls bring the count to 2, the first EndUpdate takes it to 1 and writes
// nothing, the second reaches 0 and calls WriteToFile once for all edits in between.
void TNORVEXServerConfiguration::BeginUpdate() {
  TNORVEXSectionGuard guard(FSection);
  ++FUpdateCount;
}

void TNORVEXServerConfiguration::EndUpdate() {
  TNORVEXSectionGuard guard(FSection);
  // The test for a positive count comes first, so a surplus EndUpdate neither writes nor drives
  // the count below zero. The outermost call goes to WriteToFile whether or not an edit was made.
  if (FUpdateCount > 0 && --FUpdateCount == 0) WriteToFile();
}

// Gives an absolute path with "." and ".." folded by text alone: "/data/a/../b" becomes "/data/b",
// and symbolic links are not resolved. An empty mapped path stands for the current directory; if
// the absolute path can't be formed, the mapped one is returned as it is.
std::string TNORVEXServerConfiguration::ExpandDirectory(const std::string& directory) {
  const std::string mapped = MapDrivePath(directory);
  if (mapped.empty()) return OSGetCurrentDirectory();
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(mapped, ec);
  if (ec) return mapped;
  return path.lexically_normal().string();
}

// Checking has a side effect: a missing directory is created along with its missing parents. An
// empty name is accepted without touching the disk.
bool TNORVEXServerConfiguration::AcceptDirectory(const std::string& directory) {
  if (directory.empty()) return true;
  std::error_code ec;
  const std::filesystem::path path(ExpandDirectory(directory));
  if (std::filesystem::is_directory(path, ec)) return true;
  std::filesystem::create_directories(path, ec);
  // The return value of create_directories only tells whether something new was made, so the error
  // code and a second look at the path decide.
  return !ec && std::filesystem::is_directory(path, ec);
}

// ---- Access decisions ----

bool TNORVEXServerConfiguration::LoginUser(const std::string& userName, const std::string& password) {
  // The verifier is copied out because the record may be changed or deleted by another thread once
  // the section is released; the user pointer must not be used past this block.
  std::string stored;
  {
    TNORVEXSectionGuard guard(FSection);
    const TNORVEXConfigUser* user = FUsers.Find(userName);
    if (user == nullptr) return false;
    stored = user->FPassword;
  }
  // The derivation takes tens of milliseconds: it must not hold up every other decision.
  try {
    return VerifyPassword(stored, password);
  } catch (const std::exception&) {
    // A verifier that makes the check throw counts as a failed login, so the exception doesn't
    // reach the caller. The result is the same as for an unknown user or a wrong password.
    return false;
  }
}

// An address must match an authorized pattern and no blocked one. Blocking wins when both match,
// and an empty authorized list refuses everything.
bool TNORVEXServerConfiguration::CheckIPAddress(const std::string& address) {
  TNORVEXSectionGuard guard(FSection);
  bool allowed = false;
  for (const std::string& pattern : FAuthorizedAddresses)
    if (MatchString(address, pattern, false, "", false)) {
      allowed = true;
      break;
    }
  if (!allowed) return false;
  for (const std::string& pattern : FBlockedAddresses)
    if (MatchString(address, pattern, false, "", false)) return false;
  return true;
}

// This is a check and a claim in one step, so two logins can't both take the last place. With a
// limit of 2 and one connection, 1 + 1 is not above 2 and the count becomes 2; the next call finds
// 2 + 1 above 2 and is refused. A limit of 0 refuses all. Each true result needs one later
// DisconnectUser with the same name.
bool TNORVEXServerConfiguration::CheckUserMaxConnections(const std::string& userName) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigUser* user = FUsers.Find(userName);
  if (user == nullptr || user->FCurConnections + 1 > user->FMaxConnections) return false;
  ++user->FCurConnections;
  return true;
}

void TNORVEXServerConfiguration::DisconnectUser(const std::string& userName) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigUser* user = FUsers.Find(userName);
  // The count stops at zero, and a user deleted while connected is passed over. Neither counting
  // method calls Changed, since the number of open connections is not a setting to save.
  if (user != nullptr && user->FCurConnections > 0) --user->FCurConnections;
}

bool TNORVEXServerConfiguration::CheckForAdministrator(const std::string& userName) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigUser* user = FUsers.Find(userName);
  return user != nullptr && user->FAdministrator;
}

// An unknown database and a missing read right both give false, so the caller can't tell them
// apart, and path is then left as it was.
bool TNORVEXServerConfiguration::CheckForDatabase(const std::string& userName, const std::string& database,
                                                  std::string& path) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr) return false;
  // CheckForAdministrator enters FSection a second time on this thread. Administrators skip the
  // rights list, so they need no entry in it.
  if (!CheckForAdministrator(userName) && !IsRightSet(record->Authorize(userName), drRead)) return false;
  // The stored path is expanded at each lookup, so a relative one follows the working directory of
  // the moment, not that of the time it was added.
  path = ExpandDirectory(record->FPath);
  return true;
}

// The administrator test comes before the lookup, so an administrator gets full rights even for a
// name that isn't configured; others get 0 for it.
uint32_t TNORVEXServerConfiguration::GetDatabaseRights(const std::string& userName, const std::string& database) {
  TNORVEXSectionGuard guard(FSection);
  if (CheckForAdministrator(userName)) return NORVEX_ADMIN_RIGHTS;
  const TNORVEXConfigDatabase* record = FDatabases.Find(database);
  return record == nullptr ? 0 : record->Authorize(userName);
}

bool TNORVEXServerConfiguration::CheckForProcedure(const std::string& userName, const std::string& procedure) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr) return false;
  return CheckForAdministrator(userName) || IsRightSet(record->Authorize(userName), prExecute);
}

// With restrict false the rights are ignored and all names are listed. Names are appended, so
// entries already in the list stay.
void TNORVEXServerConfiguration::GetDatabaseList(const std::string& userName, bool restrict,
                                                 TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  // Looked up once before the loop, as the answer is the same for each database while the section
  // is held.
  const bool admin = CheckForAdministrator(userName);
  for (const auto& [name, record] : FDatabases.Items())
    if (!restrict || admin || IsRightSet(record->Authorize(userName), drRead)) list.Add(name);
}

void TNORVEXServerConfiguration::GetProcedureList(const std::string& userName, bool restrict,
                                                  TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  const bool admin = CheckForAdministrator(userName);
  for (const auto& [name, record] : FProcedures.Items())
    if (!restrict || admin || IsRightSet(record->Authorize(userName), prExecute)) list.Add(name);
}

// ---- Users ----

void TNORVEXServerConfiguration::GetUserList(TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  for (const auto& entry : FUsers.Items()) list.Add(entry.first);
}

bool TNORVEXServerConfiguration::GetUser(const std::string& user, std::string& description, bool& admin,
                                         int32_t& maxConnections) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigUser* record = FUsers.Find(user);
  if (record == nullptr) return false;
  description = record->FDescription;
  admin = record->FAdministrator;
  maxConnections = record->FMaxConnections;
  return true;
}

bool TNORVEXServerConfiguration::AddUser(const std::string& user, const std::string& password,
                                         const std::string& description, bool admin, int32_t maxConnections) {
  // The first locked stretch turns away a known name before the costly derivation and copies the
  // iteration count for use outside the lock.
  int32_t iterations = 0;
  {
    TNORVEXSectionGuard guard(FSection);
    if (FUsers.Find(user) != nullptr) return false;
    iterations = FVerifierIterations;
  }
  std::string verifier;
  try {
    verifier = MakePasswordVerifier(password, iterations);
  } catch (const std::exception&) {
    return false;
  }
  TNORVEXSectionGuard guard(FSection);
  auto record = std::make_unique<TNORVEXConfigUser>();
  record->FPassword = std::move(verifier);
  record->FDescription = description;
  record->FAdministrator = admin;
  record->FMaxConnections = static_cast<uint16_t>(maxConnections);
  // Another thread may have added the same name during the derivation, so the result of Add
  // decides, not the earlier lookup.
  if (!FUsers.Add(user, std::move(record))) return false;
  Changed();
  return true;
}

// The connection count of the record is kept, so lowering the limit cuts nobody off. With 5
// connected and a new limit of 3, logins are refused until the count has fallen to 2.
bool TNORVEXServerConfiguration::ModifyUser(const std::string& user, const std::string& password,
                                            const std::string& description, bool admin, int32_t maxConnections) {
  std::string verifier;
  if (!password.empty()) {
    int32_t iterations = 0;
    {
      TNORVEXSectionGuard guard(FSection);
      if (FUsers.Find(user) == nullptr) return false;
      iterations = FVerifierIterations;
    }
    try {
      verifier = MakePasswordVerifier(password, iterations);
    } catch (const std::exception&) {
      return false;
    }
  }
  TNORVEXSectionGuard guard(FSection);
  // Looked up again because the user may have been deleted while the verifier was made. Without a
  // new password this is the only existence check.
  TNORVEXConfigUser* record = FUsers.Find(user);
  if (record == nullptr) return false;
  if (!verifier.empty()) record->FPassword = std::move(verifier);  // an empty password keeps the stored one
  record->FDescription = description;
  record->FAdministrator = admin;
  record->FMaxConnections = static_cast<uint16_t>(maxConnections);
  Changed();
  return true;
}

// Unlike in ModifyUser, an empty password has no special meaning here and goes to
// MakePasswordVerifier like any other.
bool TNORVEXServerConfiguration::ModifyUserPassword(const std::string& user, const std::string& password) {
  int32_t iterations = 0;
  {
    TNORVEXSectionGuard guard(FSection);
    if (FUsers.Find(user) == nullptr) return false;
    iterations = FVerifierIterations;
  }
  std::string verifier;
  try {
    verifier = MakePasswordVerifier(password, iterations);
  } catch (const std::exception&) {
    return false;
  }
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigUser* record = FUsers.Find(user);
  if (record == nullptr) return false;
  record->FPassword = std::move(verifier);
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteUser(const std::string& user) {
  TNORVEXSectionGuard guard(FSection);
  if (!FUsers.Remove(user)) return false;
  Changed();
  return true;
}

// ---- Databases ----

void TNORVEXServerConfiguration::GetAllDatabaseList(TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  for (const auto& entry : FDatabases.Items()) list.Add(entry.first);
}

bool TNORVEXServerConfiguration::GetDatabase(const std::string& database, std::string& description,
                                             std::string& serverPath) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr) return false;
  description = record->FDescription;
  serverPath = record->FPath;
  return true;
}

// Both a name in use and a refused directory return false; directoryError is true only for the
// second.
bool TNORVEXServerConfiguration::AddDatabase(const std::string& database, const std::string& description,
                                             const std::string& serverPath, bool& directoryError) {
  directoryError = false;
  TNORVEXSectionGuard guard(FSection);
  // The name is checked before the directory, because AcceptDirectory may create one and a
  // duplicate name should leave nothing behind on disk.
  if (FDatabases.Find(database) != nullptr) return false;
  if (!AcceptDirectory(serverPath)) {
    directoryError = true;
    return false;
  }
  auto record = std::make_unique<TNORVEXConfigDatabase>();
  record->FDescription = description;
  // Only the slashes are converted. GetDatabase hands this form back, and CheckForDatabase does
  // the expansion.
  record->FPath = ConvertSlashes(serverPath);
  FDatabases.Add(database, std::move(record));
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::ModifyDatabase(const std::string& database, const std::string& description,
                                                const std::string& serverPath, bool& directoryError) {
  directoryError = false;
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr) return false;
  // The directory is tested before any field is set, so a refusal leaves the record whole. A new
  // path moves no files, and the user rights of the database are kept.
  if (!AcceptDirectory(serverPath)) {
    directoryError = true;
    return false;
  }
  record->FDescription = description;
  record->FPath = ConvertSlashes(serverPath);
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteDatabase(const std::string& database) {
  TNORVEXSectionGuard guard(FSection);
  if (!FDatabases.Remove(database)) return false;
  Changed();
  return true;
}

// Lists the stored patterns, not the users they match. True with nothing appended means the
// database has no entries; false means there is no such database.
bool TNORVEXServerConfiguration::GetDatabaseUserList(const std::string& database, TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr) return false;
  for (const auto& entry : record->FAuthorizedUsers.Items()) list.Add(entry.first);
  return true;
}

bool TNORVEXServerConfiguration::GetDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t& rights) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigDatabase* record = FDatabases.Find(database);
  // The null test must stay on the left, as it keeps GetUser from being called without a record.
  return record != nullptr && record->GetUser(user, rights);
}

bool TNORVEXServerConfiguration::AddDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t rights) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigDatabase* record = FDatabases.Find(database);
  // An unknown database and a refused entry give the same false, and neither reaches Changed, so a
  // failed edit writes nothing.
  if (record == nullptr || !record->AddUser(user, rights)) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::ModifyDatabaseUser(const std::string& database, const std::string& user,
                                                    uint32_t rights) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr || !record->ModifyUser(user, rights)) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigDatabase* record = FDatabases.Find(database);
  if (record == nullptr || !record->DeleteUser(user)) return false;
  Changed();
  return true;
}

// ---- Procedures ----

void TNORVEXServerConfiguration::GetAllProcedureList(TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  for (const auto& entry : FProcedures.Items()) list.Add(entry.first);
}

bool TNORVEXServerConfiguration::GetProcedure(const std::string& procedure, std::string& description) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr) return false;
  description = record->FDescription;
  return true;
}

// No rights entries are added here. Until AddProcedureUser is called, Authorize finds no pattern
// and yields 0, which leaves the procedure to administrators.
bool TNORVEXServerConfiguration::AddProcedure(const std::string& procedure, const std::string& description) {
  TNORVEXSectionGuard guard(FSection);
  auto record = std::make_unique<TNORVEXConfigProcedure>();
  record->FDescription = description;
  if (!FProcedures.Add(procedure, std::move(record))) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::ModifyProcedure(const std::string& procedure, const std::string& description) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr) return false;
  record->FDescription = description;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteProcedure(const std::string& procedure) {
  TNORVEXSectionGuard guard(FSection);
  if (!FProcedures.Remove(procedure)) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::GetProcedureUserList(const std::string& procedure, TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr) return false;
  for (const auto& entry : record->FAuthorizedUsers.Items()) list.Add(entry.first);
  return true;
}

// Reports the entry stored under this pattern. Whether a given user may run the procedure is
// answered by CheckForProcedure.
bool TNORVEXServerConfiguration::GetProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t& rights) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  return record != nullptr && record->GetUser(user, rights);
}

bool TNORVEXServerConfiguration::AddProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t rights) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr || !record->AddUser(user, rights)) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::ModifyProcedureUser(const std::string& procedure, const std::string& user,
                                                     uint32_t rights) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr || !record->ModifyUser(user, rights)) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteProcedureUser(const std::string& procedure, const std::string& user) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigProcedure* record = FProcedures.Find(procedure);
  if (record == nullptr || !record->DeleteUser(user)) return false;
  Changed();
  return true;
}

// ---- Events ----

namespace {

// Copies the schedule alone, for AddEvent and ModifyEvent. The last run, run start and in-progress
// mark are not taken from the caller, so filling in those fields of info has no effect. The
// interval is held in 16 bits, so 0 to 65535 passes unchanged.
void CopyEvent(const TNORVEXServerEvent& info, TNORVEXConfigEvent& event) {
  event.FDescription = info.Description;
  event.FRunType = info.RunType;
  event.FStartDate = info.StartDate;
  event.FEndDate = info.EndDate;
  event.FStartTime = info.StartTime;
  event.FEndTime = info.EndTime;
  event.FInterval = static_cast<uint16_t>(info.Interval);
  event.FDays = info.Days;
  event.FDayOfMonth = info.DayOfMonth;
  event.FDayOfWeek = info.DayOfWeek;
  event.FMonths = info.Months;
}

}  // namespace

void TNORVEXServerConfiguration::GetEventList(TNORVEXStringList& list) {
  TNORVEXSectionGuard guard(FSection);
  for (const auto& entry : FEvents.Items()) list.Add(entry.first);
}

// Besides the schedule this returns the last run and the in-progress mark, which the caller can
// read here but not set through ModifyEvent. On false, info is left untouched.
bool TNORVEXServerConfiguration::GetEvent(const std::string& event, TNORVEXServerEvent& info) {
  TNORVEXSectionGuard guard(FSection);
  const TNORVEXConfigEvent* record = FEvents.Find(event);
  if (record == nullptr) return false;
  info.Description = record->FDescription;
  info.RunType = record->FRunType;
  info.StartDate = record->FStartDate;
  info.EndDate = record->FEndDate;
  info.StartTime = record->FStartTime;
  info.EndTime = record->FEndTime;
  info.Interval = record->FInterval;
  info.Days = record->FDays;
  info.DayOfMonth = record->FDayOfMonth;
  info.DayOfWeek = record->FDayOfWeek;
  info.Months = record->FMonths;
  info.LastRun = record->FLastRun;
  info.InProgress = record->FInProgress;
  return true;
}

bool TNORVEXServerConfiguration::AddEvent(const std::string& event, const TNORVEXServerEvent& info) {
  TNORVEXSectionGuard guard(FSection);
  auto record = std::make_unique<TNORVEXConfigEvent>();
  CopyEvent(info, *record);
  if (!FEvents.Add(event, std::move(record))) return false;
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::ModifyEvent(const std::string& event, const TNORVEXServerEvent& info) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigEvent* record = FEvents.Find(event);
  if (record == nullptr) return false;
  CopyEvent(info, *record);  // last run and the in-progress mark stay
  Changed();
  return true;
}

bool TNORVEXServerConfiguration::DeleteEvent(const std::string& event) {
  TNORVEXSectionGuard guard(FSection);
  if (!FEvents.Remove(event)) return false;
  Changed();
  return true;
}

// Marks a run as begun or ended without calling Changed, so the mark alone causes no write.
bool TNORVEXServerConfiguration::ModifyEventInProgress(const std::string& event, bool inProgress,
                                                       double startRun) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigEvent* record = FEvents.Find(event);
  if (record == nullptr) return false;
  record->FInProgress = inProgress;
  // The start is recorded only when a run begins. The call that ends it ignores startRun, so the
  // value remains for ModifyEventLastRun.
  if (inProgress) record->FStartRun = startRun;
  return true;
}

// The last run is the time the run started, not when it finished, so ModifyEventInProgress with
// true must come first. A run begun with startRun 45000.25 gives a last run of 45000.25, whether
// this is called before or after the mark is cleared. Unlike the mark, this value is saved.
bool TNORVEXServerConfiguration::ModifyEventLastRun(const std::string& event) {
  TNORVEXSectionGuard guard(FSection);
  TNORVEXConfigEvent* record = FEvents.Find(event);
  if (record == nullptr) return false;
  record->FLastRun = record->FStartRun;
  Changed();
  return true;
}

// ---- Server-wide values ----

void TNORVEXServerConfiguration::GetServer(TNORVEXServerConfig& config, TNORVEXStringList& authorizedAddresses,
                                           TNORVEXStringList& blockedAddresses) {
  TNORVEXSectionGuard guard(FSection);
  config.DenyLogins = FDenyLogins;
  config.MaxConnections = FMaxConnections;
  config.ConnectTimeout = FTimeout;
  config.DeadSessionInterval = FDeadSessionInterval;
  config.DeadSessionExpiry = FDeadSessionExpires;
  config.MaxDeadSessions = FMaxDeadSessions;
  config.TempDirectory = FTemporaryDirectory;
  // Both address lists are emptied first, so they end up holding just the configured patterns,
  // unlike the name lists elsewhere, which are appended to.
  authorizedAddresses.Clear();
  for (const std::string& pattern : FAuthorizedAddresses) authorizedAddresses.Add(pattern);
  blockedAddresses.Clear();
  for (const std::string& pattern : FBlockedAddresses) blockedAddresses.Add(pattern);
}

int32_t TNORVEXServerConfiguration::ConnectTimeout() {
  TNORVEXSectionGuard guard(FSection);
  return FTimeout;
}

// Replaces all the values at once. A caller who wants to change one should start from the result
// of GetServer, since an address pattern left out of the lists is gone afterwards. The numbers are
// narrowed to 16 bits, so they should lie between 0 and 65535.
void TNORVEXServerConfiguration::ModifyServer(const TNORVEXServerConfig& config,
                                              const TNORVEXStringList& authorizedAddresses,
                                              const TNORVEXStringList& blockedAddresses) {
  TNORVEXSectionGuard guard(FSection);
  FDenyLogins = config.DenyLogins;
  FMaxConnections = static_cast<uint16_t>(config.MaxConnections);
  FTimeout = static_cast<uint16_t>(config.ConnectTimeout);
  FDeadSessionInterval = static_cast<uint16_t>(config.DeadSessionInterval);
  FDeadSessionExpires = static_cast<uint16_t>(config.DeadSessionExpiry);
  FMaxDeadSessions = static_cast<uint16_t>(config.MaxDeadSessions);
  FTemporaryDirectory = config.TempDirectory;
  FAuthorizedAddresses.clear();
  for (int i = 0; i < authorizedAddresses.Count(); ++i) FAuthorizedAddresses.push_back(authorizedAddresses.Get(i));
  FBlockedAddresses.clear();
  for (int i = 0; i < blockedAddresses.Count(); ++i) FBlockedAddresses.push_back(blockedAddresses.Get(i));
  // Called once after the last assignment, so the file is written with the complete new set and
  // not with a mix of old and new values.
  Changed();
}

}  // namespace norvex
