#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/native_types.h"

namespace norvex {

// Sets DataSize from DataType, SubType and Length: strings length + 1 (wide characters 2 x length + 1), bytes
// and varbytes length, the fixed types their value size (date, time, integer 4; boolean, small integer, word
// 2; float, timestamp, BLOB reference, large integer 8; BCD 34), any other code its length.
void UpdateFieldSize(TNORVEXFieldDefinition& field);

// DataDecimals := Decimals.
void UpdateFieldDecimals(TNORVEXFieldDefinition& field);

// The size of a value whose size nobody gave (custom-function results, SQL function values): strings 513
// (wide characters 256, GUIDs 39), BLOBs, bytes and varbytes 513, the fixed types their value size, other
// codes 0.
uint16_t GetDefaultDataSize(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType);

// The bytes a field takes in an index key behind its null-flag byte: 8 for BCD (keyed as currency), else
// DataSize.
uint16_t GetIndexedSize(const TNORVEXFieldDefinition& field);

// Whether a string key is built as it stands or upper-cased. A type of its own, so that neither the locale
// nor any other number or flag can take its place in a call.
enum class TNORVEXCaseSensitivity : uint8_t { csSensitive, csInsensitive };

// Writes a field value in index-key form at dest + 1 (dest[0] is the key's null flag, the caller's). Keys
// compare as unsigned bytes, so numbers go in big-endian with their sign turned (sort_keys.h): dates, times,
// 32-bit integers; small integers; booleans and words (unsigned); floats and timestamps; large integers; BCD
// as its currency value. Strings are copied up to their terminator within DataSize bytes (the last byte
// becomes the terminator when there is none), the rest of the DataSize bytes zeroed, and upper-cased under
// the locale when case-insensitive. Every other type is copied over DataSize bytes. The source holds the
// value as a record stores it (little-endian). A BCD record that does not hold a decimal raises
// norvex::Exception.
void PrepareDataForIndex(const TNORVEXFieldDefinition& field, const void* source, void* dest,
                         TNORVEXCaseSensitivity caseSensitivity, uint32_t localeID);

// Whether a text is acceptable as a field's default, minimum or maximum: empty text always; strings, bytes
// and varbytes anything; BLOBs nothing else; dates a date literal or CURRENT_DATE, times a time literal or
// CURRENT_TIME, timestamps any of the three literals or CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME (the
// names in any case); the numeric types and booleans their literal tests; any other type anything.
bool VerifyBasicExpression(const std::string& text, TNORVEXNativeDataType dataType);

}  // namespace norvex
