#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/report/template_model.h"

namespace norvex {

// The binary object stream of a template, little-endian:
//   "CRT1", then the root object.
//   object:   class name and object name as short strings (a length byte, then the bytes), the properties,
//             a 0 byte, the children (objects), a 0 byte.
//   property: its name as a short string, a tag byte (TReportValueKind), the value.
//   values:   1 a 64-bit integer; 2 a double; 3 and 9 a 32-bit length and the bytes; 4 a short string;
//             5 and 6 nothing; 7 short strings ended by an empty one; 8 values, each with its tag, ended by
//             tag 0.
// A stored template is the stream followed by one byte 0.
//
// The reader trusts nothing it reads: every length and count is checked against the bytes that are left and
// against the limits below before it is used, and whatever does not fit raises EReportStreamError with the
// offset of the fault. The writer refuses what the reader would refuse.
struct TReportStreamLimits {
  static constexpr size_t MaxTemplateBytes = 64u << 20;
  static constexpr int MaxNesting = 32;  // objects and lists inside one another, the root being level 1
  static constexpr size_t MaxValueBytes = 16u << 20;  // one string or bytes value
  static constexpr size_t MaxProperties = 4096;       // per object
};

inline constexpr char ReportStreamSignature[] = "CRT1";

// Reads a stream with or without its end byte; any other byte after the root object is an error.
std::unique_ptr<TReportObject> ReadObjectBinary(std::string_view bytes);
// Writes the stream without the end byte.
std::string WriteObjectBinary(const TReportObject& root);

// Conversions between the binary stream and the text form. ObjectBinaryToText takes the stream with or without
// its end byte; ObjectTextToBinary writes none.
std::string ObjectBinaryToText(std::string_view bytes);
std::string ObjectTextToBinary(std::string_view text);

}  // namespace norvex
