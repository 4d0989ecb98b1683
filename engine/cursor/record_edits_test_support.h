#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_reader_test_support.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

// Case tables of record edits, record locks and BLOB edits, written against the cursor's public operations
// only: they run on local cursors and on remote ones with the same answers. Own and Other are cursors of two
// sessions with strict change detection (each read sees the other's last write) on the documents table
// holding the rows of AppendDocuments; each table leaves both open.

constexpr int32_t kDocumentCount = 3;

inline std::string DocumentTitle(int32_t id) { return "Doc " + std::to_string(id); }
inline std::string EditedDocumentNotes(int32_t id) {
  return Pattern(static_cast<size_t>(600 * id), static_cast<uint32_t>(id));
}

// A new record of the documents table with its ID and title.
inline std::vector<uint8_t> NewDocument(TNORVEXCursor& c, int32_t id, const std::string& title) {
  std::vector<uint8_t> record(c.RecordSize(), 0);
  c.InitRecord(record.data());
  c.PutField(kDocID, record.data(), &id, false, false);
  c.PutField(kDocTitle, record.data(), title.c_str(), false, false);
  return record;
}

// Documents 1 to 3, each with its title and notes of 600 x ID bytes.
inline void AppendDocuments(TNORVEXCursor& c) {
  for (int32_t id = 1; id <= kDocumentCount; ++id) {
    std::vector<uint8_t> record = NewDocument(c, id, DocumentTitle(id));
    WriteBlobText(c, record, kDocNotes, EditedDocumentNotes(id));
    c.AppendRecord(record.data(), false, true, false, false, false);
  }
}

inline int32_t DocumentID(TNORVEXCursor& c, const uint8_t* record) {
  int32_t id = 0;
  bool blank = false;
  c.GetField(kDocID, record, &id, blank);
  return blank ? 0 : id;
}

inline std::string DocumentTitleOf(TNORVEXCursor& c, const uint8_t* record) {
  char text[32] = {};
  bool blank = false;
  c.GetField(kDocTitle, record, text, blank);
  return blank ? "" : text;
}

// Walks to the document with the ID and reads it into the record; false when there is none.
inline bool GoToDocument(TNORVEXCursor& c, int32_t id, std::vector<uint8_t>& record) {
  record.assign(c.RecordSize(), 0);
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0)
    if (DocumentID(c, record.data()) == id) return true;
  return false;
}

// The engine error a step raises, 0 for none; a step that finds no record gives -1.
inline int32_t EditStep(const std::function<void()>& step) { return ErrorOf(step); }

// A session's view of the documents table for one case: its cursor and the record it last read.
struct TEditor {
  TNORVEXCursor& C;
  std::vector<uint8_t> Record;

  int32_t Read(int32_t id) { return GoToDocument(C, id, Record) ? 0 : -1; }
  // Starts an edit of the record read before (without moving: the buffer may be stale on purpose).
  int32_t Start() {
    return EditStep([&] { C.GetCurrentRecord(Record.data(), true); });
  }
  int32_t Edit(int32_t id) {
    if (Read(id) != 0) return -1;
    return Start();
  }
  int32_t Retitle(const std::string& title, bool unlockIt = true) {
    return EditStep([&] {
      C.PutField(kDocTitle, Record.data(), title.c_str(), false, false);
      C.ModifyRecord(Record.data(), unlockIt, false, false);
    });
  }
  int32_t Delete() {
    return EditStep([&] { C.DeleteRecord(Record.data(), false); });
  }
  int32_t Cancel() {
    return EditStep([&] { C.CancelRecord(); });
  }
};

// Edits of two sessions on one record under the session's lock protocol (both sessions use it): which steps
// fail, with which code. A pessimistic edit holds the record's lock from its start (10258 for the other
// session) to its end; an optimistic one finds the change at the write (8708); either finds a record changed
// or deleted since the caller read it at the edit's start (8708).
inline void RunEditConflictCases(TNORVEXCursor& own, TNORVEXCursor& other, bool pessimistic) {
  struct Case {
    const char* name;
    std::function<std::vector<int32_t>(TEditor&, TEditor&)> run;
    std::vector<int32_t> pessimisticCodes;
    std::vector<int32_t> optimisticCodes;
    // The title document 1 has afterwards.
    std::string title;
  };
  const std::string first = DocumentTitle(1);
  const std::vector<Case> cases = {
      {"a second editor of a record",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Edit(1), b.Edit(1), b.Cancel(), a.Cancel()};
       },
       {0, NORVEX_RECLOCKFAILED, 0, 0},
       {0, 0, 0, 0},
       first},
      {"an edit of another record",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Edit(1), b.Edit(2), b.Cancel(), a.Cancel()};
       },
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       first},
      {"an edit started on a record changed since it was read",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Read(1), b.Edit(1), b.Retitle("By other"), a.Start(), a.Cancel()};
       },
       {0, 0, 0, NORVEX_KEYORRECDELETED, 0},
       {0, 0, 0, NORVEX_KEYORRECDELETED, 0},
       "By other"},
      {"two edits of one record written in turn",
       [](TEditor& a, TEditor& b) {
         const int32_t own = a.Edit(1);
         const int32_t second = b.Edit(1);
         // Only an edit that started writes (-2: not tried).
         const int32_t written = second == 0 ? b.Retitle("By other") : -2;
         return std::vector<int32_t>{own, second, written, a.Retitle("By own"), b.Cancel(), a.Cancel()};
       },
       {0, NORVEX_RECLOCKFAILED, -2, 0, 0, 0},
       {0, 0, 0, NORVEX_KEYORRECDELETED, 0, 0},
       ""},
      {"an edit of a record deleted since it was read",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Read(3), b.Read(3), b.Delete(), a.Start(), a.Cancel()};
       },
       {0, 0, 0, NORVEX_KEYORRECDELETED, 0},
       {0, 0, 0, NORVEX_KEYORRECDELETED, 0},
       first},
      {"the lock ends with the write",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Edit(1), a.Retitle("By own"), b.Edit(1), b.Retitle("Again"),
                                     a.Cancel()};
       },
       {0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0},
       "Again"},
      {"the lock ends with a cancel",
       [](TEditor& a, TEditor& b) {
         return std::vector<int32_t>{a.Edit(1), a.Cancel(), b.Edit(1), b.Cancel()};
       },
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       first},
      {"a write that keeps the lock",
       [](TEditor& a, TEditor& b) {
         const int32_t start = a.Edit(1);
         const int32_t write = a.Retitle("Kept", false);
         const int32_t blocked = b.Edit(1);
         const int32_t cancelled = b.Cancel();
         const int32_t unlocked = EditStep([&] { a.C.UnlockRecord(a.C.GetPhysicalRecordNumber()); });
         // The unlock ended the edit's hold: a cancel afterwards has nothing to give back.
         const int32_t ended = a.Cancel();
         return std::vector<int32_t>{start,    write, blocked,   cancelled,
                                     unlocked, ended, b.Edit(1), b.Cancel()};
       },
       {0, 0, NORVEX_RECLOCKFAILED, 0, 0, 0, 0, 0},
       // Optimistic edits hold no lock to give back.
       {0, 0, 0, 0, NORVEX_UNLOCKFAILED, 0, 0, 0},
       "Kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the three documents as appended.
    std::vector<uint8_t> record;
    for (int32_t id = 1; id <= kDocumentCount; ++id) {
      if (GoToDocument(own, id, record)) {
        if (DocumentTitleOf(own, record.data()) == DocumentTitle(id)) continue;
        ASSERT_EQ(own.GetCurrentRecord(record.data(), true), 0);
        own.PutField(kDocTitle, record.data(), DocumentTitle(id).c_str(), false, false);
        own.ModifyRecord(record.data(), true, false, false);
      } else {
        std::vector<uint8_t> fresh = NewDocument(own, id, DocumentTitle(id));
        own.AppendRecord(fresh.data(), false, true, false, false, false);
      }
    }
    TEditor a{own, {}};
    TEditor b{other, {}};
    const std::vector<int32_t> codes = c.run(a, b);
    EXPECT_EQ(codes, pessimistic ? c.pessimisticCodes : c.optimisticCodes);
    if (!c.title.empty()) {
      ASSERT_TRUE(GoToDocument(other, 1, record));
      EXPECT_EQ(DocumentTitleOf(other, record.data()), c.title);
    } else {
      // Whichever write went through is what both sessions read.
      ASSERT_TRUE(GoToDocument(other, 1, record));
      EXPECT_EQ(DocumentTitleOf(other, record.data()), pessimistic ? "By own" : "By other");
    }
    EXPECT_FALSE(own.RecordIsLocked());
  }
}

// Edits of a record's BLOBs down to size 0 and up again, written by one session and read by the other; a
// BLOB opened and left unwritten keeps its contents.
inline void RunBlobEditCases(TNORVEXCursor& own, TNORVEXCursor& other) {
  struct Case {
    const char* name;
    int32_t field;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a longer memo", kDocNotes, Pattern(5000, 7)},
      {"a memo of one block", kDocNotes, Pattern(100, 8)},
      {"an empty memo", kDocNotes, ""},
      {"a memo after an empty one", kDocNotes, Pattern(1700, 9)},
      {"a compressed BLOB", kDocPacked, std::string(20000, 'z') + Pattern(300, 10)},
      {"a compressed BLOB emptied", kDocPacked, ""},
      {"one byte", kDocNotes, "x"},
  };
  std::vector<uint8_t> record;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GoToDocument(own, 2, record));
    ASSERT_EQ(own.GetCurrentRecord(record.data(), true), 0);
    WriteBlobText(own, record, c.field, c.text);
    own.ModifyRecord(record.data(), true, false, false);
    EXPECT_EQ(OpenBufferCount(own), 0) << "the write frees what it wrote";
    ASSERT_TRUE(GoToDocument(other, 2, record));
    EXPECT_EQ(ReadBlobText(other, record, c.field), c.text);
    bool blank = false;
    std::vector<uint8_t> value(16, 0);
    other.GetField(c.field, record.data(), value.data(), blank);
    EXPECT_EQ(blank, c.text.empty());
    // The neighbours keep theirs.
    ASSERT_TRUE(GoToDocument(other, 1, record));
    EXPECT_EQ(ReadBlobText(other, record, kDocNotes), EditedDocumentNotes(1));
    ASSERT_TRUE(GoToDocument(other, 3, record));
    EXPECT_EQ(ReadBlobText(other, record, kDocNotes), EditedDocumentNotes(3));
    EXPECT_EQ(OpenBufferCount(other), 0);
  }
  // A read/write open written back with no change keeps the contents.
  ASSERT_TRUE(GoToDocument(own, 3, record));
  ASSERT_EQ(own.GetCurrentRecord(record.data(), true), 0);
  int32_t size = 0;
  own.OpenBlob(kDocNotes, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
  EXPECT_EQ(size, 600 * 3);
  own.ModifyRecord(record.data(), true, false, false);
  own.FreeBlob(kDocNotes, record.data(), false, false);
  ASSERT_TRUE(GoToDocument(other, 3, record));
  EXPECT_EQ(ReadBlobText(other, record, kDocNotes), EditedDocumentNotes(3));
}

// A clone of a record with two BLOBs while a BLOB of another record is open: the clone holds the two right
// contents, and appending it stores them as a record of their own.
inline void RunCloneWithOpenBlobCase(TNORVEXCursor& own, TNORVEXCursor& other) {
  std::vector<uint8_t> record;
  ASSERT_TRUE(GoToDocument(own, 2, record));
  ASSERT_EQ(own.GetCurrentRecord(record.data(), true), 0);
  const std::string packed = std::string(3000, 'p') + Pattern(200, 11);
  WriteBlobText(own, record, kDocPacked, packed);
  own.ModifyRecord(record.data(), true, false, false);

  // Document 1's memo stays open over the clone.
  std::vector<uint8_t> openRecord;
  ASSERT_TRUE(GoToDocument(own, 1, openRecord));
  int32_t openSize = 0;
  own.OpenBlob(kDocNotes, openRecord.data(), NORVEX_BLOB_READONLY, false, false, openSize);
  ASSERT_TRUE(GoToDocument(own, 2, record));
  std::vector<uint8_t> clone(own.RecordSize(), 0);
  ASSERT_EQ(own.CloneCurrentRecord(clone.data()), 0);
  auto contents = [&](int32_t field) {
    int32_t size = 0;
    own.GetBlobSize(field, clone.data(), size, false);
    std::string text(static_cast<size_t>(size), '\0');
    int32_t actual = 0;
    own.GetBlob(field, clone.data(), 0, text.data(), size, actual, false);
    text.resize(static_cast<size_t>(actual));
    return text;
  };
  EXPECT_EQ(contents(kDocNotes), EditedDocumentNotes(2));
  EXPECT_EQ(contents(kDocPacked), packed);
  int32_t id = 9;
  own.PutField(kDocID, clone.data(), &id, false, false);
  own.AppendRecord(clone.data(), false, true, false, false, false);

  // The open memo is still document 1's.
  std::string text(static_cast<size_t>(openSize), '\0');
  int32_t actual = 0;
  own.GetBlob(kDocNotes, openRecord.data(), 0, text.data(), openSize, actual, false);
  EXPECT_EQ(text, EditedDocumentNotes(1));
  own.FreeBlob(kDocNotes, openRecord.data(), false, false);
  EXPECT_EQ(OpenBufferCount(own), 0);

  ASSERT_TRUE(GoToDocument(other, 9, record));
  EXPECT_EQ(DocumentTitleOf(other, record.data()), DocumentTitle(2));
  EXPECT_EQ(ReadBlobText(other, record, kDocNotes), EditedDocumentNotes(2));
  EXPECT_EQ(ReadBlobText(other, record, kDocPacked), packed);
  ASSERT_TRUE(GoToDocument(other, 2, record));
  EXPECT_EQ(ReadBlobText(other, record, kDocNotes), EditedDocumentNotes(2));
  EXPECT_EQ(ReadBlobText(other, record, kDocPacked), packed);
}

// Calls on BLOBs that are refused, each with its code, changing nothing: offsets and counts out of range,
// closed BLOBs, unknown handles, a field that is no BLOB, and a handle left in a record after its BLOB was
// freed.
inline void RunBadBlobCallCases(TNORVEXCursor& c) {
  std::vector<uint8_t> record = NewDocument(c, 1, "");
  int32_t size = 0;
  c.OpenBlob(kDocNotes, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
  char out[8];
  int32_t actual = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  };
  const Case cases[] = {
      {"get at a negative offset", [&] { c.GetBlob(kDocNotes, record.data(), -1, out, 1, actual, false); },
       NORVEX_INVALIDBLOBOFFSET},
      {"get a negative count", [&] { c.GetBlob(kDocNotes, record.data(), 0, out, -1, actual, false); },
       NORVEX_INVALIDBLOBLEN},
      {"get past 2^31-1", [&] { c.GetBlob(kDocNotes, record.data(), 2, out, 2147483647, actual, false); },
       NORVEX_INVALIDBLOBLEN},
      {"put at a negative offset", [&] { c.PutBlob(kDocNotes, record.data(), -5, "x", 1, false); },
       NORVEX_INVALIDBLOBOFFSET},
      {"put a negative count", [&] { c.PutBlob(kDocNotes, record.data(), 0, "x", -1, false); },
       NORVEX_INVALIDBLOBLEN},
      {"put past 2^31-1", [&] { c.PutBlob(kDocNotes, record.data(), 2147483647, "x", 1, false); },
       NORVEX_INVALIDBLOBLEN},
      {"truncate to a negative size", [&] { c.TruncateBlob(kDocNotes, record.data(), -1, false); },
       NORVEX_INVALIDBLOBLEN},
      {"a closed BLOB", [&] { c.GetBlobSize(kDocPacked, record.data(), size, false); },
       NORVEX_INVALIDBLOBHANDLE},
      {"free a closed BLOB", [&] { c.FreeBlob(kDocPacked, record.data(), false, false); },
       NORVEX_INVALIDBLOBHANDLE},
      {"an unknown handle", [&] { c.FindBlobBuffer(77); }, NORVEX_INVALIDBLOBHANDLE},
      {"a field that is no BLOB",
       [&] { c.OpenBlob(kDocTitle, record.data(), NORVEX_BLOB_READONLY, false, false, size); },
       NORVEX_INVALIDBLOBHANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.call), c.code);
  }
  int32_t value = 0;
  EXPECT_EQ(ErrorOf([&] { c.VerifyBlobHandle(value); }), NORVEX_INVALIDBLOBHANDLE);
  value = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(ErrorOf([&] { c.VerifyBlobHandle(value); }), NORVEX_INVALIDBLOBHANDLE);
  value = -3;
  c.VerifyBlobHandle(value);
  EXPECT_EQ(value, 3);
  c.GetBlobSize(kDocNotes, record.data(), size, false);
  EXPECT_EQ(size, 0) << "refused calls changed nothing";

  // A handle left behind after the BLOB was freed cannot be opened again.
  std::vector<uint8_t> copy = record;
  c.FreeBlob(kDocNotes, record.data(), false, false);
  EXPECT_EQ(ErrorOf([&] { c.OpenBlob(kDocNotes, copy.data(), NORVEX_BLOB_READONLY, false, false, size); }),
            NORVEX_INVALIDBLOBOFFSET);
  // Nor can it reach a buffer of another field that took its number meanwhile.
  std::vector<uint8_t> other = NewDocument(c, 2, "");
  c.OpenBlob(kDocPacked, other.data(), NORVEX_BLOB_READONLY, false, false, size);
  EXPECT_EQ(ErrorOf([&] { c.OpenBlob(kDocNotes, copy.data(), NORVEX_BLOB_READONLY, false, false, size); }),
            NORVEX_INVALIDBLOBOFFSET);
  EXPECT_EQ(ErrorOf([&] { c.GetBlobSize(kDocNotes, copy.data(), size, false); }), NORVEX_INVALIDBLOBHANDLE);
}

}  // namespace test
}  // namespace norvex
