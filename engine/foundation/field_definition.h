#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/native_types.h"

namespace norvex {

// One field of a table, a result set or a parameter list, in memory. On disk and on the wire it is a 768-byte
// record written field by field at fixed offsets (given beside each member); the texts there are a length
// byte followed by up to the stated number of 8-bit characters. Only the members up to `Hidden` that are
// marked "disk" are stored in a table file; the rest are 0 there.
struct TNORVEXFieldDefinition {
  uint16_t FieldNum = 0;               // 0, disk: number from 1, equal to the definition's position
  std::string FieldName;               // 2, disk: up to 60 characters
  std::string Description;             // 63, disk: up to 100 characters
  TNORVEXNativeDataType DataType = 0;  // 164, disk
  TNORVEXNativeSubType SubType = 0;    // 165, disk
  uint16_t Length = 0;                 // 166, disk: declared length of strings, bytes and varbytes
  uint8_t Decimals = 0;                // 168, disk: declared places of BCD
  uint16_t DataSize = 0;             // 169, disk: bytes of the value in a record (derived by UpdateFieldSize)
  uint8_t DataDecimals = 0;          // 171, disk
  uint16_t Offset = 0;               // 172, disk: the value's null-flag byte in a record or parameter buffer
  bool Required = false;             // 174, disk
  uint8_t CharCase = 0;              // 175, disk
  std::string Minimum;               // 176, disk: literal text, up to 100 characters
  std::string Maximum;               // 277, disk
  std::string Default;               // 378, disk
  uint8_t Compression = 0;           // 479, disk: level applied to the field's BLOB data
  bool ExpressionField = false;      // 480: computed field of a result set
  void* ExpressionTokens = nullptr;  // 481: parsed expression of a computed field (memory only; 4 zero bytes)
  bool Hidden = false;               // 485, disk
  std::string FieldOrigin;           // 486: result sets only
  uint16_t OriginFieldNum = 0;       // 587: result sets only
  uint16_t FieldPos = 0;             // 589: position set by the look-up operations
  std::string FieldDatabaseOrigin;   // 591: result sets only
};

}  // namespace norvex
