#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {

// A binary or text template that cannot be read or written. A binary stream reports the byte offset where it
// went wrong; a text reports its line and column (from 1). Offset, line and column are -1 where they do not
// apply.
class EReportStreamError : public Exception {
 public:
  EReportStreamError(const std::string& message, int64_t offset)
      : Exception(message + " at offset " + std::to_string(offset)), FOffset(offset) {}
  EReportStreamError(const std::string& message, int line, int column)
      : Exception(message + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
        FLine(line),
        FColumn(column) {}
  explicit EReportStreamError(const std::string& message) : Exception(message) {}

  int64_t Offset() const { return FOffset; }
  int Line() const { return FLine; }
  int Column() const { return FColumn; }

 private:
  int64_t FOffset = -1;
  int FLine = -1;
  int FColumn = -1;
};

// A report expression that cannot be compiled or run.
class EReportError : public Exception {
 public:
  explicit EReportError(const std::string& message) : Exception(message) {}
};

// A fault in the text of an expression or of report code, found at a 1-based offset of that text.
class EReportSyntaxError : public EReportError {
 public:
  EReportSyntaxError(const std::string& message, size_t position)
      : EReportError(message + " at position " + std::to_string(position)), FBare(message), FPosition(position) {}

  const std::string& Bare() const { return FBare; }
  size_t Position() const { return FPosition; }

 private:
  std::string FBare;
  size_t FPosition;
};

}  // namespace norvex
