/*
 * Checks the comment and version texts on their own, then follows records from log entry to table
 * row to the bytes of the saved file. Dates come from one helper that encodes fixed parts, so the
 * expected texts do not depend on the clock. The saving and folder tests write or look inside a
 * temporary test folder, and the fallback case also points the environment there.
 */
#include "maintenance/tarnock/core/server_log_page.h"

#include <gtest/gtest.h>

#include "engine/components/runtime.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_arith.h"
#include "maintenance/tarnock/core/tarnock_test_support.h"

namespace norvex {
namespace {

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value: a bad
// date is reported, yet the test goes on with it.
double Moment(int year, int month, int day, int hour, int minute, int second) {
  int32_t date = 0;
  int32_t time = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, 0, time));
  return DateTimeToFloat({date, time});
}

TEST(ServerLogComment, EveryEventType) {
  const std::string client = "Client Version: 4.45";
  const std::string server = "Server Version: 1.23";
  struct Case {
    TLogEventType type;
    std::string comment;
  };
  const Case cases[] = {
      {leNone, " Request: RequestOpenTable\r Client Version: 4.45"},
      {leServerStart, server},
      {leServerStop, server},
      {leConnect, client},
      {leReconnect, client},
      {leDisconnect, client},
      {leLogin, client},
      {leLogout, client},
      {leDeadSession, ""},
      {leNoSession, client},
      {leAddressBlock, client},
      {leMaxConnect, client},
      {leInvalidLogin, client},
      {leLoginDenied, client},
      {leConfiguration, server},
      {leScheduledEvent, server},
      {leEncryptionMismatch, server},
      {leVersionMismatch, server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TNORVEXLogEntry entry;
    entry.EventType = c.type;
    // The two versions differ so that taking the wrong one shows: 44500 gives "4.45", while 12345
    // is 1.2345 and gives "1.23".
    entry.ClientVersion = 44500;
    entry.ServerVersion = 12345;
    EXPECT_EQ(ServerLogComment(entry, "RequestOpenTable"), c.comment);
  }
}

TEST(ServerLogComment, LongRequestNamesAndVersions) {
  TNORVEXLogEntry entry;
  // The version is cut off before it is reached: 10 characters of " Request: " and 30 of the 45
  // letters make 40, and "\r Client V" fills the last 10.
  entry.ClientVersion = 5;
  // " Request: " and the name together keep 40 characters; the field keeps 50.
  const std::string comment = ServerLogComment(entry, std::string(45, 'R'));
  EXPECT_EQ(comment, " Request: " + std::string(30, 'R') + "\r Client V");
  struct Case {
    int64_t version;
    const char* text;
  };
  // Halves round away from zero: 50 is 0.005 and gives "0.01", -150 is -0.015 and gives "-0.02".
  const Case cases[] = {{0, "0.00"},     {5, "0.00"},     {50, "0.01"},
                        {44500, "4.45"}, {10000, "1.00"}, {-150, "-0.02"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(VersionText(c.version), c.text);
  }
}

TEST(ServerLogPage, SavedFileBytes) {
  // Declared before the page, so the page and its table are destroyed while the runtime still
  // exists.
  TNORVEXRuntime runtime;
  TServerLogPage page;
  page.Table();
  EXPECT_FALSE(page.CanSave());
  TNORVEXLogEntry connected;
  connected.DateTime = Moment(2024, 1, 5, 14, 3, 9);
  connected.EventType = leLogin;
  connected.Text = "Login by Jos\xE9";  // Windows-1252
  connected.ClientUser = "SUser";
  connected.ClientAddress = "192.168.100.200-and-a-longer-address-text";
  connected.ClientEncrypted = true;
  connected.ClientThread = 7;
  connected.ClientSession = 12;
  TNORVEXLogEntry disconnected = connected;
  // Midnight is chosen because such a moment is written as the date alone.
  disconnected.DateTime = Moment(2024, 1, 6, 0, 0, 0);
  disconnected.EventType = leDisconnect;
  // CR, LF and TAB each become one blank, so the saved text has two blanks after "OPTIMIZE" and
  // one before "end".
  disconnected.Text = "Error [OPTIMIZE\r\nNOBACKUP]\tend";
  disconnected.ClientAddress = "10.0.0.1";
  disconnected.ClientEncrypted = false;
  page.AppendRecord(MakeLogRecord(connected));
  page.AppendRecord(MakeLogRecord(disconnected));
  ASSERT_TRUE(page.CanSave());
  // Login and disconnect both show the client's version, here the default 0, so the check holds
  // whichever row is current.
  EXPECT_EQ(page.Table().FieldByName("Comment")->AsString(), "Client Version: 0.00");

  test::TTarnockFolder folder;
  std::string error;
  ASSERT_TRUE(page.SaveToFile(folder / "log.txt", error)) << error;
  // Written by hand: TAB between the seven columns, CR LF after each row, the address cut to 20 characters,
  // the text in Windows-1252, the disconnected row's "Encrypted" empty, no comment.
  const std::string expected =
      "1/5/2024 2:03:09 PM\tLogin by Jos\xE9\tSUser\t192.168.100.200-and-\t7\tYes\t12\r\n"
      "1/6/2024\tError [OPTIMIZE  NOBACKUP] end\tSUser\t10.0.0.1\t7\t\t12\r\n";
  EXPECT_EQ(test::ReadFileBytes(folder / "log.txt"), expected);
  EXPECT_FALSE(page.SaveToFile(folder / "missing/log.txt", error));
  EXPECT_EQ(error, "No such file or directory");
}

TEST(ServerLogPage, ProposedNameAndFolder) {
  // The 59 seconds are dropped, not rounded up to 0906.
  EXPECT_EQ(TServerLogPage::ProposedFileName(Moment(2024, 3, 7, 9, 5, 59)), "ServerLog 2024-0307 0905.txt");
  test::TTarnockFolder folder;
  EXPECT_EQ(TServerLogPage::ProposedFolder(folder.Path().string()), folder.Path().string());
  // A folder that cannot be written falls back to the documents folder.
  test::TScopedEnvironment home("HOME", folder.Path().string());
  test::TScopedEnvironment documents("XDG_DOCUMENTS_DIR", folder / "Documents");
  // Only the unusable folder is ruled out; the exact fallback path is left open.
  EXPECT_NE(TServerLogPage::ProposedFolder(folder / "missing"), folder / "missing");
}

}  // namespace
}  // namespace norvex
