/*
 * Exercises adding, deleting, dumping and measuring the indexes of a table through the cursor. The
 * fixture creates an items table, opens a cursor on it and appends rows; a test then changes the
 * indexes and has the tree checkers compare them with the live records. Where a build must leave
 * no trace, the bytes of both files are taken after a flush and compared again afterwards. For
 * duplicate keys SQLite holds the same rows and says which records should survive and in what
 * order. Key building uses the cursor's active index, so the position has to be set before
 * expected keys are made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_build_test_support.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace {

using test::MakeField;
using test::TCursorEnvironment;

// The items table: ID, Code (integers), Name (string 12, text-indexed, non-unique index "ByName"), Price (BCD).
TNORVEXTableStructure ItemsStructure(int32_t indexPageSize = 1024) {
  // IndexCount covers only the numbered secondary indexes, which start at position 1. Position 0
  // belongs to the primary index, and the text index has a position of its own that is switched on
  // by its first key field and is not counted. Key fields are field numbers, and 0 means no field.
  TNORVEXTableStructure s;
  s.IndexPageSize = indexPageSize;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Code", NORVEX_INTEGER),
              MakeField(3, "Name", NORVEX_STRING, 12), MakeField(4, "Price", NORVEX_BCD, 12)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 3;
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = 3;
  return s;
}

// Fills the key fields from the front and leaves the rest at their defaults; an empty list gives
// an index without key fields. KeySize is not set here, because the cursor writes it into the
// definition when the index is added.
TNORVEXIndexDefinition IndexOn(const std::string& name, std::initializer_list<int16_t> fields, bool unique) {
  TNORVEXIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  int i = 0;
  for (int16_t f : fields) d.KeyFields[static_cast<size_t>(i++)] = f;
  return d;
}

struct TDataLostCall {
  uint8_t Cause;
  std::string Context;
};

// Answers the data-lost callback: Continue false at the call numbered StopAt (from 1), stop-asking from
// StopAskingAt on.
struct TDataLostScript {
  int StopAt = 0;
  int StopAskingAt = 0;
  std::vector<TDataLostCall> Calls;
  static void Callback(void* data, uint8_t cause, const std::string& context, bool& continueWork, bool& stopAsking) {
    auto& script = *static_cast<TDataLostScript*>(data);
    // Recorded before the number is taken, so the first call is number 1 and the default 0 in
    // StopAt or StopAskingAt matches no call.
    script.Calls.push_back({cause, context});
    const int n = static_cast<int>(script.Calls.size());
    if (n == script.StopAt) continueWork = false;
    if (n == script.StopAskingAt) stopAsking = true;
  }
};

// The fixture starts with a ready environment but no table, so a test calls Open first. Reset is
// for tests that run several cases, each on a fresh directory.
class IndexBuild : public ::testing::Test {
 public:
  // A fresh directory and no table.
  void Reset() {
    // Has to come before Env is replaced, because the cursor works on the database and files of
    // the environment that the assignment destroys.
    if (Cursor != nullptr) Cursor->Free();
    Cursor = nullptr;
    Env = std::make_unique<TCursorEnvironment>();
  }
  void Open(TNORVEXTableStructure structure = ItemsStructure()) {
    Env->CreateTable("items", structure);
    Cursor = Env->NewCursor("items", true);
    Cursor->OpenCursor();
    // The record's size is known from the open cursor, so the buffer shared by the tests is sized
    // only now.
    Record.assign(Cursor->RecordSize(), 0);
  }
  // InitRecord clears what the previous row left in the shared buffer. Price is not set, so it
  // stays as InitRecord leaves it.
  void Append(int32_t id, int32_t code, const std::string& name) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &id, false, false);
    Cursor->PutField(2, Record.data(), &code, false, false);
    Cursor->PutField(3, Record.data(), name.c_str(), false, false);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  std::vector<int64_t> LiveIDs() {
    std::vector<int64_t> ids;
    for (const test::TLiveRecord& r : test::LiveRecords(*Cursor)) {
      int32_t id = 0;
      bool blank = false;
      Cursor->GetField(1, r.Bytes.data(), &id, blank);
      ids.push_back(id);
    }
    // Sorted so that comparisons do not depend on slot order, and held as 64-bit values to match
    // the columns read from SQLite.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The files as they stand on disk once the cursor wrote what it holds.
  test::TBytes IndexFile() { return test::ReadBytes(Env->FilePath("items.idx")); }
  test::TBytes DataFile() { return test::ReadBytes(Env->FilePath("items.dat")); }
  void Flush() { Cursor->FlushBuffers(true, false, true, true, false); }
  // The active index's keys of the live records, in slot order.
  std::vector<test::TExpectedKey> KeysInSlotOrder() {
    // KeySize and GetKeyValues follow the active index, so the caller sets the position first. The
    // result matches the order of the tree only if the keys rise with the slots; a caller with
    // falling keys reverses it.
    std::vector<test::TExpectedKey> keys;
    for (test::TLiveRecord& r : test::LiveRecords(*Cursor)) {
      test::TExpectedKey k;
      k.Key.resize(Cursor->KeySize());
      Cursor->GetKeyValues(r.Bytes.data(), k.Key.data());
      k.Record = r.Slot;
      keys.push_back(k);
    }
    return keys;
  }

  std::unique_ptr<TCursorEnvironment> Env = std::make_unique<TCursorEnvironment>();
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

// Returns 0 when the action ends normally. Exceptions of other types pass through and fail the
// test.
uint16_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  }
  return 0;
}

// ---- Key sizes ----

TEST_F(IndexBuild, KeySizeLimits) {
  // A string of n characters takes n + 2 key bytes (not-null byte, characters, terminator): seven of 512
  // characters and one of 506 make 4106; five of 512 and one of 154 make 2726.
  struct Case {
    int32_t pageSize;
    int fullStrings;       // strings of 512 characters in the key
    uint16_t lastLength;   // a last string; 0 with no full strings: the key is the Code integer alone
    bool unique;
    bool noFields;
    uint16_t error;
    uint16_t keySize;
  };
  // The pairs sit on either side of a limit: one more character in the last string turns 4106 or
  // 2726 bytes into a refused key. A non-unique key has 4 bytes more, and 4110 is still accepted,
  // so those 4 do not count towards the limit. The key on Code alone is 1 + 4 + 4 = 9 bytes.
  const Case cases[] = {
      {16384, 7, 506, true, false, 0, 4106},  {16384, 7, 507, true, false, NORVEX_INVALIDKEY, 0},
      {16384, 7, 506, false, false, 0, 4110}, {8192, 5, 154, true, false, 0, 2726},
      {8192, 5, 155, true, false, NORVEX_INVALIDKEY, 0}, {8192, 5, 154, false, false, 0, 2730},
      {1024, 0, 0, false, false, 0, 9},       {1024, 0, 0, true, true, NORVEX_INVALIDKEY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageSize) + " / " + std::to_string(c.lastLength) + (c.unique ? " unique" : ""));
    TCursorEnvironment env;
    TNORVEXTableStructure s = ItemsStructure(c.pageSize);
    // Leaves the table without ByName and without a text index, so the index count below depends
    // only on the index added here.
    s.IndexCount = 0;
    s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = 0;
    TNORVEXIndexDefinition d = IndexOn("Wide", {}, c.unique);
    // Runs fullStrings + 1 times, the last turn adding the shorter string. For 5 and 154 that
    // gives fields 5 to 9 with 512 characters and field 10 with 154. New numbers start at 5
    // because the items table already has four fields. A lastLength of 0 skips the loop.
    for (int i = 0; i <= c.fullStrings && c.lastLength != 0; ++i) {
      const uint16_t number = static_cast<uint16_t>(5 + i);
      s.Fields.push_back(MakeField(number, "S" + std::to_string(i), NORVEX_STRING,
                                   i < c.fullStrings ? 512 : c.lastLength));
      d.KeyFields[static_cast<size_t>(i)] = static_cast<int16_t>(number);
    }
    if (c.lastLength == 0 && !c.noFields) d.KeyFields[0] = 2;
    env.CreateTable("items", s);
    TNORVEXCursor* cursor = env.NewCursor("items", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t i = 0; i < 5; ++i) {
      cursor->InitRecord(record.data());
      // Codes run 7, 6, 7, 6, 7 and the strings repeat after three records, so records 1 and 4 are
      // equal, as are 2 and 5. The builds therefore meet equal keys, and a refusal has to come
      // before any record is removed: the count of 5 below checks that.
      const int32_t code = 7 - i % 2;
      cursor->PutField(2, record.data(), &code, false, false);
      for (int f = 0; f <= c.fullStrings && c.lastLength != 0; ++f)
        cursor->PutField(5 + f, record.data(), std::string(100, char('a' + (i + f) % 3)).c_str(), false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    EXPECT_EQ(ErrorCodeOf([&] { cursor->AddSecondaryIndex(d, false, false, false); }), c.error);
    if (c.error == 0) {
      // The call writes the computed size back into the caller's definition as well as into the
      // table.
      EXPECT_EQ(d.KeySize, c.keySize);
      EXPECT_EQ(cursor->GetIndexCount(), 1);
      EXPECT_EQ(cursor->GetIndexDefinition(1).KeySize, c.keySize);
      EXPECT_EQ(test::CheckEveryIndex(*cursor), "");
    } else {
      EXPECT_EQ(cursor->GetIndexCount(), 0);
      // A primary index is refused alike, one without key fields included (it would keep one record).
      EXPECT_EQ(ErrorCodeOf([&] { cursor->AddPrimaryIndex(d, false, false, false); }), c.error);
      EXPECT_TRUE(cursor->GetAutoPrimaryIndex());
      EXPECT_EQ(cursor->GetRecordCount(), 5);
    }
    cursor->Free();
  }
}

TEST_F(IndexBuild, ErrorsNameTheIndex) {
  Open(ItemsStructure(1024));
  // A Name of 12 characters takes 14 key bytes, and 26 of them make 364. The dump test further
  // down has a key of 302 bytes accepted with the same page size.
  TNORVEXIndexDefinition d = IndexOn("TooWide", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                                 3, 3},
                                     true);
  try {
    Cursor->AddSecondaryIndex(d, false, false, false);
    FAIL();
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_INVALIDKEY);
    EXPECT_EQ(e.FErrorIndexName, "TooWide");
  }
  try {
    Cursor->AddPrimaryIndex(d, false, false, false);
    FAIL();
  } catch (const ENORVEXEngineError& e) {
    // A primary index is reported under this fixed name even though the definition carries
    // "TooWide".
    EXPECT_EQ(e.FErrorIndexName, "Primary");
  }
}

// ---- Builds over existing records ----

class IndexBuildDuplicates : public IndexBuild {
 public:
  // 60 items whose codes repeat; SQLite holds the same rows, rowid = ID.
  void Fill() {
    Open();
    // The SQLite database lasts as long as the fixture, while Reset replaces only the engine's
    // environment. Fill runs once per case, so the rows of the previous case have to go first.
    Sql.Exec("DROP TABLE IF EXISTS items");
    Sql.Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, code INTEGER, name TEXT)");
    // A fixed seed gives the same rows in every run.
    std::mt19937 random(25);
    for (int32_t id = 1; id <= 60; ++id) {
      // Codes lie between 0 and 24, so at most 25 of the 60 rows can survive a unique index and at
      // least 35 are duplicates.
      const int32_t code = static_cast<int32_t>(random() % 25);
      const std::string name = "n" + std::to_string(random() % 40);
      Append(id, code, name);
      Sql.Exec("INSERT INTO items VALUES (" + std::to_string(id) + "," + std::to_string(code) + ",'" + name + "')");
    }
    // The first of each code in slot order survives, as SQLite's min(rowid) per key.
    Survivors = Sql.Column("SELECT min(id) FROM items GROUP BY code ORDER BY 1");
    Duplicates = 60 - static_cast<int>(Survivors.size());
    ASSERT_GE(Duplicates, 5);
    // The snapshots are read from disk, so whatever the cursor still holds has to be written
    // first.
    Flush();
    IndexBefore = IndexFile();
    DataBefore = DataFile();
  }
  // The unique index on Code holds the survivors in SQLite's order.
  void ExpectUniqueCodeIndex(uint8_t pos) {
    std::vector<test::TExpectedKey> expected;
    const std::vector<int64_t> order = Sql.Column("SELECT id FROM items WHERE id IN (SELECT min(id) FROM items GROUP BY "
                                                  "code) ORDER BY code");
    std::vector<test::TLiveRecord> records = test::LiveRecords(*Cursor);
    // Makes the checked index the active one, so that KeySize, GetKeyValues and the tree check all
    // refer to it. It stays active on return.
    Cursor->InternalSetIndexPos(pos);
    for (int64_t id : order) {
      // SQLite knows a row by its ID and the tree by its slot. This search finds the live record
      // with the wanted ID and takes the slot from it.
      for (test::TLiveRecord& r : records) {
        int32_t recordID = 0;
        bool blank = false;
        Cursor->GetField(1, r.Bytes.data(), &recordID, blank);
        if (recordID != id) continue;
        test::TExpectedKey key;
        key.Key.resize(Cursor->KeySize());
        Cursor->GetKeyValues(r.Bytes.data(), key.Key.data());
        key.Record = r.Slot;
        expected.push_back(key);
      }
    }
    EXPECT_EQ(test::CheckIndexTree(*Cursor, expected), "");
  }

  test::TSqlite Sql;
  std::vector<int64_t> Survivors;
  int Duplicates = 0;
  test::TBytes IndexBefore;
  test::TBytes DataBefore;
};

TEST_F(IndexBuildDuplicates, DuplicatesGoAfterTheWholePass) {
  struct Case {
    const char* name;
    bool primary;
    bool suppress;
    bool callback;
    int stopAskingAt;
    int askedTimes;
  };
  // An askedTimes of -1 stands for one call per duplicate. Suppression wins over a callback, so
  // the first case has one installed that is not called. After stop-asking at the second call the
  // remaining duplicates still go, without a question.
  const Case cases[] = {
      {"suppressed, secondary", false, true, true, 0, 0},
      {"suppressed, primary", true, true, false, 0, 0},
      {"continuing callback", false, false, true, 0, -1},
      {"continuing callback, primary", true, false, true, 0, -1},
      {"no callback", false, false, false, 0, 0},
      {"stop asking at the second", false, false, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A build deletes records, so a case cannot reuse the table of the one before it.
    Reset();
    Fill();
    TDataLostScript script;
    script.StopAskingAt = c.stopAskingAt;
    if (c.callback) Cursor->SetDataLostCallback(&script, &TDataLostScript::Callback);
    TNORVEXIndexDefinition d = IndexOn("ByCode", {2}, true);
    if (c.primary)
      Cursor->AddPrimaryIndex(d, c.suppress, false, true);
    else
      Cursor->AddSecondaryIndex(d, c.suppress, false, true);
    EXPECT_EQ(LiveIDs(), Survivors);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(Survivors.size()));
    const int asked = c.askedTimes < 0 ? Duplicates : c.askedTimes;
    ASSERT_EQ(static_cast<int>(script.Calls.size()), asked);
    for (const TDataLostCall& call : script.Calls) {
      // Cause 1 is what a duplicate key reports; a value that cannot be made into a key reports 0,
      // as the test on unkeyable values shows.
      EXPECT_EQ(call.Cause, 1);
      EXPECT_EQ(call.Context, c.primary ? "Primary" : "ByCode");
    }
    // The cursor does not stay on the new index: it ends at position 0, before the first record.
    EXPECT_EQ(Cursor->IndexPos(), 0);
    EXPECT_TRUE(Cursor->BOF());
    EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
    // The duplicates' words left the text index: one word (the name) per survivor.
    int32_t inner = 0, leaves = 0, words = 0;
    int64_t innerBytes = 0, leafBytes = 0;
    Cursor->GetIndexSpaceStats(NORVEX_INDEX_POS_TEXT, inner, innerBytes, leaves, leafBytes, words);
    EXPECT_EQ(words, static_cast<int32_t>(Survivors.size()));
    // A secondary index lands at position 2, because ByName already holds position 1.
    ExpectUniqueCodeIndex(c.primary ? 0 : 2);
    Cursor->Free();
    // Cleared so that the Reset of the next case does not free the same cursor a second time.
    Cursor = nullptr;
  }
}

TEST_F(IndexBuildDuplicates, StoppedBuildLeavesTheFilesAsTheyWere) {
  // Stopping at the first call covers a build that has agreed to nothing yet. Stopping at the
  // third covers one where two duplicates were already given up: they must stay too, so all 60
  // records are expected.
  for (int stopAt : {1, 3}) {
    for (bool primary : {false, true}) {
      SCOPED_TRACE(std::to_string(stopAt) + (primary ? " primary" : " secondary"));
      Reset();
      Fill();
      TDataLostScript script;
      script.StopAt = stopAt;
      Cursor->SetDataLostCallback(&script, &TDataLostScript::Callback);
      TNORVEXIndexDefinition d = IndexOn("ByCode", {2}, true);
      if (primary)
        Cursor->AddPrimaryIndex(d, false, false, true);
      else
        Cursor->AddSecondaryIndex(d, false, false, true);
      EXPECT_EQ(static_cast<int>(script.Calls.size()), stopAt);
      EXPECT_EQ(IndexFile(), IndexBefore);
      EXPECT_EQ(DataFile(), DataBefore);
      // The one index left is ByName, which was there before the build.
      EXPECT_EQ(Cursor->GetIndexCount(), 1);
      EXPECT_TRUE(Cursor->GetAutoPrimaryIndex());
      EXPECT_EQ(LiveIDs().size(), 60u);
      EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
      EXPECT_FALSE(std::filesystem::exists(Env->FilePath("items.ibk")));
      Cursor->Free();
      Cursor = nullptr;
    }
  }
}

TEST_F(IndexBuild, UnkeyableValueEndsTheBuildWithItsError) {
  Open();
  for (int32_t id = 1; id <= 10; ++id) Append(id, id, "x" + std::to_string(id));
  // A BCD value with a digit above 9, written raw into record 6.
  Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  // With the physical position active, the record is chosen by its slot. Rows were appended in ID
  // order to a new table, so slot 6 is the row with ID 6.
  Cursor->SetCurrentRecord(6);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  TBcd bad{};
  bad.Precision = 2;
  // The byte packs two digits, and both A and B lie outside 0 to 9.
  bad.Fraction[0] = 0xAB;
  Cursor->PutField(4, Record.data(), &bad, false, false);
  Cursor->ModifyRecord(Record.data(), true, false, false);
  // The bad value has to be on disk before the snapshots, or its later writing would look like a
  // change made by the build.
  Flush();
  const test::TBytes indexBefore = IndexFile();
  const test::TBytes dataBefore = DataFile();
  TDataLostScript script;
  Cursor->SetDataLostCallback(&script, &TDataLostScript::Callback);
  TNORVEXIndexDefinition d = IndexOn("ByPrice", {4}, false);
  // The script lets the work continue, yet the build still ends with an exception after one
  // report. Unlike a duplicate, a value without a key cannot be settled by going on.
  EXPECT_ANY_THROW(Cursor->AddSecondaryIndex(d, false, false, true));
  ASSERT_EQ(script.Calls.size(), 1u);
  EXPECT_EQ(script.Calls[0].Cause, 0);
  EXPECT_EQ(IndexFile(), indexBefore);
  EXPECT_EQ(DataFile(), dataBefore);
  EXPECT_EQ(Cursor->GetIndexCount(), 1);
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
  // Without a callback the same.
  Cursor->SetDataLostCallback(nullptr, nullptr);
  EXPECT_ANY_THROW(Cursor->AddPrimaryIndex(d, false, false, true));
  EXPECT_EQ(IndexFile(), indexBefore);
  EXPECT_TRUE(Cursor->GetAutoPrimaryIndex());
}

TEST_F(IndexBuild, ProgressInTheSessionsSteps) {
  Open();
  // One of eight records moves the progress by 12.5 percent, more than the 10 set here, so a
  // report is expected for each record.
  Env->Database->SessionManager().SetProgress(10);
  for (int32_t id = 1; id <= 8; ++id) Append(id, id, "p");
  std::vector<uint16_t> seen;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the client data.
  Cursor->SetProgressCallback(&seen, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  TNORVEXIndexDefinition d = IndexOn("ByCode", {2}, true);
  // The third argument turns progress reports on. The second build below passes false there and
  // has to stay silent even though the callback is still installed.
  Cursor->AddSecondaryIndex(d, false, true, false);
  // k / 8: 12.5 25 37.5 50 62.5 75 87.5 100, halves to the even neighbour.
  EXPECT_EQ(seen, (std::vector<uint16_t>{12, 25, 38, 50, 62, 75, 88, 100}));
  // Without the flag nothing is sent.
  seen.clear();
  TNORVEXIndexDefinition other = IndexOn("ByID", {1}, true);
  Cursor->AddSecondaryIndex(other, false, false, false);
  EXPECT_TRUE(seen.empty());
}

TEST_F(IndexBuild, ForeignBackupSurvivesABuild) {
  Open();
  for (int32_t id = 1; id <= 5; ++id) Append(id, id, "k");
  {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before it is read back.
    std::ofstream(Env->FilePath("items.ibk"), std::ios::binary) << "kept by an earlier alteration";
  }
  const test::TBytes kept = test::ReadBytes(Env->FilePath("items.ibk"));
  TNORVEXIndexDefinition d = IndexOn("ByCode", {2}, true);
  Cursor->AddSecondaryIndex(d, false, false, false);
  // Adds the same name a second time, so the backup is checked after a build that succeeded and
  // after one that was refused.
  TNORVEXIndexDefinition again = IndexOn("ByCode", {2}, true);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(again, false, false, false); }), NORVEX_INDEXEXISTS);
  EXPECT_EQ(test::ReadBytes(Env->FilePath("items.ibk")), kept);
  // No copy is left behind either.
  int files = 0;
  // The file planted above is the only .ibk allowed in the directory.
  for (const auto& entry : std::filesystem::directory_iterator(Env->Dir.Path())) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".ibk") ++files;
  }
  EXPECT_EQ(files, 1);
}

// ---- Deletion ----

TEST_F(IndexBuild, DeleteByTrimmedMixedCaseNames) {
  Open();
  // Codes run from 99 down to 60 without repeating, so the unique index keeps all 40 records. The
  // names repeat, which ByName allows.
  for (int32_t id = 1; id <= 40; ++id) Append(id, 100 - id, "name" + std::to_string(id % 7));
  TNORVEXIndexDefinition d = IndexOn("ByCode", {2}, true);
  Cursor->AddSecondaryIndex(d, false, false, false);
  ASSERT_EQ(Cursor->GetIndexCount(), 2);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->DeleteIndex("NoSuch"); }), NORVEX_INVALIDINDEXNAME);
  // The name is matched without its outer spaces and without regard to case.
  Cursor->DeleteIndex("  bYnAmE ");
  EXPECT_EQ(Cursor->GetIndexCount(), 1);
  // Removing position 1 moves ByCode down from position 2, so positions remembered from before a
  // deletion no longer hold.
  EXPECT_EQ(Cursor->GetIndexDefinition(1).IndexName, "ByCode");
  Cursor->InternalSetIndexPos(1);
  std::vector<test::TExpectedKey> keys = KeysInSlotOrder();
  std::reverse(keys.begin(), keys.end());  // codes fall as the slots rise
  EXPECT_EQ(test::CheckIndexTree(*Cursor, keys), "");
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
}

TEST_F(IndexBuild, UserPrimaryGivesWayToTheRecordIDIndex) {
  Open();
  for (int32_t id = 1; id <= 30; ++id) Append(id, id * 3, "p");
  TNORVEXIndexDefinition d = IndexOn("", {2}, true);
  Cursor->AddPrimaryIndex(d, false, false, false);
  ASSERT_FALSE(Cursor->GetAutoPrimaryIndex());
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
  // Dropping the user's primary index costs no records and does not leave position 0 vacant: the
  // record-ID index comes back there and is the active one.
  Cursor->DeleteIndex("");
  EXPECT_TRUE(Cursor->GetAutoPrimaryIndex());
  EXPECT_EQ(Cursor->GetRecordCount(), 30);
  EXPECT_EQ(Cursor->IndexPos(), 0);
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
  // The record-ID index again in slot order (IDs ascend with the slots).
  EXPECT_EQ(test::CheckIndexTree(*Cursor, KeysInSlotOrder()), "");
}

TEST_F(IndexBuild, DeleteAllIndexesFreesTheirPages) {
  Open();
  for (int32_t id = 1; id <= 80; ++id) Append(id, id, "word" + std::to_string(id));
  TNORVEXIndexDefinition code = IndexOn("ByCode", {2}, false);
  Cursor->AddSecondaryIndex(code, false, false, false);
  TNORVEXIndexDefinition primary = IndexOn("", {1}, true);
  Cursor->AddPrimaryIndex(primary, false, false, false);
  // Taken when the file is at its largest, with the text index, ByName, ByCode and the user's
  // primary index in it.
  const int32_t pagesUsed = Cursor->GetPhysicalPagesUsed();
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(Cursor->GetIndexCount(), 0);
  EXPECT_TRUE(Cursor->GetAutoPrimaryIndex());
  EXPECT_EQ(Cursor->GetRecordCount(), 80);
  // Deleting does not shrink the file. The pages go to the free list and still count as used
  // space.
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pagesUsed);
  // CheckIndexTree also accounts for every page: in a tree or on the free list.
  EXPECT_EQ(test::CheckIndexTree(*Cursor, KeysInSlotOrder()), "");
  // Built again, the new index takes pages from the free list rather than the end of the file.
  TNORVEXIndexDefinition again = IndexOn("ByCode", {2}, false);
  Cursor->AddSecondaryIndex(again, false, false, false);
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pagesUsed);
  EXPECT_EQ(test::CheckEveryIndex(*Cursor), "");
}

TEST_F(IndexBuild, DefinitionQueries) {
  Open();
  EXPECT_TRUE(Cursor->IndexExists("byname"));
  // Case is ignored here too, but unlike DeleteIndex this lookup does not trim, so a leading space
  // makes the name unknown.
  EXPECT_FALSE(Cursor->IndexExists(" ByName"));
  EXPECT_FALSE(Cursor->IsUniqueIndex(1));
  // Position 0 holds the record-ID index here, and no two records share an ID.
  EXPECT_TRUE(Cursor->IsUniqueIndex(0));
  // Renaming the active index reloads its key description.
  Cursor->InternalSetIndexPos(1);
  // This is a copy, so the table keeps the old name until UpdateIndexDefinition is called.
  TNORVEXIndexDefinition renamed = Cursor->GetIndexDefinition(1);
  renamed.IndexName = "ByTitle";
  Cursor->UpdateIndexDefinition(1, renamed);
  EXPECT_EQ(Cursor->IndexName(), "ByTitle");
}


// ---- Dump and space ----

TEST_F(IndexBuild, DumpOfATwoLevelIndex) {
  TNORVEXTableStructure s = ItemsStructure(1024);
  s.IndexCount = 0;
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = 0;
  s.Fields.push_back(MakeField(5, "Wide", NORVEX_STRING, 300));
  Open(s);
  // The names are entered out of order, so that a record's slot, 1 for Eve up to 5 for Cid,
  // differs from its place in the index.
  for (const char* name : {"Eve", "Ann", "Dee", "Bob", "Cid"}) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(5, Record.data(), name, false, false);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  TNORVEXIndexDefinition d = IndexOn("ByWide", {5}, true);
  Cursor->AddSecondaryIndex(d, false, false, false);
  // The 300 characters need 2 bytes more. A leaf entry adds a 4-byte pointer, making 306, and a
  // page has 1024 - 13 = 1011 bytes for entries: three take 918, while four would need 1224.
  ASSERT_EQ(d.KeySize, 302);  // three keys to a page
  const std::string rule(30, '=');
  const auto page = [&](const std::string& heading, int number, int keys) {
    return "\r\n\r\n" + heading + " Page # " + std::to_string(number) + "\r\n" + rule + "\r\nKey Count: " +
           std::to_string(keys) + "\r\nTotal Page Size: 0\r\n" + rule + "\r\n";
  };
  const auto entry = [](const std::string& name, int pointer) {
    return "\x01" + name + "\r\nRow/Page Pointer: " + std::to_string(pointer) + "\r\n\r\n";
  };
  const std::string dump = Cursor->DumpIndex(1);
  // Eve, Ann and Dee fill the first leaf (page 3); Bob splits it, the upper half going to page 4 under the new
  // root, page 5; Cid joins the left leaf. Keys show up to their first zero byte: the not-null byte and the name.
  EXPECT_EQ(dump, page("Root", 5, 2) + entry("Ann", 3) + entry("Dee", 4) + page("External", 3, 3) + entry("Ann", 2) +
                      entry("Bob", 4) + entry("Cid", 5) + page("External", 4, 2) + entry("Dee", 3) + entry("Eve", 1))
      << dump;
  // Dumping position 1 must leave the cursor on the index it was on before.
  EXPECT_EQ(Cursor->IndexPos(), 0);
  // An index without pages dumps as nothing.
  Cursor->DeleteAllIndexes();
  Cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  EXPECT_EQ(Cursor->DumpIndex(NORVEX_INDEX_POS_TEXT), "");
}

TEST_F(IndexBuild, SpaceStatisticsAgreeWithThePages) {
  Open(ItemsStructure(1024));
  for (int32_t id = 1; id <= 300; ++id) Append(id, id * 7 % 301, "w" + std::to_string(id % 50));
  // The figures are worked out from the bytes on disk, so the pages have to be written before the
  // file is read.
  Flush();
  const test::TBytes file = IndexFile();
  const int32_t pageSize = 1024;
  const int64_t area = pageSize - 13;
  for (uint8_t pos : {uint8_t{0}, uint8_t{1}, NORVEX_INDEX_POS_TEXT}) {
    SCOPED_TRACE(static_cast<int>(pos));
    // The index's pages found by a walk; their types, key counts and packed sizes read from the file.
    Cursor->InternalSetIndexPos(pos);
    const int64_t keySize = Cursor->KeySize();
    const bool compressed = Cursor->CompressionType() != 0;
    std::set<int32_t> pages;
    ASSERT_EQ(test::detail::CollectTreePages(*Cursor, pages), "");
    // The walk needed the index to be active, while the statistics take the position as an
    // argument. Going back to 0 shows that they do not depend on the active index.
    Cursor->InternalSetIndexPos(0);
    int32_t internal = 0, external = 0, keys = 0;
    int64_t internalUsed = 0, externalUsed = 0, internalFree = 0, externalFree = 0;
    for (int32_t number : pages) {
      // Pages follow the index header and the 768-byte slots. They are numbered from 1, so page 1
      // starts right after the last slot.
      const size_t at = NORVEX_INDEX_HEADER_SIZE + NORVEX_INDEX_SLOTS * 768 + static_cast<size_t>(number - 1) * pageSize;
      const uint8_t type = file[at];
      // Two-byte values are stored low byte first. Putting them together by hand gives the same
      // result on any host.
      const int64_t count = file[at + 1] | (file[at + 2] << 8);
      const int64_t packed = file[at + 11] | (file[at + 12] << 8);
      if (type <= 1) {
        ++internal;
        // An entry of an inner page is the key and 8 bytes, one of a leaf the key and 4: a 5-byte
        // key takes 13 and 9.
        internalUsed += count * (keySize + 8);
        internalFree += area - count * (keySize + 8);
      } else {
        ++external;
        keys += static_cast<int32_t>(count);
        externalUsed += compressed ? packed : count * (keySize + 4);
        // A compressed leaf reports its packed size as used, but its free space counts the keys at
        // full size for as long as they would fit. With 18-byte keys an entry is 22 bytes: 45 make
        // 990 and fit in 1011, while from 46, or 1012, the packed size is used. Used and free need
        // not add up to the page's area.
        const bool overCapacity = count * (keySize + 4) > area;
        externalFree += area - (compressed && overCapacity ? packed : count * (keySize + 4));
      }
    }
    // None of these figures can be -1, so an output the call leaves unset fails the comparison.
    int32_t internalCount = -1, externalCount = -1, keyCount = -1;
    int64_t internalSpace = -1, externalSpace = -1;
    Cursor->GetIndexSpaceStats(pos, internalCount, internalSpace, externalCount, externalSpace, keyCount);
    EXPECT_EQ(internalCount, internal);
    EXPECT_EQ(externalCount, external);
    EXPECT_EQ(keyCount, keys);
    EXPECT_EQ(internalSpace, internalUsed);
    EXPECT_EQ(externalSpace, externalUsed);
    Cursor->GetIndexFreeSpaceStats(pos, internalCount, internalSpace, externalCount, externalSpace);
    EXPECT_EQ(internalCount, internal);
    EXPECT_EQ(externalCount, external);
    EXPECT_EQ(internalSpace, internalFree);
    EXPECT_EQ(externalSpace, externalFree);
    // Makes sure the index has more than one level, since the figures for inner pages would
    // otherwise compare zero with zero.
    EXPECT_GT(internal, 0);
  }
  EXPECT_EQ(Cursor->IndexPos(), 0);
}

}  // namespace
}  // namespace norvex
