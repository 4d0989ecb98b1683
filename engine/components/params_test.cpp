/*
 * Checks typed parameters and their collection through the public interface: native buffer layout,
 * type and value rules, same-name sharing, copies, files and the older stored form. The buffer
 * tests fill a collection, build a TNORVEXNativeParams and compare it with bytes written out by
 * hand, so an encoder and a decoder wrong in the same way would still be noticed. BLOB values
 * stand outside the value area behind handles, which the tests resolve while the buffer is alive
 * and expect to be gone afterwards. Other tests feed damaged input or oversized collections and
 * check both the exception and that nothing is left behind.
 */
#include "engine/components/params.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/param_blocks.h"

namespace norvex {
namespace {

// The native date slot counts days from an earlier origin, 693,594 days before the platform's:
// 41,459 + 693,594 = 735,053, the day number expected in the bytes below.
constexpr double kJuly4th2013 = 41459;                         // 2013-07-04 as a platform date-time
// In milliseconds: 13 x 3,600,000 + 5 x 60,000 + 7 x 1,000 + 250 = 47,107,250, divided by the
// milliseconds of a day to give the fraction.
constexpr double kAfternoon = 47107250.0 / 86400000.0;         // 13:05:07.250

// Bytes written by hand from the buffer's layout, slot by slot.
class TSlots {
 public:
  // Every slot opens with this byte, 1 when a value follows and 0 for null. It is not counted in a
  // definition's DataSize.
  TSlots& Flag(uint8_t f) { return Raw({f}); }
  TSlots& Raw(std::initializer_list<uint8_t> bytes) {
    FBytes.insert(FBytes.end(), bytes);
    return *this;
  }
  TSlots& Text(const std::string& text) {
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
  }
  TSlots& Zeros(size_t n) {
    FBytes.insert(FBytes.end(), n, 0);
    return *this;
  }
  // A BLOB slot's length; the handle's four bytes are checked apart.
  TSlots& Blob(uint32_t length) {
    // Taken before the eight bytes are appended, so size + 4 is where the handle will begin, just
    // after the four length bytes. Recording it after Raw would point past the slot.
    FBlobHandleAt.push_back(FBytes.size() + 4);
    return Raw({static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                static_cast<uint8_t>(length >> 24), 0, 0, 0, 0});
  }
  std::vector<uint8_t> FBytes;
  std::vector<size_t> FBlobHandleAt;
};

// What one definition must hold. The size leaves out the flag byte, so a slot takes size + 1 bytes
// of the value area.
struct TExpectedDefinition {
  const char* name;
  uint8_t type, sub;
  uint16_t size;
};

// One parameter of every type the buffer maps.
void FillEveryType(TNORVEXParams& p) {
  // The order of these calls fixes the slot order, so the hand-written bytes and the definition
  // table in EveryMappedTypeByHand must change together with it. Typed setters choose the type
  // themselves, which is why their parameters start as ftUnknown; SetText and SetValue keep a type
  // already given, so theirs is named in CreateParam.
  p.CreateParam(ftString, "s")->SetAsString("ab  ");
  p.CreateParam(ftFixedChar, "fc")->SetText("x ");
  p.CreateParam(ftWideString, "w")->SetText("w");
  p.CreateParam(ftGuid, "g")->SetText("{G}");
  p.CreateParam(ftUnknown, "si")->SetAsSmallInt(-2);
  p.CreateParam(ftUnknown, "wd")->SetAsWord(65535);
  p.CreateParam(ftUnknown, "b")->SetAsBoolean(true);
  p.CreateParam(ftUnknown, "i")->SetAsInteger(-1);
  p.CreateParam(ftAutoInc, "ai")->SetValue(Variant(int32_t{7}));
  p.CreateParam(ftUnknown, "f")->SetAsFloat(1.5);
  // Currency counts ten-thousandths: 25000 is 2.5 here, and 125000 in the next line is 12.5.
  p.CreateParam(ftUnknown, "cu")->SetAsCurrency(25000);
  p.CreateParam(ftUnknown, "bcd")->SetAsBCD(125000);
  // The time is put in on purpose: a date slot holds whole days, so ReadBackWithTheBufferChanges
  // can show that it is dropped.
  p.CreateParam(ftUnknown, "d")->SetAsDate(kJuly4th2013 + kAfternoon);
  p.CreateParam(ftUnknown, "t")->SetAsTime(kAfternoon);
  p.CreateParam(ftUnknown, "dt")->SetAsDateTime(kJuly4th2013 + kAfternoon);
  p.CreateParam(ftBytes, "by")->SetValue(Variant::ByteArray("\x01\x02\x03"));
  p.CreateParam(ftVarBytes, "vb")->SetValue(Variant::ByteArray("\x04"));
  p.CreateParam(ftUnknown, "li")->SetAsLargeInt(-5);
  // A zero byte and a byte above 0x7F would show up any handling of the BLOB as zero-ended or
  // converted text. The explicit length 2 keeps the leading zero in the std::string.
  p.CreateParam(ftUnknown, "bl")->SetAsBlob(std::string("\0\xFF", 2));
  p.CreateParam(ftUnknown, "m")->SetAsMemo("memo");
  p.CreateParam(ftGraphic, "gr")->SetText("G");
  p.CreateParam(ftFmtMemo, "fm")->SetText("F");
  p.CreateParam(ftTypedBinary, "tb")->SetText("T");
  // Gets a type but no value, which makes it the one null slot of the set.
  p.CreateParam(ftInteger, "n");
}

// Compares the whole value area byte by byte and then each definition. Handles differ from run to
// run, so they are resolved first and blanked out before the comparison.
TEST(NativeBuffer, EveryMappedTypeByHand) {
  TNORVEXParams params;
  FillEveryType(params);
  TNORVEXNativeParams buffer;
  ASSERT_EQ(params.GetNativeBuffer(buffer), 24);

  TSlots v;
  // The slot is sized from the uncut text, 4 characters + 1 = 5 bytes, though only "ab" is
  // written. Two zeros stand for the cut blanks and one ends the text.
  v.Flag(1).Text("ab").Zeros(3);          // s: cut after its last non-blank
  v.Flag(1).Text("x ").Zeros(1);          // fc: fixed characters keep their blanks
  v.Flag(1).Text("w").Zeros(1);
  v.Flag(1).Text("{G}").Zeros(1);
  // Integers are little-endian two's complement: -2 in 16 bits is 0xFFFE, stored as FE FF.
  v.Flag(1).Raw({0xFE, 0xFF});
  v.Flag(1).Raw({0xFF, 0xFF});
  v.Flag(1).Raw({1, 0});
  v.Flag(1).Raw({0xFF, 0xFF, 0xFF, 0xFF});
  v.Flag(1).Raw({7, 0, 0, 0});
  v.Flag(1).Raw({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
  // Currency travels as a double: 2.5 is 0x4004000000000000, low byte first.
  v.Flag(1).Raw({0, 0, 0, 0, 0, 0, 0x04, 0x40});
  // 34 bytes: 32 digits, 4 of them decimals, then two digits to a byte. Thirteen zero bytes are 26
  // leading digits, 0x12 completes the 28 whole digits, and 0x50 with the next zero byte gives the
  // decimals 5000.
  v.Flag(1).Raw({32, 4}).Zeros(13).Raw({0x12, 0x50}).Zeros(17);  // BCD 12.5
  v.Flag(1).Raw({0x4D, 0x37, 0x0B, 0x00});                        // day 735053: 2013-07-04
  v.Flag(1).Raw({0xB2, 0xCC, 0xCE, 0x02});                        // 47,107,250 ms
  // A double holding 735,053 x 86,400,000 + 47,107,250 = 63,508,626,307,250 milliseconds.
  v.Flag(1).Raw({0x00, 0x59, 0x3C, 0x8E, 0x60, 0xE1, 0xCC, 0x42});  // 735053 x 86,400,000 + ms
  v.Flag(1).Raw({1, 2, 3});
  v.Flag(1).Raw({4});
  v.Flag(1).Raw({0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  v.Flag(1).Blob(2);
  v.Flag(1).Blob(4);
  v.Flag(1).Blob(1);
  v.Flag(1).Blob(1);
  v.Flag(1).Blob(1);
  v.Flag(0).Zeros(4);  // null: no flag, zero value

  // A copy, because the handles are overwritten below while the buffer itself is still needed for
  // its BLOBs and definitions.
  std::vector<uint8_t> values = buffer.Values;
  // Must stop the test on a difference, since the recorded handle positions are used as indexes
  // into this copy.
  ASSERT_EQ(values.size(), v.FBytes.size());
  std::vector<std::string> blobs;
  for (size_t at : v.FBlobHandleAt) {
    const auto* block = static_cast<const char*>(ResolveParamBlock(GetU32(values.data() + at)));
    ASSERT_NE(block, nullptr);
    // The block carries no length of its own here; the four bytes in front of the handle give it,
    // so a BLOB with zero bytes inside is read whole.
    blobs.emplace_back(block, GetU32(values.data() + at - 4));
    // Zeroed to match the four zero bytes that TSlots::Blob wrote as a placeholder.
    PutU32(values.data() + at, 0);
  }
  EXPECT_EQ(values, v.FBytes);
  // The vector comparison above only says that the bytes differ; this names the first position,
  // which leads to the slot at fault.
  for (size_t i = 0; i < std::min(values.size(), v.FBytes.size()); ++i) {
    if (values[i] != v.FBytes[i]) {
      ADD_FAILURE() << "first difference at byte " << i;
      break;
    }
  }
  EXPECT_EQ(blobs, (std::vector<std::string>{std::string("\0\xFF", 2), "memo", "G", "F", "T"}));
  ASSERT_EQ(buffer.BlobCount(), 5);
  // Blobs is numbered by BLOB, not by parameter: "m" is the twentieth parameter but the second
  // BLOB.
  EXPECT_EQ(*buffer.Blobs[1], "memo");

  const TExpectedDefinition expected[] = {
      {"s", 1, 0, 5},     {"fc", 1, 31, 3},  {"w", 1, 0, 2},    {"g", 1, 50, 4},  {"si", 5, 0, 2},  {"wd", 12, 0, 2},
      {"b", 4, 0, 2},     {"i", 6, 0, 4},    {"ai", 6, 29, 4},  {"f", 7, 0, 8},   {"cu", 7, 21, 8}, {"bcd", 8, 0, 34},
      {"d", 2, 0, 4},     {"t", 10, 0, 4},   {"dt", 11, 0, 8},  {"by", 9, 0, 3},  {"vb", 15, 0, 1}, {"li", 18, 0, 8},
      {"bl", 3, 0, 8},    {"m", 3, 22, 8},   {"gr", 3, 26, 8},  {"fm", 3, 22, 8}, {"tb", 3, 0, 8},  {"n", 6, 0, 4},
  };
  uint16_t offset = 0;
  for (uint16_t i = 0; i < 24; ++i) {
    const TNORVEXFieldDefinition& d = buffer.Definitions[i];
    const TExpectedDefinition& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(d.FieldNum, i + 1);
    EXPECT_EQ(d.FieldName, e.name);
    EXPECT_EQ(d.DataType, e.type);
    EXPECT_EQ(d.SubType, e.sub);
    EXPECT_EQ(d.DataSize, e.size);
    EXPECT_EQ(d.DataDecimals, e.type == 8 ? 4 : 0);
    EXPECT_EQ(d.Offset, offset);
    EXPECT_EQ(d.Length, 0);
    EXPECT_TRUE(d.Description.empty());
    // The next slot starts after the flag byte and the value: "s" at 0 with size 5 puts "fc" at 6,
    // and its size 3 puts "w" at 10.
    offset = static_cast<uint16_t>(offset + e.size + 1);
  }
}

// A round trip is not an exact copy: trailing blanks of strings, the time of a date, bytes values
// and the particular BLOB kind are lost, while subtypes bring back ftFixedChar, ftGuid, ftAutoInc
// and ftCurrency.
TEST(NativeBuffer, ReadBackWithTheBufferChanges) {
  TNORVEXParams params;
  FillEveryType(params);
  TNORVEXNativeParams buffer;
  params.GetNativeBuffer(buffer);
  TNORVEXParams back;
  // Must be gone after PutNativeBuffer, which replaces the collection; the count of 24 would
  // otherwise be 25.
  back.CreateParam(ftString, "replaced");
  back.PutNativeBuffer(buffer);
  ASSERT_EQ(back.Count(), 24);
  auto p = [&](const char* name) { return back.ParamByName(name); };
  EXPECT_EQ(p("s")->AsString(), "ab");
  EXPECT_EQ(p("s")->DataType(), ftString);
  EXPECT_EQ(p("fc")->AsString(), "x ");
  EXPECT_EQ(p("fc")->DataType(), ftFixedChar);
  EXPECT_EQ(p("g")->DataType(), ftGuid);
  // Compared as variants, so the 16-bit kinds must come back too, not just equal numbers.
  EXPECT_EQ(p("si")->Value(), Variant::FromSmallint(-2));
  EXPECT_EQ(p("wd")->Value(), Variant::FromWord(65535));
  EXPECT_EQ(p("b")->AsString(), "True");
  EXPECT_EQ(p("ai")->DataType(), ftAutoInc);
  EXPECT_EQ(p("ai")->AsInteger(), 7);
  EXPECT_EQ(p("cu")->DataType(), ftCurrency);
  EXPECT_EQ(p("cu")->AsFloat(), 2.5);
  EXPECT_EQ(p("bcd")->AsBCD(), 125000);
  EXPECT_DOUBLE_EQ(p("d")->AsDateTime(), kJuly4th2013);  // a date comes back at time 0
  EXPECT_DOUBLE_EQ(p("t")->AsDateTime(), kAfternoon);
  EXPECT_DOUBLE_EQ(p("dt")->AsDateTime(), kJuly4th2013 + kAfternoon);
  EXPECT_EQ(p("by")->DataType(), ftBytes);
  EXPECT_TRUE(p("by")->IsNull());  // bytes come back without a value
  EXPECT_TRUE(p("vb")->IsNull());
  EXPECT_EQ(p("li")->AsLargeInt(), -5);
  for (const char* blob : {"bl", "m", "gr", "fm", "tb"}) {
    SCOPED_TRACE(blob);
    EXPECT_EQ(p(blob)->DataType(), ftBlob);  // every BLOB kind comes back as a plain BLOB
  }
  EXPECT_EQ(p("bl")->AsBlob(), std::string("\0\xFF", 2));
  EXPECT_EQ(p("m")->AsBlob(), "memo");
  EXPECT_TRUE(p("n")->IsNull());
  EXPECT_EQ(p("n")->DataType(), ftInteger);
}

// Reads a BCD made by CurrToTBCD instead of by GetNativeBuffer, so the reader may not depend on
// the digit layout that the writer uses.
TEST(NativeBuffer, ReadsAShortestFormBcd) {
  TNORVEXFieldDefinition d;
  d.FieldName = "x";
  d.DataType = 8;
  d.DataSize = 34;
  // One flag byte and the 34 bytes of the BCD, which therefore starts at index 1.
  std::vector<uint8_t> values(35);
  values[0] = 1;
  const TBcd bcd = CurrToTBCD(125000, 4);
  std::memcpy(values.data() + 1, &bcd, sizeof(bcd));
  TNORVEXParams params;
  params.PutNativeBuffer(1, &d, values.data(), values.size());
  EXPECT_EQ(params.GetParam(0)->AsBCD(), 125000);
}

// Pins two borders: when a text counts as empty, and when it becomes a BLOB. Blanks alone are cut
// to nothing in an ftString and get flag 0 like a null, but an ftFixedChar keeps them and gets
// flag 1.
TEST(NativeBuffer, BlanksLengthsAndTheMemoThreshold) {
  TNORVEXParams params;
  params.CreateParam(ftString, "blanks")->SetText("   ");
  params.CreateParam(ftString, "empty")->SetText("");
  params.CreateParam(ftFixedChar, "fixed")->SetText("  ");
  std::string e512, e513;
  // The character takes two bytes in UTF-8 and one, 0xE9, in the 8-bit text. Measured in UTF-8
  // both strings would pass 512, so the test shows that the limit applies to the 8-bit length.
  for (int i = 0; i < 512; ++i) e512 += "\xC3\xA9";  // 512 characters, 1,024 UTF-8 bytes
  e513 = e512 + "\xC3\xA9";
  params.CreateParam(ftString, "long")->SetAsString(e512);
  params.CreateParam(ftString, "longer")->SetAsString(e513);
  TNORVEXNativeParams buffer;
  params.GetNativeBuffer(buffer);
  const auto& d = buffer.Definitions;
  EXPECT_EQ(buffer.Values[d[0].Offset], 0);
  EXPECT_EQ(buffer.Values[d[1].Offset], 0);
  EXPECT_EQ(buffer.Values[d[2].Offset], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer.Values[d[2].Offset + 1]), 3), std::string("  \0", 3));
  EXPECT_EQ(d[3].DataType, 1);
  // 512 characters and the closing zero. One character more and the slot shrinks to the 8 bytes of
  // BLOB length and handle, whose length, 513, counts no closing zero.
  EXPECT_EQ(d[3].DataSize, 513);
  EXPECT_EQ(d[4].DataType, 3);
  EXPECT_EQ(d[4].SubType, 22);
  EXPECT_EQ(d[4].DataSize, 8);
  EXPECT_EQ(GetU32(&buffer.Values[d[4].Offset + 1]), 513u);
  ASSERT_EQ(buffer.BlobCount(), 1);
  EXPECT_EQ(*buffer.Blobs[0], std::string(513, '\xE9'));
}

TEST(NativeBuffer, EmptyCollection) {
  TNORVEXParams params;
  TNORVEXNativeParams buffer;
  EXPECT_EQ(params.GetNativeBuffer(buffer), 0);
  EXPECT_TRUE(buffer.Values.empty());
  EXPECT_TRUE(buffer.Definitions.empty());
}

// A refused build must leave the target buffer empty, including what it held before. Each case
// runs against a buffer already filled with one BLOB, so a refusal that returned early without
// emptying it would be noticed.
TEST(NativeBuffer, RefusalsBuildNothing) {
  struct Case {
    const char* what;
    void (*fill)(TNORVEXParams&);
    const char* message;  // empty: any message
  };
  const Case cases[] = {
      {"1,025 parameters",
       [](TNORVEXParams& p) {
         // All share one name and thus one value, yet each counts toward the limit of 1,024, as
         // every marker gets its own slot.
         for (int i = 0; i < 1025; ++i) p.CreateParam(ftInteger, "p")->SetAsInteger(i);
       },
       ""},
      {"a 70,000-byte value",
       [](TNORVEXParams& p) { p.CreateParam(ftBytes, "big")->SetValue(Variant::ByteArray(std::string(70000, 'x'))); },
       ""},
      {"a value area over 65,535 bytes",
       [](TNORVEXParams& p) {
         // Each value is well below the limit for one value; only the sum, 200 x (400 + 1) =
         // 80,200 bytes, is too large.
         for (int i = 0; i < 200; ++i) p.CreateParam(ftBytes, "b")->SetValue(Variant::ByteArray(std::string(400, 'x')));
       },
       ""},
      {"an unknown type",
       [](TNORVEXParams& p) {
         // A valid BLOB comes before the bad parameter, so a build that stopped halfway would
         // leave a BLOB behind and fail the checks below.
         p.CreateParam(ftBlob, "first")->SetAsBlob("x");
         p.CreateParam(ftUnknown, "u");
       },
       "Query1: Field 'u' is of an unknown type"},
      {"an unsupported type",
       [](TNORVEXParams& p) {
         p.CreateParam(ftMemo, "first")->SetText("x");
         p.CreateParam(ftCursor, "c");
       },
       "Query1: Field 'c' is of an unsupported type"},
  };
  TComponent owner(nullptr);
  // The owner's name is the prefix of the expected messages.
  owner.SetName("Query1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNORVEXParams params(&owner);
    c.fill(params);
    // A buffer that held a BLOB before: its handle goes when the refused build empties it.
    TNORVEXParams earlier;
    earlier.CreateParam(ftBlob, "old")->SetAsBlob("old");
    TNORVEXNativeParams buffer;
    earlier.GetNativeBuffer(buffer);
    // The only slot starts at 0: one flag byte and four length bytes put the handle at 5.
    const uint32_t oldHandle = GetU32(buffer.Values.data() + 5);
    ASSERT_NE(ResolveParamBlock(oldHandle), nullptr);
    try {
      params.GetNativeBuffer(buffer);
      ADD_FAILURE() << "built";
    } catch (const EDatabaseError& e) {
      if (*c.message != 0) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_EQ(buffer.Count(), 0);
    EXPECT_TRUE(buffer.Values.empty());
    EXPECT_EQ(buffer.BlobCount(), 0);
    // Checked by the number saved earlier, since the emptied buffer no longer holds it.
    EXPECT_EQ(ResolveParamBlock(oldHandle), nullptr);
  }
}

// The buffer owns its handles: they resolve inside the inner block and no longer do once the
// buffer is destroyed, so a caller must keep it alive as long as the engine may use the values.
TEST(NativeBuffer, HandlesLiveAsLongAsTheBuffer) {
  TNORVEXParams params;
  params.CreateParam(ftBlob, "a")->SetAsBlob("A");
  params.CreateParam(ftMemo, "b")->SetText("B");
  uint32_t a, b;
  {
    TNORVEXNativeParams buffer;
    params.GetNativeBuffer(buffer);
    a = GetU32(buffer.Values.data() + buffer.Definitions[0].Offset + 5);
    b = GetU32(buffer.Values.data() + buffer.Definitions[1].Offset + 5);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(*static_cast<const char*>(ResolveParamBlock(b)), 'B');
  }
  EXPECT_EQ(ResolveParamBlock(a), nullptr);
  EXPECT_EQ(ResolveParamBlock(b), nullptr);
}

// Definitions are checked against the size of the value area before a slot is read. At offset 2
// the flag is byte 2 and the integer bytes 3 to 6, but the area ends with byte 5.
TEST(NativeBuffer, PutRefusesSlotsOutsideTheArea) {
  TNORVEXFieldDefinition d;
  d.FieldName = "x";
  d.DataType = 6;
  d.DataSize = 4;
  d.Offset = 2;
  std::vector<uint8_t> values(6, 1);
  TNORVEXParams params;
  EXPECT_THROW(params.PutNativeBuffer(1, &d, values.data(), values.size()), EDatabaseError);
  EXPECT_EQ(params.Count(), 0);
  d.DataType = 3;  // a BLOB slot whose handle names nothing
  d.Offset = 0;
  std::vector<uint8_t> blob = {1, 5, 0, 0, 0, 0x77, 0x77, 0x77, 0x77};
  EXPECT_THROW(params.PutNativeBuffer(1, &d, blob.data(), blob.size()), EDatabaseError);
}

// An ftUnknown parameter takes its type from the kind of the value assigned. Kinds without a
// matching type leave it ftUnknown, though the value is still held and Bound is set.
TEST(Params, TypeFromTheValueKind) {
  struct Case {
    Variant value;
    TFieldType type;
  };
  const Case cases[] = {
      {Variant::FromSmallint(1), ftSmallint}, {Variant::FromByte(1), ftSmallint},
      {Variant(int32_t{1}), ftInteger},       {Variant::FromLongWord(1), ftInteger},
      {Variant::FromSingle(1), ftFloat},      {Variant(1.0), ftFloat},
      {Variant::FromCurrency(1), ftBCD},      {Variant::FromDate(1), ftDateTime},
      {Variant("x"), ftString},               {Variant::FromBytes("x"), ftString},
      {Variant(true), ftBoolean},             {Variant::FromWord(1), ftWord},
      {Variant(int64_t{1}), ftLargeint},      {Variant::FromShortInt(1), ftUnknown},
      {Variant::FromUInt64(1), ftUnknown},    {Variant::ByteArray("x"), ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeName(c.value.VarType()));
    TNORVEXParams params;
    // A new parameter for each case, because a type once set is kept by later values.
    TNORVEXParam* p = params.CreateParam(ftUnknown, "p");
    p->SetValue(c.value);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
  }
  TNORVEXParams params;
  TNORVEXParam* p = params.CreateParam(ftUnknown, "p");
  // An unassigned variant and Null both make the parameter null, but only Null counts as bound.
  // The unassigned one comes first, so the True seen after Null cannot be left over.
  p->SetValue(Variant());
  EXPECT_FALSE(p->Bound());
  EXPECT_TRUE(p->IsNull());
  p->SetValue(Variant::Null());
  EXPECT_TRUE(p->Bound());
  EXPECT_TRUE(p->IsNull());
}

TEST(Params, TypeChangeDiscardsTheValueAtRunTimeOnly) {
  TComponent owner(nullptr);
  TNORVEXParams params(&owner);
  TNORVEXParam* p = params.CreateParam(ftString, "p");
  p->SetText("42");
  p->SetDataType(ftInteger);
  EXPECT_TRUE(p->IsNull());
  owner.SetDesigning(true);
  // The type is still ftInteger from the run-time step, as SetText keeps it. Setting the same type
  // again must still end with a 32-bit integer value.
  p->SetText("42");
  p->SetDataType(ftInteger);
  EXPECT_EQ(p->Value(), Variant(int32_t{42}));
  p->SetText("abc");
  p->SetDataType(ftInteger);  // does not convert: cleared
  EXPECT_TRUE(p->IsNull());
  p->SetAsInteger(1);
  p->SetDataType(ftCursor);  // no value kind: cleared
  EXPECT_TRUE(p->IsNull());
}

// The later of two namesakes owns no visible value: reads and writes go to the first through a
// cached reference. Rename, delete and clear must each invalidate that reference, or the later one
// would keep pointing at a renamed or freed item.
TEST(Params, NamesakesShareOneValueAndReferencesNeverDangle) {
  TNORVEXParams params;
  TNORVEXParam* first = params.CreateParam(ftUnknown, "a");
  TNORVEXParam* second = params.CreateParam(ftUnknown, "A");
  second->SetAsInteger(5);
  EXPECT_EQ(first->AsInteger(), 5);
  EXPECT_EQ(params.Items(1), first);
  EXPECT_EQ(first->DataType(), ftInteger);
  second->SetDataType(ftString);  // the type is the first one's
  EXPECT_EQ(first->DataType(), ftString);
  // Renaming the first: the second stands for itself again.
  first->SetName("b");
  EXPECT_EQ(params.Items(1), second);
  // The 5 was stored in the first parameter, so the second has nothing of its own once the names
  // differ.
  EXPECT_TRUE(second->IsNull());
  first->SetName("A");
  second->SetAsString("x");
  EXPECT_EQ(first->AsString(), "x");
  // Deleting the first: no reference to it survives.
  params.Delete(0);
  EXPECT_EQ(params.Items(0), second);
  EXPECT_TRUE(second->IsNull());
  second->SetAsInteger(9);
  EXPECT_EQ(second->AsInteger(), 9);
  // Clearing inside an update bracket drops them at once as well.
  TNORVEXParam* again = params.CreateParam(ftUnknown, "a");
  // Stored in second, which is now the earlier namesake of "a"; deleting item 0 below therefore
  // takes this value with it.
  again->SetAsInteger(1);
  EXPECT_EQ(params.Items(1), second);
  params.BeginUpdate();
  params.Delete(0);
  // Read with the bracket still open: waiting for EndUpdate to drop the reference would reach the
  // deleted item here.
  EXPECT_EQ(again->AsInteger(), 0);
  EXPECT_EQ(params.Items(0), again);
  params.EndUpdate();
}

TEST(Params, TypedAccess) {
  TNORVEXParams params;
  TNORVEXParam* p = params.CreateParam(ftString, "p");
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_FALSE(p->AsBoolean());
  EXPECT_EQ(p->AsString(), "");
  EXPECT_EQ(p->AsDateTime(), 0);
  p->SetAsBoolean(true);
  EXPECT_EQ(p->DataType(), ftBoolean);
  EXPECT_EQ(p->AsString(), "True");
  EXPECT_EQ(p->Text(), "True");
  p->SetAsBoolean(false);
  EXPECT_EQ(p->AsString(), "False");
  p->SetAsString("12");
  EXPECT_EQ(p->AsInteger(), 12);
  EXPECT_EQ(p->Value().VarType(), varBytes);  // held as 8-bit text
  p->SetAsString("abc");
  // Null reads as 0, but text that is no number raises instead of quietly becoming 0.
  EXPECT_THROW(p->AsInteger(), EVariantError);
  p->SetAsString("\xC3\x84rger");
  // AsBlob shows the held form, where the two UTF-8 bytes C3 84 are the single byte C4; AsString
  // converts back.
  EXPECT_EQ(p->AsBlob(), "\xC4rger");
  EXPECT_EQ(p->AsString(), "\xC3\x84rger");
  p->SetText("1");
  EXPECT_EQ(p->DataType(), ftString);  // Text keeps the type
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Bound());  // Clear leaves Bound
}

TEST(Params, LookUpByNameAndListsOfNames) {
  TComponent owner(nullptr);
  owner.SetName("Query1");
  TNORVEXParams params(&owner);
  params.CreateParam(ftInteger, "Result")->SetAsInteger(3);
  params.CreateParam(ftString, "name")->SetAsString("n");
  EXPECT_EQ(params.ParamByName("RESULT")->AsInteger(), 3);
  EXPECT_EQ(params.FindParam("none"), nullptr);
  try {
    params.ParamByName("none");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Query1: Parameter 'none' not found");
  }
  EXPECT_EQ(params.ParamValues("result"), Variant(int32_t{3}));
  // Blanks around the names are ignored, and the array follows the order of the names given, not
  // of the collection.
  const Variant both = params.ParamValues(" name ; result ");
  ASSERT_EQ(both.ArrayCount(), 2);
  EXPECT_EQ(both.Element(0).AsString(), "n");
  params.SetParamValues("result;name", Variant::FromArray({Variant(int32_t{7}), Variant("m")}));
  EXPECT_EQ(params.ParamByName("result")->AsInteger(), 7);
  EXPECT_EQ(params.ParamByName("name")->AsString(), "m");
  // One unknown name refuses the whole list, even though "result" exists.
  EXPECT_THROW(params.ParamValues("result;none"), EDatabaseError);
  std::vector<TNORVEXParam*> list;
  params.GetParamList(list, "name;Result");
  EXPECT_EQ(list.size(), 2u);
}

TEST(Params, CopiesAndComparisons) {
  TNORVEXParams a, b;
  a.CreateParam(ftInteger, "x")->SetAsInteger(1);
  a.CreateParam(ftString, "y")->SetAsString("s");
  b.CreateParam(ftUnknown, "y");
  b.CreateParam(ftUnknown, "z")->SetAsInteger(5);
  // Only "y" has a namesake on both sides. It takes type and value; "z" stays as it was and "x" is
  // not added.
  b.AssignValues(a);
  EXPECT_EQ(b.ParamByName("y")->AsString(), "s");
  EXPECT_EQ(b.ParamByName("y")->DataType(), ftString);
  EXPECT_EQ(b.ParamByName("z")->AsInteger(), 5);
  EXPECT_FALSE(a.IsEqual(b));
  TNORVEXParams c;
  c.Assign(a);
  EXPECT_TRUE(a.IsEqual(c));
  // Changes the copy alone; were the items shared, the collections would still compare equal.
  c.GetParam(0)->SetAsInteger(2);
  EXPECT_FALSE(a.IsEqual(c));

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  TNORVEXParam* memo = c.CreateParam(ftUnknown, "memo");
  memo->Assign(lines);
  EXPECT_EQ(memo->DataType(), ftMemo);
  // The list's text ends every line with CR LF, the last one included.
  EXPECT_EQ(memo->AsString(), "one\r\ntwo\r\n");

  struct TPicture : IStreamPersist {
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream& s) override { s.WriteBuffer("PNG", 3); }
  } picture;
  memo->Assign(picture);
  EXPECT_EQ(memo->DataType(), ftGraphic);
  EXPECT_EQ(memo->AsBlob(), "PNG");
  TMemoryStream out;
  memo->SaveToStream(out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "PNG");
}

TEST(Params, FilesAndStreams) {
  // The process id keeps test runs at the same time from using, and at the end deleting, each
  // other's files.
  const std::string dir = testing::TempDir() + "params_files_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string name = dir + "/value.bin";
  TNORVEXParams params;
  TNORVEXParam* out = params.CreateParam(ftUnknown, "out");
  out->SetAsBlob(std::string("\0\x80\xFF", 3));
  out->SaveToFile(name);
  TNORVEXParam* in = params.CreateParam(ftUnknown, "in");
  in->LoadFromFile(name, ftGraphic);
  EXPECT_EQ(in->DataType(), ftGraphic);
  EXPECT_EQ(in->AsBlob(), std::string("\0\x80\xFF", 3));
  {
    // Writers are denied while the file is read.
    TFileStream reader(name, fmOpenRead);
    EXPECT_THROW(out->SaveToFile(name), EStreamError);
  }
  EXPECT_THROW(in->LoadFromFile(dir + "/missing", ftBlob), EStreamError);
  // SetItem copies; a copy from a namesake of the same parameter changes nothing.
  params.SetItem(0, *in);
  // The copy takes the name as well, so both items are now called "in" and item 1 stands for item
  // 0. The Assign below thus has the same parameter as source and target; clearing the target
  // before reading the source would lose the value.
  EXPECT_EQ(params.GetParam(0)->Name(), "in");
  params.GetParam(1)->Assign(*params.GetParam(0));
  EXPECT_EQ(params.GetParam(1)->AsBlob(), std::string("\0\x80\xFF", 3));
  std::filesystem::remove_all(dir);
}

// The older stored form, written by hand.
class TDataBytes {
 public:
  TDataBytes& U32(uint32_t v) {
    // Low byte first, as the stored form has its counts and lengths.
    for (int i = 0; i < 4; ++i) FBytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  TDataBytes& U8(uint8_t v) {
    FBytes += static_cast<char>(v);
    return *this;
  }
  TDataBytes& Text(const std::string& s) {
    FBytes += s;
    return *this;
  }
  std::string FBytes;
};

// The stream is a count, then for each parameter: name length, 8-bit name, type byte, value size,
// value, null flag, bound flag. An ftUnknown parameter has neither size nor value.
TEST(Params, OlderStoredForm) {
  TDataBytes d;
  d.U32(4);
  d.U32(1).Text("i").U8(ftInteger).U32(4).U32(42).U8(0).U8(1);             // integer 42, bound
  d.U32(4).Text("Caf\xE9").U8(ftString).U32(4).Text(std::string("ab\0z", 4)).U8(0).U8(0);   // text up to its zero
  d.U32(1).Text("b").U8(ftMemo).U32(3).Text("xyz").U8(1).U8(1);            // BLOB read, then made null
  d.U32(1).Text("u").U8(ftUnknown).U8(0).U8(0);                            // no value bytes
  TMemoryStream stream;
  stream.WriteBuffer(d.FBytes.data(), static_cast<int64_t>(d.FBytes.size()));
  stream.SetPosition(0);
  TNORVEXParams params;
  params.ReadData(stream);
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.GetParam(0)->AsInteger(), 42);
  EXPECT_TRUE(params.GetParam(0)->Bound());
  // The stored name is 8-bit text, and the interface gives it as UTF-8: E9 becomes C3 A9.
  EXPECT_EQ(params.GetParam(1)->Name(), "Caf\xC3\xA9");
  EXPECT_EQ(params.GetParam(1)->AsString(), "ab");
  EXPECT_FALSE(params.GetParam(1)->Bound());
  EXPECT_EQ(params.GetParam(2)->DataType(), ftBlob);
  EXPECT_TRUE(params.GetParam(2)->IsNull());
  EXPECT_EQ(params.GetParam(3)->DataType(), ftUnknown);

  // Every cut of the bytes is refused cleanly and leaves nothing behind.
  for (size_t cut = 0; cut < d.FBytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    TMemoryStream shorter;
    shorter.WriteBuffer(d.FBytes.data(), static_cast<int64_t>(cut));
    // Writing leaves the position at the end; without this every read would fail there and the cut
    // would not be tested.
    shorter.SetPosition(0);
    EXPECT_THROW(params.ReadData(shorter), EDatabaseError);
    EXPECT_EQ(params.Count(), 0);
  }
  struct Bad {
    const char* what;
    TDataBytes bytes;
  };
  // Numbers that promise more than the stream holds, or a type and size that do not fit together:
  // the integer here claims 2 bytes where the valid entry above has 4, and ftCursor has no stored
  // value.
  const Bad bad[] = {
      {"huge count", TDataBytes().U32(0xFFFFFFFF).U32(0)},
      {"huge name", TDataBytes().U32(1).U32(0x7FFFFFFF).U8(0).U8(0).U8(0)},
      {"type beyond the list", TDataBytes().U32(1).U32(0).U8(200).U8(0).U8(0)},
      {"short fixed value", TDataBytes().U32(1).U32(0).U8(ftInteger).U32(2).U8(1).U8(2).U8(0).U8(0)},
      {"type without a value form", TDataBytes().U32(1).U32(0).U8(ftCursor).U32(0).U8(0).U8(0)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    TMemoryStream s;
    s.WriteBuffer(b.bytes.FBytes.data(), static_cast<int64_t>(b.bytes.FBytes.size()));
    s.SetPosition(0);
    EXPECT_THROW(params.ReadData(s), EDatabaseError);
    EXPECT_EQ(params.Count(), 0);
  }
}

}  // namespace
}  // namespace norvex
