/*
 * Checks that definitions turn into matching fields, that index definitions are read once, and
 * that a temporary data set state restores what it found. The definition tests use a data set that
 * counts its notifications and fills its index list on request, so the effect of the Updated flag
 * shows up as numbers.
 */
#include <gtest/gtest.h>

#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::TColumn;
using testing::TMemDataSet;

class TDefWatcher : public TMemDataSet {
 public:
  TDefWatcher() : TMemDataSet({{"ID", ftInteger}}), Indexes(this) {}
  int Changes = 0;
  int IndexReads = 0;
  TIndexDefs Indexes;

 protected:
  // Only counts, so a definition change has no other effect on this data set.
  void DefChanged(TDefCollection*) override { ++Changes; }
  void UpdateIndexDefs() override {
    ++IndexReads;
    Indexes.Clear();
    Indexes.Add("ByName", "NAME;ID", OptionBit(ixCaseInsensitive));
    // Clear and Add reset the flag, so it is set after them; set earlier, each Update would read
    // again.
    Indexes.SetUpdated(true);
  }
};

TEST(FieldDefs, MakeFieldsOfTheirClass) {
  TDefWatcher ds;
  TFieldDefs& defs = ds.FieldDefs();
  TFieldDef* code = defs.Add("CODE", ftString, 6, true);
  // The bits already there are kept: required 4, with fixed 32 and read-only 2, gives 38.
  code->SetAttributes(code->Attributes() | OptionBit(faFixed) | OptionBit(faReadonly));
  TFieldDef* odd = defs.Add("ODD", ftCursor);
  EXPECT_GT(ds.Changes, 0);
  EXPECT_FALSE(defs.Updated());
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);

  // No owner is passed, so the test has to delete the field.
  std::unique_ptr<TField> field(code->CreateField(nullptr));
  auto* text = dynamic_cast<TStringField*>(field.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Size(), 6);
  EXPECT_TRUE(text->FixedChar());
  EXPECT_TRUE(text->Required());
  EXPECT_TRUE(text->ReadOnly());
  EXPECT_EQ(text->DataSet(), &ds);
  try {
    odd->CreateField(nullptr);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ODD' is of an unknown type");
  }
  // Deleting the field also takes it out of the data set's list.
  field.reset();
  EXPECT_EQ(ds.FieldCount(), 0);

  TFieldDefs copy(nullptr);
  copy.Assign(defs);
  EXPECT_EQ(copy.Find("code")->Size(), 6);
  EXPECT_EQ(copy.Find("code")->Attributes(), code->Attributes());
}

TEST(IndexDefs, FindAndUpdate) {
  TDefWatcher ds;
  ds.Indexes.Update();
  // The second call finds Updated set and reads nothing.
  ds.Indexes.Update();
  EXPECT_EQ(ds.IndexReads, 1);
  EXPECT_EQ(ds.Indexes.Find("byname")->Fields(), "NAME;ID");
  try {
    ds.Indexes.Find("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Index 'nope' not found");
  }
  TIndexDefs copy(nullptr);
  copy.Assign(ds.Indexes);
  EXPECT_EQ(copy.Items(0)->Options(), OptionBit(ixCaseInsensitive));
}

// A temporary key state starts unmodified, sees its own field changes, and gives the flag back on leaving.
TEST(TempState, SetKeyKeepsItsOwnModifiedFlag) {
  TMemDataSet ds({{"ID", ftInteger}});
  ds.AddRow({testing::IntForm(1)});
  ds.Open();
  ds.Edit();
  ds.FieldByName("ID")->SetAsInteger(5);
  ASSERT_TRUE(ds.Modified());
  {
    // The block bounds the temporary state: its destructor brings back dsEdit and the modified
    // flag.
    TDataSet::TTempState key(ds, dsSetKey);
    EXPECT_FALSE(ds.Modified());
    ds.FieldByName("ID")->SetAsInteger(6);
    EXPECT_TRUE(ds.Modified());
  }
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
  ds.Close();
  // The data set is closed by now, and a temporary state is refused.
  EXPECT_THROW(TDataSet::TTempState(ds, dsFilter), EDatabaseError);
}

}  // namespace
}  // namespace norvex
