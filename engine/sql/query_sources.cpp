// The model's source tables at preparation and execution, and the field callbacks through which expressions
// read the current source records and result records.
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

// Opens and refreshes the tables a query reads, walks their rows and supplies field values to its
// expressions. Verification looks a field name up among the source tables and stores the table and
// field number in the token; evaluation then goes straight from the token to that table's current
// record buffer, without another search by name. A refresh may leave a read lock held on a single
// source table, which FirstRecordRead gives back when FSourceLockToFirstRow is set. Tables must be
// opened before names are verified, because a closed cursor yields no fields. Work that needs the
// statement throws when there is none.
TNORVEXStatementManager& TNORVEXQueryManager::Statement() const {
  TNORVEXStatementManager* statement = FStatementManager->GetStatement();
  if (statement == nullptr) throw std::logic_error("A statement model runs only under a statement manager");
  return *statement;
}

TNORVEXDatabaseManager& TNORVEXQueryManager::Database() const { return Statement().DatabaseManager(); }

void TNORVEXQueryManager::OpenSourceTables() {
  for (size_t i = 0; i < FSourceTables.size(); ++i) {
    TNORVEXSourceTable& table = *FSourceTables[i];
    // Join order counts from 1, following the list: the first table gets 1, the second 2.
    table.FJoinOrder = static_cast<uint16_t>(i + 1);
    table.Open(FWantLiveResult);
    // Without an explicit locale the first table decides it. The scan expressions are later
    // evaluated under this FLocaleID.
    if (i == 0 && !FLocaleIDSet) FLocaleID = static_cast<int32_t>(table.FCursor->GetLocaleID());
  }
}

void TNORVEXQueryManager::OpenExtraTables() {
  // Extra tables are opened with false, whatever FWantLiveResult says for the source tables.
  for (const auto& table : FExtraTables) table->Open(false);
}

// Returns true if the read lock is still held on return, and the lock must then be given back
// through ReleaseSourceReadLock. Otherwise the result is false, either because the query did not
// qualify or because TakeReadLock did not get the lock.
bool TNORVEXQueryManager::RefreshSourceTables(bool holdReadLock) {
  bool held = false;
  // The lock is kept just for a query that reads one local table and nothing else: extra tables,
  // sub-queries, merge partners or a role as sub-select rule it out. The size test comes first
  // because front() on an empty list is undefined.
  if (holdReadLock && FSourceTables.size() == 1 && FExtraTables.empty() && FSubQueries.empty() &&
      FMergeQueries.empty() && FSubSelectType == stNone && !FSourceTables.front()->FCursor->IsRemote()) {
    TNORVEXCursor& cursor = *FSourceTables.front()->FCursor;
    held = cursor.TakeReadLock();
    cursor.SetWalksKeepReadLock(held);
  } else {
    for (const auto& table : FSourceTables) table->FCursor->Refresh();
  }
  if (!GetGeneratePlan() || FSourceTables.empty()) return held;
  Plan("Tables Involved");
  // Fifteen dashes match the length of "Tables Involved"; a changed title needs a changed count.
  Plan(std::string(15, '-'));
  PlanBlank();
  for (const auto& table : FSourceTables) {
    const std::string mode = table->FCursor->Exclusive() ? "exclusive" : "shared";
    Plan(table->FTableName + " (" + table->FAliasName + ") table opened " + mode + ", has " +
         std::to_string(table->FCursor->GetTotalRecordCount()) + " rows");
  }
  PlanBlank();
  return held;
}

void TNORVEXQueryManager::ReleaseSourceReadLock() {
  // A filter scan on the way may have given the lock back already.
  TNORVEXCursor& cursor = *FSourceTables.front()->FCursor;
  // Cleared on every release, even if the lock is already gone, so that later walks of this cursor
  // do not go on keeping a read lock.
  cursor.SetWalksKeepReadLock(false);
  if (cursor.TableIsReadLocked()) cursor.ReadUnlockTable();
}

void TNORVEXQueryManager::RefreshExtraTables() {
  for (const auto& table : FExtraTables) {
    // The cursor is tested before use, as Refresh is called through it.
    if (table->FCursor == nullptr) Statement().ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->FCursor->Refresh();
  }
}

void TNORVEXQueryManager::InitializeSourceRecordBuffers() {
  for (const auto& table : FSourceTables) table->InitializeCurRecordBuffer();
}

bool TNORVEXQueryManager::FirstRecordRead() {
  // A condition without fields that is false makes every row fail: nothing is read.
  const bool found =
      !(FHasScanExpressions && !ContainsFields(FScanExpressionTokens.get()) && !EvaluateScanExpression()) &&
      !(FHasTempScanExpressions && !ContainsFields(FTempScanExpressionTokens.get()) &&
        !EvaluateTempScanExpression()) &&
      GetMasterSourceTable()->FirstRecordRead(jtNone);
  // Runs whether or not a row was found, so a condition like 1 = 0, which reads nothing, still
  // releases the lock. Clearing the flag limits the release to the first read.
  if (FSourceLockToFirstRow) {
    FSourceLockToFirstRow = false;
    ReleaseSourceReadLock();
  }
  return found;
}

bool TNORVEXQueryManager::NextRecordRead() { return GetMasterSourceTable()->NextRecordRead(); }

namespace {

// A condition's result: the 16-bit flag in the value, non-zero for true; NULL is false.
bool BooleanValue(const TNORVEXExprToken& token) {
  if (token.FIsNull) return false;
  uint16_t flag = 0;
  std::memcpy(&flag, token.Value(), sizeof(flag));
  return flag != 0;
}

}  // namespace

bool TNORVEXQueryManager::EvaluateScanExpression() {
  TNORVEXExprToken* tree = FScanExpressionTokens.get();
  // No record buffer is passed, since the callback finds each field's buffer through its token.
  // The result is left in the root token of the tree, where BooleanValue reads it.
  EvaluateExpressionToken(tree, nullptr, this, static_cast<uint32_t>(FLocaleID), EvaluateExpressionFieldData);
  return BooleanValue(*tree);
}

bool TNORVEXQueryManager::EvaluateTempScanExpression() {
  TNORVEXExprToken* tree = FTempScanExpressionTokens.get();
  EvaluateExpressionToken(tree, nullptr, this, static_cast<uint32_t>(FLocaleID), EvaluateExpressionFieldData);
  return BooleanValue(*tree);
}

// An empty alias means the master table; an alias that no table bears gives null.
TNORVEXSourceTable* TNORVEXQueryManager::FindSourceTable(const std::string& alias) const {
  if (alias.empty()) return GetMasterSourceTable();
  for (const auto& table : FSourceTables) {
    if (OSCompareFileNames(table->FAliasName, alias) == 0) return table.get();
  }
  return nullptr;
}

// Finds the table of a column and sets fieldNumber to its position, counted from 1. For "*", or
// for an empty name if allowed, it returns a table but leaves fieldNumber as it was, so callers
// must initialise it. Without an alias the first open table in list order that has the column is
// taken.
TNORVEXSourceTable* TNORVEXQueryManager::FindSourceTableForField(const std::string& alias,
                                                                 const std::string& fieldName,
                                                                 uint16_t& fieldNumber, bool emptyAllowed) const {
  const bool anyField = fieldName == "*" || (fieldName.empty() && emptyAllowed);
  if (!alias.empty()) {
    TNORVEXSourceTable* table = FindSourceTable(alias);
    if (table == nullptr || anyField) return table;
    fieldNumber = table->FCursor != nullptr && table->FCursor->IsOpen() ? table->FindField(fieldName) : 0;
    return fieldNumber > 0 ? table : nullptr;
  }
  if (anyField) return GetMasterSourceTable();
  for (const auto& table : FSourceTables) {
    if (table->FCursor == nullptr || !table->FCursor->IsOpen()) continue;
    fieldNumber = table->FindField(fieldName);
    if (fieldNumber > 0) return table.get();
  }
  return nullptr;
}

// ---- Field callbacks ----

namespace {

// A token can carry the query it belongs to, and its names are then looked up in that query's
// tables instead of the client's. This lets one expression hold fields of several queries.
TNORVEXQueryManager* ScopeOf(TNORVEXBaseObject* client, const TNORVEXExprToken* token) {
  auto* scope = dynamic_cast<TNORVEXQueryManager*>(token->FSourceObject);
  return scope != nullptr ? scope : static_cast<TNORVEXQueryManager*>(client);
}

// Reads a field of a cursor's record into the token, as a cursor filter reads it.
bool ReadCursorField(TNORVEXCursor& cursor, void* recordBuffer, TNORVEXExprToken* token) {
  return TNORVEXCursor::EvaluateFilterFieldData(static_cast<TNORVEXHandleObject*>(&cursor), recordBuffer, token);
}

}  // namespace

bool TNORVEXQueryManager::VerifyExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
  TNORVEXQueryManager* scope = ScopeOf(client, token);
  uint16_t number = 0;
  TNORVEXSourceTable* table = scope->FindSourceTableForField(token->FSourceAlias, token->FFieldName, number, false);
  // The zero test also rejects "*", for which the search returns a table without setting a number.
  if (table == nullptr || number == 0) return false;
  const TNORVEXFieldDefinition& field = table->FCursor->GetPhysicalFieldDefinitionByPos(number);
  // This binding is what EvaluateExpressionFieldData relies on: it reads FDataSource and never
  // looks at the alias or name.
  token->FDataSource = table;
  token->FFieldNumber = number;
  token->FSourceAlias = table->FAliasName;
  token->FDataType = field.DataType;
  token->FSubType = field.SubType;
  token->SetDataSize(field.DataSize);
  token->FDataDecimals = field.DataDecimals;
  return true;
}

bool TNORVEXQueryManager::VerifyWhereExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
  TNORVEXQueryManager* scope = ScopeOf(client, token);
  // The column of an IN sub-select, as this statement reads the sub-select's result.
  if (scope != client && scope->FSubSelectType == stSubSelect) return scope->VerifySubSelectFieldData(token);
  return VerifyExpressionFieldData(client, token);
}

namespace {

// The source table a field token names, or null. Asked for every field of every row an expression reads: an
// exact type test settles the common case without a cast's walk of the class hierarchy.
TNORVEXSourceTable* FieldSourceTable(TNORVEXBaseObject* source) {
  // The null test must come first, because typeid of a dereferenced null pointer throws
  // std::bad_typeid.
  if (source != nullptr && typeid(*source) == typeid(TNORVEXSourceTable))
    return static_cast<TNORVEXSourceTable*>(source);
  return dynamic_cast<TNORVEXSourceTable*>(source);
}

}  // namespace

// The client and the buffer parameter are ignored: in a join, each token reads the current record
// of its own table. A token without a table or cursor becomes NULL and still counts as evaluated.
bool TNORVEXQueryManager::EvaluateExpressionFieldData(TNORVEXBaseObject*, void*, TNORVEXExprToken* token) {
  TNORVEXSourceTable* table = FieldSourceTable(token->FDataSource);
  if (table == nullptr || table->FCursor == nullptr) {
    token->FIsNull = true;
    return true;
  }
  return ReadCursorField(*table->FCursor, table->FCurRecordBuffer.data(), token);
}

// Unlike the source callback, this one reads the record buffer it is handed, laid out as a record
// of the result cursor.
bool TNORVEXQueryManager::EvaluateResultFieldData(TNORVEXBaseObject* client, void* recordBuffer,
                                                  TNORVEXExprToken* token) {
  auto* query = static_cast<TNORVEXQueryManager*>(client);
  return ReadCursorField(*query->FResultCursor, recordBuffer, token);
}

// ---- Expression query ----

TNORVEXBaseObject* TNORVEXQueryManager::CreateExtraSourceTable(const std::string& tableName) {
  auto table = std::make_unique<TNORVEXSourceTable>(this);
  table->SetTableName(tableName);
  // Taken before the move, which leaves table empty. FExtraTables owns the object; the caller gets
  // a pointer that does not own it.
  TNORVEXSourceTable* result = table.get();
  FExtraTables.push_back(std::move(table));
  return result;
}

uint32_t TNORVEXQueryManager::GetResultRecordCount() {
  return FResultCursor != nullptr ? static_cast<uint32_t>(FResultCursor->GetRecordCount()) : 0;
}

}  // namespace norvex
