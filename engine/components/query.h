#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/engine_events.h"
#include "engine/components/params.h"
#include "platform/base/strings.h"
#include "platform/dataset/data_link.h"

namespace norvex {

class TNORVEXQuery;
class TNORVEXStatementManager;

// What a failed statement of a run goes on with: the next statement, the same statement again, or nothing
// (the run ends silently).
enum TAbortAction : uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

// Setting abort ends the running statement early, without an error.
using TQueryProgressEvent = std::function<void(TNORVEXBaseObject* sender, uint16_t percentDone, bool& abort)>;
// action comes in as the previous failure of the same run left it (aaContinue at first).
using TQueryErrorEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::exception& e, TAbortAction& action)>;

// The link through which a query takes unbound parameter values from a master data set, and runs again when
// the master moves.
class TNORVEXQueryDataLink : public TDetailDataLink {
 public:
  explicit TNORVEXQueryDataLink(TNORVEXQuery& query) : FQuery(query) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;
  TDataSet* GetDetailDataSet() const override;

 private:
  TNORVEXQuery& FQuery;
};

// The data set through which programs run SQL text: one statement, or several separated by ";".
//
// Opening the query or ExecSQL runs the statements one after another, each prepared in its own statement
// manager on the database handle of the query's database; when the last statement is a SELECT, the query
// opens over that statement's result cursor. Params holds the parameters of the current statement only (a
// later statement's parameters take the values of same-named parameters of the statement before it).
// Progress, log and data-loss reports go to the events chosen by each statement's kind; OnQueryError
// decides after a failed statement whether to go on, retry it or stop.
//
// Database flags: dbfOpened while the query is open or ExecSQL runs, dbfPrepared while Prepare holds it;
// clearing the last flag unprepares the query and releases the database.
//
// Texts at this interface are UTF-8; the statement manager gets 8-bit text.
class TNORVEXQuery : public TNORVEXDBDataSet {
 public:
  explicit TNORVEXQuery(TComponent* owner);
  ~TNORVEXQuery() override;

  static std::string EngineVersion() { return "4.45 Build 5"; }

  // ---- The SQL text and the current statement ----
  // A change of the list (through SetSQL or directly) disconnects the query and takes the first statement
  // again; setting the same text changes nothing.
  TStrings& SQL() { return *FSQL; }
  void SetSQL(const TStrings& value);
  void SetSQLText(const std::string& value);
  // The current statement with its parameter markers replaced by "?".
  const std::string& Text() const { return FText; }

  // ---- Parameters ----
  TNORVEXParams& Params() { return *FParams; }
  // Copies values by name.
  void SetParams(const TNORVEXParams& value) { FParams->AssignValues(value); }
  TNORVEXParam* ParamByName(const std::string& name) { return FParams->ParamByName(name); }
  uint16_t ParamCount() const { return static_cast<uint16_t>(FParams->Count()); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  // The master of the parameters: "Circular data links are not allowed" for a source leading back here.
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* value);

  // ---- Options ----
  // Taken by the statement manager at the next prepare.
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // -1 for no limit; passed at once to a prepared statement.
  int32_t MaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t value);
  // Changed only while closed. A read-only result turns it on.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool GeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool value) { FGeneratePlan = value; }

  // ---- Preparing and running ----
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return FPrepared; }
  // True prepares (Prepare), false unprepares (UnPrepare).
  void SetPreparedProperty(bool value);
  // Runs the whole text; the query opens when the last statement is a SELECT that produced a result.
  void ExecSQL();
  // Closes the query, then unprepares it.
  void Disconnect() override;
  bool SetDBFlag(uint8_t flag, bool value) override;
  // Writes the open result into a new table; nothing without a statement or an open result cursor.
  void SaveToTable(const std::string& newDatabaseName, const std::string& newTableName);

  // ---- About the last run and the current statement ----
  TNORVEXStatementManager* StmtHandle() const { return FStmtHandle; }
  const TStrings& Plan() const { return *FPlan; }
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  bool ResultIsLive() const;
  TSQLStatementType SQLStatementType() const;
  std::string TableName() const;
  uint32_t LocaleID() const;

  // ---- Events ----
  TQueryProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  TQueryErrorEvent OnQueryError;

  // ---- Master parameters ----
  TDataSource* GetDataSource() const override { return DataSource(); }
  // For each parameter named like a field of the master: that master field, and this query's field of the
  // same name when there is one.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

 protected:
  friend class TNORVEXQueryDataLink;
  bool GetCanModify() override { return TNORVEXDBDataSet::GetCanModify() && !FReadOnly; }
  TNORVEXCursor* CreateHandle() override;
  void UnPrepareForRebinding() override { UnPrepare(); }

  // Prepares (a statement manager for Text) or unprepares the current statement; the data set must be closed.
  // A failed prepare leaves no statement manager.
  void SetPrepared(bool value);
  // Takes the statement at the text position into Text; create rebuilds Params for it, keeping the values of
  // same-named parameters.
  void ParseParams(bool create);
  // Runs the statement loop: "No SQL statement available" for an empty text.
  TNORVEXCursor* CreateCursor();
  // Every parameter that is not bound takes the value and type of the master's field of the same name.
  void SetParamsFromCursor();
  // Runs the query again for the master's new record.
  void RefreshParams();

 private:
  // The statement loop: runs the statements from the current one to the end of the text; the result cursor of
  // the last statement (none when it is not a SELECT or it failed).
  TNORVEXCursor* GetQueryCursor();
  // Steps of one prepared statement: callbacks by kind, the events, the parameters, the execution and the sums.
  void RunStatement(TNORVEXCursor*& result, bool& transactionStartedHere);
  // Rolls back a transaction that a START TRANSACTION of this run began, when it is still open.
  void RollbackRunTransaction(bool transactionStartedHere);
  void QueryChanged();
  void FreeStatement();
  bool DoQueryError(const std::exception& e, TAbortAction& action);
  void SavePositions();
  void RestorePositions();
  void ResetPositions();
  // The 8-bit length of the whole text.
  int32_t SQLTextLength() const;
  bool CreatesParams() const { return FParamCheck || Designing(); }
  static bool QueryProgress(void* clientData, uint16_t percentDone, bool& abort);
  static bool SaveProgress(void* clientData, uint16_t percentDone);

  TNORVEXStatementManager* FStmtHandle = nullptr;  // released through the database manager
  std::unique_ptr<TStringList> FPlan;
  std::unique_ptr<TStringList> FSQL;
  bool FGeneratePlan = false;
  bool FPrepared = false;
  std::unique_ptr<TNORVEXParams> FParams;
  std::string FText;
  int32_t FSQLTextPos = 1;
  int32_t FSQLTextLine = 1;
  int32_t FSQLTextColumn = 1;
  int32_t FSQLLastTextLine = 1;
  int32_t FSQLLastTextColumn = 1;
  int32_t FSaveSQLTextPos = 1;
  int32_t FSaveSQLTextLine = 1;
  int32_t FSaveSQLTextColumn = 1;
  int32_t FSaveSQLLastTextLine = 1;
  int32_t FSaveSQLLastTextColumn = 1;
  std::unique_ptr<TNORVEXQueryDataLink> FDataLink;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FUseExistingHandle = false;
};

}  // namespace norvex
