/*
 * Records an engine error in shared state and throws it as an exception that holds its own copy of
 * the values. A failing layer first leaves an operating-system or socket number in thread-local
 * variables; RaiseError, on that same thread, merges them with the caller's details through
 * MakeContext, stores the result in FLastError and throws. Catchers go the other way and reduce an
 * exception to a code with ConvertExceptionToCode. FLastError is shared between threads under
 * FErrorSection, while the pending numbers need no lock.
 */
#include "engine/storage/engine_error.h"

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_errors.h"

namespace norvex {

namespace {

// Set by OSError and spent by RaiseError; 0 means that nothing is pending.
thread_local uint32_t tPendingOSErrorNumber = 0;
thread_local uint32_t tPendingSocketErrorNumber = 0;

// The values as a context of their own. The texts are copied before the recorded context changes: a caller
// may pass views of the recorded texts themselves (raising again with what was recorded last).
TNORVEXErrorContext MakeContext(uint16_t code, uint32_t osErrorNumber, uint32_t socketErrorNumber,
                                const TNORVEXErrorDetails& d) {
  TNORVEXErrorContext c;
  c.FLastErrorNumber = code;
  c.FLastOSErrorNumber = osErrorNumber;
  c.FLastSocketErrorNumber = socketErrorNumber;
  c.FLastErrorRemoteName = d.RemoteName;
  c.FLastErrorUserName = d.UserName;
  c.FLastErrorDatabaseName = d.DatabaseName;
  c.FLastErrorTableName = d.TableName;
  c.FLastErrorFieldName = d.FieldName;
  c.FLastErrorIndexName = d.IndexName;
  c.FLastErrorMessage = d.Message;
  c.FLastErrorProcedureName = d.ProcedureName;
  c.FLastErrorEventName = d.EventName;
  c.FLastErrorLine = d.Line;
  c.FLastErrorColumn = d.Column;
  c.FLastErrorSessionID = d.SessionID;
  return c;
}

}  // namespace

// The message text is built once, from the context passed in, so what() stays the same when the
// recorded error changes later.
ENORVEXEngineError::ENORVEXEngineError(uint16_t code, const TNORVEXErrorContext& context)
    : EDatabaseError("NORVEX Engine Error # " + std::to_string(code) + " " + norvex::GetErrorString(code, context)),
      FErrorCode(code),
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
      FSocketErrorCode(context.FLastSocketErrorNumber) {}

uint16_t ConvertExceptionToCode(const std::exception& e) {
  // The pointer form of the cast yields null for another type instead of throwing, which leads to
  // the fallback code below.
  if (const auto* engineError = dynamic_cast<const ENORVEXEngineError*>(&e)) return engineError->FErrorCode;
  return NORVEX_OSUNKNOWN;
}

uint16_t ConvertExceptionToCode(const std::exception_ptr& e) {
  // Rethrowing a null exception pointer is undefined behaviour, so it is answered before the try.
  if (!e) return NORVEX_OSUNKNOWN;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ConvertExceptionToCode(ex);
  } catch (...) {
    // Reached by thrown values outside std::exception, such as an int.
    return NORVEX_OSUNKNOWN;
  }
}

void TNORVEXErrorState::RaiseError(uint16_t code, const TNORVEXErrorDetails& details) {
  std::lock_guard<std::recursive_mutex> guard(FErrorSection);
  // The pending number is only the fallback: with 11013 in the details and another number pending,
  // 11013 is recorded.
  const uint32_t osErrorNumber = details.OSErrorNumber != 0 ? details.OSErrorNumber : tPendingOSErrorNumber;
  TNORVEXErrorContext next = MakeContext(code, osErrorNumber, tPendingSocketErrorNumber, details);
  ClearErrorContexts();
  FLastError = std::move(next);
  // Both are reset even when the caller's own OS number was used; otherwise this thread's next,
  // unrelated error would carry them.
  tPendingOSErrorNumber = 0;
  tPendingSocketErrorNumber = 0;
  throw ENORVEXEngineError(code, FLastError);
}

int32_t TNORVEXErrorState::OSError() {
  // Call this right after the failing operation, since a later system call on the thread may
  // overwrite the native error. A number still pending is replaced.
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
  // OSErrorNumber is left out of the details because MakeContext takes that number from its own
  // parameter. The pending numbers are neither read nor spent here.
  FLastError = MakeContext(code, osErrorNumber, socketErrorNumber,
                           {.RemoteName = remoteName,
                            .UserName = userName,
                            .DatabaseName = databaseName,
                            .TableName = tableName,
                            .FieldName = fieldName,
                            .IndexName = indexName,
                            .Message = message,
                            .ProcedureName = procedureName,
                            .EventName = eventName,
                            .Line = line,
                            .Column = column,
                            .SessionID = sessionID});
}

void TNORVEXErrorState::ClearErrorContexts() {
  // The whole context is replaced below, so the ID has to be carried across separately.
  const int32_t sessionID = FLastError.FLastErrorSessionID;
  FLastError = TNORVEXErrorContext();
  FLastError.FLastErrorSessionID = sessionID;
}

std::string TNORVEXErrorState::GetErrorString(uint16_t code) const {
  // The code may differ from the recorded one; only the context values come from FLastError.
  return norvex::GetErrorString(code, FLastError);
}

void TNORVEXErrorState::GetErrorString(uint16_t code, char* buffer) const {
  norvex::GetErrorString(code, FLastError, buffer);
}

}  // namespace norvex
