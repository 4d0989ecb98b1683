// Two sessions of this process on one table: record locks, changed records, table locks and semaphores
// reach the data sets' error events by their engine codes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// An error that is not an engine error yields 0, so a nonzero code in a test proves that the
// engine itself refused the operation.
uint16_t CodeOf(const EDatabaseError& error) {
  const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&error);
  return engine != nullptr ? engine->FErrorCode : 0;
}

class DataSetLockingTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateTable("items");
    Other = std::make_unique<TNORVEXSession>(nullptr);
    Other->SetSessionName("B");
    // B is the session whose locks get refused, so one retry with a wait of 1 keeps those refusals
    // short.
    Other->SetLockRetryCount(1);
    Other->SetLockWaitTime(1);
    A = NewTable("items");
    B = NewTable("items", "B");
    A->Open();
    for (int i = 1; i <= 3; ++i) {
      A->Append();
      A->FieldByName("Name")->SetAsString("item " + std::to_string(i));
      A->FieldByName("Qty")->SetAsInteger(i);
      A->Post();
    }
    // Both tables must stand on the same record, or the edits and deletes of the tests would not
    // collide.
    A->First();
    B->Open();
    B->First();
  }
  // The tables go before Other, because B works through that session.
  void TearDown() override {
    A.reset();
    B.reset();
    Other.reset();
  }

  // The handler of the programs: it notes the code, refreshes on a changed record and aborts silently.
  TDataSet::TDataSetErrorEvent Handler(uint16_t& seen) {
    // The code is written through a reference, so the caller's variable must outlive every failing
    // call on the table. The daAbort answer surfaces as EAbort instead of the engine's error.
    return [&seen](TDataSet& dataSet, EDatabaseError& error, TDataAction& action) {
      seen = CodeOf(error);
      if (seen == NORVEX_KEYORRECDELETED) dataSet.Refresh();
      action = daAbort;
    };
  }

  std::unique_ptr<TNORVEXSession> Other;
  std::unique_ptr<TNORVEXTable> A;
  std::unique_ptr<TNORVEXTable> B;
};

TEST_F(DataSetLockingTest, APessimisticEditRefusesTheOtherSessionsEditAndDelete) {
  // This edit holds the record lock until A posts, so both of B's attempts in between are refused.
  A->Edit();
  uint16_t editCode = 0, deleteCode = 0;
  B->OnEditError = Handler(editCode);
  B->OnDeleteError = Handler(deleteCode);
  EXPECT_THROW(B->Edit(), EAbort);
  EXPECT_EQ(editCode, NORVEX_RECLOCKFAILED);
  EXPECT_EQ(B->State(), dsBrowse);
  EXPECT_THROW(B->Delete(), EAbort);
  EXPECT_EQ(deleteCode, NORVEX_RECLOCKFAILED);

  // A changes the record; B's delete of its stale copy meets 8708 and the handler shows A's values.
  A->FieldByName("Name")->SetAsString("changed by A");
  A->Post();
  deleteCode = 0;
  // A's lock is gone by now; what stops the delete is B's outdated copy. The record survives, so
  // the count stays 3.
  EXPECT_THROW(B->Delete(), EAbort);
  EXPECT_EQ(deleteCode, NORVEX_KEYORRECDELETED);
  EXPECT_EQ(B->FieldByName("Name")->AsString(), "changed by A");
  EXPECT_EQ(B->RecordCount(), 3);
  // Now current, B deletes it.
  B->Delete();
  EXPECT_EQ(B->RecordCount(), 2);
}

TEST_F(DataSetLockingTest, AnOptimisticPostAfterAnotherChangeReachesOnPostError) {
  // With optimistic locking B's open edit does not block A, so A can edit and post the same record
  // first.
  Session().SetLockProtocol(TLockProtocol::lpOptimistic);
  Other->SetLockProtocol(TLockProtocol::lpOptimistic);
  B->Edit();
  B->FieldByName("Qty")->SetAsInteger(50);
  A->Edit();
  A->FieldByName("Qty")->SetAsInteger(40);
  A->Post();
  uint16_t postCode = 0;
  B->OnPostError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    postCode = CodeOf(error);
    action = daAbort;
  };
  EXPECT_THROW(B->Post(), EAbort);
  EXPECT_EQ(postCode, NORVEX_KEYORRECDELETED);
  // The aborted post leaves B editing with its 50. Cancel drops that value before Refresh reads
  // A's 40.
  B->Cancel();
  B->Refresh();
  EXPECT_EQ(B->FieldByName("Qty")->AsInteger(), 40);
}

TEST_F(DataSetLockingTest, TableLocksAndSemaphoresActBetweenSessions) {
  A->LockTable();
  EXPECT_TRUE(A->TableIsLocked());
  EXPECT_EQ(test::ErrorOf([&] { B->LockTable(); }), NORVEX_LOCKED);
  A->UnlockTable();
  B->LockTable();
  B->UnlockTable();

  // Semaphores are told apart by number: A's hold on 5 refuses B but leaves 6 free. Refusal is a
  // false result here, whereas LockTable raises an error.
  EXPECT_TRUE(A->LockSemaphore(5));
  EXPECT_FALSE(B->LockSemaphore(5));
  EXPECT_TRUE(B->LockSemaphore(6));
  EXPECT_TRUE(A->UnlockSemaphore(5));
  EXPECT_TRUE(B->LockSemaphore(5));

  A->Edit();
  EXPECT_TRUE(A->RecordIsLocked());
  // Cancel gives up the record lock just as a post would, without writing anything.
  A->Cancel();
  EXPECT_FALSE(A->RecordIsLocked());
}

}  // namespace
}  // namespace norvex
