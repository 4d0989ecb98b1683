/*
 * Holds the engine's settings, switches the engine on and off, and keeps the registry of sessions.
 * Settings live in fields here; some are mirrored into the engine manager as soon as they change,
 * while the server's settings and the lock file name are handed over at activation. Setters that
 * find a new value first check that the engine is inactive. Activation runs under FSection and the
 * registry under FSessionSection; deactivation takes the second while holding the first, so code
 * that holds the session lock must not wait for the activation lock. Both locks must be
 * re-entrant, since guarded methods call one another on the same thread.
 */
#include "engine/components/engine_instance.h"

#include <algorithm>
#include <cctype>

#include "engine/components/functions.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_factory.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

constexpr char kEngineActive[] = "Cannot perform this operation when the engine is active";
constexpr char kEngineInactive[] = "Cannot perform this operation when the engine is not active";


}  // namespace

// FHandle and FFunctions have to be set before the body runs, because Initialize uses both.
TNORVEXEngineInstance::TNORVEXEngineInstance()
    : FHandle(&EngineManager()), FFunctions(std::make_unique<TNORVEXFunctions>(nullptr)) {
  RegisterCallbacks(true);
  Initialize();
}

// The order matters: sessions are closed and the manager reset first, then the session objects are
// deleted while the registry they deregister from still exists, and the callbacks go last.
TNORVEXEngineInstance::~TNORVEXEngineInstance() {
  try {
    // Does nothing when the engine is already inactive. When OnShutdown raises, the sessions have
    // been closed and the manager reset before it, so swallowing the exception skips no step of
    // the deactivation.
    SetActive(false);
  } catch (...) {
    // A destructor must not throw: a handler of OnShutdown that raises is not heard here.
  }
  FreeAllSessions();
  // The engine manager outlives this instance: it must not call back into it.
  RegisterCallbacks(false);
}

// Assign fills the existing list object, so a reference obtained earlier from Functions() stays
// valid.
void TNORVEXEngineInstance::SetFunctionsList(const TNORVEXFunctions& value) { FFunctions->Assign(value); }

// Assigns the fields directly and so bypasses the setters and their inactive check. The two
// Initialized() tests keep the function list and the manager's settings of a running engine as
// they are.
void TNORVEXEngineInstance::Initialize() {
  FEngineType = etClient;
  FEngineSignature = NORVEX_DEFAULT_SIGNATURE;
  FFilterRecordCounts = true;
  if (!FHandle->Initialized()) FFunctions->Clear();
  FLockFileName = "norvex.lck";
  FMaxTableDataBufferSize = 32768;
  FMaxTableDataBufferCount = 8192;
  FMaxTableIndexBufferSize = 65536;
  FMaxTableIndexBufferCount = 8192;
  FMaxTableBlobBufferSize = 32768;
  FMaxTableBlobBufferCount = 8192;
  FTableDataExtension = ".dat";
  FTableIndexExtension = ".idx";
  FTableBlobExtension = ".blb";
  FTableDataBackupExtension = ".dbk";
  FTableIndexBackupExtension = ".ibk";
  FTableBlobBackupExtension = ".bbk";
  FTableDataUpgradeExtension = ".dup";
  FTableIndexUpgradeExtension = ".iup";
  FTableBlobUpgradeExtension = ".bup";
  FTableDataTempExtension = ".dat";
  FTableIndexTempExtension = ".idx";
  FTableBlobTempExtension = ".blb";
  FCreateTempTablesInDatabase = false;
  FTableFilterIndexThreshhold = 1;
  FTableReadLockTimeout = 90;
  FTableWriteLockTimeout = 90;
  FTableTransLockTimeout = 90;
  FTableMaxReadLockCount = 100;
  FServerName = "NVXSRVR";
  FServerDescription = "NORVEX Database Server";
  FServerMainAddress.clear();
  FServerMainPort = 12005;
  FServerMainThreadCacheSize = 10;
  FServerAdminAddress.clear();
  FServerAdminPort = 12006;
  FServerAdminThreadCacheSize = 1;
  FServerEncryptedOnly = false;
  FServerEncryptionPassword = "quintarbell";
  FServerConfigFileName = "nvxsrvr.scf";
  FServerConfigPassword = "quintarbell";
  FServerAdminPassword = "GtRoven";
  ClearEvents();
  // Comes after the assignments above because it copies those fields into the manager.
  if (!FHandle->Initialized()) WriteAtOnceSettings();
}

// Copies in one go what the individual setters write one by one. A new setting of this kind needs
// a line here as well as in its setter, or the manager would miss its default. The lock file name
// and the server settings are absent because Activate passes them on.
void TNORVEXEngineInstance::WriteAtOnceSettings() {
  TNORVEXEngineManager& m = *FHandle;
  m.FIsServer = FEngineType == etServer;
  m.SetSignature(FEngineSignature);
  m.FMaxDataBufferSize = FMaxTableDataBufferSize;
  m.FMaxDataBufferCount = FMaxTableDataBufferCount;
  m.FMaxIndexBufferSize = FMaxTableIndexBufferSize;
  m.FMaxIndexBufferCount = FMaxTableIndexBufferCount;
  m.FMaxBlobBufferSize = FMaxTableBlobBufferSize;
  m.FMaxBlobBufferCount = FMaxTableBlobBufferCount;
  m.FDataExtension = FTableDataExtension;
  m.FIndexExtension = FTableIndexExtension;
  m.FBlobExtension = FTableBlobExtension;
  m.FDataBackupExtension = FTableDataBackupExtension;
  m.FIndexBackupExtension = FTableIndexBackupExtension;
  m.FBlobBackupExtension = FTableBlobBackupExtension;
  m.FDataUpgradeExtension = FTableDataUpgradeExtension;
  m.FIndexUpgradeExtension = FTableIndexUpgradeExtension;
  m.FBlobUpgradeExtension = FTableBlobUpgradeExtension;
  m.FDataTempExtension = FTableDataTempExtension;
  m.FIndexTempExtension = FTableIndexTempExtension;
  m.FBlobTempExtension = FTableBlobTempExtension;
  m.FTempTablesInDatabase = FCreateTempTablesInDatabase;
  m.FFilterIndexThreshhold = FTableFilterIndexThreshhold;
  // The fields are unsigned 16-bit and the cast makes them signed, so values up to 32767 arrive
  // unchanged; the defaults of 90 and 100 are well within that.
  m.FReadLockTimeout = static_cast<int16_t>(FTableReadLockTimeout);
  m.FWriteLockTimeout = static_cast<int16_t>(FTableWriteLockTimeout);
  m.FTransLockTimeout = static_cast<int16_t>(FTableTransLockTimeout);
  m.FMaxReadLockCount = static_cast<int16_t>(FTableMaxReadLockCount);
}

// ---- Activation ----

bool TNORVEXEngineInstance::Active() {
  // Waits while another thread is activating or deactivating, so the answer is never taken halfway
  // through. The manager is the only source of the state; the instance keeps no flag of its own
  // that could disagree with it.
  TNORVEXSectionGuard scope(FSection);
  return FHandle->Initialized();
}

// Reads the manager without entering FSection, unlike Active(), which lets const methods call it
// and means it does not wait for an activation on another thread.
void TNORVEXEngineInstance::CheckActive() const {
  if (!FHandle->Initialized()) throw EDatabaseError(kEngineInactive);
}

void TNORVEXEngineInstance::CheckInactive() const {
  if (FHandle->Initialized()) throw EDatabaseError(kEngineActive);
}

// The null pointer means there is no step to run before the ports listen.
void TNORVEXEngineInstance::SetActive(bool value) { Activate(value, nullptr); }

void TNORVEXEngineInstance::ActivateServer(const std::function<void()>& beforeListening) {
  Activate(true, &beforeListening);
}

// The single path for both directions. Starting runs OnStartup, gathers the server settings,
// initialises the manager, runs the host's preparation and then starts the admin and main servers.
// Stopping closes the sessions, resets the manager and runs OnShutdown. The lock is held
// throughout, handlers included, so a handler that waits for another thread which needs FSection
// would deadlock.
void TNORVEXEngineInstance::Activate(bool value, const std::function<void()>* beforeListening) {
  TNORVEXSectionGuard scope(FSection);
  // A repeated request ends here, so OnStartup and OnShutdown run only on a real change of state.
  if (value == Active()) return;
  if (value) {
    // Runs before the settings are copied and while the engine is still inactive, so the handler
    // can change settings and have them count for this activation. An exception from it leaves
    // nothing to undo, as nothing has been started yet.
    if (auto handler = FOnStartup.Get()) (*handler)(this);
    TNORVEXServerSettings server;
    server.ServerName = FServerName;
    server.ServerDescription = FServerDescription;
    server.MainAddress = FServerMainAddress;
    server.MainPort = FServerMainPort;
    server.MainThreadCacheSize = FServerMainThreadCacheSize;
    server.AdminAddress = FServerAdminAddress;
    server.AdminPort = FServerAdminPort;
    server.AdminThreadCacheSize = FServerAdminThreadCacheSize;
    server.TransactionGrace = FServerTransactionGrace;
    server.EncryptedOnly = FServerEncryptedOnly;
    server.EncryptionPassword = FServerEncryptionPassword;
    server.ConfigFileName = FServerConfigFileName;
    server.ConfigPassword = FServerConfigPassword;
    server.ServerAdminPassword = FServerAdminPassword;
    server.Guard = FServerGuard;
    // A server engine runs this library's database server unless the host brought its own.
    if (FEngineType == etServer && !FHandle->HasServerFactory()) FHandle->SetServerFactory(CreateServerManager);
    // Stays outside the try block: the cleanup below is for an engine that has been initialised.
    FHandle->Initialize(FLockFileName, server);
    try {
      // Two cases skip the step: SetActive passes no pointer at all, and ActivateServer may be
      // given an empty function, whose call would throw std::bad_function_call.
      if (beforeListening && *beforeListening) (*beforeListening)();
      FHandle->StartAdminServer();
      FHandle->StartMainServer();
    } catch (...) {
      // A server that cannot listen (or whose host could not prepare it) leaves no half-active engine behind: the
      // next activation starts afresh. Sessions the host opened meanwhile close first, as at deactivation.
      CloseAllSessions();
      FHandle->Reset();
      // Passes the original exception on to the caller. OnShutdown does not run on this path,
      // although OnStartup has.
      throw;
    }
  } else {
    // Sessions close while the manager is still initialised, and only then is it reset. OnShutdown
    // comes last and therefore sees an engine that is already down; raising there does not bring
    // it back.
    CloseAllSessions();
    FHandle->Reset();
    if (auto handler = FOnShutdown.Get()) (*handler)(this);
  }
}

int64_t TNORVEXEngineInstance::GetServerUpTime() {
  if (!Active()) return -1;
  return FHandle->GetServerUpTime();
}

// ---- Settings ----

template <typename T>
bool TNORVEXEngineInstance::Changing(const T& current, const T& value) const {
  // Equality is tested first, so writing the current value is harmless even on an active engine;
  // only a real change can raise EDatabaseError. The setters rely on the false result to leave
  // both the field and the manager untouched.
  if (current == value) return false;
  CheckInactive();
  return true;
}

void TNORVEXEngineInstance::SetEngineType(TEngineType value) {
  if (!Changing(FEngineType, value)) return;
  FEngineType = value;
  // The manager learns the type at once. The same type also decides in Activate whether a default
  // server factory is installed.
  FHandle->FIsServer = value == etServer;
}

void TNORVEXEngineInstance::SetEngineSignature(const std::string& value) {
  if (!Changing(FEngineSignature, value)) return;
  FEngineSignature = value;
  FHandle->SetSignature(value);
}

// Kept in the field only; Activate passes it to the manager's Initialize, so a change takes effect
// at the next activation.
void TNORVEXEngineInstance::SetLockFileName(const std::string& value) {
  if (Changing(FLockFileName, value)) FLockFileName = value;
}

#define NORVEX_BUFFER_SETTER(Name, Field, ManagerField, Minimum) \
  void TNORVEXEngineInstance::Set##Name(uint32_t value) {        \
    if (!Changing(Field, value)) return;                         \
    Field = std::max<uint32_t>(value, Minimum);                  \
    FHandle->ManagerField = Field;                               \
  }
// The last argument is a lower bound to which smaller values are raised without an error: a data
// buffer size of 4096 is stored as 8192, while 16384 stays as given. Field and manager receive the
// same raised value. The comparison with the current value uses the number before it is raised.
NORVEX_BUFFER_SETTER(MaxTableDataBufferSize, FMaxTableDataBufferSize, FMaxDataBufferSize, 8192)
NORVEX_BUFFER_SETTER(MaxTableDataBufferCount, FMaxTableDataBufferCount, FMaxDataBufferCount, 16)
NORVEX_BUFFER_SETTER(MaxTableIndexBufferSize, FMaxTableIndexBufferSize, FMaxIndexBufferSize, 32768)
NORVEX_BUFFER_SETTER(MaxTableIndexBufferCount, FMaxTableIndexBufferCount, FMaxIndexBufferCount, 8)
NORVEX_BUFFER_SETTER(MaxTableBlobBufferSize, FMaxTableBlobBufferSize, FMaxBlobBufferSize, 8192)
NORVEX_BUFFER_SETTER(MaxTableBlobBufferCount, FMaxTableBlobBufferCount, FMaxBlobBufferCount, 32)
#undef NORVEX_BUFFER_SETTER

void TNORVEXEngineInstance::SetExtension(std::string& field, std::string& managerField,
                                         const std::string& value) {
  // Compares the value as given, before a dot is added: with ".dat" current, "dat" counts as a
  // change and so needs an inactive engine, though it ends up as ".dat" again.
  if (!Changing(field, value)) return;
  // The extension rule reads the first character: an empty extension has none to read and would make
  // table files without one.
  if (value.empty()) throw EDatabaseError("A table file extension cannot be empty");
  // "tbl" becomes ".tbl", while ".tbl" is kept as it is. The manager gets the completed form, so
  // both sides hold the same text.
  field = value[0] == '.' ? value : "." + value;
  managerField = field;
}

#define NORVEX_EXTENSION_SETTER(Name, ManagerField)                       \
  void TNORVEXEngineInstance::Set##Name(const std::string& value) {       \
    SetExtension(F##Name, FHandle->ManagerField, value);                  \
  }
// Each line ties a field of the instance to its counterpart in the manager. A wrong pairing would
// still compile, as both are strings, and would send the extension to another kind of file.
NORVEX_EXTENSION_SETTER(TableDataExtension, FDataExtension)
NORVEX_EXTENSION_SETTER(TableIndexExtension, FIndexExtension)
NORVEX_EXTENSION_SETTER(TableBlobExtension, FBlobExtension)
NORVEX_EXTENSION_SETTER(TableDataBackupExtension, FDataBackupExtension)
NORVEX_EXTENSION_SETTER(TableIndexBackupExtension, FIndexBackupExtension)
NORVEX_EXTENSION_SETTER(TableBlobBackupExtension, FBlobBackupExtension)
NORVEX_EXTENSION_SETTER(TableDataUpgradeExtension, FDataUpgradeExtension)
NORVEX_EXTENSION_SETTER(TableIndexUpgradeExtension, FIndexUpgradeExtension)
NORVEX_EXTENSION_SETTER(TableBlobUpgradeExtension, FBlobUpgradeExtension)
NORVEX_EXTENSION_SETTER(TableDataTempExtension, FDataTempExtension)
NORVEX_EXTENSION_SETTER(TableIndexTempExtension, FIndexTempExtension)
NORVEX_EXTENSION_SETTER(TableBlobTempExtension, FBlobTempExtension)
#undef NORVEX_EXTENSION_SETTER

void TNORVEXEngineInstance::SetCreateTempTablesInDatabase(bool value) {
  if (!Changing(FCreateTempTablesInDatabase, value)) return;
  FCreateTempTablesInDatabase = value;
  FHandle->FTempTablesInDatabase = value;
}

void TNORVEXEngineInstance::SetTableFilterIndexThreshhold(uint8_t value) {
  if (!Changing(FTableFilterIndexThreshhold, value)) return;
  // With 1 stored, a value of 150 leaves the field at 1, and the next line writes that 1 to the
  // manager again. The inactive check has already run, so on an active engine 150 raises rather
  // than being ignored.
  if (value <= 100) FTableFilterIndexThreshhold = value;
  FHandle->FFilterIndexThreshhold = FTableFilterIndexThreshhold;
}

#define NORVEX_TIMEOUT_SETTER(Name, ManagerField)                       \
  void TNORVEXEngineInstance::Set##Name(uint16_t value) {               \
    if (!Changing(F##Name, value)) return;                              \
    F##Name = value;                                                    \
    FHandle->ManagerField = static_cast<int16_t>(value);                \
  }
NORVEX_TIMEOUT_SETTER(TableReadLockTimeout, FReadLockTimeout)
NORVEX_TIMEOUT_SETTER(TableWriteLockTimeout, FWriteLockTimeout)
NORVEX_TIMEOUT_SETTER(TableTransLockTimeout, FTransLockTimeout)
#undef NORVEX_TIMEOUT_SETTER

void TNORVEXEngineInstance::SetTableMaxReadLockCount(uint16_t value) {
  if (!Changing(FTableMaxReadLockCount, value)) return;
  // Tested after the inactive check, so on an active engine a 0 raises instead of being ignored.
  if (value == 0) return;
  FTableMaxReadLockCount = value;
  FHandle->FMaxReadLockCount = static_cast<int16_t>(value);
}

#define NORVEX_PLAIN_SETTER(Name, Type)                     \
  void TNORVEXEngineInstance::Set##Name(Type value) {       \
    if (Changing(F##Name, value)) F##Name = value;          \
  }
// These values stay in the instance until Activate copies them into the server settings, so
// nothing is written to the manager here.
NORVEX_PLAIN_SETTER(ServerName, const std::string&)
NORVEX_PLAIN_SETTER(ServerDescription, const std::string&)
NORVEX_PLAIN_SETTER(ServerMainAddress, const std::string&)
NORVEX_PLAIN_SETTER(ServerMainPort, int32_t)
NORVEX_PLAIN_SETTER(ServerMainThreadCacheSize, int32_t)
NORVEX_PLAIN_SETTER(ServerAdminAddress, const std::string&)
NORVEX_PLAIN_SETTER(ServerAdminPort, int32_t)
NORVEX_PLAIN_SETTER(ServerAdminThreadCacheSize, int32_t)
NORVEX_PLAIN_SETTER(ServerTransactionGrace, int32_t)
NORVEX_PLAIN_SETTER(ServerEncryptedOnly, bool)
NORVEX_PLAIN_SETTER(ServerEncryptionPassword, const std::string&)
NORVEX_PLAIN_SETTER(ServerConfigFileName, const std::string&)
NORVEX_PLAIN_SETTER(ServerConfigPassword, const std::string&)
NORVEX_PLAIN_SETTER(ServerAdminPassword, const std::string&)
#undef NORVEX_PLAIN_SETTER

void TNORVEXEngineInstance::SetServerGuard(const TNORVEXServerGuard& value) {
  // There is no comparison with the current guard, so on an active engine even an identical one is
  // refused.
  CheckInactive();
  FServerGuard = value;
}

// ---- Session registry ----

void TNORVEXEngineInstance::AddSession(TNORVEXSession* session) {
  TNORVEXSectionGuard scope(FSessionSection);
  // The first session in an empty registry becomes the default one. This also holds when earlier
  // sessions have all been removed, not just for the first session of the process.
  if (FSessions.empty()) session->FDefault = true;
  FSessions.push_back(session);
}

// Only takes the pointer out; it neither deletes the session nor hands its default mark to
// another. A session that is not registered is ignored, so a second call does no harm.
void TNORVEXEngineInstance::RemoveSession(TNORVEXSession* session) {
  TNORVEXSectionGuard scope(FSessionSection);
  auto it = std::find(FSessions.begin(), FSessions.end(), session);
  if (it != FSessions.end()) FSessions.erase(it);
}

// Both walks go by index from the end and re-read the count at each step: a session may remove itself and
// others (its temporaries, "Default") from inside the walk.
void TNORVEXEngineInstance::CloseAllSessions() {
  TNORVEXSectionGuard scope(FSessionSection);
  for (size_t i = FSessions.size(); i > 0; --i) {
    // Suppose three sessions, where closing the third removes two of them. One remains, so
    // position 2 is skipped because it now lies beyond the end, and position 1 is still visited.
    if (i > FSessions.size()) continue;
    TNORVEXSession* session = FSessions[i - 1];
    if (!session->AcquiredHandle()) session->SetActive(false);
  }
}

// Ends only because a deleted session takes itself out of the registry through RemoveSession,
// which re-enters the lock on this thread. If it stayed listed, the loop would delete the same
// pointer again.
void TNORVEXEngineInstance::FreeAllSessions() {
  TNORVEXSectionGuard scope(FSessionSection);
  while (!FSessions.empty()) delete FSessions.back();
}

int32_t TNORVEXEngineInstance::GetSessionCount() {
  TNORVEXSectionGuard scope(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

TNORVEXSession* TNORVEXEngineInstance::GetSession(int32_t index) {
  TNORVEXSectionGuard scope(FSessionSection);
  // at() checks the range. A negative index turns into a huge unsigned number and so raises
  // std::out_of_range too.
  return FSessions.at(static_cast<size_t>(index));
}

TNORVEXSession* TNORVEXEngineInstance::FindSession(const std::string& name) {
  // Answered before the session lock is taken, so that fetching the default session does not run
  // under it.
  if (name.empty()) return &DefaultNORVEXSession();
  TNORVEXSectionGuard scope(FSessionSection);
  // The lock covers the search, not the use of the result: the caller must make sure that the
  // session is not freed while the pointer is in use.
  for (TNORVEXSession* session : FSessions)
    if (AnsiSameText(session->SessionName(), name)) return session;
  return nullptr;
}

// Check and assignment share one lock, so two threads cannot both claim the same name. The session
// itself is left out of the comparison, which lets it change just the case of its own name.
bool TNORVEXEngineInstance::NameSession(TNORVEXSession* session, const std::string& name, bool unique) {
  TNORVEXSectionGuard scope(FSessionSection);
  if (unique) {
    for (TNORVEXSession* other : FSessions)
      if (other != session && AnsiSameText(other->SessionName(), name)) return false;
  }
  session->FSessionName = name;
  return true;
}

TNORVEXSession* TNORVEXEngineInstance::GetSessionByName(const std::string& name) {
  // An empty name never reaches the error, because FindSession then answers with the default
  // session.
  TNORVEXSession* session = FindSession(name);
  if (session == nullptr) throw EDatabaseError("Session name '" + name + "' is not valid");
  return session;
}

void TNORVEXEngineInstance::GetSessionNames(std::vector<std::string>& list) {
  TNORVEXSectionGuard scope(FSessionSection);
  list.clear();
  for (TNORVEXSession* session : FSessions) list.push_back(session->SessionName());
}

// Finds the first free slot, so returned numbers are used again before the list grows: with 0 and
// 2 taken it gives 1, and after that 3.
int32_t TNORVEXEngineInstance::GetSessionNumber() {
  TNORVEXSectionGuard scope(FSessionSection);
  size_t n = 0;
  while (n < FSessionNumbers.size() && FSessionNumbers[n]) ++n;
  if (n == FSessionNumbers.size()) FSessionNumbers.push_back(false);
  FSessionNumbers[n] = true;
  return static_cast<int32_t>(n);
}

void TNORVEXEngineInstance::PutSessionNumber(int32_t number) {
  if (number < 0) return;
  TNORVEXSectionGuard scope(FSessionSection);
  // Numbers beyond the list were never handed out and are ignored. The list keeps its length, and
  // the freed slot is found by the next GetSessionNumber that reaches it.
  if (static_cast<size_t>(number) < FSessionNumbers.size()) FSessionNumbers[static_cast<size_t>(number)] = false;
}

TNORVEXSession* TNORVEXEngineInstance::OpenSession(const std::string& name) {
  TNORVEXSession* session = FindSession(name);
  // Reached only with a non-empty name, since an empty one has already given the default session.
  if (session == nullptr) {
    session = new TNORVEXSession(nullptr);  // registered, hence freed by this instance at the latest
    session->SetSessionName(name);
  }
  // Applies to found and new sessions alike. If starting fails, the exception reaches the caller
  // and the session is not deleted here.
  session->SetActive(true);
  return session;
}

}  // namespace norvex
