#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_query.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/plan_texts.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/change_items.h"
#include "engine/sql/query_items.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_owner.h"

namespace norvex {

class TNORVEXCursor;
class TNORVEXDatabaseManager;
class TNORVEXStatementManager;
struct TNORVEXTableStructure;

// The model of one statement, or of one sub-select or merge partner inside a statement.
//
// The grammar fills it once from the owner's parser (ParseQuery); preparation and execution come later. A model
// owns its items, its source tables and join clauses, its expression trees, and its sub-selects and merge
// partners, which it frees last. Every grammar error is raised through the owner's parser or verifier with the
// parse error code and the line and column of the offending text; a failed parse leaves a partly filled model
// that is freed as a whole. One thread at a time.
class TNORVEXQueryManager : public TNORVEXBaseObject, public TNORVEXExprQuery {
 public:
  explicit TNORVEXQueryManager(TNORVEXStatementOwner* owner);
  ~TNORVEXQueryManager() override;

  // Parses one statement (or sub-select, or merge partner when callingQuery is set) from the parser's current
  // token. Does nothing while the result is open.
  void ParseQuery(TNORVEXQueryManager* callingQuery);

  // Ends a statement: a ";" is consumed, then the text must end ("end of statement" expected).
  void ParseTerm();

  void AddSubQuery(std::unique_ptr<TNORVEXQueryManager> query);
  void AddMergeQuery(std::unique_ptr<TNORVEXQueryManager> query);

  // The first source table, or null.
  TNORVEXSourceTable* GetMasterSourceTable() const;

  // Rejects a second table with the same correlation name (compared as file names), at the earlier table.
  void CheckForDuplicateSourceTable(const std::string& alias, const TNORVEXSourceTable* table);

  // The aggregate set-up of a select column whose top token is an aggregate call, from that call and its text.
  void SetupAggregateResultField(TNORVEXResultField& column, const std::string& literal);
  // A hidden column for every aggregate call in an expression over aggregates; a column reference outside every
  // aggregate call is an error. Each call's FDataSource names its column.
  void CreateAggregateResultFields(TNORVEXExprToken* tree);

  TNORVEXStatementOwner* GetStatementManager() const { return FStatementManager; }

  // ---- Preparation and execution (a model whose owner is a statement manager) ----
  // The statement manager and its database; raise for a model of a parse-only owner.
  TNORVEXStatementManager& Statement() const;
  TNORVEXDatabaseManager& Database() const;
  // Prepares the sub-selects, then the merge partners, then the statement by kind.
  void PrepareQuery();
  void PrepareSelectQuery();
  // Runs the statement: resultSet is the result cursor of a SELECT, null otherwise. False when the user
  // aborted through the progress callback (the rows made so far stay).
  bool ExecuteQuery(TNORVEXCursor*& resultSet);
  bool ExecuteSelectQuery();
  bool ExecuteIdentityQuery();
  // Copies the result (the master table for an in-place result) into a new table.
  void SaveResultToTable(const std::string& newDatabaseName, const std::string& newTableName, bool sendProgress);
  // The text with an ENCRYPTED WITH password shown as '****'.
  std::string MaskEncryptionPassword(const std::string& text) const;

  // ---- Data changes ----
  // Preparation of INSERT (the target only), UPDATE and DELETE (the target, the FROM tables and the WHERE).
  void PrepareInsertQuery();
  void PrepareUpdateQuery();
  void PrepareDeleteQuery();
  // UPDATE and DELETE: the source tables opened, their joins set up and the WHERE reduced (the rights checked on
  // the way); then, after UPDATE's columns and values, the WHERE, scan and join conditions verified and the
  // joins reduced.
  void PrepareChangeSources();
  void VerifyChangeConditions();
  // One execution each; false when the user aborted through the progress callback. FRowsAffected counts the
  // rows written (in an own transaction: the rows committed).
  bool ExecuteInsertQuery();
  bool ExecuteSubSelectInsertQuery();
  bool ExecuteUpdateQuery();
  bool ExecuteDeleteQuery();
  // Resolves the assigned columns to fields of the master table ("*" for INSERT only) and checks that fields
  // and values pair up.
  void VerifyUpdateFields(bool isInsert);
  // Type-checks every value against its column.
  void VerifyUpdateValues(bool allowUnknownTypes);
  // Inserts one update field per visible column of the table at the position, which moves past them.
  void AddAllUpdateFields(TNORVEXSourceTable& sourceTable, int32_t line, int32_t column, size_t& position);
  // The values of INSERT ... SELECT: one per visible result column of the sub-select.
  void ProcessSubSelectUpdateValues();
  // Cursors of the statement over the master's physical table ignore the statement's own changes while set.
  void SetCursorChangeDetection(bool value);
  void EvaluateInsertValueExpression(TNORVEXExprToken* tree);
  // On a record of the sub-select's result cursor.
  void EvaluateSubSelectInsertValueExpression(TNORVEXQueryManager& subSelect, uint8_t* recordBuffer,
                                              TNORVEXExprToken* tree);
  void EvaluateUpdateValueExpression(TNORVEXExprToken* tree);
  // Writes the evaluated value into the column of the update field in the record buffer of the master.
  void StoreUpdateValue(const TNORVEXUpdateField& field, TNORVEXUpdateValue& value, uint8_t* recordBuffer,
                        bool isUpdate);
  // Before the rows of UPDATE and DELETE: the WHERE plan head and filter passes, and the scan plan.
  void ApplyChangeConditions();

  // ---- Result shape ----
  bool CanReturnLiveResult() const;
  bool CanReturnSingleRowResult() const;
  void CheckForLiveOrderBy();
  bool SameSourceTable(const TNORVEXSourceTable& table) const;
  bool HitMaxRows(int32_t rowCount) const;
  // Keeps the first FTopRows rows in the result's primary index order.
  // setRecordHash false keeps the hash that the record already carries.
  void AddTopRow(uint8_t* recordBuffer, bool setRecordHash = true);
  void AssignResultCursorParams();
  void CreateResultCursor();
  void SetupLiveMapping();

  // ---- Source tables ----
  void OpenSourceTables();
  void OpenExtraTables();
  // Checks each source table for changes. With holdReadLock, a SELECT of one table (no sub-queries, merges or
  // extra tables) keeps the read lock that this check took, so that the cache misses of the statement's next
  // steps neither take it nor check again; true when it is kept, and ReleaseSourceReadLock gives it back.
  // Several tables are checked one lock at a time, as holding one table's lock while waiting for another's
  // could wait on a writer that waits for the first.
  bool RefreshSourceTables(bool holdReadLock = false);
  void ReleaseSourceReadLock();
  // Set while a kept read lock is to cover the first row read as well (that row's cache miss shares the lock
  // and the check): FirstRecordRead gives the lock back and clears it.
  bool FSourceLockToFirstRow = false;
  void RefreshExtraTables();
  void InitializeSourceRecordBuffers();
  bool FirstRecordRead();
  bool NextRecordRead();
  bool EvaluateScanExpression();
  bool EvaluateTempScanExpression();
  TNORVEXSourceTable* FindSourceTable(const std::string& alias) const;
  TNORVEXSourceTable* FindSourceTableForField(const std::string& alias, const std::string& fieldName,
                                              uint16_t& fieldNumber, bool emptyAllowed) const;

  // ---- Result columns ----
  void VerifyResultFields();
  void AddAllResultFields(TNORVEXSourceTable& table, int32_t& position, const TNORVEXResultField& star);
  // A unique result name: the given name (its last 60 characters) or the default for the source, then "_n"
  // until no earlier column (nor "RecordID" or "RecordHash") carries it.
  std::string GetUniqueResultName(const std::string* sourceName, const std::string& givenName,
                                  const TNORVEXResultField* column, TNORVEXResultCalculation calculation) const;
  static std::string AppendUniqueFieldID(const std::string& base, int32_t suffix);
  TNORVEXResultField* FindResultField(bool aggregatesAllowed, const std::string& name, uint16_t& number,
                                      const std::string& alias) const;
  void VerifyOrderByFields();
  // Resolves an ORDER BY or GROUP BY item (a column number or a result column name) to its result column.
  void VerifyColumnReference(TNORVEXExprToken* token, const std::string& fieldName, const std::string& aliasName,
                             uint16_t& fieldNum, const std::string& clause);
  void PopulateResultRecord(uint8_t* recordBuffer);
  void EvaluateResultFields(uint8_t* recordBuffer);

  // ---- WHERE on the source tables ----
  void ResetAllSourceFilters();
  void VerifyWhereExpression(bool allowUnknownTypes);
  void ReduceWhereExpression(bool noWhereJoins);
  void GenerateWherePlan();
  void EvaluateWhereExpression(bool firstPass);
  void BuildWhereFilter(bool firstPass, TNORVEXExprToken* condition, TNORVEXSourceTable& table);
  // For a count from indexes whose whole WHERE is one indexed term (the filter at handle, just added): counts
  // the term's keys and its field's blanks among them into FWhereIndexCount and drops the filter, so that no
  // bitmap of the members is built. False, the filter left to be kept, when the count cannot be had so.
  bool CountWhereFromIndex(TNORVEXCursor& cursor, int32_t handle, const TNORVEXExprToken* condition);
  // The filter a WHERE condition became, kept for the statement's next execution (kept_where_filter.cpp).
  struct TKeptWhereFilter {
    const TNORVEXExprToken* Condition = nullptr;  // the condition it was built from
    const TNORVEXSourceTable* Table = nullptr;
    int32_t Handle = 0;                            // 0: none kept
    std::vector<const TNORVEXExprToken*> Parameters;  // the parameters its constants are bound from
    std::vector<TNORVEXNativeDataType> Types;         // their types at the build
    // Whether it stands for this condition of this table, its parameters still of their build's types.
    bool Matches(const TNORVEXExprToken* condition, const TNORVEXSourceTable& table) const;
  };
  // Whether a WHERE filter of this statement may be kept: a canned SELECT of one table with parameters, no
  // joins, sub-queries, merges or plan.
  bool WhereFilterKeepable() const;
  // Walks the built filter tree beside the condition it came from: true when both are AND, OR and NOT over
  // comparisons of a field with a constant that the build left as they are, no text among the values. The
  // constants made from parameters then point at them and are listed in kept.
  bool TieParameterConstants(TNORVEXExprToken* built, TNORVEXExprToken* source, TKeptWhereFilter& kept) const;
  // Binds the parameters' values into the table's kept filter and evaluates it again.
  void RebindKeptWhereFilter(TNORVEXSourceTable& table);
  // Keeps the filter just added with the handle when its tree still holds every constant tied to a parameter.
  void KeepWhereFilterForNext(TNORVEXCursor& cursor, int32_t handle, TKeptWhereFilter kept);
  // Whether the table's filters are the kept one alone, still good for the next execution.
  bool KeepsWhereFilter(const TNORVEXSourceTable& table) const;
  // A SELECT of one table whose whole WHERE condition (the built filter tree) is equalities on the fields of a
  // unique index reads that table by one key look-up: true when the table was set up so (point_lookup.cpp).
  bool SeekWhereByKey(TNORVEXExprToken* tree, TNORVEXSourceTable& table);
  void AddTempScanTokens(TNORVEXExprTree tree);

  // ---- Joins ----
  // The join tree at preparation: default joins chaining the FROM list, JOIN clauses attached to their joins
  // (verified; errors at the condition), right outer joins re-rooted.
  void SetupDefaultJoins();
  void SetupJoinExpressions(bool allowUnknownTypes);
  void VerifyJoinExpression(TNORVEXExprToken* tree, bool allowUnknownTypes);
  void VerifyScanExpression(bool allowUnknownTypes);
  // Sorts FSourceTables by ascending join order (the object list's quicksort: tables of equal order end as
  // the sort leaves them), then renumbers 1..n.
  void SortJoinOrders();
  void SetJoinOrders();
  // Removes default joins made redundant by typed ones; a table targeted by two typed joins is an error.
  void ReduceDefaultJoins();
  void VerifyJoins(bool allowUnknownTypes);
  void ReduceJoins();
  // Re-rooting: every right outer join read as a left outer join from its target; FlipJoins makes a table the
  // root of its tree, FlipJoin moves it in FSourceTables. Bounded by the table count (11950 on a cycle).
  void FlipRightOuterJoins();
  // UPDATE and DELETE keep their master driving: their re-rooting stays inside the typed joins' tree, and the
  // default join that led to that tree's root leads to the new root.
  void FlipJoins(TNORVEXJoinType joinType, TNORVEXSourceTable* table, size_t depth = 0);
  // The table above in a re-rooting: the parent of the type (a right outer join's inner parent too), else, in a
  // SELECT, the default join's source; null at the root.
  TNORVEXSourceTable* GetFlipParent(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const;
  void FlipJoin(TNORVEXSourceTable* parent, TNORVEXSourceTable* table, bool move);
  // The source of the first join of the type that targets the table (tables and joins in list order).
  TNORVEXSourceTable* GetParentTable(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const;
  // Walking up from the table through inner parents, some table has a parent of the type.
  bool IsTargetOfOuterJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const;
  bool IsTargetOfInnerJoin(const TNORVEXSourceTable* table) const;
  // Some join other than the given one, with a type, targets the table.
  bool IsTargetOfJoin(const TNORVEXJoin* join, const TNORVEXSourceTable* table) const;
  // The root reached through inner, then left outer, then right outer parents.
  TNORVEXSourceTable* GetDriverTable(TNORVEXSourceTable* table) const;
  // The target is reachable from the source through typed joins.
  bool ValidPathExists(const TNORVEXSourceTable* from, const TNORVEXSourceTable* to) const;
  [[noreturn]] void JoinOptimizationError() const;
  // Alias analysis. The alias set a tree refers to (names joined with ";"), and whether it mixes tables so
  // that no single-table filter can express it; fields of this statement are bound to their tables.
  bool ContainsMultipleDataSources(std::string& aliases, TNORVEXExprToken* tree);
  // Merges two alias sets; true when they name different tables (the result then stays empty unless both
  // are single names).
  static bool EvaluateAliases(const std::string& aliases1, const std::string& aliases2, std::string& result);
  // The tree holds a comparison between two tables.
  bool ContainsJoins(TNORVEXExprToken* tree);
  // The node mixes tables: multiple data sources, or a comparison between two tables.
  bool MixesTables(TNORVEXExprToken* node, std::string* aliases = nullptr);
  void AddWhereExpressionTokens(TNORVEXExprTree tree);
  void AddScanTokens(TNORVEXExprTree tree);
  // Execution: join re-ordering with its plan section.
  void ProcessJoins();
  bool CanOptimizeJoins();
  // Re-roots the joins at the candidate when it has fewer records than the master; returns the table to re-root
  // at to undo it: the old master, or for UPDATE and DELETE the old root of the candidate's tree.
  TNORVEXSourceTable* OptimizeJoins();
  void UnOptimizeJoins(TNORVEXSourceTable* oldMaster);
  bool CheckJoinOrders() const;
  TNORVEXOptimizeLevel CalculateJoinOptimizeLevels();
  // The "Scan Expression Execution" and "Join Execution" sections.
  void GenerateJoinExecutionPlan() const;
  // The "Scan Expression Execution" section alone (UPDATE and DELETE write no "Join Execution").
  void GenerateScanExpressionPlan() const;
  // A plan section head: the title, a line of "-" as long, a blank entry.
  void PlanSectionHead(const std::string& title) const;
  // The joins description of the plan: one text, parts separated by CR LF CR LF.
  void GetJoinsPlan(std::string& text) const;
  // Reading from the last combined row backwards, and again from the master's current position.
  bool LastRecordRead();
  bool PriorRecordRead();
  bool RefreshRecordRead();
  // Forgets every join filter (ResetAllSourceFilters drops them with all filters of the source cursors).
  void ResetJoinFilters();

  // ---- Grouping ----
  // Aggregates, GROUP BY and HAVING, DISTINCT, the merges of UNION, INTERSECT and EXCEPT, and IN sub-selects.
  //
  // Preparation, inside VerifyResultFields: aggregate columns typed (source type: the argument's; result type:
  // the call's), COUNT(*) bound to its table's first field, aggregate expressions pointed at their hidden
  // columns, and the mixed-column, IN sub-select and merge checks.
  void VerifyAggregateResultField(TNORVEXResultField& column);
  void VerifyAggregateResultFields(TNORVEXExprToken* tree);
  void VerifyResultFieldMixture();
  void VerifyMergeQueries();
  void VerifyGroupByFields();
  void VerifyDistinctFields();
  // HAVING: checked with columns allowed only inside aggregates, every aggregate replaced by the result
  // column with an equal tree, then checked against the result columns (boolean).
  void VerifyHavingExpression(bool resultColumns);
  void ReduceHavingExpression();
  TNORVEXResultField* FindResultAggregateFieldForExpression(const TNORVEXExprToken* call) const;
  bool CanReturnSimpleFunctionResult();
  // Whether every column is COUNT(*) or COUNT of a field that leads an ascending index, over one table: the
  // counts then come from the WHERE filters' set and the indexes' keys (FCountIndexPositions).
  bool CanCountFromIndexes();
  // The auxiliary count and sum columns of AVG and STDDEV and the intersect mark, numbered behind the
  // result columns, and the "GroupBy" or "Distinct" index; called while the result table is defined.
  void AddAuxiliaryResultFields(std::vector<TNORVEXFieldDefinition>& fields);
  uint8_t AddGroupingIndexes(std::array<TNORVEXIndexDefinition, 32>& indexes);
  // Per row: an aggregate's input stored into the result record (the count and sum columns too).
  void PutAggregateInput(const TNORVEXResultField& column, uint8_t dataType, const uint8_t* value, bool blank,
                         uint8_t* recordBuffer);
  void PopulateAggregateInput(const TNORVEXResultField& column, TNORVEXSourceTable& table,
                              const TNORVEXFieldDefinition& field, uint8_t* recordBuffer);
  // Converts a value of the source type for accumulation (into the column's result type; STDDEV squares).
  void MassageCalculatedField(TNORVEXResultCalculation calculation, uint8_t sourceType, const uint8_t* value,
                              uint8_t* converted) const;
  // Folds the new row's values into the group record (LIST BLOBs appended, accumulators combined).
  void GroupRecords(uint8_t* newRecord, uint8_t* groupRecord);
  // accumulator op= value for the calculation over the data type; an integer sum that leaves its type
  // raises 11950 naming the column.
  void ProcessCalculation(const TNORVEXResultField& column, TNORVEXResultCalculation calculation,
                          uint8_t dataType, bool accumulatorBlank, uint8_t* accumulator, const uint8_t* value);
  // Finishes AVG and STDDEV; COUNT is never blank in a finished group.
  void CalculateGroupRecord(uint8_t* recordBuffer);
  void EvaluateAggregateResultFields(uint8_t* recordBuffer);
  void InitializeRunSum(const uint8_t* recordBuffer, uint8_t* totals);
  void RunSumRecords(uint8_t* recordBuffer, uint8_t* totals);
  bool HavingRecord(uint8_t* recordBuffer);
  bool ExecuteGroupedSelectQuery();
  bool ExecuteDistinctSelectQuery();
  bool ExecuteSingleRowSelectQuery();
  // Walks the result in physical order; keep may rewrite a record (ModifyRecord), and a record it answers
  // false for is deleted.
  void FilterResultRecords(const std::function<bool(uint8_t*)>& keep);
  // TOP on a finished grouped, distinct or merged result: the last rows of the primary index go.
  void TrimToTopRows();
  // Merges every merge query's rows into this result table; the merge index and range are gone on every exit.
  void ExecuteMerge();
  void AddMergeIndex(TNORVEXMergeType mergeType);
  void RemoveMergeIndex();
  // The outer statement's reference to this sub-select's column: the source field of a live result, else
  // the first result column.
  bool VerifySubSelectFieldData(TNORVEXExprToken* token);
  TNORVEXExprTree BuildNextSubSelectFilter(TNORVEXExprToken* tree, TNORVEXBaseObject* client, uint32_t localeID,
                                           pNORVEXEvaluateFieldCallback fieldCallback);
  static bool VerifyHavingExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  static bool VerifyHavingExpressionResultFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  std::string FHavingLiteral;      // the HAVING condition as the plan shows it
  uint16_t FIntersectMarkNum = 0;  // the result field of the intersect mark, 0 without one
  uint16_t FResultFieldCount = 0;  // result fields with the auxiliary ones
  bool FMergeIndexActive = false;

  // ---- Plan ----
  // One plan entry (null: an empty one), only while plan generation is on.
  void Plan(const std::string* text) const;
  void Plan(const std::string& text) const { Plan(&text); }
  void PlanBlank() const { Plan(nullptr); }
  bool GetGeneratePlan() const;
  void GenerateHeaderPlan();
  void GenerateFooterPlan();
  void GenerateResultSetPlan();

  // ---- Progress ----
  bool AbortProgress(uint16_t percentDone);
  void Progress(uint16_t percentDone);

  // ---- Table and index statements ----
  // Kinds 5 to 17: the preparation places the target cursor (and builds the new structure for CREATE TABLE,
  // CREATE INDEX and ALTER TABLE); the execution runs the cursor's table operation against the table as it is
  // then. Every cursor opened here is closed again on every path; cursor errors pass unchanged.
  void PrepareTableStatement();
  void ExecuteTableStatement();
  void PrepareCreateTableQuery();
  void PrepareCreateIndexQuery();
  void PrepareAlterTableQuery();
  void ExecuteCreateTableQuery();
  void ExecuteCreateIndexQuery();
  void ExecuteAlterTableQuery();
  void ExecuteEmptyTableQuery();
  void ExecuteOptimizeTableQuery();
  void ExecuteDropTableQuery();
  void ExecuteRenameTableQuery();
  void ExecuteDropIndexQuery();
  void ExecuteExportTableQuery();
  void ExecuteImportTableQuery();
  void ExecuteVerifyTableQuery();
  void ExecuteRepairTableQuery();
  void ExecuteUpgradeTableQuery();
  // The statement's callbacks as the cursor operations report to them.
  void SteppedProgress(const std::string& step, uint16_t percentDone);
  void DataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork, bool& stopAsking);
  void Log(const std::string& logMessage);

  // ---- Field callbacks (client: the model) ----
  static bool VerifyExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  static bool VerifyWhereExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  static bool EvaluateExpressionFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token);
  static bool EvaluateResetFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token) {
    return EvaluateExpressionFieldData(client, recordBuffer, token);
  }
  static bool EvaluateResultFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token);

  // ---- Expression query ----
  TNORVEXBaseObject* CreateExtraSourceTable(const std::string& tableName) override;
  void BuildSubSelectFilter(TNORVEXExprToken* subSelectIn) override;
  uint32_t GetResultRecordCount() override;

  // ---- Pieces the statement grammars share ----
  // A table name: a name, optionally "\" and a second name, joined with "\" ("table name" expected).
  std::string ParseTableName();
  // Conditions at the current token: extended predicates, "?" parameters and table qualifiers; sub-selects
  // only when asked for (the WHERE of a SELECT).
  TNORVEXExprTree ParseWhereExpression(bool withSubSelects);
  // A JOIN ... ON condition: as a WHERE condition without sub-selects.
  TNORVEXExprTree ParseJoinExpression();
  // A HAVING condition: aggregates, extended predicates and table qualifiers; no parameters or sub-selects.
  TNORVEXExprTree ParseHavingExpression();

  // ---- Fields, in the model's order ----
  TNORVEXStatementOwner* FStatementManager;  // not owned
  TNORVEXQueryManager* FParentQuery = nullptr;
  TNORVEXOwnedList<TNORVEXQueryManager> FSubQueries;
  TNORVEXOwnedList<TNORVEXQueryManager> FMergeQueries;
  bool FIsOpen = false;
  uint8_t FQueryType = 0;
  bool FNoCaseIndex = false;
  bool FUniqueIndex = false;
  bool FUsingParentheses = false;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FRowsAffected = 0;
  int32_t FMaxNumOfRows = -1;
  bool FDistinctResult = false;
  bool FHasAggregateCalcs = false;
  bool FHasAvgs = false;
  bool FHasStdDevs = false;
  bool FHasRunSums = false;
  bool FHasExpressions = false;
  bool FHasBlobExpressions = false;
  bool FHasScanExpressions = false;
  bool FHasTempScanExpressions = false;
  bool FJoinedResult = false;
  bool FNoJoinOptimizations = false;
  bool FJoinOptimizeCosts = false;
  bool FNoWhereJoins = false;
  bool FHasWhereExpression = false;
  bool FHasHavingExpression = false;
  bool FOrderedResult = false;
  bool FAutoOrderedResult = false;
  bool FOrderByExistingIndex = false;
  // No index gives the order, but one read backwards does (FOrderByIndexPos): a live result reads it so.
  bool FOrderByReversedIndex = false;
  uint8_t FOrderByIndexPos = 0;
  bool FOrderByContainsExpressions = false;
  TNORVEXOwnedList<TNORVEXOrderByField> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  TNORVEXOwnedList<TNORVEXGroupByField> FGroupByFields;
  bool FSingleRowResult = false;
  bool FSimpleFunctionResult = false;
  uint8_t FSimpleFunctionIndexPos = 0;
  bool FCountFromIndexes = false;
  std::vector<uint8_t> FCountIndexPositions;  // per column: the index of COUNT(field); unused for COUNT(*)
  struct TWhereIndexCount {
    int32_t Members = 0;
    int32_t Blanks = 0;  // of the counted field, among the members
  };
  std::optional<TWhereIndexCount> FWhereIndexCount;
  bool FHavingResult = false;
  bool FLiveResult = false;
  bool FInPlaceResult = false;
  TNORVEXSubSelectType FSubSelectType = stNone;
  TNORVEXMergeType FMergeType = mtNone;
  std::string FResultTableName;
  std::string FNewResultTableName;
  bool FResultExclusive = false;
  std::string FResultIndexName;
  std::string FResultFile;
  char FDelimiter = ',';
  bool FHeaders = false;
  std::unique_ptr<TNORVEXStringList> FFields;
  std::string FDateFormat = "yyyy-mm-dd";
  std::string FTimeFormat = "hh:mm:ss.zzz ampm";
  char FDecSeparator = '.';
  bool FForceIndexRebuild = false;
  // The result table's database (one use held) and cursor: owned for a canned result (the table is deleted
  // with it when temporary); for a live result the cursor is the master's and the database none.
  TNORVEXDatabaseManager* FResultDatabaseManager = nullptr;
  TNORVEXCursor* FResultCursor = nullptr;
  bool FOwnsResultCursor = false;
  bool FHasBlobFields = false;
  TNORVEXOwnedList<TNORVEXSourceTable> FSourceTables;
  TNORVEXOwnedList<TNORVEXSourceTable> FExtraTables;
  std::vector<TNORVEXSourceTable*> FLastSmallestTable;  // not owned
  TNORVEXOwnedList<TNORVEXJoinExpression> FJoinExpressions;
  TNORVEXOwnedList<TNORVEXResultField> FResultFields;
  // Hidden aggregate columns made by the grammar. They are owned here until verification moves them behind
  // the visible columns of FResultFields, so a model that is never prepared frees them too.
  TNORVEXOwnedList<TNORVEXResultField> FHiddenResultFields;
  TNORVEXOwnedList<TNORVEXUpdateField> FUpdateFields;
  TNORVEXOwnedList<TNORVEXUpdateValue> FUpdateValues;
  TNORVEXOwnedList<TNORVEXCreateField> FCreateFields;
  TNORVEXOwnedList<TNORVEXCreateIndex> FCreateIndexes;
  std::unique_ptr<TNORVEXCreateIndex> FCreateTextIndex;
  bool FWhereCostSet = false;
  int64_t FTotalWhereCost = 0;
  TNORVEXExprTree FWhereExpressionTokens;
  TNORVEXExprTree FHavingExpressionTokens;
  TNORVEXExprTree FScanExpressionTokens;
  TNORVEXExprTree FTempScanExpressionTokens;
  uint32_t FSubSelectFilterHandle = 0;
  TKeptWhereFilter FKeptWhereFilter;
  bool FEncrypted = false;
  std::string FEncryptionPassword;
  int32_t FLocaleID = 0;
  uint32_t FIndexPageSize = 4096;
  uint32_t FBlobBlockSize = 512;
  std::string FDescription;
  uint16_t FUserMajorVersion = 1;
  uint16_t FUserMinorVersion = 0;
  int32_t FLastAutoInc = -1;
  bool FNoBackups = false;
  int32_t FCommitInterval = 0;
  bool FCommitFlush = false;
  bool FEncryptedSet = false;
  bool FLocaleIDSet = false;
  bool FIndexPageSizeSet = false;
  bool FBlobBlockSizeSet = false;
  bool FDescriptionSet = false;
  bool FUserMajorVersionSet = false;
  bool FUserMinorVersionSet = false;
  bool FCommitIntervalSet = false;
  int32_t FTopRows = -1;
  int32_t FRangeStart = -1;
  int32_t FRangeEnd = -1;
  bool FOnlyIfExists = false;
  bool FOnlyIfNotExists = false;
  std::unique_ptr<TNORVEXStringList> FStopWords;
  bool FStopWordsSet = false;
  TNORVEXCharSet FSpaceChars;
  bool FSpaceCharsSet = false;
  TNORVEXCharSet FIncludeChars;
  bool FIncludeCharsSet = false;
  bool FSelectAllColumns = false;
  std::unique_ptr<TNORVEXStringList> FTransactionTables;
  uint16_t FFieldCount = 0;
  // 1024 field and 32 index definitions, made when a table structure is built.
  std::unique_ptr<TNORVEXFieldDefinition[]> FFieldDefinitions;
  uint8_t FIndexCount = 0;
  std::unique_ptr<TNORVEXIndexDefinition[]> FIndexDefinitions;
  std::string FStatementText;
  bool FIdentityOnly = false;
  bool FStructureAltered = false;
  bool FContainsNonCalcFields = false;
  bool FContainsCalcFields = false;

  // Where the ENCRYPTED WITH string stands (its text as written, line and column), so that the password can be
  // masked wherever the statement text is shown; line 0 when there is none.
  std::string FEncryptionLiteral;
  int32_t FEncryptionLine = 0;
  int32_t FEncryptionColumn = 0;

 private:
  TNORVEXExprParser& Parser() const { return FStatementManager->GetParser(); }
  TNORVEXExprVerifier& Verifier() const { return FStatementManager->GetVerifier(); }

  // Statement recognition: the kind from the leading keywords, consuming the last of them.
  void RecognizeStatementKind();
  // The grammar of the recognised kind, through the statement end.
  void ParseStatement();
  void ParseSelectQuery();
  void ParseInto();
  void ParseFromList();
  // One FROM item: parentheses, a table and its JOIN clauses; endWords as for ParseSourceTable.
  void ParseTableReference(const char* const* endWords);
  // What follows a FROM item's table: its JOIN clauses and the closing parentheses; FULL is refused.
  void ParseReferenceJoins(int32_t openParentheses);
  // A table name with its correlation name and EXCLUSIVE, checked for duplicates and appended; endWords are
  // the words that end the reference instead of being read as its correlation name.
  TNORVEXSourceTable* ParseSourceTable(const char* const* endWords);
  void ParseJoins(int32_t& openParentheses);
  void ParseMerge();
  // Parses a merge partner or the SELECT of an INSERT with this model as the calling one; the names it reads
  // belong to it (the parser's object context), and the context is given back, also on failure.
  void ParseNestedQuery(TNORVEXQueryManager& query);
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseSelectExtensions();
  // NOJOINOPTIMIZE, JOINOPTIMIZECOSTS and NOWHEREJOINS, each optional, in this order.
  void ParseJoinSwitches();
  void ParseTop();
  void ParseLocale();
  void ParseEncrypted();
  void ParseSelectColumnExpression();
  void ParseGroupByFieldExpression();
  void ParseOrderByFieldExpression();
  // A group or order item: a column reference (name and qualifier) or a select column number.
  TNORVEXExprTree ParseColumnOrNumber(std::string& fieldName, std::string& aliasName, uint16_t& fieldNum);
  bool IsMergePartner() const { return FMergeType != mtNone; }

  // ---- Data-changing and transaction statements ----
  void ParseInsertQuery();
  void ParseUpdateQuery();
  void ParseDeleteQuery();
  void ParseStartTransaction();
  void ParseRollbackTransaction();
  void ParseCommitTransaction();
  void ParseCommitInterval();
  void ParseInsertExtensions();
  void ParseUpdateExtensions();
  void ParseDeleteExtensions();
  void ParseUpdateColumnExpression();
  void ParseUpdateValueExpression(TNORVEXParseOptions options);
  // The first FROM item of UPDATE: the target table named again, then JOIN clauses.
  void ParseUpdateTargetReference(TNORVEXSourceTable& target);

  // ---- Table and index statements ----
  void ParseCreateTableQuery();
  void ParseAlterTableQuery();
  void ParseCreateIndexQuery();
  void ParseDropIndexQuery();
  void ParseEmptyTableQuery();
  void ParseOptimizeTableQuery();
  void ParseExportTableQuery();
  void ParseImportTableQuery();
  void ParseVerifyTableQuery();
  void ParseRepairTableQuery();
  void ParseUpgradeTableQuery();
  void ParseDropTableQuery();
  void ParseRenameTableQuery();
  // IF EXISTS and IF NOT EXISTS: true when written (the caller says whose flag it sets).
  bool ParseIfExists();
  bool ParseIfNotExists();
  void ParseCreateTableExtensions();
  void ParseAlterTableExtensions();
  void ParseTextIndex();
  void ParseDescription();
  void ParseIndexPageSize();
  void ParseBlobBlockSize();
  void ParseUserVersion();
  void ParseLastAutoInc();
  void ParseNoBackup();
  void ParseIndexAttributes(TNORVEXCreateIndex& index);
  void ParseIndexFields(TNORVEXCreateIndex& index);
  void ParseIndexCompression(TNORVEXCreateIndex& index);
  void ParseIndexStatistics(TNORVEXCreateIndex& index);
  // CONSTRAINT x, UNIQUE, NOCASE, PRIMARY KEY, the key columns, COMPRESS and NOKEYSTATS; appended.
  TNORVEXCreateIndex& ParsePrimaryKeyClause();
  // DEFAULT, MIN and MAX values as stored text; expected names the clause in the error.
  std::string ParseValidityCheck(const char* expected);
  void ParseExportImportTable(const char* direction);
  void ParseDelimiter();
  void ParseHeaders();
  void ParseFields();
  void ParseFormats();
  // A column name and its type. The first call fills the name, a second (REDEFINE's new name) the new name;
  // the type always goes to the first name's token. keepType false reads a type and forgets it (DROP).
  void ParseCreateColumnExpression(TNORVEXCreateField& field, bool typeRequired, bool keepType = true);
  // inAlter: PRIMARY KEY and UNIQUE end the column with an error, since ALTER TABLE makes no index of them.
  void ParseCreateColumnAttributes(TNORVEXCreateField& field, bool inAlter);
  std::unique_ptr<TNORVEXCreateIndexField> ParseCreateIndexFieldExpression();
  // The text of a STOP WORDS, SPACE CHARS or INCLUDE CHARS expression, evaluated at once.
  std::string ParseCreateStopWordsExpression();
  std::string ParseCreateCharSetExpression();
  char ParseDelimiterExpression();
  char ParseDecSeparatorExpression();

  // ---- Table and index statements: the structure built at preparation ----
  // Frees the field and index definitions and their counts.
  void ReleaseDefinitions();
  // Keeps the columns (at most 1024, entry i at [i - 1]) and makes the 32 index definitions, all cleared.
  void StoreDefinitions(const std::vector<TNORVEXFieldDefinition>& columns);
  // The number of a key column among the columns in order (names compared ignoring case); at each column
  // whose name differs, "RecordID" gives -1 and "RecordHash" -2. None: the column-expected error at the item.
  int16_t FindKeyFieldNumber(const TNORVEXCreateIndexField& item,
                             const std::vector<TNORVEXFieldDefinition>& columns) const;
  // The index definition of a create-index item (name, flags, key fields) over the columns; more than 128 key
  // fields are refused at the 129th.
  void FillIndexDefinition(TNORVEXIndexDefinition& definition, const TNORVEXCreateIndex& item,
                           const std::vector<TNORVEXFieldDefinition>& columns) const;
  // The text-index parameters of the TEXT INDEX clause over the columns.
  void FillTextIndexDefinition(TNORVEXIndexDefinition& definition,
                               const std::vector<TNORVEXFieldDefinition>& columns) const;
  // The structure the cursor's CreateTable and AlterTable take: the table options, the text-index words and
  // sets, and copies of the definitions (the cursor normalises its copies).
  TNORVEXTableStructure BuildTableStructure() const;
  // The target table exists in the target cursor's database.
  bool TargetTableExists() const;
  // The column definitions of ALTER TABLE after the column changes; raises for unknown and duplicate columns.
  void ApplyColumnChanges(std::vector<TNORVEXFieldDefinition>& columns, uint16_t& highestFieldNum);
  // The primary-key changes of ALTER TABLE on the index definitions.
  void ApplyPrimaryKeyChanges(const std::vector<TNORVEXFieldDefinition>& columns, bool autoPrimaryIndex);
  // EXPORT (import false) or IMPORT: the field list and the cursor's transfer.
  void ExecuteTransferQuery(bool import);
  // The file of an EXPORT or IMPORT. On a server session a relative name inside the target table's database
  // directory; absolute names, ".." and symbolic links leading out of it are refused (11950).
  std::string GetTransferFileName() const;

  // Releases the result cursor and its database (deleting a temporary result table).
  void FreeResultCursor();
  // The WHERE verification again when the statement has parameters.
  void ReverifyConditions();
  void PlanFilterLines(const std::string& condition, const std::string& tail) const;
  // The WHERE walk: true when the node left the WHERE tree (to the scan or to a join, or freed).
  bool ReduceNextWhereExpressionToken(TNORVEXExprToken* node, TNORVEXExprToken* parent, bool noWhereJoins);
  bool PlaceWhereJoin(TNORVEXExprToken* node);
  void EvaluateNextWhereToken(bool firstPass, TNORVEXExprToken* node);
  // What a plan says of one WHERE condition on one table, made only when a plan is generated.
  struct TWherePlanTexts {
    TNORVEXExprToken* Condition;
    const TNORVEXSourceTable& Source;
    std::string Literal() const;
    std::string Table() const;
  };
  // A filter of the WHERE kept on the table: its cost counted, its plan lines written, activated.
  void KeepWhereFilter(TNORVEXCursor& cursor, int32_t handle, const TWherePlanTexts& texts);

  int32_t FStatementMark = -1;   // the parser's mark of this model's start
  bool FTextTaken = false;       // ParseTerm took the text before its ";"
  uint16_t FNextOutputOrder = 0;
};

}  // namespace norvex
