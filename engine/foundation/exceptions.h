#pragma once

#include <stdexcept>
#include <string>

namespace norvex {

// A general (non-engine) error: raised where the engine reports misuse or a platform failure that is not an
// engine error code. A peer sees these as the unknown-error code.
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

}  // namespace norvex
