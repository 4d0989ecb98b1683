#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"

namespace norvex {
namespace test {

// A value buffer as the conversions take it: large enough for every converted text.
struct TValueBytes {
  uint8_t Bytes[1100] = {};
};

inline TValueBytes TextValue(const std::string& text) {
  TValueBytes v;
  std::memcpy(v.Bytes, text.c_str(), text.size() + 1);
  return v;
}
template <class T>
TValueBytes NativeValue(T value) {
  TValueBytes v;
  PutNative<T>(v.Bytes, value);
  return v;
}
inline TValueBytes BcdValue(Currency value, int32_t places) { return NativeValue(CurrToTBCD(value, places)); }

// The value as text for comparisons in tables: integers and words in decimal, floats with 17 digits, BCD by
// its currency text, dates and times in their ANSI forms, strings as they are, bytes in hexadecimal.
inline std::string RenderValue(uint8_t type, const uint8_t* value, int32_t size = 8) {
  char text[64];
  switch (type) {
    case NORVEX_STRING: return reinterpret_cast<const char*>(value);
    case NORVEX_BOOLEAN: return "bool " + std::to_string(GetNative<uint16_t>(value));
    case NORVEX_SMALLINT: return std::to_string(GetNative<int16_t>(value));
    case NORVEX_WORD: return std::to_string(GetNative<uint16_t>(value));
    case NORVEX_INTEGER: return std::to_string(GetNative<int32_t>(value));
    case NORVEX_LARGEINT: return std::to_string(GetNative<int64_t>(value));
    case NORVEX_TIMESTAMP: return AnsiDateTimeToStr(TimestampToDateTime(GetNative<double>(value)), true);
    case NORVEX_FLOAT:
      std::snprintf(text, sizeof(text), "%.17g", GetNative<double>(value));
      return text;
    case NORVEX_BCD: return "bcd " + CurrToString(ReadCurrencyValue(value), '.');
    case NORVEX_DATE: return AnsiDateToStr(GetNative<int32_t>(value));
    case NORVEX_TIME: return AnsiTimeToStr(GetNative<int32_t>(value), true);
    default: {
      std::string hex;
      for (int32_t i = 0; i < size; ++i) {
        std::snprintf(text, sizeof(text), "%02x", value[i]);
        hex += text;
      }
      return hex;
    }
  }
}

// A constant token holding a value of the type.
inline TNORVEXExprTree ConstToken(uint8_t type, const TValueBytes& value, int32_t size, uint8_t decimals = 0,
                                  bool isNull = false) {
  TNORVEXExprTree token(new TNORVEXExprToken());
  token->FTokenType = etCONST;
  token->FDataType = type;
  token->FDataDecimals = decimals;
  token->SetDataSize(size);
  std::memcpy(token->Value(), value.Bytes, static_cast<size_t>(std::min<int32_t>(size, sizeof(value.Bytes))));
  token->FIsNull = isNull;
  return token;
}
inline TNORVEXExprTree TextToken(const std::string& text) {
  return ConstToken(NORVEX_STRING, TextValue(text), static_cast<int32_t>(text.size()) + 1);
}
inline TNORVEXExprTree NullToken(uint8_t type, int32_t size) { return ConstToken(type, TValueBytes{}, size, 0, true); }

}  // namespace test
}  // namespace norvex
