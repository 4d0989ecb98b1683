#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/object_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/sync.h"
#include "engine/storage/callback.h"
#include "engine/storage/cipher_hooks.h"
#include "engine/storage/compression.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_registry.h"
#include "engine/storage/file_services.h"
#include "engine/storage/locales.h"
#include "engine/storage/lock_layout.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/text_index.h"

namespace norvex {

class TNORVEXLocaleStringList;
class TNORVEXEngineExprServices;

// The engine signature every engine of the system uses unless the components set another: exactly 10
// characters. Its MD5 digest is written into every table file header, stream and backup and into every
// request and reply header.
inline constexpr char NORVEX_DEFAULT_SIGNATURE[] = "NORVEXCORE";
static_assert(sizeof(NORVEX_DEFAULT_SIGNATURE) == 11);
// MD5 of NORVEX_DEFAULT_SIGNATURE. Readers accept it beside the configured signature's digest.
inline constexpr TMD5Digest NORVEX_DEFAULT_SIGNATURE_DIGEST = {
    {0x82, 0xAC, 0x63, 0x40, 0x99, 0x93, 0xEC, 0x3C, 0xD0, 0x8A, 0x8F, 0xD8, 0x56, 0xDD, 0x45, 0x1B}};

// The largest table file and record count, set by Initialize.
constexpr int64_t NORVEX_MAXIMUM_FILE_SIZE = 128000000000;
constexpr int32_t NORVEX_MAXIMUM_NUM_RECORDS = 1000000000;

// The root of the engine in a process: engine-wide settings and limits, the locales, the last-error context,
// the lock-byte layout, the registries of open files, the cipher, compression, text-index and custom-function
// hooks, the notifications to the component layer, the session managers and, in a server engine, the server
// manager. Every layer reaches the process's one engine manager through EngineManager().
//
// Settings (the public fields below) are written only while the engine is inactive and read without locking
// while it is active.
class TNORVEXEngineManager : public TNORVEXBaseObject {
 public:
  // The defaults: extensions, buffer limits, lock time-outs, threshold, lock-file name, the default signature
  // and its digest; no callbacks; not initialized; not a server.
  TNORVEXEngineManager();
  // Reset, then frees what Create made.
  ~TNORVEXEngineManager() override;

  // ---- Activation ----

  // Activates the engine: fills the locale list, seeds the random numbers, stores the lock-file name, sets
  // the size limits and the lock-byte layout, loads the custom functions and, in a server engine without a
  // server manager, creates one from the server settings through the installed server factory. A failure (an
  // exception of the get-functions callback or of the server's creation, or a server engine without a
  // factory) passes on and leaves no half state behind: no locales, no custom functions, not initialized, so
  // that a retry fills everything once. Call it while the engine is inactive.
  void Initialize(const std::string& lockFileName, const TNORVEXServerSettings& server = {});

  // Deactivates the engine: frees the server manager, every session manager, the custom functions, every
  // registered file and the locale list. The settings stay; the engine may be initialized again.
  void Reset();

  bool Initialized() const { return FInitialized; }

  // Stores a new engine signature and its MD5 digest (only while the engine is inactive).
  void SetSignature(const std::string& signature);
  const std::string& Signature() const { return FSignature; }
  const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }
  // True for the configured signature's digest and for the default signature's: what readers of files,
  // streams, backups and messages accept.
  bool IsAcceptedSignatureDigest(const TMD5Digest& digest) const;

  // Installs how a server engine makes its server manager. The server engine installs it before Initialize.
  void SetServerFactory(TNORVEXServerFactory factory);
  bool HasServerFactory() const { return static_cast<bool>(FServerFactory); }
  // The server manager; null in a client engine and while the engine is inactive.
  TNORVEXServerManagerService* Server() const { return FServer.get(); }

  // A pseudo-random number in 0 .. range - 1 (0 for a range of 0), seeded from the clock by Initialize. The
  // lock managers draw read-lock slots from it, so that processes do not all try the same bytes. Thread-safe.
  uint32_t RandomNumber(uint32_t range);

  // ---- Table file format versions ----

  // True for 0 to 6.
  static bool ValidVersion(uint8_t version);
  // "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00" for 0 to 6; empty otherwise.
  static std::string VersionToStr(uint8_t version);

  // ---- Errors ----

  TNORVEXErrorState& Errors() { return FErrors; }
  // Records the error with the calling thread's pending OS and socket numbers and raises it.
  [[noreturn]] void RaiseError(uint16_t code, const TNORVEXErrorDetails& details = {}) {
    FErrors.RaiseError(code, details);
  }
  int32_t OSError() { return FErrors.OSError(); }
  void SetSocketErrorNumber(uint32_t number) { FErrors.SetSocketErrorNumber(number); }
  void LockErrorInformation() { FErrors.LockErrorInformation(); }
  void UnlockErrorInformation() { FErrors.UnlockErrorInformation(); }
  std::string GetErrorString(uint16_t code) const { return FErrors.GetErrorString(code); }
  // The same text into a caller's buffer of NORVEX_MAX_ERROR_TEXT + 1 bytes, zero-terminated.
  void GetErrorString(uint16_t code, char* buffer) const { FErrors.GetErrorString(code, buffer); }
  // Stores the values as the recorded error, and clears it (the session ID stays). Call both with the error
  // information locked.
  void AssignErrorContexts(uint16_t code, uint32_t osErrorNumber, uint32_t socketErrorNumber,
                           std::string_view remoteName, std::string_view userName,
                           std::string_view databaseName, std::string_view tableName,
                           std::string_view fieldName, std::string_view indexName, std::string_view message,
                           std::string_view procedureName, std::string_view eventName, int32_t line,
                           int32_t column, int32_t sessionID) {
    FErrors.AssignErrorContexts(code, osErrorNumber, socketErrorNumber, remoteName, userName, databaseName,
                                tableName, fieldName, indexName, message, procedureName, eventName, line,
                                column, sessionID);
  }
  void ClearErrorContexts() { FErrors.ClearErrorContexts(); }
  // The constant name of an engine error code, or an empty text.
  static std::string TranslateErrorConstant(uint16_t code) { return norvex::TranslateErrorConstant(code); }
  // The code carried by an engine error; 11047 for any other exception.
  static uint16_t ConvertExceptionToCode(const std::exception& e) {
    return norvex::ConvertExceptionToCode(e);
  }
  // The constant name of a request code ("REQUEST_PROCEDURE" for 1251), or an empty text.
  static std::string TranslateRequestConstant(uint16_t code) {
    return norvex::TranslateRequestConstant(code);
  }

  // ---- Locales ----

  // The locale list: "ANSI Standard" first, then the built-in locales by name. Empty while inactive.
  const TNORVEXLocaleList& Locales() const { return FLocaleList; }
  // Fills the locale list afresh (Initialize does this).
  void PopulateLocales() { FLocaleList.PopulateLocales(this); }
  static bool IsValidLocale(uint32_t id) { return norvex::IsValidLocale(id); }
  bool IsValidLocaleConstant(const std::string& name) const {
    return FLocaleList.IsValidLocaleConstant(name);
  }
  uint32_t ConvertLocaleConstantToID(const std::string& name) const {
    return FLocaleList.ConvertLocaleConstantToID(name);
  }
  std::string ConvertIDToLocaleConstant(uint32_t id) const {
    return FLocaleList.ConvertIDToLocaleConstant(id);
  }
  void GetLocaleNames(TNORVEXStringList& list) const { FLocaleList.GetLocaleNames(list); }
  // The character map of a locale; byte order for an unknown ID, also while the list is empty.
  const std::array<uint8_t, 256>& GetLocaleCharMap(uint32_t id) const {
    return FLocaleList.GetLocaleCharMap(id);
  }
  static void GetDefaultLocaleSettings(uint32_t id, TNORVEXLocaleSettings& settings) {
    norvex::GetDefaultLocaleSettings(id, settings);
  }
  // Copy the process-wide format settings into the record, and set them from it. A caller that applies a
  // table's settings holds the locale lock from saving the current settings to restoring them.
  static void GetLocaleSettings(TNORVEXLocaleSettings& settings) { norvex::GetLocaleSettings(settings); }
  static void SetLocaleSettings(const TNORVEXLocaleSettings& settings) {
    norvex::SetLocaleSettings(settings);
  }
  void LockLocaleSettings() { FLocaleSection.Enter(); }
  void UnlockLocaleSettings() { FLocaleSection.Leave(); }

  // ---- Sessions ----

  // A new session manager owned by this engine manager, appended to the session list.
  void StartSession(TNORVEXSessionManager*& sessionManager);
  // Removes the session manager from the list and frees it once the list lock is released; one not in the list
  // is left alone.
  void CloseSession(TNORVEXSessionManager* sessionManager);
  // Empties the list, then frees every session manager it held, the last started first.
  void FreeSessionManagers();
  void LockSessionManagerList() { FSessionManagerSection.Enter(); }
  void UnlockSessionManagerList() { FSessionManagerSection.Leave(); }
  // Read under the session-list lock.
  int32_t SessionManagerCount() const { return FSessionManagerList.Count(); }
  TNORVEXSessionManager* SessionManager(int32_t index) const;

  // ---- Custom functions ----

  void SetGetCustomFunctionsCallback(void* clientData, TNORVEXGetCustomFunctionsCallback callback) {
    FGetCustomFunctionsCallback.Set(clientData, callback);
  }
  void SetCustomFunctionCallback(void* clientData, TNORVEXCustomFunctionCallback callback) {
    FCustomFunctionCallback.Set(clientData, callback);
  }
  // Frees the definitions held, then asks the get-functions callback (when set) for at most 1,024 new ones.
  void GetFunctions();
  // Frees every definition; the count stays until the next GetFunctions.
  void FreeFunctions();
  uint16_t FunctionCount() const { return FFunctionCount; }
  // The definition at a position from 1 to the count; null for 0, a larger position or a freed slot.
  TNORVEXFunctionDefinition* GetFunctionDefinitionByPos(int32_t position) const;
  // The first definition, in position order, whose name equals the name ignoring case; null when none.
  TNORVEXFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) const;
  // Sets resultBuffer to null, then calls the custom-function callback when one is set. When the callback
  // raises, the exception passes on and resultBuffer is null again (a block it made is freed).
  void CustomFunction(const std::string& name, uint16_t paramCount,
                      const TNORVEXFieldDefinition* paramDefinitions, const uint8_t* paramBuffer,
                      uint8_t resultType, uint8_t resultSubType, int32_t& resultSize, void*& resultBuffer);

  // ---- Notifications to the component layer ----

  void SetTriggerCallback(void* clientData, TNORVEXTriggerCallback callback) {
    FTriggerCallback.Set(clientData, callback);
  }
  void SetErrorCallback(void* clientData, TNORVEXErrorCallback callback) {
    FErrorCallback.Set(clientData, callback);
  }
  void SetTransactionTriggerCallback(void* clientData, TNORVEXTransactionTriggerCallback callback) {
    FTransactionTriggerCallback.Set(clientData, callback);
  }
  void SetSQLTriggerCallback(void* clientData, TNORVEXSQLTriggerCallback callback) {
    FSQLTriggerCallback.Set(clientData, callback);
  }

  // Trigger, Error and TransactionTrigger mark the session as inside the engine for the time of the call and
  // put its previous state back afterwards, also when the callback raises (the exception passes on).
  void Trigger(uint8_t triggerType, TNORVEXSessionManager* session, TNORVEXDatabaseManager* database,
               TNORVEXCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer);
  // Without a callback the response keeps the caller's value.
  void Error(uint8_t errorType, TNORVEXSessionManager* session, TNORVEXDatabaseManager* database,
             TNORVEXCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer, const std::exception& error,
             uint8_t& response);
  void TransactionTrigger(uint8_t triggerType, TNORVEXSessionManager* session,
                          TNORVEXDatabaseManager* database, const TNORVEXStringList* tables);
  void SQLTrigger(TNORVEXSessionManager* session, TNORVEXDatabaseManager* database, uint8_t statementType,
                  const std::string& statementText, double executionTime, int32_t rowsAffected);

  // ---- Server notifications: each acts only in a server engine with its callback set ----

  void SetServerStartCallback(void* clientData, TNORVEXServerNotifyCallback callback) {
    FServerStartCallback.Set(clientData, callback);
  }
  void SetServerStopCallback(void* clientData, TNORVEXServerNotifyCallback callback) {
    FServerStopCallback.Set(clientData, callback);
  }
  void SetServerLogEventCallback(void* clientData, TNORVEXServerLogEventCallback callback) {
    FServerLogEventCallback.Set(clientData, callback);
  }
  void SetServerLogCountCallback(void* clientData, TNORVEXServerLogCountCallback callback) {
    FServerLogCountCallback.Set(clientData, callback);
  }
  void SetServerLogRecordCallback(void* clientData, TNORVEXServerLogRecordCallback callback) {
    FServerLogRecordCallback.Set(clientData, callback);
  }
  void SetServerConnectCallback(void* clientData, TNORVEXServerConnectCallback callback) {
    FServerConnectCallback.Set(clientData, callback);
  }
  void SetServerReconnectCallback(void* clientData, TNORVEXServerReconnectCallback callback) {
    FServerReconnectCallback.Set(clientData, callback);
  }
  void SetServerLoginCallback(void* clientData, TNORVEXServerLoginCallback callback) {
    FServerLoginCallback.Set(clientData, callback);
  }
  void SetServerLogoutCallback(void* clientData, TNORVEXServerLogoutCallback callback) {
    FServerLogoutCallback.Set(clientData, callback);
  }
  void SetServerDisconnectCallback(void* clientData, TNORVEXServerDisconnectCallback callback) {
    FServerDisconnectCallback.Set(clientData, callback);
  }
  void SetServerScheduledEventCallback(void* clientData, TNORVEXServerScheduledEventCallback callback) {
    FServerScheduledEventCallback.Set(clientData, callback);
  }
  void SetServerProcedureCallback(void* clientData, TNORVEXServerProcedureCallback callback) {
    FServerProcedureCallback.Set(clientData, callback);
  }

  void ServerStart();
  // Also requires the server manager.
  void ServerStop();
  void LogServerEvent(const TNORVEXLogRecord& record);
  // 0 without a callback.
  int32_t GetServerLogCount();
  // 416 zero bytes unless the callback fills them.
  TNORVEXLogRecord GetServerLogRecord(int32_t number);
  // The user data the callback supplies; null without one.
  TNORVEXBaseObject* ServerConnect(bool encrypted, const std::string& clientAddress);
  void ServerReconnect(bool encrypted, const std::string& clientAddress, TNORVEXBaseObject* userData);
  void ServerLogin(const std::string& userName, TNORVEXBaseObject* userData);
  void ServerLogout(TNORVEXBaseObject*& userData);
  void ServerDisconnect(TNORVEXBaseObject* userData, const std::string& lastClientAddress);
  // Without a callback completed keeps the caller's value.
  void ServerScheduledEvent(const std::string& eventName, bool& completed);
  // The results are emptied first, also when a callback is set; the session is marked inside the engine
  // during the call and unmarked afterwards in every case.
  void ServerProcedure(TNORVEXSessionManager* session, const std::string& procedureName, uint16_t paramCount,
                       const TNORVEXFieldDefinition* paramDefinitions, const uint8_t* paramBuffer,
                       uint16_t& resultCount, std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                       std::vector<uint8_t>& resultBuffer, std::vector<std::vector<uint8_t>>& resultBlobs);

  // Set while the server is stopping: every lock wait of the engine ends at its next try with 10244 (the
  // writers waiting in this process's queues are woken to try).
  void SetStopping(bool value);
  bool Stopping() const { return FStopping.load(); }
  // Lock waits in progress (polls after a refused first try): a stop lets them end before connections close.
  void EnterLockWait() { FLockWaits.fetch_add(1); }
  void LeaveLockWait() { FLockWaits.fetch_sub(1); }
  int32_t LockWaits() const { return FLockWaits.load(); }

  // ---- Server administration ----
  //
  // In a server engine each forwards to the server configuration or the server manager and raises the engine
  // error of a failure with the server's name as remote name. Outside a server engine (or while the engine is
  // inactive) each does nothing: lists are cleared, numbers are 0, answers false.

  void GetServerUserNames(TNORVEXStringList& list);
  // The password always comes back empty: the configuration keeps only a verifier of it.
  void GetServerUser(const std::string& user, std::string& password, std::string& description, bool& admin,
                     int32_t& maxConnections);
  void AddServerUser(const std::string& user, const std::string& password, const std::string& description,
                     bool admin, int32_t maxConnections);
  void ModifyServerUser(const std::string& user, const std::string& password, const std::string& description,
                        bool admin, int32_t maxConnections);
  void ModifyServerUserPassword(const std::string& user, const std::string& password);
  void DeleteServerUser(const std::string& user);

  void GetServerDatabaseNames(TNORVEXStringList& list);
  void GetServerDatabase(const std::string& database, std::string& description, std::string& serverPath);
  void AddServerDatabase(const std::string& database, const std::string& description,
                         const std::string& serverPath);
  void ModifyServerDatabase(const std::string& database, const std::string& description,
                            const std::string& serverPath);
  void DeleteServerDatabase(const std::string& database);
  void GetServerDatabaseUserNames(const std::string& database, TNORVEXStringList& list);
  void GetServerDatabaseUser(const std::string& database, const std::string& user, uint32_t& rights);
  void AddServerDatabaseUser(const std::string& database, const std::string& user, uint32_t rights);
  void ModifyServerDatabaseUser(const std::string& database, const std::string& user, uint32_t rights);
  void DeleteServerDatabaseUser(const std::string& database, const std::string& user);

  void GetServerProcedureNames(TNORVEXStringList& list);
  void GetServerProcedure(const std::string& procedure, std::string& description);
  void AddServerProcedure(const std::string& procedure, const std::string& description);
  void ModifyServerProcedure(const std::string& procedure, const std::string& description);
  void DeleteServerProcedure(const std::string& procedure);
  void GetServerProcedureUserNames(const std::string& procedure, TNORVEXStringList& list);
  void GetServerProcedureUser(const std::string& procedure, const std::string& user, uint32_t& rights);
  void AddServerProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights);
  void ModifyServerProcedureUser(const std::string& procedure, const std::string& user, uint32_t rights);
  void DeleteServerProcedureUser(const std::string& procedure, const std::string& user);

  void GetServerEventNames(TNORVEXStringList& list);
  // The event's in-progress flag is not passed back.
  void GetServerEvent(const std::string& event, TNORVEXServerEvent& info);
  void AddServerEvent(const std::string& event, const TNORVEXServerEvent& info);
  void ModifyServerEvent(const std::string& event, const TNORVEXServerEvent& info);
  void DeleteServerEvent(const std::string& event);

  void GetServerConfig(TNORVEXServerConfig& config, TNORVEXStringList& authorizedAddresses,
                       TNORVEXStringList& blockedAddresses);
  // A connect time-out below 60 seconds is stored as 60; the dead-session timer then runs every dead-session
  // interval.
  void ModifyServerConfig(const TNORVEXServerConfig& config, const TNORVEXStringList& authorizedAddresses,
                          const TNORVEXStringList& blockedAddresses);

  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info);
  bool DisconnectServerSession(int32_t sessionID);
  bool RemoveServerSession(int32_t sessionID);

  // ---- Cipher, compression and text-index hooks ----

  void SetCryptoInitCallback(void* clientData, TNORVEXCryptoInitCallback callback) {
    FCipher.SetCryptoInitCallback(clientData, callback);
  }
  void SetEncryptBlockCallback(void* clientData, TNORVEXCryptoBlockCallback callback) {
    FCipher.SetEncryptBlockCallback(clientData, callback);
  }
  void SetDecryptBlockCallback(void* clientData, TNORVEXCryptoBlockCallback callback) {
    FCipher.SetDecryptBlockCallback(clientData, callback);
  }
  void SetCryptoResetCallback(void* clientData, TNORVEXCryptoResetCallback callback) {
    FCipher.SetCryptoResetCallback(clientData, callback);
  }
  void CryptoInit(const void* key, int32_t keyLength, void*& state, int32_t& stateSize) {
    FCipher.CryptoInit(key, keyLength, state, stateSize);
  }
  void EncryptBlock(void* state, void* block) { FCipher.EncryptBlock(state, block); }
  void DecryptBlock(void* state, void* block) { FCipher.DecryptBlock(state, block); }
  void CryptoReset(void* state) { FCipher.CryptoReset(state); }
  void Encrypt(void* state, void* buffer, int32_t size) { FCipher.Encrypt(state, buffer, size); }
  void Decrypt(void* state, void* buffer, int32_t size) { FCipher.Decrypt(state, buffer, size); }

  void SetCompressCallback(void* clientData, TNORVEXCompressCallback callback) {
    FCompression.SetCompressCallback(clientData, callback);
  }
  void SetDecompressCallback(void* clientData, TNORVEXDecompressCallback callback) {
    FCompression.SetDecompressCallback(clientData, callback);
  }
  void Compress(const void* input, int32_t inputSize, TNORVEXCompressionLevel level, void*& output,
                int32_t& outputSize) {
    FCompression.Compress(input, inputSize, level, output, outputSize);
  }
  // The caller bounds the result: see TNORVEXCompressionHooks::Decompress.
  void Decompress(const void* input, int32_t inputSize, void*& output, int32_t& outputSize,
                  int32_t maxOutputSize) {
    FCompression.Decompress(input, inputSize, output, outputSize, maxOutputSize);
  }

  void SetTextIndexFilterCallback(void* clientData, TNORVEXTextIndexFilterCallback callback) {
    FTextIndex.SetTextIndexFilterCallback(clientData, callback);
  }
  void SetTextIndexTokenFilterCallback(void* clientData, TNORVEXTextIndexTokenFilterCallback callback) {
    FTextIndex.SetTextIndexTokenFilterCallback(clientData, callback);
  }
  void TextIndexFilter(const std::string& tableName, const std::string& fieldName, const void* input,
                       int32_t inputLength, void*& output, int32_t& outputLength) {
    FTextIndex.TextIndexFilter(tableName, fieldName, input, inputLength, output, outputLength);
  }
  bool TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                            const std::string& word) {
    return FTextIndex.TextIndexTokenFilter(tableName, fieldName, word);
  }
  void BuildWordList(const std::string& tableName, const std::string& fieldName, const char* text,
                     int32_t textLength, TNORVEXLocaleStringList& wordList, const TNORVEXCharSet& spaceChars,
                     const TNORVEXCharSet& includeChars, bool occurrences, bool partialWords) {
    FTextIndex.BuildWordList(tableName, fieldName, text, textLength, wordList, spaceChars, includeChars,
                             occurrences, partialWords);
  }
  static void GetDefaultTextIndexParams(TNORVEXStringList& stopWords, TNORVEXCharSet& spaceChars,
                                        TNORVEXCharSet& includeChars) {
    norvex::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  }
  static TNORVEXCharSet GetDefaultTextIndexSpaceChars() { return norvex::GetDefaultTextIndexSpaceChars(); }
  static TNORVEXCharSet GetDefaultTextIndexIncludeChars() {
    return norvex::GetDefaultTextIndexIncludeChars();
  }

  // ---- Open files ----
  //
  // The process's registries of open disk and in-memory files (see TNORVEXFileRegistry for the rules and
  // results). Reset frees every registered file object.

  // What engine files and file copies reach of this engine manager: the registries, the compression hooks and
  // the error state. It refers to this engine manager and is valid as long as it lives.
  TNORVEXFileServices FileServices() { return {FRegistry, FCompression, FErrors}; }

  // The caller holds the registry's lock.
  bool FindFile(const std::string& name, bool inMemory, int32_t& index) const {
    return FRegistry.FindFile(name, inMemory, index);
  }
  bool FileExists(const std::string& name, bool inMemory, bool hidden = false) {
    return FRegistry.FileExists(name, inMemory, hidden);
  }
  int32_t CreateFile(const std::string& name, bool inMemory, TNORVEXFile*& file, bool temporary,
                     bool hidden) {
    return FRegistry.CreateFile(name, inMemory, file, temporary, hidden);
  }
  int32_t OpenFile(const std::string& name, bool inMemory, TNORVEXFile*& file, bool& markedReadOnly,
                   bool& readOnly, bool exclusive, bool temporary, bool hidden) {
    return FRegistry.OpenFile(name, inMemory, file, markedReadOnly, readOnly, exclusive, temporary, hidden);
  }
  int32_t CloseFile(TNORVEXFile* file, bool inMemory, int32_t handle) {
    return FRegistry.CloseFile(file, inMemory, handle);
  }
  int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
    return FRegistry.RenameFile(name, inMemory, newName);
  }
  // Two deletes, named for what they do with a failure. TryDeleteFile returns 0 or the negated engine code
  // (-11013 in use, -11010 missing), which the caller must look at; DeleteFileOrRaise raises it with the name
  // as the table name.
  [[nodiscard]] int32_t TryDeleteFile(const std::string& name, bool inMemory) {
    return FRegistry.DeleteFile(name, inMemory);
  }
  void DeleteFileOrRaise(const std::string& name, bool inMemory);
  std::string GetTempFileName(const std::string& directory, const std::string& extension, bool inMemory,
                              bool hidden = false) {
    return FRegistry.GetTempFileName(directory, extension, inMemory, hidden);
  }
  void GetFileNames(bool inMemory, const std::string& mask, TNORVEXFileNameOptions options,
                    std::vector<std::string>& list) {
    FRegistry.GetFileNames(inMemory, mask, options, list);
  }

  void WriteLockPhysicalFiles() { FRegistry.WriteLockPhysicalFiles(); }
  void WriteUnlockPhysicalFiles() { FRegistry.WriteUnlockPhysicalFiles(); }
  void ReadLockMemoryFileList() { FRegistry.ReadLockMemoryFileList(); }
  void ReadUnlockMemoryFileList() { FRegistry.ReadUnlockMemoryFileList(); }
  void WriteLockMemoryFiles() { FRegistry.WriteLockMemoryFiles(); }
  void WriteUnlockMemoryFiles() { FRegistry.WriteUnlockMemoryFiles(); }

  // ---- Settings ----

  bool FIsServer = false;  // a server engine

  std::string FDataExtension = ".dat";
  std::string FIndexExtension = ".idx";
  std::string FBlobExtension = ".blb";
  std::string FDataBackupExtension = ".dbk";
  std::string FIndexBackupExtension = ".ibk";
  std::string FBlobBackupExtension = ".bbk";
  std::string FDataUpgradeExtension = ".dup";
  std::string FIndexUpgradeExtension = ".iup";
  std::string FBlobUpgradeExtension = ".bup";
  std::string FDataTempExtension = ".dat";
  std::string FIndexTempExtension = ".idx";
  std::string FBlobTempExtension = ".blb";
  // A table's rollback journal, beside its files while a commit overwrites them (see journal.h).
  std::string FJournalExtension = ".njl";
  // Tests and their helper processes: called at the steps of a journaled commit, "journaled" (the journal is
  // complete, nothing of the tables overwritten yet) and "written" (every table file written, the journal not
  // yet gone), and at "recovering" when a process has met a dead writer's journal, before it locks the journal's
  // tables to roll it back. Empty in normal running.
  std::function<void(const char* step)> FCommitHook;
  // Temporary tables of a disk database go into the database's directory, not the session's private one.
  bool FTempTablesInDatabase = false;

  // ---- Settings: encrypted tables of the older formats ----
  // The seed and key bytes (V123DecryptBuffer) under which such a table scrambled its stored password and
  // description, and those under which it scrambled its field definitions, records, index header and pages, BLOB
  // header and blocks. Only read: nothing is scrambled any more.
  uint8_t FV123HeaderSeed = 0x4E;
  uint8_t FV123HeaderKey = 0xB3;
  uint8_t FV123ContentSeed = 0x29;
  uint8_t FV123ContentKey = 0xD6;

  // Buffer cache limits per file kind, in bytes and in buffers.
  uint32_t FMaxDataBufferSize = 32768;
  uint32_t FMaxDataBufferCount = 8192;
  uint32_t FMaxIndexBufferSize = 65536;
  uint32_t FMaxIndexBufferCount = 8192;
  uint32_t FMaxBlobBufferSize = 32768;
  uint32_t FMaxBlobBufferCount = 8192;
  // The inner table of a join whose data file is no larger than this keeps a data cache of this size while
  // the statement lasts, whatever FMaxDataBufferSize and FMaxDataBufferCount say (0: never).
  uint32_t FMaxJoinTableCacheSize = 4194304;
  // The largest message either end of a connection builds or accepts, header and padding included; it also
  // bounds a message's body and its inflated body.
  int32_t FMaxMessageSize = 256 * 1024 * 1024;

  uint8_t FFilterIndexThreshhold = 1;  // per cent, for the filter optimiser
  // Seconds a table read, write or transaction lock is waited for.
  int16_t FReadLockTimeout = 90;
  int16_t FWriteLockTimeout = 90;
  int16_t FTransLockTimeout = 90;
  // A long filtered scan releases and retakes its table read lock after every (records / this count) records.
  int16_t FMaxReadLockCount = 100;

  // ---- Limits and layout set by Initialize ----

  std::string FLockFileName = "norvex.lck";  // each database directory's lock file
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;

  // The byte-range lock layout for FMaximumNumRecords: where the lock file's and the data files' lock bytes
  // lie, far beyond any real file size. All zero until Initialize; it does not change while the engine is
  // active.
  const TNORVEXLockLayout& LockLayout() const { return FLockLayout; }

 private:
  // The server manager in a server engine; null otherwise, after which administration does nothing.
  TNORVEXServerManagerService* AdminServer() const { return FIsServer ? FServer.get() : nullptr; }
  TNORVEXServerConfigurationService* AdminConfiguration() const;
  [[noreturn]] void RaiseAdminError(uint16_t code, std::string_view userName = {},
                                    std::string_view databaseName = {}, std::string_view procedureName = {},
                                    std::string_view eventName = {});

  bool FInitialized = false;
  std::atomic<bool> FStopping{false};
  std::atomic<int32_t> FLockWaits{0};
  TNORVEXCriticalSection FLocaleSection;
  std::unique_ptr<TNORVEXServerManagerService> FServer;
  TNORVEXServerFactory FServerFactory;
  // Declared before everything that keeps a reference to it (the registry and its files, the compression
  // hooks), so that it is destroyed after them.
  TNORVEXErrorState FErrors;
  TNORVEXLocaleList FLocaleList;
  TNORVEXLockLayout FLockLayout;
  TNORVEXFileRegistry FRegistry{FErrors};

  std::string FSignature;
  TMD5Digest FSignatureDigest{};

  std::mutex FRandomLock;
  std::mt19937 FRandom;

  uint16_t FFunctionCount = 0;
  TNORVEXFunctionDefinitions FFunctionDefinitions;

  TNORVEXCipherHooks FCipher;
  TNORVEXCompressionHooks FCompression{FErrors};
  TNORVEXTextIndexHooks FTextIndex;

  TNORVEXCallback<TNORVEXGetCustomFunctionsCallback> FGetCustomFunctionsCallback;
  TNORVEXCallback<TNORVEXCustomFunctionCallback> FCustomFunctionCallback;
  TNORVEXCallback<TNORVEXTriggerCallback> FTriggerCallback;
  TNORVEXCallback<TNORVEXErrorCallback> FErrorCallback;
  TNORVEXCallback<TNORVEXTransactionTriggerCallback> FTransactionTriggerCallback;
  TNORVEXCallback<TNORVEXSQLTriggerCallback> FSQLTriggerCallback;
  TNORVEXCallback<TNORVEXServerNotifyCallback> FServerStartCallback;
  TNORVEXCallback<TNORVEXServerNotifyCallback> FServerStopCallback;
  TNORVEXCallback<TNORVEXServerLogEventCallback> FServerLogEventCallback;
  TNORVEXCallback<TNORVEXServerLogCountCallback> FServerLogCountCallback;
  TNORVEXCallback<TNORVEXServerLogRecordCallback> FServerLogRecordCallback;
  TNORVEXCallback<TNORVEXServerConnectCallback> FServerConnectCallback;
  TNORVEXCallback<TNORVEXServerReconnectCallback> FServerReconnectCallback;
  TNORVEXCallback<TNORVEXServerLoginCallback> FServerLoginCallback;
  TNORVEXCallback<TNORVEXServerLogoutCallback> FServerLogoutCallback;
  TNORVEXCallback<TNORVEXServerDisconnectCallback> FServerDisconnectCallback;
  TNORVEXCallback<TNORVEXServerScheduledEventCallback> FServerScheduledEventCallback;
  TNORVEXCallback<TNORVEXServerProcedureCallback> FServerProcedureCallback;

  TNORVEXObjectList FSessionManagerList{true};
  TNORVEXCriticalSection FSessionManagerSection;

  // The expression language's services, installed for the process while this engine manager lives.
  std::unique_ptr<TNORVEXEngineExprServices> FExprServices;
};

// The process's one engine manager, created on first use.
TNORVEXEngineManager& EngineManager();

}  // namespace norvex
