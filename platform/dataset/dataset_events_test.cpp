/*
 * Runs an in-memory data set through opening, editing, posting, cancelling, deleting, scrolling
 * and refreshing, and checks which events and link notices come out and in which order. A data
 * set, a data source and a logging link write to one log, so an expected list also fixes how
 * events and notices interleave. A typical test opens the set, clears the log just before the step
 * of interest, runs it, then compares the log, the cursor and the stored rows. The error tests
 * inject failures and let a handler choose between fail, abort and retry.
 */
#include <gtest/gtest.h>

#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TColumn;
using testing::TextForm;
using testing::TLogLink;
using testing::TMemDataSet;
using Log = std::vector<std::string>;

// Three records (ID, NAME required) with every event and a one-row link writing to one log.
class DataSetEvents : public ::testing::Test {
 protected:
  DataSetEvents() : ds({{"ID", ftInteger}, {"NAME", ftString, 10, true}}), link(log) {
    for (int i = 1; i <= 3; ++i) ds.AddRow({IntForm(i), TextForm("n" + std::to_string(i), 10)});
    source.SetDataSet(&ds);
    // The link joins the source before any test opens the set, so it also hears of the opening
    // itself.
    link.SetDataSource(&source);
    testing::LogEvents(ds, log);
  }
  // Closing here, before the members go, means the events and notices of the close still find the
  // link, the source and the log alive.
  ~DataSetEvents() override { ds.Close(); }
  int Id() { return ds.FieldByName("ID")->AsInteger(); }
  std::string Name() { return ds.FieldByName("NAME")->AsString(); }
  void OpenQuietly() {
    ds.Open();
    log.clear();
  }

  // Declared first and so destroyed last: the event handlers in ds and the link hold references to
  // it.
  Log log;
  TMemDataSet ds;
  TDataSource source{nullptr};
  TLogLink link;
};

TEST_F(DataSetEvents, OpenAndClose) {
  ds.Open();
  // AfterScroll follows an opening because the cursor arrives on a first record; the empty set in
  // the next test raises none.
  EXPECT_EQ(log, (Log{"BeforeOpen", "link:active", "AfterOpen", "AfterScroll"}));
  log.clear();
  ds.Close();
  EXPECT_EQ(log, (Log{"BeforeClose", "link:inactive", "AfterClose"}));
}

TEST_F(DataSetEvents, OpenOfAnEmptySetScrollsNot) {
  TMemDataSet empty({{"ID", ftInteger}});
  Log own;
  testing::LogEvents(empty, own);
  empty.Open();
  // No link notices appear here because the fixture's link is attached to ds, not to this set.
  EXPECT_EQ(own, (Log{"BeforeOpen", "AfterOpen"}));
  empty.Close();
}

TEST_F(DataSetEvents, CloseWhileEditingCancelsTheEdit) {
  OpenQuietly();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("changed");
  log.clear();
  ds.Close();
  // The cancel comes from TMemDataSet::DoBeforeClose, which runs the base step first and then
  // Cancel. That is why BeforeClose heads the list and the link hears of browsing before it hears
  // of inactive.
  EXPECT_EQ(log, (Log{"BeforeClose", "link:check", "BeforeCancel", "link:browsing", "link:change", "AfterCancel",
                      "link:inactive", "AfterClose"}));
  // The typed value lived only in the record buffer; the row changes in InternalPost, which a
  // cancel does not reach.
  EXPECT_EQ(ds.RowField(0, 1), TextForm("n1", 10));
}

TEST_F(DataSetEvents, AppendAndPost) {
  OpenQuietly();
  ds.Append();
  // OnNewRecord runs after the link has learned of the editing state but before link:change, so
  // values it sets are in place when controls redraw.
  EXPECT_EQ(log, (Log{"link:check", "BeforeInsert", "BeforeScroll", "link:editing", "OnNewRecord", "link:change",
                      "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.FieldByName("NAME")->SetAsString("n4");
  EXPECT_TRUE(ds.Modified());
  log.clear();
  ds.Post();
  EXPECT_EQ(log, (Log{"link:update", "BeforePost", "link:browsing", "link:change", "AfterPost"}));
  // An ASSERT rather than an EXPECT, since row index 3 is read next and must exist.
  ASSERT_EQ(ds.Rows().size(), 4u);
  EXPECT_EQ(ds.RowField(3, 1), TextForm("n4", 10));
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetEvents, InsertAndCancel) {
  OpenQuietly();
  ds.Next();
  log.clear();
  ds.Insert();
  EXPECT_EQ(log, (Log{"link:check", "BeforeInsert", "BeforeScroll", "link:editing", "OnNewRecord", "link:change",
                      "AfterInsert", "AfterScroll"}));
  // A new record starts as zero bytes, and a zero flag byte in front of a field means null.
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  ds.FieldByName("ID")->SetAsInteger(9);
  log.clear();
  ds.Cancel();
  EXPECT_EQ(log, (Log{"link:check", "BeforeCancel", "link:browsing", "link:change", "AfterCancel"}));
  EXPECT_EQ(ds.Rows().size(), 3u);
  // Cancel returns to the record the insert started from, which Next had made record 2.
  EXPECT_EQ(Id(), 2);
}

TEST_F(DataSetEvents, InsertPostsBeforeTheCurrentRecord) {
  OpenQuietly();
  ds.Next();
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(9);
  ds.FieldByName("NAME")->SetAsString("n9");
  ds.Post();
  EXPECT_EQ(Id(), 9);
  // The new row takes index 1, the place of record 2, so the order is 1, 9, 2, 3 and RecNo is 1 +
  // 1 = 2.
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Next();
  EXPECT_EQ(Id(), 2);
}

TEST_F(DataSetEvents, EditAndPostOrCancel) {
  OpenQuietly();
  ds.Edit();
  // Edit stays on its record, so there are no scroll events, and link:record reports the record as
  // a whole rather than one field.
  EXPECT_EQ(log, (Log{"link:check", "BeforeEdit", "link:editing", "link:record", "AfterEdit"}));
  ds.FieldByName("NAME")->SetAsString("x");
  log.clear();
  ds.Post();
  EXPECT_EQ(log, (Log{"link:update", "BeforePost", "link:browsing", "link:change", "AfterPost"}));
  EXPECT_EQ(ds.RowField(0, 1), TextForm("x", 10));

  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("y");
  // The second Edit takes a fresh snapshot, so the old value is the posted x and not the original
  // n1.
  EXPECT_EQ(ds.FieldByName("NAME")->OldValue().AsString(), "x");
  EXPECT_EQ(ds.FieldByName("NAME")->NewValue().AsString(), "y");
  log.clear();
  ds.Cancel();
  EXPECT_EQ(log, (Log{"link:check", "BeforeCancel", "link:browsing", "link:change", "AfterCancel"}));
  EXPECT_EQ(Name(), "x");
}

TEST_F(DataSetEvents, EditOfAnEmptySetInserts) {
  TMemDataSet empty({{"ID", ftInteger}});
  empty.Open();
  empty.Edit();
  // With no record to edit, Edit falls over into an insert; cancelling it leaves the set empty
  // again.
  EXPECT_EQ(empty.State(), dsInsert);
  empty.Cancel();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(DataSetEvents, DeleteOfAMiddleAndOfTheLastRecord) {
  OpenQuietly();
  ds.Next();
  log.clear();
  ds.Delete();
  EXPECT_EQ(log, (Log{"link:check", "BeforeDelete", "BeforeScroll", "link:change", "AfterDelete", "AfterScroll"}));
  // Deleting 2 from 1, 2, 3 moves 3 into its place, and the cursor takes that row.
  EXPECT_EQ(Id(), 3);
  log.clear();
  ds.Delete();  // the last record: its neighbour before it becomes current
  EXPECT_EQ(log, (Log{"link:check", "BeforeDelete", "BeforeScroll", "link:change", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(Id(), 1);
  // Falling back to the neighbour before is not a move past the end, so Eof stays false.
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.Rows().size(), 1u);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST_F(DataSetEvents, PostErrorActions) {
  OpenQuietly();
  int calls = 0;
  // The handler reads this by reference, so changing it between the posts below changes what the
  // same handler decides.
  TDataAction answer = daFail;
  ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
    ++calls;
    log.push_back(std::string("OnPostError ") + e.what());
    action = answer;
    if (answer == daRetry) ds.FieldByName("NAME")->SetAsString("fixed");
  };
  ds.Edit();
  // NAME is a required column, so posting it as null fails until something fills it.
  ds.FieldByName("NAME")->Clear();

  // Fail: the error passes; state and buffer stay for another try.
  log.clear();
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(log, (Log{"link:update", "BeforePost", "OnPostError Field 'NAME' must have a value"}));
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());

  // Abort: the silent abort, nothing else.
  answer = daAbort;
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);

  // Retry: the handler corrects the value and the step runs again.
  answer = daRetry;
  log.clear();
  ds.Post();
  // The field notice comes from the handler writing NAME. The update notice and BeforePost are not
  // repeated, because a retry reruns only the failing step and not the whole Post.
  EXPECT_EQ(log, (Log{"link:update", "BeforePost", "OnPostError Field 'NAME' must have a value", "link:field NAME",
                      "link:browsing", "link:change", "AfterPost"}));
  // One call each for the fail, the abort and the retry; the retried step succeeds and asks no
  // more.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(ds.RowField(0, 1), TextForm("fixed", 10));

  // Errors that are not database errors never reach the handler.
  ds.Edit();
  ds.FieldByName("NAME")->OnValidate = [](TField&) {};
  ds.BeforePost = [](TDataSet&) { throw std::runtime_error("other"); };
  EXPECT_THROW(ds.Post(), std::runtime_error);
  EXPECT_EQ(calls, 3);
}

TEST_F(DataSetEvents, EditErrorHandlerRefreshesAndAborts) {
  OpenQuietly();
  ds.EditFailures = 1;
  ds.OnEditError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
    log.push_back("OnEditError");
    EXPECT_EQ(d.State(), dsBrowse);
    // Refresh is possible here because the failed edit has left the set browsing; its own notices
    // therefore follow OnEditError in the log.
    d.Refresh();
    action = daAbort;
  };
  EXPECT_THROW(ds.Edit(), EAbort);
  EXPECT_EQ(log, (Log{"link:check", "BeforeEdit", "OnEditError", "link:check", "BeforeRefresh", "link:change",
                      "AfterRefresh"}));
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetEvents, DeleteErrorRetried) {
  OpenQuietly();
  ds.DeleteFailures = 2;
  int calls = 0;
  ds.OnDeleteError = [&](TDataSet& d, EDatabaseError&, TDataAction& action) {
    EXPECT_EQ(d.State(), dsBrowse);
    ++calls;
    action = daRetry;
  };
  ds.Delete();
  // Each retry uses up one injected failure: attempts one and two fail and call the handler, the
  // third deletes.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds.Rows().size(), 2u);
}

TEST_F(DataSetEvents, NextAtTheEndScrollsNot) {
  OpenQuietly();
  ds.Last();
  log.clear();
  ds.Next();
  // BeforeScroll is raised before the set finds out that there is no further record; with nothing
  // reached, neither AfterScroll nor a link notice follows.
  EXPECT_EQ(log, (Log{"link:check", "BeforeScroll"}));
  EXPECT_TRUE(ds.Eof());
  ds.First();
  log.clear();
  ds.Prior();
  EXPECT_EQ(log, (Log{"link:check", "BeforeScroll"}));
}

TEST_F(DataSetEvents, Refresh) {
  OpenQuietly();
  ds.Next();
  // Only the stored row changes here; the buffer still holds n2 until Refresh fetches the row
  // again.
  ds.Rows()[1].Data[6] = 'Z';  // another user changed NAME (after ID's 5 bytes and its own flag)
  log.clear();
  ds.Refresh();
  EXPECT_EQ(log, (Log{"link:check", "BeforeRefresh", "link:change", "AfterRefresh"}));
  EXPECT_EQ(Name(), "Z2");
}

TEST_F(DataSetEvents, CheckBrowseModeCancelsAnUntouchedInsertAndPostsAChangedOne) {
  ds.OnNewRecord = [](TDataSet& d) {
    d.FieldByName("ID")->SetAsInteger(100);
    d.FieldByName("NAME")->SetAsString("default");
  };
  OpenQuietly();
  ds.Append();
  // Values given by OnNewRecord are defaults and do not count as a change, so CheckBrowseMode
  // drops this record instead of posting it.
  EXPECT_FALSE(ds.Modified());
  ds.CheckBrowseMode();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.Rows().size(), 3u);

  ds.Append();
  ds.FieldByName("NAME")->SetAsString("typed");
  ds.CheckBrowseMode();
  EXPECT_EQ(ds.State(), dsBrowse);
  ASSERT_EQ(ds.Rows().size(), 4u);
  EXPECT_EQ(ds.RowField(3, 1), TextForm("typed", 10));
  // The default ID goes into the row along with the typed name.
  EXPECT_EQ(ds.RowField(3, 0), IntForm(100));
}

TEST_F(DataSetEvents, StateChangesOutsideTheTableAreRefused) {
  OpenQuietly();
  ds.Edit();
  EXPECT_THROW(ds.SetState(dsInsert), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  EXPECT_THROW(ds.SetState(dsCalcFields), EDatabaseError);
  log.clear();
  {
    // Keep the returned object in a variable: the earlier state comes back when it is destroyed at
    // the closing brace. Such a change sends no notices.
    auto temp = ds.SetTempState(dsCalcFields);
    EXPECT_EQ(ds.State(), dsCalcFields);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(ds.State(), dsBrowse);
}

// Controls disabled twice: the inner enable sends nothing, the outer one a single change.
TEST_F(DataSetEvents, DisableControlsNests) {
  OpenQuietly();
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Next();
  ds.EnableControls();
  // Disabling silences the links only; the data set's own events still fire for both moves.
  EXPECT_EQ(log, (Log{"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll"}));
  log.clear();
  ds.EnableControls();
  EXPECT_EQ(log, (Log{"link:change"}));
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(ds.ControlsDisabled());
}

// A data set whose slots all share one buffer, as the record view hands out: edits and moves still work.
TEST(DataSetSharedBuffer, EditsAndMoves) {
  // The rows go from 1, 2, 3, 4 to 1 to 5 by the append, the insert of 6 is cancelled, and
  // deleting the first leaves 2, 3, 4, 5. So row 0 is the edited one and the last ID is 5. NAME is
  // not required here, which lets record 5 post without it.
  TMemDataSet ds({{"ID", ftInteger}, {"NAME", ftString, 10}}, true);
  for (int i = 1; i <= 4; ++i) ds.AddRow({IntForm(i), TextForm("n", 10)});
  ds.Open();
  ds.Next();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("two");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(5);
  ds.Post();
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(6);
  ds.Cancel();
  ds.First();
  ds.Delete();
  ds.Last();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  ds.Refresh();
  EXPECT_EQ(ds.RowField(0, 1), TextForm("two", 10));
  EXPECT_EQ(ds.Rows().size(), 4u);
}

}  // namespace
}  // namespace norvex
