/*
 * Exercises a cursor's page access, record buffers, header update and error raising against real
 * table files. A TCursorEnvironment supplies the directory, database and cursors for a test or a
 * loop pass, so no case sees the files or cache of another. The page tests build a root with
 * MakeRoot and ask for it back, while the record and header tests also read the data file's raw
 * bytes and compare them at fixed offsets. Pages and records obtained from a cursor are given back
 * with PutPage or PutRecord, and the locks follow the same pairing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TCursorEnvironment;

// Goes from the highest byte down, so the lowest address ends up least significant: F4 01 00 00
// gives 0x1F4, which is 500. Width may be at most 8, and at() throws if the file is shorter than
// the offset expects.
int64_t Le(const TBytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return static_cast<int64_t>(v);
}

// A root for the active index: a page of the given type with that many keys.
void MakeRoot(TNORVEXCursor& cursor, uint8_t type, int keys) {
  // ASSERT_TRUE leaves only this helper, so a caller carries on after a failed allocation and its
  // own checks then report the absent root.
  TNORVEXPage* page = nullptr;
  ASSERT_TRUE(cursor.GetNextFreePage(page));
  page->SetPageType(type);
  std::vector<uint8_t> key(cursor.KeySize(), 0);
  for (int i = 0; i < keys; ++i) {
    // Only the first byte differs, which makes the keys distinct and ascending: three keys would
    // start with 1, 2 and 3, inserted at positions 0, 1 and 2.
    key[0] = static_cast<uint8_t>(i + 1);
    int32_t at = i;
    page->InsertKey(key.data(), at);
  }
  cursor.SetRootPageNumber(page->Number());
  cursor.PutPage(page);
}

// Page types 3 and 0 are accepted as roots, provided they hold at least one key. Types 1, 2 and 4,
// and a type 3 page without keys, must raise NORVEX_INDEXCORRUPT.
TEST(CursorRootPages, ARootMustBeARootWithKeys) {
  struct Case {
    const char* name;
    uint8_t type;
    int keys;
    uint16_t error;
  };
  const Case cases[] = {
      {"root leaf", 3, 1, 0},     {"root with children", 0, 2, 0}, {"leaf", 2, 1, NORVEX_INDEXCORRUPT},
      {"inner page", 1, 1, NORVEX_INDEXCORRUPT}, {"root without keys", 3, 0, NORVEX_INDEXCORRUPT},
      {"data page", 4, 0, NORVEX_INDEXCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCursorEnvironment env;
    env.CreateTable("contacts");
    TNORVEXCursor* cursor = env.NewCursor("contacts", true);
    cursor->OpenCursor();
    cursor->InternalSetIndexPos(1);
    // Both outputs start with wrong values on purpose: the checks below pass only if GetRootPage
    // itself resets the pointer and the flag. The pointer is compared and never dereferenced.
    TNORVEXPage* page = reinterpret_cast<TNORVEXPage*>(1);
    bool notDelivered = true;
    EXPECT_FALSE(cursor->GetRootPage(page, notDelivered)) << "no root yet";
    EXPECT_EQ(page, nullptr);
    EXPECT_FALSE(notDelivered);

    MakeRoot(*cursor, c.type, c.keys);
    // An expected error of 0 stands for a call that raises nothing. The result is kept in a
    // variable outside the lambda because ErrorOf hands back just the error code.
    uint16_t error = 0;
    bool got = false;
    error = ErrorOf([&] { got = cursor->GetRootPage(page, notDelivered); });
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_TRUE(got);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->Number(), cursor->GetRootPageNumber());
      // The page comes with one use held for the caller, which the PutPage below gives back.
      EXPECT_EQ(page->UseCount(), 1);
      cursor->PutPage(page);
    } else {
      EXPECT_EQ(page, nullptr);
    }
  }
}

// The order matters here: the root is flushed before the write lock is released, the other process
// then changes the table, and the local buffers are dropped so that the next request has to go to
// the file.
TEST(CursorRootPages, ARootNotDeliveredBecauseTheTableChangedIsReported) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  cursor->OpenCursor();
  cursor->InternalSetIndexPos(1);
  ASSERT_FALSE(cursor->WriteLockTable());
  MakeRoot(*cursor, 3, 1);
  cursor->FlushBuffers(false, false, false, true, false);
  cursor->WriteUnlockTable();

  // Another process writes the table; the root is no longer cached here.
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  ASSERT_EQ(other.Result("flush " + env.Dir.Path() + " contacts"), 1);
  cursor->FreeBuffers(false, false, false);
  TNORVEXPage* page = nullptr;
  bool notDelivered = false;
  // An undelivered root differs from a missing one: both return false with a null page, but only
  // this case sets notDelivered. The read lock is still held afterwards, hence the ReadUnlockTable
  // before asking again.
  EXPECT_FALSE(cursor->GetRootPage(page, notDelivered));
  EXPECT_TRUE(notDelivered);
  EXPECT_EQ(page, nullptr);
  cursor->ReadUnlockTable();
  // Asked again, the walk starts over on the refreshed table.
  EXPECT_TRUE(cursor->GetRootPage(page, notDelivered));
  EXPECT_FALSE(notDelivered);
  cursor->PutPage(page);
  cursor->ReadUnlockTable();
}

TEST(CursorRootPages, TheDataRootMustBeADataPage) {
  TCursorEnvironment env;
  test::CreateStaffIn(*env.Database, "staff");
  TNORVEXCursor* staff = env.NewCursor("staff");
  staff->OpenCursor();
  TNORVEXPage* page = nullptr;
  EXPECT_FALSE(staff->GetDataRootPage(page)) << "a table without stored text parameters";
  EXPECT_EQ(page, nullptr);

  env.CreateTable("contacts");  // its text parameters are on page 1
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  ASSERT_TRUE(cursor->GetDataRootPage(page));
  EXPECT_EQ(page->Number(), 1);
  EXPECT_EQ(page->GetPageType(), 4);
  // The type is changed on the page in use, so the next request meets a data root that is no
  // longer of type 4. The variable still holds the old pointer at that moment, so the null check
  // also shows that a raising call clears it.
  page->SetPageType(2);
  cursor->PutPage(page);
  EXPECT_EQ(ErrorOf([&] { cursor->GetDataRootPage(page); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(page, nullptr);
}

TEST(CursorRecords, ARecordHoldsTheCursorsExpressionFieldsButOnlyTheSlotReachesTheFile) {
  TCursorEnvironment env;
  test::CreateStaffIn(*env.Database, "staff", false, 2);
  TNORVEXCursor* cursor = env.NewCursor("staff", true);
  cursor->OpenCursor();
  // Taken before the mapping is set, because RecordSize includes the expression fields afterwards.
  // The added integer costs 5 bytes: its null byte and 4 bytes of value.
  const uint16_t slotSize = cursor->RecordSize();
  std::vector<TNORVEXFieldDefinition> fields;
  for (int32_t pos = 1; pos <= cursor->FieldCount(); ++pos) fields.push_back(cursor->GetFieldDefinition(pos));
  TNORVEXExprToken id;
  id.FTokenType = etFIELD;
  id.FFieldNumber = 1;
  id.FDataType = NORVEX_INTEGER;
  id.SetDataSize(4);
  TNORVEXFieldDefinition copy = test::MakeField(3, "IDCopy", NORVEX_INTEGER);
  copy.ExpressionField = true;
  copy.ExpressionTokens = &id;
  fields.push_back(copy);
  cursor->SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
  ASSERT_EQ(cursor->RecordSize(), slotSize + 5);

  const TBytes before = test::ReadBytes(env.FilePath("staff.dat"));
  TNORVEXRecord* record = nullptr;
  ASSERT_TRUE(cursor->GetRecord(1, 1, TNORVEXReadDirection::rdNone, record, false));
  EXPECT_EQ(record->Size(), cursor->RecordSize());
  // Field 3 is computed from field 1, so for the first record it must come out as 1.
  cursor->CalculateExpressionFields(record->Buffer());
  int32_t value = 0;
  bool blank = true;
  cursor->GetField(3, record->Buffer(), &value, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(value, 1);
  // Without the dirty mark the flush would have no reason to write this record, and the comparison
  // of the file would prove nothing.
  record->SetIsDirty(true);
  cursor->PutRecord(record);
  cursor->FlushBuffers(true, false, true, false, false);
  const TBytes after = test::ReadBytes(env.FilePath("staff.dat"));
  // Must stop the test on a mismatch: std::equal below is given no end for the second range and
  // would read past a shorter file.
  ASSERT_EQ(after.size(), before.size());
  // Subtracting slotSize again gives 512 + 2 * 768 = 2048, so the comparison runs from byte 2048
  // to the end of the file. Bytes before that are not compared.
  const size_t slot2 = 512 + 2 * 768 + slotSize;
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(slot2 - slotSize), before.end(),
                         after.begin() + static_cast<std::ptrdiff_t>(slot2 - slotSize)))
      << "both slots as they were";
}

// Every way of landing on no record computes the expression fields into the current record: a mapping that
// adds them after the cursor opened must have grown the record buffers, also on an empty table.
TEST(CursorRecords, NoCurrentRecordStillHasRoomForTheExpressionFields) {
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer.
  struct Case {
    const char* name;
    void (*land)(TNORVEXCursor& cursor, uint8_t* record);
  };
  const Case cases[] = {
      {"SetToBegin, GetNextRecord", [](TNORVEXCursor& c, uint8_t* r) {
         c.SetToBegin();
         EXPECT_EQ(c.GetNextRecord(r), NORVEX_EOF);
       }},
      {"SetToEnd, GetPriorRecord", [](TNORVEXCursor& c, uint8_t* r) {
         c.SetToEnd();
         EXPECT_EQ(c.GetPriorRecord(r), NORVEX_BOF);
       }},
      {"RefreshCurrentRecord", [](TNORVEXCursor& c, uint8_t*) { c.RefreshCurrentRecord(TNORVEXReadDirection::rdNone); }},
      {"SetCurrentRecord outside the slots", [](TNORVEXCursor& c, uint8_t*) { c.SetCurrentRecord(7); }},
      {"CloneCurrentRecord", [](TNORVEXCursor& c, uint8_t* r) { EXPECT_EQ(c.CloneCurrentRecord(r), NORVEX_NOCURRREC); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCursorEnvironment env;
    test::CreateStaffIn(*env.Database, "staff", false, 0);
    TNORVEXCursor* cursor = env.NewCursor("staff", true);
    cursor->OpenCursor();
    const uint16_t slotSize = cursor->RecordSize();
    std::vector<TNORVEXFieldDefinition> fields;
    for (int32_t pos = 1; pos <= cursor->FieldCount(); ++pos) fields.push_back(cursor->GetFieldDefinition(pos));
    TNORVEXExprToken id;
    id.FTokenType = etFIELD;
    id.FFieldNumber = 1;
    id.FDataType = NORVEX_INTEGER;
    id.SetDataSize(4);
    // Enough copies that the expression area is far longer than the slot.
    for (int copy = 0; copy < 40; ++copy) {
      // The number follows from the fields gathered so far, so it has to be computed before
      // push_back: after n table fields the first copy is n + 1.
      TNORVEXFieldDefinition field = test::MakeField(static_cast<uint16_t>(fields.size() + 1),
                                                     "IDCopy" + std::to_string(copy), NORVEX_INTEGER);
      field.ExpressionField = true;
      field.ExpressionTokens = &id;
      fields.push_back(field);
    }
    cursor->SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());
    ASSERT_EQ(cursor->RecordSize(), slotSize + 40 * 5);
    // 0xEE marks untouched bytes. A landing that does not write to the caller's record leaves it
    // in place, and the check for zeros below is then skipped.
    std::vector<uint8_t> record(cursor->RecordSize(), 0xEE);
    c.land(*cursor, record.data());
    // A read that ends at BOF or EOF clears the caller's whole record, expression fields included.
    if (record[0] != 0xEE) {
      EXPECT_EQ(std::count(record.begin(), record.end(), 0), static_cast<std::ptrdiff_t>(record.size()));
    }
    cursor->Free();
  }
}

TEST(CursorRecords, TheCharacterMapIsTheTableLocalesWhileOpen) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  EXPECT_EQ(cursor->CharMap(), nullptr);
  cursor->OpenCursor();
  // Compares addresses: the cursor must point to the engine's own map for the locale, not to an
  // equal copy.
  EXPECT_EQ(cursor->CharMap(), &env.Engine.Engine.GetLocaleCharMap(cursor->GetLocaleID()));
  cursor->CloseCursor(false);
  EXPECT_EQ(cursor->CharMap(), nullptr);
}

TEST(CursorHeader, UpdateDataHeaderWritesTheNewValues) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  TNORVEXDataHeaderValues values;
  values.UserMajorVersion = 7;
  values.UserMinorVersion = 9;
  values.Description = std::string(120, 'd');  // kept to 100 characters
  values.IndexPageSize = 2048;
  values.BlobBlockSize = 1024;
  values.LastAutoIncID = 500;
  cursor->UpdateDataHeader(values);
  EXPECT_EQ(cursor->GetLastAutoIncID(), 500);
  // Closed before the file is read, so the check looks at what reached the disk.
  cursor->CloseCursor(false);

  // The header bytes at their offsets in the data file.
  const TBytes b = test::ReadBytes(env.FilePath("contacts.dat"));
  EXPECT_EQ(Le(b, 37, 4), 500);
  EXPECT_EQ(Le(b, 51, 4), 1024);
  EXPECT_EQ(Le(b, 59, 4), 2048);
  // The length byte says 100, the characters fill bytes 72 to 171, and the zero at 172 shows that
  // the 120 given did not run over.
  EXPECT_EQ(b.at(71), 100);
  EXPECT_EQ(std::string(b.begin() + 72, b.begin() + 172), std::string(100, 'd'));
  EXPECT_EQ(b.at(172), 0);
  // The OR of the two halves is zero only when all 16 bytes are.
  EXPECT_EQ(Le(b, 173, 8) | Le(b, 181, 8), 0) << "no digest without encryption";
  EXPECT_EQ(Le(b, 189, 4), 0);
  EXPECT_EQ(Le(b, 193, 2), 7);
  EXPECT_EQ(Le(b, 195, 2), 9);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 9);
}

// The cursor is never opened: raising needs only its names. The table name reported is the one set
// for errors, not the name the cursor was created with.
TEST(CursorErrors, CheckErrorRaisesANonZeroCodeWithTheTableAndTheMessage) {
  TCursorEnvironment env;
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  cursor->SetErrorTableName("Contact list");
  EXPECT_NO_THROW(cursor->CheckError(0, "ignored"));
  try {
    cursor->CheckError(NORVEX_KEYVIOL, "while posting");
    // Reached only if CheckError returns, which would otherwise let the test pass without checking
    // anything.
    ADD_FAILURE() << "nothing raised";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
    EXPECT_EQ(e.FErrorTableName, "Contact list");
    EXPECT_EQ(e.FErrorDatabaseName, cursor->GetProperDatabaseName());
    EXPECT_EQ(e.FErrorMessage, "while posting");
  }
}

}  // namespace
}  // namespace norvex
