/*
 * Turns the token stream of a shared SQL parser into the model of one statement. ParseQuery works
 * in three steps: the leading keywords fix FQueryType, the grammar of that kind reads the rest,
 * and the source text is kept in FStatementText. Sub-selects are further models of the same class,
 * made by CreateSubQuery, filled by ParseSubQuery and owned by the model around them. They share
 * the parser and verifier with it, so ParseQuery puts the outer error contexts and statement mark
 * back after each nested model.
 */
#include "engine/sql/query_manager.h"

#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {

// The words offered in the error when no leading keyword matches; a kind added to the recogniser
// must be added here by hand.
const char kStatementWords[] =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
    "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

// Two-word kinds whose second word is TABLE.
struct TTableKind {
  const char* Word;
  uint8_t Kind;
};
// CREATE and DROP are not here because their second word may also name an index. A new row also
// needs a case in ParseStatement, or its kind falls through to ParseTerm, which accepts only the
// end of the statement.
const TTableKind kTableKinds[] = {
    {"ALTER", NORVEX_SQL_ALTER_TABLE},       {"EMPTY", NORVEX_SQL_EMPTY_TABLE},
    {"OPTIMIZE", NORVEX_SQL_OPTIMIZE_TABLE}, {"EXPORT", NORVEX_SQL_EXPORT_TABLE},
    {"IMPORT", NORVEX_SQL_IMPORT_TABLE},     {"VERIFY", NORVEX_SQL_VERIFY_TABLE},
    {"REPAIR", NORVEX_SQL_REPAIR_TABLE},     {"UPGRADE", NORVEX_SQL_UPGRADE_TABLE},
    {"RENAME", NORVEX_SQL_RENAME_TABLE},
};

std::string UpperText(std::string text) {
  // The cast reads a character above 127 as 128 to 255, not as a negative number where char is
  // signed.
  for (char& c : text) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return text;
}

}  // namespace

TNORVEXQueryManager::TNORVEXQueryManager(TNORVEXStatementOwner* owner)
    : FStatementManager(owner), FStopWords(std::make_unique<TNORVEXStringList>()) {}

// The result cursor goes first, while the source tables still exist: a live result's cursor is the
// master table's own.
TNORVEXQueryManager::~TNORVEXQueryManager() {
  // The order in which a model lets go of what it holds: the sub-selects and merge partners last, after every
  // tree that may still name them.
  FreeResultCursor();
  FFields.reset();
  FTransactionTables.reset();
  FStopWords.reset();
  FSourceTables.clear();
  FExtraTables.clear();
  FLastSmallestTable.clear();
  FJoinExpressions.clear();
  FResultFields.clear();
  FHiddenResultFields.clear();
  FUpdateFields.clear();
  FUpdateValues.clear();
  FCreateFields.clear();
  FCreateIndexes.clear();
  FCreateTextIndex.reset();
  FFieldDefinitions.reset();
  FIndexDefinitions.reset();
  FOrderByFields.clear();
  FGroupByFields.clear();
  FWhereExpressionTokens.reset();
  FHavingExpressionTokens.reset();
  FScanExpressionTokens.reset();
  FTempScanExpressionTokens.reset();
  FSubQueries.clear();
  FMergeQueries.clear();
}

void TNORVEXQueryManager::AddSubQuery(std::unique_ptr<TNORVEXQueryManager> query) {
  FSubQueries.push_back(std::move(query));
}

void TNORVEXQueryManager::AddMergeQuery(std::unique_ptr<TNORVEXQueryManager> query) {
  FMergeQueries.push_back(std::move(query));
}

TNORVEXSourceTable* TNORVEXQueryManager::GetMasterSourceTable() const {
  return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
}

void TNORVEXQueryManager::CheckForDuplicateSourceTable(const std::string& alias, const TNORVEXSourceTable* table) {
  for (const auto& existing : FSourceTables) {
    // The table being checked may already stand in the list and must not count as its own
    // duplicate.
    if (existing.get() == table) continue;
    if (OSCompareFileNames(existing->FAliasName, alias) == 0) {
      Verifier().GeneralError(existing->FLine, existing->FColumn, "Duplicate table or table correlation name " + alias);
    }
  }
}

// ---- One statement ----

void TNORVEXQueryManager::ParseQuery(TNORVEXQueryManager* callingQuery) {
  if (FIsOpen) return;
  // Set before recognition, which allows nothing but a SELECT once there is a parent.
  FParentQuery = callingQuery;
  TNORVEXExprParser& parser = Parser();
  TNORVEXExprVerifier& verifier = Verifier();
  // A model inside another statement shares the parser: the enclosing statement's context and start mark are
  // given back when this one is read, and also when it fails.
  const bool nested = this != FStatementManager->GetQueryManager();
  const std::string parserContext = parser.FErrorContext;
  const std::string verifierContext = verifier.FErrorContext;
  const int32_t outerMark = parser.StatementMark();
  auto restore = [&] {
    if (!nested) return;
    parser.FErrorContext = parserContext;
    verifier.FErrorContext = verifierContext;
    parser.RestoreStatementMark(outerMark);
  };
  try {
    FTextTaken = false;
    RecognizeStatementKind();
    ParseStatement();
    // Without a ";" the text is still to be taken, up to where the grammar stopped. This must come
    // before restore(), which moves the mark back to the enclosing statement.
    if (!FTextTaken) {
      parser.RestoreStatementMark(FStatementMark);
      FStatementText = parser.StatementAsString();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TNORVEXQueryManager::ParseStatement() {
  switch (FQueryType) {
    case NORVEX_SQL_SELECT: return ParseSelectQuery();
    case NORVEX_SQL_INSERT: return ParseInsertQuery();
    case NORVEX_SQL_UPDATE: return ParseUpdateQuery();
    case NORVEX_SQL_DELETE: return ParseDeleteQuery();
    case NORVEX_SQL_CREATE_TABLE: return ParseCreateTableQuery();
    case NORVEX_SQL_ALTER_TABLE: return ParseAlterTableQuery();
    case NORVEX_SQL_EMPTY_TABLE: return ParseEmptyTableQuery();
    case NORVEX_SQL_OPTIMIZE_TABLE: return ParseOptimizeTableQuery();
    case NORVEX_SQL_EXPORT_TABLE: return ParseExportTableQuery();
    case NORVEX_SQL_IMPORT_TABLE: return ParseImportTableQuery();
    case NORVEX_SQL_VERIFY_TABLE: return ParseVerifyTableQuery();
    case NORVEX_SQL_REPAIR_TABLE: return ParseRepairTableQuery();
    case NORVEX_SQL_UPGRADE_TABLE: return ParseUpgradeTableQuery();
    case NORVEX_SQL_DROP_TABLE: return ParseDropTableQuery();
    case NORVEX_SQL_RENAME_TABLE: return ParseRenameTableQuery();
    case NORVEX_SQL_CREATE_INDEX: return ParseCreateIndexQuery();
    case NORVEX_SQL_DROP_INDEX: return ParseDropIndexQuery();
    case NORVEX_SQL_START_TRANSACTION: return ParseStartTransaction();
    case NORVEX_SQL_ROLLBACK: return ParseRollbackTransaction();
    case NORVEX_SQL_COMMIT: return ParseCommitTransaction();
    default: return ParseTerm();
  }
}

void TNORVEXQueryManager::RecognizeStatementKind() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckToken('(')) {
    parser.NextToken();
    // Marked after the "(", so that the parenthesis stays out of both the statement's text and its
    // error context.
    parser.MarkStatement();
    parser.MarkExpression();
    FUsingParentheses = true;
    parser.ErrorIfNotSymbol("SELECT");
    FQueryType = NORVEX_SQL_SELECT;
  } else {
    parser.MarkStatement();
    parser.MarkExpression();
    if (parser.CheckTokenSymbol("SELECT")) {
      FQueryType = NORVEX_SQL_SELECT;
    } else if (FParentQuery != nullptr) {
      // A merge partner or the SELECT of another statement: nothing but a SELECT may stand here.
      parser.ExpectedExpressionError("SELECT", false);
    } else if (parser.CheckTokenSymbol("INSERT")) {
      FQueryType = NORVEX_SQL_INSERT;
    } else if (parser.CheckTokenSymbol("UPDATE")) {
      FQueryType = NORVEX_SQL_UPDATE;
    } else if (parser.CheckTokenSymbol("DELETE")) {
      FQueryType = NORVEX_SQL_DELETE;
    } else if (parser.CheckTokenSymbol("ROLLBACK")) {
      FQueryType = NORVEX_SQL_ROLLBACK;
    } else if (parser.CheckTokenSymbol("COMMIT")) {
      FQueryType = NORVEX_SQL_COMMIT;
    } else if (parser.CheckTokenSymbol("CREATE")) {
      parser.NextToken();
      if (parser.CheckTokenSymbol("TABLE")) {
        FQueryType = NORVEX_SQL_CREATE_TABLE;
      } else if (parser.CheckTokenSymbol("INDEX")) {
        FQueryType = NORVEX_SQL_CREATE_INDEX;
      } else if (parser.CheckTokenSymbol("UNIQUE")) {
        // Only the first word after CREATE is read here: for CREATE UNIQUE INDEX the NextToken at
        // the end consumes UNIQUE, and ParseCreateIndexQuery starts at INDEX.
        FQueryType = NORVEX_SQL_CREATE_INDEX;
        FUniqueIndex = true;
      } else if (parser.CheckTokenSymbol("NOCASE")) {
        FQueryType = NORVEX_SQL_CREATE_INDEX;
        FNoCaseIndex = true;
      } else {
        parser.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
      }
    } else if (parser.CheckTokenSymbol("DROP")) {
      parser.NextToken();
      if (parser.CheckTokenSymbol("TABLE")) {
        FQueryType = NORVEX_SQL_DROP_TABLE;
      } else if (parser.CheckTokenSymbol("INDEX")) {
        FQueryType = NORVEX_SQL_DROP_INDEX;
      } else {
        parser.ExpectedExpressionError("TABLE or INDEX", false);
      }
    } else if (parser.CheckTokenSymbol("START")) {
      parser.NextToken();
      parser.ErrorIfNotSymbol("TRANSACTION");
      FQueryType = NORVEX_SQL_START_TRANSACTION;
    } else {
      for (const TTableKind& entry : kTableKinds) {
        if (!parser.CheckTokenSymbol(entry.Word)) continue;
        parser.NextToken();
        parser.ErrorIfNotSymbol("TABLE");
        FQueryType = entry.Kind;
        break;
      }
      // Zero means that no row matched. The test relies on FQueryType still having its initial 0,
      // so a model is to be parsed only once.
      if (FQueryType == 0) parser.ExpectedExpressionError(kStatementWords, false);
    }
  }
  parser.NextToken();
  // Kept in the model because a nested statement sets the parser's mark for itself.
  FStatementMark = parser.StatementMark();
  // The expression mark stands at the first keyword, so "create table" gives the context "CREATE
  // TABLE SQL statement". Parser and verifier both get it, so that errors from either name the
  // statement.
  std::string context = UpperText(parser.ExpressionAsString()) + " SQL statement";
  parser.FErrorContext = context;
  Verifier().FErrorContext = context;
}

void TNORVEXQueryManager::ParseTerm() {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckToken(';')) {
    // The statement's text ends before its terminator, so a statement reads alike with and without one.
    parser.RestoreStatementMark(FStatementMark);
    // Taken while the ";" is still the current token; the flag then stops ParseQuery from taking a
    // longer text that includes it.
    FStatementText = parser.StatementAsString();
    FTextTaken = true;
    parser.NextToken();
  }
  // At most one ";" is consumed, so "COMMIT; COMMIT" fails at the second COMMIT.
  if (!parser.CheckToken(NORVEX_TOKEN_END)) parser.ExpectedExpressionError("end of statement", false);
}

// ---- Hooks of the shared parser ----

void TNORVEXSqlStatementHooks::AddConstantParameter(TNORVEXExprToken* parameter) { FOwner.AddParameter(parameter); }

// Makes an empty model and hands it to the enclosing one, so the returned pointer is not the
// caller's to free. Its tokens are read later, by ParseSubQuery.
TNORVEXBaseObject* TNORVEXSqlStatementHooks::CreateSubQuery(TNORVEXBaseObject* context) {
  auto* contextQuery = dynamic_cast<TNORVEXQueryManager*>(context);
  // The cast gives null for a null context as well as for another kind of object; both fall back
  // to the statement's outermost model.
  if (contextQuery == nullptr) contextQuery = FOwner.GetQueryManager();
  auto query = std::make_unique<TNORVEXQueryManager>(&FOwner);
  query->FWantLiveResult = true;
  query->FSubSelectType = stSubSelect;
  // Fetched before the move below, which leaves query empty.
  TNORVEXQueryManager* result = query.get();
  contextQuery->AddSubQuery(std::move(query));
  return result;
}

// The first argument must be a model made by CreateSubQuery, as the static_cast does not check it.
// The calling model becomes its FParentQuery, so a sub-select that does not begin with SELECT is
// refused.
std::string TNORVEXSqlStatementHooks::ParseSubQuery(TNORVEXBaseObject* subQuery, TNORVEXBaseObject* callingQuery) {
  auto* query = static_cast<TNORVEXQueryManager*>(subQuery);
  auto* calling = dynamic_cast<TNORVEXQueryManager*>(callingQuery);
  if (calling == nullptr) calling = FOwner.GetQueryManager();
  query->ParseQuery(calling);
  return query->FStatementText;
}

}  // namespace norvex
