// Preparation and execution of a SELECT (live and plain canned results, TOP and the row cap, the identity
// query, progress), the dispatch of every statement kind, and the transaction statements.
#include <stdexcept>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/row_progress.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr size_t kMaxResultOrderColumns = 127;

// Clears the result cursor's record-ID carry-over on every exit of a generation.
class TSuppressRecordIDsScope {
 public:
  TSuppressRecordIDsScope(TNORVEXCursor& cursor, bool on) : FCursor(cursor) { FCursor.SetSuppressRecordIDs(on); }
  ~TSuppressRecordIDsScope() { FCursor.SetSuppressRecordIDs(false); }
  TSuppressRecordIDsScope(const TSuppressRecordIDsScope&) = delete;
  TSuppressRecordIDsScope& operator=(const TSuppressRecordIDsScope&) = delete;

 private:
  TNORVEXCursor& FCursor;
};

}  // namespace

// ---- Preparation ----

void TNORVEXQueryManager::PrepareQuery() {
  for (const auto& query : FSubQueries) query->PrepareQuery();
  for (const auto& query : FMergeQueries) query->PrepareQuery();
  if (FQueryType == NORVEX_SQL_SELECT) {
    PrepareSelectQuery();
  } else if (FQueryType == NORVEX_SQL_INSERT) {
    PrepareInsertQuery();
  } else if (FQueryType == NORVEX_SQL_UPDATE) {
    PrepareUpdateQuery();
  } else if (FQueryType == NORVEX_SQL_DELETE) {
    PrepareDeleteQuery();
  } else if (FQueryType >= NORVEX_SQL_CREATE_TABLE && FQueryType <= NORVEX_SQL_DROP_INDEX) {
    PrepareTableStatement();
  }
}

void TNORVEXQueryManager::PrepareSelectQuery() {
  TNORVEXExprVerifier& verifier = Verifier();
  if (FIdentityOnly) {
    AssignResultCursorParams();
    CreateResultCursor();
    return;
  }
  if (FDistinctResult && FGroupedResult) FDistinctResult = false;
  OpenSourceTables();
  VerifyResultFields();
  if (!FGroupedResult) {
    if (FHavingResult) {
      verifier.GeneralError(FHavingExpressionTokens.get(),
                            "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    FSingleRowResult = CanReturnSingleRowResult();
    if (FSingleRowResult) FGroupedResult = true;
    FSimpleFunctionResult = FSingleRowResult && CanReturnSimpleFunctionResult();
    FCountFromIndexes = FSingleRowResult && !FSimpleFunctionResult && CanCountFromIndexes();
  }
  if (FOrderedResult) {
    VerifyOrderByFields();
    CheckForLiveOrderBy();
  }
  if (CanReturnLiveResult()) {
    FInPlaceResult = true;
    FLiveResult = true;
    if (FHasWhereExpression) {
      VerifyWhereExpression(true);
      ReduceWhereExpression(FNoWhereJoins);
    }
    TNORVEXCursor& master = *GetMasterSourceTable()->FCursor;
    if (FSubSelectType == stNone && !IsMergePartner()) {
      // The result is the table's own cursor: it counts as a client's use until it closes as a result set.
      master.SetResultSet(true);
      master.TableManager()->IncClientUseCount();
    }
    OpenExtraTables();
    SetupLiveMapping();
    FResultCursor = &master;
    FOwnsResultCursor = false;
    const bool physical = FSubSelectType != stNone || IsMergePartner();
    master.SetIndexPos(physical ? NORVEX_INDEX_POS_PHYSICAL : FOrderByIndexPos);
    master.SetReverseOrder(!physical && FOrderedResult && FOrderByReversedIndex);
    return;
  }
  InitializeSourceRecordBuffers();
  SetupDefaultJoins();
  SetupJoinExpressions(true);
  FlipRightOuterJoins();
  if (FHasWhereExpression) {
    VerifyWhereExpression(true);
    ReduceWhereExpression(FNoWhereJoins);
  }
  SortJoinOrders();
  SetJoinOrders();
  ReduceDefaultJoins();
  if (FHasScanExpressions) VerifyScanExpression(true);
  if (FJoinedResult) {
    VerifyJoins(true);
    ReduceJoins();
    // The single-table parts that left inner joins are WHERE conditions now.
    if (FHasWhereExpression) ReduceWhereExpression(FNoWhereJoins);
  }
  if (FTopRows < 0) {
    FOrderByExistingIndex = false;
  } else {
    CheckForLiveOrderBy();
  }
  // The limits of the result table, refused before any definition is written.
  if (FOrderedResult && FOrderByFields.size() > kMaxResultOrderColumns) {
    verifier.GeneralError(FOrderByFields[kMaxResultOrderColumns]->FExpressionTokens.get(),
                          "Maximum number of ORDER BY columns (127) exceeded");
  }
  if (FGroupedResult && !FSingleRowResult) {
    VerifyGroupByFields();
  } else if (FDistinctResult) {
    VerifyDistinctFields();
  }
  if (FHavingResult) {
    FHavingLiteral = BuildExpressionLiteral(FHavingExpressionTokens.get());
    VerifyHavingExpression(false);
    ReduceHavingExpression();
    VerifyHavingExpression(true);
  }
  AssignResultCursorParams();
  CreateResultCursor();
  OpenExtraTables();
}

bool TNORVEXQueryManager::CanReturnSingleRowResult() const { return FContainsCalcFields && !FContainsNonCalcFields; }

bool TNORVEXQueryManager::SameSourceTable(const TNORVEXSourceTable& table) const {
  for (const auto& own : FSourceTables) {
    if (OSCompareFileNames(own->FDatabaseName, table.FDatabaseName) == 0 &&
        OSCompareFileNames(own->FTableName, table.FTableName) == 0)
      return true;
  }
  return false;
}

bool TNORVEXQueryManager::CanReturnLiveResult() const {
  if (!FWantLiveResult || !FResultTableName.empty() || FDistinctResult || FJoinedResult || FSourceTables.size() != 1)
    return false;
  if (FGroupedResult || FSingleRowResult || FHavingResult) return false;
  if (FOrderedResult && (!(FOrderByExistingIndex || FOrderByReversedIndex) || FOrderByContainsExpressions))
    return false;
  if (FHasBlobExpressions || FTopRows >= 0 || !FMergeQueries.empty() || !FSubQueries.empty()) return false;
  switch (FSubSelectType) {
    case stNone: return true;
    case stSubSelect: {
      if (FHasExpressions) return false;
      // A live result over the table an enclosing UPDATE or DELETE changes would see the statement's own
      // changes while it runs: such a sub-select reads a fixed result.
      for (const TNORVEXQueryManager* outer = FParentQuery; outer != nullptr; outer = outer->FParentQuery) {
        if (outer->FQueryType != NORVEX_SQL_UPDATE && outer->FQueryType != NORVEX_SQL_DELETE) continue;
        const TNORVEXSourceTable* target = outer->GetMasterSourceTable();
        if (target != nullptr && SameSourceTable(*target)) return false;
      }
      return true;
    }
    case stInsertSelect: {
      const TNORVEXSourceTable* target = FParentQuery != nullptr ? FParentQuery->GetMasterSourceTable() : nullptr;
      return target == nullptr || !SameSourceTable(*target);
    }
  }
  return false;
}

void TNORVEXQueryManager::CheckForLiveOrderBy() {
  FOrderByExistingIndex = false;
  FOrderByReversedIndex = false;
  FOrderByIndexPos = 0;
  FOrderByContainsExpressions = false;
  if (!FOrderedResult) return;
  TNORVEXSourceTable* master = GetMasterSourceTable();
  TNORVEXIndexDefinition wanted;
  for (const auto& item : FOrderByFields) {
    if (item->FFieldNum < 1 || item->FFieldNum > FResultFields.size()) return;
    const TNORVEXResultField& column = *FResultFields[item->FFieldNum - 1u];
    if (column.FIsExpression) {
      FOrderByContainsExpressions = true;
      return;
    }
    if (column.FSourceTable != master) return;
    wanted.KeyFields[wanted.KeyFieldCount] = static_cast<int16_t>(column.FFieldNum);
    wanted.KeyDescendingFields[wanted.KeyFieldCount] = item->FDescending;
    wanted.KeyDescending = wanted.KeyDescending || item->FDescending;
    ++wanted.KeyFieldCount;
  }
  wanted.KeyCaseInsensitive = FOrderByCaseInsensitive;
  if (!FMergeQueries.empty()) return;
  // The order the grammar gave an IN sub-select has no direction of its own.
  const bool matchDescending = !(FSubSelectType == stSubSelect && FAutoOrderedResult);
  TNORVEXCursor& cursor = *master->FCursor;
  for (int32_t pos = 0; pos <= cursor.GetIndexCount(); ++pos) {
    if (cursor.CompareIndexDefinitions(wanted, cursor.GetIndexDefinition(pos), true, matchDescending)) {
      FOrderByExistingIndex = true;
      FOrderByIndexPos = static_cast<uint8_t>(pos);
      return;
    }
  }
  // An order that is an index's own turned round (every column the other way) is that index read backwards,
  // which only a live result of the statement itself can do.
  if (!matchDescending || FSubSelectType != stNone) return;
  TNORVEXIndexDefinition reversed = wanted;
  reversed.KeyDescending = false;
  for (uint8_t i = 0; i < wanted.KeyFieldCount; ++i) {
    reversed.KeyDescendingFields[i] = !wanted.KeyDescendingFields[i];
    reversed.KeyDescending = reversed.KeyDescending || reversed.KeyDescendingFields[i];
  }
  for (int32_t pos = 0; pos <= cursor.GetIndexCount(); ++pos) {
    if (cursor.CompareIndexDefinitions(reversed, cursor.GetIndexDefinition(pos), true, true)) {
      FOrderByReversedIndex = true;
      FOrderByIndexPos = static_cast<uint8_t>(pos);
      return;
    }
  }
}

// ---- Execution ----

namespace {

// Gives back a source table's read lock that the statement kept, also when the statement fails.
struct TSourceReadLock {
  explicit TSourceReadLock(TNORVEXQueryManager& query) : Query(query) {}
  TSourceReadLock(const TSourceReadLock&) = delete;
  TSourceReadLock& operator=(const TSourceReadLock&) = delete;
  ~TSourceReadLock() {
    try {
      Release();
    } catch (...) {
      // The statement's own failure is the one the caller hears of.
    }
  }
  void Release() {
    Query.FSourceLockToFirstRow = false;
    if (!Held) return;
    Held = false;
    Query.ReleaseSourceReadLock();
  }
  TNORVEXQueryManager& Query;
  bool Held = false;
};

}  // namespace

bool TNORVEXQueryManager::ExecuteQuery(TNORVEXCursor*& resultSet) {
  TNORVEXStatementManager& statement = Statement();
  const uint32_t startTicks = statement.GetTickCount();
  if (GetGeneratePlan()) GenerateHeaderPlan();
  TNORVEXCursor* ignored = nullptr;
  for (const auto& query : FSubQueries)
    if (!query->ExecuteQuery(ignored)) return false;
  for (const auto& query : FMergeQueries)
    if (!query->ExecuteQuery(ignored)) return false;
  resultSet = nullptr;
  bool completed = true;
  TNORVEXDatabaseManager& database = Database();
  switch (FQueryType) {
    case NORVEX_SQL_SELECT: {
      // The read lock of the change check, kept while the filters are placed, and for a look-up of one key
      // until its record is read; a longer read of rows gives it back, so that writers are not held off for
      // the whole of it.
      TSourceReadLock readLock(*this);
      if (!FIdentityOnly) {
        ResetAllSourceFilters();
        if (!statement.FConstantParameters.empty()) ReverifyConditions();
        readLock.Held = RefreshSourceTables(true);
        RefreshExtraTables();
      }
      GenerateResultSetPlan();
      if (FLiveResult) {
        if (FHasWhereExpression) {
          GenerateWherePlan();
          EvaluateWhereExpression(false);
        }
        readLock.Release();
      } else {
        if (FResultCursor->FilterCount() > 0) FResultCursor->DropFilter(0);
        FResultCursor->EmptyTable();
        if (FDistinctResult) {
          FResultCursor->SetIndexName("Distinct");
        } else if (FGroupedResult && !FSingleRowResult) {
          FResultCursor->SetIndexName("GroupBy");
        } else {
          FResultCursor->SetIndexPos(FSubSelectType != stNone || IsMergePartner() ? NORVEX_INDEX_POS_PHYSICAL : 0);
        }
        if (FHasWhereExpression) {
          GenerateWherePlan();
          EvaluateWhereExpression(true);
        }
        // A result ordered by an existing index of the master keeps the declared join order.
        if (FJoinedResult && !(FOrderedResult && FOrderByExistingIndex)) ProcessJoins();
        if (FHasWhereExpression) EvaluateWhereExpression(false);
        // A read of many rows keeps the lock for its first row only: that row's cache miss needs no lock and
        // check of its own, and the rest of the read gives writers their turns between blocks.
        const bool toFirstRow = readLock.Held && !GetMasterSourceTable()->FSeekByKey;
        FSourceLockToFirstRow = toFirstRow;
        GenerateJoinExecutionPlan();
        if (FIdentityOnly) {
          completed = ExecuteIdentityQuery();
        } else if (FSingleRowResult) {
          completed = ExecuteSingleRowSelectQuery();
        } else if (FGroupedResult) {
          completed = ExecuteGroupedSelectQuery();
        } else if (FDistinctResult) {
          completed = ExecuteDistinctSelectQuery();
        } else {
          completed = ExecuteSelectQuery();
        }
        if (toFirstRow && !FSourceLockToFirstRow) readLock.Held = false;  // the first row read gave it back
        readLock.Release();
        if (completed) ExecuteMerge();
        FResultCursor->ForceRefresh();
        FResultCursor->SetIndexPos(0);
        FResultCursor->SetToBegin();
      }
      FRowsAffected = FResultCursor->GetRecordCount();
      resultSet = FResultCursor;
      FIsOpen = true;
      break;
    }
    case NORVEX_SQL_INSERT:
      ResetAllSourceFilters();
      if (!statement.FConstantParameters.empty()) VerifyUpdateValues(true);
      if (FSubQueries.empty()) {
        completed = ExecuteInsertQuery();
      } else {
        RefreshSourceTables();
        RefreshExtraTables();
        completed = ExecuteSubSelectInsertQuery();
      }
      break;
    case NORVEX_SQL_UPDATE:
    case NORVEX_SQL_DELETE:
      ResetAllSourceFilters();
      if (!statement.FConstantParameters.empty()) {
        if (FQueryType == NORVEX_SQL_UPDATE) VerifyUpdateValues(true);
        ReverifyConditions();
      }
      RefreshSourceTables();
      RefreshExtraTables();
      completed = FQueryType == NORVEX_SQL_UPDATE ? ExecuteUpdateQuery() : ExecuteDeleteQuery();
      break;
    case NORVEX_SQL_START_TRANSACTION:
      if (database.InTransaction()) {
        statement.ExecuteError("Transaction already in progress for " + statement.GetProperDatabaseName() +
                               " database");
      }
      database.StartTransaction(false, FTransactionTables != nullptr && FTransactionTables->Count() > 0
                                           ? FTransactionTables.get()
                                           : nullptr);
      break;
    case NORVEX_SQL_ROLLBACK:
      // A transaction the server rolled back after a lost connection ends quietly.
      if (!database.InTransaction() && !database.TransactionLost())
        statement.ExecuteError("No transaction in progress for " + statement.GetProperDatabaseName() + " database");
      database.RollbackTransaction(false);
      break;
    case NORVEX_SQL_COMMIT:
      database.CheckTransactionLost();
      if (!database.InTransaction())
        statement.ExecuteError("No transaction in progress for " + statement.GetProperDatabaseName() + " database");
      database.CommitTransaction(FCommitFlush, true, false);
      break;
    default:
      if (FQueryType >= NORVEX_SQL_CREATE_TABLE && FQueryType <= NORVEX_SQL_DROP_INDEX) {
        FRowsAffected = 0;
        ExecuteTableStatement();
      }
      break;
  }
  // A tick count that did not advance, or wrapped, gives no time.
  const uint32_t endTicks = statement.GetTickCount();
  FExecutionTime = endTicks > startTicks ? (endTicks - startTicks) / 1000.0 : 0.0;
  if (GetGeneratePlan()) GenerateFooterPlan();
  return completed;
}

bool TNORVEXQueryManager::HitMaxRows(int32_t rowCount) const {
  if (FMaxNumOfRows >= 0 && rowCount >= FMaxNumOfRows) return true;
  return FTopRows >= 0 && FMergeQueries.empty() && !FHavingResult && !FGroupedResult && !FDistinctResult &&
         (!FOrderedResult || FOrderByExistingIndex) && rowCount == FTopRows;
}

void TNORVEXQueryManager::AddTopRow(uint8_t* recordBuffer, bool setRecordHash) {
  TNORVEXCursor& result = *FResultCursor;
  const uint8_t previousIndex = result.IndexPos();
  result.SetIndexPos(0);
  try {
    if (result.GetRecordCount() < FTopRows) {
      result.AppendRecord(recordBuffer, false, setRecordHash, false, true, false);
    } else {
      int32_t position = 1;
      if (!FOrderByFields.empty()) {
        result.CompareFind(recordBuffer, static_cast<int32_t>(FOrderByFields.size()));
        position = result.GetRecordNumber();
      }
      if (position <= FTopRows) {
        result.AppendRecord(recordBuffer, false, setRecordHash, false, true, false);
        std::vector<uint8_t> last(result.RecordSize());
        result.SetToEnd();
        if (result.GetPriorRecord(last.data()) == 0) result.DeleteRecord(last.data(), false);
      }
    }
  } catch (...) {
    result.SetIndexPos(previousIndex);
    throw;
  }
  result.SetIndexPos(previousIndex);
}

bool TNORVEXQueryManager::AbortProgress(uint16_t percentDone) {
  bool abort = false;
  Statement().DoAbortProgress(percentDone, abort);
  return abort;
}

void TNORVEXQueryManager::Progress(uint16_t percentDone) { Statement().DoProgress(percentDone); }

namespace {

// The result's primary index keys left aside during a generation and put in when it ends.
class TDeferredResultKeys {
 public:
  TDeferredResultKeys(TNORVEXCursor& result, bool wanted, size_t arrivalBytes) : FResult(result) {
    FDeferred = wanted && result.DeferPrimaryKeys(arrivalBytes);
  }
  ~TDeferredResultKeys() {
    if (!FDeferred) return;
    try {
      FResult.InsertDeferredKeys();
    } catch (...) {
      // The generation's own failure is what the caller hears of; the next execution empties the table.
    }
  }
  TDeferredResultKeys(const TDeferredResultKeys&) = delete;
  TDeferredResultKeys& operator=(const TDeferredResultKeys&) = delete;

  bool Deferred() const { return FDeferred; }
  void Insert() {
    if (!FDeferred) return;
    FDeferred = false;
    FResult.InsertDeferredKeys();
  }

 private:
  TNORVEXCursor& FResult;
  bool FDeferred = false;
};

// The rows of an unordered result held before they are written, in the order they came.
constexpr size_t kArrivalBytes = size_t{1} << 20;

// The walk's master table read in the read-ahead's longest runs once the walk has gone far enough for them to
// pay off: a walk of a few records (a look-up by key, a short range) keeps the table's own cache, instead of
// filling a large one with a long run's records and emptying it again at the end.
constexpr int32_t kLongWalkRecords = 512;

class TReadAheadHold {
 public:
  explicit TReadAheadHold(TNORVEXCursor& cursor) : FCursor(cursor) {}
  ~TReadAheadHold() {
    if (!FHeld) return;
    try {
      FCursor.HoldReadAheadCache(false);
    } catch (...) {
      // Only a smaller cache is at stake; the generation's own outcome is what the caller hears of.
    }
  }
  TReadAheadHold(const TReadAheadHold&) = delete;
  TReadAheadHold& operator=(const TReadAheadHold&) = delete;

  void Take() {
    if (FHeld) return;
    FCursor.HoldReadAheadCache(true);
    FHeld = true;
  }

 private:
  TNORVEXCursor& FCursor;
  bool FHeld = false;
};

}  // namespace

bool TNORVEXQueryManager::ExecuteSelectQuery() {
  TNORVEXCursor& result = *FResultCursor;
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  std::vector<uint8_t> record(result.RecordSize());
  // With the automatic record-ID index and one table, result rows keep their source records' IDs.
  TSuppressRecordIDsScope keepIDs(result, result.GetAutoPrimaryIndex() && FSourceTables.size() == 1);
  if (FOrderedResult && FOrderByExistingIndex) master.FCursor->SetIndexPos(FOrderByIndexPos);
  TReadAheadHold readAhead(*master.FCursor);
  TRowProgress progress(*this);
  progress.WhenLong(kLongWalkRecords, [&readAhead] { readAhead.Take(); });
  int32_t rows = 0;
  const bool throughTop = FTopRows >= 0 && FMergeQueries.empty() && !(FOrderedResult && FOrderByExistingIndex);
  // A result that is not cut to its first rows takes its index keys at the end, sorted, and the rows
  // generated so far are in the index on every exit. A result that nothing reads in physical order (merges
  // and sub-selects do) also takes its rows in bulk: an ordered one in its keys' order, any other in the
  // order they came, a little at a time.
  const bool bulk = FMergeQueries.empty() && !IsMergePartner() && FSubSelectType == stNone;
  const bool unordered = !FOrderedResult && bulk;
  TDeferredResultKeys keys(result, (FOrderedResult || unordered) && !throughTop, unordered ? kArrivalBytes : 0);
  const bool inKeyOrder = keys.Deferred() && bulk;
  auto addRow = [&] {
    result.InitRecord(record.data());
    PopulateResultRecord(record.data());
    EvaluateResultFields(record.data());
    if (HitMaxRows(rows)) return TRowStep::Stop;
    if (result.SuppressRecordIDs()) {
      PutI32(record.data() + NORVEX_RECORD_ID_POS, GetI32(master.FCurRecordBuffer.data() + NORVEX_RECORD_ID_POS));
    }
    if (throughTop) {
      AddTopRow(record.data());
    } else if (inKeyOrder) {
      result.AppendInKeyOrder(record.data());
    } else {
      result.AppendRecord(record.data(), false, true, false, true, false);
    }
    ++rows;
    return TRowStep::Next;
  };
  // The BLOBs opened for a row, on the sources and on the result record, are released before the next row
  // and when the generation fails.
  auto freeRowBlobs = [&] {
    if (!FHasBlobFields) return;
    for (const auto& table : FSourceTables) table->FCursor->FreeAllBlobs(true);
    result.FreeAllBlobs(true);
  };
  if (!WalkCandidateRows(*this, progress, addRow, freeRowBlobs)) {
    keys.Insert();
    return false;
  }
  keys.Insert();
  progress.Finish();
  return true;
}

bool TNORVEXQueryManager::ExecuteIdentityQuery() {
  TNORVEXCursor& result = *FResultCursor;
  std::vector<uint8_t> record(result.RecordSize());
  result.InitRecord(record.data());
  const auto identity = static_cast<int32_t>(Database().SessionManager().SessionLastAutoInc());
  result.PutField(1, record.data(), &identity, false, false);
  result.AppendRecord(record.data(), false, true, false, true, false);
  return true;
}

void TNORVEXQueryManager::SaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName,
                                            bool sendProgress) {
  // A live result is the table itself behind its filters.
  TNORVEXCursor* cursor = FInPlaceResult ? GetMasterSourceTable()->FCursor : FResultCursor;
  if (cursor == nullptr) return;
  // The copy asks for the create right on the target database itself; the statement adds no check.
  cursor->SetProgressCallback(this, [](void* clientData, uint16_t percentDone) {
    static_cast<TNORVEXQueryManager*>(clientData)->Progress(percentDone);
  });
  std::string databaseName = newDatabaseName;
  std::string tableName = newTableName;
  try {
    cursor->CopyTable(databaseName, tableName, true, sendProgress, true);
  } catch (...) {
    cursor->SetProgressCallback(nullptr, nullptr);
    throw;
  }
  cursor->SetProgressCallback(nullptr, nullptr);
}

std::string TNORVEXQueryManager::MaskEncryptionPassword(const std::string& text) const {
  if (FEncryptionLiteral.empty()) return text;
  const size_t at = text.rfind(FEncryptionLiteral);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + "'****'" + text.substr(at + FEncryptionLiteral.size());
}

}  // namespace norvex
