/*
 * Reads a SELECT statement from the token after the word SELECT and fills the query model from it,
 * clause by clause. The methods share one parser and its current token: each takes what belongs to
 * its clause and stops on the first token that does not, so the order of calls in ParseSelectQuery
 * is the order in which clauses may be written. UNION, INTERSECT and EXCEPT create further models
 * of the same class, which read their own text through the same parser and belong to the model
 * that met the operator.
 */
#include <cstring>

#include "engine/foundation/number_text.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/sql/grammar_words.h"
#include "engine/sql/query_manager.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// Words that end a table reference of a SELECT's FROM list instead of being its correlation name. FULL is one
// of them so that a full join is refused where it stands rather than read as an alias.
const char* const kFromListEndWords[] = {
    "EXCLUSIVE", "LEFT",   "RIGHT",    "INNER",          "JOIN",  "WHERE",
    "ORDER",     "GROUP",  "HAVING",   "TOP",            "RANGE", "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE",     "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "UNION", "INTERSECT",
    "EXCEPT",    "FULL",   nullptr,
};
// The same inside the SELECT of an INSERT, where COMMIT may follow.
const char* const kInsertSelectEndWords[] = {
    "EXCLUSIVE", "LEFT",   "RIGHT",    "INNER",          "JOIN",  "WHERE",
    "ORDER",     "GROUP",  "HAVING",   "TOP",            "RANGE", "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE",     "JOINOPTIMIZECOSTS", "NOWHEREJOINS", "UNION", "INTERSECT",
    "EXCEPT",    "FULL",   "COMMIT",   nullptr,
};
// After JOIN u only EXCLUSIVE and ON end the reference; another unquoted word, LEFT or WHERE
// included, is taken as the alias.
const char* const kJoinTableEndWords[] = {"EXCLUSIVE", "ON", nullptr};

constexpr TNORVEXParseOptions kNameItem{pmAllowTableQualifier};
constexpr TNORVEXParseOptions kJoinCondition{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};
constexpr TNORVEXParseOptions kWhereCondition{pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects,
                                              pmAllowTableQualifier};
// HAVING takes aggregates but leaves out parameters and sub-selects, so HAVING x = ? fails at the
// question mark.
constexpr TNORVEXParseOptions kHavingCondition{pmAllowAggregates, pmAllowExtPredicates, pmAllowTableQualifier};

}  // namespace

// Expects the parser on the token after SELECT. A merge partner returns before the merge loop and
// the end-of-statement check, and a sub-select skips that check, because the text after them
// belongs to the enclosing statement.
void TNORVEXQueryManager::ParseSelectQuery() {
  TNORVEXExprParser& parser = Parser();
  // SELECT @@IDENTITY has no column list or FROM clause, so it goes straight to the
  // end-of-statement check.
  if (parser.CheckToken('@')) {
    parser.NextToken();
    parser.ErrorIfNotSkipToken('@');
    parser.ErrorIfNotSymbol("IDENTITY");
    parser.NextToken();
    FIdentityOnly = true;
    ParseTerm();
    return;
  }
  if (parser.CheckTokenSymbol("ALL")) parser.NextToken();
  if (parser.CheckTokenSymbol("DISTINCT")) {
    FDistinctResult = true;
    parser.NextToken();
  }
  do {
    ParseSelectColumnExpression();
  } while (parser.SkipToken(','));
  // A lone, unqualified star means all columns. COUNT(*) also stores * as its field name but has a
  // calculation type, and a table qualifier would fill the alias, so both are tested.
  if (FResultFields.size() == 1) {
    const TNORVEXResultField& only = *FResultFields.front();
    FSelectAllColumns = !only.FIsExpression && only.FCalculationType == rcNone && only.FFieldName == "*" &&
                        only.FAliasName.empty();
  }
  if (parser.CheckTokenSymbol("INTO")) ParseInto();
  parser.ErrorIfNotSymbol("FROM");
  parser.NextToken();
  ParseFromList();
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  if (!IsMergePartner()) ParseOrderBy();
  ParseSelectExtensions();
  // The parenthesis closes before merge operators are looked for, which lets (SELECT a FROM t)
  // UNION ALL (SELECT b FROM u) go on after the first one.
  if (FUsingParentheses) parser.ErrorIfNotSkipToken(')');
  if (IsMergePartner()) return;
  // An explicit ORDER BY before UNION rules out a merge, and UNION is then reported as unexpected.
  // The automatic order of a sub-select is not in the text and does not block it.
  if (!FOrderedResult || FAutoOrderedResult) {
    size_t partners = FMergeQueries.size();
    ParseMerge();
    if (FMergeQueries.size() > partners) {
      // ORDER BY and extensions after the last partner belong to the merged result, that is to this model.
      ParseOrderBy();
      // A partner skips ORDER BY but reads extensions itself: in UNION SELECT a FROM u TOP 5 the
      // TOP stays with the partner, while in ORDER BY 1 TOP 5 it is read here.
      ParseSelectExtensions();
    }
  }
  if (FSubSelectType == stNone) ParseTerm();
}

void TNORVEXQueryManager::ParseInto() {
  TNORVEXExprParser& parser = Parser();
  // Sub-selects and merge partners are refused while the parser still stands on INTO, so the error
  // points at that word.
  if (this != FStatementManager->GetQueryManager()) parser.InvalidExpressionError(false);
  parser.NextToken();
  FResultTableName = ParseTableName();
  FWantLiveResult = false;
}

// Returns db\t as one string with its backslash; dividing it into database and table is left to
// SetTableName.
std::string TNORVEXQueryManager::ParseTableName() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name", false);
  std::string name = parser.TokenAsString();
  parser.NextToken();
  if (parser.CheckToken('\\')) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name", false);
    name += '\\';
    name += parser.TokenAsString();
    parser.NextToken();
  }
  return name;
}

// ---- FROM list and JOIN clauses ----

void TNORVEXQueryManager::ParseFromList() {
  TNORVEXExprParser& parser = Parser();
  const char* const* endWords = FSubSelectType == stInsertSelect ? kInsertSelectEndWords : kFromListEndWords;
  ParseTableReference(endWords);
  while (parser.SkipToken(',')) {
    FJoinedResult = true;
    ParseTableReference(endWords);
  }
}

void TNORVEXQueryManager::ParseTableReference(const char* const* endWords) {
  TNORVEXExprParser& parser = Parser();
  // Opening parentheses are counted, not handled by recursion. For ((t JOIN u ON ...) JOIN w ON
  // ...) the count starts at 2, drops to 1 after the first condition and to 0 after the second.
  int32_t openParentheses = 0;
  while (parser.SkipToken('(')) ++openParentheses;
  ParseSourceTable(endWords);
  ParseReferenceJoins(openParentheses);
}

void TNORVEXQueryManager::ParseReferenceJoins(int32_t openParentheses) {
  TNORVEXExprParser& parser = Parser();
  if (IsJoinWord(parser)) {
    ParseJoins(openParentheses);
  } else {
    while (openParentheses > 0 && parser.SkipToken(')')) --openParentheses;
  }
  // Full outer joins are not supported: FULL is refused after every table reference, joined or not.
  if (parser.CheckTokenSymbol("FULL")) parser.InvalidExpressionError(false);
  if (openParentheses > 0) parser.ExpectedTokenError(')');
}

TNORVEXSourceTable* TNORVEXQueryManager::ParseSourceTable(const char* const* endWords) {
  TNORVEXExprParser& parser = Parser();
  // Taken before ParseTableName moves on, so the position marks the start of the name.
  const int32_t line = parser.FCurLine;
  const int32_t column = parser.GetCurColumn();
  std::string name = ParseTableName();
  auto table = std::make_unique<TNORVEXSourceTable>(this);
  table->FLine = line;
  table->FColumn = column;
  table->FOutputOrder = ++FNextOutputOrder;
  // Must come before the alias is read: without a correlation name, FAliasName keeps what is set
  // here, such as t for FROM t.
  table->SetTableName(name);
  if (parser.CheckTokenSymbol("AS")) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table correlation name", false);
    table->FAliasName = parser.TokenAsString();
    parser.NextToken();
  } else if (parser.TokenIsSymbol() && !IsEndWord(parser, endWords)) {
    table->FAliasName = parser.TokenAsString();
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("EXCLUSIVE")) {
    table->FExclusive = true;
    parser.NextToken();
  }
  // Runs before the table enters the list, so it is not compared with itself. Names differing only
  // in case clash: FROM t, T is refused.
  CheckForDuplicateSourceTable(table->FAliasName, nullptr);
  FSourceTables.push_back(std::move(table));
  // The list owns the table through a unique_ptr, so the pointer, which a join keeps as its
  // target, stays valid when the list grows.
  return FSourceTables.back().get();
}

// Each pass reads one join with its condition and then closes parentheses. The joins form a flat
// list in written order; how they were bracketed is not recorded.
void TNORVEXQueryManager::ParseJoins(int32_t& openParentheses) {
  TNORVEXExprParser& parser = Parser();
  while (IsJoinWord(parser)) {
    TNORVEXJoinType joinType = jtInner;
    if (parser.CheckTokenSymbol("INNER")) {
      parser.NextToken();
    } else if (parser.CheckTokenSymbol("LEFT") || parser.CheckTokenSymbol("RIGHT")) {
      joinType = parser.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
      parser.NextToken();
      if (parser.CheckTokenSymbol("OUTER")) parser.NextToken();
    }
    parser.ErrorIfNotSymbol("JOIN");
    parser.NextToken();
    FJoinedResult = true;
    TNORVEXSourceTable* target = ParseSourceTable(kJoinTableEndWords);
    parser.ErrorIfNotSymbol("ON");
    parser.NextToken();
    auto join = std::make_unique<TNORVEXJoinExpression>(this);
    join->FJoinType = joinType;
    join->FTargetTable = target;
    join->FJoinTokens = ParseJoinExpression();
    FJoinExpressions.push_back(std::move(join));
    while (openParentheses > 0 && parser.SkipToken(')')) --openParentheses;
  }
}

// ---- Merge operators ----

void TNORVEXQueryManager::ParseMerge() {
  TNORVEXExprParser& parser = Parser();
  // Partners are gathered from left to right with no precedence between operators: t UNION u
  // INTERSECT ALL w gives the first model two partners, of types mtUnion and mtIntersectAll.
  for (;;) {
    TNORVEXMergeType distinctType;
    TNORVEXMergeType allType;
    if (parser.CheckTokenSymbol("UNION")) {
      distinctType = mtUnion;
      allType = mtUnionAll;
    } else if (parser.CheckTokenSymbol("INTERSECT")) {
      distinctType = mtIntersect;
      allType = mtIntersectAll;
    } else if (parser.CheckTokenSymbol("EXCEPT")) {
      distinctType = mtExcept;
      allType = mtExceptAll;
    } else {
      return;
    }
    parser.NextToken();
    auto partner = std::make_unique<TNORVEXQueryManager>(FStatementManager);
    partner->FWantLiveResult = true;
    partner->FMergeType = distinctType;
    if (parser.CheckTokenSymbol("ALL")) {
      partner->FMergeType = allType;
      parser.NextToken();
    } else if (parser.CheckTokenSymbol("DISTINCT")) {
      parser.NextToken();
    }
    TNORVEXQueryManager* query = partner.get();
    AddMergeQuery(std::move(partner));
    ParseNestedQuery(*query);
  }
}

void TNORVEXQueryManager::ParseNestedQuery(TNORVEXQueryManager& query) {
  TNORVEXExprParser& parser = Parser();
  // Sub-selects are attached to the model in FObjectContext, so it must name the nested query
  // while that one is parsed. It is put back on failure too, since the parser is used again after
  // an error.
  TNORVEXBaseObject* objectContext = parser.FObjectContext;
  parser.FObjectContext = &query;
  try {
    query.ParseQuery(this);
  } catch (...) {
    parser.FObjectContext = objectContext;
    throw;
  }
  parser.FObjectContext = objectContext;
}

// ---- WHERE, GROUP BY, HAVING, ORDER BY ----

void TNORVEXQueryManager::ParseWhere() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("WHERE")) return;
  parser.NextToken();
  FHasWhereExpression = true;
  FWhereExpressionTokens = ParseWhereExpression(true);
}

TNORVEXExprTree TNORVEXQueryManager::ParseWhereExpression(bool withSubSelects) {
  return Parser().ParseExpression1(withSubSelects ? kWhereCondition : kJoinCondition);
}

TNORVEXExprTree TNORVEXQueryManager::ParseJoinExpression() { return Parser().ParseExpression1(kJoinCondition); }

TNORVEXExprTree TNORVEXQueryManager::ParseHavingExpression() { return Parser().ParseExpression1(kHavingCondition); }

void TNORVEXQueryManager::ParseGroupBy() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("GROUP")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("BY");
  parser.NextToken();
  do {
    ParseGroupByFieldExpression();
  } while (parser.SkipToken(','));
  FGroupedResult = true;
}

void TNORVEXQueryManager::ParseHaving() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("HAVING")) return;
  parser.NextToken();
  FHasHavingExpression = true;
  FHavingResult = true;
  FHavingExpressionTokens = ParseHavingExpression();
}

void TNORVEXQueryManager::ParseOrderBy() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckTokenSymbol("ORDER")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("BY");
    parser.NextToken();
    do {
      ParseOrderByFieldExpression();
    } while (parser.SkipToken(','));
    FOrderedResult = true;
    if (parser.CheckTokenSymbol("NOCASE")) {
      FOrderByCaseInsensitive = true;
      parser.NextToken();
    }
    return;
  }
  // The second test matters after merge partners, when this method runs again for the same
  // sub-select: the automatic item must not be added twice.
  if (FSubSelectType != stSubSelect || FAutoOrderedResult) return;
  // A sub-select in a condition is ordered on its first column.
  FOrderedResult = true;
  FAutoOrderedResult = true;
  FOrderByCaseInsensitive = false;
  auto item = std::make_unique<TNORVEXOrderByField>(this);
  NORVEX_STRING_ASSIGN_WARNING_OFF
  item->FExpressionLiteral = "1";
  NORVEX_STRING_ASSIGN_WARNING_ON
  item->FFieldNum = 1;
  // Builds by hand the tree for the number 1, a four-byte integer constant. The size is set before
  // the bytes are copied in.
  item->FExpressionTokens.reset(new TNORVEXExprToken);
  TNORVEXExprToken& one = *item->FExpressionTokens;
  one.FTokenType = etCONST;
  NORVEX_STRING_ASSIGN_WARNING_OFF
  one.FTokenLiteral = "1";
  NORVEX_STRING_ASSIGN_WARNING_ON
  one.FDataType = NORVEX_INTEGER;
  one.SetDataSize(4);
  const int32_t value = 1;
  std::memcpy(one.Value(), &value, 4);
  FOrderByFields.push_back(std::move(item));
}

// For a column the two names are filled and fieldNum is left alone; for a number it is the other
// way round. A negative number becomes 0.
TNORVEXExprTree TNORVEXQueryManager::ParseColumnOrNumber(std::string& fieldName, std::string& aliasName,
                                                         uint16_t& fieldNum) {
  TNORVEXExprParser& parser = Parser();
  TNORVEXExprVerifier& verifier = Verifier();
  TNORVEXExprTree tree = parser.ParseExpression8(kNameItem);
  verifier.CheckFieldConstantTokenType(tree.get());
  if (tree->FTokenType == etFIELD) {
    fieldName = tree->FFieldName;
    aliasName = tree->FSourceAlias;
  } else {
    verifier.CheckIntegerTypes(tree.get(), false);
    // Held in 64 bits so that the limit applies before narrowing: 70000 becomes 65535, where a
    // plain cast to 16 bits would give 4464.
    int64_t value = 0;
    if (tree->DataSize() == 8) {
      std::memcpy(&value, tree->Value(), 8);
    } else {
      int32_t value32 = 0;
      std::memcpy(&value32, tree->Value(), 4);
      value = value32;
    }
    // A number beyond every possible column keeps a number beyond every column, never a wrapped one.
    fieldNum = static_cast<uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
  }
  return tree;
}

void TNORVEXQueryManager::ParseGroupByFieldExpression() {
  TNORVEXExprParser& parser = Parser();
  auto item = std::make_unique<TNORVEXGroupByField>(this);
  parser.MarkExpression();
  item->FExpressionTokens = ParseColumnOrNumber(item->FFieldName, item->FAliasName, item->FFieldNum);
  item->FExpressionLiteral = parser.ExpressionAsString();
  FGroupByFields.push_back(std::move(item));
}

void TNORVEXQueryManager::ParseOrderByFieldExpression() {
  TNORVEXExprParser& parser = Parser();
  auto item = std::make_unique<TNORVEXOrderByField>(this);
  parser.MarkExpression();
  item->FExpressionTokens = ParseColumnOrNumber(item->FFieldName, item->FAliasName, item->FFieldNum);
  if (parser.CheckTokenSymbol("ASC") || parser.CheckTokenSymbol("ASCENDING")) {
    parser.NextToken();
  } else if (parser.CheckTokenSymbol("DESC") || parser.CheckTokenSymbol("DESCENDING")) {
    item->FDescending = true;
    parser.NextToken();
  }
  // Taken after the direction word, so the literal of ORDER BY 1 DESC is "1 DESC".
  item->FExpressionLiteral = parser.ExpressionAsString();
  FOrderByFields.push_back(std::move(item));
}

// ---- Extensions ----

void TNORVEXQueryManager::ParseSelectExtensions() {
  // The order is fixed: LOCALE CODE 0 TOP 5 fails at TOP, because ParseTop has already run.
  ParseTop();
  ParseLocale();
  ParseEncrypted();
  ParseJoinSwitches();
}

void TNORVEXQueryManager::ParseJoinSwitches() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    FNoJoinOptimizations = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
    FJoinOptimizeCosts = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("NOWHEREJOINS")) {
    FNoWhereJoins = true;
    parser.NextToken();
  }
}

void TNORVEXQueryManager::ParseTop() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("TOP")) return;
  parser.NextToken();
  FTopRows = ReadInteger(parser, "Integer");
  parser.NextToken();
}

void TNORVEXQueryManager::ParseLocale() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("LOCALE")) return;
  parser.NextToken();
  if (parser.CheckTokenSymbol("CODE")) {
    parser.NextToken();
    int32_t code = 0;
    if (!parser.CheckToken(NORVEX_TOKEN_INTEGER) || !TryTextToInt32(parser.TokenLiteralString(), code) ||
        !TNORVEXEngineManager::IsValidLocale(static_cast<uint32_t>(code))) {
      parser.ExpectedExpressionError("locale code", false);
    }
    FLocaleID = code;
  } else {
    if (!parser.TokenIsSymbol() || !FStatementManager->IsValidLocaleConstant(parser.TokenAsString())) {
      parser.ExpectedExpressionError("locale constant", false);
    }
    FLocaleID = static_cast<int32_t>(FStatementManager->ConvertLocaleConstantToID(parser.TokenAsString()));
  }
  // 0 is a valid locale code, so the number alone cannot tell whether a LOCALE clause was given.
  FLocaleIDSet = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseEncrypted() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("ENCRYPTED")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("WITH");
  parser.NextToken();
  if (!parser.TokenIsString()) parser.ExpectedExpressionError("String", false);
  FEncryptionPassword = parser.TokenAsString();
  FEncryptionLiteral = parser.TokenLiteralString();
  FEncryptionLine = parser.FCurLine;
  FEncryptionColumn = parser.GetCurColumn();
  // An empty password counts as given but does not turn encryption on, so FEncryptedSet and
  // FEncrypted can differ.
  FEncrypted = !FEncryptionPassword.empty();
  FEncryptedSet = true;
  parser.NextToken();
}

bool IsJoinWord(const TNORVEXExprParser& parser) {
  return parser.CheckTokenSymbol("JOIN") || parser.CheckTokenSymbol("INNER") || parser.CheckTokenSymbol("LEFT") ||
         parser.CheckTokenSymbol("RIGHT");
}

// The list must end with nullptr. Quoted or bracketed names do not match, so [WHERE] can still be
// a table or an alias.
bool IsEndWord(const TNORVEXExprParser& parser, const char* const* words) {
  for (; *words != nullptr; ++words) {
    if (parser.CheckTokenSymbol(*words)) return true;
  }
  return false;
}

// Does not advance the parser; the caller does. The conversion is limited to 32 bits, so
// 2147483648 is refused whatever max is. In TOP -1 the minus is a token of its own and already
// fails the first test.
int32_t ReadInteger(TNORVEXExprParser& parser, const char* expected, int64_t max) {
  int32_t value = 0;
  if (!parser.CheckToken(NORVEX_TOKEN_INTEGER) || !TryTextToInt32(parser.TokenLiteralString(), value) ||
      value < 0 || value > max) {
    parser.ExpectedExpressionError(expected, false);
  }
  return value;
}

}  // namespace norvex
