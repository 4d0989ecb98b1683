#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

// A failed variant conversion: "Could not convert variant of type (Null) into type (Integer)".
class EVariantError : public Exception {
 public:
  explicit EVariantError(const std::string& message) : Exception(message) {}
};

// The kinds a Variant holds. The integer kinds are kept apart because a parameter takes its type from them.
enum TVarType : uint8_t {
  varEmpty,     // unassigned
  varNull,
  varShortInt,  // signed 8-bit
  varByte,      // unsigned 8-bit
  varSmallint,  // signed 16-bit
  varWord,      // unsigned 16-bit
  varInteger,   // signed 32-bit
  varLongWord,  // unsigned 32-bit
  varInt64,
  varUInt64,
  varSingle,
  varDouble,
  varCurrency,  // ten-thousandths
  varDate,      // days since 1899-12-30, the time of day as fraction
  varBoolean,
  varString,    // UTF-8 text
  varBytes,     // raw 8-bit string (the engine's text and BLOB bytes)
  varArray,     // elements indexed from 0
};

// The name of a kind as the conversion errors show it.
const char* VarTypeName(TVarType type);

// A dynamically typed value. Every conversion goes through one table (ConvertTo): Empty reads as 0, "" or
// False; Null converts to nothing; numbers convert among themselves with range checks (floats round half to
// even on the way to integers and to four places on the way to currency); text reads numbers in the
// locale's form, "True"/"False" as Booleans and dates in the locale's date format; an array converts to no
// other kind. A failed conversion raises EVariantError.
class Variant {
 public:
  Variant() = default;
  Variant(bool value);
  Variant(int32_t value);
  Variant(int64_t value);
  Variant(double value);
  Variant(const char* utf8);
  Variant(const std::string& utf8);

  static Variant Null();
  static Variant FromShortInt(int8_t value);
  static Variant FromByte(uint8_t value);
  static Variant FromSmallint(int16_t value);
  static Variant FromWord(uint16_t value);
  static Variant FromLongWord(uint32_t value);
  static Variant FromUInt64(uint64_t value);
  static Variant FromSingle(float value);
  static Variant FromCurrency(Currency value);
  static Variant FromDate(double value);
  static Variant FromBytes(const std::string& bytes);
  static Variant FromArray(std::vector<Variant> items);
  // An array of varByte elements, the form a bytes value takes.
  static Variant ByteArray(const std::string& bytes);

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsArray() const { return FType == varArray; }

  // The value converted to another kind (EVariantError when it does not convert).
  Variant ConvertTo(TVarType type) const;

  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  bool AsBoolean() const;
  double AsDate() const;
  std::string AsString() const;  // UTF-8
  std::string AsBytes() const;   // 8-bit

  // Elements of an array (EVariantError on other kinds; an index out of range too).
  int ArrayCount() const;
  const Variant& Element(int index) const;
  // The bytes of an array whose elements all convert to 0..255; false for any other value.
  bool TryByteArray(std::string& bytes) const;

  // Same kind and same value (arrays element by element).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  [[noreturn]] void Fail(TVarType target) const;

  TVarType FType = varEmpty;
  int64_t FInt = 0;  // every integer kind (UInt64 as its bit pattern), Boolean 0/1, Currency
  double FFloat = 0;  // Single, Double, Date
  std::string FText;  // String (UTF-8) and Bytes (8-bit)
  std::vector<Variant> FItems;
};

}  // namespace norvex
