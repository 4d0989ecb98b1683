#include "engine/storage/engine_error.h"

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_errors.h"

namespace norvex {

namespace {

thread_local uint32_t tPendingOSErrorNumber = 0;
thread_local uint32_t tPendingSocketErrorNumber = 0;

}  // namespace

ENORVEXEngineError::ENORVEXEngineError(uint16_t code, const TNORVEXErrorContext& context)
    : FErrorCode(code),
      FErrorRemoteName(context.FLastErrorRemoteName),
      FErrorUserName(context.FLastErrorUserName),
      FErrorDatabaseName(context.FLastErrorDatabaseName),
      FErrorTableName(context.FLastErrorTableName),
      FErrorFieldName(context.FLastErrorFieldName),
      FErrorIndexName(context.FLastErrorIndexName),
      FErrorMessage(context.FLastErrorMessage),
      FErrorProcedureName(context.FLastErrorProcedureName),
      FErrorEventName(context.FLastErrorEventName),
      FErrorLine(context.FLastErrorLine),
      FErrorColumn(context.FLastErrorColumn),
      FOSErrorCode(context.FLastOSErrorNumber),
      FSocketErrorCode(context.FLastSocketErrorNumber),
      FExceptionMessage("NORVEX Engine Error # " + std::to_string(code) + " " +
                        norvex::GetErrorString(code, context)) {}

uint16_t ConvertExceptionToCode(const std::exception& e) {
  if (const auto* engineError = dynamic_cast<const ENORVEXEngineError*>(&e)) return engineError->FErrorCode;
  return NORVEX_OSUNKNOWN;
}

uint16_t ConvertExceptionToCode(const std::exception_ptr& e) {
  if (!e) return NORVEX_OSUNKNOWN;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ConvertExceptionToCode(ex);
  } catch (...) {
    return NORVEX_OSUNKNOWN;
  }
}

void TNORVEXErrorState::RaiseError(uint16_t code, std::string_view remoteName, std::string_view userName,
                                   std::string_view databaseName, std::string_view tableName,
                                   std::string_view fieldName, std::string_view indexName,
                                   std::string_view message, std::string_view procedureName,
                                   std::string_view eventName, int32_t line, int32_t column,
                                   int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(FErrorSection);
  ClearErrorContexts();
  AssignErrorContexts(code, tPendingOSErrorNumber, tPendingSocketErrorNumber, remoteName, userName,
                      databaseName, tableName, fieldName, indexName, message, procedureName, eventName, line,
                      column, sessionID);
  tPendingOSErrorNumber = 0;
  tPendingSocketErrorNumber = 0;
  throw ENORVEXEngineError(code, FLastError);
}

int32_t TNORVEXErrorState::OSError() {
  tPendingOSErrorNumber = OSLastNativeError();
  return static_cast<int32_t>(tPendingOSErrorNumber);
}

void TNORVEXErrorState::SetSocketErrorNumber(uint32_t number) { tPendingSocketErrorNumber = number; }

uint32_t TNORVEXErrorState::PendingOSErrorNumber() const { return tPendingOSErrorNumber; }

uint32_t TNORVEXErrorState::PendingSocketErrorNumber() const { return tPendingSocketErrorNumber; }

void TNORVEXErrorState::AssignErrorContexts(uint16_t code, uint32_t osErrorNumber, uint32_t socketErrorNumber,
                                            std::string_view remoteName, std::string_view userName,
                                            std::string_view databaseName, std::string_view tableName,
                                            std::string_view fieldName, std::string_view indexName,
                                            std::string_view message, std::string_view procedureName,
                                            std::string_view eventName, int32_t line, int32_t column,
                                            int32_t sessionID) {
  FLastError.FLastErrorNumber = code;
  FLastError.FLastOSErrorNumber = osErrorNumber;
  FLastError.FLastSocketErrorNumber = socketErrorNumber;
  FLastError.FLastErrorRemoteName = remoteName;
  FLastError.FLastErrorUserName = userName;
  FLastError.FLastErrorDatabaseName = databaseName;
  FLastError.FLastErrorTableName = tableName;
  FLastError.FLastErrorFieldName = fieldName;
  FLastError.FLastErrorIndexName = indexName;
  FLastError.FLastErrorMessage = message;
  FLastError.FLastErrorProcedureName = procedureName;
  FLastError.FLastErrorEventName = eventName;
  FLastError.FLastErrorLine = line;
  FLastError.FLastErrorColumn = column;
  FLastError.FLastErrorSessionID = sessionID;
}

void TNORVEXErrorState::ClearErrorContexts() {
  const int32_t sessionID = FLastError.FLastErrorSessionID;
  FLastError = TNORVEXErrorContext();
  FLastError.FLastErrorSessionID = sessionID;
}

std::string TNORVEXErrorState::GetErrorString(uint16_t code) const {
  return norvex::GetErrorString(code, FLastError);
}

void TNORVEXErrorState::GetErrorString(uint16_t code, char* buffer) const {
  norvex::GetErrorString(code, FLastError, buffer);
}

}  // namespace norvex
