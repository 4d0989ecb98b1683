/*
 * Carries one SQL statement from text to result, either in this process or through a session with
 * a server, behind the same methods. Locally the parser feeds the query manager's model, which is
 * then prepared and executed; remotely each step is one request whose reply fills the same fields.
 * Preparing must come before executing, since the statement type, the parameter markers and the
 * remote result cursor come from it. Server callbacks that arrive during a request are passed to
 * the same Do methods that call the client's handlers. Reset lets go of the server handle and the
 * model together.
 */
#include "engine/sql/statement_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/cursor/remote_table_info.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/statement_kinds.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/parameter_block.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// Server versions (version x 10000) from which the statement requests and replies carry more items.
constexpr int64_t kTableNameVersion = 40100;       // 800's reply: a non-SELECT's table name
constexpr int64_t kParamCountAboveVersion = 40300;  // 800's reply: the parameter count (above this one)
constexpr int64_t kTransactionTablesVersion = 40600;  // 810's reply to START TRANSACTION: its tables
constexpr int64_t kSqlOffsetsVersion = 40900;      // 800: the text's line and column offsets
constexpr int64_t kPlanVersion = 41100;            // 810: the plan flag; its reply: the plan
constexpr int64_t kResultDatabaseVersion = 42400;  // 800's reply for a live result: the database's handle

// The server's callbacks a running statement answers.
constexpr uint16_t kProgressCallback = 2;
constexpr uint16_t kAbortProgressCallback = 3;
constexpr uint16_t kSteppedProgressCallback = 4;
constexpr uint16_t kLogCallback = 5;
constexpr uint16_t kDataLostCallback = 6;

// The database named "Remote_Query" holds a session's canned results on the client.
constexpr char kRemoteQueryDatabase[] = "Remote_Query";

// Holds the session's remote request open for a scope, so that EndRemoteRequest also runs when
// packing, receiving or reading throws. A copy would end the request twice, hence no copying.
class TStatementRequestLock {
 public:
  explicit TStatementRequestLock(TNORVEXSessionManager& session) : FSession(session) {
    FSession.StartRemoteRequest();
  }
  ~TStatementRequestLock() { FSession.EndRemoteRequest(); }
  TStatementRequestLock(const TStatementRequestLock&) = delete;
  TStatementRequestLock& operator=(const TStatementRequestLock&) = delete;

 private:
  TNORVEXSessionManager& FSession;
};

}  // namespace

// The database manager owns the statement from here on; the returned pointer is a plain reference
// that is given up through Free.
TNORVEXStatementManager* TNORVEXStatementManager::Create(TNORVEXDatabaseManager& owner) {
  std::unique_ptr<TNORVEXStatementManager> statement(new TNORVEXStatementManager(owner));
  // A remote statement is a handle on the server; nothing is registered when the server refuses it.
  if (owner.GetIsRemote()) statement->RemoteCreate();
  // Taken before the move, which leaves the unique_ptr empty.
  TNORVEXStatementManager* result = statement.get();
  owner.AddStatementManager(std::move(statement));
  return result;
}

TNORVEXStatementManager::TNORVEXStatementManager(TNORVEXDatabaseManager& owner) : FDatabaseManager(owner) {
  FQueryManager = std::make_unique<TNORVEXQueryManager>(this);
  // The hooks must exist before the parser, which is handed a raw pointer to them; Reset frees the
  // two in the opposite order.
  FHooks = std::make_unique<TNORVEXSqlStatementHooks>(*this);
  FExpressionParser = std::make_unique<TNORVEXExprParser>(this, FHooks.get());
  FExpressionVerifier = std::make_unique<TNORVEXExprVerifier>(this);
}

// When the statement is given back, the local pointer destroys this very object at the end of the
// method, so a caller must not touch the statement afterwards.
void TNORVEXStatementManager::Free() {
  // The database manager gives the statement back and freeing it runs Reset. While the database is emptying
  // its list it gives nothing back: it frees the statement itself.
  std::unique_ptr<TNORVEXDatabaseStatement> self = FDatabaseManager.RemoveStatementManager(this);
}

TNORVEXStatementManager::~TNORVEXStatementManager() { Reset(); }

// Can run twice, as it does when the destructor follows an earlier call: the handle is then 0 and
// the pointers are null. After it, preparing or executing a local statement throws logic_error.
void TNORVEXStatementManager::Reset() {
  if (GetIsRemote()) RemoteReset();
  // The model first: its trees hold the markers, and its grammar state points into the parser.
  FQueryManager.reset();
  FConstantParameters.clear();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FHooks.reset();
  FPlan.clear();
}

// Client data is held per callback, so a new pointer has to reach all five, or some handlers would
// go on receiving the old one.
void TNORVEXStatementManager::CheckCallbacks(void* newClientData) {
  FAbortProgressCallback.SetData(newClientData);
  FProgressCallback.SetData(newClientData);
  FSteppedProgressCallback.SetData(newClientData);
  FDataLostCallback.SetData(newClientData);
  FLogCallback.SetData(newClientData);
}


std::string TNORVEXStatementManager::GetDatabaseDirectory() { return RemoveAllTrailingBS(FDatabaseManager.Directory()); }

bool TNORVEXStatementManager::GetIsServer() { return FDatabaseManager.SessionManager().GetIsServer(); }

bool TNORVEXStatementManager::IsValidLocaleConstant(const std::string& name) {
  return FDatabaseManager.GetEngineManager().IsValidLocaleConstant(name);
}

uint32_t TNORVEXStatementManager::ConvertLocaleConstantToID(const std::string& name) {
  return FDatabaseManager.GetEngineManager().ConvertLocaleConstantToID(name);
}

TNORVEXSessionManager& TNORVEXStatementManager::GetSessionManager() const { return FDatabaseManager.SessionManager(); }

void TNORVEXStatementManager::PrepareStatement(const std::string& sqlText, int32_t lineOffset, int32_t columnOffset) {
  // Set before anything can throw, unlike FPrepared, which is set when the whole prepare has
  // succeeded.
  FPrepareStarted = true;
  if (GetIsRemote()) {
    RemotePrepare(sqlText, lineOffset, columnOffset);
    return;
  }
  if (FQueryManager == nullptr) throw std::logic_error("The statement was released");
  // Stored first because the parser is given a pointer to this copy, not to the caller's string.
  FSQLText = sqlText;
  TNORVEXExprParser& parser = *FExpressionParser;
  // The error details are filled in before the first token is read, so that an error raised by
  // NextToken already carries the right code, database and context.
  parser.FErrorCode = NORVEX_SQLPARSE;
  parser.FErrorDBName = GetProperDatabaseName();
  parser.FErrorTableName.clear();
  parser.FErrorContext = "SQL statement";
  parser.FObjectContext = FQueryManager.get();
  parser.SetExpression(FSQLText.c_str(), lineOffset, columnOffset);
  parser.NextToken();
  TNORVEXExprVerifier& verifier = *FExpressionVerifier;
  verifier.FErrorCode = NORVEX_SQLPARSE;
  verifier.FErrorDBName = GetProperDatabaseName();
  verifier.FErrorTableName.clear();
  verifier.FErrorContext = "SQL statement";
  // Emptied before the parse, so that the count taken after PrepareQuery covers the markers of
  // this text and none of an earlier one.
  FConstantParameters.clear();
  FQueryManager->ParseQuery(nullptr);
  FStatementType = FQueryManager->FQueryType;
  // These two settings go in between parsing and preparing: the kind is known after the parse, and
  // the outcome in FLiveResult is read back after PrepareQuery. The caller's wishes apply to a
  // SELECT; an UPDATE gets true and -1 whatever the statement's own fields hold.
  if (FStatementType == NORVEX_SQL_SELECT) {
    FQueryManager->FWantLiveResult = FWantLiveResult;
    FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
  } else {
    FQueryManager->FWantLiveResult = true;
    FQueryManager->FMaxNumOfRows = -1;
  }
  FQueryManager->PrepareQuery();
  FIsLiveResult = FQueryManager->FLiveResult;
  FInplaceResult = FQueryManager->FInPlaceResult;
  FSelectAllColumns = FQueryManager->FSelectAllColumns;
  FParametersCount = static_cast<int32_t>(FConstantParameters.size());
  // Kinds 2 to 4 take the name from the master source table, kinds 5 to 17 from the result cursor
  // if there is one. For a SELECT and the transaction statements the name stays empty.
  FTableName.clear();
  if (FStatementType >= NORVEX_SQL_INSERT && FStatementType <= NORVEX_SQL_DELETE) {
    if (TNORVEXSourceTable* table = FQueryManager->GetMasterSourceTable()) FTableName = table->FTableName;
  } else if (FStatementType >= NORVEX_SQL_CREATE_TABLE && FStatementType <= NORVEX_SQL_DROP_INDEX) {
    if (FQueryManager->FResultCursor != nullptr) FTableName = FQueryManager->FResultCursor->TableName();
  }
  // This masked copy is what ExecuteStatement passes to SQLTrigger, by way of
  // GetShownStatementText, in place of the text as typed.
  FShownSQLText = FQueryManager->MaskEncryptionPassword(FSQLText);
  FPrepared = true;
}

// Returns whether the statement ran to its end. Locally that is the query manager's answer;
// remotely it is false once a progress handler has asked to abort.
bool TNORVEXStatementManager::ExecuteStatement(TNORVEXCursor*& resultCursor, uint16_t paramCount,
                                               const TNORVEXFieldDefinition* const* paramDefinitions,
                                               const uint8_t* paramBuffer, bool generatePlan, std::string& plan,
                                               bool wantProgress, bool wantDataLost, bool wantLog) {
  if (GetIsRemote()) {
    return RemoteExecute(resultCursor, paramCount, paramDefinitions, paramBuffer, generatePlan, plan, wantProgress,
                         wantDataLost, wantLog);
  }
  if (FQueryManager == nullptr) throw std::logic_error("The statement was released");
  // Cleared before the parameters are set and the query runs, as either may throw and would
  // otherwise leave the caller with an old cursor.
  resultCursor = nullptr;
  FGeneratePlan = generatePlan;
  FPlan.clear();
  if (paramCount > 0) SetStatementParameters(paramCount, paramDefinitions, paramBuffer);
  const bool completed = FQueryManager->ExecuteQuery(resultCursor);
  FExecutionTime = FQueryManager->FExecutionTime;
  FRowsAffected = FQueryManager->FRowsAffected;
  // Reached also when the query stopped early and returned false, but not when it threw. The time
  // and row count must be copied from the model first, as they are passed on here.
  FDatabaseManager.GetEngineManager().SQLTrigger(&GetSessionManager(), &FDatabaseManager, FStatementType,
                                                 GetShownStatementText(), FExecutionTime, FRowsAffected);
  plan.clear();
  if (generatePlan) {
    // The entries were collected by Plan during the run. Each one ends in CR LF, the last
    // included, and an empty entry comes out as a blank line.
    for (const std::string& entry : FPlan) plan += entry + "\r\n";
  }
  return completed;
}

// Copies the parameters into the markers by position. An entry starts at its definition's Offset
// with a flag byte, 0 for null, and the value follows: with Offset 10 and DataSize 4 the flag is
// byte 10 and the value bytes 11 to 14.
void TNORVEXStatementManager::SetStatementParameters(uint16_t paramCount,
                                                     const TNORVEXFieldDefinition* const* paramDefinitions,
                                                     const uint8_t* paramBuffer) {
  // The shorter list decides. Three parameters for two markers set two; one parameter for two
  // markers leaves the second marker as it was.
  const size_t count = std::min<size_t>(paramCount, FConstantParameters.size());
  for (size_t i = 0; i < count; ++i) {
    TNORVEXExprToken* marker = FConstantParameters[i];
    const TNORVEXFieldDefinition& definition = *paramDefinitions[i];
    const uint8_t* entry = paramBuffer + definition.Offset;
    marker->FDataType = definition.DataType;
    marker->FSubType = definition.SubType;
    marker->FIsNull = entry[0] == 0;
    if (definition.DataType != NORVEX_BLOB) {
      // The size is set before Value() is written to, as the copy relies on room for DataSize
      // bytes. The bytes are copied for a null entry too, so the buffer must hold the full width
      // even then.
      marker->SetDataSize(definition.DataSize);
      marker->FDataDecimals = definition.DataDecimals;
      std::memcpy(marker->Value(), entry + 1, definition.DataSize);
      continue;
    }
    // A BLOB entry: the flag, the 32-bit size and the 32-bit handle of the bytes.
    const uint32_t size = GetU32(entry + 1);
    const auto* bytes = static_cast<const uint8_t*>(ResolveParamBlock(GetU32(entry + 5)));
    const bool memo = definition.SubType == NORVEX_SUBTYPE_MEMO;
    // An unresolved handle is accepted when the parameter is null or its size is 0, since there is
    // nothing to copy then.
    if (bytes == nullptr && size > 0 && !marker->FIsNull) throw std::invalid_argument("Unknown BLOB parameter handle");
    // A memo takes one byte more for its closing zero: 5 bytes of text give a data size of 6 with
    // the zero at index 5, while another BLOB of 5 bytes stays at 5.
    marker->SetDataSize(static_cast<int32_t>(size) + (memo ? 1 : 0));
    marker->FDataDecimals = 0;
    if (size > 0 && bytes != nullptr) std::memcpy(marker->Value(), bytes, size);
    if (memo) marker->Value()[size] = 0;
  }
}

void TNORVEXStatementManager::SaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName,
                                                bool sendProgress) {
  if (GetIsRemote()) {
    RemoteSaveResultToTable(newDatabaseName, newTableName, sendProgress);
    return;
  }
  // A released statement does nothing here, whereas preparing or executing it throws.
  if (FQueryManager != nullptr) FQueryManager->SaveResultToTable(newDatabaseName, newTableName, sendProgress);
}

// The handler may change abort, and the caller reads it back afterwards. ServeCallback goes
// through this and the other Do methods, so the handlers set on the statement also serve a remote
// run.
void TNORVEXStatementManager::DoAbortProgress(uint16_t percentDone, bool& abort) {
  FAbortProgressCallback.Call(percentDone, abort);
}

void TNORVEXStatementManager::DoProgress(uint16_t percentDone) { FProgressCallback.Call(percentDone); }

void TNORVEXStatementManager::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
  FSteppedProgressCallback.Call(step, percentDone);
}

void TNORVEXStatementManager::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork,
                                         bool& stopAsking) {
  FDataLostCallback.Call(cause, contextInfo, continueWork, stopAsking);
}

void TNORVEXStatementManager::DoLog(const std::string& logMessage) { FLogCallback.Call(logMessage); }

void TNORVEXStatementManager::ExecuteError(const std::string& errorMessage) {
  const std::string database = GetProperDatabaseName();
  FDatabaseManager.GetEngineManager().RaiseError(NORVEX_SQLEXEC,
                                                 {.DatabaseName = database, .Message = errorMessage});
}

// Can be null in both modes: locally once the model is released, remotely after
// FreeRemoteResultCursor. Callers have to test it.
TNORVEXCursor* TNORVEXStatementManager::GetResultCursor() const {
  if (GetIsRemote()) return FRemoteResultCursor;
  return FQueryManager != nullptr ? FQueryManager->FResultCursor : nullptr;
}

// Answers 0 for kinds other than SELECT and for a SELECT whose cursor is missing or closed.
uint32_t TNORVEXStatementManager::GetLocaleID() const {
  if (FStatementType != NORVEX_SQL_SELECT) return 0;
  TNORVEXCursor* cursor = GetResultCursor();
  return cursor != nullptr && cursor->IsOpen() ? cursor->GetLocaleID() : 0;
}

// The limit is also written into an existing model, so it need not wait for the next local
// prepare. A remote statement sends the field with its prepare request, so there a new limit takes
// effect when the text is prepared again.
void TNORVEXStatementManager::SetMaxNumOfRows(int32_t value) {
  FMaxNumOfRows = value;
  if (FQueryManager != nullptr) FQueryManager->FMaxNumOfRows = value;
}

// Milliseconds cut to 32 bits, which wrap after about 49.7 days. Differences must therefore be
// taken in unsigned arithmetic: from 4294967290 to 10 is 16 ms. A tick source that has been set
// replaces the clock.
uint32_t TNORVEXStatementManager::GetTickCount() const {
  if (FTickSource) return FTickSource();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Until the prepare has finished there is no stored masked copy, so the model masks the text at
// each call.
std::string TNORVEXStatementManager::GetShownStatementText() const {
  if (FPrepared) return FShownSQLText;
  return FQueryManager != nullptr ? FQueryManager->MaskEncryptionPassword(FSQLText) : FSQLText;
}

// Does nothing unless the current run asked for a plan. A null text adds an empty entry, which
// separates blocks as a blank line.
void TNORVEXStatementManager::Plan(const std::string* text) {
  if (!FGeneratePlan) return;
  FPlan.push_back(text != nullptr ? WrapPlanText(*text) : std::string());
}

// ---- Remote statements ----

void TNORVEXStatementManager::RemoteRequest(uint16_t code, const TRemoteItems& pack, const TRemoteItems& read) {
  TNORVEXSessionManager& session = GetSessionManager();
  // Held until the reply has been read, not just until it arrives, because the items are still
  // taken from the session's shared channel at the end.
  TStatementRequestLock lock(session);
  // Checked before packing begins, so that a failure here leaves no half-built message in the
  // channel.
  session.CheckForConnection(true);
  TNORVEXRemoteChannel& channel = session.Channel();
  channel.BeginPack(code);
  pack(channel);
  channel.EndPack();
  RemoteSendReceive();
  // An error sent by the server must be raised before read runs, because the reply then lacks the
  // items read expects.
  channel.CheckForException();
  // Requests whose reply carries no items pass an empty function.
  if (read) read(channel);
}

// Sends the packed request and keeps receiving as long as the server answers with callbacks. With
// two progress callbacks before the reply, SendReceive brings the first, and two calls of Receive
// bring the second and the reply. An unknown callback type also ends the loop. The handlers run
// while the session's request is still open.
void TNORVEXStatementManager::RemoteSendReceive() {
  TNORVEXSessionManager& session = GetSessionManager();
  TNORVEXRemoteChannel& channel = session.Channel();
  uint16_t callbackType = 0;
  session.SendReceive(callbackType);
  while (channel.ResultCode() == NORVEX_REMOTECALLBACK && ServeCallback(callbackType)) {
    try {
      session.Receive(callbackType);
    } catch (const std::exception& e) {
      // The statement may have run on the server, so it is not sent again; the session is connected again for
      // the next request and the loss goes to the caller.
      if (dynamic_cast<const EAbort*>(&e) == nullptr && !channel.Connected()) {
        // A failed reconnect is swallowed, so that the caller hears of the lost communication and
        // not of this second failure.
        try {
          session.HandleReconnect();
        } catch (const std::exception&) {
        }
      }
      // Every std::exception from Receive becomes this error, including an EAbort or a failure on
      // a channel that is still connected, for which no reconnect is tried.
      FDatabaseManager.GetEngineManager().RaiseError(NORVEX_REMOTECOMMLOST,
                                                     {.RemoteName = session.GetRemoteLocation()});
    }
  }
}

// Serves one callback and returns true, or returns false for a type it does not know. The items
// must be unpacked in exactly the order shown, since the channel is read front to back.
bool TNORVEXStatementManager::ServeCallback(uint16_t callbackType) {
  TNORVEXSessionManager& session = GetSessionManager();
  TNORVEXRemoteChannel& channel = session.Channel();
  // The answers go out at once; the server reads them while it waits, and its next message follows.
  const auto answer = [&](std::initializer_list<bool> values) {
    channel.BeginPack(REQUEST_CALLBACKRESPONSE);
    for (bool value : values) channel.PackValue<uint8_t>(value ? 1 : 0);
    channel.EndPack();
    session.Send();
  };
  switch (callbackType) {
    case kProgressCallback:
      DoProgress(static_cast<uint16_t>(channel.UnpackValue<int16_t>()));
      return true;
    case kAbortProgressCallback: {
      const auto percentDone = static_cast<uint16_t>(channel.UnpackValue<int16_t>());
      bool abort = channel.UnpackValue<uint8_t>() != 0;
      DoAbortProgress(percentDone, abort);
      // Kept for the return value of RemoteExecute. A later callback that ends with abort false
      // does not clear it.
      if (abort) FRemoteAborted = true;
      answer({abort});
      return true;
    }
    case kSteppedProgressCallback: {
      const std::string step = channel.UnpackString();
      DoSteppedProgress(step, static_cast<uint16_t>(channel.UnpackValue<int16_t>()));
      return true;
    }
    case kLogCallback:
      DoLog(channel.UnpackString());
      return true;
    case kDataLostCallback: {
      const auto cause = channel.UnpackValue<uint8_t>();
      const std::string context = channel.UnpackString();
      bool continueWork = channel.UnpackValue<uint8_t>() != 0;
      bool stopAsking = channel.UnpackValue<uint8_t>() != 0;
      DoDataLost(cause, context, continueWork, stopAsking);
      answer({continueWork, stopAsking});
      return true;
    }
    default:
      return false;
  }
}

// The handle received here identifies the statement in the later requests, and a value other than
// 0 tells RemoteReset that there is something to free on the server.
void TNORVEXStatementManager::RemoteCreate() {
  RemoteRequest(
      REQUEST_CREATESTMT, [&](TNORVEXRemoteChannel& channel) { channel.PackValue<int32_t>(FDatabaseManager.RemoteID()); },
      [&](TNORVEXRemoteChannel& channel) { FRemoteID = channel.UnpackValue<int32_t>(); });
}

// The order of the items is the wire format. Items that depend on the version must be left out for
// an older server, which would take them for something else.
void TNORVEXStatementManager::RemotePrepare(const std::string& sqlText, int32_t lineOffset, int32_t columnOffset) {
  const int64_t version = GetRemoteEngineVersion();
  FSQLText = sqlText;
  RemoteRequest(
      REQUEST_PREPARESTMT,
      [&](TNORVEXRemoteChannel& channel) {
        channel.PackValue<int32_t>(FRemoteID);
        // The length counts bytes, and the text follows without a closing zero.
        channel.PackValue<int32_t>(static_cast<int32_t>(sqlText.size()));
        channel.Pack(sqlText.data(), static_cast<int32_t>(sqlText.size()));
        channel.PackValue<uint8_t>(FWantLiveResult ? 1 : 0);
        channel.PackValue<int32_t>(FMaxNumOfRows);
        if (version >= kSqlOffsetsVersion) {
          channel.PackValue<int32_t>(lineOffset);
          channel.PackValue<int32_t>(columnOffset);
        }
      },
      [&](TNORVEXRemoteChannel& channel) {
        FStatementType = channel.UnpackValue<uint8_t>();
        // One byte carries two facts: 0 is a canned result, any other value a live one, and
        // NORVEX_LIVE_RESULT_BACKWARDS is a live one whose cursor is set to reverse order.
        const uint8_t live = channel.UnpackValue<uint8_t>();
        FIsLiveResult = live != 0;
        FRemoteResultBackwards = live == NORVEX_LIVE_RESULT_BACKWARDS;
        FInplaceResult = channel.UnpackValue<uint8_t>() != 0;
        FSelectAllColumns = channel.UnpackValue<uint8_t>() != 0;
        // The test is strict, unlike the other version tests: from a server of exactly 40300 no
        // count is read, and FParametersCount keeps its value.
        if (version > kParamCountAboveVersion) FParametersCount = channel.UnpackValue<int32_t>();
        FTableName.clear();
        if (FStatementType == NORVEX_SQL_SELECT) {
          // The old cursor goes first, since creating the new one overwrites the pointers needed
          // to release it. Creation reads on in this same reply and so has to happen inside this
          // reader.
          FreeRemoteResultCursor();
          CreateRemoteResultCursor();
        } else if (version >= kTableNameVersion) {
          FTableName = channel.UnpackString();
        }
      });
  FShownSQLText = FSQLText;
  FPrepared = true;
}

void TNORVEXStatementManager::CreateRemoteResultCursor() {
  TNORVEXSessionManager& session = GetSessionManager();
  TNORVEXRemoteChannel& channel = session.Channel();
  // The session's canned results share one database; a live result is filed under its database by name, as
  // the server decided whether the table's information comes along.
  if (!FIsLiveResult) {
    // The prepare reply is still being read here, so opening the database must not start a request
    // of its own on the channel; hence NoRemoteCall.
    FRemoteResultDatabaseManager = session.OpenDatabase(kRemoteQueryDatabase, "", {.NoRemoteCall = true});
  } else {
    const std::string name = channel.UnpackString();
    FRemoteResultDatabaseManager = session.OpenDatabase(name, "", {.NoRemoteCall = true});
    if (GetRemoteEngineVersion() >= kResultDatabaseVersion) {
      const int32_t handle = channel.UnpackValue<int32_t>();
      // A database that already has a handle keeps it; 0 means none has been assigned yet.
      if (FRemoteResultDatabaseManager->RemoteID() == 0) FRemoteResultDatabaseManager->SetRemoteID(handle);
    }
  }
  FRemoteResultCursor = TNORVEXCursor::Create(*FRemoteResultDatabaseManager, true);
  // Reads on from where the channel stands, so a live result's name and handle must have been
  // unpacked before this call.
  FRemoteResultCursor->OpenRemoteResult(channel.ReceiveBuffer(), FIsLiveResult, FSelectAllColumns);
  FRemoteResultCursor->SetReverseOrder(FRemoteResultBackwards);
  const TNORVEXCursor& cursor = *FRemoteResultCursor;
  // Copied after opening, because the cursor gets these values from the reply.
  FRemoteResultSet.CursorID = cursor.RemoteID();
  FRemoteResultSet.TableName = cursor.TableName();
  FRemoteResultSet.Exclusive = cursor.Exclusive();
  FRemoteResultSet.Temporary = cursor.Temporary();
  FRemoteResultSet.ResultSet = cursor.ResultSet();
  FRemoteResultSet.SourceTable = cursor.SourceTable();
}

void TNORVEXStatementManager::ResetRemoteResultCursor() {
  // The cursor was opened by the prepare. Without an open one the reply's rows have nowhere to go,
  // so the error is raised before the buffer is read.
  if (FRemoteResultCursor == nullptr || !FRemoteResultCursor->IsOpen())
    FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  FRemoteResultCursor->ResetRemoteResult(GetSessionManager().Channel().ReceiveBuffer());
}

void TNORVEXStatementManager::FreeRemoteResultCursor() {
  TNORVEXDatabaseManager* database = FRemoteResultDatabaseManager;
  TNORVEXCursor* cursor = FRemoteResultCursor;
  // The fields are cleared before anything is freed, so that a second call, or one after an
  // exception further down, does not reach the same pointers again.
  FRemoteResultDatabaseManager = nullptr;
  FRemoteResultCursor = nullptr;
  FRemoteResultSet = {};
  if (database == nullptr) return;
  // The session may have let the database go already, when it closes all of them, and its cursors with it.
  TNORVEXHandleObjects& databases = GetSessionManager().DatabaseManagers();
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (databases.NextObject(number, object)) {
    // Until it is found in the list the database may already be gone, so its address is compared
    // and nothing is read through it. The cursor is left alone for the same reason.
    if (object != database) continue;
    if (cursor != nullptr) cursor->Free();
    // The cursor is freed before its database is closed. The loop then ends at once, since closing
    // may have changed the list it walks.
    GetSessionManager().CloseDatabase(database, true);
    return;
  }
}

bool TNORVEXStatementManager::RemoteExecute(TNORVEXCursor*& resultCursor, uint16_t paramCount,
                                            const TNORVEXFieldDefinition* const* paramDefinitions,
                                            const uint8_t* paramBuffer, bool generatePlan, std::string& plan,
                                            bool wantProgress, bool wantDataLost, bool wantLog) {
  const int64_t version = GetRemoteEngineVersion();
  resultCursor = nullptr;
  plan.clear();
  FGeneratePlan = generatePlan;
  FRemoteAborted = false;
  // The parameters as the native buffer holds them: each value where its definition places it, a BLOB's bytes
  // through the handle in its slot.
  std::vector<TNORVEXFieldDefinition> definitions;
  std::vector<uint8_t> values;
  std::vector<std::string_view> blobs;
  if (paramCount > 0 && paramDefinitions != nullptr && paramBuffer != nullptr) {
    // No buffer length is passed in, so it is worked out as the furthest end of any entry, flag
    // byte included. A 4-byte value at offset 0 ends at 5 and a BLOB at offset 5 ends at 14, so 14
    // bytes are copied.
    size_t area = 0;
    for (uint16_t i = 0; i < paramCount; ++i) {
      const TNORVEXFieldDefinition& definition = *paramDefinitions[i];
      definitions.push_back(definition);
      // A BLOB's slot is 8 bytes, its size and its handle, whatever its DataSize says.
      const size_t width = definition.DataType == NORVEX_BLOB ? 8 : definition.DataSize;
      area = std::max(area, static_cast<size_t>(definition.Offset) + 1 + width);
    }
    values.assign(paramBuffer, paramBuffer + area);
    for (const TNORVEXFieldDefinition& definition : definitions) {
      if (definition.DataType != NORVEX_BLOB) continue;
      const uint8_t* slot = paramBuffer + definition.Offset;
      const uint32_t size = GetU32(slot + 1);
      const auto* bytes = static_cast<const char*>(ResolveParamBlock(GetU32(slot + 5)));
      if (slot[0] != 0 && size > 0 && bytes == nullptr) throw std::invalid_argument("Unknown BLOB parameter handle");
      // One view is added for each BLOB definition, null ones included, so the views stay in step
      // with the definitions. They point at the caller's bytes, which must remain in place until
      // the request is packed.
      blobs.emplace_back(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
    }
  }
  RemoteRequest(
      REQUEST_EXECUTESTMT,
      [&](TNORVEXRemoteChannel& channel) {
        channel.PackValue<int32_t>(FRemoteID);
        PackParameters(channel.SendBuffer(), definitions, values, blobs);
        if (version >= kPlanVersion) channel.PackValue<uint8_t>(generatePlan ? 1 : 0);
        channel.PackValue<uint8_t>(wantProgress ? 1 : 0);
        channel.PackValue<uint8_t>(wantDataLost ? 1 : 0);
        channel.PackValue<uint8_t>(wantLog ? 1 : 0);
        // The rows a next request of the result would bring come with the answer (a server that does not
        // send them leaves the item unread): a canned result is read at once.
        if (FStatementType == NORVEX_SQL_SELECT && !FIsLiveResult && FRemoteResultCursor != nullptr)
          channel.PackValue<int32_t>(FRemoteResultCursor->RecordsToRead());
      },
      [&](TNORVEXRemoteChannel& channel) {
        FExecutionTime = channel.UnpackValue<double>();
        FRowsAffected = channel.UnpackValue<int32_t>();
        if (version >= kPlanVersion && generatePlan) {
          const int32_t length = channel.UnpackValue<int32_t>();
          const std::vector<uint8_t> text = channel.ReceiveBuffer().UnpackBytes();
          // The length arrives twice, as a number and as the size of the item. A length of 12 with
          // 10 bytes of text means the reply cannot be read on, and raises an error.
          if (length < 0 || static_cast<size_t>(length) != text.size())
            FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
          plan.assign(text.begin(), text.end());
        }
        // Has to come last, because the items that depend on the statement kind follow the plan in
        // the reply.
        ReadExecuteReply(channel);
      });
  // The cursor still belongs to the statement: the next prepare of a SELECT or a reset frees it.
  if (FStatementType == NORVEX_SQL_SELECT) resultCursor = FRemoteResultCursor;
  return !FRemoteAborted;
}

// Carries the outcome of a statement over to the client: a SELECT refills its cursor, and the
// transaction statements change the state of the local database manager.
void TNORVEXStatementManager::ReadExecuteReply(TNORVEXRemoteChannel& channel) {
  TNORVEXDatabaseManager& database = FDatabaseManager;
  switch (FStatementType) {
    case NORVEX_SQL_SELECT:
      ResetRemoteResultCursor();
      break;
    case NORVEX_SQL_START_TRANSACTION: {
      // The client's view of the transaction follows the server's.
      TNORVEXStringList tables;
      if (GetRemoteEngineVersion() >= kTransactionTablesVersion) {
        // The count is tested before the loop trusts it: with 20 bytes left, 5 names can fit and a
        // count of 6 is refused.
        const int32_t count = channel.UnpackValue<int32_t>();
        // Every name is an item of at least its 4-byte length.
        if (count < 0 || count > channel.RemainingReplySize() / 4)
          database.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
        for (int32_t i = 0; i < count; ++i) tables.Add(channel.UnpackString());
      }
      // An empty list, which is also what an older server leads to, is passed as null. The
      // InTransaction tests here and below skip the step when the client's state already matches
      // the server's.
      if (!database.InTransaction()) database.StartTransaction(true, tables.Count() > 0 ? &tables : nullptr);
      break;
    }
    case NORVEX_SQL_ROLLBACK:
      if (database.InTransaction()) database.RollbackTransaction(true);
      break;
    case NORVEX_SQL_COMMIT:
      if (database.InTransaction()) database.CommitTransaction(false, true, true);
      break;
    default:
      break;
  }
}

// The server saves the result it holds under the statement's handle, so the request carries names
// and no rows. Progress callbacks are served while the reply is awaited.
void TNORVEXStatementManager::RemoteSaveResultToTable(const std::string& newDatabaseName,
                                                      const std::string& newTableName, bool sendProgress) {
  RemoteRequest(
      REQUEST_SAVERESULT,
      [&](TNORVEXRemoteChannel& channel) {
        channel.PackValue<int32_t>(FRemoteID);
        channel.PackString(newDatabaseName);
        channel.PackString(newTableName);
        channel.PackValue<uint8_t>(sendProgress ? 1 : 0);
      },
      {});
}

// Runs from the destructor by way of Reset, so no exception may leave it; one that did would end
// the process through std::terminate.
void TNORVEXStatementManager::RemoteReset() noexcept {
  // The handle is taken and cleared first, so the server is asked to free it at most once, even if
  // the request fails.
  const int32_t id = FRemoteID;
  FRemoteID = 0;
  if (id != 0) {
    try {
      if (GetConnected()) {
        RemoteRequest(
            REQUEST_FREESTMT, [&](TNORVEXRemoteChannel& channel) { channel.PackValue<int32_t>(id); }, {});
      }
    } catch (...) {
      // A statement can always be let go of; the server frees what a lost session held.
    }
  }
  // Stands apart from the request above, so that the client's cursor is released even when the
  // server could not be reached.
  try {
    FreeRemoteResultCursor();
  } catch (...) {
  }
}

}  // namespace norvex
