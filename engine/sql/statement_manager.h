#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/field_definition.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_owner.h"
#include "engine/storage/callback.h"
#include "engine/storage/database_manager.h"

namespace norvex {

class TNORVEXCursor;
class TNORVEXRemoteChannel;
class TNORVEXSessionManager;

// Callbacks of a running statement; each takes its client data first.
using pNORVEXAbortProgressCallback = bool (*)(void* clientData, uint16_t percentDone, bool& abort);
using pNORVEXProgressCallback = bool (*)(void* clientData, uint16_t percentDone);
using pNORVEXDataLostCallback = bool (*)(void* clientData, uint8_t cause, const std::string& contextInfo,
                                         bool& continueWork, bool& stopAsking);

// What a remote SELECT's prepare reports of its result on the server.
struct TNORVEXRemoteResultSet {
  int32_t CursorID = 0;  // the result cursor's handle on the server
  std::string TableName;
  bool Exclusive = false;
  bool Temporary = false;
  bool ResultSet = false;
  bool SourceTable = false;
};

// The prepare reply's live-result byte: 0 canned, 1 live, 2 live and read backwards through its index (a
// client that knows only 0 and 1 takes any other value for live).
constexpr uint8_t NORVEX_LIVE_RESULT_BACKWARDS = 2;

// The engine's handle on one SQL statement of one open database.
//
// Local: it owns the parser, the verifier, the statement model, the list of parameter markers (tokens of the
// model's trees, not owned) and the plan text. Preparing parses and prepares the text once; executing runs the
// model any number of times with new parameter values. A SELECT's result cursor stays valid until the next
// execution or the release.
//
// Remote: it holds the statement's handle on the server; each operation is one request, during which it
// answers the server's progress, abort, log and data-lost callbacks through the installed callbacks. A SELECT's
// result lives on the server; the client opens the result's database ("Remote_Query" for a canned result, the
// named database for a live one) and keeps what the prepare reported of the result.
//
// The database manager owns its statement managers: Create registers one, Free gives it back and frees it.
// One thread at a time.
class TNORVEXStatementManager : public TNORVEXHandleObject,
                                public TNORVEXDatabaseStatement,
                                public TNORVEXStatementOwner {
 public:
  static TNORVEXStatementManager* Create(TNORVEXDatabaseManager& owner);
  // Unregisters from the database manager and frees (Reset first).
  void Free();
  ~TNORVEXStatementManager() override;
  TNORVEXStatementManager(const TNORVEXStatementManager&) = delete;
  TNORVEXStatementManager& operator=(const TNORVEXStatementManager&) = delete;

  // Frees the model (with its cursors and tables), the markers, the parser, the verifier and the plan.
  void Reset() override;
  void CheckCallbacks(void* newClientData) override;

  // Parses and prepares one statement; positions in messages count from the script's start (the first line
  // is lineOffset, its columns start at columnOffset). Errors: 11949 with line and column.
  void PrepareStatement(const std::string& sqlText, int32_t lineOffset, int32_t columnOffset);
  // Runs the prepared statement: resultCursor is the SELECT's result (null for other kinds); plan is the plan
  // text when generatePlan (every entry followed by CR LF), else empty. paramDefinitions holds paramCount
  // pointers to field definitions whose Offset places each value (flag byte, then the data) in paramBuffer.
  // False when the user aborted through the progress callback.
  bool ExecuteStatement(TNORVEXCursor*& resultCursor, uint16_t paramCount,
                        const TNORVEXFieldDefinition* const* paramDefinitions, const uint8_t* paramBuffer,
                        bool generatePlan, std::string& plan, bool wantProgress, bool wantDataLost,
                        bool wantLog);
  // Copies the values into the markers, in order, while below both counts; later markers keep their values.
  void SetStatementParameters(uint16_t paramCount, const TNORVEXFieldDefinition* const* paramDefinitions,
                              const uint8_t* paramBuffer);
  // Copies the result (the master table for an in-place result) into a new table of the named database.
  void SaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName, bool sendProgress);

  void SetAbortProgressCallback(void* clientData, pNORVEXAbortProgressCallback callback) {
    FAbortProgressCallback.Set(clientData, callback);
  }
  void SetProgressCallback(void* clientData, pNORVEXProgressCallback callback) {
    FProgressCallback.Set(clientData, callback);
  }
  void SetSteppedProgressCallback(void* clientData, pNORVEXSteppedProgressCallback callback) {
    FSteppedProgressCallback.Set(clientData, callback);
  }
  void SetDataLostCallback(void* clientData, pNORVEXDataLostCallback callback) {
    FDataLostCallback.Set(clientData, callback);
  }
  void SetLogCallback(void* clientData, pNORVEXLogCallback callback) { FLogCallback.Set(clientData, callback); }
  void DoAbortProgress(uint16_t percentDone, bool& abort);
  void DoProgress(uint16_t percentDone);
  void DoSteppedProgress(const std::string& step, uint16_t percentDone);
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork, bool& stopAsking);
  void DoLog(const std::string& logMessage);

  // ---- Table statements ----
  // Whether the caller installed the callback: the table operations of a statement report to it only then.
  bool HasProgressCallback() const { return FProgressCallback.Assigned(); }
  bool HasSteppedProgressCallback() const { return FSteppedProgressCallback.Assigned(); }
  bool HasDataLostCallback() const { return FDataLostCallback.Assigned(); }
  bool HasLogCallback() const { return FLogCallback.Assigned(); }

  // Raises 11950 with the message and the database's proper name; no line or column.
  [[noreturn]] void ExecuteError(const std::string& errorMessage);

  // The model's result cursor; null without a model.
  TNORVEXCursor* GetResultCursor() const;
  // A SELECT's result locale; 0 for other kinds.
  uint32_t GetLocaleID() const;
  void SetMaxNumOfRows(int32_t value);
  TNORVEXSessionManager& GetSessionManager() const;
  std::string GetProperDatabaseName() const { return FDatabaseManager.GetProperDatabaseName(); }
  uint16_t GetProgressPercent() const { return FDatabaseManager.GetProgressPercent(); }
  bool GetIsRemote() const { return FDatabaseManager.GetIsRemote(); }
  bool GetConnected() const { return FDatabaseManager.GetConnected(); }
  bool GetIsEncrypted() const { return FDatabaseManager.GetIsEncrypted(); }
  int64_t GetRemoteEngineVersion() const { return FDatabaseManager.GetRemoteEngineVersion(); }
  TNORVEXDatabaseManager& DatabaseManager() const { return FDatabaseManager; }

  // The statement text as the plan, the SQL trigger and logs show it: an ENCRYPTED WITH password as '****'.
  // Made once when the statement is prepared: executions only read it.
  std::string GetShownStatementText() const;

  // ---- Plan ----
  bool GetGeneratePlan() const { return FGeneratePlan; }
  // Appends one entry, wrapped at 80 columns with CR LF; null appends an empty entry.
  void Plan(const std::string* text);
  const std::vector<std::string>& PlanEntries() const { return FPlan; }

  // The millisecond tick source of execution times (a steady clock unless replaced).
  void SetTickSource(std::function<uint32_t()> source) { FTickSource = std::move(source); }
  uint32_t GetTickCount() const;

  // ---- Statement owner ----
  TNORVEXExprParser& GetParser() override { return *FExpressionParser; }
  TNORVEXExprVerifier& GetVerifier() override { return *FExpressionVerifier; }
  TNORVEXQueryManager* GetQueryManager() override { return FQueryManager.get(); }
  void AddParameter(TNORVEXExprToken* parameter) override { FConstantParameters.push_back(parameter); }
  std::string GetDatabaseName() override { return FDatabaseManager.Name(); }
  std::string GetDatabaseDirectory() override;
  bool GetInMemory() override { return FDatabaseManager.GetInMemory(); }
  bool GetIsServer() override;
  bool IsValidLocaleConstant(const std::string& name) override;
  uint32_t ConvertLocaleConstantToID(const std::string& name) override;
  TNORVEXStatementManager* GetStatement() override { return this; }

  // ---- Remote ----
  // The client-side database of a remote SELECT's result and what the server reported of the result; closed
  // and cleared by FreeRemoteResultCursor.
  const TNORVEXRemoteResultSet& RemoteResultSet() const { return FRemoteResultSet; }
  TNORVEXDatabaseManager* RemoteResultDatabaseManager() const { return FRemoteResultDatabaseManager; }
  // Reads the result part of a prepare reply: opens the result's database and on it the client cursor over the
  // result, which the execution hands out as the result cursor.
  void CreateRemoteResultCursor();
  // After an execution: the result cursor's state from the reply's cursor information.
  void ResetRemoteResultCursor();
  void FreeRemoteResultCursor();

  // ---- Fields ----
  TNORVEXDatabaseManager& FDatabaseManager;
  int32_t FRemoteID = 0;
  std::unique_ptr<TNORVEXSqlStatementHooks> FHooks;
  std::unique_ptr<TNORVEXExprParser> FExpressionParser;
  std::unique_ptr<TNORVEXExprVerifier> FExpressionVerifier;
  std::unique_ptr<TNORVEXQueryManager> FQueryManager;
  int32_t FParametersCount = 0;
  std::vector<TNORVEXExprToken*> FConstantParameters;  // tokens of the model's trees
  TNORVEXCallback<pNORVEXAbortProgressCallback> FAbortProgressCallback;
  TNORVEXCallback<pNORVEXProgressCallback> FProgressCallback;
  TNORVEXCallback<pNORVEXSteppedProgressCallback> FSteppedProgressCallback;
  TNORVEXCallback<pNORVEXDataLostCallback> FDataLostCallback;
  TNORVEXCallback<pNORVEXLogCallback> FLogCallback;
  uint8_t FStatementType = 0;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  // A remote live result its server reads backwards through its index: the client compares its bookmarks so.
  bool FRemoteResultBackwards = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  // A prepare began (a statement is prepared once: a failed prepare leaves its model half built) and one
  // succeeded.
  bool FPrepareStarted = false;
  bool FPrepared = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  bool FGeneratePlan = false;
  std::vector<std::string> FPlan;

 private:
  explicit TNORVEXStatementManager(TNORVEXDatabaseManager& owner);
  // One request of this statement: under the session's request lock, the connection made sure, the items that
  // pack writes, sent with its callbacks served, the server's error raised, then read takes the reply's items.
  using TRemoteItems = std::function<void(TNORVEXRemoteChannel&)>;
  void RemoteRequest(uint16_t code, const TRemoteItems& pack, const TRemoteItems& read);
  // Sends the finished request and receives until the final reply, answering the callbacks on the way.
  void RemoteSendReceive();
  // Serves one callback whose kind the channel read; false for a kind this statement does not serve.
  bool ServeCallback(uint16_t callbackType);
  void RemoteCreate();
  void RemotePrepare(const std::string& sqlText, int32_t lineOffset, int32_t columnOffset);
  bool RemoteExecute(TNORVEXCursor*& resultCursor, uint16_t paramCount,
                     const TNORVEXFieldDefinition* const* paramDefinitions, const uint8_t* paramBuffer,
                     bool generatePlan, std::string& plan, bool wantProgress, bool wantDataLost, bool wantLog);
  // The execution reply's items after the plan, by statement type.
  void ReadExecuteReply(TNORVEXRemoteChannel& channel);
  void RemoteSaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName,
                               bool sendProgress);
  // 820 and the result's release; every error dropped.
  void RemoteReset() noexcept;

  std::string FSQLText;
  // The shown text of the prepared statement.
  std::string FShownSQLText;
  std::function<uint32_t()> FTickSource;
  TNORVEXRemoteResultSet FRemoteResultSet;
  TNORVEXDatabaseManager* FRemoteResultDatabaseManager = nullptr;
  // The client cursor over the result; owned by its database manager, freed with the result.
  TNORVEXCursor* FRemoteResultCursor = nullptr;
  // The server's abort answer of the running execution.
  bool FRemoteAborted = false;
};

// Wraps a plan entry: lines of at most 80 columns where possible, broken after the last blank, comma or hyphen
// at or before column 80 (it stays on its line), CR LF between lines. CR and LF in the text restart the count;
// a longer run without such a character, or text in quotes, stays whole.
std::string WrapPlanText(const std::string& text);

}  // namespace norvex
