/*
 * Tests the report operations against a real table holding three known reports. The fixture
 * replaces the yes/no question with a script: Answers holds the replies to give, and Questions
 * collects what was asked. A test fills Answers, calls an operation, then compares the questions
 * and the full table contents from Rows with what it expects, which also shows that the other rows
 * were left alone.
 */
#include "hq/reports/report_items.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "hq/schema/report_library_tables.h"

namespace norvex {
namespace {

// Starts with the quote that closes the report's name, so a test puts the opening words and the
// name in front of it.
const char* const kToBin = "\"\n should be placed in the recycle bin?";
const char* const kOutOfBin =
    "Deleting this report from the recycle bin will permanently remove it.\n\nAre you sure the report \"";

// Three reports: 1 "Sales" (folder 1, favorite), 2 "Stock" (recycle bin), 3 "Staff" (folder 1).
class ReportItemOperations : public ::testing::Test, public test::TDataSetFixture {
 protected:
  // Also called by hand to start over within a test. Add sets no "Number", so the tests count on
  // the new table numbering its rows 1, 2, 3 in the order they are added.
  void SetUp() override {
    CreateReportLibraryTables(Dir.Path());
    Items = NewTable("ReportItem");
    Items->Open();
    Add("Sales", 1, true);
    Add("Stock", -2, false);
    Add("Staff", 1, false);
    Operations = std::make_unique<TReportItems>(*Items, [this](const std::string& question) {
      Questions.push_back(question);
      // A question without a scripted answer fails the test with its text and is then answered No,
      // which keeps front() from being called on an empty deque.
      EXPECT_FALSE(Answers.empty()) << question;
      if (Answers.empty()) return false;
      const bool yes = Answers.front();
      Answers.pop_front();
      return yes;
    });
  }

  void Add(const std::string& name, int32_t folder, bool favorite) {
    Items->Append();
    Items->FieldByName("Name")->SetAsString(name);
    Items->FieldByName("Folder Number")->SetAsInteger(folder);
    Items->FieldByName("Favorite")->SetAsBoolean(favorite);
    Items->Post();
  }

  // Each row as "Number|Folder Number|Name|Favorite", in number order.
  std::vector<std::string> Rows() {
    // Changes the index and leaves the cursor at the end, so a test that reads a field after this
    // has to find its row again.
    Items->SetIndexName("BY NUMBER");
    std::vector<std::string> rows;
    for (Items->First(); !Items->Eof(); Items->Next()) {
      rows.push_back(Items->FieldByName("Number")->AsString() + "|" +
                     Items->FieldByName("Folder Number")->AsString() + "|" +
                     Items->FieldByName("Name")->AsString() + "|" +
                     (Items->FieldByName("Favorite")->AsBoolean() ? "Y" : "N"));
    }
    return rows;
  }

  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TReportItems> Operations;
  std::deque<bool> Answers;
  std::vector<std::string> Questions;
};

// Covers Yes and No on both sides of the bin, then numbers 0 and 9, which must ask nothing. The
// case with {"3"} selected shows that one entry is ignored in favour of n.
TEST_F(ReportItemOperations, DeletingOneReportAsksOnceIntoOrOutOfTheBin) {
  struct Case {
    int32_t n;
    std::vector<std::string> selected;
    std::deque<bool> answers;
    std::vector<std::string> questions;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> untouched{"1|1|Sales|Y", "2|-2|Stock|N", "3|1|Staff|N"};
  const Case cases[] = {
      {1,
       {},
       {true},
       {"Are you sure the report \"Sales" + std::string(kToBin)},
       {"1|-2|Sales|N", "2|-2|Stock|N", "3|1|Staff|N"}},
      {1, {"3"}, {false}, {"Are you sure the report \"Sales" + std::string(kToBin)}, untouched},
      {2,
       {},
       {true},
       {kOutOfBin + std::string("Stock\" should be removed permanently?")},
       {"1|1|Sales|Y", "3|1|Staff|N"}},
      {2, {}, {false}, {kOutOfBin + std::string("Stock\" should be removed permanently?")}, untouched},
      {0, {}, {}, {}, untouched},
      {9, {}, {}, {}, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Each case on the three reports as made.
    Items->Close();
    // The table has to go before SetUp creates it again; otherwise changes made by the previous
    // case would carry over.
    Items->DeleteTable();
    SetUp();
    // SetUp replaces the table and the operations but not the recorded questions.
    Questions.clear();
    Answers = c.answers;
    Operations->DeleteReports(c.n, c.selected);
    EXPECT_EQ(Questions, c.questions);
    // An answer left over would mean that an expected question was never asked.
    EXPECT_TRUE(Answers.empty());
    EXPECT_EQ(Rows(), c.rows);
  }
}

TEST_F(ReportItemOperations, SeveralSelectedAreAskedInListOrderSkippingNumbersGone) {
  Answers = {true, false, true};
  // With five entries the list decides and n = 1 plays no part. "3" gets Yes and goes to the bin,
  // "9" is not in the table and "x" is no number, so neither uses up an answer; "2" gets No and
  // stays in the bin, and "1" gets Yes and loses its favorite mark.
  Operations->DeleteReports(1, {"3", "9", "x", "2", "1"});
  EXPECT_EQ(Questions,
            (std::vector<std::string>{"Are you sure the report \"Staff" + std::string(kToBin),
                                      kOutOfBin + std::string("Stock\" should be removed permanently?"),
                                      "Are you sure the report \"Sales" + std::string(kToBin)}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|-2|Sales|N", "2|-2|Stock|N", "3|-2|Staff|N"}));
}

TEST_F(ReportItemOperations, MoveRenameAndFavoriteChangeOnlyTheirField) {
  Operations->MoveReports(1, 5, {"1"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|Sales|Y", "2|-2|Stock|N", "3|1|Staff|N"}));
  // Out of the bin with several selected: the bin's report is restored; numbers gone are skipped.
  Operations->MoveReports(1, 4, {"2", "8", "3"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|Sales|Y", "2|4|Stock|N", "3|4|Staff|N"}));
  Operations->MoveReports(0, 7, {});
  // Report 1 in another folder is already named "Sales"; the rename goes through all the same.
  Operations->RenameReport(3, "Sales");
  Operations->RenameReport(0, "None");
  Operations->RenameReport(9, "None");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|Sales|Y", "2|4|Stock|N", "3|4|Sales|N"}));
  Operations->MarkAsFavoriteReport(2);
  Operations->MarkAsFavoriteReport(1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|Sales|N", "2|4|Stock|Y", "3|4|Sales|N"}));
  // A second switch brings report 1 back to favorite, while number 9 changes nothing.
  Operations->MarkAsFavoriteReport(1);
  Operations->MarkAsFavoriteReport(9);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|5|Sales|Y", "2|4|Stock|Y", "3|4|Sales|N"}));
  // None of these operations may ask for confirmation.
  EXPECT_TRUE(Questions.empty());
}

TEST_F(ReportItemOperations, APasswordChangeStoresWhatTheDialogConfirms) {
  std::vector<std::string> shown;
  auto dialog = [&](bool confirm, const char* next) {
    return [&shown, confirm, next](std::string& value) {
      shown.push_back(value);
      if (confirm) value = next;
      return confirm;
    };
  };
  Operations->ChangeReportPassword(1, dialog(true, "OKKZRHMKWG3PLJO"));
  Operations->ChangeReportPassword(1, dialog(false, "WCMJBQHYSN5YHTN"));  // cancelled: untouched
  Operations->ChangeReportPassword(0, dialog(true, "X"));
  Operations->ChangeReportPassword(9, dialog(true, "X"));
  // Two entries for four calls: numbers 0 and 9 never reach the dialog. The second entry is the
  // value stored by the first call.
  EXPECT_EQ(shown, (std::vector<std::string>{"", "OKKZRHMKWG3PLJO"}));
  ASSERT_TRUE(Operations->FindReport(1));
  EXPECT_EQ(Items->FieldByName("Password")->AsString(), "OKKZRHMKWG3PLJO");
  // Confirming an empty value clears the password.
  Operations->ChangeReportPassword(1, dialog(true, ""));
  ASSERT_TRUE(Operations->FindReport(1));
  EXPECT_EQ(Items->FieldByName("Password")->AsString(), "");
}

}  // namespace
}  // namespace norvex
