#pragma once

#include <cstdint>

namespace norvex {

// The one-byte code of a value's type in field, parameter and function definitions. Codes not listed here may
// appear in definitions from files or peers; every routine that reads a type answers something for them.
using TNORVEXNativeDataType = uint8_t;

constexpr TNORVEXNativeDataType NORVEX_STRING = 1;      // zero-terminated 8-bit text
constexpr TNORVEXNativeDataType NORVEX_DATE = 2;        // signed 32-bit day number, 0001-01-01 is day 1
constexpr TNORVEXNativeDataType NORVEX_BLOB = 3;        // 8-byte reference into the BLOB file
constexpr TNORVEXNativeDataType NORVEX_BOOLEAN = 4;     // 16-bit word, 0 or 1
constexpr TNORVEXNativeDataType NORVEX_SMALLINT = 5;    // signed 16-bit integer
constexpr TNORVEXNativeDataType NORVEX_INTEGER = 6;     // signed 32-bit integer
constexpr TNORVEXNativeDataType NORVEX_FLOAT = 7;       // double
constexpr TNORVEXNativeDataType NORVEX_BCD = 8;         // 34-byte decimal record
constexpr TNORVEXNativeDataType NORVEX_BYTES = 9;       // fixed-length bytes
constexpr TNORVEXNativeDataType NORVEX_TIME = 10;       // signed 32-bit milliseconds since midnight
constexpr TNORVEXNativeDataType NORVEX_TIMESTAMP = 11;  // double: day number x 86,400,000 + milliseconds
constexpr TNORVEXNativeDataType NORVEX_WORD = 12;       // unsigned 16-bit integer
constexpr TNORVEXNativeDataType NORVEX_VARBYTES = 15;   // variable-length bytes
constexpr TNORVEXNativeDataType NORVEX_LARGEINT = 18;   // signed 64-bit integer

// The byte that refines a type.
using TNORVEXNativeSubType = uint8_t;

constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_NONE = 0;
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_MONEY = 21;      // with float
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_MEMO = 22;       // with BLOB
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_GRAPHIC = 26;    // with BLOB
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_AUTOINC = 29;    // with 32-bit integer
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_FIXEDCHAR = 31;  // with string
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_WIDECHAR = 32;   // with string
constexpr TNORVEXNativeSubType NORVEX_SUBTYPE_GUID = 50;       // with string

}  // namespace norvex
