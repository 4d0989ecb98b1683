/*
 * Converts a log entry into a fixed-size record and back. Writer and reader use the same absolute
 * offsets, so a change to one field's width or place must be made in both functions. The client's
 * unique ID is lost in the round trip, and the request name is derived while writing, not taken
 * from the entry.
 */
#include "engine/storage/server_log.h"

#include "engine/foundation/bytes.h"
#include "engine/storage/request_codes.h"

namespace norvex {

TNORVEXLogRecord MakeLogRecord(const TNORVEXLogEntry& entry) {
  TNORVEXLogRecord record;
  uint8_t* p = record.Bytes.data();
  PutF64(p + 0, entry.DateTime);
  PutU8(p + 8, entry.Category);
  PutU8(p + 9, entry.EventType);
  // The field takes one length byte plus 255 characters, 10 + 1 + 255 = 266, which is where the
  // server version starts.
  PutShortText(p + 10, entry.Text, 255);
  PutI64(p + 266, entry.ServerVersion);
  PutI64(p + 274, entry.ClientVersion);
  PutShortText(p + 282, entry.ClientAddress, 60);
  PutU8(p + 343, entry.ClientEncrypted ? 1 : 0);
  PutShortText(p + 344, entry.ClientUser, 30);
  PutU16(p + 375, entry.ClientRequest);
  PutShortText(p + 377, TranslateRequestConstant(entry.ClientRequest), 30);
  PutU32(p + 408, entry.ClientThread);
  PutU32(p + 412, entry.ClientSession);
  return record;
}

TNORVEXLogEntry ReadLogRecord(const TNORVEXLogRecord& record, std::string* requestName) {
  const uint8_t* p = record.Bytes.data();
  TNORVEXLogEntry entry;
  entry.DateTime = GetF64(p + 0);
  entry.Category = static_cast<TLogCategory>(GetU8(p + 8));
  entry.EventType = static_cast<TLogEventType>(GetU8(p + 9));
  entry.Text = GetShortText(p + 10, 255);
  entry.ServerVersion = GetI64(p + 266);
  entry.ClientVersion = GetI64(p + 274);
  entry.ClientAddress = GetShortText(p + 282, 60);
  entry.ClientEncrypted = GetU8(p + 343) != 0;
  entry.ClientUser = GetShortText(p + 344, 30);
  entry.ClientRequest = GetU16(p + 375);
  // Returns the stored name as it is, without translating the code again.
  if (requestName != nullptr) *requestName = GetShortText(p + 377, 30);
  entry.ClientThread = GetU32(p + 408);
  entry.ClientSession = GetU32(p + 412);
  return entry;
}

}  // namespace norvex
