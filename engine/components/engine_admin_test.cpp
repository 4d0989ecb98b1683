// The engine instance's forwarders: text indexes, locales and server administration, on a client engine and on
// a server engine with a server manager double.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/engine_instance.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/storage/engine_manager.h"
#include "engine/components/server_engine_test_support.h"

namespace norvex {
namespace {

using test::ServerEngine;

// The administration calls of the instance, each run with throw-away arguments.
std::vector<std::pair<const char*, std::function<void(TNORVEXEngineInstance&)>>> AdministrationCalls() {
  // The lambdas below capture nothing and run after this function has returned, so the variables
  // they write to must have static storage; automatic locals would be gone by then. One set of
  // variables serves every entry, and what one call leaves in them is what the next one receives,
  // so the loops over this table check for errors and not for values.
  static std::string s;
  static bool b;
  static uint16_t w;
  static int32_t n;
  static double d;
  static std::vector<std::string> list;
  static TDatabaseRights dbRights;
  static TProcedureRights procRights;
  static TEventRunType runType;
  static TEventDays days;
  static TEventMonths months;
  static TEventDayOfMonth dayOfMonth;
  static TEventDayOfWeek dayOfWeek;
  using I = TNORVEXEngineInstance;
  // Each name goes into SCOPED_TRACE, so a failure inside a loop tells which call it came from.
  // Both the inactive and the client engine test walk this table: an entry added here is held to
  // raising on the one and to not raising on the other.
  return {
      {"GetServerUserNames", [](I& e) { e.GetServerUserNames(list); }},
      {"GetServerUser", [](I& e) { e.GetServerUser("u", s, s, b, w); }},
      {"AddServerUser", [](I& e) { e.AddServerUser("u", "p", "d", false, 1); }},
      {"ModifyServerUser", [](I& e) { e.ModifyServerUser("u", "p", "d", false, 1); }},
      {"ModifyServerUserPassword", [](I& e) { e.ModifyServerUserPassword("u", "p"); }},
      {"DeleteServerUser", [](I& e) { e.DeleteServerUser("u"); }},
      {"GetServerDatabaseNames", [](I& e) { e.GetServerDatabaseNames(list); }},
      {"GetServerDatabase", [](I& e) { e.GetServerDatabase("db", s, s); }},
      {"AddServerDatabase", [](I& e) { e.AddServerDatabase("db", "d", "/p"); }},
      {"ModifyServerDatabase", [](I& e) { e.ModifyServerDatabase("db", "d", "/p"); }},
      {"DeleteServerDatabase", [](I& e) { e.DeleteServerDatabase("db"); }},
      {"GetServerDatabaseUserNames", [](I& e) { e.GetServerDatabaseUserNames("db", list); }},
      {"GetServerDatabaseUser", [](I& e) { e.GetServerDatabaseUser("db", "u", dbRights); }},
      {"AddServerDatabaseUser", [](I& e) { e.AddServerDatabaseUser("db", "u", dbRights); }},
      {"ModifyServerDatabaseUser", [](I& e) { e.ModifyServerDatabaseUser("db", "u", dbRights); }},
      {"DeleteServerDatabaseUser", [](I& e) { e.DeleteServerDatabaseUser("db", "u"); }},
      {"GetServerProcedureNames", [](I& e) { e.GetServerProcedureNames(list); }},
      {"GetServerProcedure", [](I& e) { e.GetServerProcedure("p", s); }},
      {"AddServerProcedure", [](I& e) { e.AddServerProcedure("p", "d"); }},
      {"ModifyServerProcedure", [](I& e) { e.ModifyServerProcedure("p", "d"); }},
      {"DeleteServerProcedure", [](I& e) { e.DeleteServerProcedure("p"); }},
      {"GetServerProcedureUserNames", [](I& e) { e.GetServerProcedureUserNames("p", list); }},
      {"GetServerProcedureUser", [](I& e) { e.GetServerProcedureUser("p", "u", procRights); }},
      {"AddServerProcedureUser", [](I& e) { e.AddServerProcedureUser("p", "u", procRights); }},
      {"ModifyServerProcedureUser", [](I& e) { e.ModifyServerProcedureUser("p", "u", procRights); }},
      {"DeleteServerProcedureUser", [](I& e) { e.DeleteServerProcedureUser("p", "u"); }},
      {"GetServerEventNames", [](I& e) { e.GetServerEventNames(list); }},
      {"GetServerEvent",
       [](I& e) { e.GetServerEvent("ev", s, runType, d, d, d, d, w, days, dayOfMonth, dayOfWeek, months, d); }},
      {"AddServerEvent",
       [](I& e) { e.AddServerEvent("ev", "d", rtOnce, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
      {"ModifyServerEvent",
       [](I& e) { e.ModifyServerEvent("ev", "d", rtOnce, 0, 0, 0, 0, 1, days, md1st, wdSunday, months); }},
      {"DeleteServerEvent", [](I& e) { e.DeleteServerEvent("ev"); }},
      {"GetServerConfig", [](I& e) { e.GetServerConfig(b, w, w, w, w, w, s, list, list); }},
      {"ModifyServerConfig", [](I& e) { e.ModifyServerConfig(false, 1, 60, 1, 1, 1, "/tmp", {}, {}); }},
      {"GetServerLogCount", [](I& e) { n = e.GetServerLogCount(); }},
      {"GetServerLogRecord", [](I& e) { e.GetServerLogRecord(1); }},
      {"StartAdminServer", [](I& e) { e.StartAdminServer(); }},
      {"StopAdminServer", [](I& e) { e.StopAdminServer(); }},
      {"StartMainServer", [](I& e) { e.StartMainServer(); }},
      {"StopMainServer", [](I& e) { e.StopMainServer(); }},
      {"GetServerUTCDateTime", [](I& e) { d = e.GetServerUTCDateTime(); }},
      {"GetServerMemoryUsage", [](I& e) { d = e.GetServerMemoryUsage(); }},
      {"GetServerSessionCount", [](I& e) { n = e.GetServerSessionCount(); }},
      {"GetServerConnectedSessionCount", [](I& e) { n = e.GetServerConnectedSessionCount(); }},
      {"GetServerSessionInfo", [](I& e) { e.GetServerSessionInfo(1, n, d, d, s, s, b, s); }},
      {"DisconnectServerSession", [](I& e) { e.DisconnectServerSession(1); }},
      {"RemoveServerSession", [](I& e) { e.RemoveServerSession(1); }},
      {"IsValidLocale", [](I& e) { e.IsValidLocale(0); }},
      {"GetLocaleNames", [](I& e) { e.GetLocaleNames(list); }},
  };
}

// The runtime is made but the engine is not activated, so each call has to fail with the same
// message before it does any work. An exception of another type is not caught here and ends the
// loop at that entry.
TEST(EngineAdministration, InactiveEngineRaisesOnEveryCall) {
  TNORVEXRuntime runtime;
  for (const auto& [name, call] : AdministrationCalls()) {
    SCOPED_TRACE(name);
    try {
      call(EngineInstance());
      // Reached when the call returned normally. The failure is recorded without leaving the loop,
      // so one run reports all entries that failed to raise.
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is not active");
    }
  }
}

TEST(EngineAdministration, ClientEngineAnswersEmpty) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  e.SetActive(true);
  // The entries run in table order on one active instance, so starts, stops and changes all have
  // to be harmless without a server behind them.
  for (const auto& [name, call] : AdministrationCalls()) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(call(e));
  }
  // The outputs start with values that differ from the expected ones. A call that returned without
  // touching them would pass the loop above but fail here: the list would keep "stale", and the
  // connection count would stay 7 instead of becoming 0.
  std::vector<std::string> list{"stale"};
  e.GetServerUserNames(list);
  EXPECT_TRUE(list.empty());
  std::string password = "x";
  std::string description = "y";
  bool admin = true;
  uint16_t connections = 7;
  e.GetServerUser("Admin", password, description, admin, connections);
  EXPECT_EQ(password, "");
  EXPECT_EQ(description, "");
  EXPECT_FALSE(admin);
  EXPECT_EQ(connections, 0);
  EXPECT_EQ(e.GetServerSessionCount(), 0);
  EXPECT_EQ(e.GetServerLogCount(), 0);
  // A default record stands for "no such record", so asking a client engine for record 1 gives
  // empty bytes and not an error.
  EXPECT_EQ(e.GetServerLogRecord(1).Bytes, TLogRecord{}.Bytes);
  EXPECT_FALSE(e.DisconnectServerSession(1));
  // The engine component offers the same operations.
  EXPECT_EQ(Engine().GetServerConnectedSessionCount(), 0);
}

// The stored event holds plain numbers that count from 1, while callers use the enumerators. The
// test covers both ends of each range: md1st and wdSunday are stored as 1 and 1, mdLastDayOfWeek
// and wdSaturday as 36 and 7, and reading must turn the numbers back into the same enumerators.
TEST_F(ServerEngine, EventDaysTravelShiftedByOne) {
  TNORVEXEngineInstance& e = EngineInstance();
  // One flag is set at index 0 of the days and one at index 11 of the months, so a copy that is
  // off by one loses or moves a flag and the comparison after reading back fails.
  TEventDays days{};
  days[0] = true;
  TEventMonths months{};
  months[11] = true;
  // The four doubles are start date, end date, start time and end time, in that order. The
  // compiler accepts them swapped, which is why each has its own value.
  e.AddServerEvent("Purge", "Weekly purge", rtWeekly, 46000, 46100, 0.25, 0.5, 7, days, md1st, wdSunday, months);
  // This reference is used only up to the modification; afterwards the event is looked up by name
  // again, so the checks do not depend on the entry staying in place.
  const TNORVEXServerEvent& stored = Fake->Config.Events.at("Purge");
  EXPECT_EQ(stored.DayOfMonth, 1);
  EXPECT_EQ(stored.DayOfWeek, 1);
  EXPECT_EQ(stored.RunType, rtWeekly);
  EXPECT_EQ(stored.Interval, 7);
  e.ModifyServerEvent("Purge", "Monthly", rtMonthly, 46000, 46100, 0.25, 0.5, 7, days, mdLastDayOfWeek,
                      wdSaturday, months);
  EXPECT_EQ(Fake->Config.Events.at("Purge").DayOfMonth, 36);
  EXPECT_EQ(Fake->Config.Events.at("Purge").DayOfWeek, 7);

  // The run type, the day values, the start time and the last run start out different from what is
  // expected, so their checks pass only if the getter really wrote them.
  std::string description;
  TEventRunType runType = rtOnce;
  double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
  uint16_t interval = 0;
  TEventDays readDays{};
  TEventMonths readMonths{};
  TEventDayOfMonth dayOfMonth = md1st;
  TEventDayOfWeek dayOfWeek = wdSunday;
  e.GetServerEvent("Purge", description, runType, startDate, endDate, startTime, endTime, interval, readDays,
                   dayOfMonth, dayOfWeek, readMonths, lastRun);
  EXPECT_EQ(description, "Monthly");
  EXPECT_EQ(runType, rtMonthly);
  EXPECT_EQ(dayOfMonth, mdLastDayOfWeek);
  EXPECT_EQ(dayOfWeek, wdSaturday);
  EXPECT_EQ(readDays, days);
  EXPECT_EQ(readMonths, months);
  EXPECT_EQ(startTime, 0.25);
  // Neither adding nor modifying takes a last run, so the event still has 0; the -1 set beforehand
  // shows that the getter delivered it.
  EXPECT_EQ(lastRun, 0);
}

TEST_F(ServerEngine, RightsTravelAsWordsAndTextsAsEightBit) {
  TNORVEXEngineInstance& e = EngineInstance();
  // Callers pass UTF-8 and the configuration keeps one byte per character: C3 A9 goes in, E9 is
  // stored, and reading gives C3 A9 again. In these literals the space ends the hex escape; a
  // digit or a letter from a to f right after it would be taken as part of the escape.
  e.AddServerDatabase("Stock", "Caf\xC3\xA9 stock", "/srv/stock");
  EXPECT_EQ(Fake->Config.Databases.at("Stock").Description, "Caf\xE9 stock");
  std::string description;
  std::string path;
  e.GetServerDatabase("Stock", description, path);
  EXPECT_EQ(description, "Caf\xC3\xA9 stock");
  EXPECT_EQ(path, "/srv/stock");

  e.AddServerDatabaseUser("Stock", "Clerk", {drRead, drUpdate});
  // Each right is one bit of the stored word: drRead gives 1 and drUpdate gives 4, together 5.
  EXPECT_EQ(Fake->Config.Databases.at("Stock").Users.at("Clerk"), 5u);
  Fake->Config.Databases.at("Stock").Users.at("Clerk") = 0xFFFFFC01;  // bits above drRestore are ignored
  TDatabaseRights rights;
  e.GetServerDatabaseUser("Stock", "Clerk", rights);
  // The word written above has bit 0 and bits 10 to 31 set, yet only two rights come back. The
  // extra parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(rights, (TDatabaseRights{drRead, drRestore}));

  e.AddServerProcedure("Nightly", "");
  // The name "*" is stored as a key like a user name, and prExecute is the bit with value 1.
  e.AddServerProcedureUser("Nightly", "*", {prExecute});
  EXPECT_EQ(Fake->Config.Procedures.at("Nightly").Users.at("*"), 1u);
  TProcedureRights procedureRights;
  e.GetServerProcedureUser("Nightly", "*", procedureRights);
  EXPECT_TRUE(procedureRights.Contains(prExecute));
}

// Names match without regard to case, so "bOSS" finds "Boss". An unknown or empty name answers
// false and does not raise.
TEST_F(ServerEngine, AdministratorCheckReadsTheConfigurationEachTime) {
  TNORVEXEngineInstance& e = EngineInstance();
  e.AddServerUser("Boss", "p", "", true, 2);
  e.AddServerUser("Clerk", "p", "", false, 2);
  struct Case {
    const char* user;
    bool admin;
  };
  for (const Case& c : {Case{"Boss", true}, Case{"bOSS", true}, Case{"Clerk", false}, Case{"Nobody", false},
                        Case{"", false}}) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(e.CheckForAdministrator(c.user), c.admin);
  }
  // The flag is changed directly in the double, behind the instance's back. An answer remembered
  // from the loop above would still be true.
  Fake->Config.Users.at("Boss").Admin = false;
  EXPECT_FALSE(e.CheckForAdministrator("Boss"));
}

// The counts, the time and the session data expected here come from the fixture's double, as the
// test sets none of them itself; a change there has to be matched here.
TEST_F(ServerEngine, SessionsAndServers) {
  TNORVEXEngineInstance& e = EngineInstance();
  EXPECT_EQ(e.GetServerSessionCount(), 3);
  EXPECT_EQ(e.GetServerConnectedSessionCount(), 2);
  EXPECT_EQ(e.GetServerUTCDateTime(), 46000.5);
  // The markers show that a failed lookup leaves the caller's variables alone: asking for 2
  // returns false, and the id is still -5 and the user still "keep".
  int32_t id = -5;
  double created = -1, connected = -1;
  std::string user = "keep", address = "keep", last = "keep";
  bool encrypted = true;
  EXPECT_FALSE(e.GetServerSessionInfo(2, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(id, -5);
  EXPECT_EQ(user, "keep");
  EXPECT_TRUE(e.GetServerSessionInfo(1, id, created, connected, user, address, encrypted, last));
  // The number asked for is not the session's id: asking for 1 gives id 77, and 77 is what
  // disconnecting takes.
  EXPECT_EQ(id, 77);
  EXPECT_EQ(user, "Admin");
  EXPECT_TRUE(e.DisconnectServerSession(77));
  EXPECT_FALSE(e.RemoveServerSession(78));
  // Drops whatever the double has recorded so far, so that the comparison sees exactly the two
  // calls that follow, in their order.
  Fake->Calls.clear();
  e.StopMainServer();
  e.StartMainServer();
  EXPECT_EQ(Fake->Calls, (std::vector<std::string>{"StopMainServer", "StartMainServer"}));
}

TEST(EngineTextIndex, DefaultParamsAndWordLists) {
  TNORVEXRuntime runtime;
  std::vector<std::string> stopWords{"stale"};
  std::string spaces;
  std::string includes;
  Engine().GetDefaultTextIndexParams(stopWords, spaces, includes);
  // The exact size shows that the list is replaced: with "stale" kept in front of the defaults it
  // would be 23.
  EXPECT_EQ(stopWords.size(), 22u);
  // Both strings are used as sets of characters, so searching for one character tests whether it
  // belongs to the set. The space is in the first set and not in the second, and 'A' the other way
  // round.
  EXPECT_NE(spaces.find(' '), std::string::npos);
  EXPECT_NE(spaces.find('*'), std::string::npos);
  EXPECT_EQ(spaces.find('A'), std::string::npos);
  EXPECT_NE(includes.find('A'), std::string::npos);
  EXPECT_NE(includes.find('_'), std::string::npos);
  EXPECT_NE(includes.find("\xC3\xA9"), std::string::npos);  // character 233 as UTF-8
  EXPECT_EQ(includes.find(' '), std::string::npos);

  // The sets go back in as the strings they came out as.
  TNORVEXLocaleStringList words;
  // The text splits into café, au, lait and café. The repeated word adds no entry but raises its
  // count, which gives three entries with café at 2. The text goes in as UTF-8, while the list
  // holds the word with the single byte E9.
  Engine().BuildWordList("Notes", "Text", "caf\xC3\xA9 au lait, caf\xC3\xA9", words, spaces, includes, true, false);
  int index = -1;
  // Asserted, because the next line uses the index, which means nothing if the word was not found.
  ASSERT_TRUE(words.Find("caf\xE9", index));
  EXPECT_EQ(words.GetObject(index), 2u);  // occurrences
  EXPECT_TRUE(words.Find("lait", index));
  EXPECT_EQ(words.Count(), 3);
  // A narrower set of space characters keeps "au lait" whole.
  Engine().BuildWordList("Notes", "Text", "au lait", words, ",", includes + " ", false, false);
  // Also shows that building replaces the earlier content, as the same list held three words
  // before.
  EXPECT_EQ(words.Count(), 1);
}

TEST(EngineComponentForwarders, SessionsAndLiterals) {
  TNORVEXRuntime runtime;
  TNORVEXEngine second(nullptr);  // a view of the same instance
  EXPECT_EQ(second.SessionCount(), 1);
  EXPECT_EQ(second.Sessions(0), &Session());
  EXPECT_EQ(second.SessionList("DEFAULT"), &Session());
  // An unknown name raises; the caller does not get a null session to test for.
  EXPECT_THROW(second.SessionList("nobody"), EDatabaseError);
  // The text is wrapped in quotes and the inner quote is doubled, so four characters become seven.
  EXPECT_EQ(TNORVEXEngine::QuotedSQLStr("it's"), "'it''s'");
  EXPECT_EQ(TNORVEXEngine::BooleanToAnsiStr(true), "True");
}

TEST(EngineEvents, SlotsStartEmptyAndHoldTheirHandlers) {
  // Declared outside the block because the handler holds a reference to it and may live as long as
  // the runtime in that block.
  int fired = 0;
  {
    // The block ends this runtime in the middle of the test; the checks after it depend on the
    // instance being gone.
    TNORVEXRuntime runtime;
    TNORVEXEngine& engine = Engine();
    EXPECT_FALSE(engine.OnServerStart());
    EXPECT_FALSE(engine.AfterDeleteTrigger());
    EXPECT_FALSE(engine.OnCustomFunction());
    engine.SetOnServerStart([&](TNORVEXBaseObject* sender) {
      // Handlers receive the instance as sender, even when they were set through the engine
      // component.
      EXPECT_EQ(sender, &EngineInstance());
      ++fired;
    });
    // This handler and the next are left in place on purpose when the block ends, so that emptying
    // their slots falls to the shutdown and not to the test.
    engine.SetAfterDeleteTrigger([](TNORVEXBaseObject*, TNORVEXSession*, TNORVEXDatabase*, const std::string&,
                                    TNORVEXRecordView*) {});
    engine.SetOnCustomFunction([](TNORVEXBaseObject*, const std::string&, TNORVEXParams&, Variant&) {});
    EXPECT_TRUE(EngineInstance().OnServerStart());
    EXPECT_TRUE(EngineInstance().AfterDeleteTrigger());
    EXPECT_TRUE(EngineInstance().OnCustomFunction());
    engine.SetOnServerStart(nullptr);
    EXPECT_FALSE(EngineInstance().OnServerStart());
  }
  // The engine manager no longer reaches the freed instance, and a new runtime starts with every slot empty.
  EngineManager().FIsServer = true;
  // The manager passes the registered instance pointer to its callbacks. Had the shutdown left
  // them registered, this call would reach freed memory; with them removed, the count stays 0.
  EXPECT_EQ(EngineManager().GetServerLogCount(), 0);
  bool completed = false;
  EngineManager().ServerScheduledEvent("Nightly", completed);
  EXPECT_FALSE(completed);
  // The flag was set on the manager while no runtime existed, so it is put back before the next
  // runtime is made and does not carry over into it.
  EngineManager().FIsServer = false;
  TNORVEXRuntime runtime;
  EXPECT_FALSE(EngineInstance().AfterDeleteTrigger());
  EXPECT_FALSE(EngineInstance().OnCustomFunction());
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace norvex
