/*
 * Checks variant conversions against a table of value, target kind and expected result, then the
 * locale's decimal separator, the text of a failed conversion, byte arrays and equality. The table
 * loop relies on the variant's own operator==, which compares the kind as well as the value, so
 * the right number in the wrong kind fails too. The format settings outlive a test, so the one
 * test that changes them puts them back at its end.
 */
#include "platform/base/variant.h"

#include <gtest/gtest.h>

#include "engine/foundation/format_settings.h"

namespace norvex {
namespace {

TEST(Variant, ConversionTable) {
  struct Case {
    Variant value;
    TVarType target;
    Variant expected;  // Empty marks a refused conversion
  };
  // Currency counts ten-thousandths, so 2.5 becomes 25000 and 125000 reads as "12.5". Date 1.5 is
  // one and a half days after 1899-12-30, hence noon on the 31st. Byte E9 becomes the two UTF-8
  // bytes C3 A9 and back, while C5 81 (U+0141) has no 8-bit form here and turns into "?" instead
  // of being refused.
  const Case cases[] = {
      {Variant(int32_t{42}), varString, Variant("42")},
      {Variant("42"), varInteger, Variant(int32_t{42})},
      {Variant(" 7"), varSmallint, Variant::FromSmallint(7)},
      {Variant("2.5"), varDouble, Variant(2.5)},
      {Variant("2.5"), varInteger, Variant(int32_t{2})},  // half to even
      {Variant(3.5), varInteger, Variant(int32_t{4})},
      {Variant(2.5), varCurrency, Variant::FromCurrency(25000)},
      {Variant::FromCurrency(125000), varString, Variant("12.5")},
      {Variant::FromCurrency(125000), varDouble, Variant(12.5)},
      {Variant(true), varString, Variant("True")},
      {Variant("true"), varBoolean, Variant(true)},
      {Variant("0"), varBoolean, Variant(false)},
      {Variant(int32_t{70000}), varSmallint, Variant()},
      {Variant(int32_t{-1}), varWord, Variant()},
      {Variant(int32_t{65535}), varWord, Variant::FromWord(65535)},
      {Variant::FromUInt64(UINT64_MAX), varInt64, Variant()},
      {Variant::FromUInt64(UINT64_MAX), varString, Variant("18446744073709551615")},
      {Variant("abc"), varInteger, Variant()},
      {Variant("abc"), varBoolean, Variant()},
      {Variant::Null(), varInteger, Variant()},
      {Variant::Null(), varString, Variant()},
      {Variant(), varInteger, Variant(int32_t{0})},
      {Variant(), varString, Variant("")},
      {Variant::FromBytes("\xE9"), varString, Variant("\xC3\xA9")},
      {Variant("\xC3\xA9"), varBytes, Variant::FromBytes("\xE9")},
      {Variant("\xC5\x81"), varBytes, Variant::FromBytes("?")},
      {Variant::FromDate(1.5), varString, Variant("12/31/1899 12:00:00 PM")},
      {Variant("12/31/1899"), varDate, Variant::FromDate(1)},
      {Variant::ByteArray("ab"), varString, Variant()},
      {Variant(1e300), varSingle, Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VarTypeName(c.value.VarType())) + " to " + VarTypeName(c.target));
    // An expected Empty means refusal unless the target is varEmpty, where Empty would be a real
    // result.
    if (c.expected.IsEmpty() && c.target != varEmpty) {
      EXPECT_THROW(c.value.ConvertTo(c.target), EVariantError);
    } else {
      EXPECT_EQ(c.value.ConvertTo(c.target), c.expected);
    }
  }
}

TEST(Variant, NumbersReadTheLocaleDecimalSeparator) {
  TNORVEXFormatSettings comma;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant::FromCurrency(15000).AsString(), "1,5");
  // A failed EXPECT does not leave the test, so the comma is still undone before later tests run.
  ResetFormatSettings();
}

TEST(Variant, NullMessageNamesBothKinds) {
  try {
    Variant::Null().AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
  }
}

TEST(Variant, ArraysAndEquality) {
  // The length is given because the text holds a NUL, at which a plain C string would end after
  // "a".
  Variant bytes = Variant::ByteArray(std::string("a\0b", 3));
  std::string out;
  ASSERT_TRUE(bytes.TryByteArray(out));
  EXPECT_EQ(out, std::string("a\0b", 3));
  EXPECT_FALSE(Variant::FromArray({Variant(int32_t{300})}).TryByteArray(out));
  EXPECT_FALSE(Variant("ab").TryByteArray(out));
  EXPECT_EQ(bytes.ArrayCount(), 3);
  // Three elements have the indexes 0 to 2, so 3 is the first one refused.
  EXPECT_THROW(bytes.Element(3), EVariantError);
  EXPECT_EQ(Variant::FromArray({Variant(int32_t{1}), Variant("x")}),
            Variant::FromArray({Variant(int32_t{1}), Variant("x")}));
  EXPECT_FALSE(Variant(int32_t{1}) == Variant(int64_t{1}));  // kinds differ
  EXPECT_FALSE(Variant("a") == Variant::FromBytes("a"));
  EXPECT_TRUE(Variant::Null() == Variant::Null());
}

}  // namespace
}  // namespace norvex
