// The statement loop of a query: each statement of the text prepared, given its callbacks and parameters,
// executed, and its failure offered to OnQueryError.
#include <vector>

#include "engine/components/database.h"
#include "engine/components/native_params.h"
#include "engine/components/query.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Removes every callback of a statement manager when the statement's steps end, however they end.
class TStatementCallbacks {
 public:
  // The manager is held by reference and must outlive this object, so the statement handle must
  // stay in place for as long as RunStatement runs.
  explicit TStatementCallbacks(TNORVEXStatementManager& statement) : FStatement(statement) {}
  ~TStatementCallbacks() {
    // All five kinds are cleared whether or not they were set, so this code need not know which
    // ones the statement's kind installed.
    FStatement.SetAbortProgressCallback(nullptr, nullptr);
    FStatement.SetProgressCallback(nullptr, nullptr);
    FStatement.SetSteppedProgressCallback(nullptr, nullptr);
    FStatement.SetDataLostCallback(nullptr, nullptr);
    FStatement.SetLogCallback(nullptr, nullptr);
  }
  // Copying is ruled out because a copy's destructor would strip the callbacks while the first
  // object's statement still runs.
  TStatementCallbacks(const TStatementCallbacks&) = delete;
  TStatementCallbacks& operator=(const TStatementCallbacks&) = delete;

 private:
  TNORVEXStatementManager& FStatement;
};

}  // namespace

// Static relay for the statement manager. The client data must be the pointer RunStatement passes
// as query, since the cast back is unchecked. Without a handler abort keeps the value the caller
// gave it.
bool TNORVEXQuery::QueryProgress(void* clientData, uint16_t percentDone, bool& abort) {
  auto* query = static_cast<TNORVEXQuery*>(clientData);
  if (query->OnQueryProgress) query->OnQueryProgress(query, percentDone, abort);
  return true;
}

// Returns false when the failure was not offered to anyone, which tells GetQueryCursor to rethrow
// it. True means that the handler ran and action holds the choice; a handler that leaves action
// alone keeps the value passed in.
bool TNORVEXQuery::DoQueryError(const std::exception& e, TAbortAction& action) {
  if (Designing() || !OnQueryError) return false;
  OnQueryError(this, e, action);
  return true;
}

// The mark alone is not enough: the database must still be there and still be in a transaction,
// otherwise nothing is rolled back.
void TNORVEXQuery::RollbackRunTransaction(bool transactionStartedHere) {
  if (transactionStartedHere && FDatabase != nullptr && FDatabase->InTransaction()) FDatabase->Rollback();
}

void TNORVEXQuery::RunStatement(TNORVEXCursor*& result, bool& transactionStartedHere) {
  TNORVEXStatementManager& statement = *FStmtHandle;
  // Declared before the first callback is set, so an exception from an event handler, the
  // parameter conversion or the execution also clears them.
  TStatementCallbacks removeCallbacks(statement);
  // The data set's relays take the data set as client data; the query's own ones the query.
  void* dataSet = static_cast<TNORVEXDataSet*>(this);
  // A void pointer must be cast back to the type it was made from, as a base class may sit at
  // another address within the object. Swapping the two pointers would hand a relay a wrong
  // object.
  void* query = this;
  bool wantProgress = false;
  bool wantDataLost = false;
  bool wantLog = false;
  const uint8_t kind = statement.FStatementType;
  switch (kind) {
    case NORVEX_SQL_SELECT:
    case NORVEX_SQL_INSERT:
    case NORVEX_SQL_UPDATE:
    case NORVEX_SQL_DELETE:
      statement.SetAbortProgressCallback(query, &TNORVEXQuery::QueryProgress);
      // The callback is set in any case; the flag passed to ExecuteStatement tells whether a
      // handler is there to receive reports. The other kinds below follow the same pattern.
      wantProgress = static_cast<bool>(OnQueryProgress);
      // OnGetParams is asked only when the statement has parameters, and before
      // SetParamsFromCursor, which therefore has the last word on the values it sets.
      if (FParams->Count() > 0 && OnGetParams) OnGetParams(this);
      if (DataSource() != nullptr) SetParamsFromCursor();
      break;
    case NORVEX_SQL_ALTER_TABLE:
      statement.SetProgressCallback(dataSet, &TNORVEXDataSetRelays::AlterProgress);
      statement.SetDataLostCallback(dataSet, &TNORVEXDataSetRelays::DataLost);
      wantProgress = static_cast<bool>(OnAlterProgress);
      wantDataLost = static_cast<bool>(OnDataLost);
      break;
    case NORVEX_SQL_OPTIMIZE_TABLE:
      statement.SetProgressCallback(dataSet, &TNORVEXDataSetRelays::OptimizeProgress);
      wantProgress = static_cast<bool>(OnOptimizeProgress);
      break;
    case NORVEX_SQL_EXPORT_TABLE:
      statement.SetProgressCallback(dataSet, &TNORVEXDataSetRelays::ExportProgress);
      wantProgress = static_cast<bool>(OnExportProgress);
      break;
    case NORVEX_SQL_IMPORT_TABLE:
      statement.SetProgressCallback(dataSet, &TNORVEXDataSetRelays::ImportProgress);
      wantProgress = static_cast<bool>(OnImportProgress);
      break;
    case NORVEX_SQL_VERIFY_TABLE:
      statement.SetSteppedProgressCallback(dataSet, &TNORVEXDataSetRelays::VerifyProgress);
      statement.SetLogCallback(dataSet, &TNORVEXDataSetRelays::VerifyLog);
      wantProgress = static_cast<bool>(OnVerifyProgress);
      wantLog = static_cast<bool>(OnVerifyLog);
      break;
    case NORVEX_SQL_REPAIR_TABLE:
      statement.SetSteppedProgressCallback(dataSet, &TNORVEXDataSetRelays::RepairProgress);
      statement.SetLogCallback(dataSet, &TNORVEXDataSetRelays::RepairLog);
      wantProgress = static_cast<bool>(OnRepairProgress);
      wantLog = static_cast<bool>(OnRepairLog);
      break;
    case NORVEX_SQL_UPGRADE_TABLE:
      statement.SetSteppedProgressCallback(dataSet, &TNORVEXDataSetRelays::UpgradeProgress);
      statement.SetLogCallback(dataSet, &TNORVEXDataSetRelays::UpgradeLog);
      wantProgress = static_cast<bool>(OnUpgradeProgress);
      wantLog = static_cast<bool>(OnUpgradeLog);
      break;
    case NORVEX_SQL_CREATE_INDEX:
      statement.SetProgressCallback(dataSet, &TNORVEXDataSetRelays::IndexProgress);
      statement.SetDataLostCallback(dataSet, &TNORVEXDataSetRelays::DataLost);
      wantProgress = static_cast<bool>(OnIndexProgress);
      wantDataLost = static_cast<bool>(OnDataLost);
      break;
    case NORVEX_SQL_ROLLBACK:
    case NORVEX_SQL_COMMIT:
      // The mark goes before the statement executes, so from here on a later failure in the run
      // rolls nothing back unless another START TRANSACTION succeeds.
      transactionStartedHere = false;
      break;
    default:
      break;
  }
  // Fires before the parameters are converted below, so values that the handler changes still
  // reach the statement.
  if (BeforeExecute) BeforeExecute(this);
  FPlan->Clear();
  TNORVEXNativeParams buffer;  // frees the values, definitions and BLOB copies on every path
  const uint16_t count = FParams->GetNativeBuffer(buffer);
  // ExecuteStatement takes pointers to definitions while the buffer holds the definitions
  // themselves. The pointers lead into buffer, which must stay unchanged until the call returns.
  std::vector<const TNORVEXFieldDefinition*> definitions(count);
  for (uint16_t i = 0; i < count; ++i) definitions[i] = &buffer.Definitions[i];
  std::string plan;
  statement.ExecuteStatement(result, count, definitions.data(), buffer.Values.data(), FGeneratePlan, plan,
                             wantProgress, wantDataLost, wantLog);
  // Only a transaction that this run began is ever rolled back by it: a START TRANSACTION that failed (one
  // was already running) leaves the mark clear.
  if (kind == NORVEX_SQL_START_TRANSACTION) transactionStartedHere = true;
  // Totals over the whole run, zeroed in GetQueryCursor: an INSERT of 1 row followed by an UPDATE
  // of 2 gives 3. A statement that throws never gets here and adds nothing.
  FRowsAffected += statement.FRowsAffected;
  FExecutionTime += statement.FExecutionTime;
  FPlan->SetText(AnsiToUTF8(plan));
}

// Each round prepares one statement, runs it and parses the next, until the text is used up. The
// cursor returned is what the last statement left, null if it gave none or failed.
TNORVEXCursor* TNORVEXQuery::GetQueryCursor() {
  const int32_t length = SQLTextLength();
  // With more statements to follow, an earlier preparation is dropped and done again in the loop;
  // a single prepared statement is kept.
  if (FPrepared && FSQLTextPos < length) SetPrepared(false);
  TNORVEXCursor* result = nullptr;
  FRowsAffected = 0;
  FExecutionTime = 0;
  // Lives across the rounds, so a handler finds its previous choice here, and aaContinue at the
  // first failure.
  TAbortAction action = aaContinue;
  bool severalStatements = false;
  bool transactionStartedHere = false;
  // After a run of several statements the next run starts from the top.
  auto backToFirst = [&] {
    if (!severalStatements) return;
    ResetPositions();
    ParseParams(CreatesParams());
  };
  try {
    for (;;) {
      try {
        try {
          SetPrepared(true);
        } catch (...) {
          // A failed preparation skips the same check below, so it is made here too; otherwise
          // backToFirst would leave the positions in the middle of the text.
          if (FSQLTextPos < length) severalStatements = true;
          throw;
        }
        if (FSQLTextPos < length) severalStatements = true;
        RunStatement(result, transactionStartedHere);
      } catch (const std::exception& e) {
        // A failed statement must not leave an earlier statement's cursor as the result of the
        // run.
        result = nullptr;
        if (!DoQueryError(e, action)) {
          RollbackRunTransaction(transactionStartedHere);
          throw;
        }
        if (action == aaAbort) {
          RollbackRunTransaction(transactionStartedHere);
          // EAbort replaces the original exception and still passes the outer catch, which rewinds
          // the positions.
          throw EAbort();
        }
        // Going back to the failed statement makes ParseParams below read it again. With
        // aaContinue the position stays and the next statement follows.
        if (action == aaRetry) RestorePositions();
      }
      // Also reached after a failure that the handler answered with continue or retry.
      if (AfterExecute) AfterExecute(this);
      if (FSQLTextPos >= length) break;
      ParseParams(CreatesParams());
      // Text was left but held no statement. Leaving before SetPrepared(false) keeps the last
      // statement, and with it the result, in place.
      if (FText.empty()) break;
      SetPrepared(false);
    }
    // The flag is only ever raised here; a writable result does not clear it.
    if (result != nullptr && result->ReadOnly()) FReadOnly = true;
  } catch (...) {
    backToFirst();
    throw;
  }
  backToFirst();
  return result;
}

}  // namespace norvex
