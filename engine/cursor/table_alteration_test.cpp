/*
 * Exercises changing the structure of stored tables through AlterTable, from edits that touch only
 * definitions, through index rebuilds, to full conversion of the records. The tests share one
 * pattern: fill a table, take its structure, close the cursor, edit that structure in memory, pass
 * it to AlterTable, then reopen the cursor to see the result. Two views are compared: the raw
 * files on disk, which show what was left alone, and the cursor's reads, which show what an
 * application would get. A recorder serves as the data-lost callback, so tests can check which
 * losses were reported and in what order. The file helpers at the top and the notes table further
 * down are shared by several tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/index_build_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/table_alteration_test_support.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace {

using test::ConversionStructure;
using test::ConvertedStructure;
using test::ErrorOf;
using test::FillConversionTable;
using test::kAllLosses;
using test::MakeField;
using test::Rows;
using test::TBytes;
using test::TCursorEnvironment;
using test::TRawDataFile;
using test::TRecorder;
using test::TRow;
using test::TTempDir;

// The table files of a directory: the lock file and the journals that tables keep between commits left out.
std::vector<std::string> FilesIn(const std::string& dir) {
  // Directory iteration has no specified order, so the names are sorted before callers compare
  // them with fixed lists. Leftover backups or temporary files show up as extra entries and make
  // such a comparison fail.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "norvex.lck" && e.path().extension() != ".njl")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Index pages: everything behind the header and the definitions.
TBytes IndexPages(const std::string& path) {
  // The file must be at least as long as the header constant, since the start iterator is moved
  // that far without a check.
  TBytes bytes = test::ReadBytes(path);
  return TBytes(bytes.begin() + NORVEX_INDEX_FILE_HEADER_SIZE, bytes.end());
}

// ---- Definitions only ----

TEST(TableAlteration, NamesDescriptionsAndVersionsTouchNoSlotOrPage) {
  TCursorEnvironment env;
  env.CreateTable("people", test::PeopleStructure());
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int i = 1; i <= 30; ++i) {
    test::PutPerson(*cursor, record.data(), {i, "n" + std::to_string(i % 7), "D", i * 3, i});
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  // The structure is taken while the cursor is open, but the files are read and the table altered
  // only after it is closed.
  TNORVEXTableStructure s = CurrentTableStructure(*cursor);
  cursor->CloseCursor(false);
  const TRawDataFile before(env.FilePath("people.dat"));
  const TBytes pages = IndexPages(env.FilePath("people.idx"));

  // Fields is a vector counted from zero while the cursor counts fields from one, so Fields[1] is
  // read back below as field 2. Indexes is addressed by index position, so Indexes[2] is also
  // definition 2 on the cursor.
  s.Fields[1].FieldName = "FullName";
  s.Fields[1].Description = "the whole name";
  s.Indexes[2].IndexName = "ByFullName";
  s.Description = "Staff";
  s.UserMajorVersion = 3;
  s.UserMinorVersion = 4;
  s.LastAutoIncID = 77;
  cursor->AlterTable(s, false, false, false);
  const TRawDataFile after(env.FilePath("people.dat"));
  EXPECT_EQ(after.Slots, before.Slots);
  // Only the pages are compared, because the renamed index changes the definitions stored in front
  // of them.
  EXPECT_EQ(IndexPages(env.FilePath("people.idx")), pages);
  EXPECT_FALSE(std::filesystem::exists(env.FilePath("people.dbk"))) << "no copy was made";

  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetFieldDefinition(2).FieldName, "FullName");
  EXPECT_EQ(cursor->GetFieldDefinition(2).Description, "the whole name");
  EXPECT_EQ(cursor->GetIndexDefinition(2).IndexName, "ByFullName");
  EXPECT_EQ(cursor->GetDescription(), "Staff");
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 4);
  EXPECT_EQ(cursor->GetLastAutoIncID(), 77);
  // Selecting the index by its new name and still counting 30 records shows that the untouched
  // pages are reachable under the changed definition.
  cursor->SetIndexName("ByFullName");
  EXPECT_EQ(cursor->GetRecordCount(), 30);
  cursor->Free();
}

// Tells apart the field edits that count as a change from those that don't. The comparison of
// defaults ignores case, so "ABC" against "abc" is no change while "abd" is. The subtype is not
// ignored as a whole: switching to fixed characters passes as unchanged, switching to
// auto-increment does not.
TEST(TableAlteration, ChangeDetectionOfDefinitions) {
  const TNORVEXFieldDefinition base = [] {
    TNORVEXFieldDefinition f = MakeField(2, "Name", NORVEX_STRING, 20);
    // MakeField is given a length of 20, and the data size is set to 21 by hand, so that the
    // "size" case with 22 differs from the base in that one member.
    f.DataSize = 21;
    f.Default = "abc";
    return f;
  }();
  struct Case {
    const char* What;
    void (*Change)(TNORVEXFieldDefinition&);
    bool Changed;
  };
  const Case cases[] = {
      {"name", [](TNORVEXFieldDefinition& f) { f.FieldName = "Other"; }, false},
      {"description", [](TNORVEXFieldDefinition& f) { f.Description = "x"; }, false},
      {"default case", [](TNORVEXFieldDefinition& f) { f.Default = "ABC"; }, false},
      {"fixed chars", [](TNORVEXFieldDefinition& f) { f.SubType = NORVEX_SUBTYPE_FIXEDCHAR; }, false},
      {"default", [](TNORVEXFieldDefinition& f) { f.Default = "abd"; }, true},
      {"size", [](TNORVEXFieldDefinition& f) { f.DataSize = 22; }, true},
      {"number", [](TNORVEXFieldDefinition& f) { f.FieldNum = 3; }, true},
      {"required", [](TNORVEXFieldDefinition& f) { f.Required = true; }, true},
      {"case", [](TNORVEXFieldDefinition& f) { f.CharCase = 1; }, true},
      {"minimum", [](TNORVEXFieldDefinition& f) { f.Minimum = "a"; }, true},
      {"auto-increment", [](TNORVEXFieldDefinition& f) { f.SubType = NORVEX_SUBTYPE_AUTOINC; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts from a fresh copy of the base, so a result reflects one edit and not the
    // sum of the earlier ones.
    TNORVEXFieldDefinition changed = base;
    c.Change(changed);
    EXPECT_EQ(TNORVEXCursor::FieldDefinitionHasChanged(base, changed), c.Changed);
  }
}

// ---- Full rebuild ----

TEST(TableAlteration, FullRebuildConvertsReportsAndDropsInOrder) {
  TCursorEnvironment env;
  TTempDir privateDir;
  // A private directory of its own lets the test check afterwards that nothing is left in it.
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  FillConversionTable(*env.Database);
  TRecorder recorder;
  TNORVEXCursor* cursor = env.NewCursor("conv", true);
  cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
  TNORVEXTableStructure s = ConvertedStructure();
  cursor->AlterTable(s, false, false, true);
  // The recorded calls are compared as a whole sequence, so a missing, additional or reordered
  // report fails the test.
  EXPECT_EQ(recorder.Calls, kAllLosses);
  EXPECT_TRUE(FilesIn(privateDir.Path()).empty());
  // The first flag after the structure is false here, which leaves the backup on. Where tests pass
  // true, they expect no backup file, or an earlier one left unchanged.
  EXPECT_TRUE(std::filesystem::exists(env.FilePath("conv.dbk")));

  cursor->OpenCursor();
  ASSERT_EQ(cursor->FieldCount(), 7);
  EXPECT_EQ(cursor->GetFieldDefinition(7).FieldNum, 7) << "numbers are positions again";
  EXPECT_EQ(cursor->GetIndexDefinition(1).KeyFields[0], 7);
  std::vector<uint8_t> record(cursor->RecordSize());
  std::vector<int32_t> ids;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) {
    int32_t id = 0, code = 0, pic = 0;
    char num[32] = {}, notes[600] = {};
    // The notes buffer holds 600 bytes because the converted text can be up to 512 characters
    // long, plus its terminator.
    bool codeBlank = false, picBlank = false, blank = false;
    cursor->GetField(1, record.data(), &id, blank);
    cursor->GetField(2, record.data(), &code, codeBlank);
    cursor->GetField(3, record.data(), num, blank);
    cursor->GetField(4, record.data(), notes, blank);
    cursor->GetField(6, record.data(), &pic, picBlank);
    // The ID column holds the one-based number of the source row, so it finds the original values
    // even though some rows were dropped: ID 5 leads to Rows()[4].
    const TRow& r = Rows()[static_cast<size_t>(id - 1)];
    SCOPED_TRACE(id);
    // The record ID is read straight from the record buffer at offset 5, apart from the ID column,
    // to show that the conversion didn't renumber the records.
    ids.push_back(GetI32(record.data() + 5));
    // Text that can't be read as a number, such as "zz", and empty text both become a blank
    // integer; other codes must convert to their numeric value.
    if (std::string(r.Code) == "zz" || std::string(r.Code).empty()) {
      EXPECT_TRUE(codeBlank);
    } else {
      EXPECT_EQ(code, std::stoi(r.Code));
    }
    EXPECT_EQ(std::string(num), std::to_string(r.Num));
    EXPECT_EQ(std::string(notes), r.Notes.substr(0, 512));
    EXPECT_TRUE(picBlank);
    if (std::string(r.Text).empty()) {
      // The call is made for its blank flag; pic merely serves as a destination, and its value is
      // not looked at afterwards.
      cursor->GetField(5, record.data(), &pic, blank);
      EXPECT_TRUE(blank);
    } else {
      EXPECT_EQ(test::ReadBlobText(*cursor, record, 5), r.Text);
    }
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 5})) << "record IDs kept; the blank required and duplicate go";
  // The last record ID stays 5 although three records remain, so it follows the highest ID kept
  // and not the record count.
  EXPECT_EQ(cursor->GetLastRecordID(), 5);
  cursor->Free();
}

// Supplies the shared answer cases with the means to fill, open and inspect the conversion table.
// The lambdas capture the local objects by reference, so the environment and private directory
// must live until RunDataLostAnswerCases returns.
TEST(TableAlteration, AnswersOfTheDataLostCallback) {
  TCursorEnvironment env;
  TTempDir privateDir;
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  test::TAlterationSite site;
  site.Fill = [&] { FillConversionTable(*env.Database); };
  site.NewCursor = [&] { return env.NewCursor("conv", true); };
  site.Files = [&] {
    return std::vector<TBytes>{test::ReadBytes(env.FilePath("conv.dat")),
                               test::ReadBytes(env.FilePath("conv.idx")),
                               test::ReadBytes(env.FilePath("conv.blb"))};
  };
  site.StoredRecordCount = [&] { return TRawDataFile(env.FilePath("conv.dat")).RecordCount; };
  site.AfterEach = [&] { EXPECT_TRUE(FilesIn(privateDir.Path()).empty()); };
  test::RunDataLostAnswerCases(site);
}

TEST(TableAlteration, WithoutACallbackTheWorkGoesOnAsIfToldToContinue) {
  TRawDataFile* results[2] = {nullptr, nullptr};
  // The vector owns the file images so that they outlast each run's environment. Holding them by
  // unique_ptr keeps the raw pointers in results valid when the vector grows.
  std::vector<std::unique_ptr<TRawDataFile>> keep;
  for (int run = 0; run < 2; ++run) {
    TCursorEnvironment env;
    FillConversionTable(*env.Database);
    TRecorder recorder;
    TNORVEXCursor* cursor = env.NewCursor("conv", true);
    // Run 0 installs the recorder and passes true as the last argument of AlterTable; run 1 does
    // neither. Both must end with the same slots.
    if (run == 0) cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
    TNORVEXTableStructure s = ConvertedStructure();
    cursor->AlterTable(s, true, false, run == 0);
    cursor->Free();
    keep.push_back(std::make_unique<TRawDataFile>(env.FilePath("conv.dat")));
    results[run] = keep.back().get();
  }
  EXPECT_EQ(results[0]->RecordCount, 3);
  EXPECT_EQ(results[0]->Slots, results[1]->Slots);
}

TEST(TableAlteration, WideningRenamingAndAddingColumnsKeepEveryValue) {
  TCursorEnvironment env;
  // The lambda runs at once and returns the expected rows, keyed by the number each was appended
  // with. Name lengths follow i % 20, so row 19 has 19 characters and row 20 an empty name, which
  // puts both long and empty values through the widening.
  const std::map<int32_t, test::TPerson> people = [&] {
    env.CreateTable("people", test::PeopleStructure());
    TNORVEXCursor* cursor = env.NewCursor("people", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    std::map<int32_t, test::TPerson> rows;
    for (int i = 1; i <= 25; ++i) {
      rows[i] = {i, std::string(static_cast<size_t>(i % 20), static_cast<char>('a' + i % 26)), "Dept" + std::to_string(i % 4),
                 i * 100, -i};
      test::PutPerson(*cursor, record.data(), rows[i]);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->Free();
    return rows;
  }();
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  TNORVEXTableStructure s = CurrentTableStructure(*cursor);
  cursor->CloseCursor(false);
  s.Fields[1].Length = 30;  // widen Name (the reader of the people table takes 31 bytes)
  s.Fields[2].FieldName = "Division";
  s.Fields.push_back(MakeField(6, "Photo", NORVEX_BLOB));
  s.Fields.push_back(MakeField(7, "Bonus", NORVEX_FLOAT, 0, NORVEX_SUBTYPE_MONEY));
  cursor->AlterTable(s, true, false, false);
  // The new BLOB column brings a .blb file with it, and the exact list also shows that no backup
  // was left behind with backups suppressed.
  EXPECT_EQ(FilesIn(env.Dir.Path()), (std::vector<std::string>{"people.blb", "people.dat", "people.idx"}));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->FieldCount(), 7);
  EXPECT_EQ(cursor->GetFieldDefinition(3).FieldName, "Division");
  std::vector<uint8_t> record(cursor->RecordSize());
  // The rows are read once per index setting, since a record could be converted correctly and
  // still be missing from, or misplaced in, a single index.
  for (const char* index : {"", "ByID", "ByName", "ByDeptSalary"}) {
    SCOPED_TRACE(index);
    cursor->SetIndexName(index);
    cursor->SetToBegin();
    std::map<int32_t, test::TPerson> seen;
    while (cursor->GetNextRecord(record.data()) == 0) {
      // The key is the record ID from the buffer, so equality with the original map covers the IDs
      // as well as the values.
      seen[GetI32(record.data() + 5)] = test::GetPerson(*cursor, record.data());
      bool blank = false;
      // Starts at a nonzero value, but the check rests on the blank flag: a column added to
      // existing records must read as blank.
      double bonus = 1;
      cursor->GetField(7, record.data(), &bonus, blank);
      EXPECT_TRUE(blank);
    }
    EXPECT_EQ(seen, people);
  }
  cursor->Free();
}

// ---- Index rebuild ----

TEST(TableAlteration, AnIndexChangeRebuildsOnlyTheChangedIndexes) {
  TCursorEnvironment env;
  TTempDir privateDir;
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  env.CreateTable("people", test::PeopleStructure());
  TNORVEXCursor* cursor = env.NewCursor("people", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int i = 1; i <= 60; ++i) {
    // Every third row gets the same "Ann" and the others a lower-case "ann" with a number, giving
    // the name index both duplicate keys and mixed case. Salaries are i * 7 % 100, so row 15 gets
    // 105 % 100 = 5 and salary order differs from record order.
    test::PutPerson(*cursor, record.data(), {i, i % 3 == 0 ? "Ann" : "ann" + std::to_string(i), "D" + std::to_string(i % 5),
                                             i * 7 % 100, i});
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  TNORVEXTableStructure s = CurrentTableStructure(*cursor);
  // The dumps of the indexes that are to stay unchanged need an open cursor, so they are taken
  // before it is closed for the alteration.
  const std::string primary = cursor->DumpIndex(0), byID = cursor->DumpIndex(1), byDept = cursor->DumpIndex(3);
  cursor->CloseCursor(false);
  const TRawDataFile before(env.FilePath("people.dat"));
  const TBytes oldIndex = test::ReadBytes(env.FilePath("people.idx"));
  test::WriteBytes(env.FilePath("people.ibk"), TBytes{1, 2, 3});  // an earlier backup

  // One existing index changes and one is added in the same call. The new one goes to position 4,
  // which counts only because IndexCount is raised too, and its key is field number 4, the salary.
  s.Indexes[2].KeyCaseInsensitive = false;
  s.IndexCount = 4;
  s.Indexes[4].IndexName = "BySalary";
  s.Indexes[4].KeyFields[0] = 4;
  cursor->AlterTable(s, false, false, false);
  EXPECT_EQ(TRawDataFile(env.FilePath("people.dat")).Slots, before.Slots);
  EXPECT_EQ(test::ReadBytes(env.FilePath("people.ibk")), oldIndex) << "the copy replaces the earlier backup";
  EXPECT_TRUE(FilesIn(privateDir.Path()).empty());
  cursor->OpenCursor();
  EXPECT_EQ(cursor->DumpIndex(0), primary);
  EXPECT_EQ(cursor->DumpIndex(1), byID);
  EXPECT_EQ(cursor->DumpIndex(3), byDept);
  EXPECT_EQ(cursor->GetIndexCount(), 4);
  EXPECT_FALSE(cursor->GetIndexDefinition(2).KeyCaseInsensitive);
  EXPECT_EQ(test::CheckEveryIndex(*cursor), "");
  cursor->SetIndexName("BySalary");
  cursor->SetToBegin();
  // Starting at -1 lets the first salary pass, since none of them is negative. The count guards
  // against an index that is in order but incomplete.
  int32_t last = -1, count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    const int32_t salary = test::GetPerson(*cursor, record.data()).Salary;
    EXPECT_LE(last, salary);
    last = salary;
    ++count;
  }
  EXPECT_EQ(count, 60);
  cursor->CloseCursor(false);

  // Taking the index away again: the surplus position goes, the others stay as they are.
  const std::string byName = [&] {
    cursor->OpenCursor();
    std::string dump = cursor->DumpIndex(2);
    cursor->CloseCursor(false);
    return dump;
  }();
  // Lowering the count alone removes the fourth index; its entry in the structure is left filled
  // in.
  s.IndexCount = 3;
  cursor->AlterTable(s, true, false, false);
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetIndexCount(), 3);
  EXPECT_EQ(cursor->DumpIndex(2), byName);
  EXPECT_EQ(test::CheckEveryIndex(*cursor), "");
  cursor->Free();
  EXPECT_EQ(test::ReadBytes(env.FilePath("people.ibk")), oldIndex) << "suppressed, the backup stays as it was";
}

// The notes table: ID, Grp and a memo whose words the text index holds.
void FillNotes(TCursorEnvironment& env, int rows) {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Grp", NORVEX_STRING, 10),
              MakeField(3, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  // The text index has a fixed position of its own and is not part of IndexCount, which is why a
  // later test still finds an index count of 0 on this table.
  s.Indexes[NORVEX_INDEX_POS_TEXT].KeyFields[0] = 3;
  env.CreateTable("notes", s);
  TNORVEXCursor* cursor = env.NewCursor("notes", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (int32_t i = 1; i <= rows; ++i) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &i, false, false);
    // Groups repeat every three rows: with ten rows, G1 holds 1, 4, 7 and 10, G2 holds 2, 5 and 8,
    // and G0 holds 3, 6 and 9. A unique index on this field can therefore keep three records.
    const std::string group = "G" + std::to_string(i % 3);
    cursor->PutField(2, record.data(), group.c_str(), false, false);
    test::WriteBlobText(*cursor, record, 3, "word" + std::to_string(i) + " common " + std::string(700, 'z'));
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
}

// Returns the table's present structure with one unique index on Grp added. It opens and closes
// the cursor itself, so callers pass a closed one and can go straight on to AlterTable.
TNORVEXTableStructure UniqueGroups(TNORVEXCursor& cursor) {
  cursor.OpenCursor();
  TNORVEXTableStructure s = CurrentTableStructure(cursor);
  cursor.CloseCursor(false);
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByGrp";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyUnique = true;
  return s;
}

TEST(TableAlteration, AUniqueIndexOverDuplicatesKeepsTheFirstOfEach) {
  TCursorEnvironment env;
  FillNotes(env, 10);
  TRecorder recorder;
  TNORVEXCursor* cursor = env.NewCursor("notes", true);
  TNORVEXTableStructure s = UniqueGroups(*cursor);
  cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
  cursor->AlterTable(s, true, false, true);
  // Ten records in three groups leave 10 - 3 = 7 duplicates, each reported once under the name of
  // the index.
  const std::vector<std::pair<int, std::string>> sevenDuplicates(7, {1, "ByGrp"});
  EXPECT_EQ(recorder.Calls, sevenDuplicates);
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  std::vector<int32_t> slots;
  for (const test::TLiveRecord& r : test::LiveRecords(*cursor)) slots.push_back(r.Slot);
  EXPECT_EQ(slots, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(test::CheckEveryIndex(*cursor), "");
  int32_t internalCount = 0, externalCount = 0, keys = 0;
  int64_t internalSpace = 0, externalSpace = 0;
  cursor->GetIndexSpaceStats(NORVEX_INDEX_POS_TEXT, internalCount, internalSpace, externalCount, externalSpace, keys);
  // Checks that deleting the duplicates also removed their words from the text index, which was
  // not itself altered.
  EXPECT_EQ(keys, 9) << "three words each of the three records left";
  // The deleted records' BLOB chains are free again: 3 of 10 memos are in use.
  const int64_t used = cursor->GetBlobSpaceUsed();
  cursor->Free();
  EXPECT_GT(used, 0);
  EXPECT_TRUE(FilesIn(env.Dir.Path()) == (std::vector<std::string>{"notes.blb", "notes.dat", "notes.idx"}));
}

TEST(TableAlteration, AStoppedIndexRebuildDeletesNothing) {
  TCursorEnvironment env;
  FillNotes(env, 10);
  // All three files are captured beforehand, because a stopped rebuild must leave data, index and
  // BLOBs as they were.
  const TRawDataFile data(env.FilePath("notes.dat"));
  const TBytes index = test::ReadBytes(env.FilePath("notes.idx"));
  const TBytes blobs = test::ReadBytes(env.FilePath("notes.blb"));
  TRecorder recorder;
  // The recorder ends the work at its second call, so two of the seven duplicates are reported and
  // neither may have been deleted.
  recorder.StopAt = 2;
  TNORVEXCursor* cursor = env.NewCursor("notes", true);
  TNORVEXTableStructure s = UniqueGroups(*cursor);
  cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
  cursor->AlterTable(s, false, false, true);
  EXPECT_EQ(recorder.Calls.size(), 2u);
  EXPECT_EQ(test::ReadBytes(env.FilePath("notes.idx")), index);
  EXPECT_EQ(TRawDataFile(env.FilePath("notes.dat")).Slots, data.Slots);
  EXPECT_EQ(test::ReadBytes(env.FilePath("notes.blb")), blobs);
  // Backups were not suppressed in this call, so the absence of the file shows that a stopped
  // rebuild leaves no backup either.
  EXPECT_FALSE(std::filesystem::exists(env.FilePath("notes.ibk")));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->GetRecordCount(), 10);
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  cursor->Free();
}

TEST(TableAlteration, ATableOpenInAnotherProcessIsNotAltered) {
  TCursorEnvironment env;
  FillNotes(env, 3);
  const TBytes index = test::ReadBytes(env.FilePath("notes.idx"));
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  // The helper process must have the table open before the alteration is tried, and it keeps it
  // open while other is in scope.
  ASSERT_EQ(other.Run("open " + env.Dir.Path() + " notes").Result, 1);
  TNORVEXCursor* cursor = env.NewCursor("notes", true);
  TNORVEXTableStructure s = test::ContactsStructure();
  std::string table;
  // An exclusive cursor fails because of the other process, with the table named in the error. The
  // shared cursor below gets a different code, as altering needs a cursor created for exclusive
  // use.
  EXPECT_EQ(ErrorOf([&] { cursor->AlterTable(s, false, false, false); }, &table), NORVEX_OSEACCES);
  EXPECT_EQ(table, "notes");
  EXPECT_EQ(ErrorOf([&] { env.NewCursor("notes")->AlterTable(s, false, false, false); }), NORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(test::ReadBytes(env.FilePath("notes.idx")), index);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
