/*
 * Exercises sources and links on in-memory data sets: the callbacks a detail gets while its master
 * scrolls, is edited and closes, the refusal of circular links, and objects destroyed while still
 * connected. The detail type returns its own link's source from GetDataSource, which is what lets
 * the circular check walk from a detail to its master.
 */
#include <gtest/gtest.h>

#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TColumn;
using testing::TMemDataSet;

// A data set that follows a master source.
class TDetailSet : public TMemDataSet {
 public:
  TDetailSet() : TMemDataSet({{"ID", ftInteger}}), Link(this) {}
  TDataSource* GetDataSource() const override { return Link.DataSource(); }
  TMasterDataLink Link;
};

TEST(MasterDataLink, FollowsTheMastersScroll) {
  TMemDataSet master({{"ID", ftInteger}});
  for (int i = 1; i <= 3; ++i) master.AddRow({IntForm(i)});
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TDetailSet detail;
  std::vector<std::string> seen;
  // The lower-case name finds the column "ID", so field names match regardless of case.
  detail.Link.SetFieldNames("id");
  detail.Link.OnMasterChange = [&] { seen.push_back("change " + detail.Link.Fields().at(0)->AsString()); };
  detail.Link.OnMasterDisable = [&] { seen.push_back("disable"); };
  detail.Link.SetDataSource(&source);
  // Opening the detail while the master is closed records nothing; the first entry comes from
  // master.Open().
  detail.Open();
  master.Open();
  master.Next();
  master.Next();
  master.Next();  // at the end: no change
  master.First();
  master.Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"change 1", "change 2", "change 3", "change 1", "disable"}));
  // A master that changes its record while the detail is closed sends nothing.
  seen.clear();
  detail.Close();
  master.Open();
  master.Next();
  EXPECT_TRUE(seen.empty());
  // The link follows the master's state, not the detail's, so it is active with its fields
  // resolved although the callbacks are held back.
  EXPECT_TRUE(detail.Link.Active());
  EXPECT_EQ(detail.Link.Fields().size(), 1u);
  master.Close();
  EXPECT_TRUE(detail.Link.Fields().empty());
}

TEST(MasterDataLink, EditsOfTheMasterFieldReachTheDetail) {
  TMemDataSet master({{"ID", ftInteger}, {"OTHER", ftInteger}});
  master.AddRow({IntForm(1), IntForm(0)});
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TDetailSet detail;
  int changes = 0;
  detail.Link.SetFieldNames("ID");
  detail.Link.OnMasterChange = [&] { ++changes; };
  detail.Link.SetDataSource(&source);
  detail.Open();
  master.Open();
  // Drops the callbacks caused by opening, and the count after Edit() is taken as the baseline, so
  // only the two field changes are measured.
  changes = 0;
  master.Edit();
  const int afterEdit = changes;
  // OTHER is not among the link's FieldNames, so its change is filtered out.
  master.FieldByName("OTHER")->SetAsInteger(5);
  EXPECT_EQ(changes, afterEdit);
  master.FieldByName("ID")->SetAsInteger(7);
  EXPECT_EQ(changes, afterEdit + 1);
  master.Cancel();
  detail.Close();
  master.Close();
}

TEST(DataSource, CircularLinksAreRefused) {
  TMemDataSet a({{"ID", ftInteger}});
  TDataSource sourceA(nullptr);
  sourceA.SetDataSet(&a);
  TDetailSet b;
  b.Link.SetDataSource(&sourceA);  // b follows a
  TDataSource sourceB(nullptr);
  sourceB.SetDataSet(&b);
  // a following sourceB would close the ring a -> b -> a; b may follow a.
  EXPECT_TRUE(a.IsLinkedTo(&sourceB));
  EXPECT_FALSE(b.IsLinkedTo(&sourceA));
  EXPECT_TRUE(a.IsLinkedTo(&sourceA));
  TDetailSet c;
  c.Link.SetDataSource(&sourceB);  // c follows b, which follows a
  TDataSource sourceC(nullptr);
  sourceC.SetDataSet(&c);
  EXPECT_TRUE(a.IsLinkedTo(&sourceC));
  EXPECT_FALSE(c.IsLinkedTo(&sourceA));
  // A source cannot feed a data set that already follows it.
  try {
    // The walk goes from c through sourceB to b, whose source is sourceA itself.
    sourceA.SetDataSet(&c);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular data links are not allowed");
  }
  EXPECT_EQ(sourceA.DataSet(), &a);
}

TEST(DataSource, EitherSideMayGoFirst) {
  std::vector<std::string> log;
  // Declared outside the block so that the link outlives both the source and the data set.
  auto link = std::make_unique<testing::TLogLink>(log);
  {
    TMemDataSet ds({{"ID", ftInteger}});
    TDataSource source(nullptr);
    source.SetDataSet(&ds);
    link->SetDataSource(&source);
    link->SetBufferCount(4);
    ds.Open();
    EXPECT_EQ(ds.BufferCount(), 4);
    link->SetDataSource(nullptr);
    // Without the link's request for 4 records, the data set falls back to 1.
    EXPECT_EQ(ds.BufferCount(), 1);
    link->SetDataSource(&source);
    // A second source on the same data set is destroyed first; the data set has to forget it and
    // go on working with the other.
    auto* dying = new TDataSource(nullptr);
    dying->SetDataSet(&ds);
    delete dying;
  }
  // The source, declared after the data set, is destroyed before it and detaches the link on its
  // way out.
  EXPECT_EQ(link->DataSource(), nullptr);
  EXPECT_FALSE(link->Active());
}

}  // namespace
}  // namespace norvex
