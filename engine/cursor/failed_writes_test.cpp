// Record operations whose writes fail (a full disk, an I/O error): the table's caches must hold what the files
// hold afterwards, the cursor stays usable and the same operation succeeds once writing works again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetPerson;
using test::PutPerson;
using test::TCursorEnvironment;
using test::TPerson;
using test::TRawDataFile;

// What a cursor shows of the people table: the IDs in ByID order and the total record count.
struct TView {
  std::vector<int32_t> IDs;
  int32_t Count = 0;
  friend bool operator==(const TView&, const TView&) = default;
};

TView ViewOf(TNORVEXCursor& cursor) {
  TView view;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetIndexName("ByID");
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) view.IDs.push_back(GetPerson(cursor, record.data()).ID);
  view.Count = cursor.GetTotalRecordCount();
  return view;
}

std::string Show(const TView& view) {
  std::string text = "count " + std::to_string(view.Count) + ":";
  for (int32_t id : view.IDs) text += " " + std::to_string(id);
  return text;
}

class FailedWrites : public ::testing::Test {
 public:
  ~FailedWrites() override {
    OSClearFileFaults();
    if (Cursor != nullptr) Cursor->Free();
  }

  // A fresh directory with the people table holding IDs 1, 2 and 3, open in Cursor.
  void Open() {
    if (Cursor != nullptr) Cursor->Free();
    Cursor = nullptr;
    EnvPtr = std::make_unique<TCursorEnvironment>();
    Env().CreateTable("people", test::PeopleStructure());
    Cursor = Env().NewCursor("people");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
    for (const TPerson& p : {TPerson{1, "Ann", "Sales", 100, 0}, TPerson{2, "Bob", "Sales", 200, 0},
                             TPerson{3, "Cy", "Dev", 300, 0}}) {
      PutPerson(*Cursor, Record.data(), p);
      Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    }
  }
  // Makes the record with the ID current (ByID order) and reads it into Record.
  void GoTo(int32_t id) {
    Cursor->SetIndexName("ByID");
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0)
      if (GetPerson(*Cursor, Record.data()).ID == id) return;
    FAIL() << "no record " << id;
  }
  // The table as a session of its own reads it from the files.
  TView FilesView() {
    TNORVEXSessionManager session(&Env().Engine.Engine);
    TNORVEXDatabaseManager* database = session.OpenDatabase("Reader", Env().Dir.Path(), {});
    TNORVEXCursor* reader = TNORVEXCursor::Create(*database);
    reader->SetTableName("people");
    reader->OpenCursor();
    TView view = ViewOf(*reader);
    reader->Free();
    return view;
  }
  test::TBytes Files() const {
    test::TBytes all = test::ReadBytes(Env().FilePath("people.dat"));
    test::TBytes index = test::ReadBytes(Env().FilePath("people.idx"));
    all.insert(all.end(), index.begin(), index.end());
    return all;
  }

  TCursorEnvironment& Env() const { return *EnvPtr; }

  std::unique_ptr<TCursorEnvironment> EnvPtr;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

// Each operation fails at the first write of the data file (nothing reaches the files) or of the index file
// (the data file was written): either way the cursor's table then shows what the files hold, the edit can be
// cancelled, and the same operation goes through once the file can be written.
TEST_F(FailedWrites, CachesHoldWhatTheFilesHoldAfterAFailedWrite) {
  struct Case {
    const char* name;
    const char* file;
    int32_t current;               // the record current before the operation
    std::function<void(FailedWrites&)> run;  // the operation, from that record
    std::vector<int32_t> after;    // the IDs once the operation went through
    bool changesARecord;           // an edit or a delete, not an insert
  };
  const auto append = [](FailedWrites& t) {
    PutPerson(*t.Cursor, t.Record.data(), {4, "Dee", "Dev", 400, 0});
    t.Cursor->AppendRecord(t.Record.data(), false, true, false, false, false);
  };
  const auto modify = [](FailedWrites& t) {
    ASSERT_EQ(t.Cursor->GetCurrentRecord(t.Record.data(), true), 0);
    PutPerson(*t.Cursor, t.Record.data(), {20, "Bobby", "Dev", 250, 0}, true);
    t.Cursor->ModifyRecord(t.Record.data(), true, false, false);
  };
  const auto remove = [](FailedWrites& t) { t.Cursor->DeleteRecord(t.Record.data(), false); };
  const Case cases[] = {
      {"append, data file", "people.dat", 1, append, {1, 2, 3, 4}, false},
      {"append, index file", "people.idx", 1, append, {1, 2, 3, 4}, false},
      {"modify, data file", "people.dat", 2, modify, {1, 3, 20}, true},
      {"modify, index file", "people.idx", 2, modify, {1, 3, 20}, true},
      {"delete, data file", "people.dat", 2, remove, {1, 3}, true},
      {"delete, index file", "people.idx", 2, remove, {1, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    GoTo(c.current);
    const test::TBytes before = Files();
    const bool nothingWritten = std::string(c.file) == "people.dat";

    OSArmFileFault(TOSFileFault::ffWrite, c.file, 1);
    EXPECT_EQ(ErrorOf([&] { c.run(*this); }), NORVEX_WRITEERR);
    OSClearFileFaults();
    EXPECT_NO_THROW(Cursor->CancelRecord());

    // The cursor still stands on the record it stood on, as the files hold it.
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), false), 0);
    if (nothingWritten) {
      EXPECT_EQ(GetPerson(*Cursor, Record.data()).ID, c.current);
    }
    const TView files = FilesView();
    EXPECT_EQ(Show(ViewOf(*Cursor)), Show(files));
    EXPECT_EQ(Cursor->GetTotalRecordCount(), TRawDataFile(Env().FilePath("people.dat")).RecordCount);
    if (nothingWritten) {
      EXPECT_EQ(Show(files), Show({{1, 2, 3}, 3}));
      // Nothing of the failed operation is left to be written later.
      Cursor->FlushBuffers(true, false, false, false, false);
      EXPECT_TRUE(Files() == before);
    }

    // The same operation again, now that the files take it: no key of the failed try is in the way. (An edit
    // or a delete whose data file was written before the index file failed finds its record changed.)
    if (!nothingWritten && c.changesARecord) continue;
    GoTo(c.current);
    EXPECT_EQ(ErrorOf([&] { c.run(*this); }), 0);
    EXPECT_EQ(Show(ViewOf(*Cursor)), Show(FilesView()));
    if (nothingWritten) {
      EXPECT_EQ(ViewOf(*Cursor).IDs, c.after);
    }
  }
}

}  // namespace
}  // namespace norvex
