// The grammar of the table and index statements: CREATE and ALTER TABLE, CREATE and DROP INDEX, and the table
// maintenance statements.
#include <cstring>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/grammar_words.h"
#include "engine/sql/query_manager.h"

namespace norvex {

namespace {

// Words that end the column definitions of CREATE TABLE (the token ")" does too).
const char* const kColumnListEndWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE",    "NOCASE", "TEXT",
                                           "DESCRIPTION", "BLOB",  "LOCALE",    "ENCRYPTED", "USER", nullptr};
// Words that start a primary-key clause.
const char* const kPrimaryKeyWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", nullptr};
// Words after REDEFINE's column (and type) that are no new column name. PRIMARY and UNIQUE belong here too:
// a column's own key clause is refused in ALTER TABLE rather than read as a new name.
const char* const kRedefineEndWords[] = {
    "AT",     "DESCRIPTION", "NOT",    "NULLABLE", "DEFAULT", "MIN",      "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",   "COMPRESS", "TEXT",   "STOP",    "SPACE",    "INCLUDE", "INDEX",
    "BLOB",   "LOCALE",      "ENCRYPTED", "USER",  "LAST",    "NOBACKUP", "PRIMARY", "UNIQUE",
    nullptr,
};
// Values of DEFAULT, MIN and MAX that are words.
const char* const kValidityWords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID",
                                      "TRUE",         "FALSE",        nullptr};

// Default parse options, passed to each expression and data type that this grammar parses.
constexpr TNORVEXParseOptions kNoModifiers{};
// The error text in ParseFields spells this number out as well, so the two must change together.
constexpr int kMaxTransferColumns = 1024;

// The text of an evaluated string expression (empty when NULL).
std::string EvaluatedText(TNORVEXExprToken& tree) {
  // The tree is evaluated while the statement is still being parsed, with null passed for the
  // objects and the callback, so there is no row to read columns from. Callers must have verified
  // the tree first, as ParseCreateStopWordsExpression does.
  EvaluateExpressionToken(&tree, nullptr, nullptr, 0, nullptr);
  if (tree.FIsNull) return std::string();
  const char* text = tree.ValueText();
  // The text ends at its first zero character or after DataSize() characters, whichever comes
  // first, so a value with no terminator is not read past its buffer.
  return std::string(text, strnlen(text, static_cast<size_t>(tree.DataSize())));
}

}  // namespace

// ---- Shared clauses ----

bool TNORVEXQueryManager::ParseIfExists() {
  // Without IF nothing is consumed and the result is false, so callers can call this wherever the
  // clause is optional. Once IF has been read, EXISTS must follow.
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("IF")) return false;
  parser.NextToken();
  parser.ErrorIfNotSymbol("EXISTS");
  parser.NextToken();
  return true;
}

// Works like ParseIfExists, for statements that create something: false with no token consumed
// when IF is absent, while a lone IF or IF NOT is refused.
bool TNORVEXQueryManager::ParseIfNotExists() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("IF")) return false;
  parser.NextToken();
  parser.ErrorIfNotSymbol("NOT");
  parser.NextToken();
  parser.ErrorIfNotSymbol("EXISTS");
  parser.NextToken();
  return true;
}

// ---- Columns ----

void TNORVEXQueryManager::ParseCreateColumnExpression(TNORVEXCreateField& field, bool typeRequired, bool keepType) {
  // Reads a column name and, if one follows, its data type. The first call for a field fills
  // FFieldName and FExpressionTokens. A second call on the same field finds those tokens set and
  // stores its name as the new name, which is how REDEFINE renames a column.
  TNORVEXExprParser& parser = Parser();
  parser.MarkExpression();
  TNORVEXExprTree name = parser.ParseExpression8(kNoModifiers);
  Verifier().CheckFieldTokenType(name.get());
  if (field.FExpressionTokens == nullptr) {
    // The literal is taken before the type is parsed, because key->FExpressionLiteral in
    // ParseCreateColumnAttributes reuses it for an index on this column.
    field.FExpressionLiteral = parser.ExpressionAsString();
    field.FFieldName = name->FFieldName;
    field.FExpressionTokens = std::move(name);
  } else {
    field.FNewFieldName = name->FFieldName;
    field.FNewExpressionTokens = std::move(name);
  }
  TNORVEXExprTree ignored;
  // The type always goes to the token of the first name, even when this call has just read a new
  // name. For "REDEFINE a b INTEGER" the type therefore ends up on the token of a, and the field's
  // FDataType is set from it.
  TNORVEXExprToken* typeToken = field.FExpressionTokens.get();
  if (!keepType) {
    // DROP passes keepType as false: a type written after the column name is still parsed, but
    // into a throwaway token, so that it changes neither the column's token nor FDataType.
    ignored.reset(new TNORVEXExprToken);
    typeToken = ignored.get();
  }
  // When the type is optional and absent, the field's type members stay as they were. CREATE TABLE
  // and ADD require a type, REDEFINE and DROP do not.
  if (!parser.ParseDataTypeExpression(*typeToken, kNoModifiers, !typeRequired)) return;
  Verifier().VerifyDataTypeToken(typeToken);
  // The type is verified even when it is thrown away, so DROP still rejects a type that the
  // verifier rejects.
  if (!keepType) return;
  field.FDataType = typeToken->FDataType;
  field.FSubType = typeToken->FSubType;
  switch (typeToken->FDataType) {
    case NORVEX_STRING:
      // The size counts the terminating zero.
      field.FLength = static_cast<uint16_t>(typeToken->DataSize() - 1);
      break;
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      // Byte types have no terminator, so their size is the length as it stands. A data size of 11
      // gives length 10 for a string but 11 for bytes.
      field.FLength = static_cast<uint16_t>(typeToken->DataSize());
      break;
    case NORVEX_BCD:
      field.FDecimals = typeToken->FDataDecimals;
      break;
    default:
      break;
  }
}

// The clauses are read in one fixed order, each at most once: DESCRIPTION, NOT NULL or NULLABLE, a
// key, DEFAULT, MIN, MAX, CHARCASE, COMPRESS. A clause out of order stays unread and stops the
// caller. In "a INTEGER DEFAULT 0 NOT NULL" the word NOT is left over, and CREATE TABLE then fails
// where it wants the closing parenthesis.
void TNORVEXQueryManager::ParseCreateColumnAttributes(TNORVEXCreateField& field, bool inAlter) {
  TNORVEXExprParser& parser = Parser();
  if (parser.CheckTokenSymbol("DESCRIPTION")) {
    parser.NextToken();
    field.FDescription = parser.TokenAsString();
    field.FDescriptionSet = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("NOT")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("NULL");
    parser.NextToken();
    // The value and its Set flag go together: NULLABLE stores false with the flag set, so a
    // written NULLABLE can be told from a column that says nothing about nulls.
    field.FRequired = true;
    field.FRequiredSet = true;
  } else if (parser.CheckTokenSymbol("NULLABLE")) {
    parser.NextToken();
    field.FRequired = false;
    field.FRequiredSet = true;
  }
  // Remembered in a variable because the token has moved on by the time the two kinds of key are
  // told apart below.
  const bool primary = parser.CheckTokenSymbol("PRIMARY");
  if (primary || parser.CheckTokenSymbol("UNIQUE")) {
    // ALTER TABLE builds no index from a column: the clause would be dropped without a word.
    if (inAlter) parser.InvalidExpressionError(false);
    auto index = std::make_unique<TNORVEXCreateIndex>(this);
    // The position is taken before the token advances, so it points at the word PRIMARY or UNIQUE.
    index->FLine = parser.FCurLine;
    index->FColumn = parser.GetCurColumn();
    parser.NextToken();
    if (primary) {
      parser.ErrorIfNotSymbol("KEY");
      parser.NextToken();
    } else {
      // A UNIQUE column gets an index named after itself: "code INTEGER UNIQUE" adds a unique
      // index called code over the field code. For PRIMARY KEY neither the name nor FUnique is set
      // here.
      index->FUnique = true;
      index->FIndexName = field.FFieldName;
    }
    // The key column is the column's name token without its type arguments.
    const TNORVEXExprToken& source = *field.FExpressionTokens;
    auto key = std::make_unique<TNORVEXCreateIndexField>(this);
    key->FFieldName = field.FFieldName;
    key->FExpressionLiteral = field.FExpressionLiteral;
    // The key gets a token of its own because both the field and the index hold theirs through an
    // owning pointer. Sharing the column's token would free it twice.
    key->FExpressionTokens.reset(new TNORVEXExprToken);
    TNORVEXExprToken& token = *key->FExpressionTokens;
    token.FTokenType = source.FTokenType;
    token.FTokenOperator = source.FTokenOperator;
    token.FTokenLiteral = source.FTokenLiteral;
    token.FFieldName = source.FFieldName;
    token.FSourceAlias = source.FSourceAlias;
    token.FSourceObject = source.FSourceObject;
    token.FLine = source.FLine;
    token.FColumn = source.FColumn;
    index->FFieldsList.push_back(std::move(key));
    // Keys written on columns share this list with the key clause of CREATE TABLE and come before
    // it, since the columns are parsed first.
    FCreateIndexes.push_back(std::move(index));
  }
  if (parser.CheckTokenSymbol("DEFAULT")) {
    parser.NextToken();
    // The value is kept as text and is not evaluated here, so DEFAULT CURRENT_DATE stores the word
    // and not today's date. MIN and MAX work the same way.
    field.FDefaultValue = ParseValidityCheck("default expression");
    field.FDefaultValueSet = true;
  }
  if (parser.CheckTokenSymbol("MIN") || parser.CheckTokenSymbol("MINIMUM")) {
    parser.NextToken();
    field.FMinimumValue = ParseValidityCheck("minimum expression");
    field.FMinimumValueSet = true;
  }
  if (parser.CheckTokenSymbol("MAX") || parser.CheckTokenSymbol("MAXIMUM")) {
    parser.NextToken();
    field.FMaximumValue = ParseValidityCheck("maximum expression");
    field.FMaximumValueSet = true;
  }
  if (parser.CheckTokenSymbol("CHARCASE")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("UPPER")) {
      field.FCharCase = 2;
    } else if (parser.CheckTokenSymbol("LOWER")) {
      field.FCharCase = 1;
    } else if (parser.CheckTokenSymbol("NOCHANGE")) {
      field.FCharCase = 0;
    } else {
      parser.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    }
    // NOCHANGE stores 0, so the Set flag is what shows that the clause was written at all.
    field.FCharCaseSet = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("COMPRESS")) {
    parser.NextToken();
    // ReadInteger leaves the number as the current token, so a NextToken must follow each use. The
    // limit passed here matches the 8-bit field that the result is cast to.
    field.FCompression = static_cast<uint8_t>(ReadInteger(parser, "Integer", UINT8_MAX));
    field.FCompressionSet = true;
    parser.NextToken();
  }
}

// Returns the value as text, with its sign in front: the tokens - and 5 give "-5". Without a sign
// only a string, an integer, a number or one of kValidityWords is accepted, and the expected text
// goes into the error message.
std::string TNORVEXQueryManager::ParseValidityCheck(const char* expected) {
  TNORVEXExprParser& parser = Parser();
  std::string sign;
  if (parser.CheckToken('-') || parser.CheckToken('+')) {
    // After a sign any token is taken as the value.
    sign = parser.TokenLiteralString();
    parser.NextToken();
  } else if (!IsEndWord(parser, kValidityWords) && !parser.TokenIsString() &&
             !parser.CheckToken(NORVEX_TOKEN_INTEGER) && !parser.CheckToken(NORVEX_TOKEN_NUMBER)) {
    parser.ExpectedExpressionError(expected, false);
  }
  std::string value = sign + parser.TokenAsString();
  parser.NextToken();
  return value;
}

// ---- Indexes ----

std::unique_ptr<TNORVEXCreateIndexField> TNORVEXQueryManager::ParseCreateIndexFieldExpression() {
  // Reads one key column with an optional direction. Primary keys, CREATE INDEX and the text index
  // share it, so a direction word is accepted in all three. ASC is consumed without setting
  // anything, as ascending is what an index field has unless FDescending is set.
  TNORVEXExprParser& parser = Parser();
  auto item = std::make_unique<TNORVEXCreateIndexField>(this);
  parser.MarkExpression();
  item->FExpressionTokens = parser.ParseExpression8(kNoModifiers);
  Verifier().CheckFieldTokenType(item->FExpressionTokens.get());
  item->FFieldName = item->FExpressionTokens->FFieldName;
  if (parser.CheckTokenSymbol("ASC") || parser.CheckTokenSymbol("ASCENDING")) {
    parser.NextToken();
  } else if (parser.CheckTokenSymbol("DESC") || parser.CheckTokenSymbol("DESCENDING")) {
    item->FDescending = true;
    parser.NextToken();
  }
  // Unlike a column's literal, this one is taken after the direction word has been read.
  item->FExpressionLiteral = parser.ExpressionAsString();
  return item;
}

void TNORVEXQueryManager::ParseIndexFields(TNORVEXCreateIndex& index) {
  TNORVEXExprParser& parser = Parser();
  // At least one column is required, because the loop parses a field before it looks for a comma.
  // The column list of TEXT INDEX, in contrast, may be empty.
  parser.ErrorIfNotSkipToken('(');
  do {
    index.FFieldsList.push_back(ParseCreateIndexFieldExpression());
  } while (parser.SkipToken(','));
  parser.ErrorIfNotSkipToken(')');
}

void TNORVEXQueryManager::ParseIndexAttributes(TNORVEXCreateIndex& index) {
  TNORVEXExprParser& parser = Parser();
  // UNIQUE has to come before NOCASE. The flags are only ever switched on here, so values that
  // ParseCreateIndexQuery has already put into the index survive when the words are absent.
  if (parser.CheckTokenSymbol("UNIQUE")) {
    index.FUnique = true;
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("NOCASE")) {
    index.FCaseInsensitive = true;
    parser.NextToken();
  }
}

void TNORVEXQueryManager::ParseIndexCompression(TNORVEXCreateIndex& index) {
  TNORVEXExprParser& parser = Parser();
  // Without COMPRESS the index keeps the level it was created with. The stored level does not
  // follow the order of the tests: NONE is 0, DUPBYTE 1, TRAILBYTE 2 and FULL 3.
  if (!parser.CheckTokenSymbol("COMPRESS")) return;
  parser.NextToken();
  if (parser.CheckTokenSymbol("FULL")) {
    index.FCompressionLevel = 3;
  } else if (parser.CheckTokenSymbol("DUPBYTE")) {
    index.FCompressionLevel = 1;
  } else if (parser.CheckTokenSymbol("TRAILBYTE")) {
    index.FCompressionLevel = 2;
  } else if (parser.CheckTokenSymbol("NONE")) {
    index.FCompressionLevel = 0;
  } else {
    parser.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
  }
  parser.NextToken();
}

void TNORVEXQueryManager::ParseIndexStatistics(TNORVEXCreateIndex& index) {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("NOKEYSTATS")) return;
  index.FNoKeyStats = true;
  parser.NextToken();
}

// Reads a whole key clause, such as "CONSTRAINT pk NOCASE PRIMARY KEY (a, b DESC) COMPRESS FULL
// NOKEYSTATS". The returned reference lets ALTER TABLE mark the key as added or redefined.
TNORVEXCreateIndex& TNORVEXQueryManager::ParsePrimaryKeyClause() {
  TNORVEXExprParser& parser = Parser();
  auto created = std::make_unique<TNORVEXCreateIndex>(this);
  TNORVEXCreateIndex& index = *created;
  index.FLine = parser.FCurLine;
  index.FColumn = parser.GetCurColumn();
  // The list takes ownership before the clause is parsed. The reference stays valid even if the
  // list grows later, since growing moves the pointers and not the index objects.
  FCreateIndexes.push_back(std::move(created));
  if (parser.CheckTokenSymbol("CONSTRAINT")) {
    parser.NextToken();
    // Two steps, one past the word CONSTRAINT and one past the name. The name is not checked, so
    // whatever token stands there is skipped.
    parser.NextToken();  // the constraint's name is not kept
  }
  ParseIndexAttributes(index);
  parser.ErrorIfNotSymbol("PRIMARY");
  parser.NextToken();
  parser.ErrorIfNotSymbol("KEY");
  parser.NextToken();
  ParseIndexFields(index);
  ParseIndexCompression(index);
  ParseIndexStatistics(index);
  return index;
}

// ---- Text index and table options ----

std::string TNORVEXQueryManager::ParseCreateStopWordsExpression() {
  // A string expression is accepted here, not just a literal. It must be verified and found to be
  // a string before EvaluatedText runs it and reads the result as text.
  TNORVEXExprTree tree = Parser().ParseExpression5(kNoModifiers);
  Verifier().VerifyExpression(tree.get(), false, false);
  Verifier().CheckStringTypes(tree.get(), false);
  return EvaluatedText(*tree);
}

std::string TNORVEXQueryManager::ParseCreateCharSetExpression() { return ParseCreateStopWordsExpression(); }

void TNORVEXQueryManager::ParseTextIndex() {
  TNORVEXExprParser& parser = Parser();
  // Stop words, space characters and include characters are read only as part of TEXT INDEX, in
  // this order. Without the word TEXT the method returns before it looks for them.
  if (!parser.CheckTokenSymbol("TEXT")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("INDEX");
  parser.NextToken();
  FCreateTextIndex = std::make_unique<TNORVEXCreateIndex>(this);
  parser.ErrorIfNotSkipToken('(');
  // "TEXT INDEX ()" is valid and leaves FCreateTextIndex present but without fields, which differs
  // from the null pointer left when the clause is missing.
  if (!parser.SkipToken(')')) {
    do {
      FCreateTextIndex->FFieldsList.push_back(ParseCreateIndexFieldExpression());
    } while (parser.SkipToken(','));
    parser.ErrorIfNotSkipToken(')');
  }
  if (parser.CheckTokenSymbol("STOP")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("WORDS");
    parser.NextToken();
    const std::string words = ParseCreateStopWordsExpression();
    // Split at every single blank.
    size_t start = 0;
    // "the  a", with two blanks, gives three entries: "the", an empty one and "a". A single blank
    // at the end adds nothing, because start then equals the size and the loop stops. FStopWords
    // must already exist, as it is not created here.
    while (start < words.size()) {
      size_t blank = words.find(' ', start);
      if (blank == std::string::npos) blank = words.size();
      FStopWords->Add(words.substr(start, blank - start));
      start = blank + 1;
    }
    // Set even when the expression yields no words, so that an empty list counts as given.
    FStopWordsSet = true;
  }
  if (parser.CheckTokenSymbol("SPACE")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("CHARS");
    parser.NextToken();
    FSpaceChars = StringToCharSet(ParseCreateCharSetExpression());
    FSpaceCharsSet = true;
  }
  if (parser.CheckTokenSymbol("INCLUDE")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("CHARS");
    parser.NextToken();
    FIncludeChars = StringToCharSet(ParseCreateCharSetExpression());
    FIncludeCharsSet = true;
  }
}

void TNORVEXQueryManager::ParseDescription() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("DESCRIPTION")) return;
  parser.NextToken();
  FDescription = parser.TokenAsString();
  FDescriptionSet = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseIndexPageSize() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("INDEX")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("PAGE");
  parser.NextToken();
  parser.ErrorIfNotSymbol("SIZE");
  parser.NextToken();
  FIndexPageSize = static_cast<uint32_t>(ReadInteger(parser, "Integer"));
  FIndexPageSizeSet = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseBlobBlockSize() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("BLOB")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("BLOCK");
  parser.NextToken();
  parser.ErrorIfNotSymbol("SIZE");
  parser.NextToken();
  FBlobBlockSize = static_cast<uint32_t>(ReadInteger(parser, "Integer"));
  FBlobBlockSizeSet = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseUserVersion() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("USER")) return;
  parser.NextToken();
  const bool major = parser.CheckTokenSymbol("MAJOR");
  // One of the two words must follow USER. Which one it was is kept in major, since the number
  // comes only after the word VERSION.
  if (!major && !parser.CheckTokenSymbol("MINOR")) parser.ExpectedExpressionError("MAJOR or MINOR", false);
  parser.NextToken();
  parser.ErrorIfNotSymbol("VERSION");
  parser.NextToken();
  // The limit fits the 16-bit version fields, so the cast loses nothing.
  const uint16_t version = static_cast<uint16_t>(ReadInteger(parser, "Integer", UINT16_MAX));
  if (major) {
    FUserMajorVersion = version;
    FUserMajorVersionSet = true;
  } else {
    FUserMinorVersion = version;
    FUserMinorVersionSet = true;
  }
  parser.NextToken();
}

void TNORVEXQueryManager::ParseLastAutoInc() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("LAST")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("AUTOINC");
  parser.NextToken();
  FLastAutoInc = ReadInteger(parser, "Integer");
  // This option has no Set flag of its own; it is recorded by marking the structure as altered.
  FStructureAltered = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseNoBackup() {
  TNORVEXExprParser& parser = Parser();
  // Shared by ALTER TABLE and OPTIMIZE TABLE, which both read it as their last option before the
  // end of the statement.
  if (!parser.CheckTokenSymbol("NOBACKUP")) return;
  FNoBackups = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseCreateTableExtensions() {
  // The order of these calls is the order the statement must use, and no commas stand between the
  // options. In "DESCRIPTION 'x' TEXT INDEX (a)" the chance to read TEXT has passed once
  // DESCRIPTION is read, so TEXT is left over and the caller refuses it.
  ParseTextIndex();
  ParseDescription();
  ParseIndexPageSize();
  ParseBlobBlockSize();
  ParseLocale();
  ParseEncrypted();
  // Read twice: both versions may be given, in either order.
  ParseUserVersion();
  ParseUserVersion();
  ParseLastAutoInc();
}

void TNORVEXQueryManager::ParseAlterTableExtensions() {
  ParseCreateTableExtensions();
  ParseNoBackup();
}

// ---- CREATE TABLE and ALTER TABLE ----

void TNORVEXQueryManager::ParseCreateTableQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfNotExists = ParseIfNotExists();
  FResultTableName = ParseTableName();
  parser.ErrorIfNotSkipToken('(');
  // The comma decides whom a clause belongs to. In "(a INTEGER DESCRIPTION 'x')" the text
  // describes column a. In "(a INTEGER, DESCRIPTION 'x')" the loop ends at DESCRIPTION and the
  // text describes the table.
  while (!IsEndWord(parser, kColumnListEndWords) && !parser.CheckToken(')')) {
    FCreateFields.push_back(std::make_unique<TNORVEXCreateField>(this));
    TNORVEXCreateField& field = *FCreateFields.back();
    ParseCreateColumnExpression(field, true);
    if (!parser.CheckToken(',')) ParseCreateColumnAttributes(field, false);
    if (!parser.SkipToken(',')) break;
  }
  if (IsEndWord(parser, kPrimaryKeyWords)) ParsePrimaryKeyClause();
  // The table options stand inside the parentheses, after the columns and the key, so they must be
  // read before the closing one is required.
  ParseCreateTableExtensions();
  parser.ErrorIfNotSkipToken(')');
  ParseTerm();
}

void TNORVEXQueryManager::ParseAlterTableQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // Each pass reads one action, and commas separate the actions. As in CREATE TABLE, a comma
  // followed by a word that is no action ends the loop, and what follows is read as table options.
  while (parser.CheckTokenSymbol("ADD") || parser.CheckTokenSymbol("REDEFINE") || parser.CheckTokenSymbol("DROP")) {
    const bool add = parser.CheckTokenSymbol("ADD");
    const bool drop = parser.CheckTokenSymbol("DROP");
    parser.NextToken();
    if (drop) {
      if (parser.CheckTokenSymbol("CONSTRAINT") || parser.CheckTokenSymbol("PRIMARY")) {
        // Dropping the key is recorded as an entry in FCreateIndexes that has FDropIndex set and
        // no fields. Dropped columns are likewise entries in FCreateFields with FDropField set.
        auto index = std::make_unique<TNORVEXCreateIndex>(this);
        index->FDropIndex = true;
        index->FLine = parser.FCurLine;
        index->FColumn = parser.GetCurColumn();
        FCreateIndexes.push_back(std::move(index));
        if (parser.CheckTokenSymbol("CONSTRAINT")) {
          parser.NextToken();
          parser.NextToken();  // the constraint's name is not kept
        }
        parser.ErrorIfNotSymbol("PRIMARY");
        parser.NextToken();
        parser.ErrorIfNotSymbol("KEY");
        parser.NextToken();
      } else {
        // The word COLUMN is optional and carries no meaning of its own: "DROP COLUMN a" and "DROP
        // a" give the same result.
        if (parser.CheckTokenSymbol("COLUMN")) parser.NextToken();
        FCreateFields.push_back(std::make_unique<TNORVEXCreateField>(this));
        TNORVEXCreateField& field = *FCreateFields.back();
        field.FDropField = true;
        field.FOnlyIfExists = ParseIfExists();
        ParseCreateColumnExpression(field, false, false);
      }
    } else if (IsEndWord(parser, kPrimaryKeyWords)) {
      TNORVEXCreateIndex& index = ParsePrimaryKeyClause();
      // The loop only starts on ADD, REDEFINE or DROP, and DROP was handled above, so not add
      // means REDEFINE here.
      index.FAddIndex = add;
      index.FRedefineIndex = !add;
    } else {
      if (parser.CheckTokenSymbol("COLUMN")) parser.NextToken();
      FCreateFields.push_back(std::make_unique<TNORVEXCreateField>(this));
      TNORVEXCreateField& field = *FCreateFields.back();
      if (add) {
        field.FAddField = true;
        field.FOnlyIfNotExists = ParseIfNotExists();
        ParseCreateColumnExpression(field, true);
      } else {
        field.FRedefineField = true;
        field.FOnlyIfExists = ParseIfExists();
        // Reads the existing name and, if it comes right after, the new type. "REDEFINE a INTEGER"
        // is complete after this call.
        ParseCreateColumnExpression(field, false);
        // A token that neither ends the action nor starts another clause must be a new column
        // name. In "REDEFINE a b INTEGER" it is b, and the second call stores it as FNewFieldName.
        // A word that may follow a column must be listed in kRedefineEndWords, or it would be
        // taken as a name.
        if (!IsEndWord(parser, kRedefineEndWords) && !parser.CheckToken(';') && !parser.CheckToken(',') &&
            !parser.CheckToken(NORVEX_TOKEN_END)) {
          ParseCreateColumnExpression(field, false);
        }
      }
      if (!parser.CheckToken(',')) {
        // AT comes before the other attributes. After one of them it would stay unread, and the
        // action would end there.
        if (parser.CheckTokenSymbol("AT")) {
          parser.NextToken();
          field.FAtPos = static_cast<uint16_t>(ReadInteger(parser, "Integer", UINT16_MAX));
          parser.NextToken();
        }
        ParseCreateColumnAttributes(field, true);
      }
    }
    if (!parser.SkipToken(',')) break;
  }
  ParseAlterTableExtensions();
  ParseTerm();
}

// ---- CREATE INDEX and DROP INDEX ----

void TNORVEXQueryManager::ParseCreateIndexQuery() {
  TNORVEXExprParser& parser = Parser();
  auto created = std::make_unique<TNORVEXCreateIndex>(this);
  TNORVEXCreateIndex& index = *created;
  index.FLine = parser.FCurLine;
  index.FColumn = parser.GetCurColumn();
  // UNIQUE and NOCASE may have been read before this method is called. The member flags carry them
  // over, and ParseIndexAttributes adds those that are still to come.
  index.FUnique = FUniqueIndex;
  index.FCaseInsensitive = FNoCaseIndex;
  FCreateIndexes.push_back(std::move(created));
  ParseIndexAttributes(index);
  // With an attribute, the word INDEX still lies ahead, as in "UNIQUE NOCASE INDEX i ON t (a)".
  // With none, INDEX has already been consumed and the current token starts IF NOT EXISTS or the
  // index name.
  if (index.FUnique || index.FCaseInsensitive) {
    parser.ErrorIfNotSymbol("INDEX");
    parser.NextToken();
  }
  FOnlyIfNotExists = ParseIfNotExists();
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name", false);
  index.FIndexName = parser.TokenAsString();
  parser.NextToken();
  parser.ErrorIfNotSymbol("ON");
  parser.NextToken();
  FResultTableName = ParseTableName();
  ParseIndexFields(index);
  ParseIndexCompression(index);
  ParseIndexStatistics(index);
  ParseTerm();
}

void TNORVEXQueryManager::ParseDropIndexQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // The index is written as table.index, so in "t.i" the name t goes to FResultTableName and i to
  // FResultIndexName.
  if (parser.SkipToken('.')) {
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name", false);
    FResultIndexName = parser.TokenAsString();
    parser.NextToken();
  }
  ParseTerm();
}

// ---- Table maintenance ----

void TNORVEXQueryManager::ParseEmptyTableQuery() {
  // The plain form, an optional IF EXISTS and a table name, which VERIFY, UPGRADE and DROP TABLE
  // share. A clause added here would be accepted by all of them.
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  ParseTerm();
}

void TNORVEXQueryManager::ParseVerifyTableQuery() { ParseEmptyTableQuery(); }
void TNORVEXQueryManager::ParseUpgradeTableQuery() { ParseEmptyTableQuery(); }
void TNORVEXQueryManager::ParseDropTableQuery() { ParseEmptyTableQuery(); }

void TNORVEXQueryManager::ParseOptimizeTableQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  // Cleared first so that a statement without ON has an empty index name and not one left from
  // earlier use of this object.
  FResultIndexName.clear();
  if (parser.CheckTokenSymbol("ON")) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("index name", false);
    FResultIndexName = parser.TokenAsString();
    parser.NextToken();
  }
  ParseNoBackup();
  ParseTerm();
}

void TNORVEXQueryManager::ParseRepairTableQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  if (parser.CheckTokenSymbol("FORCEINDEXREBUILD")) {
    FForceIndexRebuild = true;
    parser.NextToken();
  }
  ParseTerm();
}

void TNORVEXQueryManager::ParseRenameTableQuery() {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  parser.ErrorIfNotSymbol("TO");
  parser.NextToken();
  // The new name goes through the same ParseTableName as the old one, so both are written by the
  // same rules.
  FNewResultTableName = ParseTableName();
  ParseTerm();
}

void TNORVEXQueryManager::ParseExportTableQuery() { ParseExportImportTable("TO"); }
void TNORVEXQueryManager::ParseImportTableQuery() { ParseExportImportTable("FROM"); }

// EXPORT and IMPORT differ only in the word before the file name. The options have a fixed order:
// DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME, DECIMAL. One that is out of order is left for
// ParseTerm to meet.
void TNORVEXQueryManager::ParseExportImportTable(const char* direction) {
  TNORVEXExprParser& parser = Parser();
  FOnlyIfExists = ParseIfExists();
  FResultTableName = ParseTableName();
  if (parser.CheckTokenSymbol("EXCLUSIVE")) {
    FResultExclusive = true;
    parser.NextToken();
  }
  parser.ErrorIfNotSymbol(direction);
  parser.NextToken();
  // A path is written as a bracketed or double-quoted name.
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("file name", false);
  FResultFile = parser.TokenAsString();
  parser.NextToken();
  ParseDelimiter();
  ParseHeaders();
  ParseFields();
  ParseFormats();
  ParseTerm();
}

char TNORVEXQueryManager::ParseDelimiterExpression() {
  TNORVEXExprTree tree = Parser().ParseExpression1(kNoModifiers);
  Verifier().CheckStringTypes(tree.get(), false);
  // The value is read straight from the token without evaluation, so the tree must be a constant.
  // This is stricter than the stop words, which may be an expression.
  Verifier().CheckConstantTokenType(tree.get());
  // Only the first character counts: ';,' gives a semicolon. NULL gives the zero character.
  return tree->FIsNull ? '\0' : tree->ValueText()[0];
}

char TNORVEXQueryManager::ParseDecSeparatorExpression() { return ParseDelimiterExpression(); }

void TNORVEXQueryManager::ParseDelimiter() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("DELIMITER")) return;
  parser.NextToken();
  FDelimiter = ParseDelimiterExpression();
}

void TNORVEXQueryManager::ParseHeaders() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("WITH")) return;
  parser.NextToken();
  parser.ErrorIfNotSymbol("HEADERS");
  FHeaders = true;
  parser.NextToken();
}

void TNORVEXQueryManager::ParseFields() {
  TNORVEXExprParser& parser = Parser();
  if (!parser.CheckTokenSymbol("COLUMNS")) return;
  parser.NextToken();
  parser.ErrorIfNotSkipToken('(');
  do {
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("column name", false);
    // The list is created with the first name, so this method leaves FFields null when there is no
    // COLUMNS clause.
    if (FFields == nullptr) FFields = std::make_unique<TNORVEXStringList>();
    // The transfer's field list has 1024 slots.
    if (FFields->Count() == kMaxTransferColumns) {
      Verifier().GeneralError(parser.FCurLine, parser.GetCurColumn(), "Maximum number of columns (1024) exceeded");
    }
    FFields->Add(parser.TokenAsString());
    parser.NextToken();
  } while (parser.SkipToken(','));
  parser.ErrorIfNotSkipToken(')');
}

void TNORVEXQueryManager::ParseFormats() {
  TNORVEXExprParser& parser = Parser();
  // The three formats are optional but must come in this order. DATE and TIME take a string token
  // as it stands, while DECIMAL takes a constant expression and keeps its first character.
  if (parser.CheckTokenSymbol("DATE")) {
    parser.NextToken();
    if (!parser.TokenIsString()) parser.ExpectedExpressionError("date format string", false);
    FDateFormat = parser.TokenAsString();
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("TIME")) {
    parser.NextToken();
    if (!parser.TokenIsString()) parser.ExpectedExpressionError("time format string", false);
    FTimeFormat = parser.TokenAsString();
    parser.NextToken();
  }
  if (parser.CheckTokenSymbol("DECIMAL")) {
    parser.NextToken();
    FDecSeparator = ParseDecSeparatorExpression();
  }
}

}  // namespace norvex
