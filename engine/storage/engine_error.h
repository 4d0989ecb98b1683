#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/exceptions.h"
#include "engine/storage/error_texts.h"

namespace norvex {

// The exception that carries an engine error out of the engine: its code, the context recorded with it and
// the message "NORVEX Engine Error # <code> <text>". It is a database error (and so an Exception), which the
// programs' error traps catch; handlers that treat engine errors apart must test for this class first.
// Exceptions that are not engine errors reach a peer as 11279 with their message (the server's error reply);
// a local caller's ConvertExceptionToCode answers 11047 for them.
class ENORVEXEngineError : public EDatabaseError {
 public:
  // Takes the code's text from GetErrorString and copies the context values.
  explicit ENORVEXEngineError(uint16_t code, const TNORVEXErrorContext& context = TNORVEXErrorContext());

  uint16_t FErrorCode;
  std::string FErrorRemoteName;
  std::string FErrorUserName;
  std::string FErrorDatabaseName;
  std::string FErrorTableName;
  std::string FErrorFieldName;
  std::string FErrorIndexName;
  std::string FErrorMessage;  // the context message (for example a parser's), not the exception's message
  std::string FErrorProcedureName;
  std::string FErrorEventName;
  int32_t FErrorLine;
  int32_t FErrorColumn;
  uint32_t FOSErrorCode;
  uint32_t FSocketErrorCode;
};

// The code carried by an engine error; 11047 for any other exception. For local callers: a server answers a
// peer with 11279 for an exception that is not an engine error.
uint16_t ConvertExceptionToCode(const std::exception& e);

// The same for an exception of any type (for a catch (...) handler:
// ConvertExceptionToCode(std::current_exception())).
uint16_t ConvertExceptionToCode(const std::exception_ptr& e);

// The context a raised error carries, named member by member at the call, so that no value can land in
// another's place: RaiseError(NORVEX_KEYVIOL, {.TableName = table, .IndexName = index}). What a caller does
// not have it leaves out (empty texts, zeros).
struct TNORVEXErrorDetails {
  std::string_view RemoteName = {};  // address or name of the database server
  std::string_view UserName = {};
  std::string_view DatabaseName = {};
  std::string_view TableName = {};
  std::string_view FieldName = {};
  std::string_view IndexName = {};
  std::string_view Message = {};
  std::string_view ProcedureName = {};
  std::string_view EventName = {};
  // The engine code of the operating-system failure behind the error when the caller knows it (a server's
  // reply carries one); 0 takes the calling thread's pending number.
  uint32_t OSErrorNumber = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t SessionID = 0;
};

// The last-error context of the engine and the record-and-raise sequence. The engine manager owns one.
//
// The pending operating-system and socket numbers are kept per thread: the failing layer leaves them on its
// own thread just before that thread raises, so a failure on one thread never shows up in another thread's
// error. They belong to the thread, not to an instance (there is one engine manager per process).
class TNORVEXErrorState {
 public:
  TNORVEXErrorState() = default;
  TNORVEXErrorState(const TNORVEXErrorState&) = delete;
  TNORVEXErrorState& operator=(const TNORVEXErrorState&) = delete;

  // Records the error with the calling thread's pending OS and socket numbers (which become 0) and raises it
  // as an ENORVEXEngineError. The exception copies the context while the error section is held, so two
  // threads raising at once each get their own context. The details may be views of the recorded texts.
  [[noreturn]] void RaiseError(uint16_t code, const TNORVEXErrorDetails& details = {});

  // Sets the calling thread's pending OS number to the engine code of its last native error and returns that
  // code; the file layer returns it negated.
  int32_t OSError();

  // Leaves a socket error number for the calling thread's next raised error.
  void SetSocketErrorNumber(uint32_t number);

  // The calling thread's pending numbers (0 when none).
  uint32_t PendingOSErrorNumber() const;
  uint32_t PendingSocketErrorNumber() const;

  // Stores every value as the recorded error. Call with the error section held.
  void AssignErrorContexts(uint16_t code, uint32_t osErrorNumber, uint32_t socketErrorNumber,
                           std::string_view remoteName, std::string_view userName,
                           std::string_view databaseName, std::string_view tableName,
                           std::string_view fieldName, std::string_view indexName, std::string_view message,
                           std::string_view procedureName, std::string_view eventName, int32_t line,
                           int32_t column, int32_t sessionID);

  // Sets the recorded code, numbers, line and column to 0 and the texts to empty; the session ID stays. Call
  // with the error section held.
  void ClearErrorContexts();

  void LockErrorInformation() { FErrorSection.lock(); }
  void UnlockErrorInformation() { FErrorSection.unlock(); }

  // The recorded error. Read it with the error section held, or while no other thread raises.
  const TNORVEXErrorContext& LastError() const { return FLastError; }

  // The code's text filled from the recorded error (read without the section, as LastError).
  std::string GetErrorString(uint16_t code) const;
  void GetErrorString(uint16_t code, char* buffer) const;

 private:
  std::recursive_mutex FErrorSection;
  TNORVEXErrorContext FLastError;
};

}  // namespace norvex
