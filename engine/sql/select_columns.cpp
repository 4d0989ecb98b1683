/*
 * Turns one item of a SELECT list into a result field. ParseSelectColumnExpression reads the item
 * and its alias, stores the field in FResultFields and then picks one of four shapes: plain
 * column, aggregate call, expression over aggregates, or other expression. A lone aggregate goes
 * straight to SetupAggregateResultField. An expression over aggregates first goes through
 * CreateAggregateResultFields, which gives each call a hidden field, set up the same way, and
 * links the call to it. Along the way the query's own flags, such as FHasAggregateCalcs, are
 * raised.
 */
#include <cstring>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/sql/query_manager.h"

namespace norvex {

namespace {

constexpr TNORVEXParseOptions kSelectItem{pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates,
                                          pmAllowTableQualifier};
constexpr TNORVEXParseOptions kAlias{pmAllowTableQualifier};

// An aggregate operator without a case here falls to rcNone, so a new one needs its case or its
// column is set up with no calculation.
TNORVEXResultCalculation CalculationOf(TNORVEXExprOperator op) {
  switch (op) {
    case eoSUM:
      return rcSum;
    case eoRUNSUM:
      return rcRunSum;
    case eoMIN:
      return rcMin;
    case eoMAX:
      return rcMax;
    case eoAVG:
      return rcAvg;
    case eoSTDDEV:
      return rcStdDev;
    case eoCOUNT:
      return rcCount;
    case eoLIST:
      return rcList;
    default:
      return rcNone;
  }
}

}  // namespace

void TNORVEXQueryManager::ParseSelectColumnExpression() {
  TNORVEXExprParser& parser = Parser();
  TNORVEXExprVerifier& verifier = Verifier();
  auto column = std::make_unique<TNORVEXResultField>(this);
  parser.MarkExpression();
  TNORVEXExprTree tree = parser.ParseExpression1(kSelectItem);
  const std::string literal = parser.ExpressionAsString();
  // The alias comes before the item is classified: the aggregate set-up must see whether a name was given.
  if (parser.CheckTokenSymbol("AS") ||
      (parser.TokenIsSymbol() && !parser.CheckTokenSymbol("INTO") && !parser.CheckTokenSymbol("FROM"))) {
    // A bare name after the item is an alias too, as in "Qty Total". INTO and FROM are kept out of
    // that form because they open the next clause.
    if (parser.CheckTokenSymbol("AS")) parser.NextToken();
    TNORVEXExprTree alias = parser.ParseExpression8(kAlias);
    verifier.CheckFieldTokenType(alias.get());
    column->FResultName = alias->FFieldName;
    column->FAutoResultName = false;
    column->FResultExpressionTokens = std::move(alias);
  }
  // Taken before the moves below. The tree passes to the field and the field to FResultFields, but
  // neither object changes address, so top and item stay valid.
  TNORVEXExprToken* top = tree.get();
  // The trees here come straight from the parser, which makes no compare nodes (only filter copies hold them),
  // so the aggregate tests of the tree routines see every aggregate call of the item.
  column->FExpressionTokens = std::move(tree);
  TNORVEXResultField& item = *column;
  FResultFields.push_back(std::move(column));
  if (top->FTokenType == etFIELD) {
    item.FIsExpression = false;
    item.FExpressionLiteral = literal;
    item.FAliasName = top->FSourceAlias;
    item.SetFieldName(top->FFieldName);
  } else if (IsAggregateCall(top)) {
    SetupAggregateResultField(item, literal);
  } else if (ContainsAggregates(top)) {
    // SUM(Qty) / COUNT(ID) gets two hidden fields here, while this column keeps the whole tree,
    // its two calls now pointing at them.
    CreateAggregateResultFields(top);
    item.FIsExpression = true;
    item.FIsAggregateExpression = true;
    item.FExpressionLiteral = literal;
    FHasExpressions = true;
    FHasAggregateCalcs = true;
  } else {
    item.FIsExpression = true;
    item.FExpressionLiteral = literal;
    FHasExpressions = true;
  }
}

void TNORVEXQueryManager::SetupAggregateResultField(TNORVEXResultField& column, const std::string& literal) {
  TNORVEXExprToken* call = column.FExpressionTokens.get();
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (ContainsAggregates(argument)) Verifier().GeneralError(argument, "Invalid nesting of aggregate functions");
  column.FCalculationType = CalculationOf(call->FTokenOperator);
  column.FExpressionLiteral = literal;
  FHasAggregateCalcs = true;
  // Hidden fields come through here as well, so AVG(Qty) * 2 raises FHasAvgs just as a plain
  // AVG(Qty) does.
  if (column.FCalculationType == rcRunSum) FHasRunSums = true;
  if (column.FCalculationType == rcAvg) FHasAvgs = true;
  if (column.FCalculationType == rcStdDev) FHasStdDevs = true;
  if (column.FCalculationType == rcList) {
    NORVEX_STRING_ASSIGN_WARNING_OFF
    column.FListSeparator = ",";
    NORVEX_STRING_ASSIGN_WARNING_ON
    if (TNORVEXExprToken* separator = call->GetArgumentExpToken(1)) {
      // The separator is a constant expression: it is worked out once, here.
      Verifier().VerifyExpression(separator, false, false);
      Verifier().CheckStringTypes(separator, false);
      EvaluateExpressionToken(separator, nullptr, nullptr, static_cast<uint32_t>(FLocaleID), nullptr);
      // A NULL separator gives an empty string; the comma stays only when the call has no second
      // argument.
      column.FListSeparator = separator->FIsNull ? std::string() : std::string(separator->ValueText());
    }
  }
  if (argument != nullptr && argument->FTokenType == etFIELD) {
    column.FIsExpression = false;
    column.FAliasName = argument->FSourceAlias;
    column.FFieldName = argument->FFieldName;
    // Only an engine-made name gives way to the aggregate's own; a name written with AS stays.
    if (column.FAutoResultName) column.FResultName.clear();
  } else {
    column.FIsExpression = true;
    FHasExpressions = true;
  }
}

// Walks down from the top and stops at each aggregate call, so columns inside a call never reach
// the field check. SUM(Qty) / 2 passes; SUM(Qty) / Qty is refused at the second Qty.
void TNORVEXQueryManager::CreateAggregateResultFields(TNORVEXExprToken* tree) {
  if (tree == nullptr) return;
  if (IsAggregateCall(tree)) {
    // Checked on the written call: the copy below carries no positions.
    if (ContainsAggregates(tree->GetArgumentExpToken(0))) {
      Verifier().GeneralError(tree->GetArgumentExpToken(0), "Invalid nesting of aggregate functions");
    }
    auto hidden = std::make_unique<TNORVEXResultField>(this);
    hidden->FIsHidden = true;
    hidden->FExpressionTokens = CopyExpressionTokens(tree);
    hidden->FExpressionTokens->FLine = tree->FLine;
    hidden->FExpressionTokens->FColumn = tree->FColumn;
    TNORVEXResultField& column = *hidden;
    // Kept apart from FResultFields, whose positions ORDER BY numbers refer to: a hidden field in
    // that list would shift them.
    FHiddenResultFields.push_back(std::move(hidden));
    SetupAggregateResultField(column, BuildExpressionLiteral(tree));
    // A plain pointer into the hidden field, so that field must live as long as this tree is used.
    tree->FDataSource = &column;
    return;
  }
  if (tree->FTokenType == etFIELD) {
    Verifier().GeneralError(tree, "Invalid use of non-aggregated column in expression");
  }
  CreateAggregateResultFields(tree->FLeftExpToken);
  CreateAggregateResultFields(tree->FRightExpToken);
  for (int32_t i = 0; i < tree->ArgumentCount(); ++i) CreateAggregateResultFields(tree->GetArgumentExpToken(i));
}

}  // namespace norvex
