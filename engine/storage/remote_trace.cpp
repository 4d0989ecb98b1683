/*
 * Turns one event of a remote session into a flat trace record, copying the connection's details
 * and filling the request or the reply fields by event type.
 */
#include "engine/storage/remote_trace.h"

#include "engine/storage/error_texts.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

// substr clamps its count, so a shorter text passes whole, while one of 300 bytes keeps its first
// 255.
std::string Short(std::string_view text) { return std::string(text.substr(0, 255)); }

}  // namespace

TNORVEXTraceRecord MakeTraceRecord(const TNORVEXTraceConnection& connection, TTraceEventType type,
                                   uint16_t code, int32_t size, uint32_t elapsedMs, double dateTime) {
  TNORVEXTraceRecord record;
  record.DateTime = dateTime;
  record.EventType = type;
  record.ElapsedTime = elapsedMs;
  record.RemoteEncryption = connection.Encrypted;
  record.RemoteCompression = connection.Compression;
  record.RemoteHost = Short(connection.Host);
  record.RemoteAddress = Short(connection.Address);
  record.RemotePort = connection.Port;
  record.RemoteService = Short(connection.Service);
  record.RemoteUser = Short(connection.UserName);
  // At most one of the two groups is filled; the other keeps its zero and empty defaults.
  // Connection events leave both that way and ignore code and size.
  if (type == teRequest) {
    record.RemoteRequestID = code;
    record.RemoteRequestName = Short(TranslateRequestConstant(code));
    record.RemoteRequestSize = size;
  } else if (type == teReply) {
    record.RemoteReplyResultID = code;
    record.RemoteReplyResultName = Short(TranslateErrorConstant(code));
    record.RemoteReplySize = size;
  }
  return record;
}

}  // namespace norvex
