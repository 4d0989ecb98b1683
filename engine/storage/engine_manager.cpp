/*
 * Runs the engine as a whole: it starts and stops it, keeps the list of sessions and the table of
 * custom functions, and passes events on to the callbacks of the host program. Initialize fills
 * the locales, random generator, lock layout and functions and, for a server engine, creates the
 * server manager; Reset takes all this down again, server first and sessions next. The session
 * list is changed under FSessionManagerSection and the random generator is used under FRandomLock.
 * Notifications do nothing when their callback is not assigned, and the server ones also require
 * FIsServer. One shared instance comes from EngineManager.
 */
#include "engine/storage/engine_manager.h"

#include <chrono>
#include <memory>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/expression_services.h"
#include "engine/storage/lock_queue.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The position in this table is the version number used by ValidVersion and VersionToStr, so new
// texts go at the end. Version 4 gives "2.00".
const char* const kVersionTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
// Counted from the table, now 7, so an added text is accepted without a second change.
constexpr uint8_t kVersionCount = sizeof(kVersionTexts) / sizeof(kVersionTexts[0]);

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  // Comparing the sizes first is cheap and settles most mismatches. It also matters for texts with
  // a zero character, since the comparison of the C strings ends there.
  return a.size() == b.size() && OSCompareStrings(0, a.c_str(), b.c_str(), 0, true) == 0;
}

}  // namespace

TNORVEXEngineManager::TNORVEXEngineManager() {
  SetSignature(NORVEX_DEFAULT_SIGNATURE);
  // The expression services are installed for the manager's whole life, not per Initialize, so
  // they remain in place across a Reset and a new start.
  FExprServices = std::make_unique<TNORVEXEngineExprServices>(*this);
  InstallExprServices(FExprServices.get());
}

TNORVEXEngineManager::~TNORVEXEngineManager() {
  // Sessions and the server are freed while the expression services are still installed, in case
  // their teardown needs them.
  Reset();
  UninstallExprServices(FExprServices.get());
}

// ---- Activation ----

void TNORVEXEngineManager::SetStopping(bool value) {
  // Stored before the wake: a writer woken earlier could still read the old value and go back to
  // sleep.
  FStopping.store(value);
  // The writers asleep in the queues look at the stop now rather than when their sleep ends.
  if (value) TNORVEXLockQueues::Instance().WakeAll();
}

// FInitialized is set as the last step, so a start that raises never counts as initialized. The
// steps that can be undone simply are undone in the handler, and the exception goes on to the
// caller.
void TNORVEXEngineManager::Initialize(const std::string& lockFileName, const TNORVEXServerSettings& server) {
  try {
    FLocaleList.PopulateLocales(this);
    {
      std::lock_guard<std::mutex> guard(FRandomLock);
      // Seeded from the clock, so the numbers differ from one start to the next. They are not
      // meant to be unpredictable.
      FRandom.seed(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    }
    FLockFileName = lockFileName;
    FMaximumFileSize = NORVEX_MAXIMUM_FILE_SIZE;
    FMaximumNumRecords = NORVEX_MAXIMUM_NUM_RECORDS;
    // Computed from the record limit set just above, so the two lines must keep this order.
    FLockLayout = ComputeLockLayout(FMaximumNumRecords);
    GetFunctions();
    // A server manager already in place is kept, so a second Initialize does not create another
    // one.
    if (FIsServer && FServer == nullptr) {
      if (!FServerFactory) throw Exception("This engine has no database server to start");
      std::unique_ptr<TNORVEXServerManagerService> created = FServerFactory(server);
      if (created == nullptr) throw Exception("The database server could not be created");
      // Taken over only once it is known to exist. If the factory raises or returns null, FServer
      // stays null and a later Initialize tries again.
      FServer = std::move(created);
    }
  } catch (...) {
    // Nothing of a failed start stays behind: a retry must not find locales or functions of this attempt.
    FreeFunctions();
    // The slots were just emptied, so the count must follow.
    FFunctionCount = 0;
    FLocaleList.Clear();
    throw;
  }
  FInitialized = true;
}

void TNORVEXEngineManager::Reset() {
  if (FServer != nullptr) {
    // Freeing the server manager stops its main listener, which reports the stop through ServerStop; that
    // report needs the server manager still in place, so the field is cleared only after it is gone.
    delete FServer.get();
    (void)FServer.release();
  }
  // Runs after the server is gone, so that server can no longer start sessions while the list is
  // being emptied.
  FreeSessionManagers();
  FreeFunctions();
  FRegistry.Reset();
  FLocaleList.Clear();
  FInitialized = false;
}

void TNORVEXEngineManager::DeleteFileOrRaise(const std::string& name, bool inMemory) {
  // The qualified name is needed: inside this class the plain name finds this method, not the free
  // function with the services parameter.
  norvex::DeleteFileOrRaise(FileServices(), name, inMemory);
}

void TNORVEXEngineManager::SetSignature(const std::string& signature) {
  // Text and digest are set together, because comparisons use only the digest and would otherwise
  // go by the old signature.
  FSignature = signature;
  FSignatureDigest = MD5String(signature);
}

// Two digests pass: that of the signature now set and that of the default one. Setting another
// signature therefore does not shut out a digest made with the default.
bool TNORVEXEngineManager::IsAcceptedSignatureDigest(const TMD5Digest& digest) const {
  return MD5DigestCompare(digest, FSignatureDigest) ||
         MD5DigestCompare(digest, NORVEX_DEFAULT_SIGNATURE_DIGEST);
}

void TNORVEXEngineManager::SetServerFactory(TNORVEXServerFactory factory) {
  FServerFactory = std::move(factory);
}

uint32_t TNORVEXEngineManager::RandomNumber(uint32_t range) {
  // Without this test range - 1 would wrap to 4294967295 and a range of 0 would give any 32-bit
  // number. A range of 10 gives 0 to 9.
  if (range == 0) return 0;
  // Drawing a number changes the generator's state, so concurrent callers have to take turns.
  std::lock_guard<std::mutex> guard(FRandomLock);
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(FRandom);
}

bool TNORVEXEngineManager::ValidVersion(uint8_t version) { return version < kVersionCount; }

std::string TNORVEXEngineManager::VersionToStr(uint8_t version) {
  // Numbers from 7 up have no text and give an empty string instead of raising.
  return version < kVersionCount ? kVersionTexts[version] : "";
}

// ---- Sessions ----

void TNORVEXEngineManager::StartSession(TNORVEXSessionManager*& sessionManager) {
  TNORVEXSectionGuard guard(FSessionManagerSection);
  // Held by a unique_ptr until the list has it: if Add raises, the new session manager is freed
  // and the caller's pointer stays as it was.
  auto created = std::make_unique<TNORVEXSessionManager>(this);
  FSessionManagerList.Add(created.get());
  sessionManager = created.release();
}

// A session manager is taken out of the list under the list lock but freed after it is released: freeing it
// frees the session component that wraps it for callbacks, which takes the engine instance's session lock, and
// the engine instance closes its sessions (and so reaches this lock) while holding that one.
void TNORVEXEngineManager::CloseSession(TNORVEXSessionManager* sessionManager) {
  // Declared outside the inner block so that it is destroyed after the guard. Moving it inside
  // would free the session manager under the lock.
  std::unique_ptr<TNORVEXBaseObject> closed;
  {
    TNORVEXSectionGuard guard(FSessionManagerSection);
    const int32_t index = FSessionManagerList.Find(sessionManager);
    // A pointer that is not in the list, such as a session already closed, is left alone, so
    // nothing is freed twice.
    if (index < 0) return;
    closed.reset(FSessionManagerList.Extract(index));
  }
}

void TNORVEXEngineManager::FreeSessionManagers() {
  std::vector<std::unique_ptr<TNORVEXBaseObject>> freed;
  {
    TNORVEXSectionGuard guard(FSessionManagerSection);
    // Room is made beforehand so that adding to the vector cannot fail for memory after an entry
    // has left the list, which would leave that entry without an owner.
    freed.reserve(static_cast<size_t>(FSessionManagerList.Count()));
    while (FSessionManagerList.Count() > 0)
      freed.emplace_back(FSessionManagerList.Extract(FSessionManagerList.Count() - 1));
  }
  // From the last started to the first, as the list frees them.
  for (auto& sessionManager : freed) sessionManager.reset();
}

// Takes no lock, so the index and the returned pointer are good only while no other thread starts
// or closes sessions. The list still owns the object.
TNORVEXSessionManager* TNORVEXEngineManager::SessionManager(int32_t index) const {
  return static_cast<TNORVEXSessionManager*>(FSessionManagerList.GetObject(index));
}

// ---- Custom functions ----

void TNORVEXEngineManager::GetFunctions() {
  // Old definitions go first, so a callback that fills fewer slots than last time leaves none of
  // the earlier ones behind.
  FreeFunctions();
  FFunctionCount = 0;
  // Without a callback the engine simply has no custom functions.
  if (!FGetCustomFunctionsCallback.Assigned()) return;
  FGetCustomFunctionsCallback.Call(FFunctionCount, FFunctionDefinitions);
  // The slots end at 1,024; a larger count would point past them.
  if (FFunctionCount > NORVEX_MAX_FUNCTIONS) FFunctionCount = NORVEX_MAX_FUNCTIONS;
}

void TNORVEXEngineManager::FreeFunctions() {
  // Every slot, not only those up to the count: a definition the callback left beyond its count is ours too.
  for (auto& definition : FFunctionDefinitions) definition.reset();
}

TNORVEXFunctionDefinition* TNORVEXEngineManager::GetFunctionDefinitionByPos(int32_t position) const {
  // Positions count from 1: position 1 is slot 0, and with 3 functions positions 0 and 4 give
  // null. A slot within the count may also be null if the callback left it empty.
  if (position < 1 || position > FFunctionCount) return nullptr;
  return FFunctionDefinitions[static_cast<size_t>(position - 1)].get();
}

TNORVEXFunctionDefinition* TNORVEXEngineManager::GetFunctionDefinitionByName(const std::string& name) const {
  for (int32_t i = 0; i < FFunctionCount; ++i) {
    TNORVEXFunctionDefinition* definition = FFunctionDefinitions[static_cast<size_t>(i)].get();
    // Slots left empty are passed over. When two names differ only in case, the one in the lower
    // slot wins.
    if (definition != nullptr && SameTextIgnoringCase(definition->FunctionName, name)) return definition;
  }
  return nullptr;
}

void TNORVEXEngineManager::CustomFunction(const std::string& name, uint16_t paramCount,
                                          const TNORVEXFieldDefinition* paramDefinitions,
                                          const uint8_t* paramBuffer, uint8_t resultType,
                                          uint8_t resultSubType, int32_t& resultSize, void*& resultBuffer) {
  // Cleared before anything else: the caller gets null when no callback is assigned, and the
  // handler below never frees a pointer left over from an earlier call.
  resultBuffer = nullptr;
  if (!FCustomFunctionCallback.Assigned()) return;
  try {
    FCustomFunctionCallback.Call(name, paramCount, paramDefinitions, paramBuffer, resultType, resultSubType,
                                 resultSize, resultBuffer);
  } catch (...) {
    // A call that raises hands out no result: a block the callback made before it failed is freed here.
    DeAllocMem(resultBuffer);
    throw;
  }
}

// ---- Notifications ----

void TNORVEXEngineManager::Trigger(uint8_t triggerType, TNORVEXSessionManager* session,
                                   TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                                   int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer) {
  if (!FTriggerCallback.Assigned()) return;
  // Marks the session as inside the engine for as long as the callback runs. Being a scope object,
  // it ends the mark also when the callback raises.
  TNORVEXInsideEngineScope inside(session);
  FTriggerCallback.Call(triggerType, session, database, cursor, recordNumber, recordBuffer, oldRecordBuffer);
}

void TNORVEXEngineManager::Error(uint8_t errorType, TNORVEXSessionManager* session,
                                 TNORVEXDatabaseManager* database, TNORVEXCursor* cursor,
                                 int32_t recordNumber, uint8_t* recordBuffer, const std::exception& error,
                                 uint8_t& response) {
  // With no callback the response stays as the caller set it, so the caller must pass in a
  // sensible default.
  if (!FErrorCallback.Assigned()) return;
  TNORVEXInsideEngineScope inside(session);
  FErrorCallback.Call(errorType, session, database, cursor, recordNumber, recordBuffer, error, response);
}

void TNORVEXEngineManager::TransactionTrigger(uint8_t triggerType, TNORVEXSessionManager* session,
                                              TNORVEXDatabaseManager* database,
                                              const TNORVEXStringList* tables) {
  if (!FTransactionTriggerCallback.Assigned()) return;
  TNORVEXInsideEngineScope inside(session);
  FTransactionTriggerCallback.Call(triggerType, session, database, tables);
}

void TNORVEXEngineManager::SQLTrigger(TNORVEXSessionManager* session, TNORVEXDatabaseManager* database,
                                      uint8_t statementType, const std::string& statementText,
                                      double executionTime, int32_t rowsAffected) {
  // Unlike the triggers above, this call opens no inside-engine scope around the callback.
  if (!FSQLTriggerCallback.Assigned()) return;
  FSQLTriggerCallback.Call(session, database, statementType, statementText, executionTime, rowsAffected);
}

// ---- Server notifications ----

void TNORVEXEngineManager::ServerStart() {
  if (FIsServer && FServerStartCallback.Assigned()) FServerStartCallback.Call();
}

void TNORVEXEngineManager::ServerStop() {
  // Needs the server manager in place as well, which is why Reset keeps the FServer field filled
  // until the delete has returned.
  if (FIsServer && FServer != nullptr && FServerStopCallback.Assigned()) FServerStopCallback.Call();
}

void TNORVEXEngineManager::LogServerEvent(const TNORVEXLogRecord& record) {
  if (!FIsServer || !FServerLogEventCallback.Assigned()) return;
  // The callback gets a copy of its own, so nothing it does can reach the caller's record.
  const TNORVEXLogRecord copy = record;
  FServerLogEventCallback.Call(copy);
}

int32_t TNORVEXEngineManager::GetServerLogCount() {
  // Stands as the answer when no callback is assigned or the callback does not set it.
  int32_t count = 0;
  if (FIsServer && FServerLogCountCallback.Assigned()) FServerLogCountCallback.Call(count);
  return count;
}

TNORVEXLogRecord TNORVEXEngineManager::GetServerLogRecord(int32_t number) {
  TNORVEXLogRecord record;
  if (FIsServer && FServerLogRecordCallback.Assigned()) FServerLogRecordCallback.Call(number, record);
  return record;
}

TNORVEXBaseObject* TNORVEXEngineManager::ServerConnect(bool encrypted, const std::string& clientAddress) {
  // Null is a valid answer: it is what the caller gets when the engine is not a server or no
  // callback supplies an object.
  TNORVEXBaseObject* userData = nullptr;
  if (FIsServer && FServerConnectCallback.Assigned())
    FServerConnectCallback.Call(encrypted, clientAddress, userData);
  return userData;
}

void TNORVEXEngineManager::ServerReconnect(bool encrypted, const std::string& clientAddress,
                                           TNORVEXBaseObject* userData) {
  if (FIsServer && FServerReconnectCallback.Assigned())
    FServerReconnectCallback.Call(encrypted, clientAddress, userData);
}

void TNORVEXEngineManager::ServerLogin(const std::string& userName, TNORVEXBaseObject* userData) {
  if (FIsServer && FServerLoginCallback.Assigned()) FServerLoginCallback.Call(userName, userData);
}

void TNORVEXEngineManager::ServerLogout(TNORVEXBaseObject*& userData) {
  // The pointer goes through by reference, so the callback can clear or replace the caller's user
  // data, which ServerDisconnect cannot.
  if (FIsServer && FServerLogoutCallback.Assigned()) FServerLogoutCallback.Call(userData);
}

void TNORVEXEngineManager::ServerDisconnect(TNORVEXBaseObject* userData,
                                            const std::string& lastClientAddress) {
  if (FIsServer && FServerDisconnectCallback.Assigned())
    FServerDisconnectCallback.Call(userData, lastClientAddress);
}

void TNORVEXEngineManager::ServerScheduledEvent(const std::string& eventName, bool& completed) {
  // When the event is not passed on, completed keeps the caller's value, so the caller decides
  // what an unhandled event means.
  if (FIsServer && FServerScheduledEventCallback.Assigned())
    FServerScheduledEventCallback.Call(eventName, completed);
}

void TNORVEXEngineManager::ServerProcedure(TNORVEXSessionManager* session, const std::string& procedureName,
                                           uint16_t paramCount,
                                           const TNORVEXFieldDefinition* paramDefinitions,
                                           const uint8_t* paramBuffer, uint16_t& resultCount,
                                           std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                                           std::vector<uint8_t>& resultBuffer,
                                           std::vector<std::vector<uint8_t>>& resultBlobs) {
  // All four results are emptied before the early return, so a caller that reuses its buffers
  // never takes results of an earlier procedure for those of this one.
  resultCount = 0;
  resultDefinitions.clear();
  resultBuffer.clear();
  resultBlobs.clear();
  if (!FIsServer || !FServerProcedureCallback.Assigned()) return;
  TNORVEXInsideEngineScope inside(session, true);
  FServerProcedureCallback.Call(session, procedureName, paramCount, paramDefinitions, paramBuffer,
                                resultCount, resultDefinitions, resultBuffer, resultBlobs);
}

TNORVEXEngineManager& EngineManager() {
  // Built on the first call, which the language makes safe for several threads at once, and
  // destroyed at program exit, where the destructor runs Reset.
  static TNORVEXEngineManager engineManager;
  return engineManager;
}

}  // namespace norvex
