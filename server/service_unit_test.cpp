/*
 * Checks the quoting of words and the finished unit text purely as strings, without writing a file
 * or calling systemd.
 */
#include "server/service_unit.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex {
namespace {

TEST(ServiceUnit, WordsAreQuotedForSystemd) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  // The cases are a plain path, a space that needs only the quotes, a percent sign that is
  // doubled, and quotes and a backslash that each get a backslash in front.
  const Case cases[] = {{"/opt/skelder", "\"/opt/skelder\""},
                        {"/opt/a b/skelder", "\"/opt/a b/skelder\""},
                        {"/opt/100%/skelder", "\"/opt/100%%/skelder\""},
                        {"/opt/\"q\"/s\\k", "\"/opt/\\\"q\\\"/s\\\\k\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuoteUnitWord(c.text), c.quoted);
  }
}

TEST(ServiceUnit, SystemUnitRunsAsTheOwner) {
  TServiceUnit unit;
  unit.ServiceName = "SKELDER";
  unit.DisplayName = "Kestrane Database Server";
  unit.ProgramFile = "/srv/50% off/skelder";
  unit.CorvessaRoot = "/srv/root";
  const std::string user = ServiceUnitText(unit);
  // The newlines at both ends tie the match to a whole line, so extra text on it would fail the
  // test.
  EXPECT_NE(user.find("\nExecStart=\"/srv/50%% off/skelder\" /SERVICE\n"), std::string::npos) << user;
  EXPECT_NE(user.find("\nEnvironment=\"CORVESSA_ROOT=/srv/root\"\n"), std::string::npos);
  EXPECT_NE(user.find("\nNoNewPrivileges=yes\n"), std::string::npos);
  // SystemUnit is still false here, so no account may be named anywhere in the text.
  EXPECT_EQ(user.find("User="), std::string::npos);
  EXPECT_NE(user.find("WantedBy=default.target"), std::string::npos);

  unit.SystemUnit = true;
  unit.User = "skel";
  unit.Group = "staff";
  const std::string system = ServiceUnitText(unit);
  EXPECT_NE(system.find("\nUser=skel\nGroup=staff\n"), std::string::npos);
  EXPECT_NE(system.find("WantedBy=multi-user.target"), std::string::npos);
}

}  // namespace
}  // namespace norvex
