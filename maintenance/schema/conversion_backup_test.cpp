/*
 * Tests the backup made ahead of a table conversion, both through whole schema runs and by direct
 * calls. The tests build old tables with SQL, run the code and then check the recorded progress,
 * the files below the root folder and the rows left in the tables. Progress gathers the events of
 * successive runs, so tests reset it where they count the events of one run. The archive names
 * follow from the clock handed in.
 */
#include "maintenance/schema/conversion_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "hq/schema/company_tables.h"
#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

using TLines = std::vector<std::string>;

// Joins the schema fixture's folders, clock and progress to tables in an old form. Audit and Staff
// are two tables with work, which lets a test tell one backup per run from one backup per table.
class ConversionBackup : public ::testing::Test, public test::TSchemaFixture {
 public:
  // Audit without User Code and Staff with a narrow Street 1 and the old phone column, each with a row.
  void MakeOldAuditAndStaff(const std::string& folder) {
    Sql("CREATE TABLE \"Audit\" (\"Number\" AUTOINC, \"Type\" VarChar(10), \"Override By\" VarChar(10), "
        "\"Deleted Amount\" MONEY)",
        folder);
    Sql("INSERT INTO \"Audit\" (\"Type\") VALUES ('Login')", folder);
    Sql("CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"Street 1\" VarChar(30), \"Mobile Phone\" VarChar(20))",
        folder);
    Sql("INSERT INTO \"Staff\" (\"Code\", \"Street 1\", \"Mobile Phone\") VALUES ('A1', '12 Long Street', "
        "'555-0101')",
        folder);
  }

  // Sorted, because the archive's own table list is sorted too before the two are compared.
  static TLines AllTableNames() {
    TLines names;
    for (const TCompanyTable& table : CompanyTables()) names.push_back(table.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ConversionBackup, TheFolderIsBackedUpOnceBeforeItsFirstConversion) {
  // Fills the folder with all company tables in their current form. The empty data name is no
  // valid archive name, so this run cannot leave an archive that would disturb the check below.
  RunSchema("");
  // The current Audit and Staff must go before their old forms can be created under the same
  // names.
  for (const char* table : {"Audit", "Staff"}) Sql(std::string("DROP TABLE \"") + table + "\"");
  MakeOldAuditAndStaff(Data.Path());
  // Forgets the events of the first run, so that the counts below belong to the converting run
  // alone.
  Progress = {};
  RunSchema("ZUL Data");

  // Both tables were converted, behind one backup.
  EXPECT_EQ(Progress.Actions, (TLines{"Converting Audit", "Creating index for Audit", "Converting Staff",
                                      "Creating index for Staff"}));
  // Audit's conversion makes the backup and marks the run as backed up; Staff's conversion then
  // finds the mark and makes no second one.
  EXPECT_EQ(Progress.BackupsStarted, 1);
  ASSERT_EQ(Archives(), TLines{"ZUL Data 2024-0203 140509.dbz"});
  // The phone number is read under the new column name: the column was renamed with its content,
  // not dropped and added.
  EXPECT_EQ(Rows("Staff", {"Code", "Street 1", "Cell Phone"}), TLines{"A1|12 Long Street|555-0101"});

  // The archive holds all thirteen tables as they were before the conversion.
  test::TTempDir restored;
  // Restores into a folder of its own, so that the old tables can be read beside the converted
  // ones.
  TNORVEXDatabase database(nullptr);
  database.SetDatabaseName("Restored");
  database.SetDirectory(restored.Path());
  database.Open();
  const std::string archive = BackupFolder() + "/ZUL Data 2024-0203 140509.dbz";
  std::string description;
  double when = 0;
  TLines tables;
  ASSERT_TRUE(database.BackupInfo(archive, description, when, tables));
  EXPECT_EQ(description, "Conversion Backup for ZUL Data");
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, AllTableNames());
  ASSERT_TRUE(database.Restore(archive, tables));
  database.Close();
  // The old column name is still there in the restored table, which shows that the archive was
  // written before the ALTER TABLE statement ran.
  EXPECT_EQ(Rows("Staff", {"Code", "Street 1", "Mobile Phone"}, "", restored.Path()),
            TLines{"A1|12 Long Street|555-0101"});
  EXPECT_EQ(Columns("Staff", restored.Path()), (TLines{"Code 10", "Street 1 30", "Mobile Phone 20"}));
  EXPECT_EQ(Columns("Audit", restored.Path()), (TLines{"Number", "Type 10", "Override By 10", "Deleted Amount"}));
  EXPECT_EQ(Rows("Audit", {"Type"}, "", restored.Path()), TLines{"Login"});
  // Groups needed no conversion, yet it is in the archive with its rows: the backup covers the
  // folder, not just the tables to be changed.
  EXPECT_EQ(Rows("Groups", {"Description"}, "", restored.Path()), (TLines{"Administrator", "Employee"}));
}

// A backup that cannot be written does not stop the conversion; the next table with work tries again.
TEST_F(ConversionBackup, AFailedBackupIsTriedAgainByTheNextConversion) {
  struct Case {
    const char* name;
    bool freeAfterFirstFailure;  // the obstacle goes after the first attempt
    std::vector<bool> results;
    size_t archives;
  };
  const Case cases[] = {
      {"the obstacle stays", false, {false, false}, 0},
      {"the obstacle goes", true, {false, true}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own data folder, "case1" and then "case2", so both start from unconverted
    // tables.
    const std::string folder = Data / ("case" + std::to_string(++n));
    std::filesystem::create_directories(folder);
    // Removes the obstacle or the archive left by the case before; the parent folder is made again
    // because the next step writes a file into it.
    std::filesystem::remove_all(Root.Path() + "/Corvessa");
    std::filesystem::create_directories(Root.Path() + "/Corvessa");
    // With a plain file at its path the backup folder cannot be made, so the attempt fails with an
    // error text, unlike a refused data name.
    std::ofstream(BackupFolder()) << "a file where the backup folder belongs";
    MakeOldAuditAndStaff(folder);
    Progress = {};
    if (c.freeAfterFirstFailure) {
      // Runs when an attempt has ended. Removing the file after the first failure lets the second
      // attempt make the folder and write its archive.
      Progress.AfterBackup = [&](bool succeeded) {
        if (!succeeded) std::filesystem::remove(BackupFolder());
      };
    }
    CreateCompanyTables("ZUL Data", folder, Progress, Clock);

    // Audit and Staff each ask for a backup, since the first attempt did not succeed and so did
    // not mark the run.
    ASSERT_EQ(Progress.BackupsStarted, 2);
    ASSERT_EQ(Progress.BackupsEnded.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Progress.BackupsEnded[i].first, c.results[i]) << "attempt " << i + 1;
      // The first attempt freed its session: the second could name one the same.
      EXPECT_EQ(Progress.BackupsEnded[i].second.find("already exists"), std::string::npos)
          << Progress.BackupsEnded[i].second;
    }
    EXPECT_NE(Progress.BackupsEnded[0].second, "");
    // Where the file stays, Archives() opens a path that is no folder; its error code overload
    // then gives an empty list instead of throwing.
    EXPECT_EQ(Archives().size(), c.archives);
    // Both conversions ran.
    EXPECT_EQ(Progress.Actions, (TLines{"Converting Audit", "Creating index for Audit", "Converting Staff",
                                        "Creating index for Staff"}));
    EXPECT_EQ(Rows("Staff", {"Code", "Cell Phone"}, "", folder), TLines{"A1|555-0101"});
  }
}

// The data name starts a file name in the backup folder; one that could name another place makes no backup.
TEST_F(ConversionBackup, ADataNameThatIsNoPlainFileNameWritesNothing) {
  Sql("CREATE TABLE \"Audit\" (\"Number\" AUTOINC)");
  // Covers the empty name, both slashes, the colon, the two dot names and control characters: tab,
  // line feed and 0x7F.
  for (const char* name : {"", "../x", "..\\x", "a/b", "a\\b", "c:x", ".", "..", "x\ty", "x\ny", "x\x7f"}) {
    SCOPED_TRACE(std::string("data name ") + name);
    Progress = {};
    EXPECT_FALSE(BackupBeforeConversion(name, Data.Path(), Progress, Clock));
    EXPECT_EQ(Progress.BackupsStarted, 1);
    // A refused name is no error: the end is reported as false with an empty text.
    EXPECT_EQ(Progress.BackupsEnded, (std::vector<std::pair<bool, std::string>>{{false, ""}}));
    EXPECT_EQ(FilesBelowRoot(), TLines{});
  }
  // No folder: nothing either.
  EXPECT_FALSE(BackupBeforeConversion("ZUL Data", "", Progress, Clock));
  EXPECT_EQ(FilesBelowRoot(), TLines{});

  // A whole run under such a name converts without a backup.
  Progress = {};
  // Audit has just its Number column here, so there is work and a backup is asked for; its refusal
  // must not hold up the conversion.
  RunSchema("../x");
  EXPECT_EQ(Progress.Actions, (TLines{"Converting Audit", "Creating index for Audit"}));
  EXPECT_EQ(Progress.BackupsStarted, 1);
  EXPECT_EQ(FilesBelowRoot(), TLines{});

  // A plain name, and a folder without tables.
  EXPECT_TRUE(BackupBeforeConversion("Shop.1 (old)", Data.Path(), Progress, Clock));
  EXPECT_EQ(FilesBelowRoot(), TLines{"Corvessa/Backup/Shop.1 (old) 2024-0203 140509.dbz"});
  test::TTempDir empty;
  EXPECT_FALSE(BackupBeforeConversion("Empty", empty.Path(), Progress, Clock));
  // The list is the same as before the call: the folder without tables added no archive.
  EXPECT_EQ(FilesBelowRoot(), TLines{"Corvessa/Backup/Shop.1 (old) 2024-0203 140509.dbz"});
}

TEST_F(ConversionBackup, TheArchiveIsNamedByTheLocalTime) {
  Sql("CREATE TABLE \"Audit\" (\"Number\" AUTOINC)");
  struct Case {
    double when;
    const char* file;
  };
  // The cases cover the last second of a year, midnight, a leap day and one-digit parts, which
  // must be padded: 9:07:03 becomes 090703.
  const Case cases[] = {
      {test::LocalDateTime(2024, 2, 3, 14, 5, 9), "ZUL Data 2024-0203 140509.dbz"},
      {test::LocalDateTime(1999, 12, 31, 23, 59, 59), "ZUL Data 1999-1231 235959.dbz"},
      {test::LocalDateTime(2030, 1, 1, 0, 0, 0), "ZUL Data 2030-0101 000000.dbz"},
      {test::LocalDateTime(2024, 2, 29, 9, 7, 3), "ZUL Data 2024-0229 090703.dbz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Takes the place of the fixture's clock, so each case sets its own moment.
    test::TFixedClock clock(c.when);
    EXPECT_TRUE(BackupBeforeConversion("ZUL Data", Data.Path(), Progress, clock));
    EXPECT_TRUE(std::filesystem::exists(BackupFolder() + "/" + c.file));
  }
  // Four different moments leave four archives side by side; none replaced another.
  EXPECT_EQ(Archives().size(), 4u);
}

}  // namespace
}  // namespace norvex
