/*
 * Checks the log record's byte layout against a buffer built by hand, then reads the record back.
 * The first test fills every field and overfills the texts to fix offsets and cutting; the second
 * fixes the length byte and the zero padding of a short text.
 */
#include "engine/storage/server_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace norvex {
namespace {

// The golden bytes of a record with every field set, built offset by offset from the record's layout.
TEST(ServerLogRecord, EveryFieldAtItsOffset) {
  TNORVEXLogEntry e;
  e.DateTime = 46000.75;
  e.Category = lcError;
  e.EventType = leVersionMismatch;
  // All three texts are longer than their fields (300 over 255, 70 over 60, 40 over 30), so an
  // uncut text would overwrite its neighbour and fail the comparison.
  e.Text = std::string(300, 'T');
  e.ServerVersion = 44500;
  e.ClientVersion = 40900;
  e.ClientUniqueID = "{unique}";
  e.ClientAddress = std::string(70, '9');
  e.ClientEncrypted = true;
  e.ClientUser = std::string(40, 'u');
  e.ClientRequest = 1310;
  e.ClientThread = 0x11223344;
  e.ClientSession = 4096;
  const TNORVEXLogRecord record = MakeLogRecord(e);

  uint8_t expected[416] = {};
  const double when = 46000.75;
  // Copies the host's own byte order, so the expected bytes are little-endian only on a
  // little-endian host.
  std::memcpy(expected + 0, &when, 8);
  expected[8] = 2;
  expected[9] = 17;
  expected[10] = 255;
  std::memset(expected + 11, 'T', 255);
  const int64_t server = 44500;
  const int64_t client = 40900;
  std::memcpy(expected + 266, &server, 8);
  std::memcpy(expected + 274, &client, 8);
  expected[282] = 60;
  std::memset(expected + 283, '9', 60);
  expected[343] = 1;
  expected[344] = 30;
  std::memset(expected + 345, 'u', 30);
  // 1310 is 0x051E, so the low byte 0x1E comes first and 0x05 second.
  expected[375] = 1310 & 0xFF;
  expected[376] = 1310 >> 8;
  const std::string name = "REQUEST_READABSOLUTERECORDBLOC";  // 31 characters cut to 30
  expected[377] = 30;
  std::memcpy(expected + 378, name.data(), 30);
  const uint32_t thread = 0x11223344;
  const uint32_t session = 4096;
  std::memcpy(expected + 408, &thread, 4);
  std::memcpy(expected + 412, &session, 4);
  EXPECT_EQ(0, std::memcmp(record.Bytes.data(), expected, 416));

  std::string requestName;
  const TNORVEXLogEntry back = ReadLogRecord(record, &requestName);
  EXPECT_EQ(back.DateTime, e.DateTime);
  EXPECT_EQ(back.Category, lcError);
  EXPECT_EQ(back.EventType, leVersionMismatch);
  EXPECT_EQ(back.Text, std::string(255, 'T'));
  EXPECT_EQ(back.ClientAddress, std::string(60, '9'));
  EXPECT_EQ(back.ClientUser, std::string(30, 'u'));
  EXPECT_TRUE(back.ClientUniqueID.empty());
  EXPECT_EQ(requestName, name);
  EXPECT_EQ(back.ClientThread, thread);
  EXPECT_EQ(back.ClientSession, session);
}

TEST(ServerLogRecord, ShortTextsLeaveZeros) {
  TNORVEXLogEntry e;
  e.Text = "Connection closed";
  e.ClientRequest = 0;
  const TNORVEXLogRecord record = MakeLogRecord(e);
  EXPECT_EQ(record.Bytes[10], 17);
  // The text ends at byte 27, so 28 to 265 must be zero.
  for (size_t i = 11 + 17; i < 266; ++i) ASSERT_EQ(record.Bytes[i], 0) << i;
  std::string requestName;
  ReadLogRecord(record, &requestName);
  // Code 0 is a real request with a name of its own, not an empty value.
  EXPECT_EQ(requestName, "REQUEST_CONNECTPARAMS");
}

}  // namespace
}  // namespace norvex
