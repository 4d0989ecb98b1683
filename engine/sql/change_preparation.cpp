// Preparation of INSERT, UPDATE and DELETE: the target and FROM tables opened, the joins and the WHERE brought
// into the form the row reading uses, the assigned columns resolved to fields of the target and the values
// type-checked against them.
#include <optional>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// On a server session: the right the statement's kind needs on the master's database.
void CheckServerRight(TNORVEXSourceTable& master, uint8_t kind) {
  TNORVEXSessionManager& session = master.FDatabaseManager->SessionManager();
  if (!session.GetIsServer()) return;
  // A kind for which no right is given passes without a check.
  if (std::optional<uint8_t> right = GetStatementKindRight(kind)) session.DoCheckRights(master.FDatabaseManager, *right);
}

// Fills an update field and its column token from a field of the master table.
void DescribeColumn(TNORVEXUpdateField& field, TNORVEXSourceTable& master, uint16_t number,
                    const TNORVEXFieldDefinition& definition) {
  // The same description goes into the field and into its token because both are read later:
  // VerifyUpdateValues checks values against the token, StoreUpdateValue converts by the field.
  // The token must exist already. Its line and column are left alone, so errors keep pointing at
  // the place in the statement.
  field.FSourceTable = &master;
  field.FAliasName = master.FAliasName;
  field.FFieldName = definition.FieldName;
  field.FExpressionLiteral = definition.FieldName;
  field.FFieldNum = number;
  field.FDataType = definition.DataType;
  field.FSubType = definition.SubType;
  field.FDataSize = definition.DataSize;
  field.FDataDecimals = definition.DataDecimals;
  TNORVEXExprToken& token = *field.FExpressionTokens;
  token.FTokenType = etFIELD;
  token.FTokenOperator = eoFIELD;
  token.FSourceAlias = master.FAliasName;
  token.FTokenLiteral = definition.FieldName;
  token.FFieldName = definition.FieldName;
  token.FFieldNumber = number;
  token.FDataSource = &master;
  token.FDataType = definition.DataType;
  token.FSubType = definition.SubType;
  token.SetDataSize(definition.DataSize);
  token.FDataDecimals = definition.DataDecimals;
}

}  // namespace

void TNORVEXQueryManager::PrepareInsertQuery() {
  OpenSourceTables();
  InitializeSourceRecordBuffers();
  CheckServerRight(*GetMasterSourceTable(), NORVEX_SQL_INSERT);
  // Must come before VerifyUpdateFields, which compares the number of columns with the number of
  // values: the values of INSERT ... SELECT exist only after this call.
  if (!FSubQueries.empty()) ProcessSubSelectUpdateValues();
  VerifyUpdateFields(true);
  VerifyUpdateValues(true);
  OpenExtraTables();
}

// The part UPDATE and DELETE share. It ends with the sources open, the joins ordered and the right
// checked, but with the conditions still unverified; the caller has to go on to
// VerifyChangeConditions.
void TNORVEXQueryManager::PrepareChangeSources() {
  OpenSourceTables();
  InitializeSourceRecordBuffers();
  SetupDefaultJoins();
  SetupJoinExpressions(true);
  FlipRightOuterJoins();
  // The WHERE is only reduced here; VerifyChangeConditions checks it after the rights and UPDATE's columns and
  // values, whose faults are reported first.
  if (FHasWhereExpression) ReduceWhereExpression(FNoWhereJoins);
  SortJoinOrders();
  SetJoinOrders();
  CheckServerRight(*GetMasterSourceTable(), FQueryType);
  ReduceDefaultJoins();
}

// Must follow PrepareChangeSources. The flag for the WHERE is tested again after ReduceJoins,
// since a statement written without a WHERE can have gained one from its joins.
void TNORVEXQueryManager::VerifyChangeConditions() {
  if (FHasWhereExpression) VerifyWhereExpression(true);
  if (FHasScanExpressions) VerifyScanExpression(true);
  if (FJoinedResult) {
    VerifyJoins(true);
    ReduceJoins();
    // The single-table parts that left inner joins are WHERE conditions now.
    if (FHasWhereExpression) ReduceWhereExpression(FNoWhereJoins);
  }
}

void TNORVEXQueryManager::PrepareUpdateQuery() {
  PrepareChangeSources();
  // The columns go first: the values are type-checked against the tokens filled in here.
  VerifyUpdateFields(false);
  VerifyUpdateValues(true);
  VerifyChangeConditions();
  OpenExtraTables();
}

void TNORVEXQueryManager::PrepareDeleteQuery() {
  PrepareChangeSources();
  VerifyChangeConditions();
  OpenExtraTables();
}

// Resolves each assigned column to the master table and replaces a "*" by the columns it stands
// for. The list can grow during the walk, hence the index instead of an iterator. The steps after
// a check rely on the verifier's error calls not returning.
void TNORVEXQueryManager::VerifyUpdateFields(bool isInsert) {
  TNORVEXExprVerifier& verifier = Verifier();
  TNORVEXSourceTable* master = GetMasterSourceTable();
  for (size_t i = 0; i < FUpdateFields.size();) {
    TNORVEXUpdateField& field = *FUpdateFields[i];
    TNORVEXExprToken* token = field.FExpressionTokens.get();
    uint16_t number = 0;
    if (field.FFieldName == "*") {
      if (!isInsert) verifier.ExpectedTokenTypesError(token, {etFIELD});
      TNORVEXSourceTable* table = FindSourceTableForField(field.FAliasName, field.FFieldName, number, false);
      if (table == nullptr) verifier.ExpectedTokenTypesError(token, {etFIELD});
      if (table != master) {
        verifier.GeneralError(token, "Only columns from the table being updated can be assigned a value");
      }
      // Saved now because the erase below destroys the field together with its token; neither may
      // be touched after it.
      const int32_t line = token->FLine;
      const int32_t column = token->FColumn;
      FUpdateFields.erase(FUpdateFields.begin() + static_cast<ptrdiff_t>(i));
      // Moves i past the inserted columns: a "*" at 0 that stands for four visible columns leaves
      // i at 4, so they are not resolved a second time.
      AddAllUpdateFields(*master, line, column, i);
      continue;
    }
    TNORVEXSourceTable* table = FindSourceTableForField(field.FAliasName, field.FFieldName, number, false);
    // Column numbers start at 1, so 0 means that no column was found.
    if (table == nullptr || number == 0) verifier.ExpectedTokenTypesError(token, {etFIELD});
    if (table != master) {
      verifier.GeneralError(token, "Only columns from the table being updated can be assigned a value");
    }
    DescribeColumn(field, *master, number, master->FCursor->GetPhysicalFieldDefinitionByName(field.FFieldName));
    ++i;
  }
  // An empty column list passes whatever the number of values. Otherwise three columns with two
  // values report the third column (index 2), and two columns with three values report the second
  // (index 1).
  if (FUpdateFields.size() != FUpdateValues.size() && !FUpdateFields.empty()) {
    // At the first column without a value, or at the last column when there are more values.
    const size_t at = FUpdateFields.size() > FUpdateValues.size() ? FUpdateValues.size() : FUpdateFields.size() - 1;
    verifier.GeneralError(FUpdateFields[at]->FExpressionTokens.get(),
                          "The number of columns must match match the number of values");
  }
  // Worked out after the "*" entries are expanded, so that BLOB columns they brought in count too.
  FHasBlobFields = false;
  for (const auto& field : FUpdateFields)
    if (field->FDataType == NORVEX_BLOB) FHasBlobFields = true;
}

// Inserts at position and advances it each time, which keeps the table's column order and leaves
// later entries behind the new ones. With A, B in the list, position 1 and the columns X, Y, the
// list becomes A, X, Y, B and position 3.
void TNORVEXQueryManager::AddAllUpdateFields(TNORVEXSourceTable& sourceTable, int32_t line, int32_t column,
                                             size_t& position) {
  TNORVEXCursor& cursor = *sourceTable.FCursor;
  const uint16_t count = cursor.GetPhysicalFieldCount();
  for (uint16_t number = 1; number <= count; ++number) {
    const TNORVEXFieldDefinition& definition = cursor.GetPhysicalFieldDefinitionByPos(number);
    // A hidden column must not be assigned through "*", nor does it count when columns and values
    // are compared.
    if (definition.Hidden) continue;
    auto field = std::make_unique<TNORVEXUpdateField>(this);
    field->FExpressionTokens.reset(new TNORVEXExprToken);
    DescribeColumn(*field, sourceTable, number, definition);
    field->FExpressionTokens->FSourceObject = this;
    // The new columns have no text of their own, so errors about them point at the "*".
    field->FExpressionTokens->FLine = line;
    field->FExpressionTokens->FColumn = column;
    FUpdateFields.insert(FUpdateFields.begin() + static_cast<ptrdiff_t>(position), std::move(field));
    ++position;
  }
}

// Pairs the value at i with the column at i and needs the column tokens VerifyUpdateFields has
// filled.
void TNORVEXQueryManager::VerifyUpdateValues(bool allowUnknownTypes) {
  TNORVEXExprVerifier& verifier = Verifier();
  const bool isInsert = FQueryType == NORVEX_SQL_INSERT;
  // The lengths differ here only when the column list is empty, and then nothing is checked.
  const size_t count = std::min(FUpdateFields.size(), FUpdateValues.size());
  for (size_t i = 0; i < count; ++i) {
    TNORVEXExprToken* column = FUpdateFields[i]->FExpressionTokens.get();
    TNORVEXExprToken* value = FUpdateValues[i]->FExpressionTokens.get();
    if (value == nullptr) continue;
    // Values built from a sub-select skip the verification, but their types are still checked
    // against the columns below.
    if (isInsert) {
      // INSERT values see no columns: a column reference stays untyped here and fails when it is evaluated.
      if (FSubQueries.empty()) {
        verifier.SetFieldCallback(nullptr, nullptr);
        verifier.VerifyExpression(value, false, allowUnknownTypes);
      }
    } else {
      // An UPDATE value may name columns of the statement's tables; the callback resolves them
      // through this query.
      verifier.SetFieldCallback(this, VerifyExpressionFieldData);
      verifier.VerifyExpression(value, false, allowUnknownTypes);
    }
    verifier.VerifyDateTimeLiteral(column, value);
    verifier.CheckArgumentTypes(column, value, allowUnknownTypes);
  }
}

// Turns each visible result column of the first sub-select into one value, in order, so the first
// pairs with the first assigned column. For SELECT ID + 100, Name a live result gives copies of
// the two expressions, to be computed from the source rows; otherwise the values are references to
// the two finished result columns, and the addition is not done again.
void TNORVEXQueryManager::ProcessSubSelectUpdateValues() {
  TNORVEXQueryManager& subSelect = *FSubQueries.front();
  for (const auto& result : subSelect.FResultFields) {
    if (result->FIsHidden) continue;
    auto value = std::make_unique<TNORVEXUpdateValue>(this);
    value->FExpressionLiteral = result->FExpressionLiteral;
    if (subSelect.FLiveResult) {
      value->FExpressionTokens = CopyExpressionTokens(result->FExpressionTokens.get());
    } else {
      // A reference to the column of the sub-select's result table.
      value->FExpressionTokens.reset(new TNORVEXExprToken);
      TNORVEXExprToken& token = *value->FExpressionTokens;
      token.FTokenType = etFIELD;
      token.FTokenOperator = eoFIELD;
      // The column belongs to the sub-select, not to this query.
      token.FSourceObject = &subSelect;
      token.FSourceAlias = result->FAliasName;
      token.FTokenLiteral = result->FResultName;
      token.FFieldName = result->FResultName;
      token.FFieldNumber = result->FResultNum;
      token.FDataType = result->FResultDataType;
      token.FSubType = result->FResultSubType;
      token.SetDataSize(result->FResultDataSize);
      token.FDataDecimals = result->FResultDataDecimals;
      // Lets an error about the value point at the expression as written in the SELECT list.
      if (const TNORVEXExprToken* written = result->FExpressionTokens.get()) {
        token.FLine = written->FLine;
        token.FColumn = written->FColumn;
      }
    }
    FUpdateValues.push_back(std::move(value));
  }
}

}  // namespace norvex
