// Statement and server procedure requests of the main port.

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/native_types.h"
#include "engine/server/server_configuration.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/parameter_block.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The senders of a running statement: the thread is the client data.
bool ProgressSender(void* clientData, uint16_t percentDone) {
  static_cast<TNORVEXServerThread*>(clientData)->ProgressCallback(static_cast<int16_t>(percentDone));
  return true;
}

bool DataLostSender(void* clientData, uint8_t cause, const std::string& contextInfo, bool& continueWork,
                    bool& stopAsking) {
  static_cast<TNORVEXServerThread*>(clientData)->DataLostCallback(cause, contextInfo, continueWork, stopAsking);
  return true;
}

// Installs the senders a statement of its type reports through, as the client asked for them, and takes every
// sender away again when the request ends: the statement outlives this connection's thread when the session
// reconnects elsewhere.
class TStatementSenders {
 public:
  TStatementSenders(TNORVEXStatementManager& statement, TNORVEXServerThread* thread, bool sendProgress,
                    bool sendDataLost, bool sendLog)
      : FStatement(statement) {
    switch (statement.FStatementType) {
      case NORVEX_SQL_SELECT:
      case NORVEX_SQL_INSERT:
      case NORVEX_SQL_UPDATE:
      case NORVEX_SQL_DELETE:
        if (sendProgress) statement.SetAbortProgressCallback(thread, &TNORVEXServerThread::AbortProgressSender);
        break;
      case NORVEX_SQL_ALTER_TABLE:
      case NORVEX_SQL_CREATE_INDEX:
        if (sendProgress) statement.SetProgressCallback(thread, &ProgressSender);
        if (sendDataLost) statement.SetDataLostCallback(thread, &DataLostSender);
        break;
      case NORVEX_SQL_OPTIMIZE_TABLE:
      case NORVEX_SQL_EXPORT_TABLE:
      case NORVEX_SQL_IMPORT_TABLE:
        if (sendProgress) statement.SetProgressCallback(thread, &ProgressSender);
        break;
      case NORVEX_SQL_VERIFY_TABLE:
      case NORVEX_SQL_REPAIR_TABLE:
      case NORVEX_SQL_UPGRADE_TABLE:
        if (sendProgress)
          statement.SetSteppedProgressCallback(thread, &TNORVEXServerThread::SteppedProgressSender);
        if (sendLog) statement.SetLogCallback(thread, &TNORVEXServerThread::LogSender);
        break;
      default:
        break;
    }
  }
  ~TStatementSenders() {
    FStatement.SetAbortProgressCallback(nullptr, nullptr);
    FStatement.SetProgressCallback(nullptr, nullptr);
    FStatement.SetSteppedProgressCallback(nullptr, nullptr);
    FStatement.SetDataLostCallback(nullptr, nullptr);
    FStatement.SetLogCallback(nullptr, nullptr);
  }
  TStatementSenders(const TStatementSenders&) = delete;
  TStatementSenders& operator=(const TStatementSenders&) = delete;

 private:
  TNORVEXStatementManager& FStatement;
};

// Result-set information block.
void PackResultSetInfo(TNORVEXMessageBuffer& reply, TNORVEXCursor* cursor) {
  reply.PackValue<int32_t>(cursor->Handle());
  reply.PackString(cursor->TableName());
  reply.PackValue<uint8_t>(cursor->Exclusive() ? 1 : 0);
  reply.PackValue<uint8_t>(cursor->Temporary() ? 1 : 0);
  reply.PackValue<uint8_t>(cursor->ResultSet() ? 1 : 0);
  reply.PackValue<uint8_t>(cursor->SourceTable() ? 1 : 0);
}

// Result-set fields block: each field's definition, and a computed field's expression packed from a copy
// (renumbered for old clients), so that the cursor's own trees stay as the server evaluates them.
void PackResultSetFields(TNORVEXMessageBuffer& reply, TNORVEXCursor* cursor, bool oldTokens) {
  const uint16_t count = cursor->FieldCount();
  reply.PackValue<uint16_t>(count);
  std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
  for (int32_t position = 1; position <= count; ++position) {
    const TNORVEXFieldDefinition& field = cursor->GetFieldDefinitionByPos(position);
    WriteWireFieldDefinition(record.data(), field);
    reply.Pack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
    if (!field.ExpressionField) continue;
    TNORVEXExprTree copy = CopyExpressionTokens(static_cast<const TNORVEXExprToken*>(field.ExpressionTokens));
    if (oldTokens) TranslateExpressionTokens(copy.get());
    uint8_t* packed = nullptr;
    const int32_t size = PackExpressionTokens(copy.get(), packed);
    struct TFree {
      uint8_t*& Block;
      ~TFree() { DeAllocMem(Block); }
    } release{packed};
    reply.PackValue<int32_t>(size);
    reply.Pack(packed, size);
  }
}

}  // namespace

TNORVEXStatementManager* TNORVEXServerThread::FindStatement(TNORVEXServerSession* session, int32_t handle) {
  auto* statement = dynamic_cast<TNORVEXStatementManager*>(FindStatementManager(session, handle));
  if (statement == nullptr) RaiseInvalidRequest(session);
  return statement;
}

uint32_t TNORVEXServerThread::ResultRights(TNORVEXServerSession* session, TNORVEXDatabaseManager& database) {
  // The private folder of canned results holds only what this session's statements made there; no request
  // can open it by a name. Every other database, "Memory" among them, keeps the user's rights by its name, a
  // canned result written INTO a database as much as a live one.
  if (database.Name().empty()) return FManager->Config().GetAdminRights();
  return session->GetRights(database.Name());
}

void TNORVEXServerThread::EnterResultCursor(TNORVEXServerSession* session, TNORVEXCursor* result) {
  result->DatabaseManager().SetServerRights(ResultRights(session, result->DatabaseManager()));
  if (result->Handle() == 0 || session->FindCursor(result->Handle()) != result) session->AddCursor(result);
}

void TNORVEXServerThread::DoCreateStatement(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*database);
  try {
    session->AddStatementManager(statement);
  } catch (...) {
    statement->Free();
    throw;
  }
  BeginPack(0);
  Reply().PackValue<int32_t>(statement->Handle());
  EndPack();
}

void TNORVEXServerThread::DoPrepareStatement(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXStatementManager* statement = FindStatement(session, request.UnpackValue<int32_t>());
  std::string sqlText;
  try {
    // A statement is prepared once: its result cursor's handle went to the client with the first answer, and
    // a failed prepare leaves a model that cannot be prepared again.
    if (statement->FPrepareStarted) RaiseInvalidRequest(session);
    const int32_t length = request.UnpackValue<int32_t>();
    if (length < 0 || length > request.RemainingSize()) RaiseInvalidRequest(session);
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    request.Unpack(text.data(), length);
    sqlText = text.data();
    const bool wantLiveResult = request.UnpackValue<uint8_t>() != 0;
    const int32_t maxRows = request.UnpackValue<int32_t>();
    int32_t lineOffset = 1;
    int32_t columnOffset = 1;
    if (FClientVersion >= NORVEX_SQL_OFFSETS_VERSION) {
      lineOffset = request.UnpackValue<int32_t>();
      columnOffset = request.UnpackValue<int32_t>();
    }
    statement->FWantLiveResult = wantLiveResult;
    statement->SetMaxNumOfRows(maxRows);
    statement->PrepareStatement(sqlText, lineOffset, columnOffset);
    sqlText = statement->GetShownStatementText();

    TNORVEXCursor* result =
        statement->FStatementType == NORVEX_SQL_SELECT ? statement->GetResultCursor() : nullptr;
    if (result != nullptr) EnterResultCursor(session, result);
    TNORVEXMessageBuffer& reply = Reply();
    BeginPack(0);
    reply.PackValue<uint8_t>(statement->FStatementType);
    const bool backwards = statement->FIsLiveResult && result != nullptr && result->ReverseOrder();
    reply.PackValue<uint8_t>(backwards ? NORVEX_LIVE_RESULT_BACKWARDS : statement->FIsLiveResult ? 1 : 0);
    reply.PackValue<uint8_t>(statement->FInplaceResult ? 1 : 0);
    reply.PackValue<uint8_t>(statement->FSelectAllColumns ? 1 : 0);
    if (FClientVersion > NORVEX_PARAM_COUNT_ABOVE_VERSION) reply.PackValue<int32_t>(statement->FParametersCount);
    if (result == nullptr) {
      reply.PackString(statement->FTableName);
    } else if (statement->FIsLiveResult) {
      reply.PackString(result->DatabaseManager().Name());
      if (FClientVersion >= NORVEX_RESULT_DATABASE_VERSION) reply.PackValue<int32_t>(result->DatabaseManager().Handle());
      PackResultSetInfo(reply, result);
      if (result->TableManager()->ClientUseCount() == 1) PackTableInfo(session, result);
      PackCursorInfo(result);
      reply.PackValue<uint8_t>(result->IndexPos());
      if (!statement->FSelectAllColumns)
        PackResultSetFields(reply, result, FClientVersion <= NORVEX_OLD_TOKENS_UP_TO_VERSION);
    } else {
      PackResultSetInfo(reply, result);
      PackTableInfo(session, result);
      PackCursorInfo(result);
      reply.PackValue<uint8_t>(result->IndexPos());
    }
    EndPack();
  } catch (const std::exception& e) {
    if (sqlText.empty()) sqlText = statement->GetShownStatementText();
    ProcessException(e, session->FUserName, sqlText);
  }
}

void TNORVEXServerThread::DoExecuteStatement(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXStatementManager* statement = FindStatement(session, request.UnpackValue<int32_t>());
  try {
    if (!statement->FPrepared) RaiseInvalidRequest(session);
    TNORVEXParameterBlock parameters;
    UnpackParameters(request, parameters);
    const TNORVEXRegisteredBlobs blobs(parameters);
    const bool generatePlan = FClientVersion >= NORVEX_PLAN_VERSION && request.UnpackValue<uint8_t>() != 0;
    const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
    const bool sendDataLost = request.UnpackValue<uint8_t>() != 0;
    const bool sendLog = request.UnpackValue<uint8_t>() != 0;
    // A client may add how many rows of a SELECT's result it wants with the answer; one that does not gets
    // none, and a server that does not know the item leaves it unread.
    const int32_t firstRows = request.RemainingSize() > 0 ? request.UnpackValue<int32_t>() : 0;
    const uint8_t type = statement->FStatementType;

    // While the statement runs, its result is rebuilt: a request that arrives during a callback wait and names
    // the result cursor is refused.
    FFrames.back().Cursor = statement->GetResultCursor();
    std::vector<const TNORVEXFieldDefinition*> definitions;
    definitions.reserve(parameters.Definitions.size());
    for (const TNORVEXFieldDefinition& definition : parameters.Definitions) definitions.push_back(&definition);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    {
      TStatementSenders senders(*statement, this, sendProgress, sendDataLost, sendLog);
      statement->ExecuteStatement(result, parameters.Count(), definitions.data(), parameters.Buffer.data(),
                                  generatePlan, plan, false, false, false);
    }

    TNORVEXMessageBuffer& reply = Reply();
    BeginPack(0);
    reply.PackValue<double>(statement->FExecutionTime);
    reply.PackValue<int32_t>(statement->FRowsAffected);
    if (generatePlan) {
      reply.PackValue<int32_t>(static_cast<int32_t>(plan.size()));
      reply.Pack(plan.data(), static_cast<int32_t>(plan.size()));
    }
    std::string logText;
    if (type == NORVEX_SQL_SELECT) {
      if (result == nullptr) result = statement->GetResultCursor();
      if (result != nullptr) {
        EnterResultCursor(session, result);
        PackCursorInfo(result);
        // A canned result is this session's own copy, so reading it now shows what reading it at the
        // client's next request would: it is set to its beginning as the client's SetToBegin would set it,
        // and the entries of a next request from there follow, which makes a point query one round trip.
        // A live result's rows are read when the client asks for them.
        if (firstRows > 0 && !statement->FIsLiveResult) {
          result->SetToBegin();
          PackCursorInfo(result);
          PackReadAheadEntries(result, true, firstRows);
          // The client stands at the beginning until it takes the entries.
          result->SetServerSynched(false);
        }
      }
    } else if (type == NORVEX_SQL_START_TRANSACTION) {
      if (FClientVersion >= NORVEX_TABLE_LIST_VERSION) {
        const TNORVEXStringList* tables = statement->FQueryManager->FTransactionTables.get();
        const int count = tables != nullptr && statement->DatabaseManager().RestrictedTransaction() ? tables->Count() : 0;
        reply.PackValue<int32_t>(count);
        for (int i = 0; i < count; ++i) reply.PackString(tables->Get(i));
        logText = (count > 0 ? "Restricted transaction started [" : "Transaction started [") +
                  statement->GetShownStatementText() + "]";
      }
    } else if (type == NORVEX_SQL_ROLLBACK) {
      logText = "Transaction rolled back [" + statement->GetShownStatementText() + "]";
    } else if (type == NORVEX_SQL_COMMIT) {
      logText = "Transaction committed [" + statement->GetShownStatementText() + "]";
    }
    EndPack();
    if (!logText.empty()) LogEvent(lcInformation, leNone, logText, session->FUserName);
  } catch (const std::exception& e) {
    ProcessException(e, session->FUserName, statement->GetShownStatementText());
  }
}

void TNORVEXServerThread::DoFreeStatement(TNORVEXServerSession* session) {
  TNORVEXStatementManager* statement = FindStatement(session, Request().UnpackValue<int32_t>());
  const std::string sqlText = statement->GetShownStatementText();
  try {
    // A result cursor the client reads by its handle goes with its statement, never by itself.
    TNORVEXCursor* result = statement->GetResultCursor();
    if (result != nullptr && result->Handle() != 0 && session->FindCursor(result->Handle()) == result)
      session->RemoveCursor(result);
    session->RemoveStatementManager(statement);
    statement->Free();
    Answer(0);
  } catch (const std::exception& e) {
    ProcessException(e, session->FUserName, sqlText);
  }
}

void TNORVEXServerThread::CheckSaveTarget(TNORVEXServerSession* session, TNORVEXDatabaseManager& own,
                                          const std::string& databaseName, const std::string& tableName) {
  // Saving over an existing table replaces it: that takes the right to drop it as well as to create.
  std::string target = RemoveAllBS(RemoveAllTrailingBS(databaseName));
  if (target.empty()) target = own.Name();
  if (target.empty() || (session->GetRights(target) & (1u << drDrop)) != 0) return;
  TNORVEXSessionManager& engine = *session->SessionManager();
  TNORVEXDatabaseManager* database =
      engine.OpenDatabase(target, session->GetPath(target), {.CompareNames = !SameText(target, "Memory")});
  bool exists = false;
  try {
    exists = database->TableExists(tableName, false, false);
  } catch (...) {
    engine.CloseDatabase(database, true);
    throw;
  }
  engine.CloseDatabase(database, true);
  if (!exists) return;
  FManager->Engine().RaiseError(NORVEX_REMOTENOTAUTH, {.RemoteName = FManager->Name(),
                                                       .UserName = session->FUserName,
                                                       .DatabaseName = target});
}

void TNORVEXServerThread::DoSaveResultToTable(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXStatementManager* statement = FindStatement(session, request.UnpackValue<int32_t>());
  if (!statement->FPrepared) RaiseInvalidRequest(session);
  const std::string databaseName = request.UnpackString();
  const std::string tableName = request.UnpackString();
  const bool sendProgress = request.UnpackValue<uint8_t>() != 0;
  session->CheckCreate(&statement->DatabaseManager());
  CheckSaveTarget(session, statement->DatabaseManager(), databaseName, tableName);
  if (sendProgress) statement->SetProgressCallback(this, &ProgressSender);
  struct TRemoveSender {
    TNORVEXStatementManager& Statement;
    ~TRemoveSender() { Statement.SetProgressCallback(nullptr, nullptr); }
  } removeSender{*statement};
  // The copy checks the create right on the target database by the user's rights there.
  statement->SaveResultToTable(databaseName, tableName, sendProgress);
  Answer(0);
}

void TNORVEXServerThread::DoServerProcedure(TNORVEXServerSession* session) {
  // A procedure waiting for its client's answer to a progress report must not see the session's parameters
  // replaced under it by another call.
  for (size_t i = 0; i + 1 < FFrames.size(); ++i) {
    if (FFrames[i].Code == REQUEST_PROCEDURE) RaiseInvalidRequest(session);
  }
  TNORVEXMessageBuffer& request = Request();
  const std::string procedureName = request.UnpackString();
  if (!FManager->Config().CheckForProcedure(session->FUserName, procedureName)) {
    FManager->Engine().RaiseError(NORVEX_REMOTENOPROCEDURE,
                                  {.RemoteName = FManager->Name(), .ProcedureName = procedureName});
  }
  TNORVEXParameterBlock input;
  UnpackParameters(request, input);
  const TNORVEXRegisteredBlobs inputBlobs(input);
  uint16_t resultCount = 0;
  std::vector<TNORVEXFieldDefinition> resultDefinitions;
  std::vector<uint8_t> resultBuffer;
  std::vector<std::vector<uint8_t>> resultBlobs;
  FManager->Engine().ServerProcedure(session->SessionManager(), procedureName, input.Count(),
                                     input.Definitions.data(), input.Buffer.data(), resultCount,
                                     resultDefinitions, resultBuffer, resultBlobs);
  resultDefinitions.resize(resultCount);
  std::vector<std::string_view> blobs;
  blobs.reserve(resultBlobs.size());
  for (const std::vector<uint8_t>& bytes : resultBlobs)
    blobs.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  BeginPack(0);
  PackParameters(Reply(), resultDefinitions, resultBuffer, blobs);
  EndPack();
}

}  // namespace norvex
