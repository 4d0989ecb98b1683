/*
 * Checks table locks and semaphores between a cursor in this process and a helper process working
 * on the same table directory. The two kinds of lock report a refusal differently: a refused table
 * lock raises NORVEX_LOCKED here and comes back negated from the helper, while a refused semaphore
 * is just false or 0. Steps within a test depend on their order, because a lock left held by one
 * side decides what the other gets next.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TCursorEnvironment;

// A shared cursor on the contacts table and a child process with its own session on the same directory.
// Both try a refused lock twice, 10 ms apart.
class CursorLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    env.CreateTable("contacts");
    env.Engine.Session.SetLockRetries(2);
    env.Engine.Session.SetLockWait(10);
    cursor = env.NewCursor("contacts");
    cursor->OpenCursor();
  }
  long long Child(const std::string& command, const std::string& argument = {}) {
    return other.Result(command + " " + env.Dir.Path() + " contacts" + (argument.empty() ? "" : " " + argument));
  }

  TCursorEnvironment env;
  TNORVEXCursor* cursor = nullptr;
  test::TOtherProcess other{"cursor_helper", "norvex_cursor_"};
};

TEST_F(CursorLocks, TheTableLockKeepsOutTheOtherProcessUntilItIsGivenBack) {
  // The result tells whether the table was changed elsewhere, not whether the lock was granted:
  // false without an error is a success.
  EXPECT_FALSE(cursor->LockTable());
  EXPECT_TRUE(cursor->TableIsLocked());
  EXPECT_EQ(Child("lock"), -NORVEX_LOCKED);
  EXPECT_EQ(ErrorOf([&] { cursor->LockTable(); }), NORVEX_LOCKED) << "already locked by this session";
  cursor->UnlockTable();
  EXPECT_FALSE(cursor->TableIsLocked());
  EXPECT_EQ(ErrorOf([&] { cursor->UnlockTable(); }), NORVEX_UNLOCKFAILED);

  EXPECT_EQ(Child("lock"), 1);
  // The helper keeps its lock between commands, so this attempt fails until the unlock below.
  EXPECT_EQ(ErrorOf([&] { cursor->LockTable(); }), NORVEX_LOCKED);
  EXPECT_FALSE(cursor->TableIsLocked());
  EXPECT_EQ(Child("unlock"), 1);
  EXPECT_FALSE(cursor->LockTable());
  cursor->UnlockTable();
}

TEST_F(CursorLocks, TheTableLockReportsChangesMadeElsewhere) {
  ASSERT_EQ(other.Result("flush " + env.Dir.Path() + " contacts"), 1);
  EXPECT_TRUE(cursor->LockTable());
  EXPECT_FALSE(cursor->PerformChangeDetection()) << "the cursor took the new stamps";
  cursor->UnlockTable();
}

TEST_F(CursorLocks, AnExclusiveCursorTakesNoTableLock) {
  // SetUp opened the cursor shared, so it is closed and opened again in exclusive mode.
  cursor->CloseCursor(false);
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  EXPECT_FALSE(cursor->LockTable());
  EXPECT_FALSE(cursor->TableIsLocked());
  cursor->UnlockTable();  // nothing to give back, and no error
}

TEST_F(CursorLocks, SemaphoresOutsideTheRangeAreNeverGranted) {
  // 0 and 1025 lie just outside the range; the next test is granted its ends, 1 and 1024.
  for (int32_t n : {0, -1, 1025, 2147483647}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(cursor->LockSemaphore(n));
    EXPECT_FALSE(cursor->UnlockSemaphore(n));
  }
  EXPECT_EQ(Child("sem", "0"), 0);
  EXPECT_EQ(Child("sem", "1025"), 0);
}

TEST_F(CursorLocks, ASemaphoreHeldByOneProcessIsRefusedToTheOther) {
  EXPECT_TRUE(cursor->LockSemaphore(1024));
  EXPECT_EQ(Child("sem", "1024"), 0);
  EXPECT_EQ(Child("sem", "1"), 1);
  EXPECT_FALSE(cursor->LockSemaphore(1));
  EXPECT_FALSE(cursor->UnlockSemaphore(1)) << "held by the other process, not by this one";
  // Once the holder itself releases number 1, the request refused above succeeds.
  EXPECT_EQ(Child("unsem", "1"), 1);
  EXPECT_TRUE(cursor->LockSemaphore(1));

  EXPECT_TRUE(cursor->UnlockSemaphore(1024));
  EXPECT_FALSE(cursor->UnlockSemaphore(1024)) << "released already";
  EXPECT_EQ(Child("sem", "1024"), 1);
}

}  // namespace
}  // namespace norvex
