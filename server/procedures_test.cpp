/*
 * Checks registration, dispatch by name and the GetDateTime, ClearLog and DeleteDB handlers
 * against a fake configuration. The fixture's Call sends the parameters through the engine's
 * server-procedure event and puts the answer back into the same object, so a test fills params,
 * calls, and then reads params again. The fixture's SetUp has already registered the default users
 * and procedures, which is why the tests can call as SUser or Admino at once.
 */
#include "server/procedures.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/server_engine_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"
#include "server/server_log.h"
#include "server/procedures_test_support.h"
#include "server/settings.h"

namespace norvex {
namespace {

// The local date-time now from the C library's clock and time zone: days since 1899-12-30.
double LocalDaysNow() {
  // One clock reading serves both steps: its whole seconds give the zone offset, and its fraction
  // is kept in the result.
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  tm local {};
  localtime_r(&seconds, &local);
  const double unixSeconds =
      std::chrono::duration<double>(now.time_since_epoch()).count() + static_cast<double>(local.tm_gmtoff);
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. Midnight UTC at the start of 1970,
  // in a zone one hour ahead, gives 3600 / 86400 + 25569, about 25569.0417.
  return unixSeconds / 86400.0 + 25569.0;
}

TEST_F(SkelderProcedures, RegistrationOnAFreshConfigurationAndAgain) {
  // A fresh configuration holds the default administrator only.
  Config().Users.clear();
  // SetUp has registered everything once already, so without emptying both maps the call below
  // would find nothing to add.
  Config().Procedures.clear();
  Config().Users["Admin"] = {"", true, 4};
  RegisterDefaultServerObjects(Engine(), TSkelderSettings{});
  std::vector<std::string> users;
  Engine().GetServerUserNames(users);
  EXPECT_EQ(users, (std::vector<std::string>{"Admino", "SUser"}));
  EXPECT_TRUE(Config().Users.at("Admino").Admin);
  EXPECT_EQ(Config().Users.at("Admino").MaxConnections, 2);
  EXPECT_EQ(Config().Users.at("Admino").Description, "Administrator");
  EXPECT_FALSE(Config().Users.at("SUser").Admin);
  EXPECT_EQ(Config().Users.at("SUser").MaxConnections, 2);
  EXPECT_EQ(Config().Users.at("SUser").Description, "Application Server User");

  ASSERT_EQ(Config().Procedures.size(), static_cast<size_t>(kSkelderProcedureCount));
  for (const TSkelderProcedure& p : kSkelderProcedures) {
    SCOPED_TRACE(p.Name);
    const auto& entry = Config().Procedures.at(p.Name);
    EXPECT_EQ(entry.Description, p.Description);
    ASSERT_EQ(entry.Users.size(), 1u);
    EXPECT_EQ(entry.Users.at(p.ExecuteUser), 1u);  // the execute right
  }
  EXPECT_EQ(Config().Procedures.at("DeleteDB").Users.count("*"), 1u);
  EXPECT_EQ(Config().Procedures.at("ClearLog").Users.count("SUser"), 1u);

  // Again, with names in other letter case and changed settings: nothing is added or changed.
  Config().Users["SUser"].Description = "Changed";
  // The entry is copied to the lower-case key before the old key is erased, so the count stays at
  // 13. A comparison that minded letter case would add "GetDateTime" again and make it 14.
  Config().Procedures["getdatetime"] = Config().Procedures.at("GetDateTime");
  Config().Procedures.erase("GetDateTime");
  // Forgets the calls of the first registration, so that the list shows only what the second one
  // does.
  Config().Calls.clear();
  RegisterDefaultServerObjects(Engine(), TSkelderSettings{});
  EXPECT_TRUE(Config().Calls.empty());
  EXPECT_EQ(Config().Users.at("SUser").Description, "Changed");
  EXPECT_EQ(Config().Procedures.size(), static_cast<size_t>(kSkelderProcedureCount));
}

TEST_F(SkelderProcedures, GetDateTimeInAnyLetterCase) {
  for (const char* name : {"GetDateTime", "gEtDaTeTiMe", "GETDATETIME"}) {
    SCOPED_TRACE(name);
    TNORVEXParams params;
    // An input the procedure does not use: the count of 1 after the call shows that it was cleared
    // and not sent back.
    params.CreateParam(ftString, "Noise")->SetAsString("x");
    Call("SUser", name, params);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.GetParam(0)->Name(), "Result");
    EXPECT_EQ(params.GetParam(0)->DataType(), ftDateTime);
    // The difference is in days; times 86400 it is in seconds, so the two clock readings may lie
    // less than one second apart.
    EXPECT_LT(std::fabs(params.GetParam(0)->AsDateTime() - LocalDaysNow()) * 86400.0, 1.0);
  }
}

TEST_F(SkelderProcedures, ClearLogEmptiesTheLogOnly) {
  // The temporary stream closes at the end of the statement, so the six bytes of "backup" are on
  // disk before the call.
  std::ofstream(FDir / "skelder.lgb") << "backup";
  FLog.WriteServerLogText("line", "", "");
  TNORVEXParams params;
  Call("SUser", "ClearLog", params);
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetParam(0)->Name(), "Result");
  EXPECT_TRUE(params.GetParam(0)->AsBoolean());
  EXPECT_EQ(std::filesystem::file_size(FDir / "skelder.log"), 0u);
  EXPECT_EQ(std::filesystem::file_size(FDir / "skelder.lgb"), 6u);
}

TEST_F(SkelderProcedures, DeleteDBOnlyForAnAdministrator) {
  Config().Databases["Stock"] = {"Stock data", "/srv/stock", {}};
  struct Case {
    const char* name;
    const char* user;
    const char* dataName;
    bool result;
    bool stockKept;
  };
  // The cases share one "Stock" entry and run in order. The one that removes it must stay last,
  // because the others expect to find it still there.
  const Case cases[] = {
      {"a user that is no administrator", "SUser", "Stock", false, true},
      {"an unknown user", "Nobody", "Stock", false, true},
      {"an administrator and an unknown name", "Admino", "Unknown", true, true},
      {"an administrator in other letter case", "ADMINO", "sTOCK", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXParams params;
    params.CreateParam(ftString, "DataName")->SetAsString(c.dataName);
    Call(c.user, "DeleteDB", params);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.GetParam(0)->Name(), "Result");
    EXPECT_EQ(params.GetParam(0)->AsBoolean(), c.result);
    EXPECT_EQ(Config().Databases.count("Stock"), c.stockKept ? 1u : 0u);
  }

  // The check is made at each call: an administrator whose flag goes during the session is refused.
  Config().Databases["Stock"] = {"Stock data", "/srv/stock", {}};
  // "Stock" is put back first, since the last case removed it. Only the flag differs from the call
  // that was granted above.
  Config().Users.at("Admino").Admin = false;
  TNORVEXParams params;
  params.CreateParam(ftString, "DataName")->SetAsString("Stock");
  Call("Admino", "DeleteDB", params);
  EXPECT_FALSE(params.ParamByName("Result")->AsBoolean());
  EXPECT_EQ(Config().Databases.count("Stock"), 1u);
}

TEST_F(SkelderProcedures, EmptyNamesAndUnknownProceduresAnswerTheCallersParameters) {
  struct Case {
    const char* procedure;
    const char* dataName;
  };
  // The empty name makes DoDeleteDB return before it clears anything, and the other two names
  // match no handler. "Backups" would reach DoBackup if only the beginning of a name were
  // compared.
  for (const Case& c : {Case{"DeleteDB", ""}, Case{"NoSuchProcedure", "Stock"}, Case{"Backups", "Stock"}}) {
    SCOPED_TRACE(c.procedure);
    TNORVEXParams params;
    params.CreateParam(ftString, "DataName")->SetAsString(c.dataName);
    params.CreateParam(ftInteger, "Other")->SetAsInteger(42);
    Call("Admino", c.procedure, params);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.GetParam(0)->Name(), "DataName");
    EXPECT_EQ(params.GetParam(0)->AsString(), c.dataName);
    EXPECT_EQ(params.GetParam(1)->AsInteger(), 42);
  }
}

TEST_F(SkelderProcedures, MissingInputIsTheParameterError) {
  TNORVEXParams params;
  // The caller is an administrator, so the exception comes from the absent "DataName" and not from
  // a missing right.
  EXPECT_THROW(Call("Admino", "DeleteDB", params), std::exception);
}

}  // namespace
}  // namespace norvex
