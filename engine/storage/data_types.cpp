/*
 * Maps a field's native type to its byte sizes and turns a stored value into a key that sorts by
 * plain byte comparison. One size table serves both the stored size and the default size of the
 * fixed types. DataSize has to be set, as UpdateFieldSize does, before GetIndexedSize or
 * PrepareDataForIndex is called, since both read it from the definition. VerifyBasicExpression
 * stands apart from the sizes: it picks by type the tests that a text has to pass.
 */
#include "engine/storage/data_types.h"

#include <cstring>

#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/sort_keys.h"

namespace norvex {

namespace {

// The value size of the fixed-size types; 0 for the sized ones and unknown codes.
uint16_t FixedSize(TNORVEXNativeDataType dataType) {
  switch (dataType) {
    case NORVEX_DATE:
    case NORVEX_INTEGER:
    case NORVEX_TIME:
      return 4;
    case NORVEX_BOOLEAN:
    case NORVEX_SMALLINT:
    case NORVEX_WORD:
      return 2;
    case NORVEX_BLOB:
    case NORVEX_FLOAT:
    case NORVEX_TIMESTAMP:
    case NORVEX_LARGEINT:
      return 8;
    case NORVEX_BCD:
      return 34;
    default:
      return 0;
  }
}

// The length has to match as well, so a name with trailing characters fails before the comparison
// is made.
bool IsNamed(const std::string& text, const char* name) {
  return text.size() == std::strlen(name) && OSCompareStrings(0, text.c_str(), name, 0, true) == 0;
}

}  // namespace

void UpdateFieldSize(TNORVEXFieldDefinition& field) {
  switch (field.DataType) {
    case NORVEX_STRING:
      // The extra byte holds the terminator: a Length of 20 gives 21, or 41 for wide characters.
      field.DataSize = static_cast<uint16_t>(field.SubType == NORVEX_SUBTYPE_WIDECHAR ? 2 * field.Length + 1
                                                                                      : field.Length + 1);
      return;
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      field.DataSize = field.Length;
      return;
    default: {
      const uint16_t size = FixedSize(field.DataType);
      // A 0 from the table means that the type has no fixed size, so an unknown code keeps its
      // declared Length.
      field.DataSize = size != 0 ? size : field.Length;
    }
  }
}

void UpdateFieldDecimals(TNORVEXFieldDefinition& field) { field.DataDecimals = field.Decimals; }

uint16_t GetDefaultDataSize(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType) {
  switch (dataType) {
    case NORVEX_STRING:
      if (subType == NORVEX_SUBTYPE_WIDECHAR) return 256;
      if (subType == NORVEX_SUBTYPE_GUID) return 39;
      return 513;
    // A BLOB differs here from its stored size: 513 against the 8 bytes that UpdateFieldSize gives
    // the field.
    case NORVEX_BLOB:
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      return 513;
    default:
      return FixedSize(dataType);
  }
}

uint16_t GetIndexedSize(const TNORVEXFieldDefinition& field) {
  return field.DataType == NORVEX_BCD ? 8 : field.DataSize;
}

void PrepareDataForIndex(const TNORVEXFieldDefinition& field, const void* source, void* dest,
                         TNORVEXCaseSensitivity caseSensitivity, uint32_t localeID) {
  const auto* src = static_cast<const uint8_t*>(source);
  // The buffer needs GetIndexedSize(field) + 1 bytes, as the key starts behind the null flag.
  uint8_t* out = static_cast<uint8_t*>(dest) + 1;
  switch (field.DataType) {
    case NORVEX_STRING: {
      const size_t size = field.DataSize;
      // Without this return, size - 1 below would wrap round to a huge length.
      if (size == 0) return;
      const void* end = std::memchr(src, 0, size);
      const size_t len =
          end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - src) : size - 1;
      std::memmove(out, src, len);
      // Clearing the tail gives equal strings equal keys whatever followed the terminator in the
      // record, and it leaves the text terminated for the upper-casing below.
      std::memset(out + len, 0, size - len);
      if (caseSensitivity == TNORVEXCaseSensitivity::csInsensitive) {
        OSUpperString(localeID, reinterpret_cast<char*>(out));
      }
      return;
    }
    case NORVEX_DATE:
    case NORVEX_INTEGER:
    case NORVEX_TIME:
      FlipIntegerBits(GetI32(src), out);
      return;
    case NORVEX_BOOLEAN:
    case NORVEX_WORD:
      FlipWordBits(GetU16(src), out);
      return;
    case NORVEX_SMALLINT:
      FlipSmallIntBits(GetI16(src), out);
      return;
    case NORVEX_FLOAT:
    case NORVEX_TIMESTAMP:
      FlipFloatBits(out, GetF64(src));
      return;
    case NORVEX_BCD: {
      TBcd bcd;
      // The copy gives an aligned TBcd wherever the value stands in the record.
      std::memcpy(&bcd, src, sizeof(bcd));
      FlipCurrencyBits(out, TBCDToCurr(bcd));
      return;
    }
    case NORVEX_LARGEINT:
      FlipLargeIntBits(out, GetI64(src));
      return;
    default:
      std::memmove(out, src, field.DataSize);
      return;
  }
}

bool VerifyBasicExpression(const std::string& text, TNORVEXNativeDataType dataType) {
  switch (dataType) {
    case NORVEX_STRING:
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      return true;
    default:
      break;
  }
  // Tested before the BLOB case below, so that an empty text passes for a BLOB too.
  if (text.empty()) return true;
  switch (dataType) {
    case NORVEX_DATE:
      return IsNamed(text, "CURRENT_DATE") || IsADate(text);
    case NORVEX_TIME:
      return IsNamed(text, "CURRENT_TIME") || IsATime(text);
    case NORVEX_TIMESTAMP:
      return IsNamed(text, "CURRENT_TIMESTAMP") || IsNamed(text, "CURRENT_DATE") ||
             IsNamed(text, "CURRENT_TIME") || IsADate(text) || IsADateTime(text) || IsATime(text);
    case NORVEX_BLOB:
      return false;
    case NORVEX_BOOLEAN:
      return IsABoolean(text);
    case NORVEX_SMALLINT:
      return IsASmallInt(text);
    case NORVEX_INTEGER:
      return IsAnInteger(text);
    case NORVEX_FLOAT:
      return IsAFloat(text);
    case NORVEX_BCD:
      return IsABCD(text);
    case NORVEX_WORD:
      return IsAWord(text);
    case NORVEX_LARGEINT:
      return IsALargeInt(text);
    default:
      return true;
  }
}

}  // namespace norvex
