// The engine instance's callbacks: what the engine manager calls to reach the program's event handlers. Each
// callback reads its handler slot once and runs that handler whole; a slot cleared meanwhile gives the
// engine's own behaviour for that call.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/custom_function_call.h"
#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/functions.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/components/record_view.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/native_types.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/compression.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// A transaction trigger's and an SQL trigger's failures (codes without a constant of their own).
constexpr uint16_t kTransactionTriggerError = 11315;
constexpr uint16_t kSQLTriggerError = 11316;

TNORVEXEngineInstance& Self(void* clientData) { return *static_cast<TNORVEXEngineInstance*>(clientData); }

// The session component that wraps a session manager for the handlers, made on first need. The session
// manager owns it (and frees it with itself); it registers with the instance like any session and, holding an
// acquired handle, stays active through deactivation.
TNORVEXSession* SessionWrapper(TNORVEXSessionManager* manager) {
  if (auto* existing = dynamic_cast<TNORVEXSession*>(manager->CallbackSessionObject())) return existing;
  auto wrapper = std::make_unique<TNORVEXSession>(nullptr);
  wrapper->SetHandle(manager);
  TNORVEXSession* raw = wrapper.get();
  manager->SetCallbackSessionObject(std::move(wrapper));
  return raw;
}

// The database component that wraps a database manager for the handlers, made on first need. It has two
// holders: its session wrapper owns it, and the database manager keeps it; whichever goes first frees it, and
// its destructor takes it out of the manager when the session wrapper was first.
class TNORVEXCallbackDatabase : public TNORVEXDatabase {
 public:
  TNORVEXCallbackDatabase(TNORVEXSession* session, TNORVEXDatabaseManager* manager)
      : TNORVEXDatabase(session), FManager(manager) {
    SetHandle(manager);
  }
  ~TNORVEXCallbackDatabase() override {
    // While the manager frees it, the manager no longer names it.
    if (FManager->CallbackDatabaseObject() == this) FManager->ReleaseCallbackDatabaseObject();
  }

 private:
  TNORVEXDatabaseManager* FManager;
};

TNORVEXDatabase* DatabaseWrapper(TNORVEXSession* session, TNORVEXDatabaseManager* manager) {
  if (auto* existing = dynamic_cast<TNORVEXDatabase*>(manager->CallbackDatabaseObject())) return existing;
  auto wrapper = std::make_unique<TNORVEXCallbackDatabase>(session, manager);
  TNORVEXDatabase* raw = wrapper.get();
  manager->SetCallbackDatabaseObject(std::move(wrapper));
  return raw;
}

// Runs a trigger handler: an engine error, and anything that is not a std::exception, passes unchanged; any
// other exception becomes the engine error of the code with its message and the given table or database
// name, raised through the engine manager so that its context belongs to this failure.
template <typename TCall>
void GuardTrigger(uint16_t code, TNORVEXErrorDetails details, TCall call) {
  try {
    call();
  } catch (const ENORVEXEngineError&) {
    throw;
  } catch (const std::exception& e) {
    const std::string message = UTF8ToAnsi(e.what());
    details.Message = message;
    EngineManager().RaiseError(code, details);
  }
}

template <typename TCall>
void GuardDatabaseTrigger(uint16_t code, TNORVEXDatabaseManager* database, TCall call) {
  const std::string name = database->GetProperDatabaseName();
  GuardTrigger(code, {.DatabaseName = name}, call);
}

// ---- Cipher ----

void CryptoInitCallback(void* clientData, const void* key, int32_t keyLength, void*& state, int32_t& stateSize) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnCryptoInit()) (*handler)(&self, key, keyLength, state, stateSize);
}

void EncryptBlockCallback(void* clientData, void* state, void* block) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnEncryptBlock()) (*handler)(&self, state, block);
}

void DecryptBlockCallback(void* clientData, void* state, void* block) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnDecryptBlock()) (*handler)(&self, state, block);
}

void CryptoResetCallback(void* clientData, void* state) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnCryptoReset()) (*handler)(&self, state);
}

// ---- Compression ----

void CompressCallback(void* clientData, const void* input, int32_t inputSize, int32_t level, void*& output,
                      int32_t& outputSize) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnCompress()) {
    (*handler)(&self, input, inputSize, static_cast<uint8_t>(level), output, outputSize);
  } else {
    ZlibCompress(input, inputSize, TNORVEXCompressionLevel(level), output, outputSize);
  }
}

void DecompressCallback(void* clientData, const void* input, int32_t inputSize, void*& output,
                        int32_t& outputSize) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnDecompress()) {
    (*handler)(&self, input, inputSize, output, outputSize);
  } else {
    // The engine bounds the result after the call, as it does for a handler's.
    ZlibDecompress(input, inputSize, output, outputSize, std::numeric_limits<int32_t>::max());
  }
}

// ---- Text filters ----

void TextIndexFilterCallback(void* clientData, const std::string& tableName, const std::string& fieldName,
                             std::string& text) {
  TNORVEXEngineInstance& self = Self(clientData);
  auto handler = self.OnTextIndexFilter();
  if (!handler) return;
  std::string value = AnsiToUTF8(text);
  (*handler)(&self, AnsiToUTF8(tableName), AnsiToUTF8(fieldName), value);
  text = UTF8ToAnsi(value);
}

void TextIndexTokenFilterCallback(void* clientData, const std::string& tableName, const std::string& fieldName,
                                  const std::string& word, bool& include) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnTextIndexTokenFilter())
    (*handler)(&self, AnsiToUTF8(tableName), AnsiToUTF8(fieldName), AnsiToUTF8(word), include);
}

// ---- Custom functions ----

void GetCustomFunctionsCallback(void* clientData, uint16_t& count, TNORVEXFunctionDefinitions& definitions) {
  count = Self(clientData).Functions().GetNativeBuffer(definitions);
}

// ---- Records, transactions and statements ----

// The record view of a cursor, made on first need and kept (and freed) by the cursor.
TNORVEXRecordView* RecordView(TNORVEXCursor* cursor) {
  if (auto* existing = dynamic_cast<TNORVEXRecordView*>(cursor->CallbackRecordObject())) return existing;
  auto view = std::make_unique<TNORVEXRecordView>();
  TNORVEXRecordView* raw = view.get();
  cursor->SetCallbackRecordObject(std::move(view));
  return raw;
}

// Ends the update mode of the cursor's record view when there is a view and it is in that mode.
void LeaveUpdateMode(TNORVEXCursor* cursor) {
  auto* view = dynamic_cast<TNORVEXRecordView*>(cursor->CallbackRecordObject());
  if (view != nullptr && view->Updating()) view->EndUpdateableTrigger();
}

void TriggerCallback(void* clientData, uint8_t triggerType, TNORVEXSessionManager* session,
                     TNORVEXDatabaseManager* database, TNORVEXCursor* cursor, int32_t recordNumber,
                     uint8_t* recordBuffer, uint8_t* oldRecordBuffer) {
  TNORVEXEngineInstance& self = Self(clientData);
  const bool afterStage = triggerType == NORVEX_TRIGGER_AFTERINSERT || triggerType == NORVEX_TRIGGER_AFTERUPDATE ||
                          triggerType == NORVEX_TRIGGER_AFTERDELETE;
  // The after stage ends the before stage's update mode even when every handler was cleared in between: a
  // view left in it would keep this operation's buffer for the next one.
  if (afterStage) LeaveUpdateMode(cursor);
  // Each slot is read once: the handlers taken here are the ones that run.
  const std::shared_ptr<const TTriggerEvent> handlers[6] = {
      self.BeforeInsertTrigger(), self.AfterInsertTrigger(),  self.BeforeUpdateTrigger(),
      self.AfterUpdateTrigger(),  self.BeforeDeleteTrigger(), self.AfterDeleteTrigger()};
  bool any = false;
  for (const auto& handler : handlers) any = any || handler != nullptr;
  if (!any || triggerType > NORVEX_TRIGGER_AFTERDELETE) return;
  TNORVEXSession* sessionWrapper = SessionWrapper(session);
  TNORVEXDatabase* databaseWrapper = DatabaseWrapper(sessionWrapper, database);
  TNORVEXRecordView* view = RecordView(cursor);
  const std::string tableName = AnsiToUTF8(cursor->TableName());
  // The operation's before and after handlers: kinds come in pairs, the before one first.
  const auto& before = handlers[triggerType & ~1];
  const auto& after = handlers[triggerType | 1];
  GuardTrigger(NORVEX_TRIGGERERROR, {.TableName = cursor->GetProperTableName()}, [&] {
    // An update's and a delete's handlers read the old record's BLOBs through copies of their own, which the
    // cursor frees when the operation ends.
    if ((triggerType == NORVEX_TRIGGER_BEFOREUPDATE || triggerType == NORVEX_TRIGGER_BEFOREDELETE) &&
        (before || after) && cursor->GetBlobFieldCount() > 0)
      cursor->CreateBlobCopies(oldRecordBuffer, true);
    if (!afterStage) {
      if (!before) return;
      // A retry's correction is still in update mode on the caller's buffer: the handler goes on with it.
      if (!view->Updating()) {
        view->Initialize(cursor, recordNumber, recordBuffer, oldRecordBuffer, true);
        view->StartUpdateableTrigger();
      }
      try {
        (*before)(&self, sessionWrapper, databaseWrapper, tableName, view);
      } catch (...) {
        LeaveUpdateMode(cursor);
        throw;
      }
      // The view stays in update mode until the after stage: the engine writes what the handler set.
    } else if (after) {
      view->Initialize(cursor, recordNumber, recordBuffer, oldRecordBuffer, true);
      (*after)(&self, sessionWrapper, databaseWrapper, tableName, view);
    }
  });
}

void ErrorCallback(void* clientData, uint8_t errorType, TNORVEXSessionManager* session,
                   TNORVEXDatabaseManager* database, TNORVEXCursor* cursor, int32_t recordNumber,
                   uint8_t* recordBuffer, const std::exception& error, uint8_t& response) {
  TNORVEXEngineInstance& self = Self(clientData);
  TDataAction action = daFail;
  // Unless the handler answers a retry, the view leaves update mode, also when the handler raises: its
  // buffer is the caller's, which the failed operation gives back.
  bool retry = false;
  struct TLeaveUnlessRetry {
    TNORVEXCursor* Cursor;
    const bool& Retry;
    ~TLeaveUnlessRetry() {
      if (Retry) return;
      try {
        LeaveUpdateMode(Cursor);
      } catch (...) {
        // The operation's own failure is the one reported.
      }
    }
  } leave{cursor, retry};
  const auto onInsert = self.OnInsertError();
  const auto onUpdate = self.OnUpdateError();
  const auto onDelete = self.OnDeleteError();
  if (onInsert || onUpdate || onDelete) {
    TNORVEXSession* sessionWrapper = SessionWrapper(session);
    TNORVEXDatabase* databaseWrapper = DatabaseWrapper(sessionWrapper, database);
    TNORVEXRecordView* view = RecordView(cursor);
    const std::shared_ptr<const TErrorEvent>* handler = nullptr;
    switch (errorType) {
      case NORVEX_ERROR_INSERT:
        handler = &onInsert;
        break;
      case NORVEX_ERROR_UPDATE:
        handler = &onUpdate;
        break;
      case NORVEX_ERROR_DELETE:
        handler = &onDelete;
        break;
      default:
        break;
    }
    if (handler != nullptr && *handler) {
      // The caller's buffer: a correction written here is what a retry stores.
      if (!view->Updating()) {
        view->Initialize(cursor, recordNumber, recordBuffer, recordBuffer, true);
        view->StartUpdateableTrigger();
      }
      (**handler)(&self, sessionWrapper, databaseWrapper, AnsiToUTF8(cursor->TableName()), view, error, action);
    }
  }
  response = static_cast<uint8_t>(action);
  retry = action == daRetry;
}

void TransactionTriggerCallback(void* clientData, uint8_t triggerType, TNORVEXSessionManager* session,
                                TNORVEXDatabaseManager* database, const TNORVEXStringList* tables) {
  TNORVEXEngineInstance& self = Self(clientData);
  // Each slot is read once: the handler taken here is the one that runs.
  const auto start = self.StartTransactionTrigger();
  const auto commit = self.CommitTrigger();
  const auto rollback = self.RollbackTrigger();
  if (!start && !commit && !rollback) return;
  TNORVEXSession* sessionWrapper = SessionWrapper(session);
  TNORVEXDatabase* databaseWrapper = DatabaseWrapper(sessionWrapper, database);
  GuardDatabaseTrigger(kTransactionTriggerError, database, [&] {
    switch (triggerType) {
      case NORVEX_TRANSACTION_START:
        if (start) {
          std::vector<std::string> names;
          if (tables != nullptr)
            for (int i = 0; i < tables->Count(); ++i) names.push_back(AnsiToUTF8(tables->Get(i)));
          (*start)(&self, sessionWrapper, databaseWrapper, tables != nullptr ? &names : nullptr);
        }
        break;
      case NORVEX_TRANSACTION_COMMIT:
        if (commit) (*commit)(&self, sessionWrapper, databaseWrapper);
        break;
      case NORVEX_TRANSACTION_ROLLBACK:
        if (rollback) (*rollback)(&self, sessionWrapper, databaseWrapper);
        break;
      default:
        break;
    }
  });
}

void SQLTriggerCallback(void* clientData, TNORVEXSessionManager* session, TNORVEXDatabaseManager* database,
                        uint8_t statementType, const std::string& statementText, double executionTime,
                        int32_t rowsAffected) {
  TNORVEXEngineInstance& self = Self(clientData);
  const auto handler = self.SQLTrigger();
  if (!handler) return;
  TNORVEXSession* sessionWrapper = SessionWrapper(session);
  TNORVEXDatabase* databaseWrapper = DatabaseWrapper(sessionWrapper, database);
  GuardDatabaseTrigger(kSQLTriggerError, database, [&] {
    (*handler)(&self, sessionWrapper, databaseWrapper, InternalToStatementType(statementType),
               AnsiToUTF8(statementText), executionTime, rowsAffected);
  });
}

// ---- Server ----

void ServerStartCallback(void* clientData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerStart()) (*handler)(&self);
}

void ServerStopCallback(void* clientData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerStop()) (*handler)(&self);
}

void ServerLogEventCallback(void* clientData, const TNORVEXLogRecord& record) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerLogEvent()) {
    const TLogRecord copy = record;
    (*handler)(&self, copy);
  }
}

void ServerLogCountCallback(void* clientData, int32_t& count) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerLogCount()) (*handler)(&self, count);
}

void ServerLogRecordCallback(void* clientData, int32_t number, TNORVEXLogRecord& record) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerLogRecord()) (*handler)(&self, number, record);
}

void ServerConnectCallback(void* clientData, bool encrypted, const std::string& clientAddress,
                           TNORVEXBaseObject*& userData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerConnect()) (*handler)(&self, encrypted, AnsiToUTF8(clientAddress), userData);
}

void ServerReconnectCallback(void* clientData, bool encrypted, const std::string& clientAddress,
                             TNORVEXBaseObject* userData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerReconnect()) (*handler)(&self, encrypted, AnsiToUTF8(clientAddress), userData);
}

void ServerLoginCallback(void* clientData, const std::string& userName, TNORVEXBaseObject* userData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerLogin()) (*handler)(&self, AnsiToUTF8(userName), userData);
}

void ServerLogoutCallback(void* clientData, TNORVEXBaseObject*& userData) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerLogout()) (*handler)(&self, userData);
}

void ServerDisconnectCallback(void* clientData, TNORVEXBaseObject* userData, const std::string& lastClientAddress) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerDisconnect()) (*handler)(&self, userData, AnsiToUTF8(lastClientAddress));
}

void ServerScheduledEventCallback(void* clientData, const std::string& eventName, bool& completed) {
  TNORVEXEngineInstance& self = Self(clientData);
  if (auto handler = self.OnServerScheduledEvent()) (*handler)(&self, AnsiToUTF8(eventName), completed);
}

void ServerProcedureCallback(void* clientData, TNORVEXSessionManager* session, const std::string& procedureName,
                             uint16_t paramCount, const TNORVEXFieldDefinition* paramDefinitions,
                             const uint8_t* paramBuffer, uint16_t& resultCount,
                             std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                             std::vector<uint8_t>& resultBuffer, std::vector<std::vector<uint8_t>>& resultBlobs) {
  resultCount = 0;
  resultDefinitions.clear();
  resultBuffer.clear();
  resultBlobs.clear();
  TNORVEXEngineInstance& self = Self(clientData);
  auto handler = self.OnServerProcedure();
  if (!handler) return;
  TNORVEXSession* wrapper = SessionWrapper(session);
  TNORVEXParams& params = wrapper->RemoteParams();
  params.PutNativeBuffer(paramCount, paramDefinitions, paramBuffer, NativeValuesSize(paramCount, paramDefinitions));
  (*handler)(&self, wrapper, AnsiToUTF8(procedureName));
  TNORVEXNativeParams native;
  resultCount = params.GetNativeBuffer(native);
  resultDefinitions = std::move(native.Definitions);
  resultBuffer = std::move(native.Values);
  for (const auto& blob : native.Blobs) resultBlobs.emplace_back(blob->begin(), blob->end());
}

}  // namespace

void TNORVEXEngineInstance::RegisterCallbacks(bool value) {
  TNORVEXEngineManager& m = *FHandle;
  void* data = value ? this : nullptr;
  const auto on = [value](auto callback) { return value ? callback : nullptr; };
  m.SetGetCustomFunctionsCallback(data, on(GetCustomFunctionsCallback));
  m.SetTriggerCallback(data, on(TriggerCallback));
  m.SetErrorCallback(data, on(ErrorCallback));
  m.SetTransactionTriggerCallback(data, on(TransactionTriggerCallback));
  m.SetSQLTriggerCallback(data, on(SQLTriggerCallback));
  m.SetServerStartCallback(data, on(ServerStartCallback));
  m.SetServerStopCallback(data, on(ServerStopCallback));
  m.SetServerLogEventCallback(data, on(ServerLogEventCallback));
  m.SetServerLogCountCallback(data, on(ServerLogCountCallback));
  m.SetServerLogRecordCallback(data, on(ServerLogRecordCallback));
  m.SetServerConnectCallback(data, on(ServerConnectCallback));
  m.SetServerReconnectCallback(data, on(ServerReconnectCallback));
  m.SetServerLoginCallback(data, on(ServerLoginCallback));
  m.SetServerLogoutCallback(data, on(ServerLogoutCallback));
  m.SetServerDisconnectCallback(data, on(ServerDisconnectCallback));
  m.SetServerScheduledEventCallback(data, on(ServerScheduledEventCallback));
  m.SetServerProcedureCallback(data, on(ServerProcedureCallback));
  if (!value) ClearEvents();
}

void TNORVEXEngineInstance::ClearEvents() {
  // The on-demand callbacks go before their handlers, so that no engine thread finds one without the other.
  TNORVEXEngineManager& m = *FHandle;
  m.SetCryptoInitCallback(nullptr, nullptr);
  m.SetEncryptBlockCallback(nullptr, nullptr);
  m.SetDecryptBlockCallback(nullptr, nullptr);
  m.SetCryptoResetCallback(nullptr, nullptr);
  m.SetCompressCallback(nullptr, nullptr);
  m.SetDecompressCallback(nullptr, nullptr);
  m.SetTextIndexFilterCallback(nullptr, nullptr);
  m.SetTextIndexTokenFilterCallback(nullptr, nullptr);
  m.SetCustomFunctionCallback(nullptr, nullptr);
  FOnCryptoInit.Set(nullptr);
  FOnEncryptBlock.Set(nullptr);
  FOnDecryptBlock.Set(nullptr);
  FOnCryptoReset.Set(nullptr);
  FOnCompress.Set(nullptr);
  FOnDecompress.Set(nullptr);
  FOnTextIndexFilter.Set(nullptr);
  FOnTextIndexTokenFilter.Set(nullptr);
  FOnCustomFunction.Set(nullptr);
  FBeforeInsertTrigger.Set(nullptr);
  FAfterInsertTrigger.Set(nullptr);
  FOnInsertError.Set(nullptr);
  FBeforeUpdateTrigger.Set(nullptr);
  FAfterUpdateTrigger.Set(nullptr);
  FOnUpdateError.Set(nullptr);
  FBeforeDeleteTrigger.Set(nullptr);
  FAfterDeleteTrigger.Set(nullptr);
  FOnDeleteError.Set(nullptr);
  FStartTransactionTrigger.Set(nullptr);
  FCommitTrigger.Set(nullptr);
  FRollbackTrigger.Set(nullptr);
  FSQLTrigger.Set(nullptr);
  FOnServerStart.Set(nullptr);
  FOnServerStop.Set(nullptr);
  FOnServerLogEvent.Set(nullptr);
  FOnServerLogCount.Set(nullptr);
  FOnServerLogRecord.Set(nullptr);
  FOnServerConnect.Set(nullptr);
  FOnServerReconnect.Set(nullptr);
  FOnServerLogin.Set(nullptr);
  FOnServerLogout.Set(nullptr);
  FOnServerDisconnect.Set(nullptr);
  FOnServerScheduledEvent.Set(nullptr);
  FOnServerProcedure.Set(nullptr);
  FOnStartup.Set(nullptr);
  FOnShutdown.Set(nullptr);
}

// ---- The on-demand setters ----
//
// Assigning stores the handler, then registers the callback; clearing removes the callback, then the
// handler. A call that still took the callback finds the slot empty and does what the engine does alone.

namespace {

template <typename THandler, typename TSetCallback, typename TCallback>
void SetOnDemand(TNORVEXEventSlot<THandler>& slot, THandler handler, TNORVEXEngineInstance* self,
                 TSetCallback setCallback, TCallback callback) {
  if (handler) {
    slot.Set(std::move(handler));
    setCallback(self, callback);
  } else {
    setCallback(nullptr, nullptr);
    slot.Set(nullptr);
  }
}

}  // namespace

// The four cipher events change only while the engine is inactive: a state outlives a buffer, and one
// cipher's state handed to another's block step would be read past its end.
#define NORVEX_CIPHER_SETTER(Name, Hook)                                                  \
  void TNORVEXEngineInstance::Set##Name(decltype(F##Name)::THandlerType handler) {        \
    CheckInactive();                                                                      \
    SetOnDemand(                                                                          \
        F##Name, std::move(handler), this,                                                \
        [this](void* data, auto callback) { FHandle->Set##Hook##Callback(data, callback); }, \
        Hook##Callback);                                                                  \
  }
#define NORVEX_ON_DEMAND_SETTER(Name, Hook)                                               \
  void TNORVEXEngineInstance::Set##Name(decltype(F##Name)::THandlerType handler) {        \
    SetOnDemand(                                                                          \
        F##Name, std::move(handler), this,                                                \
        [this](void* data, auto callback) { FHandle->Set##Hook##Callback(data, callback); }, \
        Hook##Callback);                                                                  \
  }
NORVEX_CIPHER_SETTER(OnCryptoInit, CryptoInit)
NORVEX_CIPHER_SETTER(OnEncryptBlock, EncryptBlock)
NORVEX_CIPHER_SETTER(OnDecryptBlock, DecryptBlock)
NORVEX_CIPHER_SETTER(OnCryptoReset, CryptoReset)
NORVEX_ON_DEMAND_SETTER(OnCompress, Compress)
NORVEX_ON_DEMAND_SETTER(OnDecompress, Decompress)
NORVEX_ON_DEMAND_SETTER(OnTextIndexFilter, TextIndexFilter)
NORVEX_ON_DEMAND_SETTER(OnTextIndexTokenFilter, TextIndexTokenFilter)
NORVEX_ON_DEMAND_SETTER(OnCustomFunction, CustomFunction)
#undef NORVEX_CIPHER_SETTER
#undef NORVEX_ON_DEMAND_SETTER

}  // namespace norvex
