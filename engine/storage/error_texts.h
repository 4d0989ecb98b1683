#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// The context recorded with the last raised engine error. The engine manager keeps one under its error
// section; the message texts are filled from it and every engine exception carries a copy of it.
struct TNORVEXErrorContext {
  uint16_t FLastErrorNumber = 0;
  uint32_t FLastOSErrorNumber = 0;      // engine code of the operating-system failure behind the error
  uint32_t FLastSocketErrorNumber = 0;  // socket error number behind the error
  std::string FLastErrorRemoteName;     // address or name of the database server
  std::string FLastErrorUserName;
  std::string FLastErrorDatabaseName;
  std::string FLastErrorTableName;
  std::string FLastErrorFieldName;
  std::string FLastErrorIndexName;
  std::string FLastErrorMessage;
  std::string FLastErrorProcedureName;
  std::string FLastErrorEventName;
  int32_t FLastErrorLine = 0;
  int32_t FLastErrorColumn = 0;
  int32_t FLastErrorSessionID = 0;
};

// Longest message text; callers that take the text into a buffer supply this many bytes plus the terminator.
constexpr size_t NORVEX_MAX_ERROR_TEXT = 254;

// The message text of an engine error code with its placeholders filled from the context (each code takes its
// own context values in a fixed order; numbers print as unsigned decimals), cut at 254 characters. A code the
// engine does not know, and 11284, give "An unknown error occurred"; code 0 gives an empty text.
std::string GetErrorString(uint16_t code, const TNORVEXErrorContext& context);

// The same text written into a caller's buffer of at least NORVEX_MAX_ERROR_TEXT + 1 bytes, zero-terminated.
void GetErrorString(uint16_t code, const TNORVEXErrorContext& context, char* buffer);

// The constant name of an engine error code ("NORVEX_KEYVIOL" for 9729), or an empty text for a code without
// one.
std::string TranslateErrorConstant(uint16_t code);

}  // namespace norvex
