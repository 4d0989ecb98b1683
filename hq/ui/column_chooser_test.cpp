/*
 * Exercises the column chooser through its public commands and compares what its two list widgets
 * and the resulting column list hold afterwards. Entries and Selection turn a list widget into
 * plain strings, and Select sets up the selection a command then acts on. Column lists are strings
 * of name, width and title separated by tabs. Where the dialog runs modally, the steps are handed
 * to DriveNextModal before the call that opens it, since that call returns only once the dialog is
 * closed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include "hq/ui/column_chooser.h"
#include "hq/ui/help_topics.h"
#include "hq/ui/list_window.h"
#include "hq/ui/list_window_test_support.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

using Texts = std::vector<std::string>;

// Reads the texts row by row, so a column that is not offered shows up as an empty string at its
// place.
Texts Entries(const QListWidget* list) {
  Texts texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}

Texts Selection(const QListWidget* list) {
  Texts texts;
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->isSelected()) texts.push_back(list->item(i)->text().toStdString());
  }
  return texts;
}

// Clears the old selection first, then matches by text. The order of the names does not matter, an
// empty name selects the blank entries, and a name the list lacks is passed over.
void Select(QListWidget* list, const Texts& names) {
  list->clearSelection();
  for (int i = 0; i < list->count(); ++i) {
    const std::string text = list->item(i)->text().toStdString();
    if (std::find(names.begin(), names.end(), text) != names.end()) list->item(i)->setSelected(true);
  }
}

// Sortable and shown: Code, Name, City, Rank, Zip (Zip without an alias); Active is not sortable, Secret hidden.
const std::vector<TDataFieldRow>& Rows() {
  // Static because the chooser holds a reference to the rows, so they have to outlive it.
  static const std::vector<TDataFieldRow> rows = {
      {"Code", "Code", "dtString", true, 8, true, true, false},
      {"Name", "Store Name", "dtString", true, 30, true, false, false},
      {"Active", "Active", "dtBoolean", false, 5, false, false, false},
      {"City", "Town", "dtString", true, 20, false, false, false},
      {"Rank", "Rank", "dtInteger", true, 4, false, false, false},
      {"Zip", "", "dtString", true, 9, false, false, false},
      {"Secret", "Secret", "dtString", true, 9, false, false, true},
  };
  return rows;
}

// Active stands between two offered fields, so a blank entry in the middle can be seen to keep its
// place.
const Texts kColumns = {"Name\t30\tStore Name", "Active\t5\tActive", "Code\t8\tCode"};

TEST(ColumnChooser, OffersTheSortableFieldsAndKeepsAColumnNotOfferedBlank) {
  TformCustomizeView chooser(nullptr, "Store", kColumns, Rows());
  EXPECT_EQ(chooser.windowTitle().toStdString(), "Customize List View");
  EXPECT_EQ(Entries(chooser.Selected()), (Texts{"Name", "", "Code"}));
  // Name and Code are already chosen, and Active and Secret are not offered, which leaves three of
  // the seven fields.
  EXPECT_EQ(Entries(chooser.Available()), (Texts{"City", "Rank", "Zip"}));
  // Left as it is, the blank column comes back nameless with width 1, naming nothing for the statement.
  EXPECT_EQ(chooser.ChosenColumns(), (Texts{"Name\t30\tStore Name", "\t1\t", "Code\t8\tCode"}));
}

TEST(ColumnChooser, MovesTakeTheSelectionFromLastToFirst) {
  TformCustomizeView chooser(nullptr, "Store", kColumns, Rows());
  chooser.show();
  Select(chooser.Available(), {"City", "Rank", "Zip"});
  // Zip at row 2 moves first, then Rank, then City.
  chooser.Include();
  EXPECT_EQ(Entries(chooser.Selected()), (Texts{"Name", "", "Code", "Zip", "Rank", "City"}));
  EXPECT_TRUE(Entries(chooser.Available()).empty());
  // Exclude two from the middle: the entry now at the first one's place is selected in the source list.
  Select(chooser.Selected(), {"", "Zip"});
  // The blank entry is at row 1 and Zip at row 3. With both gone, row 1 holds Code.
  chooser.Exclude();
  EXPECT_EQ(Entries(chooser.Selected()), (Texts{"Name", "Code", "Rank", "City"}));
  EXPECT_EQ(Selection(chooser.Selected()), (Texts{"Code"}));
  // Zip left first, yet the blank comes before it: the available list is sorted, not in order of
  // arrival.
  EXPECT_EQ(Entries(chooser.Available()), (Texts{"", "Zip"}));
  Select(chooser.Selected(), {"City"});
  // City was at row 3 of four, so no entry takes its place and the selection falls back to Rank.
  chooser.Exclude();
  EXPECT_EQ(Selection(chooser.Selected()), (Texts{"Rank"}));  // the last entry
  // City was sorted in between the blank and Zip, and moving all of them keeps that order.
  chooser.IncludeAll();
  EXPECT_EQ(Entries(chooser.Selected()), (Texts{"Name", "Code", "Rank", "", "City", "Zip"}));
  chooser.ExcludeAll();
  EXPECT_TRUE(Entries(chooser.Selected()).empty());
  EXPECT_EQ(Entries(chooser.Available()).size(), 6u);
}

TEST(ColumnChooser, HelpOpensItsTopic) {
  std::vector<int> topics;
  SetHelpTopicHandler([&](int topic) { topics.push_back(topic); });
  TformCustomizeView chooser(nullptr, "Store", kColumns, Rows());
  chooser.findChild<QPushButton*>("btnHelp")->click();
  // The handler refers to the local vector, so it is removed before the vector goes out of scope.
  SetHelpTopicHandler(nullptr);
  EXPECT_EQ(topics, (std::vector<int>{55}));
  EXPECT_FALSE(chooser.isVisible());
}

TEST(ColumnChooser, UpAndDownMoveTheFocusedEntryButNotPastTheEnds) {
  struct Case {
    int row;
    bool up;
    Texts order;
  };
  // The first two cases push against an end and leave the order alone. Row 2 up swaps Code with
  // the blank entry, row 0 down swaps Name with it.
  const Case cases[] = {
      {0, true, {"Name", "", "Code"}},
      {2, false, {"Name", "", "Code"}},
      {2, true, {"Name", "Code", ""}},
      {0, false, {"", "Name", "Code"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + (c.up ? " up" : " down"));
    TformCustomizeView chooser(nullptr, "Store", kColumns, Rows());
    chooser.Selected()->setCurrentRow(c.row);
    c.up ? chooser.MoveUp() : chooser.MoveDown();
    EXPECT_EQ(Entries(chooser.Selected()), c.order);
  }
}

TEST(ColumnChooser, OkGivesTheNewListAndCancelChangesNothing) {
  Texts columns = kColumns;
  // A failed ASSERT_NE in here ends only the callback, not the test around it.
  DriveNextModal([](QWidget* modal) {
    auto* chooser = dynamic_cast<TformCustomizeView*>(modal);
    ASSERT_NE(chooser, nullptr);
    Select(chooser->Available(), {"Zip", "City"});
    chooser->Include();
    chooser->reject();
  });
  EXPECT_FALSE(TformCustomizeView::Execute(nullptr, "Store", columns, Rows()));
  // Execute hands back a list only on OK, so the moves made before the reject are lost with the
  // dialog.
  EXPECT_EQ(columns, kColumns);
  DriveNextModal([](QWidget* modal) {
    auto* chooser = dynamic_cast<TformCustomizeView*>(modal);
    ASSERT_NE(chooser, nullptr);
    Select(chooser->Available(), {"Zip", "City"});
    chooser->Include();
    chooser->accept();
  });
  EXPECT_TRUE(TformCustomizeView::Execute(nullptr, "Store", columns, Rows()));
  // Zip, lower in the list than City, is moved first. Its empty alias makes the name its title,
  // while City takes the alias Town.
  EXPECT_EQ(columns, (Texts{"Name\t30\tStore Name", "\t1\t", "Code\t8\tCode", "Zip\t9\tZip", "City\t20\tTown"}));
}

// Adds nothing to the shared fixture; it gives the test a suite name of its own.
class ColumnChooserOnAList : public test::ListWindowFixture {};

TEST_F(ColumnChooserOnAList, ANewColumnListRerunsTheQuery) {
  TformChildList& list = MakeList();
  list.RunQuery("S2");
  DriveNextModal([](QWidget* modal) {
    auto* chooser = dynamic_cast<TformCustomizeView*>(modal);
    ASSERT_NE(chooser, nullptr);
    // The field table offers neither the hidden field nor Staff-like secrets; Rank and City are offered.
    EXPECT_EQ(Entries(chooser->Available()), (Texts{"Active", "City", "Notes", "Rank"}));
    Select(chooser->Available(), {"Rank"});
    chooser->Include();
    chooser->accept();
  });
  list.actCustomizeViewExecute(nullptr);
  EXPECT_EQ(list.ColumnList().back(), "Rank\t0\tRank");
  EXPECT_NE(list.SQL()[0].find("\"Rank\""), std::string::npos);
  EXPECT_EQ(list.Model().columnCount(), 4);
  // The rerun keeps the place: the list is still on the key given to RunQuery.
  EXPECT_EQ(list.GetKeyValue(), "S2");
}

}  // namespace
}  // namespace norvex
