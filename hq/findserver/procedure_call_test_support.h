#pragma once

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

}  // namespace test
}  // namespace norvex
