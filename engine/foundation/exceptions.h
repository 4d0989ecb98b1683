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

}  // namespace norvex
