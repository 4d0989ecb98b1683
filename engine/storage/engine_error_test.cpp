/*
 * Checks how engine errors are recorded, raised and converted to codes. The tests build their own
 * TNORVEXErrorState, mostly raise through the Raised helper, and compare the returned copy of the
 * exception with the recorded error and the pending numbers. Compile-time checks fix which
 * argument forms RaiseError accepts. The pending numbers outlive a state object, so a number left
 * unspent by one test would show up in the next raise on the same thread; the tests that set
 * numbers also spend them.
 */
#include "engine/storage/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_errors.h"

namespace norvex {
namespace {

// Runs f, which must raise an engine error, and returns that error.
template <typename F>
ENORVEXEngineError Raised(F&& f) {
  // An exception of another type is not caught here and ends the calling test as a failure.
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    // Returned by value, so the caller can inspect the error after the handler has ended and the
    // thrown object is gone.
    return e;
  }
  // ADD_FAILURE does not stop the test, so a placeholder error with code 0 is still needed as the
  // return value.
  ADD_FAILURE() << "no engine error raised";
  return ENORVEXEngineError(0);
}

TEST(EngineError, ARaisedErrorMayTakeItsContextFromTheRecordedOne) {
  // A layer that raises again with what was recorded last passes views of the recorded texts themselves.
  TNORVEXErrorState state;
  const std::string table(300, 't');  // longer than any in-place text
  const std::string server = "server.example:12005";
  // The first raise only fills the recorded context, which the next one reads from.
  Raised([&] { state.RaiseError(NORVEX_NOCURRREC, {.RemoteName = server, .TableName = table}); });
  // A reference, not a copy: its texts change with each raise or assignment below, which is what
  // makes the views passed on overlap with their destination.
  const TNORVEXErrorContext& last = state.LastError();
  const ENORVEXEngineError e = Raised([&] {
    // The remote name is used for two members, so it must still be intact when the message is
    // copied after it.
    state.RaiseError(NORVEX_RECNOTFOUND, {.RemoteName = last.FLastErrorRemoteName,
                                          .TableName = last.FLastErrorTableName,
                                          .Message = last.FLastErrorRemoteName});
  });
  EXPECT_EQ(e.FErrorTableName, table);
  EXPECT_EQ(e.FErrorRemoteName, server);
  EXPECT_EQ(e.FErrorMessage, server);
  EXPECT_EQ(state.LastError().FLastErrorTableName, table);

  state.LockErrorInformation();
  // Swaps the two recorded texts: the table goes in as remote name and the server as table name.
  // Written member by member into the recorded context, the remote name would be overwritten with
  // the table before the table member had read it, and both would end up as the table.
  state.AssignErrorContexts(1, 0, 0, last.FLastErrorTableName, {}, {}, last.FLastErrorRemoteName, {}, {}, {},
                            {}, {}, 0, 0, 0);
  EXPECT_EQ(state.LastError().FLastErrorRemoteName, table);
  EXPECT_EQ(state.LastError().FLastErrorTableName, server);
  state.UnlockErrorInformation();
}

TEST(EngineError, RaiseRecordsContextAndBuildsMessage) {
  TNORVEXErrorState state;
  const ENORVEXEngineError e = Raised([&] {
    // The values all differ, so a value stored in a neighbouring member fails one of the checks
    // below.
    state.RaiseError(NORVEX_KEYVIOL, {.RemoteName = "10.0.0.5",
                                      .UserName = "ann",
                                      .DatabaseName = "Sales",
                                      .TableName = "staff",
                                      .FieldName = "Name",
                                      .IndexName = "ByName",
                                      .Message = "msg",
                                      .ProcedureName = "proc",
                                      .EventName = "evt",
                                      .Line = 3,
                                      .Column = 4,
                                      .SessionID = 77});
  });
  EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
  // Only the index and table names appear in this code's text; the other values travel in the
  // members alone.
  EXPECT_STREQ(e.what(),
               "NORVEX Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'staff'");
  EXPECT_EQ(e.FErrorRemoteName, "10.0.0.5");
  EXPECT_EQ(e.FErrorUserName, "ann");
  EXPECT_EQ(e.FErrorDatabaseName, "Sales");
  EXPECT_EQ(e.FErrorTableName, "staff");
  EXPECT_EQ(e.FErrorFieldName, "Name");
  EXPECT_EQ(e.FErrorIndexName, "ByName");
  EXPECT_EQ(e.FErrorMessage, "msg");
  EXPECT_EQ(e.FErrorProcedureName, "proc");
  EXPECT_EQ(e.FErrorEventName, "evt");
  EXPECT_EQ(e.FErrorLine, 3);
  EXPECT_EQ(e.FErrorColumn, 4);
  EXPECT_EQ(e.FOSErrorCode, 0u);
  EXPECT_EQ(e.FSocketErrorCode, 0u);

  const TNORVEXErrorContext& last = state.LastError();
  EXPECT_EQ(last.FLastErrorNumber, NORVEX_KEYVIOL);
  EXPECT_EQ(last.FLastErrorTableName, "staff");
  EXPECT_EQ(last.FLastErrorSessionID, 77);
  // The text of a code that was never raised is filled from the context of the recorded one.
  EXPECT_EQ(state.GetErrorString(NORVEX_RECLOCKFAILED), "Cannot lock record in the table 'staff'");

  // A later error without context leaves nothing of the earlier one in its text.
  const ENORVEXEngineError later = Raised([&] { state.RaiseError(NORVEX_LOCKED); });
  // The empty quotes show that 'staff' from the first raise is gone.
  EXPECT_STREQ(later.what(), "NORVEX Engine Error # 10241 Cannot lock the table ''");
  EXPECT_EQ(later.FErrorUserName, "");
}

TEST(EngineError, PendingOSAndSocketNumbersAreConsumedOnce) {
  TNORVEXErrorState state;
  OSSetLastError(EDOM);  // no engine code of its own
  // A native error without a code of its own is left pending as 11047, not as the native number.
  EXPECT_EQ(state.OSError(), NORVEX_OSUNKNOWN);
  state.SetSocketErrorNumber(10054);
  const ENORVEXEngineError first =
      Raised([&] { state.RaiseError(NORVEX_OSUNKNOWN, {.TableName = "data.dat"}); });
  EXPECT_EQ(first.FOSErrorCode, NORVEX_OSUNKNOWN);
  EXPECT_EQ(first.FSocketErrorCode, 10054u);
  // 11047 appears twice for different reasons: first as the raised code, then as the OS number
  // that was pending.
  EXPECT_EQ(
      std::string(first.what()),
      "NORVEX Engine Error # 11047 An unknown operating system error 11047 occurred with the table or backup "
      "file 'data.dat'");
  EXPECT_EQ(state.PendingOSErrorNumber(), 0u);
  EXPECT_EQ(state.PendingSocketErrorNumber(), 0u);

  const ENORVEXEngineError second =
      Raised([&] { state.RaiseError(NORVEX_OSUNKNOWN, {.TableName = "data.dat"}); });
  // The same raise without a new OSError call finds nothing pending, so the text below says error
  // 0 where the first said 11047.
  EXPECT_EQ(second.FOSErrorCode, 0u);
  EXPECT_EQ(second.FSocketErrorCode, 0u);
  EXPECT_EQ(std::string(second.what()),
            "NORVEX Engine Error # 11047 An unknown operating system error 0 occurred with the table or "
            "backup file "
            "'data.dat'");

  OSSetLastError(ENOENT);
  EXPECT_EQ(state.OSError(), NORVEX_OSENOENT);
  // The pending number reaches the exception although the raise passes no details at all.
  EXPECT_EQ(Raised([&] { state.RaiseError(NORVEX_OSENOENT); }).FOSErrorCode, NORVEX_OSENOENT);
}

TEST(EngineError, PendingNumbersBelongToTheirThread) {
  TNORVEXErrorState state;
  OSSetLastError(EACCES);
  state.OSError();
  state.SetSocketErrorNumber(111);
  // Starting at 1 makes the zeros expected below proof that the thread wrote them.
  uint32_t otherOS = 1, otherSocket = 1;
  std::thread([&] {
    // The raise uses the same state object as the main thread, so only the per-thread storage
    // keeps the main thread's numbers out of it.
    const ENORVEXEngineError e = Raised([&] { state.RaiseError(NORVEX_READERR); });
    otherOS = e.FOSErrorCode;
    // The join that follows lets the main thread read both variables without a lock.
    otherSocket = e.FSocketErrorCode;
  }).join();
  EXPECT_EQ(otherOS, 0u);
  EXPECT_EQ(otherSocket, 0u);
  // The other thread's raise reset its own numbers only, so these are still waiting here.
  EXPECT_EQ(state.PendingOSErrorNumber(), NORVEX_OSEACCES);
  // This raise picks up 111 and also clears the main thread's numbers for the tests that follow.
  EXPECT_EQ(Raised([&] { state.RaiseError(NORVEX_READERR); }).FSocketErrorCode, 111u);
}

TEST(EngineError, AnOSNumberGivenByTheCallerStandsInForThePendingOne) {
  // A server's reply carries the OS number of the failure on the server; it is recorded as given, and the
  // thread's own pending number is spent all the same.
  TNORVEXErrorState state;
  OSSetLastError(ENOENT);
  // Leaves the code for ENOENT pending, so that the 11013 given below has something to override.
  state.OSError();
  const ENORVEXEngineError e = Raised([&] {
    state.RaiseError(NORVEX_OSUNKNOWN,
                     {.TableName = "data.dat", .OSErrorNumber = 11013, .Line = 7, .Column = 9});
  });
  EXPECT_EQ(e.FOSErrorCode, 11013u);
  EXPECT_EQ(e.FErrorLine, 7);
  EXPECT_EQ(e.FErrorColumn, 9);
  EXPECT_EQ(state.LastError().FLastOSErrorNumber, 11013u);
  EXPECT_EQ(state.LastError().FLastErrorSessionID, 0);
  // If the unused number stayed pending, the next error on this thread would report it.
  EXPECT_EQ(state.PendingOSErrorNumber(), 0u);
}

// Whether RaiseError accepts these arguments.
template <typename... Args>
concept CanRaise = requires(TNORVEXErrorState& state, Args... args) {
  // A requires expression only tests whether the call compiles; nothing is raised.
  state.RaiseError(args...);
};

// The context is named, never positional: texts, an OS number, a line and a column given in a row (in any
// order a caller may remember) do not compile, so none can land in another's place.
static_assert(CanRaise<uint16_t>);
static_assert(CanRaise<uint16_t, TNORVEXErrorDetails>);
// Fails to compile as a call because RaiseError takes at most a code and one details object.
static_assert(!CanRaise<uint16_t, std::string_view, std::string_view>);
static_assert(!CanRaise<uint16_t, std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view, int32_t, int32_t, int32_t>);
// Differs from the case above in the unsigned number after the texts, the type an OS number has.
static_assert(!CanRaise<uint16_t, std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view, std::string_view, std::string_view,
                        std::string_view, std::string_view, uint32_t, int32_t, int32_t>);

TEST(EngineError, ThreadsRaisingAtOnceKeepTheirOwnContext) {
  TNORVEXErrorState state;
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run; the
    // captured references stay valid since the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      const std::string table = "table" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Thread 0 uses 1 and thread 3 uses 4, so a socket number of 0 would mean that the pending
        // number was lost.
        state.SetSocketErrorNumber(static_cast<uint32_t>(t + 1));
        const ENORVEXEngineError e =
            Raised([&] { state.RaiseError(NORVEX_TABLEOPEN, {.TableName = table}); });
        // The checks read the exception and not state.LastError(), which another thread may have
        // replaced by now.
        if (e.FErrorTableName != table || e.FSocketErrorCode != static_cast<uint32_t>(t + 1) ||
            std::string(e.what()) !=
                "NORVEX Engine Error # 10031 The table '" + table + "' is already in use") {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(EngineError, ClearKeepsTheSessionID) {
  TNORVEXErrorState state;
  state.LockErrorInformation();
  // Numbers and texts are all set to something other than their cleared value, so a member that
  // the clear missed would show.
  state.AssignErrorContexts(NORVEX_LOCKED, 1, 2, "s", "u", "d", "t", "f", "i", "m", "p", "e", 5, 6, 42);
  state.ClearErrorContexts();
  state.UnlockErrorInformation();
  const TNORVEXErrorContext& c = state.LastError();
  EXPECT_EQ(c.FLastErrorNumber, 0);
  EXPECT_EQ(c.FLastOSErrorNumber, 0u);
  EXPECT_EQ(c.FLastSocketErrorNumber, 0u);
  EXPECT_EQ(c.FLastErrorTableName, "");
  EXPECT_EQ(c.FLastErrorEventName, "");
  EXPECT_EQ(c.FLastErrorLine, 0);
  EXPECT_EQ(c.FLastErrorColumn, 0);
  EXPECT_EQ(c.FLastErrorSessionID, 42);
}

TEST(EngineError, ConvertExceptionToCode) {
  EXPECT_EQ(ConvertExceptionToCode(ENORVEXEngineError(NORVEX_SQLEXEC)), NORVEX_SQLEXEC);
  // Being derived from the library's general exception classes is not enough; only an
  // ENORVEXEngineError carries a code.
  EXPECT_EQ(ConvertExceptionToCode(Exception("general")), NORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(EConvertError("'x' is not a valid integer")), NORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(std::bad_alloc()), NORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(std::overflow_error("division by zero")), NORVEX_OSUNKNOWN);

  EXPECT_EQ(ConvertExceptionToCode(std::make_exception_ptr(ENORVEXEngineError(NORVEX_EOF))), NORVEX_EOF);
  // An int is not a std::exception, so this takes the catch-all branch of the pointer overload.
  EXPECT_EQ(ConvertExceptionToCode(std::make_exception_ptr(42)), NORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToCode(std::exception_ptr()), NORVEX_OSUNKNOWN);
  try {
    TNORVEXErrorState state;
    state.RaiseError(NORVEX_BADSIGNATURE);
  } catch (...) {
    // Inside a catch (...) handler the exception has no name, so the pointer overload is the way
    // to get at its code.
    EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), NORVEX_BADSIGNATURE);
  }
}

}  // namespace
}  // namespace norvex
