/*
 * Checks the parser for the table and index statements from both sides: accepted texts are
 * compared with a written-out model, refused texts with the error's code, message, line and
 * column. An accepted text goes through the shared statement owner, and the query manager it fills
 * is flattened into one string and compared as a whole. Defaults are left out of that string, so
 * an unexpected value breaks the comparison just as a missing one does. Separate tests look at the
 * types kept on expression tokens and at the column limit of EXPORT and IMPORT.
 */
#include <sstream>

#include "engine/sql/sql_test_support.h"

namespace norvex {
namespace test {
namespace {

// The leading space belongs to the word, so flags can be chained without separators, and a false
// flag adds nothing at all. The expected models depend on this exact spacing.
std::string Flag(const char* name, bool value) { return value ? std::string(" ") + name : std::string(); }

// Serves ordinary indexes and the text index alike; the caller's word in front tells them apart.
// Name and position are written even when empty or zero, which is why a text index shows up as
// "text [] at 0:0".
void DescribeIndex(std::ostringstream& out, const char* what, const TNORVEXCreateIndex& i) {
  out << "  " << what << " [" << i.FIndexName << "] at " << i.FLine << ":" << i.FColumn << Flag("unique", i.FUnique)
      << Flag("nocase", i.FCaseInsensitive) << Flag("nokeystats", i.FNoKeyStats) << Flag("add", i.FAddIndex)
      << Flag("redefine", i.FRedefineIndex) << Flag("drop", i.FDropIndex);
  // Zero stands for no compression clause and is left out. The cast makes the stream write a
  // number even if the field is a byte type, which would otherwise come out as a character.
  if (i.FCompressionLevel != 0) out << " compress " << int(i.FCompressionLevel);
  // Writes the source text of the key item next to the name parsed from it. For PRIMARY KEY (id
  // DESC) that gives "(id DESC:id desc)": the literal keeps the direction word, the name does not,
  // and the flag repeats it as parsed.
  for (const auto& f : i.FFieldsList) out << " (" << f->FExpressionLiteral << ":" << f->FFieldName << Flag("desc", f->FDescending) << ")";
  out << "\n";
}

// Every field the table and index grammars fill; fields still at their defaults are left out.
std::string Describe(const TNORVEXQueryManager& q) {
  // The order of the pieces below is part of the expected strings, so moving or adding one means
  // changing the models in the tests.
  std::ostringstream out;
  out << "kind " << int(q.FQueryType) << " [" << q.FResultTableName << "]";
  if (!q.FNewResultTableName.empty()) out << " to [" << q.FNewResultTableName << "]";
  if (!q.FResultIndexName.empty()) out << " index [" << q.FResultIndexName << "]";
  out << Flag("ifexists", q.FOnlyIfExists) << Flag("ifnotexists", q.FOnlyIfNotExists)
      << Flag("unique", q.FUniqueIndex) << Flag("nocase", q.FNoCaseIndex) << Flag("nobackup", q.FNoBackups)
      << Flag("force", q.FForceIndexRebuild) << Flag("altered", q.FStructureAltered);
  // From here several options are tested by their Set flag, not by their value, because a written
  // option may equal its default. LOCALE CODE 0 has to appear as "locale 0", while a statement
  // without the clause shows nothing.
  if (q.FDescriptionSet) out << " description [" << q.FDescription << "]";
  if (q.FIndexPageSizeSet) out << " pagesize " << q.FIndexPageSize;
  if (q.FBlobBlockSizeSet) out << " blocksize " << q.FBlobBlockSize;
  if (q.FLocaleIDSet) out << " locale " << q.FLocaleID;
  // The column is that of the password literal, not of the word ENCRYPTED. In the first accepted
  // text ENCRYPTED starts at column 316 and the quoted password at 331, and 331 is what the model
  // expects.
  if (q.FEncryptedSet) out << " encrypted [" << q.FEncryptionPassword << "] at " << q.FEncryptionColumn;
  if (q.FUserMajorVersionSet) out << " major " << q.FUserMajorVersion;
  if (q.FUserMinorVersionSet) out << " minor " << q.FUserMinorVersion;
  // This option has no Set flag in use here; -1 marks it as not written.
  if (q.FLastAutoInc != -1) out << " lastautoinc " << q.FLastAutoInc;
  if (!q.FResultFile.empty()) out << " file [" << q.FResultFile << "]" << Flag("exclusive", q.FResultExclusive);
  // Written as a character code so that control characters stay readable in the model: ';' appears
  // as 59 and the tab given by #9 as 9.
  if (q.FDelimiter != ',') out << " delimiter " << int(q.FDelimiter);
  if (q.FHeaders) out << " headers";
  // The list is null unless the statement has a COLUMNS clause, so the pointer has to be tested
  // before the count is read.
  if (q.FFields) {
    out << " columns";
    for (int i = 0; i < q.FFields->Count(); ++i) out << " [" << q.FFields->Get(i) << "]";
  }
  // The two format strings and the decimal point compared here are the parser's defaults. If those
  // change, these literals must follow, or every model gains extra text.
  if (q.FDateFormat != "yyyy-mm-dd") out << " date [" << q.FDateFormat << "]";
  if (q.FTimeFormat != "hh:mm:ss.zzz ampm") out << " time [" << q.FTimeFormat << "]";
  if (q.FDecSeparator != '.') out << " decimal [" << q.FDecSeparator << "]";
  out << "\n";
  for (const auto& f : q.FCreateFields) {
    out << "  column [" << f->FExpressionLiteral << ":" << f->FFieldName << "]";
    if (!f->FNewFieldName.empty()) out << " new [" << f->FNewFieldName << "]";
    // Type 0 means that the item carries no type, as in a REDEFINE that changes just the
    // description. The pair after it is length and decimals: VARCHAR(20) gives "20.0", while
    // DECIMAL(10,2) gives "0.2", since the precision of 10 is not kept as a length.
    if (f->FDataType != 0) {
      out << " type " << int(f->FDataType) << "/" << int(f->FSubType) << " " << f->FLength << "." << int(f->FDecimals);
    }
    out << Flag("add", f->FAddField) << Flag("redefine", f->FRedefineField) << Flag("drop", f->FDropField)
        << Flag("ifexists", f->FOnlyIfExists) << Flag("ifnotexists", f->FOnlyIfNotExists);
    // Positions count from 1, so 0 is free to mean that no AT clause was written.
    if (f->FAtPos != 0) out << " at " << f->FAtPos;
    if (f->FDescriptionSet) out << " description [" << f->FDescription << "]";
    // Three states have to stay distinct: NOT NULL prints "required 1", NULLABLE prints "required
    // 0", and a column with neither prints nothing.
    if (f->FRequiredSet) out << " required " << f->FRequired;
    if (f->FDefaultValueSet) out << " default [" << f->FDefaultValue << "]";
    if (f->FMinimumValueSet) out << " min [" << f->FMinimumValue << "]";
    if (f->FMaximumValueSet) out << " max [" << f->FMaximumValue << "]";
    if (f->FCharCaseSet) out << " charcase " << int(f->FCharCase);
    if (f->FCompressionSet) out << " compress " << int(f->FCompression);
    out << "\n";
  }
  for (const auto& i : q.FCreateIndexes) DescribeIndex(out, "index", *i);
  // The text index is held apart from the other indexes and is null unless the statement has a
  // TEXT INDEX item, so it is printed after them wherever it stood in the text.
  if (q.FCreateTextIndex) DescribeIndex(out, "text", *q.FCreateTextIndex);
  if (q.FStopWordsSet) {
    out << "  stopwords";
    for (int i = 0; i < q.FStopWords->Count(); ++i) out << " [" << q.FStopWords->Get(i) << "]";
    out << "\n";
  }
  // The sets are printed as strings of their members. SPACE CHARS ' -' || '.' therefore gives "[
  // -.]", which shows that the joined constants were evaluated before the set was built.
  if (q.FSpaceCharsSet) out << "  space [" << CharSetToString(q.FSpaceChars) << "]\n";
  if (q.FIncludeCharsSet) out << "  include [" << CharSetToString(q.FIncludeChars) << "]\n";
  return out.str();
}

// GoogleTest builds a new fixture for each test, but within one test the same Owner takes all the
// texts in turn. Anything left over from one text would therefore show up in the description of
// the next.
class TableGrammar : public ::testing::Test {
 protected:
  TTestStatementOwner Owner;
};

// Pins how close calls in the grammar are decided. After a comma, LAST AUTOINC is a column named
// LAST of type AUTOINC, whereas LAST AUTOINC 10 without a comma is a table option. REDEFINE a b
// VARCHAR(30) renames a to b, but REDEFINE a VARCHAR(30) changes just the type. Count needs
// brackets to serve as a column name.
TEST_F(TableGrammar, TextsToModel) {
  struct Case {
    const char* text;
    const char* model;
  };
  // In the CREATE INDEX rows the index position is that of the statement's third token, whatever
  // it is: NOCASE at column 15 in CREATE UNIQUE NOCASE INDEX, but the name at column 14 in CREATE
  // INDEX i. With both words written, the statement's own flag holds the first one, while the
  // index holds both.
  const Case cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (id AUTOINC, a VARCHAR(20) DESCRIPTION 'A' NOT NULL UNIQUE DEFAULT 'x', "
       "n DECIMAL(10,2) MIN -5 MAX 100, m MEMO COMPRESS 6, PRIMARY KEY (id DESC) COMPRESS FULL NOKEYSTATS TEXT INDEX "
       "(a, m) STOP WORDS 'a an' DESCRIPTION 'Customers' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 0 "
       "ENCRYPTED WITH 'pw' USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC 10)",
       "kind 5 [t] ifnotexists altered description [Customers] pagesize 8192 blocksize 1024 locale 0 encrypted [pw] "
       "at 331 major 3 minor 2 lastautoinc 10\n"
       "  column [id:id] type 6/29 0.0\n"
       "  column [a:a] type 1/0 20.0 description [A] required 1 default [x]\n"
       "  column [n:n] type 8/0 0.2 min [-5] max [100]\n"
       "  column [m:m] type 3/22 0.0 compress 6\n"
       "  index [a] at 1:82 unique (a:a)\n"
       "  index [] at 1:153 nokeystats compress 3 (id DESC:id desc)\n"
       "  text [] at 0:0 (a:a) (m:m)\n"
       "  stopwords [a] [an]\n"},
      {"CREATE TABLE t (a INTEGER, b CHAR(3), DESCRIPTION 'x')",
       "kind 5 [t] description [x]\n"
       "  column [a:a] type 6/0 0.0\n"
       "  column [b:b] type 1/31 3.0\n"},
      {"CREATE TABLE t (a INTEGER, LAST AUTOINC)",
       "kind 5 [t]\n"
       "  column [a:a] type 6/0 0.0\n"
       "  column [LAST:LAST] type 6/29 0.0\n"},
      {"CREATE TABLE t (a BYTES(8) DEFAULT CURRENT_TIMESTAMP MINIMUM +'a''b' MAXIMUM - x CHARCASE UPPER, "
       "TEXT INDEX () SPACE CHARS ' -' || '.' INCLUDE CHARS '_')",
       "kind 5 [t]\n"
       "  column [a:a] type 9/0 8.0 default [CURRENT_TIMESTAMP] min [+a'b] max [-x] charcase 2\n"
       "  text [] at 0:0\n"
       "  space [ -.]\n"
       "  include [_]\n"},
      {"CREATE TABLE t (a INTEGER NULLABLE, [Count] WORD, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a ASC, \"Count\"))",
       "kind 5 [t]\n"
       "  column [a:a] type 6/0 0.0 required 0\n"
       "  column [[Count]:Count] type 12/0 0.0\n"
       "  index [] at 1:51 unique nocase (a ASC:a) (\"Count\":Count)\n"},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))",
       "kind 5 [t]\n"
       "  column [a:a] type 6/0 0.0\n"
       "  column [b:b] type 6/0 0.0\n"
       "  index [] at 1:27 (a:a)\n"
       "  index [] at 1:51 (b:b)\n"},
      {"ALTER TABLE t REDEFINE a b VARCHAR(30)",
       "kind 6 [t]\n"
       "  column [a:a] new [b] type 1/0 30.0 redefine\n"},
      {"ALTER TABLE t REDEFINE a VARCHAR(30) AT 1",
       "kind 6 [t]\n"
       "  column [a:a] type 1/0 30.0 redefine at 1\n"},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (x)",
       "kind 6 [t]\n"
       "  index [] at 1:20 drop\n"
       "  index [] at 1:37 add (x:x)\n"},
      {"ALTER TABLE t ADD IF NOT EXISTS c INTEGER AT 2, DROP COLUMN IF EXISTS d NOBACKUP",
       "kind 6 [t] nobackup\n"
       "  column [c:c] type 6/0 0.0 add ifnotexists at 2\n"
       "  column [d:d] drop ifexists\n"},
      {"ALTER TABLE IF EXISTS t DROP CONSTRAINT x PRIMARY KEY, REDEFINE CONSTRAINT y PRIMARY KEY (a) COMPRESS "
       "DUPBYTE, DROP e INTEGER, REDEFINE IF EXISTS f DESCRIPTION 'F' DEFAULT 0 DESCRIPTION 'T' USER MAJOR VERSION 4",
       "kind 6 [t] ifexists description [T] major 4\n"
       "  column [e:e] drop\n"
       "  column [f:f] redefine ifexists description [F] default [0]\n"
       "  index [] at 1:30 drop\n"
       "  index [] at 1:65 redefine compress 1 (a:a)\n"},
      {"ALTER TABLE t REDEFINE [UNIQUE] INTEGER, ADD COLUMN [b] MONEY NOT NULL",
       "kind 6 [t]\n"
       "  column [[UNIQUE]:UNIQUE] type 6/0 0.0 redefine\n"
       "  column [[b]:b] type 7/21 0.0 add required 1\n"},
      {"ALTER TABLE \"Company\"\nADD COLUMN \"Store Code\" VarChar(10),\nREDEFINE \"Street 1\" \"Street 1\" "
       "VarChar(60),\nREDEFINE \"Street 2\" \"Street 2\" VarChar(60)\nNOBACKUP",
       "kind 6 [Company] nobackup\n"
       "  column [\"Store Code\":Store Code] type 1/0 10.0 add\n"
       "  column [\"Street 1\":Street 1] new [Street 1] type 1/0 60.0 redefine\n"
       "  column [\"Street 2\":Street 2] new [Street 2] type 1/0 60.0 redefine\n"},
      {"CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b)",
       "kind 16 [t] unique\n"
       "  index [i] at 1:15 unique nocase (a DESC:a desc) (b:b)\n"},
      {"CREATE NOCASE UNIQUE INDEX i ON t (a) COMPRESS TRAILBYTE NOKEYSTATS",
       "kind 16 [t] nocase\n"
       "  index [i] at 1:15 unique nocase nokeystats compress 2 (a:a)\n"},
      {"CREATE INDEX i ON t (a)", "kind 16 [t]\n  index [i] at 1:14 (a:a)\n"},
      {"CREATE NOCASE INDEX IF NOT EXISTS \"By Last Login\" ON \"Staff\" (\"Last Login\")",
       "kind 16 [Staff] ifnotexists nocase\n"
       "  index [By Last Login] at 1:15 nocase (\"Last Login\":Last Login)\n"},
      {"DROP INDEX t.PRIMARY", "kind 17 [t] index [PRIMARY]\n"},
      {"DROP INDEX t", "kind 17 [t]\n"},
      {"DROP INDEX IF EXISTS db\\t.[By Name]", "kind 17 [db\\t] index [By Name] ifexists\n"},
      {"EXPORT TABLE t EXCLUSIVE TO \"out dir/t.txt\" DELIMITER ';' WITH HEADERS COLUMNS (a, b) DATE 'dd/mm/yyyy' "
       "TIME 'hh:mm' DECIMAL ','",
       "kind 9 [t] file [out dir/t.txt] exclusive delimiter 59 headers columns [a] [b] date [dd/mm/yyyy] "
       "time [hh:mm] decimal [,]\n"},
      {"IMPORT TABLE t FROM [x.csv] DELIMITER #9", "kind 10 [t] file [x.csv] delimiter 9\n"},
      {"OPTIMIZE TABLE t ON i NOBACKUP", "kind 8 [t] index [i] nobackup\n"},
      {"OPTIMIZE TABLE IF EXISTS \"Store\"\nNOBACKUP", "kind 8 [Store] ifexists nobackup\n"},
      {"VERIFY TABLE IF EXISTS \"Store\"", "kind 11 [Store] ifexists\n"},
      {"REPAIR TABLE IF EXISTS \"Store\"\nFORCEINDEXREBUILD", "kind 12 [Store] ifexists force\n"},
      {"RENAME TABLE t TO u", "kind 15 [t] to [u]\n"},
      {"EMPTY TABLE IF EXISTS t;", "kind 7 [t] ifexists\n"},
      {"UPGRADE TABLE t", "kind 13 [t]\n"},
      {"DROP TABLE db\\t", "kind 14 [db\\t]\n"},
  };
  for (const Case& c : cases) {
    // Puts the statement text into the failure output; without it a mismatch in this long table
    // could not be traced to its row.
    SCOPED_TRACE(c.text);
    // Code 0 in the returned error means that the text was accepted. The error is compared first
    // so that a refusal is reported with its message and place.
    TRaisedExprError e = Owner.Failure(c.text);
    EXPECT_EQ(e.Code, 0) << e.Message << " at " << e.Line << ":" << e.Column;
    // After a refusal the manager may be filled halfway, so its description would just add a
    // second, misleading mismatch.
    if (e.Code == 0) {
      EXPECT_EQ(Describe(*Owner.Query), c.model);
    }
  }
}

// In a rename the data type belongs to the token of the old name, although it is written after the
// new one. Code that reads the type from the new name's token would find 0.
TEST_F(TableGrammar, ColumnTypesStayOnTheFirstNameToken) {
  TNORVEXQueryManager& q = Owner.Parse("ALTER TABLE t REDEFINE a b VARCHAR(30)");
  // The item belongs to the manager's column list, so all checks on it come before Owner parses
  // the next text.
  const TNORVEXCreateField& f = *q.FCreateFields.at(0);
  EXPECT_EQ(f.FExpressionTokens->FDataType, NORVEX_STRING);
  // One more than the declared length of 30.
  EXPECT_EQ(f.FExpressionTokens->DataSize(), 31);
  EXPECT_EQ(f.FNewExpressionTokens->FFieldName, "b");
  EXPECT_EQ(f.FNewExpressionTokens->FDataType, 0);
  // DROP reads a type and forgets it.
  EXPECT_EQ(Owner.Parse("ALTER TABLE t DROP a INTEGER").FCreateFields.at(0)->FExpressionTokens->FDataType, 0);
  // A column key copies the name token without its type arguments.
  TNORVEXQueryManager& c = Owner.Parse("CREATE TABLE t (a VARCHAR(5) UNIQUE)");
  // UNIQUE on a column creates an index item whose key token is a copy of the column's name token.
  // The copy keeps the source position, 17, the column of "a" right after "CREATE TABLE t (", but
  // not the 5 from VARCHAR(5).
  const TNORVEXExprToken& key = *c.FCreateIndexes.at(0)->FFieldsList.at(0)->FExpressionTokens;
  EXPECT_EQ(key.FFieldName, "a");
  EXPECT_EQ(key.ArgumentCount(), 0);
  EXPECT_EQ(key.FColumn, 17);
}

// The reported column is usually the first character of the token that could not be used, counted
// from 1. Two rows differ: ADD b without a type reports 20, one past the end of the 19-character
// text, and VARCHAR(0) reports 17, the place of the column name and not of the bad length.
TEST_F(TableGrammar, BadTextsToMessageAndPosition) {
  // Both endings start with a space. The "Invalid expression ... found " messages end with one
  // too, so those expected texts hold two spaces in a row, and tidying them up would break the
  // comparison.
  const std::string ct = " in CREATE TABLE SQL statement";
  const std::string at = " in ALTER TABLE SQL statement";
  struct Row {
    const char* text;
    std::string message;
    int32_t column;
  };
  // The numeric rows sit one above a range: 256 for COMPRESS, 65536 for the major version and AT,
  // 4294967296 for the page size. Others fix the order of clauses: table options follow the last
  // item without a comma, so the comma at column 43 is the error, and DATE has to come before
  // TIME.
  const Row rows[] = {
      {"create unique i on t (a)", "Expected INDEX but instead found i in CREATE UNIQUE SQL statement", 15},
      {"CREATE NOCASE UNIQUE i ON t (a)", "Expected INDEX but instead found i in CREATE NOCASE SQL statement", 22},
      {"CREATE INDEX 'i' ON t (a)", "Expected index name but instead found 'i' in CREATE INDEX SQL statement", 14},
      {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement", 16},
      {"CREATE INDEX i ON t (a) COMPRESS ALL", "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ALL in "
       "CREATE INDEX SQL statement", 34},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a), DESCRIPTION 'x')", "Expected ) but instead found ," + ct, 43},
      {"CREATE TABLE t (a INTEGER, LAST AUTOINC 10)", "Expected ) but instead found 10" + ct, 41},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)", "Expected SQL data type but instead found PAGE" + ct, 34},
      {"CREATE TABLE t (Count INTEGER)", "Invalid expression Count found " + ct, 17},
      {"CREATE TABLE t (Left INTEGER)", "Expected ( but instead found INTEGER" + ct, 22},
      {"CREATE TABLE t (a INTEGER DEFAULT x)", "Expected default expression but instead found x" + ct, 35},
      {"CREATE TABLE t (a INTEGER MIN (1))", "Expected minimum expression but instead found (" + ct, 31},
      {"CREATE TABLE t (a INTEGER MAX NULL)", "Expected maximum expression but instead found NULL" + ct, 31},
      {"CREATE TABLE t (a INTEGER DEFAULT 1 NOT NULL)", "Expected ) but instead found NOT" + ct, 37},
      {"CREATE TABLE t (a INTEGER NOT 1)", "Expected NULL but instead found 1" + ct, 31},
      {"CREATE TABLE t (a INTEGER PRIMARY a)", "Expected KEY but instead found a" + ct, 35},
      {"CREATE TABLE t (a INTEGER CHARCASE MIXED)", "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED" + ct,
       36},
      {"CREATE TABLE t (a MEMO COMPRESS 256)", "Expected Integer but instead found 256" + ct, 33},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)", "Expected Integer but instead found 65536" + ct, 46},
      {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 4294967296)", "Expected Integer but instead found 4294967296" + ct,
       43},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)", "Expected MAJOR or MINOR but instead found VERSION" + ct, 32},
      {"CREATE TABLE t (a INTEGER LAST 5)", "Expected AUTOINC but instead found 5" + ct, 32},
      {"CREATE TABLE t (a VARCHAR(0))", "Length argument must be greater than 0 and less than or equal to "
       "512" + ct, 17},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS 1)", "Expected NULL, Memo expression but instead found 1" + ct, 54},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS b)", "Expected NULL, Memo expression but instead found b" + ct, 54},
      {"CREATE TABLE t (a INTEGER, TEXT (a))", "Expected INDEX but instead found (" + ct, 33},
      {"CREATE TABLE t a INTEGER", "Expected ( but instead found a" + ct, 16},
      {"CREATE TABLE t (t.a INTEGER)", "Invalid expression . found " + ct, 18},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", "Expected NOT but instead found EXISTS" + ct, 17},
      {"ALTER TABLE t ADD b", "Missing SQL data type" + at, 20},
      {"ALTER TABLE t REDEFINE a INTEGER UNIQUE", "Invalid expression UNIQUE found " + at, 34},
      {"ALTER TABLE t REDEFINE a INTEGER PRIMARY KEY", "Invalid expression PRIMARY found " + at, 34},
      {"ALTER TABLE t ADD b INTEGER AT x", "Expected Integer but instead found x" + at, 32},
      {"ALTER TABLE t ADD b INTEGER AT 65536", "Expected Integer but instead found 65536" + at, 32},
      {"ALTER TABLE t DROP CONSTRAINT x KEY", "Expected PRIMARY but instead found KEY" + at, 33},
      {"ALTER TABLE t ADD PRIMARY KEY x", "Expected ( but instead found x" + at, 31},
      {"ALTER TABLE IF NOT EXISTS t ADD b INTEGER", "Expected EXISTS but instead found NOT" + at, 16},
      {"ALTER TABLE t ADD b INTEGER NOBACKUP DESCRIPTION 'x'",
       "Expected end of statement but instead found DESCRIPTION" + at, 38},
      {"DROP INDEX t.'x'", "Expected index name but instead found 'x' in DROP INDEX SQL statement", 14},
      {"EXPORT TABLE t TO 'x.txt'", "Expected file name but instead found 'x.txt' in EXPORT TABLE SQL statement", 19},
      {"EXPORT TABLE t [x.txt]", "Expected TO but instead found [x.txt] in EXPORT TABLE SQL statement", 16},
      {"IMPORT TABLE t TO [x]", "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 16},
      {"EXPORT TABLE t TO [x] DELIMITER 1", "Expected NULL, Memo expression but instead found 1 in EXPORT TABLE SQL "
       "statement", 33},
      {"EXPORT TABLE t TO [x] DELIMITER ';' || ','", "Expected constant value but instead found | in EXPORT TABLE SQL "
       "statement", 37},
      {"EXPORT TABLE t TO [x] WITH COLUMNS", "Expected HEADERS but instead found COLUMNS in EXPORT TABLE SQL statement",
       28},
      {"EXPORT TABLE t TO [x] COLUMNS (a, 'b')", "Expected column name but instead found 'b' in EXPORT TABLE SQL "
       "statement", 35},
      {"EXPORT TABLE t TO [x] DATE dd", "Expected date format string but instead found dd in EXPORT TABLE SQL "
       "statement", 28},
      {"EXPORT TABLE t TO [x] TIME 1", "Expected time format string but instead found 1 in EXPORT TABLE SQL "
       "statement", 28},
      {"EXPORT TABLE t TO [x] TIME 'h' DATE 'd'", "Expected end of statement but instead found DATE in EXPORT TABLE "
       "SQL statement", 32},
      {"OPTIMIZE TABLE t ON 'i'", "Expected index name but instead found 'i' in OPTIMIZE TABLE SQL statement", 21},
      {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 16},
      {"REPAIR TABLE t NOBACKUP", "Expected end of statement but instead found NOBACKUP in REPAIR TABLE SQL statement",
       16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TRaisedExprError e = Owner.Failure(r.text);
    EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
    EXPECT_EQ(e.Message, r.message);
    // Holds for the whole table because none of these texts contains a line break; a text with
    // several lines would need its own expected line.
    EXPECT_EQ(e.Line, 1);
    EXPECT_EQ(e.Column, r.column);
  }
}

// Tests both sides of the limit: exactly 1024 names are accepted in an EXPORT, and one more is
// refused in an IMPORT, whose name must then appear in the message.
TEST_F(TableGrammar, TransferColumnsFillAtMost1024Slots) {
  std::string names = "c1";
  // Starts at 2 because c1 is already in the string; the list ends with c1024 and so holds 1024
  // names.
  for (int i = 2; i <= 1024; ++i) names += ", c" + std::to_string(i);
  EXPECT_EQ(Owner.Parse("EXPORT TABLE t TO [x] COLUMNS (" + names + ")").FFields->Count(), 1024);
  const std::string text = "IMPORT TABLE t FROM [x] COLUMNS (" + names + ", extra)";
  TRaisedExprError e = Owner.Failure(text);
  EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
  EXPECT_EQ(e.Message, "Maximum number of columns (1024) exceeded in IMPORT TABLE SQL statement");
  // The error has to point at the first name beyond the limit. find counts from 0 and the parser
  // from 1, hence the added 1; "extra" occurs once, since the other names are the letter c and a
  // number.
  EXPECT_EQ(e.Column, static_cast<int32_t>(text.find("extra")) + 1);
}

}  // namespace
}  // namespace test
}  // namespace norvex
