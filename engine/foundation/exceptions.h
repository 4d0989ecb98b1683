#pragma once

#include <stdexcept>
#include <string>

namespace norvex {

// A general (non-engine) error: raised where the engine reports misuse or a platform failure that is not an
// engine error code. A server sends these to its peer as 11279 (NORVEX_REMOTEUNKNOWN) with their message;
// a local caller converting one to a code gets 11047. Engine errors (ENORVEXEngineError) derive
// from it too, through EDatabaseError: code that tells them apart tests for the engine error first.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// Raised by the text parsers of the conversion routines; carries only its message. Callers that merely test a
// text catch it and answer false.
class EConvertError : public Exception {
 public:
  explicit EConvertError(const std::string& message) : Exception(message) {}
};

// The invalid floating-point operation: a float or currency result that leaves the 64-bit range, a value
// truncated into an integer it does not fit, an infinite or undefined result from finite operands. Computations
// check for these explicitly before they happen (floating-point traps are masked and an out-of-range conversion
// is undefined in C++) and raise this instead.
class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};

// A database error of the data-access layer ("Invalid field size", "Parameter 'x' not found"); the programs'
// error traps catch it, and every engine error is one.
class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(const std::string& message) : Exception(message) {}
};

// The silent abort: ends an operation the user chose to stop. Error sinks show nothing for it.
class EAbort : public Exception {
 public:
  explicit EAbort(const std::string& message = "Operation aborted") : Exception(message) {}
};

}  // namespace norvex
