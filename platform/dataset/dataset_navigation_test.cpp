/*
 * Moves a data set through its records and checks that the cursor, the window of buffered records
 * and the attached link stay in step. Most tests use ten records with IDs 1 to 10, so ID and RecNo
 * agree until rows are added or removed. Where a link is attached, its buffer count sets the size
 * of the window. The later tests delete rows behind the set's back, change the bookmark size, or
 * make an allocation or the opening fail, and then check where the cursor lands or that the set
 * closes and can be opened again.
 */
#include <gtest/gtest.h>

#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TColumn;
using testing::TLogLink;
using testing::TMemDataSet;

// The set comes back closed, so a test can attach its link or set a knob before opening it.
std::unique_ptr<TMemDataSet> TenRecords(bool shared = false) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{{"ID", ftInteger}}, shared);
  for (int i = 1; i <= 10; ++i) ds->AddRow({IntForm(i)});
  return ds;
}

int Id(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// Walks the whole set both ways with the window of each size, checking the record, RecNo, Bof and Eof.
TEST(DataSetNavigation, WalksBothEndsWithEveryWindow) {
  for (int buffers : {1, 5}) {
    for (bool shared : {false, true}) {
      if (shared && buffers > 1) continue;  // a shared buffer holds one record only
      SCOPED_TRACE("buffers " + std::to_string(buffers) + (shared ? " shared" : ""));
      auto ds = TenRecords(shared);
      TDataSource source(nullptr);
      source.SetDataSet(ds.get());
      std::vector<std::string> log;
      TLogLink link(log);
      link.SetBufferCount(buffers);
      link.SetDataSource(&source);
      ds->Open();
      EXPECT_EQ(ds->BufferCount(), buffers);
      EXPECT_TRUE(ds->Bof());
      EXPECT_FALSE(ds->Eof());
      for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(Id(*ds), i);
        EXPECT_EQ(ds->RecNo(), i);
        ds->Next();
        // Eof turns true when a Next finds nothing, not on arrival at the last record: at i = 9
        // the cursor lands on 10 and Eof is still false, and the Next at i = 10 sets it.
        EXPECT_EQ(ds->Eof(), i == 10);
      }
      EXPECT_EQ(Id(*ds), 10);
      for (int i = 10; i >= 1; --i) {
        EXPECT_EQ(Id(*ds), i);
        ds->Prior();
        // The same at the other end: reaching record 1 leaves Bof false, and one more Prior sets
        // it.
        EXPECT_EQ(ds->Bof(), i == 1);
      }
      ds->Last();
      EXPECT_TRUE(ds->Eof());
      EXPECT_EQ(Id(*ds), 10);
      // Last fills the window backwards from the end, so the current record sits in its bottom
      // row: row 4 of five, row 0 of one.
      EXPECT_EQ(link.ActiveRecord(), buffers - 1);
      ds->First();
      EXPECT_TRUE(ds->Bof());
      EXPECT_EQ(Id(*ds), 1);
      EXPECT_EQ(link.ActiveRecord(), 0);
    }
  }
}

TEST(DataSetNavigation, MoveByAcrossTheWindowAndEnds) {
  struct Step { int distance; int moved; int id; bool bof; bool eof; };
  // From record 1: 7 reaches 8; 7 more finds only two records and sets Eof; -7 reaches 3 and
  // clears it; -7 more moves only -2 and sets Bof; 0 changes nothing, Bof included; 9 lands
  // exactly on 10 without trying to pass it, so Eof stays false.
  const Step steps[] = {
      {7, 7, 8, false, false}, {7, 2, 10, false, true}, {-7, -7, 3, false, false},
      {-7, -2, 1, true, false}, {0, 0, 1, true, false}, {9, 9, 10, false, false},
  };
  for (int buffers : {1, 5}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers));
    auto ds = TenRecords();
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    std::vector<std::string> log;
    TLogLink link(log);
    link.SetBufferCount(buffers);
    link.SetDataSource(&source);
    ds->Open();
    for (const Step& s : steps) {
      SCOPED_TRACE("MoveBy " + std::to_string(s.distance));
      EXPECT_EQ(ds->MoveBy(s.distance), s.moved);
      EXPECT_EQ(Id(*ds), s.id);
      EXPECT_EQ(ds->RecNo(), s.id);
      EXPECT_EQ(ds->Bof(), s.bof);
      EXPECT_EQ(ds->Eof(), s.eof);
      EXPECT_LT(link.ActiveRecord(), buffers);
      EXPECT_GE(link.ActiveRecord(), 0);
    }
  }
}

// A grid of five rows: moves inside the window scroll it by 0, moves past its edge by the rows it slid.
TEST(DataSetNavigation, LinkDistances) {
  auto ds = TenRecords();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  std::vector<std::string> log;
  TLogLink link(log);
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  ds->Open();
  struct Step { int distance; const char* notice; int active; };
  // The window starts on records 1 to 5. Steps 1 and 3 bring the cursor to its bottom row, so the
  // next 1 and 3 slide it to 2 to 6 and then 5 to 9. From record 9, -2 stays inside at row 2; -4
  // uses those two rows and slides by the other two to 3 to 7; -1 slides once more.
  const Step steps[] = {
      {1, "link:scroll 0", 1}, {3, "link:scroll 0", 4}, {1, "link:scroll 1", 4}, {3, "link:scroll 3", 4},
      {-2, "link:scroll 0", 2}, {-4, "link:scroll -2", 0}, {-1, "link:scroll -1", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("MoveBy " + std::to_string(s.distance));
    log.clear();
    ds->MoveBy(s.distance);
    // There is no BeforeScroll here because only the link writes to this log; the set's events are
    // not connected.
    EXPECT_EQ(log, (std::vector<std::string>{"link:check", s.notice}));
    EXPECT_EQ(link.ActiveRecord(), s.active);
    EXPECT_EQ(link.RecordCount(), 5);
  }
}

// An insert into a full window pushes its last record out; cancelling and posting leave a window that still
// walks in order.
TEST(DataSetNavigation, InsertIntoAFullWindow) {
  auto ds = TenRecords();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  std::vector<std::string> log;
  TLogLink link(log);
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(2);
  ds->Insert();
  // The window shows 1, 2, the new record, 3, 4: the count stays at five although a record was
  // added to it.
  EXPECT_EQ(ds->BufferRecordCount(), 5);
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_TRUE(ds->FieldByName("ID")->IsNull());
  ds->Cancel();
  EXPECT_EQ(Id(*ds), 3);
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(25);
  ds->Post();
  EXPECT_EQ(Id(*ds), 25);
  // Starts at the posted record, which went in before 3. The walk also passes 5, which the insert
  // had pushed out of the window, so it must be fetched again in its right place.
  const int expected[] = {25, 3, 4, 5, 6, 7, 8, 9, 10};
  for (int id : expected) {
    EXPECT_EQ(Id(*ds), id);
    ds->Next();
  }
  // The ninth Next of the loop was made from record 10 and found nothing.
  EXPECT_TRUE(ds->Eof());
  ds->First();
  EXPECT_EQ(ds->RecordCount(), 11);
  ds->MoveBy(2);
  EXPECT_EQ(Id(*ds), 25);
}

TEST(DataSetNavigation, EmptySetIsBofAndEof) {
  TMemDataSet ds({{"ID", ftInteger}});
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.MoveBy(3), 0);
  // RecNo counts from 1, and -1 says that there is no current record.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  ds.Last();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSetResync, ExactAfterTheCurrentRecordVanished) {
  auto ds = TenRecords();
  ds->Open();
  ds->MoveBy(4);
  ASSERT_EQ(Id(*ds), 5);
  // Index 4 is the row with ID 5, the one the cursor stands on; the data set is not told.
  ds->RemoveRowExternally(4);
  // The cursor's own error passes when it checks.
  try {
    // The exact resync asks GetRecord for the current row with checking on, and TMemDataSet throws
    // its own error from there.
    ds->ResyncExact();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Memory cursor: no current record");
  }
  // A cursor that merely misses gets the framework's text.
  ds->RaiseOwnErrors = false;
  try {
    ds->ResyncExact();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found or changed by another user");
  }
}

TEST(DataSetResync, NotExactFindsANeighbour) {
  auto ds = TenRecords();
  ds->Open();
  ds->MoveBy(4);
  ds->RemoveRowExternally(4);
  ds->ResyncNear();
  // Row 6 slid into the place of the vanished 5, so moving forward finds it first.
  EXPECT_EQ(Id(*ds), 6);
  ds->Last();
  // Nine rows are left and index 8 is the last, ID 10. Nothing follows it, so the resync falls
  // back to 9.
  ds->RemoveRowExternally(8);
  ds->ResyncNear();
  EXPECT_EQ(Id(*ds), 9);
  while (!ds->Rows().empty()) ds->RemoveRowExternally(0);
  ds->ResyncNear();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof());
}

TEST(DataSetBookmarks, SurviveScrollingAndOrder) {
  auto ds = TenRecords();
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  std::vector<std::string> log;
  TLogLink link(log);
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(2);
  const TBookmark third = ds->GetBookmark();
  // Moving on to record 8 pushes record 3 out of the three-row window, so going back to its
  // bookmark cannot rely on a buffer still holding it.
  ds->MoveBy(5);
  const TBookmark eighth = ds->GetBookmark();
  ds->First();
  ds->GotoBookmark(third);
  EXPECT_EQ(Id(*ds), 3);
  ds->GotoBookmark(eighth);
  EXPECT_EQ(Id(*ds), 8);
  EXPECT_LT(ds->CompareBookmarks(third, eighth), 0);
  EXPECT_GT(ds->CompareBookmarks(eighth, third), 0);
  EXPECT_EQ(ds->CompareBookmarks(third, third), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts after any other, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks({}, third), 1);
  EXPECT_EQ(ds->CompareBookmarks(third, {}), -1);
  EXPECT_TRUE(ds->BookmarkValid(third));

  // Another bookmark size: the buffers are made again and old bookmarks are refused.
  ds->SwitchBookmarkSize(12);
  EXPECT_EQ(Id(*ds), 8);
  // The row still exists; the bookmark is refused because its length is 4 while the set now uses
  // 12.
  EXPECT_FALSE(ds->BookmarkValid(third));
  EXPECT_THROW(ds->GotoBookmark(third), EDatabaseError);
  // The refused jump must leave the cursor where it was.
  EXPECT_EQ(Id(*ds), 8);
  const TBookmark again = ds->GetBookmark();
  EXPECT_EQ(again.size(), 12u);
  ds->First();
  ds->GotoBookmark(again);
  EXPECT_EQ(Id(*ds), 8);
}

TEST(DataSetBuffers, FailedReallocationCloses) {
  auto ds = TenRecords();
  ds->Open();
  // Lets one allocation through and fails the next, so the rebuild breaks off with buffers half
  // made.
  ds->AllocationsLeft = 1;
  const int closes = ds->CloseCursorCalls;
  EXPECT_THROW(ds->SwitchBookmarkSize(8), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), dsInactive);
  // Compared with the count taken before, this shows that the failed rebuild closed the cursor
  // exactly once.
  EXPECT_EQ(ds->CloseCursorCalls, closes + 1);
  ds->AllocationsLeft = -1;
  ds->Open();
  EXPECT_EQ(Id(*ds), 1);
}

TEST(DataSetOpen, FailedOpenLeavesTheDataSetInactive) {
  // Declared before the data set, because its handlers keep a reference to the log and closing may
  // still call them.
  std::vector<std::string> log;
  auto ds = TenRecords();
  testing::LogEvents(*ds, log);
  ds->OpenFailure = 1;
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_FALSE(ds->Active());
  // InternalOpen fails after marking its cursor open, so the framework has to close that cursor
  // although the set never became active.
  EXPECT_EQ(ds->CloseCursorCalls, 1);
  EXPECT_EQ(log, std::vector<std::string>{"BeforeOpen"});
  ds->OpenFailure = 0;
  ds->Open();
  EXPECT_EQ(Id(*ds), 1);
}

}  // namespace
}  // namespace norvex
