#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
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

  // ---- Result shape ----
  bool CanReturnLiveResult() const;
  bool CanReturnSingleRowResult() const;
  void CheckForLiveOrderBy();
  bool SameSourceTable(const TNORVEXSourceTable& table) const;
  bool HitMaxRows(int32_t rowCount) const;
  // Keeps the first FTopRows rows in the result's primary index order.
  void AddTopRow(uint8_t* recordBuffer);
  void AssignResultCursorParams();
  void CreateResultCursor();
  void SetupLiveMapping();

  // ---- Source tables ----
  void OpenSourceTables();
  void OpenExtraTables();
  void RefreshSourceTables();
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
  void PopulateResultRecord(uint8_t* recordBuffer);
  void EvaluateResultFields(uint8_t* recordBuffer);

  // ---- WHERE on the source tables ----
  void ResetAllSourceFilters();
  void VerifyWhereExpression(bool allowUnknownTypes);
  void ReduceWhereExpression(bool noWhereJoins);
  void GenerateWherePlan();
  void EvaluateWhereExpression(bool firstPass);
  void BuildWhereFilter(bool firstPass, TNORVEXExprToken* condition, TNORVEXSourceTable& table);
  void AddTempScanTokens(TNORVEXExprTree tree);

  // ---- Joins ----
  // The join tree of a statement over several tables, at preparation: default joins, JOIN clauses attached
  // (verified, errors at the condition), the WHERE condition to the scan, default joins made redundant
  // removed, each join's condition placed on its target.
  void PrepareJoins();
  void SetupDefaultJoins();
  void SetupJoinExpressions(bool allowUnknownTypes);
  void VerifyJoinExpression(TNORVEXExprToken* tree, bool allowUnknownTypes);
  void ReduceDefaultJoins();
  void PlaceJoinConditions();
  // Re-rooting: every right outer join read as a left outer join from its target; FlipJoins makes a table the
  // root of its tree, FlipJoin moves it in FSourceTables. Bounded by the table count (11950 on a cycle).
  void FlipRightOuterJoins();
  void FlipJoins(TNORVEXJoinType joinType, TNORVEXSourceTable* table, size_t depth);
  void FlipJoin(TNORVEXSourceTable* parent, TNORVEXSourceTable* table, bool move);
  void SetJoinOrders();
  // The source of the first join of the type that targets the table (tables and joins in list order).
  TNORVEXSourceTable* GetParentTable(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const;
  // Walking up from the table through inner parents, some table has a parent of the type.
  bool IsTargetOfOuterJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const;
  // The join's condition, or one of a join below its target, compares a field of the table.
  bool DependsUpon(const TNORVEXJoin& join, const TNORVEXSourceTable* table, size_t depth);
  [[noreturn]] void JoinOptimizationError();
  // Some join other than the given one, with a type, targets the table.
  bool IsTargetOfJoin(const TNORVEXJoin* join, const TNORVEXSourceTable* table) const;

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
  // The statement's callbacks as the cursor operations report to them.
  void SteppedProgress(const std::string& step, uint16_t percentDone);
  void DataLost(uint8_t cause, const std::string& contextInfo, bool& continueWork, bool& stopAsking);
  void Log(const std::string& logMessage);

  // ---- Field callbacks (client: the model) ----
  static bool VerifyExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  static bool VerifyWhereExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token);
  static bool EvaluateExpressionFieldData(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token);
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
  uint8_t FOrderByIndexPos = 0;
  bool FOrderByContainsExpressions = false;
  TNORVEXOwnedList<TNORVEXOrderByField> FOrderByFields;
  bool FOrderByCaseInsensitive = false;
  bool FGroupedResult = false;
  TNORVEXOwnedList<TNORVEXGroupByField> FGroupByFields;
  bool FSingleRowResult = false;
  bool FSimpleFunctionResult = false;
  uint8_t FSimpleFunctionIndexPos = 0;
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

  int32_t FStatementMark = -1;   // the parser's mark of this model's start
  bool FTextTaken = false;       // ParseTerm took the text before its ";"
  uint16_t FNextOutputOrder = 0;
};

}  // namespace norvex
