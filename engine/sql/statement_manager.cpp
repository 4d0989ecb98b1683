#include "engine/sql/statement_manager.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

TNORVEXStatementManager* TNORVEXStatementManager::Create(TNORVEXDatabaseManager& owner) {
  if (owner.GetIsRemote()) {
    // A remote statement is a handle on the server, made by a request of the client/server protocol.
    throw std::logic_error("Remote SQL statements need the engine's client/server requests");
  }
  std::unique_ptr<TNORVEXStatementManager> statement(new TNORVEXStatementManager(owner));
  TNORVEXStatementManager* result = statement.get();
  owner.AddStatementManager(std::move(statement));
  return result;
}

TNORVEXStatementManager::TNORVEXStatementManager(TNORVEXDatabaseManager& owner) : FDatabaseManager(owner) {
  FQueryManager = std::make_unique<TNORVEXQueryManager>(this);
  FHooks = std::make_unique<TNORVEXSqlStatementHooks>(*this);
  FExpressionParser = std::make_unique<TNORVEXExprParser>(this, FHooks.get());
  FExpressionVerifier = std::make_unique<TNORVEXExprVerifier>(this);
}

void TNORVEXStatementManager::Free() {
  // The database manager gives the statement back and freeing it runs Reset. While the database is emptying
  // its list it gives nothing back: it frees the statement itself.
  std::unique_ptr<TNORVEXDatabaseStatement> self = FDatabaseManager.RemoveStatementManager(this);
}

TNORVEXStatementManager::~TNORVEXStatementManager() { Reset(); }

void TNORVEXStatementManager::Reset() {
  // The model first: its trees hold the markers, and its grammar state points into the parser.
  FQueryManager.reset();
  FConstantParameters.clear();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FHooks.reset();
  FPlan.clear();
}

void TNORVEXStatementManager::CheckCallbacks(void* newClientData) {
  FAbortProgressCallback.SetData(newClientData);
  FProgressCallback.SetData(newClientData);
  FSteppedProgressCallback.SetData(newClientData);
  FDataLostCallback.SetData(newClientData);
  FLogCallback.SetData(newClientData);
}

void TNORVEXStatementManager::RemoteNotAvailable() const {
  throw std::logic_error("Remote SQL statements need the engine's client/server requests");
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
  if (GetIsRemote()) RemoteNotAvailable();
  if (FQueryManager == nullptr) throw std::logic_error("The statement was released");
  FSQLText = sqlText;
  TNORVEXExprParser& parser = *FExpressionParser;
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
  FConstantParameters.clear();
  FQueryManager->ParseQuery(nullptr);
  FStatementType = FQueryManager->FQueryType;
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
  FTableName.clear();
  if (FStatementType >= NORVEX_SQL_INSERT && FStatementType <= NORVEX_SQL_DELETE) {
    if (TNORVEXSourceTable* table = FQueryManager->GetMasterSourceTable()) FTableName = table->FTableName;
  } else if (FStatementType >= NORVEX_SQL_CREATE_TABLE && FStatementType <= NORVEX_SQL_DROP_INDEX) {
    if (FQueryManager->FResultCursor != nullptr) FTableName = FQueryManager->FResultCursor->TableName();
  }
  FPrepared = true;
}

bool TNORVEXStatementManager::ExecuteStatement(TNORVEXCursor*& resultCursor, uint16_t paramCount,
                                               const TNORVEXFieldDefinition* const* paramDefinitions,
                                               const uint8_t* paramBuffer, bool generatePlan, std::string& plan,
                                               bool, bool, bool) {
  if (GetIsRemote()) RemoteNotAvailable();
  if (FQueryManager == nullptr) throw std::logic_error("The statement was released");
  resultCursor = nullptr;
  FGeneratePlan = generatePlan;
  FPlan.clear();
  if (paramCount > 0) SetStatementParameters(paramCount, paramDefinitions, paramBuffer);
  const bool completed = FQueryManager->ExecuteQuery(resultCursor);
  FExecutionTime = FQueryManager->FExecutionTime;
  FRowsAffected = FQueryManager->FRowsAffected;
  FDatabaseManager.GetEngineManager().SQLTrigger(&GetSessionManager(), &FDatabaseManager, FStatementType,
                                                 GetShownStatementText(), FExecutionTime, FRowsAffected);
  plan.clear();
  if (generatePlan) {
    for (const std::string& entry : FPlan) plan += entry + "\r\n";
  }
  return completed;
}

void TNORVEXStatementManager::SetStatementParameters(uint16_t paramCount,
                                                     const TNORVEXFieldDefinition* const* paramDefinitions,
                                                     const uint8_t* paramBuffer) {
  const size_t count = std::min<size_t>(paramCount, FConstantParameters.size());
  for (size_t i = 0; i < count; ++i) {
    TNORVEXExprToken* marker = FConstantParameters[i];
    const TNORVEXFieldDefinition& definition = *paramDefinitions[i];
    const uint8_t* entry = paramBuffer + definition.Offset;
    marker->FDataType = definition.DataType;
    marker->FSubType = definition.SubType;
    marker->FIsNull = entry[0] == 0;
    if (definition.DataType != NORVEX_BLOB) {
      marker->SetDataSize(definition.DataSize);
      marker->FDataDecimals = definition.DataDecimals;
      std::memcpy(marker->Value(), entry + 1, definition.DataSize);
      continue;
    }
    // A BLOB entry: the flag, the 32-bit size and the 32-bit handle of the bytes.
    const uint32_t size = GetU32(entry + 1);
    const auto* bytes = static_cast<const uint8_t*>(ResolveParamBlock(GetU32(entry + 5)));
    const bool memo = definition.SubType == NORVEX_SUBTYPE_MEMO;
    if (bytes == nullptr && size > 0 && !marker->FIsNull) throw std::invalid_argument("Unknown BLOB parameter handle");
    marker->SetDataSize(static_cast<int32_t>(size) + (memo ? 1 : 0));
    marker->FDataDecimals = 0;
    if (size > 0 && bytes != nullptr) std::memcpy(marker->Value(), bytes, size);
    if (memo) marker->Value()[size] = 0;
  }
}

void TNORVEXStatementManager::SaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName,
                                                bool sendProgress) {
  if (GetIsRemote()) RemoteNotAvailable();
  if (FQueryManager != nullptr) FQueryManager->SaveResultToTable(newDatabaseName, newTableName, sendProgress);
}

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

TNORVEXCursor* TNORVEXStatementManager::GetResultCursor() const {
  return FQueryManager != nullptr ? FQueryManager->FResultCursor : nullptr;
}

uint32_t TNORVEXStatementManager::GetLocaleID() const {
  if (FStatementType != NORVEX_SQL_SELECT) return 0;
  TNORVEXCursor* cursor = GetResultCursor();
  return cursor != nullptr && cursor->IsOpen() ? cursor->GetLocaleID() : 0;
}

void TNORVEXStatementManager::SetMaxNumOfRows(int32_t value) {
  FMaxNumOfRows = value;
  if (FQueryManager != nullptr) FQueryManager->FMaxNumOfRows = value;
}

uint32_t TNORVEXStatementManager::GetTickCount() const {
  if (FTickSource) return FTickSource();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string TNORVEXStatementManager::GetShownStatementText() const {
  return FQueryManager != nullptr ? FQueryManager->MaskEncryptionPassword(FSQLText) : FSQLText;
}

void TNORVEXStatementManager::Plan(const std::string* text) {
  if (!FGeneratePlan) return;
  FPlan.push_back(text != nullptr ? WrapPlanText(*text) : std::string());
}

}  // namespace norvex
