// The table and index statements run through the statement manager: the structures they build read back
// through the cursor, ALTER TABLE against SQLite, IF [NOT] EXISTS, the callbacks, the limits and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/sql_oracle_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TRow;
using test::TValue;

// Uses EXPECT rather than ASSERT, so one run lists each attribute that differs, with the field's
// name from the trace. DataSize and Offset are compared too, which means two tables match only
// when their record layout agrees, not just their declared columns.
void ExpectSameField(const TNORVEXFieldDefinition& a, const TNORVEXFieldDefinition& b) {
  SCOPED_TRACE(a.FieldName);
  EXPECT_EQ(a.FieldNum, b.FieldNum);
  EXPECT_EQ(a.FieldName, b.FieldName);
  EXPECT_EQ(a.Description, b.Description);
  EXPECT_EQ(a.DataType, b.DataType);
  EXPECT_EQ(a.SubType, b.SubType);
  EXPECT_EQ(a.Length, b.Length);
  EXPECT_EQ(a.Decimals, b.Decimals);
  EXPECT_EQ(a.DataSize, b.DataSize);
  EXPECT_EQ(a.DataDecimals, b.DataDecimals);
  EXPECT_EQ(a.Offset, b.Offset);
  EXPECT_EQ(a.Required, b.Required);
  EXPECT_EQ(a.CharCase, b.CharCase);
  EXPECT_EQ(a.Minimum, b.Minimum);
  EXPECT_EQ(a.Maximum, b.Maximum);
  EXPECT_EQ(a.Default, b.Default);
  EXPECT_EQ(a.Compression, b.Compression);
  EXPECT_EQ(a.Hidden, b.Hidden);
}

// KeyFields and KeyDescendingFields are compared as whole arrays, so the entries past
// KeyFieldCount must agree as well. A leftover field number in an unused entry would fail here
// even though the key itself is the same.
void ExpectSameIndex(const TNORVEXIndexDefinition& a, const TNORVEXIndexDefinition& b) {
  SCOPED_TRACE(a.IndexName);
  EXPECT_EQ(a.IndexName, b.IndexName);
  EXPECT_EQ(a.KeySize, b.KeySize);
  EXPECT_EQ(a.KeyDescending, b.KeyDescending);
  EXPECT_EQ(a.KeyCaseInsensitive, b.KeyCaseInsensitive);
  EXPECT_EQ(a.KeyUnique, b.KeyUnique);
  EXPECT_EQ(a.KeyCompressionType, b.KeyCompressionType);
  EXPECT_EQ(a.KeyFieldCount, b.KeyFieldCount);
  EXPECT_EQ(a.KeyFields, b.KeyFields);
  EXPECT_EQ(a.KeyDescendingFields, b.KeyDescendingFields);
  EXPECT_EQ(a.NoKeyStatistics, b.NoKeyStatistics);
}

// Meant for two structures read back through Structure(), so that values the engine fills in, such
// as offsets, are present on both sides. The two ASSERT checks on the counts come before their
// loops because the loops index b with a's sizes. A failed ASSERT leaves only this function; the
// calling test goes on.
void ExpectSameStructure(const TNORVEXTableStructure& a, const TNORVEXTableStructure& b) {
  EXPECT_EQ(a.LocaleID, b.LocaleID);
  EXPECT_EQ(a.UserMajorVersion, b.UserMajorVersion);
  EXPECT_EQ(a.UserMinorVersion, b.UserMinorVersion);
  EXPECT_EQ(a.Encrypted, b.Encrypted);
  EXPECT_EQ(a.Password, b.Password);
  EXPECT_EQ(a.Description, b.Description);
  EXPECT_EQ(a.IndexPageSize, b.IndexPageSize);
  EXPECT_EQ(a.BlobBlockSize, b.BlobBlockSize);
  EXPECT_EQ(a.LastAutoIncID, b.LastAutoIncID);
  ASSERT_EQ(a.Fields.size(), b.Fields.size());
  for (size_t i = 0; i < a.Fields.size(); ++i) ExpectSameField(a.Fields[i], b.Fields[i]);
  ASSERT_EQ(a.IndexCount, b.IndexCount);
  // IndexCount leaves out the primary index, which sits in slot 0, hence the inclusive bound: with
  // an IndexCount of 1 the loop compares slots 0 and 1. The text index has a slot of its own
  // outside this range and is compared next.
  for (size_t slot = 0; slot <= a.IndexCount; ++slot) ExpectSameIndex(a.Indexes[slot], b.Indexes[slot]);
  ExpectSameIndex(a.Indexes[NORVEX_INDEX_POS_TEXT], b.Indexes[NORVEX_INDEX_POS_TEXT]);
  EXPECT_EQ(a.TextStopWords, b.TextStopWords);
  EXPECT_EQ(a.TextSpaceChars, b.TextSpaceChars);
  EXPECT_EQ(a.TextIncludeChars, b.TextIncludeChars);
}

// Holds both the reply a test wants to give and the reports it received. The statement gets only a
// pointer to it, so the object must outlive the run of that statement.
struct TDataLossAnswer {
  bool Continue = true;
  std::vector<std::pair<uint8_t, std::string>> Heard;
};

// The client data must be a TDataLossAnswer. The reply travels back through continueWork, while
// the return value is true for either reply. Leaving stopAsking false keeps the reports coming one
// by one, which is what lets the tests count the losses in Heard.
bool AnswerDataLost(void* clientData, uint8_t cause, const std::string& contextInfo, bool& continueWork,
                    bool& stopAsking) {
  auto* answer = static_cast<TDataLossAnswer*>(clientData);
  answer->Heard.emplace_back(cause, contextInfo);
  continueWork = answer->Continue;
  stopAsking = false;
  return true;
}

// Shared by the three callbacks below. Percents is filled by HearProgress and by HearStep alike,
// so a test that registers both would get the two series mixed in one list.
struct TProgressLog {
  std::vector<uint16_t> Percents;
  std::vector<std::string> Steps;
  std::vector<std::string> Lines;
};

// Appends in order of arrival, so Percents.back() is the last value reported; the tests expect
// that to be 100 once a statement has finished.
bool HearProgress(void* clientData, uint16_t percentDone) {
  static_cast<TProgressLog*>(clientData)->Percents.push_back(percentDone);
  return true;
}

// Steps and Percents grow together here, so entry i of one belongs to entry i of the other as long
// as HearProgress does not write to the same log.
bool HearStep(void* clientData, const std::string& step, uint16_t percentDone) {
  auto* log = static_cast<TProgressLog*>(clientData);
  log->Steps.push_back(step);
  log->Percents.push_back(percentDone);
  return true;
}

// Keeps the lines whole and in order; the tests search them for exact text or for a part of it.
bool HearLog(void* clientData, const std::string& line) {
  static_cast<TProgressLog*>(clientData)->Lines.push_back(line);
  return true;
}

// The rows of a delimited file as Python's csv module reads them (each value of the script's output in hex).
std::vector<std::vector<std::string>> CsvRows(const std::string& file, char delimiter) {
  const std::string script = SourceTreePath("engine/cursor/delimited_text_reference.py").string();
  // The command goes through a shell. The single quotes around the delimiter are needed because
  // ExportColumnsAndFormats passes ';', which would otherwise end the command.
  FILE* pipe = popen(("python3 " + script + " read " + file + " '" + std::string(1, delimiter) + "'").c_str(), "r");
  std::string output;
  // If the pipe cannot be opened the result is simply no rows, and the size checks in the calling
  // tests then fail.
  if (pipe != nullptr) {
    // The character is read into an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    // pclose returns the exit status of the script, so a script that fails shows up here and not
    // merely as missing rows.
    EXPECT_EQ(pclose(pipe), 0);
  }
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") continue;
    std::istringstream tokens(line);
    std::vector<std::string> row;
    for (std::string token; tokens >> token;) {
      std::string value;
      // The first character of a token is skipped and the rest is read as pairs of hex digits.
      // With 4163 after that first character, i = 1 gives 41, an A, and i = 3 gives 63, a c. A
      // token of one character gives an empty string, so empty values still take their place in
      // the row.
      for (size_t i = 1; i + 1 < token.size(); i += 2)
        value += static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16));
      row.push_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

// Base of the tests here. GoogleTest builds a new fixture for each test, so each one starts with
// its own Sql environment. The helpers open a cursor, take what they need by value and free the
// cursor again, because several statements need the table to themselves.
class TableStatements : public ::testing::Test {
 protected:
  // Prepares and runs one statement; the rows it affected.
  int32_t Run(const std::string& text, const std::function<void(TNORVEXStatementManager&)>& setUp = {}) {
    // The statement is created directly instead of through Sql.Prepare, which leaves a moment
    // between creation and preparation in which setUp can attach callbacks.
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(Sql.Database());
    int32_t rows = -1;
    try {
      if (setUp) setUp(*statement);
      statement->PrepareStatement(text, 1, 1);
      Sql.Execute(*statement);
      rows = statement->FRowsAffected;
    } catch (...) {
      // The statement is freed on this path as well before the error goes on to the caller; tests
      // that expect an exception from Run can then carry on with the same table.
      statement->Free();
      throw;
    }
    statement->Free();
    return rows;
  }

  // The engine error of preparing and running the statement: code and message (0 and "" when none).
  std::pair<uint16_t, std::string> Failure(const std::string& text) { return Sql.Failure(text); }

  // The structure of a table as the cursor reads it back.
  TNORVEXTableStructure Structure(const std::string& table) {
    TNORVEXCursor* cursor = Sql.Env.NewCursor(table);
    cursor->OpenCursor();
    // The structure is copied out before the cursor is freed, so the caller holds plain values
    // that later changes to the table do not touch.
    TNORVEXTableStructure s = CurrentTableStructure(*cursor);
    cursor->Free();
    return s;
  }

  // Gives the names in column order, which makes it the check for AT positions as well as for
  // names. The loop binds to a member of the temporary structure, and that binding keeps the
  // temporary alive until the loop ends.
  std::vector<std::string> FieldNames(const std::string& table) {
    std::vector<std::string> names;
    for (const TNORVEXFieldDefinition& field : Structure(table).Fields) names.push_back(field.FieldName);
    return names;
  }

  // Every row in primary index order.
  std::vector<TRow> Rows(const std::string& table) {
    TNORVEXCursor* cursor = Sql.Env.NewCursor(table);
    cursor->OpenCursor();
    std::vector<TRow> rows = test::ReadRows(*cursor);
    cursor->Free();
    return rows;
  }

  // Asks the cursor for its count instead of counting rows that were read, so it also checks the
  // number the table keeps about itself.
  int32_t RecordCount(const std::string& table) {
    TNORVEXCursor* cursor = Sql.Env.NewCursor(table);
    cursor->OpenCursor();
    const int32_t count = cursor->GetRecordCount();
    cursor->Free();
    return count;
  }

  // The structure is read once and used for converting each row, so a row must hold its values in
  // the table's current column order. An empty TValue stands for a column without a value.
  void Append(const std::string& table, const std::vector<TRow>& rows) {
    TNORVEXCursor* cursor = Sql.Env.NewCursor(table, true);
    cursor->OpenCursor();
    const TNORVEXTableStructure s = CurrentTableStructure(*cursor);
    for (const TRow& row : rows) test::AppendOracleRow(*cursor, s, row);
    cursor->Free();
  }

  bool TableExists(const std::string& table) { return Sql.Database().TableExists(table, false, false); }

  // The directory's files, leaving out the journals that tables keep between commits.
  std::vector<std::string> FilesOf() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Sql.Env.Dir.Path()))
      if (entry.path().extension() != ".njl") names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no defined order; without the sort, two listings of the
    // same directory could compare as different.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TSqlEnvironment Sql;
};

// ---- CREATE TABLE ----

TEST_F(TableStatements, CreateTableWritesWhatAHandWrittenStructureWrites) {
  // The same table is built twice, once by the statement and once from a structure written out by
  // hand, and both are then read back. Offsets and data sizes therefore come from the engine on
  // each side and need not be spelled out here.
  Run("CREATE TABLE \"All Types\" ("
      " ID AUTOINC DESCRIPTION 'Row number' NOT NULL,"
      " Code CHAR(4) CHARCASE UPPER,"
      " Name VARCHAR(30) NOT NULL DEFAULT 'none' CHARCASE LOWER,"
      " Wide WIDECHAR(10) NULLABLE,"
      " Ident GUID,"
      " Small SMALLINT MIN -5 MAX 5,"
      " Tally WORD DEFAULT 7,"
      " Total INTEGER,"
      " Big LARGEINT,"
      " Price DECIMAL(12, 3),"
      " Ratio FLOAT,"
      " Cost MONEY,"
      " Raw BYTES(8),"
      " Var VARBYTES(20),"
      " Born DATE,"
      " Clock TIME,"
      " Stamp TIMESTAMP,"
      " Flag BOOLEAN,"
      " Notes MEMO COMPRESS 6,"
      " Data BLOB,"
      " Pic GRAPHIC,"
      " CONSTRAINT pk PRIMARY KEY (ID DESC) COMPRESS FULL NOKEYSTATS"
      " TEXT INDEX (Name, Notes) STOP WORDS 'a the' SPACE CHARS ' -' INCLUDE CHARS 'xyz'"
      " DESCRIPTION 'Every type'"
      " INDEX PAGE SIZE 8192"
      " BLOB BLOCK SIZE 1024"
      " LOCALE CODE 0"
      " ENCRYPTED WITH 'secret'"
      " USER MINOR VERSION 2 USER MAJOR VERSION 3"
      " LAST AUTOINC 100)");

  // Starts from the defaults, so an attribute that is not assigned below is one that the statement
  // must leave at its default.
  TNORVEXTableStructure s;
  s.LocaleID = 0;
  s.UserMajorVersion = 3;
  s.UserMinorVersion = 2;
  s.Encrypted = true;
  s.Password = "secret";
  s.Description = "Every type";
  s.IndexPageSize = 8192;
  s.BlobBlockSize = 1024;
  s.LastAutoIncID = 100;
  // Field numbers count from 1, whereas the vector counts from 0, so Fields[5] below is field 6,
  // Small. GUID has no length in the statement, yet its column is expected to be a string of
  // length 38.
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER, 0, NORVEX_SUBTYPE_AUTOINC),
              MakeField(2, "Code", NORVEX_STRING, 4, NORVEX_SUBTYPE_FIXEDCHAR),
              MakeField(3, "Name", NORVEX_STRING, 30),
              MakeField(4, "Wide", NORVEX_STRING, 10, NORVEX_SUBTYPE_WIDECHAR),
              MakeField(5, "Ident", NORVEX_STRING, 38, NORVEX_SUBTYPE_GUID),
              MakeField(6, "Small", NORVEX_SMALLINT),
              MakeField(7, "Tally", NORVEX_WORD),
              MakeField(8, "Total", NORVEX_INTEGER),
              MakeField(9, "Big", NORVEX_LARGEINT),
              MakeField(10, "Price", NORVEX_BCD),
              MakeField(11, "Ratio", NORVEX_FLOAT),
              MakeField(12, "Cost", NORVEX_FLOAT, 0, NORVEX_SUBTYPE_MONEY),
              MakeField(13, "Raw", NORVEX_BYTES, 8),
              MakeField(14, "Var", NORVEX_VARBYTES, 20),
              MakeField(15, "Born", NORVEX_DATE),
              MakeField(16, "Clock", NORVEX_TIME),
              MakeField(17, "Stamp", NORVEX_TIMESTAMP),
              MakeField(18, "Flag", NORVEX_BOOLEAN),
              MakeField(19, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(20, "Data", NORVEX_BLOB),
              MakeField(21, "Pic", NORVEX_BLOB, 0, NORVEX_SUBTYPE_GRAPHIC)};
  s.Fields[0].Description = "Row number";
  s.Fields[0].Required = true;
  // CHARCASE UPPER is stored as 2 and CHARCASE LOWER as 1, as on Fields[2] below.
  s.Fields[1].CharCase = 2;
  s.Fields[2].Required = true;
  s.Fields[2].Default = "none";
  s.Fields[2].CharCase = 1;
  // Limits and defaults are kept as text even for numeric columns, so MIN -5 becomes the string
  // "-5" and DEFAULT 7 the string "7".
  s.Fields[5].Minimum = "-5";
  s.Fields[5].Maximum = "5";
  s.Fields[6].Default = "7";
  // Of DECIMAL(12, 3) only the 3 is set here, and the two tables still have to match: the 12
  // leaves no trace in the compared attributes.
  s.Fields[9].Decimals = 3;
  s.Fields[18].Compression = 6;
  TNORVEXIndexDefinition& primary = s.Indexes[0];
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  primary.KeyDescendingFields[0] = true;
  // KeyDescending is a summary flag beside the per-column array. It has to be set as soon as one
  // key column is descending, and both are compared.
  primary.KeyDescending = true;
  primary.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  primary.NoKeyStatistics = true;
  TNORVEXIndexDefinition& text = s.Indexes[NORVEX_INDEX_POS_TEXT];
  // The statement gives the text index no name, compression or statistics option. The name and the
  // two settings below are what TEXT INDEX must supply by itself.
  text.IndexName = "Sys Text";
  text.KeyFieldCount = 2;
  // Field 3 is Name and field 19 is Notes, in the order in which TEXT INDEX lists them.
  text.KeyFields[0] = 3;
  text.KeyFields[1] = 19;
  text.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  text.NoKeyStatistics = true;
  // STOP WORDS takes one string and splits it at the space, so 'a the' gives two words.
  s.TextStopWords = std::vector<std::string>{"a", "the"};
  s.TextSpaceChars = StringToCharSet(" -");
  s.TextIncludeChars = StringToCharSet("xyz");
  Sql.Env.CreateTable("Hand", s);

  ExpectSameStructure(Structure("All Types"), Structure("Hand"));
}

TEST_F(TableStatements, IndexesOfANewTable) {
  // No key at all: the record-ID primary index.
  Run("CREATE TABLE plain (a INTEGER, b VARCHAR(10))");
  {
    TNORVEXCursor* cursor = Sql.Env.NewCursor("plain");
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->GetAutoPrimaryIndex());
    // The automatic primary index is not part of the count, so a table without further indexes
    // reports 0.
    EXPECT_EQ(cursor->GetIndexCount(), 0);
    cursor->Free();
  }
  // The pseudo-columns by name: RecordHash in the primary key, RecordID in an index.
  Run("CREATE TABLE pseudo (a INTEGER, b VARCHAR(10), PRIMARY KEY (RecordHash, a DESC))");
  Run("CREATE INDEX ById ON pseudo (recordid)");
  const TNORVEXTableStructure pseudo = Structure("pseudo");
  EXPECT_EQ(pseudo.Indexes[0].KeyFieldCount, 2);
  // The pseudo-columns have reserved field numbers of their own and do not appear among the
  // fields. In the statement below the name is written in lower case, so it is matched without
  // regard to case.
  EXPECT_EQ(pseudo.Indexes[0].KeyFields[0], NORVEX_RECORD_HASH_FIELD);
  EXPECT_EQ(pseudo.Indexes[0].KeyFields[1], 1);
  // One descending column is enough for the summary flag: RecordHash ascends and a descends, and
  // the flag is set.
  EXPECT_TRUE(pseudo.Indexes[0].KeyDescending);
  EXPECT_FALSE(pseudo.Indexes[0].KeyDescendingFields[0]);
  EXPECT_TRUE(pseudo.Indexes[0].KeyDescendingFields[1]);
  ASSERT_EQ(pseudo.IndexCount, 1);
  EXPECT_EQ(pseudo.Indexes[1].IndexName, "ById");
  EXPECT_EQ(pseudo.Indexes[1].KeyFields[0], NORVEX_RECORD_ID_FIELD);

  // CREATE [UNIQUE] [NOCASE] INDEX read back equal to the same definitions added by hand.
  const char* const statements[] = {
      "CREATE INDEX ByA ON pseudo (a)",
      "CREATE UNIQUE INDEX ByAB ON pseudo (a, b DESC) COMPRESS DUPBYTE",
      "CREATE NOCASE INDEX ByB ON pseudo (b ASC) COMPRESS TRAILBYTE NOKEYSTATS",
      "CREATE NOCASE UNIQUE INDEX ByBA ON pseudo (b DESCENDING, a) COMPRESS NONE",
  };
  for (const char* statement : statements) Run(statement);
  // The copy brings along the indexes of pseudo, including the four just created. Those four are
  // deleted again below so that they can be added by hand, while ById in slot 1 stays.
  Sql.Env.CreateTable("hand", Structure("pseudo"));
  TNORVEXCursor* hand = Sql.Env.NewCursor("hand", true);
  hand->OpenCursor();
  // Slots 2 to 5 hold the four indexes made by the statements. Their names are read from pseudo,
  // whose slots stay put; reading them from the shrinking table instead would skip entries as
  // later ones move up.
  for (int slot = 2; slot <= 5; ++slot) hand->DeleteIndex(Structure("pseudo").Indexes[static_cast<size_t>(slot)].IndexName);
  TNORVEXIndexDefinition byA;
  byA.IndexName = "ByA";
  byA.KeyFields[0] = 1;
  TNORVEXIndexDefinition byAB;
  byAB.IndexName = "ByAB";
  byAB.KeyUnique = true;
  // Column a is field 1 and b is field 2, so {1, 2} is the key (a, b) and {2, 1} further down is
  // (b, a).
  byAB.KeyFields = {1, 2};
  byAB.KeyDescendingFields[1] = true;
  byAB.KeyDescending = true;
  byAB.KeyCompressionType = NORVEX_KEY_COMPRESS_DUPLICATE;
  TNORVEXIndexDefinition byB;
  byB.IndexName = "ByB";
  byB.KeyCaseInsensitive = true;
  byB.KeyFields[0] = 2;
  byB.KeyCompressionType = NORVEX_KEY_COMPRESS_TRAILING;
  byB.NoKeyStatistics = true;
  TNORVEXIndexDefinition byBA;
  byBA.IndexName = "ByBA";
  byBA.KeyUnique = true;
  byBA.KeyCaseInsensitive = true;
  byBA.KeyFields = {2, 1};
  byBA.KeyDescendingFields[0] = true;
  byBA.KeyDescending = true;
  // The order of this list matters, because ExpectSameStructure compares slot by slot and the
  // statements above created the indexes in the same order.
  for (TNORVEXIndexDefinition* definition : {&byA, &byAB, &byB, &byBA}) {
    // The number of key columns is derived from the second entry. Field numbers start at 1, so a 0
    // there means a key of one column.
    definition->KeyFieldCount = definition->KeyFields[1] != 0 ? 2 : 1;
    hand->AddSecondaryIndex(*definition, false, false, false);
  }
  hand->Free();
  ExpectSameStructure(Structure("pseudo"), Structure("hand"));
}

TEST_F(TableStatements, AUniqueColumnWithATablePrimaryKeyPreparesBothThenFails) {
  // The UNIQUE column's index, met first, becomes the primary index; the unnamed PRIMARY KEY index a
  // secondary one, which the table refuses.
  TNORVEXStatementManager* statement =
      Sql.Prepare("CREATE TABLE both (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b DESC))");
  // The test looks at the prepared model before anything runs, since the two index definitions can
  // be seen there even though the table will be refused.
  const TNORVEXQueryManager& model = *statement->FQueryManager;
  // Here too the count leaves out the primary index: a count of 1 means that definitions 0 and 1
  // are both filled.
  ASSERT_EQ(model.FIndexCount, 1);
  const TNORVEXIndexDefinition& first = model.FIndexDefinitions[0];
  EXPECT_EQ(first.IndexName, "a");
  EXPECT_TRUE(first.KeyUnique);
  EXPECT_EQ(first.KeyFieldCount, 1);
  EXPECT_EQ(first.KeyFields[0], 1);
  const TNORVEXIndexDefinition& second = model.FIndexDefinitions[1];
  EXPECT_EQ(second.IndexName, "");
  EXPECT_EQ(second.KeyFields[0], 2);
  EXPECT_TRUE(second.KeyDescending);
  EXPECT_EQ(model.FFieldCount, 2);
  EXPECT_EQ(model.FFieldDefinitions[1].FieldName, "b");
  try {
    // Preparation accepts the statement, so the refusal has to come from execution. It must also
    // leave no half-made table behind, which the last check confirms.
    Sql.Execute(*statement);
    ADD_FAILURE() << "the unnamed secondary index was accepted";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_INVALIDINDEXNAME);
  }
  statement->Free();
  EXPECT_FALSE(TableExists("both"));
}

// ---- Errors ----

TEST_F(TableStatements, ErrorsOfPreparation) {
  // These errors concern columns and keys that do or do not exist, yet they arrive as parse errors
  // during preparation, because the statement is checked against the columns of the table at that
  // point.
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  struct Case {
    const char* text;
    const char* message;
    int column;
  };
  // The column counts from 1 and points at the first character of the offending word. In the first
  // case ALTER TABLE t ADD takes up columns 1 to 17 and column 18 is the space, so the name a
  // stands at 19.
  const Case cases[] = {
      {"ALTER TABLE t ADD a INTEGER", "Duplicate a column not allowed in ALTER TABLE SQL statement", 19},
      {"ALTER TABLE t ADD PRIMARY KEY (b)",
       "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement", 19},
      {"CREATE INDEX i ON t (zz)", "Expected column name but instead found zz in CREATE INDEX SQL statement", 22},
      {"ALTER TABLE t REDEFINE zz INTEGER",
       "Expected column name but instead found zz in ALTER TABLE SQL statement", 24},
      {"ALTER TABLE t DROP zz", "Expected column name but instead found zz in ALTER TABLE SQL statement", 20},
      {"CREATE TABLE u (a INTEGER, PRIMARY KEY (a, zz))",
       "Expected column name but instead found zz in CREATE TABLE SQL statement", 44},
      {"CREATE TABLE u (a INTEGER TEXT INDEX (zz))",
       "Expected column name but instead found zz in CREATE TABLE SQL statement", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Free is reached only if the preparation unexpectedly succeeds; the failure is then
      // recorded on the next line.
      Sql.Prepare(c.text)->Free();
      ADD_FAILURE() << "prepared";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_SQLPARSE);
      EXPECT_EQ(e.FErrorMessage, c.message);
      EXPECT_EQ(e.FErrorLine, 1);
      EXPECT_EQ(e.FErrorColumn, c.column);
    }
  }
  // None of the refused statements may have left a trace: t keeps its two columns and u was not
  // created.
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(TableExists("u"));
}


// ---- ALTER TABLE ----

// t: a (primary key), b, c, d, e over 40 seeded rows, in the engine through CREATE TABLE and in SQLite.
class AlterTable : public TableStatements {
 protected:
  // The values are computed once per row and given to both databases, so a later difference can
  // come only from the way the statements treat them.
  void SetUp() override {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(20), c FLOAT, d INTEGER, e DATE, PRIMARY KEY (a))");
    Lite.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c REAL, d INTEGER, e TEXT)");
    // A fixed seed makes the generator produce the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 random(35);
    for (int64_t a = 1; a <= 40; ++a) {
      const std::string b = "name" + std::to_string(random() % 1000);
      // Dividing by 8 gives fractions that a double holds exactly and that need at most three
      // decimals. 12345 / 8 is 1543.125, and std::to_string writes 1543.125000, so SQLite receives
      // the same number as the engine.
      const double c = static_cast<double>(random() % 100000) / 8.0;
      // The range is -250 to 249, which brings negative values and repeats among the 40 rows.
      const int64_t d = static_cast<int64_t>(random() % 500) - 250;
      // The day runs from 1 to 28, so it exists in each month and no invalid date can arise. The
      // years run from 2000 to 2019.
      const std::string e = test::IsoDate(test::DayNumber(2000 + static_cast<int>(random() % 20),
                                                          1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28)));
      Initial.push_back({a, b, c, d, e});
      Lite.Exec("INSERT INTO t VALUES (" + std::to_string(a) + ", '" + b + "', " + std::to_string(c) + ", " +
                std::to_string(d) + ", '" + e + "')");
    }
    Append("t", Initial);
  }

  // The engine's SELECT * in primary index order.
  std::vector<TRow> SelectAll(std::vector<std::string>* names = nullptr) {
    // The rows and names are taken from the result cursor while the statement still exists. The
    // cursor comes from the statement and is not freed separately here.
    TNORVEXStatementManager* statement = Sql.Prepare("SELECT * FROM t", true);
    TNORVEXCursor* result = Sql.Execute(*statement);
    std::vector<TRow> rows = test::ReadRows(*result);
    if (names != nullptr) {
      names->clear();
      // Field positions count from 1 up to and including FieldCount, unlike the vectors that
      // receive them.
      for (int32_t p = 1; p <= result->FieldCount(); ++p) names->push_back(result->GetFieldDefinitionByPos(p).FieldName);
    }
    statement->Free();
    return rows;
  }

  // Ordering by cid gives SQLite's own column order, so the result can be compared directly with
  // the names from SelectAll.
  std::vector<std::string> LiteNames() {
    std::vector<std::string> names;
    for (const TRow& row : Lite.Rows("SELECT name FROM pragma_table_info('t') ORDER BY cid"))
      names.push_back(std::get<std::string>(row[0]));
    return names;
  }

  // Prepares the statement and reads the flag without executing it, so the table stays as it was.
  // A test that wants the change made has to call Run afterwards with the same text.
  bool Altered(const std::string& text) {
    TNORVEXStatementManager* statement = Sql.Prepare(text);
    const bool altered = statement->FQueryManager->FStructureAltered;
    statement->Free();
    return altered;
  }

  // The rows in order of a, which is also the primary key order, so they can be compared with
  // Rows("t") as long as that key stands.
  std::vector<TRow> Initial;
  // Refers to the environment in the base class. Base members are constructed before those of a
  // derived class, so Sql is ready when this is initialised.
  test::TOracleDatabase Lite{Sql, {}};
};

TEST_F(AlterTable, AddDropAndRenameAgreeWithSQLite) {
  TProgressLog heard;
  // The three changes go into a single ALTER TABLE here, while SQLite needs a statement for each.
  // Both must end with the columns a, bb, c, e and f.
  Run("ALTER TABLE t ADD f INTEGER, DROP d, REDEFINE b bb",
      [&](TNORVEXStatementManager& s) { s.SetProgressCallback(&heard, HearProgress); });
  ASSERT_FALSE(heard.Percents.empty());
  EXPECT_EQ(heard.Percents.back(), 100);
  Lite.Exec("ALTER TABLE t ADD COLUMN f INTEGER");
  Lite.Exec("ALTER TABLE t DROP COLUMN d");
  Lite.Exec("ALTER TABLE t RENAME COLUMN b TO bb");
  std::vector<std::string> names;
  const std::vector<TRow> ours = SelectAll(&names);
  EXPECT_EQ(names, LiteNames());
  test::ExpectSameRows(ours, Lite.Rows("SELECT * FROM t ORDER BY a"), {0});
  // The new column holds nothing in either.
  for (const TRow& row : ours) EXPECT_TRUE(std::holds_alternative<std::monostate>(row.back()));
}

TEST_F(AlterTable, AddAtAPositionTakesANumberAboveAll) {
  TNORVEXStatementManager* statement = Sql.Prepare("ALTER TABLE t ADD z INTEGER AT 1");
  const TNORVEXQueryManager& model = *statement->FQueryManager;
  ASSERT_EQ(model.FFieldCount, 6);
  EXPECT_EQ(model.FFieldDefinitions[0].FieldName, "z");
  // The position and the number of a column are separate in the prepared statement. The table has
  // fields 1 to 5, so z takes 6 although it stands first, and the old columns keep the numbers by
  // which their values are found.
  EXPECT_EQ(model.FFieldDefinitions[0].FieldNum, 6);
  EXPECT_EQ(model.FFieldDefinitions[1].FieldNum, 1);
  EXPECT_EQ(model.FFieldDefinitions[5].FieldNum, 5);
  Sql.Execute(*statement);
  statement->Free();
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"z", "a", "b", "c", "d", "e"}));
  const std::vector<TRow> rows = Rows("t");
  ASSERT_EQ(rows.size(), Initial.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[i][0]));
    // Leaves out the first value, the new empty column, and compares the other five with the row
    // that was originally inserted.
    EXPECT_TRUE(test::SameRow(TRow(rows[i].begin() + 1, rows[i].end()), Initial[i])) << test::RowText(rows[i]);
  }
  // AT 0 is no position: the column is appended.
  Run("ALTER TABLE t ADD y INTEGER AT 0");
  EXPECT_EQ(FieldNames("t").back(), "y");
}

TEST_F(AlterTable, ColumnsMoved) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // The cases build on one another, since the table is not reset between them. AT 99 lies past the
  // end and means last. The third case starts from e, a, b, d, c; moving b to 2 gives e, b, a, d,
  // c, and moving d to 5 gives e, b, a, c, d.
  const Case cases[] = {
      {"ALTER TABLE t REDEFINE c AT 99", {"a", "b", "d", "e", "c"}},
      // A move alone changes the table.
      {"ALTER TABLE t REDEFINE e AT 1", {"e", "a", "b", "d", "c"}},
      {"ALTER TABLE t REDEFINE b AT 2, REDEFINE d AT 5 DESCRIPTION 'dee'", {"e", "b", "a", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Has to come before Run: once the column stands at its new position, the same text no longer
    // alters anything.
    EXPECT_TRUE(Altered(c.text));
    Run(c.text);
    EXPECT_EQ(FieldNames("t"), c.names);
  }
  // Every value stayed with its column.
  std::vector<TRow> expected;
  // Puts the original values a, b, c, d, e into the final column order e, b, a, c, d. The rows
  // themselves still come in order of a, which remains the primary key.
  for (const TRow& row : Initial) expected.push_back({row[4], row[1], row[0], row[2], row[3]});
  test::ExpectSameRows(Rows("t"), expected, {});
  EXPECT_EQ(Structure("t").Fields[4].Description, "dee");
  // Moving a column to where it stands changes nothing.
  EXPECT_FALSE(Altered("ALTER TABLE t REDEFINE e AT 1"));
}

TEST_F(AlterTable, NothingToDo) {
  // The second text adds an existing column under the name B, so IF NOT EXISTS must match names
  // without regard to case, and the VARCHAR(3) beside it must not shorten the column. The
  // unchanged file list shows that not even a backup was written.
  const std::vector<std::string> before = FilesOf();
  for (const char* text : {"ALTER TABLE t ADD IF NOT EXISTS a INTEGER, ADD IF NOT EXISTS B VARCHAR(3)",
                           "ALTER TABLE t REDEFINE IF EXISTS zz INTEGER, DROP IF EXISTS yy",
                           "ALTER TABLE IF EXISTS missing ADD q INTEGER"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Altered(text));
    Run(text);
  }
  EXPECT_EQ(FilesOf(), before);
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  test::ExpectSameRows(Rows("t"), Initial, {0});
}

TEST_F(AlterTable, PrimaryKeyChanges) {
  EXPECT_EQ(Failure("ALTER TABLE t ADD PRIMARY KEY (b)").first, NORVEX_SQLPARSE);
  // The first attempt was refused because a primary key existed. Dropping it earlier in the same
  // statement is enough for the ADD, so the clauses are taken in the order written.
  Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b DESC, a)");
  const TNORVEXTableStructure s = Structure("t");
  EXPECT_EQ(s.Indexes[0].KeyFieldCount, 2);
  EXPECT_EQ(s.Indexes[0].KeyFields[0], 2);
  EXPECT_EQ(s.Indexes[0].KeyFields[1], 1);
  EXPECT_TRUE(s.Indexes[0].KeyDescendingFields[0]);
  EXPECT_TRUE(s.Indexes[0].KeyDescending);
  test::ExpectSameRows(Rows("t"), Lite.Rows("SELECT * FROM t ORDER BY b DESC, a"), {1, 0});
  // Dropped: the record-ID index; then ADD alone succeeds.
  Run("ALTER TABLE t DROP PRIMARY KEY");
  {
    TNORVEXCursor* cursor = Sql.Env.NewCursor("t");
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->GetAutoPrimaryIndex());
    cursor->Free();
  }
  Run("ALTER TABLE t ADD PRIMARY KEY (d, a)");
  // Column d is field 4. This statement has no DROP, which works because only the automatic
  // record-ID index was in place.
  EXPECT_EQ(Structure("t").Indexes[0].KeyFields[0], 4);
  // REDEFINE PRIMARY KEY rewrites the user primary index.
  Run("ALTER TABLE t REDEFINE PRIMARY KEY (a)");
  // The key shrinks from the two columns (d, a) to the one column a, and the rows come back in
  // their original order.
  EXPECT_EQ(Structure("t").Indexes[0].KeyFieldCount, 1);
  test::ExpectSameRows(Rows("t"), Initial, {0});
}

TEST_F(AlterTable, DroppingAnIndexedColumnIsRefused) {
  Run("CREATE INDEX ByD ON t (d)");
  // Taken after the index was created and before the refused statement, so the later comparison
  // shows that the failed attempt left no working files or backups behind.
  const std::vector<std::string> before = FilesOf();
  EXPECT_EQ(Failure("ALTER TABLE t DROP d").first, NORVEX_INVALIDIDXDESC);
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  test::ExpectSameRows(Rows("t"), Initial, {0});
  EXPECT_EQ(FilesOf(), before);
  // Without its index the column goes, as in SQLite.
  Run("DROP INDEX t.ByD");
  Run("ALTER TABLE t DROP d");
  Lite.Exec("ALTER TABLE t DROP COLUMN d");
  test::ExpectSameRows(SelectAll(), Lite.Rows("SELECT * FROM t"), {});
}

TEST_F(AlterTable, RedefineChangesOnlyWhatIsWritten) {
  Run("ALTER TABLE t REDEFINE b VARCHAR(40) NOT NULL DEFAULT 'x', REDEFINE d dd LARGEINT, "
      "REDEFINE c DESCRIPTION 'sea' MIN 0 MAX 100000 DESCRIPTION 'table' USER MAJOR VERSION 7");
  const TNORVEXTableStructure s = Structure("t");
  EXPECT_EQ(s.Fields[1].Length, 40);
  EXPECT_TRUE(s.Fields[1].Required);
  EXPECT_EQ(s.Fields[1].Default, "x");
  EXPECT_EQ(s.Fields[2].Description, "sea");
  EXPECT_EQ(s.Fields[2].Minimum, "0");
  // The REDEFINE of c gives no type, so the column stays a float. Its largest possible value is
  // 99999 / 8, which is 12499.875, well inside the new maximum of 100000.
  EXPECT_EQ(s.Fields[2].DataType, NORVEX_FLOAT);
  EXPECT_EQ(s.Fields[3].FieldName, "dd");
  EXPECT_EQ(s.Fields[3].DataType, NORVEX_LARGEINT);
  // The statement holds DESCRIPTION twice after c. The first belongs to the column; the second,
  // after MIN and MAX, is taken as the table's own, together with USER MAJOR VERSION.
  EXPECT_EQ(s.Description, "table");
  EXPECT_EQ(s.UserMajorVersion, 7);
  test::ExpectSameRows(Rows("t"), Initial, {0});
}

TEST_F(TableStatements, TheProgramsConversionsKeepTheirRows) {
  Run("CREATE TABLE \"Company\" (\"Company Name\" VARCHAR(40), \"Street 1\" VARCHAR(30), \"Street 2\" VARCHAR(30), "
      "PRIMARY KEY (\"Company Name\"))");
  const std::vector<TRow> company = {{std::string("Acme"), std::string("1 High Street"), std::string("Unit 4")},
                                     {std::string("Bolt"), std::string("2 Low Road"), TValue{}}};
  Append("Company", company);
  const std::vector<std::string> files = FilesOf();
  // REDEFINE takes the old name and then an optional new one. Writing the same name twice, as
  // here, keeps the name and changes only the length.
  Run("ALTER TABLE \"Company\"\nADD COLUMN \"Store Code\" VarChar(10),\n"
      "REDEFINE \"Street 1\" \"Street 1\" VarChar(60),\nREDEFINE \"Street 2\" \"Street 2\" VarChar(60)\nNOBACKUP");
  const TNORVEXTableStructure s = Structure("Company");
  ASSERT_EQ(s.Fields.size(), 4u);
  EXPECT_EQ(s.Fields[1].Length, 60);
  EXPECT_EQ(s.Fields[2].Length, 60);
  EXPECT_EQ(s.Fields[3].FieldName, "Store Code");
  EXPECT_EQ(s.Fields[3].Length, 10);
  std::vector<TRow> expected = company;
  // Appends an empty value to each expected row for Store Code, which was added at the end without
  // a default.
  for (TRow& row : expected) row.emplace_back();
  test::ExpectSameRows(Rows("Company"), expected, {0});
  EXPECT_EQ(FilesOf(), files) << "no backup files";

  Run("CREATE TABLE \"Staff\" (\"Staff ID\" INTEGER, \"Mobile Phone\" VARCHAR(15), PRIMARY KEY (\"Staff ID\"))");
  Append("Staff", {{int64_t{1}, std::string("555-0101")}, {int64_t{2}, TValue{}}});
  // Renames and widens the column in one step. The phone number and the missing one must both come
  // through unchanged.
  Run("ALTER TABLE \"Staff\"\nREDEFINE \"Mobile Phone\" \"Cell Phone\" VarChar(20)\nNOBACKUP");
  EXPECT_EQ(FieldNames("Staff"), (std::vector<std::string>{"Staff ID", "Cell Phone"}));
  EXPECT_EQ(Structure("Staff").Fields[1].Length, 20);
  test::ExpectSameRows(Rows("Staff"), {{int64_t{1}, std::string("555-0101")}, {int64_t{2}, TValue{}}}, {0});
  // The index the conversion adds, run twice: the second time nothing happens.
  Run("ALTER TABLE \"Staff\" ADD COLUMN \"Last Login\" TIMESTAMP NOBACKUP");
  // Run throws on an engine error, so reaching the second round and getting past it already shows
  // that the repeated statement is accepted. The index count of 1 below shows that it added
  // nothing.
  for (int run = 0; run < 2; ++run)
    Run("CREATE NOCASE INDEX IF NOT EXISTS \"By Last Login\" ON \"Staff\" (\"Last Login\")");
  const TNORVEXTableStructure staff = Structure("Staff");
  ASSERT_EQ(staff.IndexCount, 1);
  EXPECT_EQ(staff.Indexes[1].IndexName, "By Last Login");
  EXPECT_TRUE(staff.Indexes[1].KeyCaseInsensitive);
  EXPECT_EQ(staff.Indexes[1].KeyFields[0], 3);
}

// ---- IF [NOT] EXISTS ----

TEST_F(TableStatements, IfExistsAndIfNotExists) {
  // "t" exists with an index "ByB" and a record-ID primary index; "gone" does not exist.
  const std::string create = "CREATE TABLE t (a INTEGER, b INTEGER)";
  struct Case {
    const char* text;
    uint16_t error;          // 0: succeeds
    bool tExistsAfter;
    bool byBExistsAfter;
  };
  // IF EXISTS covers only the object the statement is about. With DROP INDEX or CREATE INDEX that
  // is the index, so a missing table is still an error there, as the cases on gone show. The last
  // case drops t, and its value for ByB is not looked at.
  const Case cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (z INTEGER)", 0, true, true},
      {"CREATE TABLE t (z INTEGER)", NORVEX_TABLEEXISTS, true, true},
      {"CREATE TABLE IF NOT EXISTS gone (z INTEGER)", 0, true, true},
      {"ALTER TABLE IF EXISTS gone ADD q INTEGER", 0, true, true},
      {"ALTER TABLE gone ADD q INTEGER", NORVEX_OSENOENT, true, true},
      {"EMPTY TABLE IF EXISTS gone", 0, true, true},
      {"EMPTY TABLE gone", NORVEX_OSENOENT, true, true},
      {"OPTIMIZE TABLE IF EXISTS gone", 0, true, true},
      {"OPTIMIZE TABLE gone", NORVEX_OSENOENT, true, true},
      {"RENAME TABLE IF EXISTS gone TO other", 0, true, true},
      {"RENAME TABLE gone TO other", NORVEX_OSENOENT, true, true},
      {"CREATE INDEX IF NOT EXISTS ByB ON t (a)", 0, true, true},
      {"CREATE INDEX ByB ON t (a)", NORVEX_INDEXEXISTS, true, true},
      {"CREATE INDEX IF NOT EXISTS ByB ON gone (a)", NORVEX_OSENOENT, true, true},
      {"DROP INDEX IF EXISTS t.Nope", 0, true, true},
      {"DROP INDEX t.Nope", NORVEX_INVALIDINDEXNAME, true, true},
      {"DROP INDEX IF EXISTS gone.ByB", NORVEX_OSENOENT, true, true},
      {"DROP INDEX IF EXISTS t.PRIMARY", 0, true, true},
      {"DROP INDEX IF EXISTS t.ByB", 0, true, false},
      {"DROP TABLE IF EXISTS gone", 0, true, true},
      {"DROP TABLE gone", NORVEX_OSENOENT, true, true},
      {"DROP TABLE IF EXISTS t", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from the same state: both tables are removed if present and t is built
    // again with one row and its index. gone exists only after the case that creates it.
    if (TableExists("gone")) Run("DROP TABLE gone");
    if (TableExists("t")) Run("DROP TABLE t");
    Run(create);
    Append("t", {{int64_t{1}, int64_t{2}}});
    Run("CREATE INDEX ByB ON t (b)");
    const std::vector<std::string> before = FilesOf();
    EXPECT_EQ(Failure(c.text).first, c.error);
    EXPECT_EQ(TableExists("t"), c.tExistsAfter);
    if (c.tExistsAfter) {
      TNORVEXCursor* cursor = Sql.Env.NewCursor("t");
      cursor->OpenCursor();
      EXPECT_EQ(cursor->IndexExists("ByB"), c.byBExistsAfter);
      // Also covers DROP INDEX IF EXISTS t.PRIMARY, which finds no user-defined primary key here
      // and must leave the automatic index alone.
      EXPECT_TRUE(cursor->GetAutoPrimaryIndex());
      EXPECT_EQ(cursor->GetRecordCount(), 1);
      cursor->Free();
      // Shows that CREATE TABLE IF NOT EXISTS t did not replace the existing columns with its own
      // column z.
      EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b"}));
    }
    // The one case that creates gone is recognised by its text, so a change to that text in the
    // list has to be made here as well.
    EXPECT_EQ(TableExists("gone"), std::string(c.text) == "CREATE TABLE IF NOT EXISTS gone (z INTEGER)");
    EXPECT_FALSE(TableExists("other"));
  }
}

TEST_F(TableStatements, DropIndexOfThePrimaryKey) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  Append("t", {{int64_t{2}, int64_t{1}}, {int64_t{1}, int64_t{2}}});
  // Opens a new cursor on each call, so it reports the table as it stands after the latest
  // statement.
  auto autoPrimary = [&] {
    TNORVEXCursor* cursor = Sql.Env.NewCursor("t");
    cursor->OpenCursor();
    const bool result = cursor->GetAutoPrimaryIndex();
    cursor->Free();
    return result;
  };
  Run("DROP INDEX IF EXISTS t.primary");
  EXPECT_TRUE(autoPrimary());
  Run("DROP INDEX IF EXISTS t.Primary");  // the automatic one stays
  EXPECT_TRUE(autoPrimary());
  // ADD PRIMARY KEY is accepted because the earlier DROP INDEX left only the automatic index.
  Run("ALTER TABLE t ADD PRIMARY KEY (b)");
  EXPECT_FALSE(autoPrimary());
  // Works without IF EXISTS, since there is a user-defined primary key again. The name PRIMARY is
  // matched in whatever case it is written.
  Run("DROP INDEX t.PRIMARY");
  EXPECT_TRUE(autoPrimary());
  EXPECT_EQ(RecordCount("t"), 2);
}

TEST_F(TableStatements, RenameKeepsTheTableInItsDatabase) {
  Run("CREATE TABLE t (a INTEGER)");
  std::filesystem::create_directory(Sql.Env.Dir / "sub");
  // The target names a subdirectory and an extension, and both are dropped: the table becomes
  // moved in the directory where it was. The empty sub directory confirms this, and the second
  // rename does the same with a path that leads upwards.
  Run("RENAME TABLE t TO [sub]\\[moved.dat]");
  EXPECT_FALSE(TableExists("t"));
  EXPECT_TRUE(TableExists("moved"));
  EXPECT_TRUE(std::filesystem::is_empty(Sql.Env.Dir / "sub"));
  Run("RENAME TABLE IF EXISTS moved TO [..]\\[up]");
  EXPECT_TRUE(TableExists("up"));
}

// ---- Maintenance ----

TEST_F(TableStatements, EmptyAndOptimizeReportTheirRows) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  std::vector<TRow> rows;
  for (int64_t a = 1; a <= 30; ++a) rows.push_back({a, "r" + std::to_string(a)});
  Append("t", rows);
  {
    TNORVEXCursor* cursor = Sql.Env.NewCursor("t", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    for (int i = 0; i < 5; ++i) {
      // The record has to be fetched first, since DeleteRecord is given the buffer that
      // GetNextRecord filled. Five rounds leave 25 of the 30 records.
      ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
      cursor->DeleteRecord(record.data(), false);
    }
    // Must come before OPTIMIZE TABLE, which needs the table to itself.
    cursor->Free();
  }
  TProgressLog heard;
  // The affected rows of an optimisation are the records that remain, 30 - 5 = 25. For EMPTY TABLE
  // further down they are the records removed, so a second run reports 0.
  EXPECT_EQ(Run("OPTIMIZE TABLE t NOBACKUP",
                [&](TNORVEXStatementManager& s) { s.SetProgressCallback(&heard, HearProgress); }),
            25);
  ASSERT_FALSE(heard.Percents.empty());
  EXPECT_EQ(heard.Percents.back(), 100);
  EXPECT_EQ(RecordCount("t"), 25);
  // Without a progress callback the optimisation reports nothing and still works.
  EXPECT_EQ(Run("OPTIMIZE TABLE IF EXISTS \"t\"\nNOBACKUP"), 25);
  EXPECT_EQ(Run("EMPTY TABLE t"), 25);
  EXPECT_EQ(RecordCount("t"), 0);
  EXPECT_EQ(Run("EMPTY TABLE t"), 0);
  EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TableStatements, UniqueIndexOverDuplicates) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Append("t", {{int64_t{1}, int64_t{7}}, {int64_t{2}, int64_t{8}}, {int64_t{3}, int64_t{7}}, {int64_t{4}, int64_t{7}}});
  // A stop answer: the table stays, no index exists, and the statement ends without an error.
  TDataLossAnswer stop;
  stop.Continue = false;
  Run("CREATE UNIQUE INDEX ByB ON t (b)",
      [&](TNORVEXStatementManager& s) { s.SetDataLostCallback(&stop, AnswerDataLost); });
  // The stop answer ends the work at the first duplicate, the row with a = 3, so the one with a =
  // 4 is not reported.
  ASSERT_EQ(stop.Heard.size(), 1u);
  // Cause 1 stands for the duplicate key here, and the context names the index that was being
  // built.
  EXPECT_EQ(stop.Heard[0], std::make_pair(uint8_t{1}, std::string("ByB")));
  EXPECT_EQ(RecordCount("t"), 4);
  EXPECT_EQ(Structure("t").IndexCount, 0);
  // Going on: the later duplicates are deleted after being reported.
  TDataLossAnswer goOn;
  Run("CREATE UNIQUE INDEX ByB ON t (b)",
      [&](TNORVEXStatementManager& s) { s.SetDataLostCallback(&goOn, AnswerDataLost); });
  // The value 7 occurs in rows 1, 3 and 4. The first one stays, and rows 3 and 4 are reported and
  // deleted.
  EXPECT_EQ(goOn.Heard.size(), 2u);
  test::ExpectSameRows(Rows("t"), {{int64_t{1}, int64_t{7}}, {int64_t{2}, int64_t{8}}}, {});
  EXPECT_EQ(Structure("t").IndexCount, 1);
  // Without a handler the engine goes on by itself.
  Run("DROP INDEX t.ByB");
  // The unique index is dropped first so that a row repeating the value 8 can be added. Building
  // the index again must then remove row 5 and keep row 2.
  Append("t", {{int64_t{5}, int64_t{8}}});
  Run("CREATE UNIQUE INDEX ByB ON t (b)");
  test::ExpectSameRows(Rows("t"), {{int64_t{1}, int64_t{7}}, {int64_t{2}, int64_t{8}}}, {});
}

TEST_F(TableStatements, AlterTableRelaysItsDataLoss) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Append("t", {{int64_t{1}, std::string("12")}, {int64_t{2}, std::string("x")}});
  TDataLossAnswer stop;
  stop.Continue = false;
  // "12" converts to an integer and "x" does not, so exactly one report is expected. The stop
  // answer gives up the whole change, and the column is still a string afterwards.
  Run("ALTER TABLE t REDEFINE b INTEGER",
      [&](TNORVEXStatementManager& s) { s.SetDataLostCallback(&stop, AnswerDataLost); });
  ASSERT_EQ(stop.Heard.size(), 1u);
  EXPECT_EQ(stop.Heard[0].first, 4);  // a failed conversion
  EXPECT_EQ(Structure("t").Fields[1].DataType, NORVEX_STRING);
  // Without a handler the value that does not convert is left blank.
  Run("ALTER TABLE t REDEFINE b INTEGER");
  test::ExpectSameRows(Rows("t"), {{int64_t{1}, int64_t{12}}, {int64_t{2}, TValue{}}}, {0});
}

TEST_F(TableStatements, ATableOpenInAnotherProcessIsNamed) {
  Run("CREATE TABLE \"Store\" (a INTEGER)");
  test::TOtherProcess other("table_holder_helper", "norvex_sql_");
  // The helper process opens the table and a Result of 1 confirms it. The object stays in scope
  // until the end of the test, across the loop of statements.
  ASSERT_EQ(other.Run("open " + Sql.Env.Dir.Path() + " Store").Result, 1);
  for (const char* text : {"OPTIMIZE TABLE IF EXISTS \"Store\"\nNOBACKUP", "ALTER TABLE \"Store\" ADD b INTEGER",
                           "CREATE INDEX ByA ON \"Store\" (a)", "DROP TABLE \"Store\"", "EMPTY TABLE \"Store\""}) {
    SCOPED_TRACE(text);
    try {
      Run(text);
      ADD_FAILURE() << "ran";
    } catch (const ENORVEXEngineError& e) {
      // An IF EXISTS in the statement does not hide this error: the table exists and only the
      // access is refused.
      EXPECT_EQ(e.FErrorCode, NORVEX_OSEACCES);
      EXPECT_EQ(e.FErrorTableName, "Store");
    }
  }
  // An ordinary open still works beside the other process, as reading the columns shows. It is the
  // statements' need for the table to themselves that was refused.
  EXPECT_EQ(FieldNames("Store"), std::vector<std::string>{"a"});
}

TEST_F(TableStatements, ThePlanOfATableStatementIsItsHeaderAndFooter) {
  TNORVEXStatementManager* statement = Sql.Prepare("CREATE TABLE t (a INTEGER)");
  std::string plan;
  Sql.Execute(*statement, &plan);
  statement->Free();
  const std::string rule(80, '=');
  // The whole plan is compared as text, with CR LF line ends, the heading, the row count and the
  // elapsed time. A change in the engine's heading has to be repeated here.
  EXPECT_EQ(plan, rule + "\r\nSQL statement (Executed with 4.45 Build 5)\r\n" + rule + "\r\n\r\nCREATE TABLE t (a INTEGER)\r\n\r\n" +
                      rule + "\r\n>>>>> 0 rows affected in 0 seconds\r\n" + rule + "\r\n");
}

// ---- Limits ----

std::string Columns(int count, const char* type) {
  // Names the columns c1, c2 and so on: Columns(2, "WORD") gives "c1 WORD, c2 WORD". The type may
  // carry a constraint, as in "SMALLINT UNIQUE".
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i) + " " + type;
  return text;
}

TEST_F(TableStatements, StructuresBeyondTheRecordsAreRefused) {
  auto columns = Columns;
  // Produces the same names as Columns but without types, for use as a key list: keys(2) gives
  // "c1, c2".
  auto keys = [](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i);
    return text;
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string create = "CREATE TABLE w (";
  // Each case lies one above its limit: 1025 columns for 1024, 32 unique columns for 31 indexes,
  // and 129 key columns for 128. The other counts stay below their own limits, so only the
  // intended message can appear.
  const Case cases[] = {
      {create + columns(1025, "SMALLINT") + ")", "Maximum number of columns (1024) exceeded"},
      {create + columns(32, "SMALLINT UNIQUE") + ")", "Maximum number of indexes (31) exceeded"},
      {create + columns(129, "SMALLINT") + ", PRIMARY KEY (" + keys(129) + "))",
       "Maximum number of index columns (128) exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto failure = Failure(c.text);
    EXPECT_EQ(failure.first, NORVEX_SQLPARSE);
    // Looks for a part of the message, because the column number after the line number is left
    // open here.
    EXPECT_NE(failure.second.find(c.message + " in CREATE TABLE SQL statement at line 1"), std::string::npos)
        << failure.second;
  }
  EXPECT_FALSE(TableExists("w"));
}

TEST_F(TableStatements, AlterTableCountsTheCopiedColumnsAndTheAddedOnes) {
  Run("CREATE TABLE w (" + Columns(1023, "SMALLINT") + ")");
  Run("ALTER TABLE w ADD x SMALLINT");
  // x exists by now, so its IF NOT EXISTS clause adds nothing and is not counted. The table has
  // 1023 + 1 = 1024 columns, and y would be the 1025th. The reported column 49 is where the name y
  // starts.
  const auto failure = Failure("ALTER TABLE w ADD IF NOT EXISTS x SMALLINT, ADD y SMALLINT");
  EXPECT_NE(failure.second.find("Maximum number of columns (1024) exceeded in ALTER TABLE SQL statement at line 1, "
                                "column 49"),
            std::string::npos)
      << failure.second;
  EXPECT_EQ(Structure("w").Fields.size(), 1024u);
}

TEST_F(TableStatements, AFailedStatementLeavesItsTableClosed) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
  Run("CREATE INDEX ByB ON t (b)");
  Append("t", {{int64_t{1}, int64_t{1}}, {int64_t{2}, int64_t{1}}});
  struct Case {
    const char* text;
    uint16_t error;
  };
  // These four statements prepare without complaint and fail only when executed, by which time
  // they may have opened the table. RecordID is the name of a pseudo-column and is refused for a
  // real one.
  const Case cases[] = {
      {"CREATE INDEX ByB ON t (a)", NORVEX_INDEXEXISTS},
      {"ALTER TABLE t DROP b", NORVEX_INVALIDIDXDESC},
      {"DROP INDEX t.Nope", NORVEX_INVALIDINDEXNAME},
      {"ALTER TABLE t ADD RecordID INTEGER", NORVEX_INVALIDFIELDNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The statement stays prepared while another one needs the table to itself.
    TNORVEXStatementManager* statement = Sql.Prepare(c.text);
    try {
      Sql.Execute(*statement);
      ADD_FAILURE() << "ran";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, c.error);
    }
    // The failed statement has not been freed yet. OPTIMIZE TABLE needs the table to itself, so
    // its success shows that the failure closed the table. The 2 also confirms that no record was
    // lost.
    EXPECT_EQ(Run("OPTIMIZE TABLE t"), 2);
    statement->Free();
  }
  Run("DROP TABLE t");
  EXPECT_FALSE(TableExists("t"));
}

TEST_F(AlterTable, KeysThatNoLongerHoldDropTheirLaterRecords) {
  // Without a data-lost handler the new unique key keeps the first record of each key (SQLite refuses).
  Run("ALTER TABLE t REDEFINE d INTEGER DEFAULT 0");
  Run("EMPTY TABLE t");
  // The first and third rows share the value 4 in d. When d becomes the unique primary key, the
  // third row is the later one and goes.
  Append("t", {{int64_t{1}, std::string("x"), 1.5, int64_t{4}, std::string("2020-01-01")},
               {int64_t{2}, std::string("x"), 2.5, int64_t{5}, std::string("2020-01-02")},
               {int64_t{3}, std::string("y"), 3.5, int64_t{4}, std::string("2020-01-03")}});
  Run("ALTER TABLE t DROP PRIMARY KEY, ADD UNIQUE PRIMARY KEY (d)");
  EXPECT_EQ(Rows("t").size(), 2u);
  Lite.Exec("DELETE FROM t");
  // SQLite is given the two expected survivors directly, and both sides are then compared in order
  // of d.
  Lite.Exec("INSERT INTO t VALUES (1, 'x', 1.5, 4, '2020-01-01'), (2, 'x', 2.5, 5, '2020-01-02')");
  test::ExpectSameRows(Rows("t"), Lite.Rows("SELECT * FROM t ORDER BY d"), {3});
}

TEST_F(AlterTable, TextIndexAndItsWords) {
  Run("ALTER TABLE t TEXT INDEX (b) STOP WORDS 'x y' SPACE CHARS ' .'");
  TNORVEXTableStructure s = Structure("t");
  EXPECT_EQ(s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFieldCount, 1);
  EXPECT_EQ(s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0], 2);
  EXPECT_EQ(s.TextStopWords, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.TextSpaceChars, StringToCharSet(" ."));
  // A later change that writes no text-index option keeps the index and its words.
  Run("ALTER TABLE t ADD f INTEGER AT 1");
  s = Structure("t");
  // The index still covers column b. With f put in front, b moved from position 2 to 3, so the
  // field number stored in the key has to follow.
  EXPECT_EQ(s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0], 3);
  EXPECT_EQ(s.TextStopWords, (std::vector<std::string>{"x", "y"}));
  std::vector<TRow> expected;
  for (const TRow& row : Initial) {
    // The new column f comes first and is empty, so each expected row starts with an empty value
    // and the five original ones follow.
    expected.push_back({TValue{}});
    expected.back().insert(expected.back().end(), row.begin(), row.end());
  }
  test::ExpectSameRows(Rows("t"), expected, {1});
}

// The client data is the address of a std::string in the test, which must stay alive as long as
// the session may ask for the path.
bool GiveDirectory(void* clientData, const std::string&, std::string& path) {
  path = *static_cast<std::string*>(clientData);
  return true;
}

// Refuses by raising an engine error instead of returning false, so the statement ends with that
// error. Other rights pass. In the test below DROP TABLE and DROP INDEX ask for right 6 and EMPTY
// TABLE does not.
bool RefuseDrop(void*, TNORVEXDatabaseManager* database, uint8_t right) {
  if (right == 6) {
    const std::string name = database->Name();
    database->GetEngineManager().RaiseError(NORVEX_NOTSUFFTABLERIGHTS, {.DatabaseName = name});
  }
  return true;
}

TEST_F(TableStatements, AServerSessionChecksTheStatementsRight) {
  Run("CREATE TABLE t (a INTEGER)");
  TNORVEXEngineManager& engine = Sql.Env.Engine.Engine;
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  std::string path = Sql.Env.Dir.Path();
  session.SetGetPathCallback(&path, GiveDirectory);
  session.SetCheckRightsCallback(nullptr, RefuseDrop);
  // The table is created and the callbacks are set before the engine acts as a server, so the
  // right is checked only for the three statements that follow. The flag is cleared again before
  // the final look at the table.
  engine.FIsServer = true;
  EXPECT_EQ(Failure("DROP TABLE t").first, NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Failure("DROP INDEX t.PRIMARY").first, NORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Failure("EMPTY TABLE t").first, 0);
  engine.FIsServer = false;
  EXPECT_TRUE(TableExists("t"));
}

// ---- EXPORT and IMPORT ----

TEST_F(AlterTable, ExportWithHeadersReadsAsSQLitesRows) {
  const std::string file = Sql.Env.FilePath("t.txt");
  EXPECT_EQ(Run("EXPORT TABLE t TO \"" + file + "\" WITH HEADERS"), 40);
  const std::vector<std::vector<std::string>> csv = CsvRows(file, ',');
  // 40 rows and the header line. The check is an ASSERT because csv[0] is read next.
  ASSERT_EQ(csv.size(), 41u);
  EXPECT_EQ(csv[0], LiteNames());
  // The values typed by their SQLite columns: a INTEGER, b TEXT, c REAL, d INTEGER, e TEXT (ISO dates).
  std::vector<TRow> read;
  for (size_t r = 1; r < csv.size(); ++r) {
    const std::vector<std::string>& v = csv[r];
    ASSERT_EQ(v.size(), 5u);
    // Turns the text back into typed values so that they compare as numbers with SQLite's. The
    // strings for b and e are taken as they are, which works for e because the export writes ISO
    // dates by default.
    read.push_back({std::stoll(v[0]), v[1], std::stod(v[2]), std::stoll(v[3]), v[4]});
  }
  test::ExpectSameRows(read, Lite.Rows("SELECT * FROM t"), {});
  // Back into an empty copy of the table: the same rows.
  Run("CREATE TABLE copy (a INTEGER, b VARCHAR(20), c FLOAT, d INTEGER, e DATE, PRIMARY KEY (a))");
  // The COLUMNS list names no column of the table, and still all 40 rows arrive complete: with
  // headers, the columns are matched by the file's first line.
  EXPECT_EQ(Run("IMPORT TABLE copy FROM \"" + file + "\" WITH HEADERS COLUMNS (nothing)"), 40);
  test::ExpectSameRows(Rows("copy"), Rows("t"), {0});
}

TEST_F(AlterTable, ExportColumnsAndFormats) {
  const std::string file = Sql.Env.FilePath("some.txt");
  TProgressLog heard;
  EXPECT_EQ(Run("EXPORT TABLE t EXCLUSIVE TO \"" + file + "\" DELIMITER ';' COLUMNS (e, A) DATE 'dd/mm/yyyy'",
                [&](TNORVEXStatementManager& s) { s.SetProgressCallback(&heard, HearProgress); }),
            40);
  ASSERT_FALSE(heard.Percents.empty());
  EXPECT_EQ(heard.Percents.back(), 100);
  const std::vector<std::vector<std::string>> csv = CsvRows(file, ';');
  // 40 and not 41: without WITH HEADERS the file starts directly with a data row.
  ASSERT_EQ(csv.size(), 40u);
  for (size_t r = 0; r < csv.size(); ++r) {
    const std::string& iso = std::get<std::string>(Initial[r][4]);
    // Rebuilds the expected date from the ISO text. 2007-03-09 gives 09, 03 and 2007 and so
    // 09/03/2007. The columns follow the order of the COLUMNS list, e before a, and the name A was
    // matched without regard to case.
    EXPECT_EQ(csv[r], (std::vector<std::string>{iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4),
                                                std::to_string(std::get<int64_t>(Initial[r][0]))}));
  }
  // Without COLUMNS every field goes, and the statement keeps no list of them.
  TNORVEXStatementManager* statement = Sql.Prepare("EXPORT TABLE t TO \"" + file + "\"");
  Sql.Execute(*statement);
  EXPECT_EQ(statement->FQueryManager->FFields, nullptr);
  statement->Free();
  std::ifstream exported(file);
  std::string first;
  std::getline(exported, first);
  // Four commas separate five fields. Counting them works because none of the generated values
  // contains a comma.
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 4);
  // An unknown column names itself, its table and its database.
  try {
    Run("EXPORT TABLE t TO \"" + file + "\" COLUMNS (a, zz)");
    ADD_FAILURE() << "exported";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_OUTOFRANGE);
    EXPECT_EQ(e.FErrorFieldName, "zz");
    EXPECT_EQ(e.FErrorTableName, "t");
    EXPECT_FALSE(e.FErrorDatabaseName.empty());
  }
  EXPECT_EQ(Run("EXPORT TABLE IF EXISTS gone TO \"" + file + "\""), 0);
  EXPECT_EQ(Failure("IMPORT TABLE gone FROM \"" + file + "\"").first, NORVEX_OSENOENT);
  EXPECT_EQ(Run("IMPORT TABLE IF EXISTS gone FROM \"" + file + "\""), 0);
}

TEST_F(AlterTable, AServerSessionKeepsTransferFilesInTheDatabaseDirectory) {
  TNORVEXEngineManager& engine = Sql.Env.Engine.Engine;
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  std::string path = Sql.Env.Dir.Path();
  session.SetGetPathCallback(&path, GiveDirectory);
  std::filesystem::create_directory(Sql.Env.Dir / "out");
  test::TTempDir elsewhere;
  // The link lies inside the database directory but leads to a second temporary directory, which
  // the checks at the end expect to be still empty.
  std::filesystem::create_directory_symlink(elsewhere.Path(), Sql.Env.Dir / "link");
  engine.FIsServer = true;
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"inside.txt", false},
      {"sub\\..\\inside2.txt", false},
      {Sql.Env.FilePath("absolute.txt"), true},
      {"..\\up.txt", true},
      {"out\\..\\..\\up.txt", true},
      {"c:\\drive.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = Failure("EXPORT TABLE t TO \"" + c.name + "\"");
    if (c.refused) {
      EXPECT_EQ(failure, std::make_pair(NORVEX_SQLEXEC, "NORVEX Engine Error # 11950 SQL execution error - The file " +
                                                            c.name + " is outside the database directory"));
    } else {
      EXPECT_EQ(failure.first, 0) << failure.second;
    }
  }
  engine.FIsServer = false;
  EXPECT_TRUE(std::filesystem::exists(Sql.Env.Dir / "inside.txt"));
  EXPECT_TRUE(std::filesystem::exists(Sql.Env.Dir / "inside2.txt"));
  EXPECT_FALSE(std::filesystem::exists(Sql.Env.Dir.Path() + "/../up.txt"));
  EXPECT_FALSE(std::filesystem::exists(Sql.Env.Dir / "absolute.txt"));
  // A link inside the directory that leads out of it is not followed out; a folder inside is.
  engine.FIsServer = true;
  EXPECT_EQ(Failure("EXPORT TABLE t TO \"link\\x.txt\"").first, NORVEX_SQLEXEC);
  // The file does not exist, but the error is the refusal of its location and not a missing file,
  // so an import is held to the same rule as an export.
  EXPECT_EQ(Failure("IMPORT TABLE t FROM \"link\\x.txt\"").first, NORVEX_SQLEXEC);
  EXPECT_EQ(Failure("EXPORT TABLE t TO [out\\x.txt]").first, 0);
  engine.FIsServer = false;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Sql.Env.Dir / "out") / "x.txt"));
}

TEST_F(AlterTable, AServerSessionsTransferFilesAreNotTheDatabasesOwnFiles) {
  TNORVEXEngineManager& engine = Sql.Env.Engine.Engine;
  TNORVEXSessionManager& session = Sql.Env.Engine.Session;
  std::string path = Sql.Env.Dir.Path();
  session.SetGetPathCallback(&path, GiveDirectory);
  Run("CREATE TABLE Customer (a INTEGER)");
  const auto customer = Sql.Env.Dir / "Customer.dat";
  const auto before = std::filesystem::file_size(customer);
  engine.FIsServer = true;
  // Upper and lower case make no difference, and a detour through sub does not either. new.blb
  // does not exist yet, so it is the extension that counts and not whether a table already uses
  // the file.
  const std::vector<std::string> names = {
      "Customer.dat",       "customer.DAT",         "t.idx", "new.blb", "t.njl",
      engine.FLockFileName, "sub\\..\\Customer.dat"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Failure("EXPORT TABLE t TO \"" + name + "\""),
              std::make_pair(NORVEX_SQLEXEC, "NORVEX Engine Error # 11950 SQL execution error - The file " +
                                                 name + " is a file of the database's tables"));
  }
  // Sharing the base name of a table is allowed as long as the extension is not one of a table's
  // files.
  EXPECT_EQ(Failure("EXPORT TABLE t TO \"customer.txt\"").first, 0);
  engine.FIsServer = false;
  // An unchanged size shows that the refused exports did not begin to write into the table's data
  // file.
  EXPECT_EQ(std::filesystem::file_size(customer), before);
  EXPECT_FALSE(std::filesystem::exists(Sql.Env.Dir / "new.blb"));
}

// ---- VERIFY and REPAIR ----

TEST_F(TableStatements, VerifyAndRepairReportToTheStatement) {
  Run("CREATE TABLE \"Store\" (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  std::vector<TRow> rows;
  for (int64_t a = 1; a <= 5; ++a) rows.push_back({a, "s" + std::to_string(a)});
  Append("Store", rows);
  {
    // The record count in the data header (offset 41) one too high.
    std::fstream data(Sql.Env.FilePath("Store.dat"), std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(41);
    // The count is stored low byte first, so these four bytes are the number 6 where the table
    // holds 5 records. Opening the stream for both input and output keeps the rest of the file,
    // and the end of the block closes it before VERIFY runs.
    const char six[4] = {6, 0, 0, 0};
    data.write(six, 4);
  }
  TProgressLog heard;
  auto listen = [&](TNORVEXStatementManager& s) {
    s.SetSteppedProgressCallback(&heard, HearStep);
    s.SetLogCallback(&heard, HearLog);
  };
  // Compares whole lines, so the message with ", error fixed" at its end does not count as the
  // plain one.
  auto logged = [&](const std::string& line) {
    return std::find(heard.Lines.begin(), heard.Lines.end(), line) != heard.Lines.end();
  };
  Run("VERIFY TABLE IF EXISTS \"Store\"", listen);
  EXPECT_TRUE(logged("Invalid total record count of 6"));
  EXPECT_FALSE(heard.Steps.empty());
  // Clears the log in place, because both lambdas refer to this same object.
  heard = {};
  Run("REPAIR TABLE IF EXISTS \"Store\"\nFORCEINDEXREBUILD", listen);
  EXPECT_TRUE(logged("Invalid total record count of 6, error fixed"));
  EXPECT_FALSE(heard.Steps.empty());
  heard = {};
  Run("VERIFY TABLE \"Store\"", listen);
  // The second check no longer finds the wrong count, so the repair was written to the file and
  // not just reported.
  EXPECT_FALSE(logged("Invalid total record count of 6"));
  EXPECT_EQ(RecordCount("Store"), 5);
  // Without callbacks the statements run all the same.
  Run("REPAIR TABLE \"Store\"");
  for (const char* text : {"VERIFY TABLE IF EXISTS gone", "REPAIR TABLE IF EXISTS gone"}) EXPECT_EQ(Failure(text).first, 0);
  for (const char* text : {"VERIFY TABLE gone", "REPAIR TABLE gone"}) EXPECT_EQ(Failure(text).first, NORVEX_OSENOENT);
}

TEST_F(TableStatements, VerifyAndRepairOfACutIndexFile) {
  Run("CREATE TABLE \"Store\" (a INTEGER, name VARCHAR(30), city VARCHAR(20), PRIMARY KEY (a))");
  std::vector<TRow> rows;
  for (int64_t a = 1; a <= 100; ++a) rows.push_back({a, "Store " + std::to_string(a), "city" + std::to_string(a % 9)});
  Append("Store", rows);
  // The intact files are kept in memory and written back at the start of each round, so one cut
  // does not build on the repair of the one before.
  const auto data = test::ReadBytes(Sql.Env.FilePath("Store.dat"));
  const auto index = test::ReadBytes(Sql.Env.FilePath("Store.idx"));
  // The three lengths are an empty file, one cut in the middle and one short of a single byte.
  for (const size_t length : {size_t{0}, index.size() / 2, index.size() - 1}) {
    SCOPED_TRACE("index file cut to " + std::to_string(length) + " of " + std::to_string(index.size()));
    std::filesystem::remove(Sql.Env.FilePath("Store.idx.bad"));
    test::WriteBytes(Sql.Env.FilePath("Store.dat"), data);
    test::WriteBytes(Sql.Env.FilePath("Store.idx"), test::TBytes(index.begin(), index.begin() + length));
    // Verify only reports, or raises the engine's error.
    Failure("VERIFY TABLE \"Store\"");
    EXPECT_EQ(Failure("REPAIR TABLE \"Store\"").first, 0);
    EXPECT_EQ(RecordCount("Store"), 100);
    // The index file was damaged, so the records must have come from the data file. They match in
    // content and also in order, since they were inserted in order of the key a.
    EXPECT_EQ(Rows("Store"), rows);
  }
}

TEST_F(TableStatements, UpgradeReportsToTheStatement) {
  Run("CREATE TABLE \"Store\" (a INTEGER, PRIMARY KEY (a))");
  Append("Store", {{int64_t{1}}, {int64_t{2}}});
  const auto before = test::ReadBytes(Sql.Env.FilePath("Store.dat"));
  TProgressLog heard;
  Run("UPGRADE TABLE IF EXISTS \"Store\"", [&](TNORVEXStatementManager& s) {
    s.SetSteppedProgressCallback(&heard, HearStep);
    s.SetLogCallback(&heard, HearLog);
  });
  // A table of the current format is left as it stands.
  ASSERT_EQ(heard.Lines.size(), 1u);
  EXPECT_NE(heard.Lines[0].find("is already at the highest table version"), std::string::npos) << heard.Lines[0];
  // The comparison covers every byte of the data file, so the statement may not even rewrite its
  // header.
  EXPECT_EQ(test::ReadBytes(Sql.Env.FilePath("Store.dat")), before);
  EXPECT_EQ(RecordCount("Store"), 2);
  EXPECT_EQ(Failure("UPGRADE TABLE IF EXISTS gone").first, 0);
}

}  // namespace
}  // namespace norvex
