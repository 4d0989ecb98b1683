/*
 * Runs every column type of an in-memory data set through its field, in both directions, and
 * compares the stored bytes with records built by hand. One table of cases supplies the records
 * and the expected text: the fixture stores it as the first row, the reading test starts from the
 * bytes, and the writing test fills an empty second row and expects the same bytes. The remaining
 * tests cover refused values, old and new values, name lookups, calculated fields and the closing
 * of changed BLOBs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/date_arith.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TColumn;
using testing::TextForm;
using testing::TMemDataSet;

// Copies the value's bytes as they lie in memory, zeros included, so the expected record follows
// the byte order of the machine.
template <typename T>
std::string Form(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Day numbers and the floating date-time from Python's date.toordinal(): 1850-03-01 is day 675393, 2024-02-29
// day 738945; day 0 of the floating count is 693594.
constexpr int32_t Day1850 = 675393;
constexpr int32_t Day2024 = 738945;

// The order must match Cases(), since rows are filled and compared by position; N, for example, is
// column 11 counting from 0.
std::vector<TColumn> AllTypes() {
  return {{"S", ftString, 5},   {"F", ftFixedChar, 5}, {"G", ftGuid, 38},    {"SI", ftSmallint}, {"I", ftInteger},
          {"W", ftWord},        {"A", ftAutoInc},      {"L", ftLargeint},    {"B", ftBoolean},   {"D", ftFloat},
          {"C", ftCurrency},    {"N", ftBCD, 2},       {"DA", ftDate},       {"T", ftTime},      {"DT", ftDateTime},
          {"BY", ftBytes, 4},   {"VB", ftVarBytes, 4}};
}

// The decimal record of 12.34 at precision 32 with 2 places, written out by hand: 32 digits, the last four
// 1234, two per byte.
std::string Bcd1234() {
  std::string bcd(34, '\0');
  bcd[0] = 32;
  bcd[1] = 2;
  // The 32 digits take 16 bytes from byte 2 on, so the last four land in bytes 16 and 17, and the
  // rest stays zero.
  bcd[2 + 14] = 0x12;
  bcd[2 + 15] = 0x34;
  return bcd;
}

// A null text means that AsString is not compared for that type; such fields are checked through
// their date-time or byte-array value.
struct ValueCase {
  const char* field;
  std::string record;   // the record form
  const char* text;     // AsString (UTF-8)
};

std::vector<ValueCase> Cases() {
  const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  // "\x80" stands apart from "ab" because a hex escape would take a and b as further digits. The
  // byte 0x80 is the euro sign in Windows-1252, three bytes in UTF-8. For T the record is
  // 21600001, one millisecond past six o'clock.
  return {
      {"S", TextForm("\x80" "ab", 5), "\xE2\x82\xAC" "ab"},
      {"F", TextForm("ab   ", 5), "ab   "},
      {"G", TextForm(guid, 38), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
      {"SI", Form<int16_t>(-32768), "-32768"},
      {"I", Form<int32_t>(-7), "-7"},
      {"W", Form<uint16_t>(65535), "65535"},
      {"A", Form<int32_t>(41), "41"},
      {"L", Form<int64_t>(-9000000000LL), "-9000000000"},
      {"B", Form<uint16_t>(1), "True"},
      {"D", Form<double>(2.5), "2.5"},
      {"C", Form<double>(12.3456), "12.3456"},
      {"N", Bcd1234(), "12.34"},
      {"DA", Form<int32_t>(Day1850), nullptr},
      {"T", Form<int32_t>(6 * 3600000 + 1), nullptr},
      {"DT", Form<double>(Day1850 * 86400000.0 + 6 * 3600000.0), nullptr},
      {"BY", std::string("\x00\x80\xff\x01", 4), "\x00\xE2\x82\xAC\xC3\xBF\x01"},
      {"VB", std::string("ab\0\0", 4), nullptr},
  };
}

// Opens with the cursor on the row of values; Next leads to the row of nulls, which the null and
// writing tests use.
class FieldValues : public ::testing::Test {
 protected:
  FieldValues() : ds(AllTypes()) {
    std::vector<std::string> row;
    for (const ValueCase& c : Cases()) row.push_back(c.record);
    ds.AddRow(row);
    ds.AddRow({});  // every field null
    ds.Open();
  }
  TMemDataSet ds;
};

TEST_F(FieldValues, ReadEveryTypeFromItsRecordForm) {
  for (const ValueCase& c : Cases()) {
    SCOPED_TRACE(c.field);
    TField* f = ds.FieldByName(c.field);
    EXPECT_FALSE(f->IsNull());
    if (c.text) {
      if (std::strcmp(c.field, "BY") == 0) {
        // The expected text starts with a zero byte, so its length is given: 00 stays one byte, 80
        // becomes three, FF two and 01 one, 7 in all.
        EXPECT_EQ(f->AsString(), std::string(c.text, 7));
      } else {
        EXPECT_EQ(f->AsString(), c.text);
      }
    }
  }
  EXPECT_EQ(ds.FieldByName("SI")->AsInteger(), -32768);
  EXPECT_EQ(ds.FieldByName("L")->AsLargeInt(), -9000000000LL);
  EXPECT_TRUE(ds.FieldByName("B")->AsBoolean());
  // Currency is an integer count of ten-thousandths: 12.3456 is 123456 and 12.34 is 123400.
  EXPECT_EQ(ds.FieldByName("C")->AsCurrency(), 123456);
  EXPECT_EQ(ds.FieldByName("N")->AsCurrency(), 123400);
  EXPECT_EQ(ds.FieldByName("N")->Value().VarType(), varCurrency);
  // Day 675393 minus the zero day 693594 gives -18201. Six o'clock on that same day is a quarter
  // of a day, so DT reads -18201.25 rather than -18200.75.
  EXPECT_DOUBLE_EQ(ds.FieldByName("DA")->AsDateTime(), Day1850 - DateTimeZeroDay);
  EXPECT_DOUBLE_EQ(ds.FieldByName("T")->AsDateTime(), (6 * 3600000 + 1) / 86400000.0);
  // Before 1899-12-30 the whole part counts the day and the fraction's magnitude is the time.
  EXPECT_DOUBLE_EQ(ds.FieldByName("DT")->AsDateTime(), (Day1850 - DateTimeZeroDay) - 0.25);
  std::string bytes;
  ASSERT_TRUE(ds.FieldByName("VB")->Value().TryByteArray(bytes));
  // The array has the full Size of 4 bytes; the trailing zeros are not stripped.
  EXPECT_EQ(bytes, std::string("ab\0\0", 4));
}

TEST_F(FieldValues, NullReadsAsEmpty) {
  ds.Next();
  for (const ValueCase& c : Cases()) {
    SCOPED_TRACE(c.field);
    TField* f = ds.FieldByName(c.field);
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->Value().IsNull());
    EXPECT_EQ(f->AsString(), "");
    // Asked of text, GUID and byte fields too: null has to be caught before any conversion, since
    // an empty text is no number.
    EXPECT_EQ(f->AsInteger(), 0);
    EXPECT_FALSE(f->AsBoolean());
  }
}

// Each value written through the field lands in the record form, and reading it back gives the value again.
TEST_F(FieldValues, WriteEveryTypeIntoItsRecordForm) {
  // Starting from nulls makes sure that the bytes compared below come from these writes and not
  // from the first row.
  ds.Next();
  ds.Edit();
  ds.FieldByName("S")->SetAsString("\xE2\x82\xAC" "ab");
  ds.FieldByName("F")->SetAsString("ab   ");
  ds.FieldByName("G")->SetAsString("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  ds.FieldByName("SI")->SetAsInteger(-32768);
  ds.FieldByName("I")->SetValue(Variant(-7));
  // Some values arrive in another type on purpose, here text for a 16-bit word, then a double for
  // A and text for the Boolean, so the conversion in SetValue is exercised as well.
  ds.FieldByName("W")->SetAsString("65535");
  ds.FieldByName("A")->SetAsFloat(41);
  ds.FieldByName("L")->SetAsLargeInt(-9000000000LL);
  ds.FieldByName("B")->SetAsString("True");
  ds.FieldByName("D")->SetAsFloat(2.5);
  ds.FieldByName("C")->SetAsCurrency(123456);
  ds.FieldByName("N")->SetAsCurrency(123400);
  ds.FieldByName("DA")->SetAsDateTime(Day1850 - DateTimeZeroDay);
  ds.FieldByName("T")->SetAsDateTime((6 * 3600000 + 1) / 86400000.0);
  ds.FieldByName("DT")->SetAsDateTime((Day1850 - DateTimeZeroDay) - 0.25);
  // The length is passed because the first byte is zero and would end a plain C string at once.
  ds.FieldByName("BY")->SetValue(Variant::ByteArray(std::string("\x00\x80\xff\x01", 4)));
  // Two bytes go into a field of four; the record is filled up with zeros, as the case for VB
  // expects.
  ds.FieldByName("VB")->SetValue(Variant::FromBytes("ab"));
  ds.Post();
  const std::vector<ValueCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].field);
    // Row 1 is the stored record, which receives the edited values only with the Post above.
    EXPECT_EQ(ds.RowField(1, i), cases[i].record);
  }
}

TEST_F(FieldValues, TextIsCutToSizeAndConvertedToTheCodePage) {
  ds.Edit();
  // Seven characters into a Size of 5: the last two are dropped without an error.
  ds.FieldByName("S")->SetAsString("abcdefg");
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "abcde");
  ds.FieldByName("S")->SetAsString("\xC3\xA9\xE2\x82\xAC");  // é€
  EXPECT_EQ(ds.RowField(0, 0), TextForm("\x80" "ab", 5));   // not stored before the post
  ds.Post();
  // Five UTF-8 bytes have become two, 0xE9 and 0x80, and the rest of the old text is gone.
  EXPECT_EQ(ds.RowField(0, 0), TextForm("\xE9\x80", 5));
  EXPECT_EQ(ds.FieldByName("S")->AsString(), "\xC3\xA9\xE2\x82\xAC");
}

TEST_F(FieldValues, RefusedWritesLeaveTheRecord) {
  TField* s = ds.FieldByName("S");
  EXPECT_THROW(s->SetAsString("x"), EDatabaseError);  // browse state: the data set refuses
  ds.Edit();
  struct Refused { const char* field; Variant value; };
  // Each value fails for its own reason: abc is no number, 70000 exceeds the 16-bit maximum of
  // 32767, -1 is below an unsigned word, 1e12 days do not fit a 32-bit day number, and 1.5e300 is
  // beyond 64 bits.
  const Refused refused[] = {
      {"I", Variant("abc")},          {"SI", Variant(70000)},       {"W", Variant(-1)},
      {"G", Variant("{not-a-guid}")}, {"DA", Variant(1e12)},        {"B", Variant("maybe")},
      {"L", Variant("1.5e300")},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.field);
    const std::string before = ds.FieldByName(r.field)->AsString();
    // A failed conversion has to surface as EDatabaseError, and the field must still read what it
    // held before.
    EXPECT_THROW(ds.FieldByName(r.field)->SetValue(r.value), EDatabaseError);
    EXPECT_EQ(ds.FieldByName(r.field)->AsString(), before);
  }
  ds.FieldByName("I")->SetReadOnly(true);
  try {
    ds.FieldByName("I")->SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'I' cannot be modified");
  }
  // The handler sees the proposed value through the field, although it is not stored yet; throwing
  // keeps it out of the record.
  ds.FieldByName("I")->OnValidate = [](TField& f) {
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  // Lifted before the next write, so that the refusal comes from the handler and not from the
  // read-only check, which raises the same exception type.
  ds.FieldByName("I")->SetReadOnly(false);
  EXPECT_THROW(ds.FieldByName("I")->SetAsInteger(-1), EDatabaseError);
  ds.FieldByName("I")->SetAsInteger(3);
  EXPECT_EQ(ds.FieldByName("I")->AsInteger(), 3);
  ds.Cancel();
}

TEST_F(FieldValues, OldAndNewValues) {
  ds.Edit();
  TField* i = ds.FieldByName("I");
  i->SetAsInteger(99);
  // -7 is what the first row holds for I; the pending 99 shows through both Value and NewValue.
  EXPECT_EQ(i->OldValue(), Variant(-7));
  EXPECT_EQ(i->NewValue(), Variant(99));
  EXPECT_EQ(i->Value(), Variant(99));
  ds.Post();
  ds.Edit();
  // The posted value is now the one from before the edit.
  EXPECT_EQ(i->OldValue(), Variant(99));
  ds.Cancel();
}

// The data set's DataConvert decides the decimal record; reading takes any form.
TEST_F(FieldValues, DecimalsThroughDataConvert) {
  ds.Edit();
  ds.FieldByName("N")->SetAsString("-0.5");
  ds.Post();
  std::string expected(34, '\0');
  expected[0] = 32;
  // The top bit of the second byte is the sign and the low bits are the places, so -0.5 with 2
  // places has 0x82 here and the digits 50 in the last digit byte.
  expected[1] = static_cast<char>(0x80 | 2);
  expected[2 + 15] = 0x50;
  EXPECT_EQ(ds.RowField(0, 11), expected);
  // -0.5 times 10000.
  EXPECT_EQ(ds.FieldByName("N")->AsCurrency(), -5000);
  // The shortest form (precision 2, places 1, digits 05) reads as well.
  ds.Edit();
  std::string shortest(34, '\0');
  shortest[0] = 2;
  shortest[1] = 1;
  shortest[2] = 0x05;
  // SetData takes the record form as it is, so this shape reaches the buffer without passing
  // through the currency conversion.
  ds.FieldByName("N")->SetData(shortest.data());
  EXPECT_EQ(ds.FieldByName("N")->AsString(), "0.5");
  ds.Cancel();
}

TEST(FieldList, NamesAndLookups) {
  TMemDataSet ds({{"ID", ftInteger}, {"Name", ftString, 8}});
  ds.AddRow({IntForm(1), TextForm("one", 8)});
  ds.Open();
  EXPECT_EQ(ds.FieldByName("name"), ds.Fields(1));
  EXPECT_EQ(ds.FindField("missing"), nullptr);
  try {
    ds.FieldByName("missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'missing' not found");
  }
  std::vector<std::string> names;
  ds.GetFieldNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "Name"}));
  // Several names give an array in the order listed, with blanks around the separator ignored; a
  // single name, below, gives the plain value.
  const Variant both = ds.FieldValues("ID ; Name");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(0), Variant(1));
  EXPECT_EQ(both.Element(1), Variant("one"));
  EXPECT_EQ(ds.FieldValues("name"), Variant("one"));
  EXPECT_TRUE(ds.FieldDefs().Updated());
  EXPECT_EQ(ds.FieldDefList().Find("NAME")->Size(), 8);
  // The list answers nullptr for an unknown name, while the definitions themselves raise an
  // exception.
  EXPECT_EQ(ds.FieldDefList().Find("nothing"), nullptr);
  EXPECT_THROW(ds.FieldDefs().Find("nothing"), EDatabaseError);
  EXPECT_TRUE(ds.DefaultFields());
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
}

TEST(FieldList, SplitterOfNames) {
  struct Case { const char* list; std::vector<std::string> names; };
  // A trailing separator adds no name, but two in a row yield an empty one between them.
  const Case cases[] = {
      {"", {}}, {"A", {"A"}}, {"A;B", {"A", "B"}}, {" A ; B ;", {"A", "B"}}, {"A;;B", {"A", "", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    const std::string list = c.list;
    // ExtractFieldName moves pos past the name and its separator. The loop ends when pos reaches
    // the end of the list, which is why an empty list gives no names.
    size_t pos = 0;
    while (pos < list.size()) got.push_back(ExtractFieldName(list, pos));
    EXPECT_EQ(got, c.names);
  }
}

TEST(CalculatedFields, OncePerFetchedRecord) {
  TMemDataSet ds({{"ID", ftInteger}});
  for (int i = 1; i <= 6; ++i) ds.AddRow({IntForm(i)});
  // These fields are made before Open because a field can only join a closed data set. With fields
  // of its own the data set makes no default ones, so ID needs one too.
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  int calls = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), dsCalcFields);
    d.FieldByName("TWICE")->SetAsInteger(d.FieldByName("ID")->AsInteger() * 2);
  };
  TDataSource source(nullptr);
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  testing::TLogLink link(log);
  // Three buffers for six records force the walk to the end and back to fetch some records again.
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  ds.Open();
  // One presence byte plus the four bytes of an integer.
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(twice->AsInteger(), 2 * i);
    ds.Next();
  }
  ds.First();
  // The count follows fetches and not reads: reading TWICE in the loop must not run the handler
  // again.
  EXPECT_EQ(calls, ds.FetchCount);
  EXPECT_FALSE(ds.DefaultFields());
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields stay
}

// BLOBs written and then posted or cancelled are closed once each; the next record reads its own bytes.
TEST(BlobFields, PostAndCancelCloseTheChangedBlob) {
  TMemDataSet ds({{"ID", ftInteger}, {"BL", ftBlob}, {"M", ftMemo}});
  ds.AddRow({IntForm(1), "aaa", "\x80uro"});
  ds.AddRow({IntForm(2), "bbbb", ""});
  ds.Open();
  auto* blob = static_cast<TBlobField*>(ds.FieldByName("BL"));
  EXPECT_EQ(blob->AsBytes(), "aaa");
  EXPECT_EQ(ds.FieldByName("M")->AsString(), "\xE2\x82\xAC" "uro");

  ds.Edit();
  blob->SetAsBytes("xyz");
  EXPECT_TRUE(blob->Modified());
  EXPECT_EQ(blob->AsBytes(), "xyz");  // the open BLOB, not the stored one
  ds.Post();
  // The calls are counted by field number starting at 1, so BL is 2 and M is 3.
  EXPECT_EQ(ds.CloseBlobCalls[2], 1);
  EXPECT_FALSE(blob->Modified());
  EXPECT_EQ(ds.RowField(0, 1), "xyz");
  ds.Next();
  EXPECT_EQ(blob->AsBytes(), "bbbb");
  // A BLOB without bytes reads as null.
  EXPECT_TRUE(ds.FieldByName("M")->IsNull());

  ds.Edit();
  blob->SetAsBytes("qq");
  ds.Cancel();
  // The count runs on from the Post above, so 2 means one more close.
  EXPECT_EQ(ds.CloseBlobCalls[2], 2);
  EXPECT_FALSE(blob->Modified());
  // The cancelled bytes went with the open BLOB, so the field reads the stored ones again.
  EXPECT_EQ(blob->AsBytes(), "bbbb");
  ds.Prior();
  EXPECT_EQ(blob->AsBytes(), "xyz");

  // A memo takes UTF-8 and keeps the code page's bytes.
  ds.Edit();
  ds.FieldByName("M")->SetAsString("\xC3\xA9t\xC3\xA9");
  ds.Post();
  // Each é shrinks from two bytes to one, five bytes to three.
  EXPECT_EQ(ds.RowField(0, 2), "\xE9t\xE9");
  EXPECT_EQ(ds.CloseBlobCalls[3], 1);
  EXPECT_TRUE(ds.OpenBlobs.empty());
}

TEST(BlobFields, DeleteClosesTheChangedBlob) {
  TMemDataSet ds({{"ID", ftInteger}, {"BL", ftBlob}});
  ds.AddRow({IntForm(1), "aaa"});
  ds.AddRow({IntForm(2), "bbbb"});
  ds.Open();
  auto* blob = static_cast<TBlobField*>(ds.FieldByName("BL"));
  ds.Edit();
  blob->SetAsBytes("new");
  // Deleting while the edit is open has to close the BLOB too; otherwise "new" could show up in
  // the record that moves into its place.
  ds.Delete();
  EXPECT_EQ(ds.CloseBlobCalls[2], 1);
  EXPECT_FALSE(blob->Modified());
  EXPECT_EQ(blob->AsBytes(), "bbbb");
}

}  // namespace
}  // namespace norvex
