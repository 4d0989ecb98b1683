/*
 * Checks the engine manager end to end with GoogleTest: start values, initialize and reset, custom
 * functions, sessions, triggers, server notifications, the file registry and error handling.
 * Nearly all tests build their own manager, so limits, locales and sessions set in one do not
 * reach another. Callbacks are registered as a client pointer plus a static function; the probe
 * structs cast that pointer back to themselves, record what arrived and raise on request. Many
 * tests are about the failure path: what is rolled back, what reaches the caller, and which marks
 * remain after an exception.
 */
#include "engine/storage/engine_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

TEST(EngineManager, DefaultsOfCreate) {
  TNORVEXEngineManager em;
  EXPECT_FALSE(em.Initialized());
  EXPECT_FALSE(em.FIsServer);
  EXPECT_FALSE(em.FTempTablesInDatabase);
  // The first member is a std::string, so the comparison below is by text and not by pointer. The
  // temporary extensions equal the normal ones, while backup and upgrade files have their own.
  const std::pair<std::string, const char*> extensions[] = {
      {em.FDataExtension, ".dat"},        {em.FIndexExtension, ".idx"},
      {em.FBlobExtension, ".blb"},        {em.FDataBackupExtension, ".dbk"},
      {em.FIndexBackupExtension, ".ibk"}, {em.FBlobBackupExtension, ".bbk"},
      {em.FDataUpgradeExtension, ".dup"}, {em.FIndexUpgradeExtension, ".iup"},
      {em.FBlobUpgradeExtension, ".bup"}, {em.FDataTempExtension, ".dat"},
      {em.FIndexTempExtension, ".idx"},   {em.FBlobTempExtension, ".blb"},
  };
  for (const auto& [value, expected] : extensions) EXPECT_EQ(value, expected);
  EXPECT_EQ(em.FMaxDataBufferSize, 32768u);
  EXPECT_EQ(em.FMaxDataBufferCount, 8192u);
  EXPECT_EQ(em.FMaxIndexBufferSize, 65536u);
  EXPECT_EQ(em.FMaxIndexBufferCount, 8192u);
  EXPECT_EQ(em.FMaxBlobBufferSize, 32768u);
  EXPECT_EQ(em.FMaxBlobBufferCount, 8192u);
  EXPECT_EQ(em.FFilterIndexThreshhold, 1);
  EXPECT_EQ(em.FLockFileName, "norvex.lck");
  EXPECT_EQ(em.FReadLockTimeout, 90);
  EXPECT_EQ(em.FWriteLockTimeout, 90);
  EXPECT_EQ(em.FTransLockTimeout, 90);
  EXPECT_EQ(em.FMaxReadLockCount, 100);
  EXPECT_EQ(em.Signature(), NORVEX_DEFAULT_SIGNATURE);
  // The locale list stays empty until Initialize or PopulateLocales fills it.
  EXPECT_EQ(em.Locales().Count(), 0);
}

TEST(EngineManager, SignatureDigests) {
  EXPECT_EQ(std::string(NORVEX_DEFAULT_SIGNATURE).size(), 10u);
  // The digest constant is kept apart from the signature text. Changing one without the other
  // fails here.
  EXPECT_EQ(MD5DigestToString(NORVEX_DEFAULT_SIGNATURE_DIGEST),
            MD5DigestToString(MD5String(NORVEX_DEFAULT_SIGNATURE)));

  TNORVEXEngineManager em;
  EXPECT_TRUE(MD5DigestCompare(em.SignatureDigest(), NORVEX_DEFAULT_SIGNATURE_DIGEST));
  em.SetSignature("BRANCHSIG7");
  EXPECT_TRUE(MD5DigestCompare(em.SignatureDigest(), MD5String("BRANCHSIG7")));
  EXPECT_TRUE(em.IsAcceptedSignatureDigest(MD5String("BRANCHSIG7")));
  // A changed signature is accepted in addition to the default one, so digests made with the
  // default still pass. An unrelated signature of the same length is refused.
  EXPECT_TRUE(em.IsAcceptedSignatureDigest(NORVEX_DEFAULT_SIGNATURE_DIGEST));
  EXPECT_FALSE(em.IsAcceptedSignatureDigest(MD5String("OTHERSIG99")));
}

TEST(EngineManager, InitializeSetsLimitsLayoutAndLocales) {
  TNORVEXEngineManager em;
  em.Initialize("other.lck");
  EXPECT_TRUE(em.Initialized());
  EXPECT_EQ(em.FLockFileName, "other.lck");
  // 0x1DCD650000 is 128,000,000,000, which is 128 times the record limit on the next line.
  EXPECT_EQ(em.FMaximumFileSize, 0x1DCD650000);
  EXPECT_EQ(em.FMaximumNumRecords, 1000000000);

  const TNORVEXLockLayout& l = em.LockLayout();
  // The offsets count down from the highest signed 64-bit value. Taking off 0xFFFF gives the
  // transaction lock byte 0x7FFFFFFFFFFF0000, and 0x1000 less gives 0x7FFFFFFFFFFEF000, shared by
  // the read, write and transaction write locks. The semaphore byte is the top less 0x3B9ACA00, or
  // 1,000,000,000. The transaction write range 0xFFFF000 is 4096 times 0xFFFF. Changing one range
  // therefore moves the offsets below it.
  const std::pair<int64_t, int64_t> layout[] = {
      {l.FFileLockByte, 0x7FFFFFFFFFFFFFFF},
      {l.FRecordLockByte, 0x7FFFFFFFFFFFFFFF},
      {l.FFileLockRange, 0xFFFF},
      {l.FTransLockRange, 0x1000},
      {l.FReadLockRange, 0xFFFF},
      {l.FWriteLockRange, 0xFFFF},
      {l.FTransWriteLockRange, 0xFFFF000},
      {l.FRecordLockRange, 0x3B9ACA00},
      {l.FTransLockByte, 0x7FFFFFFFFFFF0000},
      {l.FReadLockByte, 0x7FFFFFFFFFFEF000},
      {l.FWriteLockByte, 0x7FFFFFFFFFFEF000},
      {l.FTransWriteLockByte, 0x7FFFFFFFFFFEF000},
      {l.FSemaphoreLockByte, 0x7FFFFFFFC46535FF},
      {l.FSemaphoreLockRange, 1024},
  };
  // A failure prints the position in the table, counted from 0: field 8 is FTransLockByte, field
  // 12 is FSemaphoreLockByte. Keep that in mind when adding a row in the middle.
  for (size_t i = 0; i < std::size(layout); ++i)
    EXPECT_EQ(layout[i].first, layout[i].second) << "field " << i;
  // Table 4,096's area is the lowest: it starts where the transaction write lock starts.
  EXPECT_EQ(l.FReadLockByte - 4096 * l.FReadLockRange, l.FWriteLockByte - l.FTransWriteLockRange);
  // Record 1,000,000,000 locks the first byte of the table-lock range, semaphore 1 the byte below it.
  EXPECT_EQ(l.FRecordLockByte - 1000000000, l.FRecordLockByte - l.FRecordLockRange);
  EXPECT_EQ(l.FSemaphoreLockByte - 1, 0x7FFFFFFFC46535FE);

  // The lookups below need a filled list, so the test stops here if it is not.
  ASSERT_GT(em.Locales().Count(), 1);
  EXPECT_EQ(em.ConvertIDToLocaleConstant(0), "ANSI Standard");
  // The way back from name to ID ignores case.
  EXPECT_EQ(em.ConvertLocaleConstantToID("ansi standard"), 0u);
}

TEST(EngineManager, ResetAndInitializeAgainHoldsTheLocalesOnce) {
  TNORVEXEngineManager em;
  em.Initialize("norvex.lck");
  const int count = em.Locales().Count();
  TNORVEXSessionManager* session = nullptr;
  // The session is left open, so the count of 0 further down shows that Reset itself empties the
  // session list. The pointer is not used after Reset.
  em.StartSession(session);
  em.Reset();
  EXPECT_FALSE(em.Initialized());
  EXPECT_EQ(em.Locales().Count(), 0);
  EXPECT_EQ(em.SessionManagerCount(), 0);
  TNORVEXStringList names;
  // An old entry proves that GetLocaleNames clears the caller's list first, even when it has no
  // names to add.
  names.Add("stale");
  em.GetLocaleNames(names);
  EXPECT_EQ(names.Count(), 0);
  // With no locales a character map is byte order.
  EXPECT_EQ(em.GetLocaleCharMap(0x0409)[200], 200);

  em.Initialize("norvex.lck");
  EXPECT_EQ(em.Locales().Count(), count);
  // Initialize on a manager that is already initialized must not add the locales a second time.
  em.Initialize("norvex.lck");
  EXPECT_EQ(em.Locales().Count(), count);
}

// A get-functions handler that fills `Count` definitions named F1, F2 ... and raises afterwards when asked
// to.
struct TFunctionSource {
  int Count = 0;
  // Raised before anything can fail, so attempts that end in an exception are counted too.
  int Calls = 0;
  bool Raise = false;
  // Slots are filled from 0 and the names count from 1: with Count 3, slots 0 to 2 hold Func1 to
  // Func3. The reported count grows with each slot, so it matches the filled slots at the point
  // where the exception leaves.
  static void Get(void* clientData, uint16_t& count, TNORVEXFunctionDefinitions& definitions) {
    auto* self = static_cast<TFunctionSource*>(clientData);
    ++self->Calls;
    for (int i = 0; i < self->Count; ++i) {
      definitions[static_cast<size_t>(i)] = std::make_unique<TNORVEXFunctionDefinition>();
      definitions[static_cast<size_t>(i)]->FunctionName = "Func" + std::to_string(i + 1);
      count = static_cast<uint16_t>(i + 1);
    }
    // Raised after the definitions are stored, so the caller is left with a filled array that it
    // has to discard.
    if (self->Raise) throw std::runtime_error("function list unavailable");
  }
};

// An exception from the function callback passes through Initialize unchanged, and the manager
// goes back to its state before the call: not initialized, no locales, no functions. The same
// manager can then be initialized again.
TEST(EngineManager, AFailedInitializeLeavesNothingBehind) {
  TNORVEXEngineManager em;
  TFunctionSource source{3, 0, true};
  em.SetGetCustomFunctionsCallback(&source, &TFunctionSource::Get);
  EXPECT_THROW(em.Initialize("norvex.lck"), std::runtime_error);
  EXPECT_FALSE(em.Initialized());
  EXPECT_EQ(em.Locales().Count(), 0);
  EXPECT_EQ(em.FunctionCount(), 0);
  EXPECT_EQ(em.GetFunctionDefinitionByName("Func1"), nullptr);

  // The retry fills the locales and the functions once; the definitions of the failed attempt are gone (the
  // leak checker of the test build would report them otherwise).
  source.Raise = false;
  // A smaller count than in the failed attempt: definitions left over from it would show up as 3
  // instead of 2.
  source.Count = 2;
  em.Initialize("norvex.lck");
  const int locales = em.Locales().Count();
  EXPECT_EQ(em.FunctionCount(), 2);
  em.Reset();
  em.Initialize("norvex.lck");
  EXPECT_EQ(em.Locales().Count(), locales);
  // One call for the failed attempt, one for the retry and one for the Initialize after Reset. The
  // functions are loaded anew each time.
  EXPECT_EQ(source.Calls, 3);
}

// A server engine needs its server manager to become active. Without a factory, or with one that
// raises, Initialize fails and the locales and functions are undone as well.
TEST(EngineManager, AServerEngineThatCannotMakeItsServerStaysInactive) {
  TNORVEXEngineManager em;
  em.FIsServer = true;
  TFunctionSource source{2, 0, false};
  em.SetGetCustomFunctionsCallback(&source, &TFunctionSource::Get);
  EXPECT_ANY_THROW(em.Initialize("norvex.lck"));  // no factory installed
  em.SetServerFactory([](const TNORVEXServerSettings&) -> std::unique_ptr<TNORVEXServerManagerService> {
    throw std::runtime_error("port in use");
  });
  // The factory's own exception type has to come through. The case without a factory above accepts
  // any type.
  EXPECT_THROW(em.Initialize("norvex.lck"), std::runtime_error);
  EXPECT_FALSE(em.Initialized());
  EXPECT_EQ(em.Locales().Count(), 0);
  EXPECT_EQ(em.FunctionCount(), 0);
  EXPECT_EQ(em.Server(), nullptr);
}

// Positions count from 1, so with three functions 1 to 3 are valid, while 0, 4 and -1 give null
// instead of an error.
TEST(EngineManager, CustomFunctionLookups) {
  TNORVEXEngineManager em;
  TFunctionSource source{3, 0, false};
  em.SetGetCustomFunctionsCallback(&source, &TFunctionSource::Get);
  em.Initialize("norvex.lck");
  ASSERT_EQ(em.FunctionCount(), 3);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(4), nullptr);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(-1), nullptr);
  ASSERT_NE(em.GetFunctionDefinitionByPos(3), nullptr);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(3)->FunctionName, "Func3");
  // Both lookups return the same object, not a copy. The name ignores case but must match as a
  // whole, so the prefix "Func" on the next line finds nothing.
  EXPECT_EQ(em.GetFunctionDefinitionByName("FUNC2"), em.GetFunctionDefinitionByPos(2));
  EXPECT_EQ(em.GetFunctionDefinitionByName("Func"), nullptr);

  // Freed definitions are gone; the count stays until the next load.
  em.FreeFunctions();
  // A count above 0 does not promise a definition: after FreeFunctions a caller has to test the
  // returned pointer for null.
  EXPECT_EQ(em.FunctionCount(), 3);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(1), nullptr);
  EXPECT_EQ(em.GetFunctionDefinitionByName("Func1"), nullptr);
}

// The count comes from a foreign callback and cannot be taken as it is. There are 1024 slots, so a
// reported 5000 becomes 1024; otherwise position 1025 would read past the last slot.
TEST(EngineManager, AFunctionCountBeyondTheSlotsIsCut) {
  struct Greedy {
    static void Get(void*, uint16_t& count, TNORVEXFunctionDefinitions& definitions) {
      definitions[1023] = std::make_unique<TNORVEXFunctionDefinition>();
      definitions[1023]->FunctionName = "Last";
      count = 5000;
    }
  };
  TNORVEXEngineManager em;
  em.SetGetCustomFunctionsCallback(nullptr, &Greedy::Get);
  // Loading the functions directly works without Initialize.
  em.GetFunctions();
  EXPECT_EQ(em.FunctionCount(), 1024);
  EXPECT_EQ(em.GetFunctionDefinitionByPos(1025), nullptr);
  // The handler filled slot 1023 alone, so the search by name has to step over the empty slots
  // before it.
  EXPECT_NE(em.GetFunctionDefinitionByName("last"), nullptr);
}

TEST(EngineManager, ACustomFunctionThatRaisesHandsOutNoResult) {
  struct Function {
    static void Call(void*, const std::string&, uint16_t, const TNORVEXFieldDefinition*, const uint8_t*,
                     uint8_t, uint8_t, int32_t& resultSize, void*& resultBuffer) {
      // The callback sets its outputs and then raises. The engine manager must keep this block
      // from the caller, who, seeing an exception, would not know that there is something to free.
      resultBuffer = AllocMem(8);
      resultSize = 8;
      throw std::runtime_error("bad argument");
    }
  };
  TNORVEXEngineManager em;
  em.SetCustomFunctionCallback(nullptr, &Function::Call);
  int32_t size = 0;
  void* result = nullptr;
  EXPECT_THROW(em.CustomFunction("F", 0, nullptr, nullptr, NORVEX_INTEGER, 0, size, result),
               std::runtime_error);
  EXPECT_EQ(result, nullptr);
  DeAllocMem(result);  // nothing, unless the block was handed out
}

TEST(EngineManager, CustomFunctionCallsTheCallback) {
  struct Function {
    static void Call(void*, const std::string& name, uint16_t paramCount, const TNORVEXFieldDefinition*,
                     const uint8_t* paramBuffer, uint8_t resultType, uint8_t, int32_t& resultSize,
                     void*& resultBuffer) {
      EXPECT_EQ(name, "DOUBLE");
      EXPECT_EQ(paramCount, 1);
      EXPECT_EQ(resultType, NORVEX_INTEGER);
      // The block comes from AllocMem because it passes to the caller, who releases it with
      // DeAllocMem.
      resultBuffer = AllocMem(1);
      *static_cast<uint8_t*>(resultBuffer) = static_cast<uint8_t>(paramBuffer[0] * 2);
      resultSize = 1;
    }
  };
  TNORVEXEngineManager em;
  const uint8_t params[1] = {21};
  int32_t size = 0;
  void* result = reinterpret_cast<void*>(0x1);  // whatever the caller left there
  // With no callback installed the call still clears the result, so a caller never frees a
  // leftover pointer. The address 0x1 is only compared, never read.
  em.CustomFunction("DOUBLE", 1, nullptr, params, NORVEX_INTEGER, 0, size, result);
  EXPECT_EQ(result, nullptr);

  em.SetCustomFunctionCallback(nullptr, &Function::Call);
  em.CustomFunction("DOUBLE", 1, nullptr, params, NORVEX_INTEGER, 0, size, result);
  ASSERT_NE(result, nullptr);
  // The one parameter byte, 21, is doubled by the callback to 42.
  EXPECT_EQ(*static_cast<uint8_t*>(result), 42);
  DeAllocMem(result);
}

// StartSession hands the new session back through its reference parameter and adds it to the
// manager's list. Sessions still open at the end belong to the manager.
TEST(EngineManager, SessionsBelongToTheEngineManager) {
  TNORVEXEngineManager em;
  TNORVEXSessionManager* a = nullptr;
  TNORVEXSessionManager* b = nullptr;
  em.StartSession(a);
  em.StartSession(b);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->EngineManager(), &em);
  EXPECT_EQ(em.SessionManagerCount(), 2);
  em.CloseSession(a);
  EXPECT_EQ(em.SessionManagerCount(), 1);
  // Positions close up after a removal: b was second in the list and is now at 0.
  EXPECT_EQ(em.SessionManager(0), b);
  em.CloseSession(a);  // no longer in the list: nothing happens
  EXPECT_EQ(em.SessionManagerCount(), 1);
  // b is freed by the engine manager's destructor.
}

// Eight threads each start and close 200 sessions, 1600 pairs on one shared list. A lost or
// doubled update of that list would leave a count other than 0, or crash.
TEST(EngineManager, SessionsStartAndCloseFromManyThreads) {
  TNORVEXEngineManager em;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The manager is captured by reference, so the threads must be joined before it goes out of
    // scope. The session pointer is local to each round and not shared.
    threads.emplace_back([&em] {
      for (int i = 0; i < 200; ++i) {
        TNORVEXSessionManager* session = nullptr;
        em.StartSession(session);
        em.CloseSession(session);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(em.SessionManagerCount(), 0);
}

// A record trigger that checks the session's mark and raises when asked to.
struct TTriggerProbe {
  bool SawInside = false;
  bool Raise = false;
  static void Trigger(void* clientData, uint8_t, TNORVEXSessionManager* session, TNORVEXDatabaseManager*,
                      TNORVEXCursor*, int32_t, uint8_t*, uint8_t*) {
    auto* self = static_cast<TTriggerProbe*>(clientData);
    // Noted before the possible exception, so the raising runs can check it as well.
    self->SawInside = session->GetInsideEngine();
    if (self->Raise) throw std::runtime_error("trigger failed");
  }
  // Passes on to Trigger, so one probe with one set of flags serves both kinds of callback.
  static void Transaction(void* clientData, uint8_t, TNORVEXSessionManager* session, TNORVEXDatabaseManager*,
                          const TNORVEXStringList*) {
    Trigger(clientData, 0, session, nullptr, nullptr, 0, nullptr, nullptr);
  }
};

// Goes through the four combinations of mark before the call and raising or not. The handler must
// see the session marked, and afterwards the mark must be what it was before, not simply off: a
// trigger may fire while the session is already inside the engine.
TEST(EngineManager, TriggersMarkTheSessionInsideTheEngineAndRestoreIt) {
  TNORVEXEngineManager em;
  TNORVEXSessionManager* session = nullptr;
  em.StartSession(session);
  TTriggerProbe probe;
  em.SetTriggerCallback(&probe, &TTriggerProbe::Trigger);
  em.SetTransactionTriggerCallback(&probe, &TTriggerProbe::Transaction);

  for (bool before : {false, true}) {
    for (bool raise : {false, true}) {
      SCOPED_TRACE(std::string(before ? "marked" : "unmarked") + (raise ? ", raising" : ""));
      session->SetInsideEngine(before);
      // Assigned in place: the callbacks hold the address of this object, so it must stay the same
      // variable for all runs.
      probe = TTriggerProbe{false, raise};
      if (raise) {
        EXPECT_THROW(em.Trigger(NORVEX_TRIGGER_BEFOREINSERT, session, nullptr, nullptr, -1, nullptr, nullptr),
                     std::runtime_error);
      } else {
        em.Trigger(NORVEX_TRIGGER_BEFOREINSERT, session, nullptr, nullptr, -1, nullptr, nullptr);
      }
      EXPECT_TRUE(probe.SawInside);
      EXPECT_EQ(session->GetInsideEngine(), before);

      // Cleared so that the transaction trigger cannot pass on the value left by the record
      // trigger.
      probe.SawInside = false;
      if (raise) {
        EXPECT_THROW(em.TransactionTrigger(NORVEX_TRANSACTION_COMMIT, session, nullptr, nullptr),
                     std::runtime_error);
      } else {
        em.TransactionTrigger(NORVEX_TRANSACTION_COMMIT, session, nullptr, nullptr);
      }
      EXPECT_TRUE(probe.SawInside);
      EXPECT_EQ(session->GetInsideEngine(), before);
    }
  }
}

// The response is passed in and out. Without a callback it keeps what the caller put there, so a
// caller must set a default before the call; here ABORT stays until the callback changes it to
// RETRY.
TEST(EngineManager, ErrorResponseComesFromTheCallbackOrStays) {
  struct Retry {
    static void Call(void*, uint8_t errorType, TNORVEXSessionManager*, TNORVEXDatabaseManager*,
                     TNORVEXCursor*, int32_t, uint8_t*, const std::exception& error, uint8_t& response) {
      EXPECT_EQ(errorType, NORVEX_ERROR_DELETE);
      EXPECT_STREQ(error.what(), "record locked");
      response = NORVEX_ERRORRESPONSE_RETRY;
    }
  };
  TNORVEXEngineManager em;
  // The callback receives the exception itself and can read its text.
  const std::runtime_error error("record locked");
  uint8_t response = NORVEX_ERRORRESPONSE_ABORT;
  em.Error(NORVEX_ERROR_DELETE, nullptr, nullptr, nullptr, 7, nullptr, error, response);
  EXPECT_EQ(response, NORVEX_ERRORRESPONSE_ABORT);
  em.SetErrorCallback(nullptr, &Retry::Call);
  em.Error(NORVEX_ERROR_DELETE, nullptr, nullptr, nullptr, 7, nullptr, error, response);
  EXPECT_EQ(response, NORVEX_ERRORRESPONSE_RETRY);
}

// Counts every server notification it receives.
struct TServerProbe {
  // One total for all callbacks, since they are registered with the same probe.
  int Calls = 0;
  static TServerProbe& Of(void* clientData) { return *static_cast<TServerProbe*>(clientData); }
  static void Notify(void* c) { ++Of(c).Calls; }
  static void LogCount(void* c, int32_t& count) {
    ++Of(c).Calls;
    count = 12;
  }
  static void LogRecord(void* c, int32_t number, TNORVEXLogRecord& record) {
    ++Of(c).Calls;
    // The first byte carries the requested number back, which shows that the number reached the
    // callback.
    record.Bytes[0] = static_cast<uint8_t>(number);
  }
  static void Connect(void* c, bool, const std::string&, TNORVEXBaseObject*& userData) {
    ++Of(c).Calls;
    // Returns the probe's own address as user data. It serves as a recognizable value to compare
    // and is not used as an object of that type.
    userData = reinterpret_cast<TNORVEXBaseObject*>(c);
  }
  static void Scheduled(void* c, const std::string&, bool& completed) {
    ++Of(c).Calls;
    completed = true;
  }
  static void Procedure(void* c, TNORVEXSessionManager* session, const std::string& name, uint16_t,
                        const TNORVEXFieldDefinition*, const uint8_t*, uint16_t& resultCount,
                        std::vector<TNORVEXFieldDefinition>&, std::vector<uint8_t>& resultBuffer,
                        std::vector<std::vector<uint8_t>>& resultBlobs) {
    ++Of(c).Calls;
    EXPECT_TRUE(session->GetInsideEngine());
    // The outputs must arrive empty even though the tests pass in a count of 9 and a filled
    // buffer. The handler can therefore append without clearing.
    EXPECT_EQ(resultCount, 0);
    EXPECT_TRUE(resultBuffer.empty());
    resultCount = 1;
    resultBuffer = {1, 2, 3};
    resultBlobs.push_back({9});
    // The results are filled in first, so this failure happens with outputs already set.
    if (name == "fail") throw std::runtime_error("procedure failed");
  }
};

void InstallServerProbe(TNORVEXEngineManager& em, TServerProbe& probe) {
  em.SetServerStartCallback(&probe, &TServerProbe::Notify);
  em.SetServerStopCallback(&probe, &TServerProbe::Notify);
  em.SetServerLogCountCallback(&probe, &TServerProbe::LogCount);
  em.SetServerLogRecordCallback(&probe, &TServerProbe::LogRecord);
  em.SetServerConnectCallback(&probe, &TServerProbe::Connect);
  em.SetServerScheduledEventCallback(&probe, &TServerProbe::Scheduled);
  em.SetServerProcedureCallback(&probe, &TServerProbe::Procedure);
}

// FIsServer is false by default, and then no server callback runs although all are installed. Each
// call gives a neutral answer instead: a count of 0, an empty record, null user data, an event not
// completed.
TEST(EngineManager, ServerNotificationsAreSilentInAClientEngine) {
  TNORVEXEngineManager em;
  TServerProbe probe;
  InstallServerProbe(em, probe);
  TNORVEXSessionManager* session = nullptr;
  em.StartSession(session);

  em.ServerStart();
  em.ServerStop();
  EXPECT_EQ(em.GetServerLogCount(), 0);
  const TNORVEXLogRecord record = em.GetServerLogRecord(5);
  EXPECT_EQ(record.Bytes, TNORVEXLogRecord().Bytes);
  EXPECT_EQ(em.ServerConnect(true, "10.0.0.1"), nullptr);
  bool completed = false;
  em.ServerScheduledEvent("nightly", completed);
  EXPECT_FALSE(completed);
  // Leftovers in all four outputs. ServerProcedure must clear them even when it calls nobody, or
  // the caller would take old data for a result.
  uint16_t count = 9;
  std::vector<TNORVEXFieldDefinition> definitions(2);
  std::vector<uint8_t> buffer{7};
  std::vector<std::vector<uint8_t>> blobs{{1}};
  em.ServerProcedure(session, "proc", 0, nullptr, nullptr, count, definitions, buffer, blobs);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(definitions.empty() && buffer.empty() && blobs.empty());
  EXPECT_EQ(probe.Calls, 0);
}

TEST(EngineManager, ServerNotificationsReachTheCallbacksInAServerEngine) {
  TNORVEXEngineManager em;
  em.FIsServer = true;  // not initialized: no server manager
  TServerProbe probe;
  InstallServerProbe(em, probe);
  TNORVEXSessionManager* session = nullptr;
  em.StartSession(session);

  em.ServerStart();
  em.ServerStop();  // needs the server manager as well
  // ServerStart depends on FIsServer alone, so it is the one call counted here.
  EXPECT_EQ(probe.Calls, 1);
  EXPECT_EQ(em.GetServerLogCount(), 12);
  EXPECT_EQ(em.GetServerLogRecord(5).Bytes[0], 5);
  EXPECT_EQ(em.ServerConnect(true, "10.0.0.1"), reinterpret_cast<TNORVEXBaseObject*>(&probe));
  bool completed = false;
  em.ServerScheduledEvent("nightly", completed);
  EXPECT_TRUE(completed);

  // The procedure runs marked inside the engine and leaves the session unmarked, also when it raises.
  for (const char* name : {"proc", "fail"}) {
    SCOPED_TRACE(name);
    // Set on purpose to the opposite of the expected end state. Unlike the triggers, which restore
    // the earlier mark, a server procedure leaves the session unmarked whatever it was before.
    session->SetInsideEngine(true);
    uint16_t count = 9;
    std::vector<TNORVEXFieldDefinition> definitions;
    // Four old bytes against three new ones: a buffer that was overwritten but not cleared would
    // keep the fourth.
    std::vector<uint8_t> buffer{7, 7, 7, 7};
    std::vector<std::vector<uint8_t>> blobs;
    if (std::string(name) == "fail") {
      EXPECT_THROW(em.ServerProcedure(session, name, 0, nullptr, nullptr, count, definitions, buffer, blobs),
                   std::runtime_error);
    } else {
      em.ServerProcedure(session, name, 0, nullptr, nullptr, count, definitions, buffer, blobs);
      EXPECT_EQ(count, 1);
      EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(blobs.size(), 1u);
    }
    EXPECT_FALSE(session->GetInsideEngine());
  }
}

// The stored version is an index from 0 to 6 into these texts. From 7 on it is invalid and gives
// an empty text rather than an error.
TEST(EngineManager, TableFileVersions) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v < 7; ++v) {
    EXPECT_TRUE(TNORVEXEngineManager::ValidVersion(v));
    EXPECT_EQ(TNORVEXEngineManager::VersionToStr(v), texts[v]);
  }
  // 7 is the first value past the table and 255 the highest a byte can hold.
  for (uint8_t v : {7, 200, 255}) {
    EXPECT_FALSE(TNORVEXEngineManager::ValidVersion(v));
    EXPECT_EQ(TNORVEXEngineManager::VersionToStr(v), "");
  }
}

TEST(EngineManager, HooksAndErrorsAreWiredThrough) {
  TNORVEXEngineManager em;
  // Compression: zlib by default, failures raised as engine errors through the engine manager's error state.
  const std::string text(1000, 'n');
  void* packed = nullptr;
  int32_t packedSize = 0;
  em.Compress(text.data(), static_cast<int32_t>(text.size()), TNORVEXCompressionLevel(6), packed, packedSize);
  void* unpacked = nullptr;
  int32_t unpackedSize = 0;
  // The caller passes the expected unpacked size, and the returned block is the caller's to
  // release.
  em.Decompress(packed, packedSize, unpacked, unpackedSize, static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(static_cast<char*>(unpacked), static_cast<size_t>(unpackedSize)), text);
  DeAllocMem(unpacked);
  try {
    // Half of the stream cannot be unpacked to the end. The failure must come as an engine error
    // and also be recorded in this manager's error state.
    em.Decompress(packed, packedSize / 2, unpacked, unpackedSize, static_cast<int32_t>(text.size()));
    ADD_FAILURE() << "a cut stream was read";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 15002);
    EXPECT_EQ(em.Errors().LastError().FLastErrorNumber, 15002);
  }
  DeAllocMem(packed);

  // Cipher: a round trip through the engine manager.
  const TMD5Digest key = MD5String("pw");
  void* state = nullptr;
  int32_t stateSize = 0;
  // The cipher state is allocated for the caller, who frees it with DeAllocMem. The key is the 16
  // bytes of an MD5 digest.
  em.CryptoInit(key.v, 16, state, stateSize);
  std::string data = "sixteen bytes!!!";
  // Works in place on exactly 16 bytes, the length of the text, so the size does not change.
  em.Encrypt(state, data.data(), 16);
  EXPECT_NE(data, "sixteen bytes!!!");
  em.Decrypt(state, data.data(), 16);
  EXPECT_EQ(data, "sixteen bytes!!!");
  DeAllocMem(state);

  // Text index.
  TNORVEXLocaleStringList words;
  em.BuildWordList("t", "f", "don't", 5, words, em.GetDefaultTextIndexSpaceChars(),
                   em.GetDefaultTextIndexIncludeChars(), false, false);
  ASSERT_EQ(words.Count(), 1);
  // The apostrophe is dropped without ending the word: "don't" gives the single word "dont", not
  // "don" and "t".
  EXPECT_EQ(words.Get(0), "dont");

  // Errors: the socket number left by this thread goes with the next raised error.
  em.SetSocketErrorNumber(10054);
  try {
    em.RaiseError(11276, {.RemoteName = "server:12005"});
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FSocketErrorCode, 10054u);
    EXPECT_EQ(e.FErrorRemoteName, "server:12005");
  }
}

// Runs three cases through both deletes: a free file, one still held open, and one that does not
// exist. TryDeleteFile returns 0 or the negated code, while DeleteFileOrRaise raises the same code
// as an error that also carries the file name.
TEST(EngineManager, TheTwoDeletesSayWhetherTheyRaise) {
  TNORVEXEngineManager em;
  em.Initialize("norvex.lck");
  struct Case {
    bool held;      // another opener holds the file
    bool missing;   // no such file
    uint16_t code;  // the failure, 0 for none
  };
  const Case cases[] = {{false, false, 0}, {true, false, NORVEX_OSEACCES}, {false, true, NORVEX_OSENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (bool raising : {false, true}) {
      const std::string name = "Memory/Gone.dat";
      TNORVEXEngineFile file(em.FileServices());
      file.SetInMemory(true);
      file.SetFileName(name);
      // In the missing case nothing is created, and the CloseFile below then runs on a file that
      // was never opened.
      if (!c.missing) file.CreateFile();
      if (!c.held) file.CloseFile();
      if (raising) {
        std::string table;
        EXPECT_EQ(test::ErrorOf([&] { em.DeleteFileOrRaise(name, true); }, &table), c.code);
        EXPECT_EQ(table, c.code != 0 ? name : "");
      } else {
        EXPECT_EQ(em.TryDeleteFile(name, true), -int32_t{c.code});
      }
      // The file is left over in the held case alone: in the first it was deleted, in the last it
      // never existed.
      EXPECT_EQ(em.FileExists(name, true), c.held);
      file.CloseFile();
      // Once the holder has closed, the delete succeeds. It also clears the name for the next
      // pass, which creates the same file again.
      if (c.held) {
        EXPECT_EQ(em.TryDeleteFile(name, true), 0);
      }
    }
  }
}

// Whether the engine manager has a delete of the name given.
template <typename M>
concept HasPlainDeleteFile = requires(M& em, const std::string& name) {
  // Never executed; the concept only asks whether this call would compile. It has to be a
  // template, because outside of one an invalid call is a compile error and not a plain false.
  em.DeleteFile(name, true);
};

// No delete leaves it to the name's reader to guess whether a failure raises or comes back as a code.
static_assert(!HasPlainDeleteFile<TNORVEXEngineManager>);

TEST(EngineManager, OpenFilesGoThroughOneRegistryUntilReset) {
  TNORVEXEngineManager em;
  em.Initialize("norvex.lck");
  const std::string name = "Memory/Staff.dat";
  {
    // An engine file made with the engine manager's services registers its file with the engine manager.
    TNORVEXEngineFile created(em.FileServices());
    created.SetInMemory(true);
    created.SetFileName(name);
    created.CreateFile();
    // The engine file goes away at the end of this block, but the in-memory file stays in the
    // registry and can still be found and opened.
    created.Write("abc", 3);
  }
  EXPECT_TRUE(em.FileExists("memory/STAFF.dat", true));
  int32_t index = -1;
  // The search runs under the read lock of the list, and FindFile is called between the lock and
  // the unlock.
  em.ReadLockMemoryFileList();
  // Names are compared in a normalized form: leading blanks, case and the kind of slash make no
  // difference, so this matches "Memory/Staff.dat".
  EXPECT_TRUE(em.FindFile(" MEMORY\\staff.dat", true, index));
  em.ReadUnlockMemoryFileList();
  EXPECT_EQ(index, 0);

  // A second opener, an engine file, shares the object that the engine manager's own open gave.
  TNORVEXFile* file = nullptr;
  bool markedReadOnly = false;
  bool readOnly = false;
  const int32_t handle = em.OpenFile(name, true, file, markedReadOnly, readOnly, false, false, false);
  ASSERT_GT(handle, 0);
  TNORVEXEngineFile second(em.FileServices());
  second.SetInMemory(true);
  second.SetFileName("memory/staff.DAT");
  second.OpenFile();
  // Both openers share one file object but have separate handles, and the use count is the number
  // of openers.
  EXPECT_EQ(second.BaseFile(), file);
  EXPECT_NE(second.Handle(), handle);
  EXPECT_EQ(file->UseCount(), 2);
  char read[3] = {};
  EXPECT_EQ(second.Read(read, 3, false), 3);
  EXPECT_EQ(std::string(read, 3), "abc");
  TNORVEXFile* refused = nullptr;
  // An existing file that is in use cannot be created over. The failure comes back as a negative
  // code, where a successful open gives a handle above 0.
  EXPECT_EQ(em.CreateFile(name, true, refused, false, false), -NORVEX_OSEACCES);
  second.CloseFile();
  EXPECT_EQ(em.CloseFile(file, true, handle), 0);

  // Reset frees every registered file: the in-memory file is gone, and opening it raises 11010 through the
  // engine manager's error state.
  em.Reset();
  EXPECT_FALSE(em.FileExists(name, true));
  try {
    second.OpenFile();
    ADD_FAILURE() << "a file freed by Reset was opened";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_OSENOENT);
    EXPECT_EQ(em.Errors().LastError().FLastErrorNumber, NORVEX_OSENOENT);
  }
}

TEST(EngineManager, ErrorAndRequestOperations) {
  TNORVEXEngineManager em;
  EXPECT_EQ(em.TranslateRequestConstant(1251), "REQUEST_PROCEDURE");
  // An unknown number gives an empty text, for requests and for errors alike.
  EXPECT_EQ(em.TranslateRequestConstant(840), "");
  EXPECT_EQ(em.TranslateErrorConstant(9729), "NORVEX_KEYVIOL");
  EXPECT_EQ(em.TranslateErrorConstant(11300), "");
  EXPECT_EQ(em.ConvertExceptionToCode(std::runtime_error("x")), 11047);

  // The error contexts are shared state, so assigning them, building the text and reading them
  // back stay under one lock. Without it another thread's error could get in between.
  em.LockErrorInformation();
  em.AssignErrorContexts(9729, 0, 0, {}, {}, {}, "staff", {}, "ByName", {}, {}, {}, 0, 0, 12);
  // One more than the longest text, for the terminating zero.
  char buffer[NORVEX_MAX_ERROR_TEXT + 1];
  em.GetErrorString(9729, buffer);
  EXPECT_STREQ(buffer, "Duplicate key found in the index 'ByName' of the table 'staff'");
  em.ClearErrorContexts();
  EXPECT_EQ(em.Errors().LastError().FLastErrorNumber, 0);
  EXPECT_EQ(em.Errors().LastError().FLastErrorTableName, "");
  // Clearing resets the error number and the names but keeps the session ID, here the 12 assigned
  // above.
  EXPECT_EQ(em.Errors().LastError().FLastErrorSessionID, 12);
  em.UnlockErrorInformation();

  em.PopulateLocales();
  const int count = em.Locales().Count();
  // Filling the list again must not double it.
  em.PopulateLocales();
  EXPECT_EQ(em.Locales().Count(), count);
  EXPECT_EQ(em.ConvertIDToLocaleConstant(0), "ANSI Standard");
}

TEST(EngineManager, OneEngineManagerPerProcess) {
  EXPECT_EQ(&EngineManager(), &EngineManager());
  // Holds only as long as no other test in this process initializes the shared manager; the tests
  // above use local ones.
  EXPECT_FALSE(EngineManager().Initialized());
}

TEST(EngineManager, RandomNumbersStayInRange) {
  TNORVEXEngineManager em;
  em.Initialize("norvex.lck");
  // A range of 0 has no valid number and gives 0.
  EXPECT_EQ(em.RandomNumber(0), 0u);
  bool seen[10] = {};
  for (int i = 0; i < 1000; ++i) {
    const uint32_t n = em.RandomNumber(10);
    // Must stop the test and not merely report, since n is the index into ten flags on the next
    // line.
    ASSERT_LT(n, 10u);
    seen[n] = true;
  }
  // If the numbers are spread evenly, the chance of missing one given value in 1000 draws is 0.9
  // to the power of 1000, about 10 to the power of -46, so a failure here is not bad luck.
  for (bool s : seen) EXPECT_TRUE(s);
}

}  // namespace
}  // namespace norvex
