/*
 * Changes the structure and indexes of existing tables and reads them back to see what became of
 * rows, definitions and header values. The alter tests create a table with MakeTable, load its
 * definitions into a closed component with ReadTable, edit them there and then restructure.
 * TLossLog records reported losses and supplies the answer that lets a change finish or stops it.
 * Results are read mostly through a second component, which shows what was stored and not what was
 * edited in memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/table_structure_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::kNoCase;
using test::kPrimary;
using test::kUnique;

// What a data-lost handler heard, and how it answers.
struct TLossLog {
  // One entry for each call of the handler, in order, so repeated reports of the same field stay
  // visible.
  std::vector<std::pair<TDataLossCause, std::string>> Calls;
  // Read at the time of each call, so it can still be changed after the handler has been assigned.
  bool Continue = true;
  TDataLostEvent Handler() {
    // The handler points back to this log, so the log must stay in place and alive during any
    // operation that can raise the event.
    return [this](TNORVEXBaseObject*, TDataLossCause cause, const std::string& context, bool& continueWork,
                  bool&) {
      Calls.emplace_back(cause, context);
      continueWork = Continue;
    };
  }
};

// The tests rely on the order of the definitions: fields 0 to 2 are Code, Name and Notes, and
// index 0 is the unnamed primary one, index 1 ByName.
class TableAlterTest : public ::testing::Test, public test::TTableStructureFixture {
 protected:
  // Code (integer, primary index), Name (text 30, index ByName) and Notes (memo), with the rows given.
  void MakeTable(const std::string& name, const std::vector<std::pair<int, std::string>>& rows) {
    // The component is destroyed on return, which closes the table and frees it for the
    // restructuring that follows.
    auto table = NewSimpleTable(name);
    table->IndexDefs().Add("", "Code", kPrimary);
    table->IndexDefs().Add("ByName", "Name", kNoCase);
    test::CreateCompanyStyle(*table);
    table->Open();
    AppendRows(*table, rows);
  }
  // A closed table holding the table's current definitions.
  std::unique_ptr<TNORVEXTable> ReadTable(const std::string& name) {
    auto table = NewTable(name);
    // The alter takes the definitions held by the component as its target, so both collections are
    // filled from the table before a test edits them.
    table->FieldDefs().Update();
    table->IndexDefs().Update();
    return table;
  }
};

TEST_F(TableAlterTest, AnAddedFieldKeepsTheDataAndTakesTheNextNumber) {
  MakeTable("items", {{1, "pear"}, {2, "fig"}, {3, "apple"}});
  auto table = ReadTable("items");
  std::vector<uint16_t> progress;
  table->OnAlterProgress = [&](TNORVEXBaseObject* sender, uint16_t percent) {
    EXPECT_EQ(sender, static_cast<TNORVEXBaseObject*>(table.get()));
    progress.push_back(percent);
  };
  // The field read first moves behind the new one: fields are matched by number, not by position.
  table->FieldDefs().Add("Added", ftInteger);
  // Adding Code again under its old number 1 keeps its values; without that number it would be one
  // field dropped and another created. The order is now Name (2), Notes (3), Added (no number
  // yet), Code (1).
  table->FieldDefs().Delete(0);
  table->FieldDefs().Add(1, "Code", ftInteger, 0, false, {}, {}, {}, {}, fcNoChange, 0);
  test::AlterCompanyStyle(*table);
  // The highest number in use was 3, so the new field gets 4, and the component's own definition
  // shows it after the call.
  EXPECT_EQ(table->FieldDefs().Find("Added")->FieldNo(), 4);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(table->Database(), nullptr);

  // Sorted by name, apple comes before fig and pear, so ByName still orders the rows after the
  // fields have moved.
  EXPECT_EQ(Rows("items", "ByName"), (std::vector<std::string>{"3:apple", "2:fig", "1:pear"}));
  auto again = ReadTable("items");
  std::vector<std::string> names;
  for (int i = 0; i < again->FieldDefs().Count(); ++i) names.push_back(again->FieldDefs().Items(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Notes", "Added", "Code"}));
  again->Open();
  again->First();
  // Rows that were there before the change hold null in the new field.
  EXPECT_TRUE(again->FieldByName("Added")->IsNull());
  EXPECT_EQ(again->FieldByName("Code")->AsInteger(), 1);
}

// Field number 3 is no longer carried by a definition, which is what drops it. Continue keeps its
// default of true, so the change runs to its end.
TEST_F(TableAlterTest, ADroppedFieldIsReportedAndGone) {
  MakeTable("items", {{1, "pear"}, {2, "fig"}});
  auto table = ReadTable("items");
  TLossLog loss;
  table->OnDataLost = loss.Handler();
  table->FieldDefs().Delete(2);  // Notes
  test::AlterCompanyStyle(*table);
  // Once per record.
  EXPECT_EQ(loss.Calls, (std::vector<std::pair<TDataLossCause, std::string>>(2, {dlFieldDeletion, "Notes"})));
  auto again = ReadTable("items");
  EXPECT_EQ(again->FieldDefs().Count(), 2);
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1:pear", "2:fig"}));
}

// A text that holds no number, made integer: the handler decides; without one the value is dropped.
TEST_F(TableAlterTest, AConversionThatLosesAValue) {
  struct Case {
    const char* name;
    bool handler;
    bool answer;
  };
  // The answer is also the expected outcome: false means the files must be unchanged, true that
  // the change went through, which is the case without a handler as well.
  const Case cases[] = {{"handler stops", true, false}, {"handler goes on", true, true}, {"no handler", false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "conv" + std::to_string(++n);
    MakeTable(name, {{1, "abc"}, {2, "12"}});
    // Taken once the table is filled and closed; a stopped change must leave files equal to these.
    const test::TTableFiles before = Files(name);
    auto table = ReadTable(name);
    TLossLog loss;
    loss.Continue = c.answer;
    if (c.handler) table->OnDataLost = loss.Handler();
    table->IndexDefs().Delete(1);  // ByName: an index on a number would order differently
    table->FieldDefs().Find("Name")->SetDataType(ftInteger);
    test::AlterCompanyStyle(*table);  // raises nothing either way
    EXPECT_EQ(table->Database(), nullptr);
    if (c.handler) {
      // One call in both handler cases: abc in row 1 is a loss, while 12 in row 2 converts without
      // a question.
      EXPECT_EQ(loss.Calls, (std::vector<std::pair<TDataLossCause, std::string>>{{dlFieldConversion, "Name"}}));
    }
    if (!c.answer) {
      EXPECT_TRUE(Files(name) == before);
      continue;
    }
    auto again = ReadTable(name);
    EXPECT_EQ(again->FieldDefs().Find("Name")->DataType(), ftInteger);
    EXPECT_EQ(again->IndexDefs().Count(), 1);
    again->Open();
    again->First();
    EXPECT_TRUE(again->FieldByName("Name")->IsNull());
    again->Next();
    EXPECT_EQ(again->FieldByName("Name")->AsInteger(), 12);
  }
}

// Cutting a text short does not count as a loss: 26 letters become the first 10, and the handler
// hears nothing. Code that must keep long texts has to check them before narrowing the field.
TEST_F(TableAlterTest, ANarrowedTextKeepsItsStartWithoutAsking) {
  MakeTable("items", {{1, "abcdefghijklmnopqrstuvwxyz"}, {2, "short"}});
  auto table = ReadTable("items");
  TLossLog loss;
  table->OnDataLost = loss.Handler();
  table->FieldDefs().Find("Name")->SetSize(10);
  test::AlterCompanyStyle(*table);
  EXPECT_TRUE(loss.Calls.empty());
  EXPECT_EQ(ReadTable("items")->FieldDefs().Find("Name")->Size(), 10);
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1:abcdefghij", "2:short"}));
}

// Rows 1 and 3 share the name fig. Stopping leaves all three rows and no new index; going on
// removes row 3, the later of the two, and builds the index.
TEST_F(TableAlterTest, AUniqueIndexOverDuplicatesAsksTheHandler) {
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "goes on" : "stops");
    const std::string name = answer ? "on" : "off";
    MakeTable(name, {{1, "fig"}, {2, "pear"}, {3, "fig"}});
    const test::TTableFiles before = Files(name);
    auto table = NewTable(name);
    TLossLog loss;
    loss.Continue = answer;
    table->OnDataLost = loss.Handler();
    std::vector<uint16_t> progress;
    table->OnIndexProgress = [&](TNORVEXBaseObject*, uint16_t percent) { progress.push_back(percent); };
    table->AddIndex("Unique Name", "Name", kUnique);
    // For a key violation the context is the name of the index, where the field losses pass the
    // name of the field.
    EXPECT_EQ(loss.Calls, (std::vector<std::pair<TDataLossCause, std::string>>{{dlKeyViolation, "Unique Name"}}));
    if (!answer) {
      EXPECT_TRUE(Files(name) == before);
      EXPECT_EQ(Rows(name), (std::vector<std::string>{"1:fig", "2:pear", "3:fig"}));
      continue;
    }
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(Rows(name), (std::vector<std::string>{"1:fig", "2:pear"}));
    EXPECT_EQ(Rows(name, "Unique Name"), (std::vector<std::string>{"1:fig", "2:pear"}));
  }
}

TEST_F(TableAlterTest, HeaderValuesAndTheTextIndex) {
  MakeTable("items", {{1, "pear"}});
  auto table = ReadTable("items");
  // The definitions go in as they were read, so only header values and the text index change. The
  // given list replaces the stop words, and the two empty texts ask for the default character
  // sets.
  table->AlterTable(0, 3, 4, false, "", "Fruit", 4096, 512, -1, "Name", std::vector<std::string>{"the"}, "", "",
                    true);
  // Stays closed throughout: each property below reads the table through a temporary cursor.
  auto again = NewTable("items");
  EXPECT_EQ(again->UserMajorVersion(), 3);
  EXPECT_EQ(again->UserMinorVersion(), 4);
  EXPECT_EQ(again->Description(), "Fruit");
  EXPECT_EQ(again->LastAutoIncValue(), 0);  // -1 keeps it
  EXPECT_EQ(again->TextIndexFields(), "Name");
  EXPECT_EQ(again->TextIndexStopWords(), (std::vector<std::string>{"the"}));
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1:pear"}));
}

}  // namespace
}  // namespace norvex
