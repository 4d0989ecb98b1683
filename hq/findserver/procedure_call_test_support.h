#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace norvex {

class TNORVEXSession;

namespace test {

// Calls a server procedure on an active session with string inputs and gives its "Result" as text. The
// session's remote parameters and remote procedure call are needed here; until the client has them this
// raises, and the tests that register applications on a real server stay disabled.
inline std::string CallProcedure(TNORVEXSession& /*session*/, const std::string& procedure,
                                 const std::map<std::string, std::string>& /*inputs*/) {
  throw std::runtime_error("The client cannot call the server procedure " + procedure);
}

}  // namespace test
}  // namespace norvex
