/*
 * Checks the splitting and joining of CR LF texts, and the SQL and closing message of each kind of
 * table maintenance. Both tests walk a table of cases.
 */
#include "maintenance/tarnock/core/text_lines.h"

#include <gtest/gtest.h>

#include "maintenance/tarnock/core/maintenance_page.h"

namespace norvex {
namespace {

TEST(AnswerLines, SplitAndJoin) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // Only the pair CR LF ends a line, so a lone LF stays inside its line, and an empty line between
  // two ends is kept.
  const Case cases[] = {
      {"", {}},
      {"Staff\r\n", {"Staff"}},
      {"Staff\r\nStore\r\n", {"Staff", "Store"}},
      {"Staff\r\nStore", {"Staff", "Store"}},
      {"\r\n", {""}},
      {"a\nb\r\n", {"a\nb"}},
      {"Corvessa HQ\tZUL\r\n\r\n", {"Corvessa HQ\tZUL", ""}},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control characters, so the trace stays on one line.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(SplitAnswerLines(c.text), c.lines);
  }
  EXPECT_EQ(JoinAnswerLines({"Staff", "Store"}), "Staff\r\nStore\r\n");
  EXPECT_EQ(JoinAnswerLines({}), "");
}

TEST(MaintenanceStatements, TextsByKind) {
  struct Case {
    TMaintenanceKind kind;
    const char* table;
    const char* statement;
    const char* done;
  };
  // A quote inside a table name is doubled within the quoted name: Say "Hi" becomes "Say ""Hi""".
  const Case cases[] = {
      {TMaintenanceKind::Optimize, "Store", "OPTIMIZE TABLE IF EXISTS \"Store\"\nNOBACKUP",
       "Data was Optimzed"},
      {TMaintenanceKind::Verify, "Store Items", "VERIFY TABLE IF EXISTS \"Store Items\"",
       "Data was verified"},
      {TMaintenanceKind::Repair, "Say \"Hi\"", "REPAIR TABLE IF EXISTS \"Say \"\"Hi\"\"\"\nFORCEINDEXREBUILD",
       "Data was repaired if needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(MaintenanceStatement(c.kind, c.table), c.statement);
    EXPECT_EQ(MaintenanceDoneMessage(c.kind), c.done);
  }
}

}  // namespace
}  // namespace norvex
