/*
 * Tests the conversion of existing company tables: which statements run, what the columns and rows
 * look like afterwards, and what happens when the engine refuses. Some tests go through a whole
 * schema run, others call ConvertCompanyTable for one table with a run object of their own. Old
 * tables are made with SQL, and the recorded statements are compared word for word, so a changed
 * clause or order of specs shows up here.
 */
#include "maintenance/schema/table_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

using TLines = std::vector<std::string>;

// Adds to the schema fixture a lookup of company table definitions and a readable form of an
// index's options.
class TableConversion : public ::testing::Test, public test::TSchemaFixture {
 public:
  const TCompanyTable& Definition(const std::string& name) {
    for (const TCompanyTable& table : CompanyTables()) {
      if (table.Name == name) return table;
    }
    // A misspelt table name in a test ends it with a clear message instead of leaving it without a
    // definition.
    throw std::runtime_error("no table " + name);
  }

  // The options of an index as "unique", "NOCASE", both or "plain"; "missing" when there is none.
  std::string IndexOptions(const std::string& table, const std::string& index) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(Data.Path());
    t.SetTableName(table);
    // Reads the index definitions from the table; the table itself is not opened here.
    t.IndexDefs().Update();
    const int i = t.IndexDefs().IndexOf(index);
    if (i < 0) return "missing";
    const TNORVEXIndexDef& d = *t.IndexDefs().Items(i);
    // The text starts with the indexed fields and a colon, so a NOCASE index on Last Login reads
    // "Last Login: NOCASE".
    std::string text = d.Fields() + ":";
    if (d.Options() & (1u << ixUnique)) text += " unique";
    if (d.Options() & (1u << ixCaseInsensitive)) text += " NOCASE";
    return text;
  }
};

// Needs three changes: Last Login is missing, Street 1 is 30 wide instead of 60, and the phone
// column has its old name. Street 2 already has its 60, so it must not turn up in the statement.
const char* const kOldStaff =
    "CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"Last Name\" VarChar(20), \"First Name\" VarChar(20), "
    "\"Nickname\" VarChar(20), \"Street 1\" VarChar(30), \"Street 2\" VarChar(60), \"State\" VarChar(20), "
    "\"Country\" VarChar(20), \"Mobile Phone\" VarChar(20), \"Title 2\" VarChar(30), \"Title 3\" VarChar(30), "
    "\"Password\" VarChar(30), \"Fingerprint Template\" BLOB, \"Target Work Minutes\" INTEGER, "
    "\"Delivery Pay Amount\" MONEY)";

TEST_F(TableConversion, AnOldStaffTableIsConvertedInOneStatementAndKeepsItsRows) {
  Sql(kOldStaff);
  const std::string street30 = "123456789 123456789 1234567890";  // as wide as the old column
  Sql("INSERT INTO \"Staff\" (\"Code\", \"Street 1\", \"Mobile Phone\") VALUES ('A1', '12 Long Street', "
      "'555-0101')");
  Sql("INSERT INTO \"Staff\" (\"Code\", \"Street 1\", \"Mobile Phone\") VALUES ('B2', '" + street30 + "', '555-0102')");
  // A row without street and phone shows that empty columns come through the conversion too; it
  // reads back as "C3|||".
  Sql("INSERT INTO \"Staff\" (\"Code\") VALUES ('C3')");
  RunSchema();

  // Staff is the one table that was there before the run, so its two statements are the only ones
  // recorded.
  ASSERT_EQ(Progress.Statements.size(), 2u);
  EXPECT_EQ(Progress.Statements[0],
            (TLines{"ALTER TABLE \"Staff\"", "ADD COLUMN \"Last Login\" TIMESTAMP,",
                    "REDEFINE \"Street 1\" \"Street 1\" VarChar(60),",
                    "REDEFINE \"Mobile Phone\" \"Cell Phone\" VarChar(20)", "NOBACKUP"}));
  // The index statement follows because Last Login, the check column of Staff, was missing when
  // the conversion began.
  EXPECT_EQ(Progress.Statements[1],
            TLines{"CREATE NOCASE INDEX IF NOT EXISTS \"By Last Login\" ON \"Staff\" (\"Last Login\")"});
  EXPECT_EQ(Progress.Actions, (TLines{"Converting Staff", "Creating index for Staff"}));

  // B2's street fills the old 30 characters and must come back whole from the widened column.
  EXPECT_EQ(Rows("Staff", {"Code", "Street 1", "Cell Phone", "Last Login"}),
            (TLines{"A1|12 Long Street|555-0101|", "B2|" + street30 + "|555-0102|", "C3|||"}));
  // Widened and renamed columns keep their places, while the added Last Login goes to the end.
  EXPECT_EQ(Columns("Staff"),
            (TLines{"Code 10", "Last Name 20", "First Name 20", "Nickname 20", "Street 1 60", "Street 2 60", "State 20",
                    "Country 20", "Cell Phone 20", "Title 2 30", "Title 3 30", "Password 30", "Fingerprint Template",
                    "Target Work Minutes", "Delivery Pay Amount", "Last Login"}));
  EXPECT_EQ(IndexOptions("Staff", "By Last Login"), "Last Login: NOCASE");
  // The folder was backed up once, before the statement.
  EXPECT_EQ(Progress.BackupsStarted, 1);
  EXPECT_EQ(Archives(), TLines{"ZUL Data 2024-0203 140509.dbz"});
}

TEST_F(TableConversion, ACurrentStaffTableRunsNothingAndIsNotBackedUp) {
  // Has Last Login, Cell Phone and streets of 60, so each spec of the table is already met.
  Sql("CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"Last Name\" VarChar(20), \"First Name\" VarChar(20), "
      "\"Middle Initial\" VarChar(1), \"Nickname\" VarChar(20), \"Street 1\" VarChar(60), \"Street 2\" VarChar(60), "
      "\"City\" VarChar(25), \"State\" VarChar(20), \"Zip Code\" VarChar(10), \"Country\" VarChar(20), "
      "\"Home Phone\" VarChar(20), \"Email\" VarChar(40), \"Cell Phone\" VarChar(20), \"Pager\" VarChar(20), "
      "\"Birth Date\" DATE, \"Social Security Number\" VarChar(11), \"Title\" VarChar(30), \"Title 2\" VarChar(30), "
      "\"Title 3\" VarChar(30), \"Password\" VarChar(30), \"Security Group\" INTEGER, \"Status\" VarChar(15), "
      "\"Notes\" MEMO, \"Fingerprint Template\" BLOB, \"Last Login\" TIMESTAMP, \"Date Modified\" TIMESTAMP, "
      "\"User Code\" VarChar(10), \"Target Work Minutes\" INTEGER, \"Delivery Pay Amount\" MONEY)");
  const TLines before = Columns("Staff");
  RunSchema();
  EXPECT_TRUE(Progress.Statements.empty());
  EXPECT_EQ(Progress.BackupsStarted, 0);
  // The backup folder is made on the way to an archive, so its absence shows that no backup got
  // that far.
  EXPECT_FALSE(std::filesystem::exists(BackupFolder()));
  EXPECT_EQ(Columns("Staff"), before);
}

// One existing table converted on its own: its old form, the statements that run, and its columns after.
TEST_F(TableConversion, EachTableIsBroughtToItsColumns) {
  struct Case {
    const char* name;
    const char* table;
    std::string create;
    std::vector<TLines> statements;
    TLines columns;
    std::string index;  // "name=options" of an index to read back, or ""
  };
  // Split around the width of Street 1, so that the first three cases differ in that number alone.
  const std::string company = "CREATE TABLE \"Company\" (\"Name\" VarChar(30), \"Street 1\" VarChar(";
  const std::string companyRest = "), \"Street 2\" VarChar(60), \"Store Code\" VarChar(10))";
  // Company is tried with a Street 1 narrower than, equal to and wider than its spec; just the
  // narrow one is changed. The lower-case "street 1" shows that columns are found ignoring case.
  // Audit with its User Code present gets its other columns but no index, since the index depends
  // on that column having been missing.
  const Case cases[] = {
      {"Company, Street 1 of 30", "Company", company + "30" + companyRest,
       {{"ALTER TABLE \"Company\"", "REDEFINE \"Street 1\" \"Street 1\" VarChar(60)", "NOBACKUP"}},
       {"Name 30", "Street 1 60", "Street 2 60", "Store Code 10"}, ""},
      {"Company, Street 1 of 60", "Company", company + "60" + companyRest, {},
       {"Name 30", "Street 1 60", "Street 2 60", "Store Code 10"}, ""},
      // Wider than its spec: left alone, the stored text is not cut to 60.
      {"Company, Street 1 of 80", "Company", company + "80" + companyRest, {},
       {"Name 30", "Street 1 80", "Street 2 60", "Store Code 10"}, ""},
      {"Company, no Store Code and narrow streets", "Company",
       "CREATE TABLE \"Company\" (\"Name\" VarChar(30), \"street 1\" VarChar(40), \"Street 2\" VarChar(40))",
       {{"ALTER TABLE \"Company\"", "ADD COLUMN \"Store Code\" VarChar(10),",
         "REDEFINE \"Street 1\" \"Street 1\" VarChar(60),", "REDEFINE \"Street 2\" \"Street 2\" VarChar(60)",
         "NOBACKUP"}},
       {"Name 30", "Street 1 60", "Street 2 60", "Store Code 10"}, ""},
      {"Audit without User Code", "Audit",
       "CREATE TABLE \"Audit\" (\"Number\" AUTOINC, \"Type\" VarChar(10), \"Override By\" VarChar(10), "
       "\"Deleted Amount\" MONEY)",
       {{"ALTER TABLE \"Audit\"", "ADD COLUMN \"User Code\" VarChar(10)", "NOBACKUP"},
        {"CREATE NOCASE INDEX IF NOT EXISTS \"By User Code\" ON \"Audit\" (\"User Code\")"}},
       {"Number", "Type 10", "Override By 10", "Deleted Amount", "User Code 10"}, "By User Code=User Code: NOCASE"},
      {"Audit with User Code only", "Audit",
       "CREATE TABLE \"Audit\" (\"Number\" AUTOINC, \"User Code\" VarChar(10))",
       {{"ALTER TABLE \"Audit\"", "ADD COLUMN \"Override By\" VarChar(10),",
         "ADD COLUMN \"Deleted Amount\" MONEY", "NOBACKUP"}},
       {"Number", "User Code 10", "Override By 10", "Deleted Amount"}, "By User Code=missing"},
      {"CustomerOrder, narrow State and Street 1", "CustomerOrder",
       "CREATE TABLE \"CustomerOrder\" (\"Number\" AUTOINC, \"State\" VarChar(2), \"Street 1\" VarChar(30), "
       "\"Street 2\" VarChar(60))",
       {{"ALTER TABLE \"CustomerOrder\"", "REDEFINE \"State\" \"State\" VarChar(20),",
         "REDEFINE \"Street 1\" \"Street 1\" VarChar(60)", "NOBACKUP"}},
       {"Number", "State 20", "Street 1 60", "Street 2 60"}, ""},
      {"ProgramOptions, Property wider and Value narrower", "ProgramOptions",
       "CREATE TABLE \"ProgramOptions\" (\"Property\" VarChar(40), \"Value\" VarChar(40))",
       {{"ALTER TABLE \"ProgramOptions\"", "REDEFINE \"Value\" \"Value\" VarChar(50)", "NOBACKUP"}},
       {"Property 40", "Value 50"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases use the same table name, so the one left by the case before must go first.
    Sql(std::string("DROP TABLE IF EXISTS \"") + c.table + "\"");
    Sql(c.create);
    // A row whose text fills the old table's second column.
    const TLines oldColumns = Columns(c.table);
    // Columns() gives a name and its size with a space between. Names hold spaces themselves, so
    // the cut is at the last one: "Street 1 30" gives "Street 1".
    const std::string column = oldColumns[1].substr(0, oldColumns[1].rfind(' '));
    // Skips the name and the space and reads the rest as the size: "Street 1 30" gives 30, hence
    // thirty times 'w'. The second column of each case must therefore be a text column with a
    // size.
    const std::string value(std::stoul(oldColumns[1].substr(column.size() + 1)), 'w');
    Sql(std::string("INSERT INTO \"") + c.table + "\" (\"" + column + "\") VALUES ('" + value + "')");
    ASSERT_EQ(Rows(c.table, {column}), TLines{value});
    Progress = {};
    test::TFixedClock clock(ClockTime());
    // The empty data name makes the backup attempt end at the name check, so the cases leave no
    // archives behind.
    TSchemaRun run("", Progress, clock);
    ConvertCompanyTable(run, Data.Path(), Definition(c.table));
    EXPECT_EQ(Progress.Statements, c.statements);
    EXPECT_EQ(Columns(c.table), c.columns);
    if (!c.index.empty()) {
      // "By User Code=missing" is split into the index name and the text IndexOptions should
      // answer.
      const size_t eq = c.index.find('=');
      EXPECT_EQ(IndexOptions(c.table, c.index.substr(0, eq)), c.index.substr(eq + 1));
    }
    // The text as wide as the old column must come back uncut, whether or not the table was
    // changed.
    EXPECT_EQ(Rows(c.table, {column}), TLines{value});
    // Work means a backup attempt; an empty data name makes none.
    EXPECT_EQ(Progress.BackupsStarted, c.statements.empty() ? 0 : 1);
    // The attempt was refused, so the run is not marked as backed up although the conversion went
    // ahead.
    EXPECT_FALSE(run.BackupSucceeded);
  }
}

TEST_F(TableConversion, AStaffTableWithoutEitherPhoneEndsTheRun) {
  // With Cell Phone missing its spec needs work, but the clause renames Mobile Phone, which is not
  // there either, so the engine refuses the statement.
  Sql("CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"Street 1\" VarChar(60))");
  Sql("CREATE TABLE \"Store\" (\"Code\" VarChar(10))");
  // Stays 0 when nothing is thrown, which the first check below turns into a failure with its own
  // message.
  uint16_t code = 0;
  std::string message;
  try {
    RunSchema();
  } catch (const ENORVEXEngineError& e) {
    code = e.FErrorCode;
    message = e.what();
  }
  EXPECT_NE(code, 0) << "the run ended without an error";
  EXPECT_NE(message.find("Mobile Phone"), std::string::npos) << message;
  // Staff is left as it was (the statement changes all or nothing) and the later Store table is not reached.
  EXPECT_EQ(Columns("Staff"), (TLines{"Code 10", "Street 1 60"}));
  // Store still has its single column, so the run stopped before converting it.
  EXPECT_EQ(Columns("Store"), TLines{"Code 10"});
  // The action was shown before its statement failed; the index for Staff was never begun.
  EXPECT_EQ(Progress.Actions, TLines{"Converting Staff"});
  // This table was not there at the start: what the run created before reaching Staff stays in the
  // folder.
  EXPECT_TRUE(TableExists("ProgramOptions"));
}

}  // namespace
}  // namespace norvex
