/*
 * Checks how PutField and GetField move values into and out of a record buffer, and how fields are
 * looked up. The fixture opens a table with a field for each kind of rule and keeps one zeroed
 * record of the cursor's size; the tests work on that buffer and never append it to the table.
 * Where they look at raw bytes, they start at the field's Offset, which holds the not-null byte,
 * with the data behind it. The last test uses a cursor of its own for the answers given when data
 * would be lost.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::TCursorEnvironment;

// A table of one field of each kind the write rules treat apart.
TNORVEXTableStructure KindsStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "Name", NORVEX_STRING, 8),
              MakeField(2, "Code", NORVEX_STRING, 8, NORVEX_SUBTYPE_FIXEDCHAR),
              MakeField(3, "Lower", NORVEX_STRING, 8),
              MakeField(4, "Upper", NORVEX_STRING, 8),
              MakeField(5, "Flag", NORVEX_BOOLEAN),
              MakeField(6, "Count", NORVEX_INTEGER),
              MakeField(7, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  // CharCase 1 stores lower case and 2 upper case, so MiXeD becomes mixed in Lower and MIXED in
  // Upper. The list index is one less than the field number.
  s.Fields[2].CharCase = 1;
  s.Fields[3].CharCase = 2;
  return s;
}

class FieldValues : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("kinds", KindsStructure());
    Cursor = Env.NewCursor("kinds");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  std::string Text(int32_t field, bool* blank = nullptr) {
    // Zeroed and longer than the 8 characters of a string field, so the text ends even when the
    // field is full.
    char value[16] = {};
    bool isBlank = false;
    Cursor->GetField(field, Record.data(), value, isBlank);
    if (blank != nullptr) *blank = isBlank;
    return value;
  }
  uint8_t NotNull(int32_t field) { return Record[Cursor->GetFieldDefinition(field).Offset]; }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

TEST_F(FieldValues, StringsAreCutTrimmedAndCased) {
  struct Case {
    int32_t field;
    const char* value;
    bool suppressTrimming;
    const char* stored;
    bool blank;
  };
  // Trailing blanks go unless trimming is suppressed or the field has the fixed-char subtype. Text
  // left empty by trimming counts as blank, and eleven characters are cut to the field's eight.
  const Case cases[] = {
      {1, "Ann   ", false, "Ann", false},      {1, "Ann   ", true, "Ann   ", false},
      {2, "AB   ", false, "AB   ", false},     {1, "", false, "", true},
      {1, "   ", false, "", true},             {1, "abcdefghijk", false, "abcdefgh", false},
      {3, "MiXeD", false, "mixed", false},     {4, "MiXeD", false, "MIXED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " into field " + std::to_string(c.field));
    Cursor->SetSuppressFieldTrimming(c.suppressTrimming);
    // Junk instead of zeros proves that PutField sets the not-null byte and ends the text itself,
    // without leaning on a cleared record.
    std::memset(Record.data(), 0xAB, Record.size());
    Cursor->PutField(c.field, Record.data(), c.value, false, false);
    bool blank = false;
    EXPECT_EQ(Text(c.field, &blank), c.stored);
    EXPECT_EQ(blank, c.blank);
  }
}

TEST_F(FieldValues, StringsWithoutTerminatorStopAtTheField) {
  // A value buffer without a terminator is read no further than the field holds.
  const std::string longValue(64, 'x');
  Cursor->PutField(1, Record.data(), longValue.data(), false, false);
  EXPECT_EQ(Text(1), std::string(8, 'x'));
}

TEST_F(FieldValues, BlanksBooleansAndBlobReferences) {
  const int32_t count = 1234;
  Cursor->PutField(6, Record.data(), &count, false, false);
  EXPECT_EQ(NotNull(6), 1);
  // A null pointer must clear the data as well as the not-null byte, so that nothing of 1234 stays
  // behind a blank.
  Cursor->PutField(6, Record.data(), nullptr, false, false);
  EXPECT_EQ(NotNull(6), 0);
  const uint8_t* data = Record.data() + Cursor->GetFieldDefinition(6).Offset + 1;
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>(4, 0)) << "a blank integer's data bytes";

  // A boolean is not kept as the number given: 5 must come back as 1.
  const uint16_t five = 5;
  Cursor->PutField(5, Record.data(), &five, false, false);
  uint16_t flag = 0;
  bool blank = true;
  Cursor->GetField(5, Record.data(), &flag, blank);
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(blank);

  // BLOB: a nil value only clears the not-null byte; an open BLOB (negative) takes it from blobEmpty; a
  // stored reference (non-negative) leaves it alone.
  const uint8_t* blob = Record.data() + Cursor->GetFieldDefinition(7).Offset;
  const int32_t block = 17;
  const int32_t open = -3;
  Cursor->PutField(7, Record.data(), &open, false, false);
  EXPECT_EQ(blob[0], 1);
  Cursor->PutField(7, Record.data(), &open, false, true);
  EXPECT_EQ(blob[0], 0);
  // The byte is 0 from the call before, and this write must not raise it although blobEmpty is
  // false; only the reference 17 is stored.
  Cursor->PutField(7, Record.data(), &block, false, false);
  EXPECT_EQ(blob[0], 0);
  int32_t reference = 0;
  Cursor->GetField(7, Record.data(), &reference, blank);
  EXPECT_EQ(reference, 17);
  // Raises the byte to 1 again, so that the null write after it has something to clear.
  Cursor->PutField(7, Record.data(), &open, false, false);
  Cursor->PutField(7, Record.data(), nullptr, false, false);
  EXPECT_EQ(blob[0], 0);
  Cursor->GetField(7, Record.data(), &reference, blank);
  EXPECT_EQ(reference, -3) << "a blank BLOB keeps its reference";
}

TEST_F(FieldValues, PseudoFieldsAreReadNeverWritten) {
  const int32_t id = 4711;
  // Pseudo field -1 reads the four bytes at offset 5 of the record. They are filled directly
  // because PutField leaves them alone.
  std::memcpy(Record.data() + 5, &id, 4);
  int32_t value = 0;
  bool blank = true;
  Cursor->GetField(-1, Record.data(), &value, blank);
  EXPECT_EQ(value, 4711);
  EXPECT_FALSE(blank);
  const int32_t other = 1;
  Cursor->PutField(-1, Record.data(), &other, true, false);
  Cursor->PutField(-1, Record.data(), nullptr, true, false);
  Cursor->GetField(-1, Record.data(), &value, blank);
  EXPECT_EQ(value, 4711);
}

TEST_F(FieldValues, UnknownFieldsAreNamedInTheError) {
  // Joins code, field name and table name, so one comparison checks all three; none means that
  // nothing was thrown.
  auto named = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const ENORVEXEngineError& e) {
      return std::to_string(e.FErrorCode) + " " + e.FErrorFieldName + " " + e.FErrorTableName;
    }
    return std::string("none");
  };
  // The table has positions 1 to 7, so 0 and 8 lie just outside. A lookup by position or number
  // reports that number as the field name.
  EXPECT_EQ(named([&] { Cursor->GetFieldDefinitionByPos(0); }), "9985 0 kinds");
  EXPECT_EQ(named([&] { Cursor->GetFieldDefinitionByPos(8); }), "9985 8 kinds");
  EXPECT_EQ(named([&] { Cursor->GetFieldDefinitionByNumber(99); }), "9985 99 kinds");
  EXPECT_EQ(named([&] { Cursor->GetFieldDefinitionByName("Missing"); }), "9985 Missing kinds");
  EXPECT_EQ(named([&] { Cursor->GetPhysicalFieldDefinitionByName("Missing"); }), "9985 Missing kinds");
  // Names match without regard to case or surrounding blanks.
  EXPECT_EQ(Cursor->GetFieldDefinitionByName(" count ").FieldNum, 6);
  EXPECT_TRUE(Cursor->FieldExists("NOTES"));
  EXPECT_FALSE(Cursor->FieldExists("Missing"));
  EXPECT_GT(Cursor->GetTableSize(), 0);
  EXPECT_EQ(Cursor->GetTableSize(),
            Cursor->GetDataFileSize() + Cursor->GetIndexFileSize() + Cursor->GetBlobFileSize());
}

TEST_F(FieldValues, ExpressionFieldsFollowFieldOrder) {
  // Three integer expression fields behind the stored ones: First reads Second, Second reads Count, Third
  // reads Second. First runs before Second and sees its old value; Third runs after and sees the new one.
  std::vector<std::unique_ptr<TNORVEXExprToken>> trees;
  // The token belongs to trees and the field definition gets only a raw pointer, so trees must
  // live as long as the cursor evaluates these expressions.
  auto fieldToken = [&](uint16_t number) {
    auto token = std::make_unique<TNORVEXExprToken>();
    token->FTokenType = etFIELD;
    token->FFieldNumber = number;
    token->FDataType = NORVEX_INTEGER;
    token->SetDataSize(4);
    trees.push_back(std::move(token));
    return trees.back().get();
  };
  std::vector<TNORVEXFieldDefinition> fields;
  for (int32_t pos = 1; pos <= Cursor->FieldCount(); ++pos) fields.push_back(Cursor->GetFieldDefinition(pos));
  const char* names[] = {"First", "Second", "Third"};
  const uint16_t reads[] = {9, 6, 9};
  for (int i = 0; i < 3; ++i) {
    TNORVEXFieldDefinition field = MakeField(static_cast<uint16_t>(8 + i), names[i], NORVEX_INTEGER);
    field.ExpressionField = true;
    field.ExpressionTokens = fieldToken(reads[i]);
    fields.push_back(field);
  }
  const uint16_t storedSize = Cursor->RecordSize();
  Cursor->SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
  EXPECT_TRUE(Cursor->HasExpressionFields());
  // Expression fields lie behind the stored record and take five bytes each, a not-null byte and a
  // 4-byte integer. Three of them lengthen the record by 15 bytes, so Record has to be sized anew.
  EXPECT_EQ(Cursor->GetFieldDefinition(8).Offset, storedSize);
  EXPECT_EQ(Cursor->GetFieldDefinition(9).Offset, storedSize + 5);
  EXPECT_EQ(Cursor->GetFieldDefinition(10).Offset, storedSize + 10);
  EXPECT_EQ(Cursor->RecordSize(), storedSize + 15);

  Record.assign(Cursor->RecordSize(), 0);
  const int32_t old = 99;
  // The fourth argument allows writing an expression field: Second takes 99, while the same write
  // to First without it has no effect.
  Cursor->PutField(9, Record.data(), &old, true, false);
  Cursor->PutField(8, Record.data(), &old, false, false);
  EXPECT_EQ(NotNull(8), 0) << "expression fields are written only when asked";
  int32_t value = 0;
  bool blank = true;
  Cursor->GetField(8, Record.data(), &value, blank);
  EXPECT_EQ(value, 0);

  const int32_t count = 7;
  // Writing a stored field runs the expressions in field order: First takes 99 from Second, Second
  // takes 7 from Count, then Third takes that 7 from Second.
  Cursor->PutField(6, Record.data(), &count, false, false);
  Cursor->GetField(8, Record.data(), &value, blank);
  EXPECT_EQ(value, 99) << "an earlier field sees the old value";
  Cursor->GetField(9, Record.data(), &value, blank);
  EXPECT_EQ(value, 7);
  Cursor->GetField(10, Record.data(), &value, blank);
  EXPECT_EQ(value, 7) << "a later field sees the new value";

  Cursor->PutField(6, Record.data(), nullptr, false, false);
  Cursor->GetField(9, Record.data(), &value, blank);
  EXPECT_TRUE(blank) << "a null result writes a blank";
}

TEST(DataLost, WithoutACallbackTheWorkGoesOn) {
  TCursorEnvironment env;
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  // Both flags start as the opposite of the expected answer, so DoDataLost has to set them itself.
  bool continueWork = false;
  bool stopAsking = true;
  cursor->DoDataLost(4, "ID", continueWork, stopAsking);
  EXPECT_TRUE(continueWork);
  EXPECT_FALSE(stopAsking);
  cursor->SetDataLostCallback(nullptr, [](void*, uint8_t cause, const std::string&, bool& c, bool& s) {
    c = cause != 1;
    s = true;
  });
  cursor->DoDataLost(1, "", continueWork, stopAsking);
  EXPECT_FALSE(continueWork);
  EXPECT_TRUE(stopAsking);
}

}  // namespace
}  // namespace norvex
