// Preparation of aggregates, GROUP BY, HAVING and DISTINCT: aggregate columns typed and bound, the checks
// between columns, the group and distinct items resolved to result columns, HAVING brought onto the result
// columns, and the auxiliary fields and indexes that grouping and duplicate removal add to the result table.
#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"

namespace norvex {

namespace {

// Checks the aggregate, grouping, DISTINCT and HAVING parts of a statement and describes what its
// result table needs to carry them out. Aggregate calls are typed first, then calls inside larger
// expressions become references to result fields. HAVING takes three steps that must keep their
// order: its source columns are resolved, its aggregates are swapped for result columns, and a
// second pass types the tree on result columns. FResultFields is the state these steps share; the
// auxiliary fields and indexes are derived from it and from the group items. Code after a
// GeneralError call counts on it not returning.
constexpr size_t kMaxItems = 1024;
constexpr size_t kMaxGroupIndexColumns = 127;  // the primary index copies them and appends the record ID
// Cap on the sizes recorded for an aggregate's argument and result, and the size given to a string
// result whose own size is 0 or 1.
constexpr uint16_t kMaxExpressionSize = 513;
constexpr size_t kMaxResultFields = 1024;

// A column is an aggregate in two ways: it computes one itself, as SUM(Salary) does, or it is an
// expression over aggregates such as SUM(Salary) / COUNT(*), whose calls are worked out in hidden
// columns.
bool IsAggregateColumn(const TNORVEXResultField& column) {
  return column.FCalculationType != rcNone || column.FIsAggregateExpression;
}

// The arguments belong to the tree: they are freed before the node forgets them.
void FreeArguments(TNORVEXExprToken* token) {
  for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
    TNORVEXExprToken* argument = token->GetArgumentExpToken(i);
    FreeExpressionTokens(argument);
  }
  // Without this reset a later walk over the tree would follow pointers to freed nodes.
  token->SetArgumentCount(0);
}

// Every aggregate call of an expression over aggregates becomes a reference to its hidden column's result
// field (types kept from the verified call, arguments freed).
void ReplaceAggregateCalls(TNORVEXExprToken* tree) {
  if (tree == nullptr) return;
  if (IsAggregateCall(tree)) {
    const auto* hidden = dynamic_cast<const TNORVEXResultField*>(tree->FDataSource);
    // A call that carries no hidden column stays as it is, and its arguments are not searched.
    if (hidden == nullptr) return;
    FreeArguments(tree);
    tree->FTokenType = etFIELD;
    tree->FTokenOperator = eoNOTDEFINED;
    tree->FFieldName = hidden->FResultName;
    tree->FFieldNumber = hidden->FResultNum;
    tree->FSourceAlias.clear();
    tree->FDataSource = nullptr;
    return;
  }
  // In SUM(Salary) / COUNT(*) the division stays and its two operands turn into field references,
  // which leaves one division of two stored results.
  ReplaceAggregateCalls(tree->FLeftExpToken);
  ReplaceAggregateCalls(tree->FRightExpToken);
  for (int32_t i = 0; i < tree->ArgumentCount(); ++i) ReplaceAggregateCalls(tree->GetArgumentExpToken(i));
}

}  // namespace

// Fills two sets of type data: FDataType and its companions describe the value read,
// FResultDataType and its companions the value produced. COUNT(Name) thus has a string as input
// and the type of the count as result. Code that uses the column must pick the right set; HAVING
// takes the result set.
void TNORVEXQueryManager::VerifyAggregateResultField(TNORVEXResultField& column) {
  TNORVEXExprVerifier& verifier = Verifier();
  TNORVEXExprToken* call = column.FExpressionTokens.get();
  verifier.VerifyExpression(call, false, true);
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument != nullptr && argument->FTokenType == etFIELD && argument->FFieldName == "*") {
    // COUNT(*) counts the first field of its table, which is never blank to it.
    column.FCountAll = true;
    TNORVEXSourceTable* table = FindSourceTable(argument->FSourceAlias);
    if (table == nullptr) verifier.ExpectedTokenTypesError(argument, {etFIELD});
    uint16_t number = 0;
    column.FFieldName = table->FindFirstFieldName(number);
    column.FFieldNum = number;
    column.FSourceTable = table;
    column.FAliasName = table->FAliasName;
    const TNORVEXFieldDefinition& field = table->FCursor->GetPhysicalFieldDefinitionByPos(number);
    column.FDataType = field.DataType;
    column.FSubType = field.SubType;
    column.FDataSize = field.DataSize;
    column.FDataDecimals = field.DataDecimals;
  } else if (argument != nullptr) {
    column.FDataType = argument->FDataType;
    column.FSubType = argument->FSubType;
    // The minimum is taken in 32 bits before narrowing. A size of 70000 becomes 513, while a plain
    // cast to uint16_t would wrap it to 4464.
    column.FDataSize = static_cast<uint16_t>(std::min<int32_t>(argument->DataSize(), kMaxExpressionSize));
    column.FDataDecimals = argument->FDataDecimals;
  }
  column.FResultDataType = call->FDataType;
  column.FResultSubType = call->FSubType;
  column.FResultDataSize = static_cast<uint16_t>(std::min<int32_t>(call->DataSize(), kMaxExpressionSize));
  column.FResultDataDecimals = call->FDataDecimals;
  // Set for a BLOB on either side and otherwise left alone, so a column cannot clear what an
  // earlier one found.
  if (column.FDataType == NORVEX_BLOB || column.FResultDataType == NORVEX_BLOB) FHasBlobFields = true;
  if (column.FResultDataType == NORVEX_STRING && column.FResultDataSize <= 1) column.FResultDataSize = kMaxExpressionSize;
}

void TNORVEXQueryManager::VerifyAggregateResultFields(TNORVEXExprToken* tree) { ReplaceAggregateCalls(tree); }

void TNORVEXQueryManager::VerifyResultFieldMixture() {
  TNORVEXExprVerifier& verifier = Verifier();
  // Columns without FIsAggregateExpression keep their call tree, which
  // FindResultAggregateFieldForExpression compares with the calls in HAVING.
  if (FHasAggregateCalcs) {
    for (const auto& column : FResultFields)
      if (column->FIsAggregateExpression) VerifyAggregateResultFields(column->FExpressionTokens.get());
  }
  // SELECT Dept, SUM(Salary) without GROUP BY is such a mixture. The error is placed at the first
  // aggregate column.
  if (FContainsCalcFields && FContainsNonCalcFields && !FGroupedResult) {
    for (const auto& column : FResultFields) {
      if (IsAggregateColumn(*column)) {
        verifier.GeneralError(column->FExpressionTokens.get(),
                              "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
      }
    }
  }
  if (FSubSelectType == stSubSelect) {
    // Hidden columns do not count: SUM(Salary) / COUNT(*) is one visible column, although its
    // calls have hidden columns of their own. The error points at the second visible column, the
    // first one too many.
    size_t visible = 0;
    for (const auto& column : FResultFields) {
      if (column->FIsHidden) continue;
      if (++visible == 2) {
        verifier.GeneralError(column->FExpressionTokens.get(),
                              "The number of columns in an IN sub-query cannot be more than 1");
      }
    }
  }
  VerifyMergeQueries();
}

void TNORVEXQueryManager::VerifyGroupByFields() {
  TNORVEXExprVerifier& verifier = Verifier();
  if (FGroupByFields.size() > kMaxItems) {
    verifier.GeneralError(FGroupByFields[kMaxItems]->FExpressionTokens.get(),
                          "Maximum number of GROUP BY columns (1024) exceeded");
  }
  // FFieldNum has to end up as the number of a result column, because AddGroupingIndexes copies it
  // into the index keys.
  for (const auto& item : FGroupByFields) {
    VerifyColumnReference(item->FExpressionTokens.get(), item->FFieldName, item->FAliasName, item->FFieldNum,
                          "GROUP BY");
  }
  // Without ORDER BY the primary index is the grouping index made unique by the record ID.
  if (!FOrderedResult && FGroupByFields.size() > kMaxGroupIndexColumns) {
    verifier.GeneralError(FGroupByFields[kMaxGroupIndexColumns]->FExpressionTokens.get(),
                          "Maximum number of GROUP BY columns (127) exceeded");
  }
}

void TNORVEXQueryManager::VerifyDistinctFields() {
  TNORVEXExprVerifier& verifier = Verifier();
  if (FResultFields.size() > kMaxItems) {
    verifier.GeneralError(FResultFields[kMaxItems]->FExpressionTokens.get(),
                          "Maximum number of DISTINCT columns (1024) exceeded");
  }
  // Hidden columns are checked too. For an aggregate, FDataType is the type of its argument, so
  // that is what must not be a BLOB.
  for (const auto& column : FResultFields) {
    if (column->FDataType == NORVEX_BLOB)
      verifier.GeneralError(column->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
  }
}

// ---- HAVING ----

bool TNORVEXQueryManager::VerifyHavingExpressionFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
  // Only the direct arguments of aggregates are source columns here; the rest are result columns, resolved
  // after the reduction.
  if (!IsAggregateCall(token->FUpperExpToken)) return true;
  // In SUM(Salary) > 50000 AND Dept <> 3, Salary has SUM as its parent and is resolved here. Dept
  // has the comparison as its parent, so the callback accepts it unchanged and the second pass
  // resolves it.
  return VerifyExpressionFieldData(client, token);
}

// Resolves a HAVING column against the result columns and gives the token the column's result
// type, since the condition is applied to computed values. The manager comes back through client,
// which must be the one passed to SetFieldCallback. False means that there is no such result
// column.
bool TNORVEXQueryManager::VerifyHavingExpressionResultFieldData(TNORVEXBaseObject* client, TNORVEXExprToken* token) {
  auto* query = static_cast<TNORVEXQueryManager*>(client);
  uint16_t number = 0;
  const TNORVEXResultField* column = query->FindResultField(true, token->FFieldName, number, token->FSourceAlias);
  if (column == nullptr) return false;
  token->FSourceAlias = column->FAliasName;
  token->FFieldNumber = number;
  token->FDataSource = nullptr;
  token->FDataType = column->FResultDataType;
  token->FSubType = column->FResultSubType;
  token->SetDataSize(column->FResultDataSize);
  token->FDataDecimals = column->FResultDataDecimals;
  return true;
}

namespace {

// The parent links that the HAVING field callback reads.
void LinkParents(TNORVEXExprToken* token, TNORVEXExprToken* parent) {
  if (token == nullptr) return;
  token->FUpperExpToken = parent;
  LinkParents(token->FLeftExpToken, token);
  LinkParents(token->FRightExpToken, token);
  for (int32_t i = 0; i < token->ArgumentCount(); ++i) LinkParents(token->GetArgumentExpToken(i), token);
}

}  // namespace

// Meant to run twice, with ReduceHavingExpression in between. The first pass types the arguments
// of aggregates while the calls are still in the tree. The second sees result columns in their
// place, and the check for a boolean condition waits for it because the remaining columns have no
// types before that.
void TNORVEXQueryManager::VerifyHavingExpression(bool resultColumns) {
  TNORVEXExprVerifier& verifier = Verifier();
  TNORVEXExprToken* tree = FHavingExpressionTokens.get();
  if (!resultColumns) {
    LinkParents(tree, nullptr);
    verifier.SetFieldCallback(this, VerifyHavingExpressionFieldData);
    verifier.VerifyExpression(tree, false, true);
    return;
  }
  verifier.SetFieldCallback(this, VerifyHavingExpressionResultFieldData);
  verifier.VerifyExpression(tree, true, false);
  verifier.CheckBooleanTypes(tree, false);
}

// Compares whole expression trees and returns the first match. Hidden columns take part, so HAVING
// may use a call that the select list has only inside a larger expression. The column stays owned
// by FResultFields; null means that none matches.
TNORVEXResultField* TNORVEXQueryManager::FindResultAggregateFieldForExpression(const TNORVEXExprToken* call) const {
  for (const auto& column : FResultFields) {
    if (column->FCalculationType == rcNone) continue;
    if (CompareExpressionTokens(column->FExpressionTokens.get(), call)) return column.get();
  }
  return nullptr;
}

// Rewrites aggregate nodes in place, so the pointers held by their parents stay valid. COUNT(*) >
// 22 keeps its comparison and its constant, and the call becomes a field reference to the COUNT(*)
// column.
void TNORVEXQueryManager::ReduceHavingExpression() {
  std::vector<TNORVEXExprToken*> pending{FHavingExpressionTokens.get()};
  while (!pending.empty()) {
    TNORVEXExprToken* token = pending.back();
    pending.pop_back();
    if (token == nullptr) continue;
    if (IsAggregateCall(token)) {
      // The lookup compares the arguments of the call, so it has to come before FreeArguments.
      const TNORVEXResultField* column = FindResultAggregateFieldForExpression(token);
      if (column == nullptr) Verifier().GeneralError(token, "Expression in HAVING clause not found in source columns");
      FreeArguments(token);
      token->FTokenType = etFIELD;
      token->FTokenOperator = eoNOTDEFINED;
      token->FFieldName = column->FResultName;
      token->FSourceAlias.clear();
      token->FFieldNumber = column->FResultNum;
      token->FDataSource = nullptr;
      token->FDataType = column->FResultDataType;
      token->FSubType = column->FResultSubType;
      token->SetDataSize(column->FResultDataSize);
      token->FDataDecimals = column->FResultDataDecimals;
      continue;
    }
    pending.push_back(token->FLeftExpToken);
    pending.push_back(token->FRightExpToken);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) pending.push_back(token->GetArgumentExpToken(i));
  }
}

// ---- Result shape ----

bool TNORVEXQueryManager::CanReturnSimpleFunctionResult() {
  // Filters and grouping are not examined here. For MIN or MAX of a plain column,
  // FSimpleFunctionIndexPos names the index to use; for COUNT(*) it is left as it was, so it must
  // not be read then.
  if (!FSubQueries.empty() || FSourceTables.size() != 1 || FResultFields.size() != 1) return false;
  const TNORVEXResultField& column = *FResultFields.front();
  if (column.FCountAll) return true;
  if ((column.FCalculationType != rcMin && column.FCalculationType != rcMax) || column.FIsExpression) return false;
  const int16_t fields[1] = {static_cast<int16_t>(column.FFieldNum)};
  uint8_t position = 0;
  if (!GetMasterSourceTable()->FCursor->IndexAvailableForFields(1, fields, false, false, position)) return false;
  FSimpleFunctionIndexPos = position;
  return true;
}

// FCountIndexPositions runs parallel to FResultFields. For COUNT(*), COUNT(Name) it holds 0 and
// then the position of an index on Name; the first 0 is a filler, not a choice of index. After a
// false result the list may be partly filled and has no meaning.
bool TNORVEXQueryManager::CanCountFromIndexes() {
  if (!FSubQueries.empty() || FSourceTables.size() != 1 || FResultFields.empty()) return false;
  const TNORVEXCursor& cursor = *GetMasterSourceTable()->FCursor;
  FCountIndexPositions.assign(FResultFields.size(), 0);
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TNORVEXResultField& column = *FResultFields[i];
    if (column.FCountAll) continue;
    if (column.FCalculationType != rcCount || column.FIsExpression || column.FFieldNum == 0) return false;
    const int16_t fields[1] = {static_cast<int16_t>(column.FFieldNum)};
    if (!cursor.IndexAvailableForFields(1, fields, false, true, FCountIndexPositions[i])) return false;
  }
  return true;
}

void TNORVEXQueryManager::AddAuxiliaryResultFields(std::vector<TNORVEXFieldDefinition>& fields) {
  auto add = [&](const std::string& name, uint8_t type) {
    if (fields.size() >= kMaxResultFields) {
      Verifier().GeneralError(FResultFields.back()->FExpressionTokens.get(), "Maximum number of columns (1024) exceeded");
    }
    TNORVEXFieldDefinition field;
    // Numbers start at 1 and follow the fields already present. With three of them, an rcAvg
    // column gets Sys__Avg__Count4, and an rcStdDev column after it gets Sys__StdDev__Count5 and
    // Sys__StdDev__Sum6.
    field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
    field.FieldName = name + std::to_string(field.FieldNum);
    field.DataType = type;
    field.Hidden = true;
    fields.push_back(field);
    return field.FieldNum;
  };
  for (const auto& item : FResultFields) {
    TNORVEXResultField& column = *item;
    if (column.FCalculationType == rcAvg) {
      column.FCountNum = add("Sys__Avg__Count", NORVEX_INTEGER);
    } else if (column.FCalculationType == rcStdDev) {
      column.FCountNum = add("Sys__StdDev__Count", NORVEX_INTEGER);
      column.FSumNum = add("Sys__StdDev__Sum", NORVEX_FLOAT);
    }
  }
  // 0 can stand for "no mark" because field numbers start at 1. One mark field serves the whole
  // statement, however many INTERSECT steps it has.
  FIntersectMarkNum = 0;
  for (const auto& query : FMergeQueries) {
    if (query->FMergeType == mtIntersect || query->FMergeType == mtIntersectAll) {
      FIntersectMarkNum = add("Sys__Intersect__Mark", NORVEX_BOOLEAN);
      break;
    }
  }
  FResultFieldCount = static_cast<uint16_t>(fields.size());
}

// Slot 0 is the primary index and slot 1 a secondary one; the return value is the number of
// secondary indexes set up. Keys are appended at KeyFieldCount, so the definitions must come in
// empty. Grouping is tested first: a DISTINCT statement that also groups into several rows gets
// the GroupBy index and no Distinct one.
uint8_t TNORVEXQueryManager::AddGroupingIndexes(std::array<TNORVEXIndexDefinition, 32>& indexes) {
  TNORVEXIndexDefinition& primary = indexes[0];
  TNORVEXIndexDefinition& second = indexes[1];
  if (FGroupedResult && !FSingleRowResult) {
    second.IndexName = "GroupBy";
    for (const auto& item : FGroupByFields) {
      second.KeyFields[second.KeyFieldCount] = static_cast<int16_t>(item->FFieldNum);
      ++second.KeyFieldCount;
    }
    second.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
    if (!FOrderedResult) {
      // The groups come out in grouping order.
      primary = second;
      primary.IndexName.clear();
      // With group items on result fields 1 and 2, the secondary index has the keys 1, 2 and the
      // primary 1, 2, record ID.
      primary.KeyFields[primary.KeyFieldCount] = NORVEX_RECORD_ID_FIELD;
      ++primary.KeyFieldCount;
      primary.KeyUnique = true;
    }
    return 1;
  }
  if (FDistinctResult) {
    second.IndexName = "Distinct";
    // One hash key stands for the whole row, so the limit of 127 key columns does not concern
    // DISTINCT.
    second.KeyFields[0] = NORVEX_RECORD_HASH_FIELD;
    second.KeyFieldCount = 1;
    second.KeyCompressionType = NORVEX_KEY_COMPRESS_DUPLICATE;
    return 1;
  }
  return 0;
}

}  // namespace norvex
