// The grammar of INSERT, UPDATE, DELETE and the transaction statements.
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/sql/grammar_words.h"
#include "engine/sql/query_manager.h"

namespace norvex {

namespace {

// Words that end a table reference instead of being its correlation name.
const char* const kInsertTargetEndWords[] = {"EXCLUSIVE", "VALUES", "SELECT", nullptr};
// SET ends the target too, so that "UPDATE t SET" does not read SET as the correlation name of t.
// An ordinary word there is taken as one: "UPDATE t a = 1" reads a as the name and then fails at
// "=" for want of SET.
const char* const kUpdateTargetEndWords[] = {"EXCLUSIVE", "SET", nullptr};
// FROM items of UPDATE and DELETE. FULL is one of them so that a full join is refused where it stands.
const char* const kChangeFromEndWords[] = {
    "EXCLUSIVE", "LEFT",  "RIGHT",          "INNER",          "JOIN",
    "WHERE",     "COMMIT", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS",
    "FULL",      nullptr,
};

// Used for INSERT column lists as well as for the left side of SET; a qualifier such as x.a may be
// written, but parameters are not enabled.
constexpr TNORVEXParseOptions kUpdateColumn{pmAllowTableQualifier};
// INSERT values do not enable a table qualifier, while UPDATE values do, because "SET a = u.b" may
// read from a table named in FROM.
constexpr TNORVEXParseOptions kInsertValue{pmAllowExtPredicates, pmAllowParameters};
constexpr TNORVEXParseOptions kUpdateValue{pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier};

}  // namespace

// ---- INSERT ----

void TNORVEXQueryManager::ParseInsertQuery() {
  TNORVEXExprParser& parser = Parser();
  FWantLiveResult = true;
  parser.ErrorIfNotSymbol("INTO");
  parser.NextToken();
  ParseSourceTable(kInsertTargetEndWords);
  // "(" directly followed by SELECT opens a parenthesised source, which must be closed after the SELECT.
  bool parenthesisedSelect = false;
  // Stays true when "(" opens a SELECT, so "INSERT INTO t (SELECT x FROM u)" still gets the "*"
  // field below.
  bool allColumns = true;
  if (parser.CheckToken('(')) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("SELECT")) {
      parenthesisedSelect = true;
    } else {
      allColumns = false;
      do {
        ParseUpdateColumnExpression();
      } while (parser.SkipToken(','));
      parser.ErrorIfNotSkipToken(')');
    }
  }
  // Without a column list one hand-built "*" field is stored. It takes the position of the current
  // token: in "INSERT INTO t VALUES (1, 'a')" that is column 15, where VALUES starts.
  if (allColumns) {
    auto field = std::make_unique<TNORVEXUpdateField>(this);
    NORVEX_STRING_ASSIGN_WARNING_OFF
    field->FFieldName = "*";
    field->FExpressionLiteral = "*";
    NORVEX_STRING_ASSIGN_WARNING_ON
    field->FExpressionTokens.reset(new TNORVEXExprToken);
    TNORVEXExprToken& token = *field->FExpressionTokens;
    token.FTokenType = etFIELD;
    token.FTokenOperator = eoFIELD;
    NORVEX_STRING_ASSIGN_WARNING_OFF
    token.FTokenLiteral = "*";
    token.FFieldName = "*";
    NORVEX_STRING_ASSIGN_WARNING_ON
    token.FLine = parser.FCurLine;
    token.FColumn = parser.GetCurColumn();
    token.FSourceObject = parser.FObjectContext;
    FUpdateFields.push_back(std::move(field));
  }
  if (!parenthesisedSelect && parser.CheckTokenSymbol("VALUES")) {
    parser.NextToken();
    parser.ErrorIfNotSkipToken('(');
    do {
      // Values are appended without comparing their number with the columns; the "*" field may
      // stand against several values.
      ParseUpdateValueExpression(kInsertValue);
    } while (parser.SkipToken(','));
    parser.ErrorIfNotSkipToken(')');
  } else {
    if (!parser.CheckTokenSymbol("SELECT")) parser.ExpectedExpressionError("VALUES or SELECT", false);
    auto select = std::make_unique<TNORVEXQueryManager>(FStatementManager);
    select->FWantLiveResult = true;
    select->FSubSelectType = stInsertSelect;
    // The raw pointer is taken before the move, because select gives up its object to AddSubQuery
    // and ParseNestedQuery still has to fill it.
    TNORVEXQueryManager* query = select.get();
    AddSubQuery(std::move(select));
    ParseNestedQuery(*query);
    if (parenthesisedSelect) parser.ErrorIfNotSkipToken(')');
  }
  // Read only after the nested SELECT and its closing parenthesis, so a COMMIT clause sets the
  // interval and flush of the INSERT and not those of the SELECT.
  ParseInsertExtensions();
  ParseTerm();
}

void TNORVEXQueryManager::ParseInsertExtensions() { ParseCommitInterval(); }

void TNORVEXQueryManager::ParseUpdateColumnExpression() {
  TNORVEXExprParser& parser = Parser();
  auto field = std::make_unique<TNORVEXUpdateField>(this);
  parser.MarkExpression();
  field->FExpressionTokens = parser.ParseExpression8(kUpdateColumn);
  // The check comes before the name and alias are copied from the root token, as both are
  // meaningful only for a column.
  Verifier().CheckFieldTokenType(field->FExpressionTokens.get());
  field->FExpressionLiteral = parser.ExpressionAsString();
  field->FFieldName = field->FExpressionTokens->FFieldName;
  field->FAliasName = field->FExpressionTokens->FSourceAlias;
  FUpdateFields.push_back(std::move(field));
}

void TNORVEXQueryManager::ParseUpdateValueExpression(TNORVEXParseOptions options) {
  TNORVEXExprParser& parser = Parser();
  auto value = std::make_unique<TNORVEXUpdateValue>(this);
  parser.MarkExpression();
  value->FExpressionTokens = parser.ParseExpression1(options);
  value->FExpressionLiteral = parser.ExpressionAsString();
  FUpdateValues.push_back(std::move(value));
}

// Does nothing unless COMMIT is the current token. It takes INTERVAL n, FLUSH, or INTERVAL n
// followed by FLUSH; INTERVAL after FLUSH is not read here, and COMMIT on its own is an error.
void TNORVEXQueryManager::ParseCommitInterval() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("COMMIT")) return;
  parser.NextToken();
  if (parser.CheckTokenSymbol("INTERVAL")) {
    parser.NextToken();
    FCommitInterval = ReadInteger(parser, "Integer");
    FCommitIntervalSet = true;
    parser.NextToken();
  } else if (!parser.CheckTokenSymbol("FLUSH")) {
    parser.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
  // A separate test and not an else branch, so that FLUSH is also found after an interval.
  if (parser.CheckTokenSymbol("FLUSH")) {
    FCommitFlush = true;
    parser.NextToken();
  }
}

// ---- UPDATE ----

void TNORVEXQueryManager::ParseUpdateQuery() {
  TNORVEXExprParser& parser = Parser();
  FWantLiveResult = true;
  // The target is kept because the first FROM item must name it again and may still make it
  // exclusive.
  TNORVEXSourceTable* target = ParseSourceTable(kUpdateTargetEndWords);
  parser.ErrorIfNotSymbol("SET");
  parser.NextToken();
  do {
    ParseUpdateColumnExpression();
    parser.ErrorIfNotSkipToken('=');
    ParseUpdateValueExpression(kUpdateValue);
  } while (parser.SkipToken(','));
  if (parser.CheckTokenSymbol("FROM")) {
    parser.NextToken();
    ParseUpdateTargetReference(*target);
    while (parser.SkipToken(',')) {
      // Each item after the first comma is a further table, so the result counts as joined even
      // without a JOIN word.
      FJoinedResult = true;
      ParseTableReference(kChangeFromEndWords);
    }
  }
  ParseWhere();
  ParseUpdateExtensions();
  ParseTerm();
}

void TNORVEXQueryManager::ParseUpdateTargetReference(TNORVEXSourceTable& target) {
  TNORVEXExprParser& parser = Parser();
  // The position is saved before any parenthesis is skipped, so "FROM (u" is reported at the "("
  // and quotes "(u".
  const int32_t line = parser.FCurLine;
  const int32_t column = parser.GetCurColumn();
  parser.MarkExpression();
  int32_t openParentheses = 0;
  while (parser.SkipToken('(')) ++openParentheses;
  // The item names the target again: same table (path and extension aside), no new source table.
  TNORVEXSourceTable written(this);
  // A local object used only to split the written name into its parts. Only FTableName is
  // compared, so "db/T.dat" matches the target t.
  written.SetTableName(ParseTableName());
  if (OSCompareFileNames(written.FTableName, target.FTableName) != 0) {
    Verifier().GeneralError(line, column,
                            "Expected UPDATE table name but instead found " + parser.ExpressionAsString());
  }
  bool aliasWritten = false;
  if (parser.CheckTokenSymbol("AS")) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table correlation name", false);
    aliasWritten = true;
  } else if (parser.TokenIsSymbol() && !IsEndWord(parser, kChangeFromEndWords)) {
    aliasWritten = true;
  }
  if (aliasWritten) {
    // The name must equal the target's, which is the table name if none was given: "UPDATE t SET a
    // = 1 FROM t x" is refused. Leaving it out is accepted even when the target has one.
    if (OSCompareFileNames(parser.TokenAsString(), target.FAliasName) != 0) {
      parser.ExpectedExpressionError("UPDATE table correlation name", false);
    }
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("EXCLUSIVE")) {
    // Only ever switched on here, so EXCLUSIVE counts whether it stands after UPDATE or in FROM.
    target.FExclusive = true;
    parser.NextToken();
  }
  // The parentheses counted above are handed on, as their closing ones may come only after the
  // joins.
  ParseReferenceJoins(openParentheses);
}

void TNORVEXQueryManager::ParseUpdateExtensions() {
  // The order is fixed: with the join switches written first, COMMIT would be left over for
  // ParseTerm to refuse.
  ParseCommitInterval();
  ParseJoinSwitches();
}

// ---- DELETE ----

void TNORVEXQueryManager::ParseDeleteQuery() {
  TNORVEXExprParser& parser = Parser();
  FWantLiveResult = true;
  parser.ErrorIfNotSymbol("FROM");
  parser.NextToken();
  // Unlike in UPDATE, FROM is required and its first item is parsed like the others, becoming
  // source table 1.
  ParseTableReference(kChangeFromEndWords);
  while (parser.SkipToken(',')) {
    FJoinedResult = true;
    ParseTableReference(kChangeFromEndWords);
  }
  ParseWhere();
  ParseDeleteExtensions();
  ParseTerm();
}

void TNORVEXQueryManager::ParseDeleteExtensions() {
  ParseCommitInterval();
  ParseJoinSwitches();
}

// ---- Transactions ----

void TNORVEXQueryManager::ParseStartTransaction() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckTokenSymbol("WITH")) {
    parser.NextToken();
    // The list is created only when WITH is written, so a null pointer means that no tables were
    // named. An existing list is emptied to keep old names out.
    if (FTransactionTables == nullptr) {
      FTransactionTables = std::make_unique<TNORVEXStringList>();
    } else {
      FTransactionTables->Clear();
    }
    do {
      FTransactionTables->Add(ParseTableName());
    } while (parser.SkipToken(','));
  }
  ParseTerm();
}

void TNORVEXQueryManager::ParseRollbackTransaction() {
  TNORVEXExprParser& parser = Parser();
  // WORK is a filler word that sets nothing.
  if (parser.CheckTokenSymbol("WORK")) parser.NextToken();
  ParseTerm();
}

void TNORVEXQueryManager::ParseCommitTransaction() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckTokenSymbol("WORK")) parser.NextToken();
  // FLUSH is looked for only after WORK, so "COMMIT FLUSH WORK" stops at WORK.
  if (parser.CheckTokenSymbol("FLUSH")) {
    FCommitFlush = true;
    parser.NextToken();
  }
  ParseTerm();
}

}  // namespace norvex
