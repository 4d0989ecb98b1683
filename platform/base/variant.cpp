/*
 * Holds a value of one of several kinds and converts between them. FType says which field is in
 * use: FInt for integers, Boolean and Currency, FFloat for floating-point kinds and dates, FText
 * for String and Bytes, FItems for arrays. ConvertTo is the centre: the As methods and
 * TryByteArray go through it, and a conversion it refuses ends in Fail, which throws
 * EVariantError. String text is UTF-8 while Bytes are treated as text in the ANSI code page, so
 * conversions between text and numbers pass through UTF8ToAnsi and AnsiToUTF8.
 */
#include "platform/base/variant.h"

#include <cmath>
#include <limits>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/os_locale.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Relies on the integer kinds being numbered without a gap from varShortInt to varUInt64; a kind
// inserted between them would count as an integer.
bool IsIntegerKind(TVarType t) { return t >= varShortInt && t <= varUInt64; }
bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }

// The range of each integer kind.
void IntegerRange(TVarType t, long double& low, long double& high) {
  switch (t) {
    case varShortInt: low = INT8_MIN, high = INT8_MAX; break;
    case varByte: low = 0, high = UINT8_MAX; break;
    case varSmallint: low = INT16_MIN, high = INT16_MAX; break;
    case varWord: low = 0, high = UINT16_MAX; break;
    case varInteger: low = INT32_MIN, high = INT32_MAX; break;
    case varLongWord: low = 0, high = UINT32_MAX; break;
    case varInt64: low = static_cast<long double>(INT64_MIN), high = static_cast<long double>(INT64_MAX); break;
    // Serves varUInt64, the one integer kind not named above.
    default: low = 0, high = static_cast<long double>(UINT64_MAX); break;
  }
}

// The result says whether the text was one of the two words in whatever case; value carries the
// answer and is left alone otherwise.
bool TextIsTrue(const std::string& ansi, bool& value) {
  std::string upper = ansi;
  for (char& c : upper) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  if (upper == "TRUE") return value = true, true;
  if (upper == "FALSE") return value = false, true;
  return false;
}

}  // namespace

const char* VarTypeName(TVarType type) {
  // Indexed by the type's number, so the order must follow TVarType exactly.
  static const char* const names[] = {"Empty",  "Null",   "ShortInt", "Byte",     "Smallint", "Word",
                                      "Integer", "LongWord", "Int64",  "UInt64",   "Single",   "Double",
                                      "Currency", "Date",  "Boolean",  "String",   "Bytes",    "Array"};
  return type <= varArray ? names[type] : "Unknown";
}

Variant::Variant(bool value) : FType(varBoolean), FInt(value ? 1 : 0) {}
Variant::Variant(int32_t value) : FType(varInteger), FInt(value) {}
Variant::Variant(int64_t value) : FType(varInt64), FInt(value) {}
Variant::Variant(double value) : FType(varDouble), FFloat(value) {}
Variant::Variant(const char* utf8) : FType(varString), FText(utf8) {}
Variant::Variant(const std::string& utf8) : FType(varString), FText(utf8) {}

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

// The cast to int64_t keeps the bits of a UInt64: 18446744073709551615 is held as -1. Code that
// reads FInt for varUInt64 must therefore cast back to uint64_t first.
#define NORVEX_VARIANT_INT(name, kind, ctype)     \
  Variant Variant::name(ctype value) {            \
    Variant v;                                    \
    v.FType = kind;                               \
    v.FInt = static_cast<int64_t>(value);         \
    return v;                                     \
  }
NORVEX_VARIANT_INT(FromShortInt, varShortInt, int8_t)
NORVEX_VARIANT_INT(FromByte, varByte, uint8_t)
NORVEX_VARIANT_INT(FromSmallint, varSmallint, int16_t)
NORVEX_VARIANT_INT(FromWord, varWord, uint16_t)
NORVEX_VARIANT_INT(FromLongWord, varLongWord, uint32_t)
NORVEX_VARIANT_INT(FromUInt64, varUInt64, uint64_t)
NORVEX_VARIANT_INT(FromCurrency, varCurrency, Currency)
#undef NORVEX_VARIANT_INT

Variant Variant::FromSingle(float value) {
  Variant v;
  v.FType = varSingle;
  v.FFloat = value;
  return v;
}

Variant Variant::FromDate(double value) {
  Variant v;
  v.FType = varDate;
  v.FFloat = value;
  return v;
}

Variant Variant::FromBytes(const std::string& bytes) {
  Variant v;
  v.FType = varBytes;
  v.FText = bytes;
  return v;
}

Variant Variant::FromArray(std::vector<Variant> items) {
  Variant v;
  v.FType = varArray;
  v.FItems = std::move(items);
  return v;
}

// Builds an array with one varByte element per byte, the form TryByteArray turns back into a
// string.
Variant Variant::ByteArray(const std::string& bytes) {
  std::vector<Variant> items;
  items.reserve(bytes.size());
  for (char c : bytes) items.push_back(FromByte(static_cast<uint8_t>(c)));
  return FromArray(std::move(items));
}

// Throws on every call. ConvertTo depends on that: several branches leave their result unset after
// calling it.
void Variant::Fail(TVarType target) const {
  throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(FType) +
                      ") into type (" + VarTypeName(target) + ")");
}

// The order of the first checks matters. A value of the wanted kind is returned as it is, and even
// an array may become Empty or Null; after that, Null sources and arrays on either side are
// refused. Empty goes on and reads as 0, False or an empty text.
Variant Variant::ConvertTo(TVarType type) const {
  if (type == FType) return *this;
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  if (FType == varNull || FType == varArray || type == varArray) Fail(type);
  Variant out;
  out.FType = type;
  // The source as one of four neutral forms.
  const auto settings = GetFormatSettings();
  if (IsIntegerKind(type) || type == varBoolean || type == varCurrency) {
    if (type == varBoolean) {
      bool b = false;
      if (FType == varString || FType == varBytes) {
        const std::string ansi = FType == varString ? UTF8ToAnsi(FText) : FText;
        // The words are tried first, then a number: "0" gives false and "2.5" true, while text
        // that is neither fails.
        if (!TextIsTrue(ansi, b)) {
          double d;
          try {
            d = TextToFloat(ansi, settings->DecimalSeparator);
          } catch (const EConvertError&) {
            Fail(type);
          }
          b = d != 0;
        }
      } else if (IsFloatKind(FType)) {
        b = FFloat != 0;
      } else {
        b = FInt != 0;
      }
      out.FInt = b ? 1 : 0;
      return out;
    }
    if (type == varCurrency) {
      if (FType == varString || FType == varBytes) {
        try {
          out.FInt = TextToCurr(FType == varString ? UTF8ToAnsi(FText) : FText, settings->DecimalSeparator);
        } catch (const EConvertError&) {
          Fail(type);
        }
      } else if (IsFloatKind(FType)) {
        // Currency counts ten-thousandths, so 1.23456 becomes 12345.6 and is rounded to 12346,
        // which stands for 1.2346.
        const long double scaled = std::nearbyint(static_cast<long double>(FFloat) * 10000);
        // Written as a negated range test so that NaN, for which both comparisons are false, fails
        // as well.
        if (!(scaled >= static_cast<long double>(INT64_MIN) && scaled < static_cast<long double>(INT64_MAX)))
          Fail(type);
        out.FInt = static_cast<int64_t>(scaled);
      } else if (FType == varUInt64 && static_cast<uint64_t>(FInt) > static_cast<uint64_t>(INT64_MAX / 10000)) {
        // Compared as unsigned, because a UInt64 above INT64_MAX looks negative in FInt and could
        // slip past the signed test below.
        Fail(type);
      } else if (FType != varCurrency) {
        // Tested before multiplying, since signed overflow is undefined. The largest whole amount
        // that passes is 922337203685477.
        if (FInt > INT64_MAX / 10000 || FInt < INT64_MIN / 10000) Fail(type);
        out.FInt = FInt * 10000;
      }
      return out;
    }
    // An integer kind: the value as long double first, then the range check.
    long double value;
    if (FType == varString || FType == varBytes) {
      const std::string ansi = FType == varString ? UTF8ToAnsi(FText) : FText;
      int64_t i;
      // Whole-number text is parsed as an integer first, because a double would turn
      // "9007199254740993" into 9007199254740992. Text such as "2.7" takes the second path and is
      // rounded to 3.
      if (TryTextToInt64(ansi, i)) {
        value = static_cast<long double>(i);
      } else {
        try {
          value = std::nearbyint(static_cast<long double>(TextToFloat(ansi, settings->DecimalSeparator)));
        } catch (const EConvertError&) {
          Fail(type);
        }
      }
    } else if (IsFloatKind(FType)) {
      // NaN has to be stopped here: both comparisons of the range check below are false for it, so
      // it would pass.
      if (!std::isfinite(FFloat)) Fail(type);
      value = std::nearbyint(static_cast<long double>(FFloat));
    } else if (FType == varCurrency) {
      // In the default rounding mode halves go to the even neighbour: 2.5, held as 25000, gives 2,
      // and 3.5 gives 4.
      value = std::nearbyint(static_cast<long double>(FInt) / 10000);
    } else if (FType == varUInt64) {
      value = static_cast<long double>(static_cast<uint64_t>(FInt));
    } else {
      value = static_cast<long double>(FInt);  // Empty reads 0, Boolean 1 or 0
    }
    long double low, high;
    IntegerRange(type, low, high);
    // Out-of-range values fail instead of wrapping: 300 into Byte (0 to 255) raises, as does -1
    // into UInt64.
    if (value < low || value > high) Fail(type);
    // A UInt64 above INT64_MAX does not fit int64_t, so it is converted to unsigned first and its
    // bits are then stored.
    out.FInt = type == varUInt64 ? static_cast<int64_t>(static_cast<uint64_t>(value)) : static_cast<int64_t>(value);
    return out;
  }
  if (IsFloatKind(type)) {
    double d;
    if (FType == varString || FType == varBytes) {
      const std::string ansi = FType == varString ? UTF8ToAnsi(FText) : FText;
      try {
        if (type == varDate) {
          d = DateTimeToFloat(LocaleStrToDateTime(ansi, *settings, GetCurrentYear()));
        } else {
          d = TextToFloat(ansi, settings->DecimalSeparator);
        }
      } catch (const EConvertError&) {
        Fail(type);
      }
    } else if (IsFloatKind(FType)) {
      d = FFloat;
    } else if (FType == varCurrency) {
      d = static_cast<double>(static_cast<long double>(FInt) / 10000);
    } else if (FType == varUInt64) {
      d = static_cast<double>(static_cast<uint64_t>(FInt));
    } else if (FType == varBoolean && type == varDate) {
      // A Boolean is refused as a date, though it converts to Single or Double as 1 or 0.
      Fail(type);
    } else {
      d = static_cast<double>(FInt);
    }
    if (type == varSingle) {
      // Only finite values beyond the float range fail, such as 1e39; infinities and NaN pass
      // through. The cast then rounds to float precision, so that FFloat holds what a Single can
      // represent.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) Fail(type);
      d = static_cast<float>(d);
    }
    out.FFloat = d;
    return out;
  }
  // Text kinds.
  std::string text;
  // Builds the text as UTF-8 whatever the source. The number and date formatters' results go
  // through AnsiToUTF8 for that reason.
  switch (FType) {
    case varEmpty: break;
    case varBoolean: text = FInt != 0 ? "True" : "False"; break;
    case varUInt64: text = std::to_string(static_cast<uint64_t>(FInt)); break;
    case varSingle:
    case varDouble: text = AnsiToUTF8(FloatToString(FFloat)); break;
    case varCurrency: text = AnsiToUTF8(CurrToString(FInt, settings->DecimalSeparator)); break;
    case varDate: text = AnsiToUTF8(FormatDateTime("c", FloatToDateTime(FFloat), *settings)); break;
    case varString: text = FText; break;
    case varBytes: text = AnsiToUTF8(FText); break;
    // The remaining integer kinds, whose values FInt holds directly.
    default: text = std::to_string(FInt); break;
  }
  out.FText = type == varBytes ? (FType == varBytes ? FText : UTF8ToAnsi(text)) : text;
  return out;
}

// Each As method converts to its own kind and reads the field that kind uses, so a Null or an
// array raises EVariantError instead of reading as zero or empty text.
int64_t Variant::AsInt64() const { return ConvertTo(varInt64).FInt; }
int32_t Variant::AsInteger() const { return static_cast<int32_t>(ConvertTo(varInteger).FInt); }
double Variant::AsDouble() const { return ConvertTo(varDouble).FFloat; }
Currency Variant::AsCurrency() const { return ConvertTo(varCurrency).FInt; }
bool Variant::AsBoolean() const { return ConvertTo(varBoolean).FInt != 0; }
double Variant::AsDate() const { return ConvertTo(varDate).FFloat; }
std::string Variant::AsString() const { return ConvertTo(varString).FText; }
std::string Variant::AsBytes() const { return ConvertTo(varBytes).FText; }

int Variant::ArrayCount() const {
  if (FType != varArray) Fail(varArray);
  return static_cast<int>(FItems.size());
}

const Variant& Variant::Element(int index) const {
  if (FType != varArray) Fail(varArray);
  if (index < 0 || index >= static_cast<int>(FItems.size())) {
    throw EVariantError("Variant array index " + std::to_string(index) + " out of bounds");
  }
  return FItems[static_cast<size_t>(index)];
}

// Elements need not be Bytes, only convertible to one: an Integer 65 or the text "65" both give
// the byte 65, while 256 makes the whole call answer false. The caller's string is assigned only
// on success.
bool Variant::TryByteArray(std::string& bytes) const {
  if (FType != varArray) return false;
  std::string out;
  out.reserve(FItems.size());
  for (const Variant& item : FItems) {
    try {
      out += static_cast<char>(item.ConvertTo(varByte).FInt);
    } catch (const EVariantError&) {
      return false;
    }
  }
  bytes = std::move(out);
  return true;
}

// Compares without converting, so an Integer 1 and an Int64 1 differ. Two Nulls are equal, and
// arrays compare element by element through this same operator.
bool operator==(const Variant& a, const Variant& b) {
  if (a.FType != b.FType) return false;
  switch (a.FType) {
    case varEmpty:
    case varNull: return true;
    case varSingle:
    case varDouble:
    case varDate: return a.FFloat == b.FFloat;
    case varString:
    case varBytes: return a.FText == b.FText;
    case varArray: return a.FItems == b.FItems;
    default: return a.FInt == b.FInt;
  }
}

}  // namespace norvex
