#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/components/params.h"
#include "engine/components/session.h"

namespace norvex {
namespace test {

// Calls a server procedure on an active session with string inputs and gives its "Result" as text.
inline std::string CallProcedure(TNORVEXSession& session, const std::string& procedure,
                                 const std::map<std::string, std::string>& inputs) {
  session.RemoteParams().Clear();
  for (const auto& [name, value] : inputs) session.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
  session.CallRemoteProcedure(procedure);
  TNORVEXParam* result = session.RemoteParams().FindParam("Result");
  return result != nullptr ? result->AsString() : std::string();
}

// "RegApp" of the head office "ZUL" as the data creator sends it: the root as a "c:\" folder, which the server
// maps below its own root, and the sub-folders relative to it. The server answers "1".
inline void RegisterHeadOffice(TNORVEXSession& session) {
  EXPECT_EQ(CallProcedure(session, "RegApp",
                          {{"Code", "ZUL"},
                           {"Description", "Corvessa HQ"},
                           {"Root Directory", "c:\\Corvessa"},
                           {"System Data Directory", "System"},
                           {"Backup Directory", "Backup"},
                           {"Sample Data Directory", ""}}),
            "1");
}

}  // namespace test
}  // namespace norvex
