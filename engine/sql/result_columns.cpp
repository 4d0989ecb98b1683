// The select list completed at preparation: "*" expanded, every column typed, numbered and named uniquely; the
// ORDER BY items resolved to result columns.
#include <stdexcept>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"

namespace norvex {

namespace {

// Completes a query's select list and ties column references to it. VerifyResultFields appends the
// hidden columns, replaces each star by the fields of its tables, types the columns and then
// numbers and names them from left to right. The order of these steps matters: types need the
// expanded list, and a unique name depends on the final names of the columns before it.
// VerifyOrderByFields must come afterwards, since it searches the finished columns and takes over
// their numbers. Errors are reported through the shared verifier at the token concerned.
constexpr size_t kMaxResultNameLength = 60;
// Also the limit for ORDER BY items. Both error texts spell out 1024, so they must change along
// with this value.
constexpr size_t kMaxColumns = 1024;
constexpr uint16_t kMaxExpressionSize = 513;

std::string LastCharacters(const std::string& text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// A null sourceName stands for an expression, which has no column name to build on. A sum over V
// becomes "Sum Of V", a sum over an expression "Sum Of Expr".
std::string DefaultResultName(const std::string* sourceName, TNORVEXResultCalculation calculation) {
  if (sourceName != nullptr) {
    switch (calculation) {
      case rcSum: return "Sum Of " + *sourceName;
      case rcRunSum: return "Running Sum Of " + *sourceName;
      case rcMin: return "Min Of " + *sourceName;
      case rcMax: return "Max Of " + *sourceName;
      case rcAvg: return "Average Of " + *sourceName;
      case rcStdDev: return "StdDev Of " + *sourceName;
      case rcCount: return "Count Of " + *sourceName;
      case rcList: return "List Of " + *sourceName;
      default: return *sourceName;
    }
  }
  switch (calculation) {
    case rcSum: return "Sum Of Expr";
    case rcRunSum: return "Running Sum Of Expr";
    case rcMin: return "Min Of Expr";
    case rcMax: return "Max Of Expr";
    case rcAvg: return "Average Of Expr";
    case rcStdDev: return "StdDev Of Expr";
    case rcCount: return "Count Of Expr";
    case rcList: return "List of Expr";
    default: return "Expression";
  }
}

// The calculation type keeps COUNT(*) out: it has a star too but stays a single column.
bool IsStarColumn(const TNORVEXResultField& column) {
  return !column.FIsExpression && column.FCalculationType == rcNone && column.FFieldName == "*";
}

}  // namespace

// The result never exceeds 60 characters, and the suffix is kept whole. A base of 60 characters
// with suffix 12 loses its first three, leaving 57 plus "_12".
std::string TNORVEXQueryManager::AppendUniqueFieldID(const std::string& base, int32_t suffix) {
  const std::string tail = '_' + std::to_string(suffix);
  if (base.size() + tail.size() <= kMaxResultNameLength) return base + tail;
  return LastCharacters(base, kMaxResultNameLength - tail.size()) + tail;
}

// Takes the given name, or a default one if it is empty, and adds numbers until it is free. The
// names of earlier columns are the ones that count, so callers must go through the list in order.
// Three columns called ID become ID, ID_1 and ID_2.
std::string TNORVEXQueryManager::GetUniqueResultName(const std::string* sourceName, const std::string& givenName,
                                                     const TNORVEXResultField* column,
                                                     TNORVEXResultCalculation calculation) const {
  std::string base = LastCharacters(givenName, kMaxResultNameLength);
  if (base.empty()) base = DefaultResultName(sourceName, calculation);
  std::string name = base;
  int32_t counter = 0;
  for (bool clash = true; clash;) {
    // These two names are refused even if no column bears them, so a column called RecordID comes
    // out as RecordID_1.
    clash = SameText(name, "RecordID") || SameText(name, "RecordHash");
    for (const auto& earlier : FResultFields) {
      // Stops at the column being named: its own old name is no clash, and later columns give way
      // when their turn comes.
      if (clash || earlier.get() == column) break;
      clash = SameText(earlier->FResultName, name);
    }
    // The number is added to base and not to the last attempt, which would give ID_1_2 instead of
    // ID_2.
    if (clash) name = AppendUniqueFieldID(base, ++counter);
  }
  return name;
}

// Returns the first match in list order and sets number from FResultNum, so the columns must be
// numbered already. If nothing matches, number is left alone.
TNORVEXResultField* TNORVEXQueryManager::FindResultField(bool aggregatesAllowed, const std::string& name,
                                                         uint16_t& number, const std::string& alias) const {
  for (const auto& column : FResultFields) {
    // Governs the match by source field name. With aggregates excluded, V does not find SUM(V),
    // yet an unqualified search for that column's result name does.
    const bool eligible = aggregatesAllowed || column->FCalculationType == rcNone;
    bool match = false;
    if (!alias.empty()) {
      match = eligible && OSCompareFileNames(column->FAliasName, alias) == 0 && SameText(column->FFieldName, name);
    } else {
      match = (eligible && SameText(column->FFieldName, name)) || SameText(column->FResultName, name);
    }
    if (match) {
      number = column->FResultNum;
      return column.get();
    }
  }
  return nullptr;
}

// Inserts one column for each visible field at position and moves position on, so a second table
// continues behind the first.
void TNORVEXQueryManager::AddAllResultFields(TNORVEXSourceTable& table, int32_t& position,
                                             const TNORVEXResultField& star) {
  TNORVEXCursor& cursor = *table.FCursor;
  const uint16_t count = cursor.GetPhysicalFieldCount();
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TNORVEXFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(pos);
    // Skipped fields still use up their position: with the second of three fields hidden, the new
    // columns get FFieldNum 1 and 3, which are physical positions.
    if (field.Hidden) continue;
    auto column = std::make_unique<TNORVEXResultField>(this);
    column->FSourceTable = &table;
    column->FAliasName = table.FAliasName;
    column->FFieldName = field.FieldName;
    column->FFieldNum = pos;
    column->FResultNum = static_cast<uint16_t>(position + 1);
    column->FExpressionLiteral = field.FieldName;
    column->FDataType = field.DataType;
    column->FSubType = field.SubType;
    column->FDataSize = field.DataSize;
    column->FDataDecimals = field.DataDecimals;
    auto token = std::make_unique<TNORVEXExprToken>();
    token->FTokenType = etFIELD;
    // Ties the name to this query, so that verification looks it up among this query's tables.
    token->FSourceObject = this;
    token->FSourceAlias = table.FAliasName;
    token->FFieldName = field.FieldName;
    // The new token takes the place of the star in the statement text, so errors about the column
    // point there.
    token->FLine = star.FExpressionTokens != nullptr ? star.FExpressionTokens->FLine : 0;
    token->FColumn = star.FExpressionTokens != nullptr ? star.FExpressionTokens->FColumn : 0;
    column->FExpressionTokens.reset(token.release());
    FResultFields.insert(FResultFields.begin() + position, std::move(column));
    ++position;
  }
}

void TNORVEXQueryManager::VerifyResultFields() {
  TNORVEXExprVerifier& verifier = Verifier();
  // 1. The hidden columns go behind the visible ones.
  for (auto& hidden : FHiddenResultFields) FResultFields.push_back(std::move(hidden));
  FHiddenResultFields.clear();
  // 2. "*" and "t.*" become the tables' visible fields, tables in the order they were written.
  for (size_t i = 0; i < FResultFields.size();) {
    TNORVEXResultField& column = *FResultFields[i];
    if (!IsStarColumn(column)) {
      ++i;
      continue;
    }
    // One name cannot serve the several columns a star may become, so a star with a name of its
    // own is an error.
    if (!column.FAutoResultName) {
      verifier.GeneralError(column.FExpressionTokens.get(), "Invalid use of column correlation name " + column.FResultName);
    }
    std::vector<TNORVEXSourceTable*> tables;
    if (!column.FAliasName.empty()) {
      TNORVEXSourceTable* table = FindSourceTable(column.FAliasName);
      if (table == nullptr) verifier.ExpectedTokenTypesError(column.FExpressionTokens.get(), {etFIELD});
      tables.push_back(table);
    } else {
      for (const auto& table : FSourceTables) tables.push_back(table.get());
      // FSourceTables need not be in written order, hence the sort by FOutputOrder. It sorts a
      // list of pointers and leaves the order of the source tables alone.
      std::stable_sort(tables.begin(), tables.end(), [](const TNORVEXSourceTable* a, const TNORVEXSourceTable* b) {
        return a->FOutputOrder < b->FOutputOrder;
      });
    }
    // Moved out before the erase, so that the star's tokens survive while AddAllResultFields reads
    // their line and column.
    std::unique_ptr<TNORVEXResultField> star = std::move(FResultFields[i]);
    FResultFields.erase(FResultFields.begin() + static_cast<ptrdiff_t>(i));
    int32_t position = static_cast<int32_t>(i);
    for (TNORVEXSourceTable* table : tables) AddAllResultFields(*table, position, *star);
    // Goes on behind the inserted columns, so these are not examined for stars again. If nothing
    // was inserted, i now points at the column that followed the star.
    i = static_cast<size_t>(position);
  }
  // 3. The result table's field slots.
  if (FResultFields.size() > kMaxColumns) {
    // Index 1024 is the 1025th column, the first one too many. Expanded and hidden columns count
    // as well.
    verifier.GeneralError(FResultFields[kMaxColumns]->FExpressionTokens.get(), "Maximum number of columns (1024) exceeded");
  }
  // 4. Types.
  verifier.SetFieldCallback(this, VerifyExpressionFieldData);
  for (const auto& item : FResultFields) {
    TNORVEXResultField& column = *item;
    TNORVEXExprToken* tree = column.FExpressionTokens.get();
    if (tree == nullptr) continue;
    if (column.FCalculationType != rcNone) {
      VerifyAggregateResultField(column);
      continue;
    }
    verifier.VerifyExpression(tree, false, true);
    column.FDataType = column.FResultDataType = tree->FDataType;
    column.FSubType = column.FResultSubType = tree->FSubType;
    // The minimum is taken in 32 bits before narrowing. A size of 70000 becomes 513, where a
    // direct cast would wrap it to 4464.
    const auto size = static_cast<uint16_t>(std::min<int32_t>(tree->DataSize(), kMaxExpressionSize));
    column.FDataSize = column.FResultDataSize = size;
    column.FDataDecimals = column.FResultDataDecimals = tree->FDataDecimals;
    if (column.FDataType == NORVEX_BLOB) {
      FHasBlobFields = true;
      if (column.FIsExpression) FHasBlobExpressions = true;
    } else if (column.FResultDataType == NORVEX_STRING) {
      // Just the result size is widened; FDataSize keeps the size of the expression. A string
      // expression of size 0 or 1 gets 513.
      if (column.FResultDataSize <= 1) column.FResultDataSize = kMaxExpressionSize;
    } else if (column.FResultDataType == NORVEX_BYTES || column.FResultDataType == NORVEX_VARBYTES) {
      // Tests the size in the tree, as the column's own copy is already capped at 513 and the
      // message concerns the real size.
      if (tree->DataSize() > 512) {
        verifier.GeneralError(tree, "Maximum field size (512) exceeded for column expression " + column.FExpressionLiteral);
      }
      if (column.FResultDataSize == 0) column.FResultDataSize = 512;
    } else if (column.FResultDataType == 0) {
      verifier.GeneralError(tree, "Invalid column expression");
    }
  }
  // 5. Numbers, sources and names, in list order.
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    TNORVEXResultField& column = *FResultFields[i];
    column.FResultNum = static_cast<uint16_t>(i + 1);
    TNORVEXExprToken* tree = column.FExpressionTokens.get();
    if (column.FCalculationType != rcNone) {
      FContainsCalcFields = true;
      // COUNT(*) has no argument to take a source from, so it leaves before the argument is read.
      // The star serves as its source name, giving "Count Of *" by default.
      if (column.FCountAll) {
        const std::string star = "*";
        column.FResultName = GetUniqueResultName(&star, column.FResultName, &column, column.FCalculationType);
        continue;
      }
      TNORVEXExprToken* argument = tree->GetArgumentExpToken(0);
      if (!column.FIsExpression) {
        // Verification bound the argument token, so the table and field are copied from there. For
        // SUM(V) the column gets the position of V in its table.
        column.FSourceTable = static_cast<TNORVEXSourceTable*>(argument->FDataSource);
        column.FFieldNum = argument->FFieldNumber;
        column.FAliasName = argument->FSourceAlias;
        column.FFieldName = argument->FFieldName;
        column.FResultName =
            GetUniqueResultName(&column.FFieldName, column.FResultName, &column, column.FCalculationType);
      } else {
        uint16_t number = 0;
        // With an empty field name allowed, this yields the table of the alias, or the master
        // table if there is no alias.
        column.FSourceTable = FindSourceTableForField(column.FAliasName, "", number, true);
        if (column.FSourceTable == nullptr) verifier.ExpectedTokenTypesError(tree, {etFIELD});
        column.FAliasName = column.FSourceTable->FAliasName;
        column.FResultName = GetUniqueResultName(nullptr, column.FResultName, &column, column.FCalculationType);
      }
      continue;
    }
    if (column.FIsAggregateExpression) FContainsCalcFields = true;
    if (!column.FIsExpression) {
      FContainsNonCalcFields = true;
      column.FSourceTable = static_cast<TNORVEXSourceTable*>(tree->FDataSource);
      column.FFieldNum = tree->FFieldNumber;
      column.FAliasName = tree->FSourceAlias;
      column.FFieldName = tree->FFieldName;
      column.FResultName = GetUniqueResultName(&column.FFieldName, column.FResultName, &column, rcNone);
    } else {
      // One column can set both flags: SUM(V) + ID holds an aggregate and also a field outside it.
      if (ContainsFieldsOutsideAggregates(tree)) FContainsNonCalcFields = true;
      // No table is accepted here, unlike for an aggregate over an expression, where it is an
      // error.
      column.FSourceTable = FindSourceTable(column.FAliasName);
      if (column.FSourceTable != nullptr) column.FAliasName = column.FSourceTable->FAliasName;
      column.FResultName = GetUniqueResultName(nullptr, column.FResultName, &column, rcNone);
    }
  }
  // 6 to 9. Aggregate expressions onto their hidden columns; the mixed-column, IN and merge checks.
  VerifyResultFieldMixture();
}

void TNORVEXQueryManager::VerifyOrderByFields() {
  TNORVEXExprVerifier& verifier = Verifier();
  if (FOrderByFields.size() > kMaxColumns) {
    verifier.GeneralError(FOrderByFields[kMaxColumns]->FExpressionTokens.get(),
                          "Maximum number of ORDER BY columns (1024) exceeded");
  }
  for (const auto& item : FOrderByFields) {
    // FFieldNum is passed by reference: a column given by name has its number filled in, and one
    // given by number has it checked.
    VerifyColumnReference(item->FExpressionTokens.get(), item->FFieldName, item->FAliasName, item->FFieldNum,
                          "ORDER BY");
  }
}

// Resolves one item of the named clause to a result column, by position or by name. BLOB columns
// are refused in both forms.
void TNORVEXQueryManager::VerifyColumnReference(TNORVEXExprToken* token, const std::string& fieldName,
                                                const std::string& aliasName, uint16_t& fieldNum,
                                                const std::string& clause) {
  TNORVEXExprVerifier& verifier = Verifier();
  const TNORVEXResultField* column = nullptr;
  if (token->FTokenType != etFIELD) {
    // Positions run from 1 to the number of columns. The check comes before the lookup, where 0
    // minus 1 would index outside the list.
    if (fieldNum < 1 || fieldNum > FResultFields.size()) verifier.ExpectedExpressionError(token, "column number");
    column = FResultFields[fieldNum - 1u].get();
    if (column->FDataType == NORVEX_BLOB) verifier.GeneralError(token, "Invalid " + clause + " BLOB column number");
  } else {
    uint16_t number = 0;
    // With false, an aggregate can be reached by its result name but not by the field it works on.
    column = FindResultField(false, fieldName, number, aliasName);
    if (column == nullptr) verifier.ExpectedExpressionError(token, "column name");
    if (column->FDataType == NORVEX_BLOB) verifier.GeneralError(token, "Invalid " + clause + " BLOB column name");
    fieldNum = number;
  }
}

}  // namespace norvex
