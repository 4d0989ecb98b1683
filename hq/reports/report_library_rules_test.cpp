/*
 * Checks the report library's rules by tables of cases. Password results are compared with values
 * computed independently in Python, and engine messages with the full text shown to the user. The
 * name and folder rules run against report tables created for each test, where rows are appended
 * first and the functions then scan them.
 */
#include "hq/reports/report_library_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/query.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/code_page.h"

namespace norvex {
namespace {

// These values pin the stored format: a change of salt, rounds, capitalising or alphabet fails
// here, as it would make passwords already stored useless.
TEST(ReportPasswords, StoredValuesAreTheFirst15Base32CharactersOfTheKeyOfTheCapitals) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // Expected values from Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256',
  // typed.upper().encode('utf-8'), b'Corvessa HQ report password', 100000))[:15].
  const Case cases[] = {
      {"", ""},
      {"abc", ""},                       // too short: no password
      {"abcd", "3XRWTTDKN5QDHSZ"},       // as "ABCD": typed in small letters, the same
      {"caf\xE9 1", "GYPAYLMSTZ56LMV"},  // 8-bit text in capitals, hashed as UTF-8
      {"secret password", "42HA6DK2MQNZVZK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(EncryptPassword(c.typed), c.stored);
  }
}

TEST(ReportPasswords, TheStoredLengthTellsNothingAndALongerTextMatchesNoneItStartsWith) {
  // The lengths run from the minimum of 4 to 16, one more than kReportPasswordLength.
  for (const char* typed : {"abcd", "abcdefghij", "secret password", "secret password!"}) {
    SCOPED_TRACE(typed);
    const std::string stored = EncryptPassword(typed);
    EXPECT_EQ(stored.size(), kReportPasswordLength);
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  }
  // Python, as above.
  EXPECT_EQ(EncryptPassword("secret password!"), "B7BORIWBVTNEKFQ");
  // The two texts differ in the sixteenth character alone. The whole text goes into the digest, so
  // cutting the result to 15 characters does not make them equal.
  EXPECT_NE(EncryptPassword("secret password!"), EncryptPassword("secret password"));
}

TEST(ReportExceptions, AMissingColumnNamesTheFieldOthersGoToTheStandardHandler) {
  const std::string lead =
      "This report cannot be generated.  This report definition requires a data field that is not present in "
      "the "
      "current set of data.\n\n";
  struct Case {
    const char* message;
    std::optional<std::string> shown;
  };
  // Both parts of the message matter. The error number without a column gives the lead text by
  // itself, a column without the number gives nothing, and "212" shows that the number must be
  // there in full.
  const Case cases[] = {
      {"NORVEX Engine Error # 11949 SQL parsing error - Column not found: Tip in SELECT SQL statement "
       "NativeError = 2121",
       lead + "Field not found: Tip in SELECT SQL statement NativeError = 2121"},
      {"NativeError = 2121", lead},
      {"Column not found: Tip", std::nullopt},
      {"NativeError = 212", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatReportException(c.message), c.shown);
  }
}

// Both tables are opened without choosing an index, so rows come in the table's natural order, on
// which the "last row wins" folder rule depends.
class ReportLibraryNames : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateReportLibraryTables(Dir.Path());
    Items = NewTable("ReportItem");
    Items->Open();
    Folders = NewTable("ReportFolder");
    Folders->Open();
  }

  // Sets the name and folder and leaves the number to the table. Names are given as UTF-8.
  void AddItem(const std::string& name, int32_t folder) {
    Items->Append();
    Items->FieldByName("Name")->SetAsString(name);
    Items->FieldByName("Folder Number")->SetAsInteger(folder);
    Items->Post();
  }

  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TNORVEXTable> Folders;
};

TEST_F(ReportLibraryNames, UniqueNamesCountOnlyTheFolderIgnoreCaseAndKeepTheNameLength) {
  AddItem("Report", 1);
  AddItem("report (1)", 1);
  AddItem("Other", 2);
  AddItem("New Report", 2);
  // One name fills the 60-character limit and the other is one short of it, so in both cases a
  // suffix fits only after the base has been cut.
  const std::string sixty(60, 'x');
  const std::string fiftyNine(59, 'y');
  AddItem(sixty, 1);
  AddItem(fiftyNine, 1);
  // 56 characters and " (1)" make exactly 60: the first shortened candidate is already taken,
  // which is why the case below expects " (2)".
  AddItem(fiftyNine.substr(0, 56) + " (1)", 1);
  AddItem("CAF\xC3\x89", 1);
  struct Case {
    std::string name;
    int32_t folder;
    std::string unique;
  };
  // The accented cases tell characters from bytes. 58 letters and two accented ones are 60
  // characters but 62 bytes of UTF-8, and the name must come back whole.
  const Case cases[] = {
      {"Report", 1, "Report (2)"},
      {"REPORT", 1, "REPORT (2)"},
      {"Report", 2, "Report"},  // another folder's namesake does not count
      {"Other", 1, "Other"},
      {"New Report", 2, "New Report (1)"},
      {"New Report", 1, "New Report"},
      {"Report", kRecycleBinFolder, "Report"},
      {sixty, 1, sixty.substr(0, 56) + " (1)"},
      {fiftyNine, 1, fiftyNine.substr(0, 56) + " (2)"},
      {"Caf\xC3\xA9", 1, "Caf\xC3\xA9 (1)"},  // "CAFÉ" is there: compared as 8-bit text, without case
      {std::string(58, 'x') + "\xC3\xA9\xC3\xA9", 3, std::string(58, 'x') + "\xC3\xA9\xC3\xA9"},
      {sixty + "zz", 1, sixty.substr(0, 56) + " (1)"},  // longer than a name can be: as the field keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.folder));
    const std::string unique = GetUniqueName(*Items, c.name, c.folder);
    EXPECT_EQ(unique, c.unique);
    // Measured after conversion to 8-bit text, as the limit counts the table's characters and not
    // UTF-8 bytes.
    EXPECT_LE(UTF8ToAnsi(unique).size(), kReportNameLength);
  }
}

TEST_F(ReportLibraryNames, FolderNamesFallBackToMyReports) {
  // The created table already holds folders 1 and 2, so this row becomes number 3.
  Folders->Append();
  Folders->FieldByName("Name")->SetAsString("Customers");
  Folders->Post();
  struct Case {
    int32_t folder;
    const char* name;
  };
  const Case cases[] = {{1, "My Reports"},
                        {2, "Favorites"},
                        {3, "Customers"},
                        {4, "My Reports"},
                        {kRecycleBinFolder, "My Reports"},
                        {0, "My Reports"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(GetDefaultFolder(*Folders, c.folder), c.name);
  }
}

TEST_F(ReportLibraryNames, StandardFoldersAreTheLastOfTheirNamesWithCase) {
  struct Case {
    std::vector<std::string> added;  // after "My Reports" (1) and "Favorites" (2)
    int32_t favorites;
    int32_t myReports;
  };
  // The expected numbers count rows from 1, the two standard rows first. "Old Favorites" is the
  // fourth row and wins as the last match; "My Reports (2)" does not count, as that name must
  // match exactly.
  const Case cases[] = {
      {{}, 2, 1},
      {{"my reports", "favorites"}, 2, 1},
      {{"My Reports", "Old Favorites"}, 4, 3},
      {{"My Favorite Reports", "My Reports (2)"}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added.empty() ? "" : c.added.front());
    // Each case starts from an emptied table, so rows added by the case before cannot be taken for
    // the last match.
    Folders->Close();
    Folders->EmptyTable();
    Folders->Open();
    for (const char* name : {"My Reports", "Favorites"}) {
      Folders->Append();
      Folders->FieldByName("Name")->SetAsString(name);
      Folders->Post();
    }
    for (const std::string& name : c.added) {
      Folders->Append();
      Folders->FieldByName("Name")->SetAsString(name);
      Folders->Post();
    }
    const TStandardFolders found = FindStandardFolders(*Folders);
    Folders->First();  // numbers go on after an emptied table: counted from the first row
    // Turns row positions into real numbers: if the first row has number 5, base is 4 and an
    // expected 2 means folder 6.
    const int32_t base = Folders->FieldByName("Number")->AsInteger() - 1;
    EXPECT_EQ(found.Favorites, c.favorites + base);
    EXPECT_EQ(found.MyReports, c.myReports + base);
  }
  Folders->Close();
  Folders->EmptyTable();
  Folders->Open();
  // With no rows to match, the zeros that TStandardFolders starts with come back.
  EXPECT_EQ(FindStandardFolders(*Folders).Favorites, 0);
  EXPECT_EQ(FindStandardFolders(*Folders).MyReports, 0);
}

}  // namespace
}  // namespace norvex
