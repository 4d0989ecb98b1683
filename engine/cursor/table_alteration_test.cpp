#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::TBytes;
using test::TCursorEnvironment;
using test::TRawDataFile;
using test::TTempDir;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "norvex.lck") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Index pages: everything behind the header and the definitions.
TBytes IndexPages(const std::string& path) {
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
  TNORVEXTableStructure s = CurrentTableStructure(*cursor);
  cursor->CloseCursor(false);
  const TRawDataFile before(env.FilePath("people.dat"));
  const TBytes pages = IndexPages(env.FilePath("people.idx"));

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
  cursor->SetIndexName("ByFullName");
  EXPECT_EQ(cursor->GetRecordCount(), 30);
  cursor->Free();
}

TEST(TableAlteration, ChangeDetectionOfDefinitions) {
  const TNORVEXFieldDefinition base = [] {
    TNORVEXFieldDefinition f = MakeField(2, "Name", NORVEX_STRING, 20);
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
    TNORVEXFieldDefinition changed = base;
    c.Change(changed);
    EXPECT_EQ(TNORVEXCursor::FieldDefinitionHasChanged(base, changed), c.Changed);
  }
}

// ---- Full rebuild ----

// Fields of the conversion table, old and new.
TNORVEXTableStructure ConversionStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 2048;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER),
              MakeField(2, "Code", NORVEX_STRING, 10),
              MakeField(3, "Num", NORVEX_INTEGER),
              MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(5, "Text", NORVEX_STRING, 30),
              MakeField(6, "Pic", NORVEX_BLOB),
              MakeField(7, "Extra", NORVEX_STRING, 10),
              MakeField(8, "Dept", NORVEX_STRING, 10)};
  return s;
}

TNORVEXTableStructure ConvertedStructure() {
  TNORVEXTableStructure s = ConversionStructure();
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER),
              MakeField(2, "Code", NORVEX_INTEGER),
              MakeField(3, "Num", NORVEX_STRING, 20),
              MakeField(4, "Notes", NORVEX_STRING, 512),
              MakeField(5, "Text", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(6, "Pic", NORVEX_INTEGER),
              MakeField(8, "Dept", NORVEX_STRING, 10)};
  s.Fields[6].Required = true;
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByDept";
  s.Indexes[1].KeyFields[0] = 8;
  s.Indexes[1].KeyUnique = true;
  return s;
}

struct TRow {
  int32_t ID;
  const char* Code;
  int32_t Num;
  std::string Notes;
  const char* Text;
  std::string Pic;
  const char* Extra;
  const char* Dept;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {1, "12", 7, std::string(600, 'a') + "tail", "hello", "", "x", "A"},
      {2, "zz", -3, "short", "", "bin", "", "B"},
      {3, "40", 0, "", "t3", "", "y", ""},
      {4, "5", 99, "", "t4", "", "", "A"},
      {5, "", 1, "n5", "t5", "", "", "C"},
  };
  return rows;
}

void FillConversionTable(TCursorEnvironment& env) {
  env.CreateTable("conv", ConversionStructure());
  TNORVEXCursor* cursor = env.NewCursor("conv", true);
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  for (const TRow& r : Rows()) {
    cursor->InitRecord(record.data());
    cursor->PutField(1, record.data(), &r.ID, false, false);
    cursor->PutField(2, record.data(), r.Code, false, false);
    cursor->PutField(3, record.data(), &r.Num, false, false);
    if (!r.Notes.empty()) test::WriteBlobText(*cursor, record, 4, r.Notes);
    cursor->PutField(5, record.data(), r.Text, false, false);
    if (!r.Pic.empty()) test::WriteBlobText(*cursor, record, 6, r.Pic);
    cursor->PutField(7, record.data(), r.Extra, false, false);
    cursor->PutField(8, record.data(), r.Dept, false, false);
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  cursor->Free();
}

struct TRecorder {
  std::vector<std::pair<int, std::string>> Calls;
  int StopAt = 0;         // answer stop at this call (from 1); 0 never
  int StopAskingAt = 0;   // answer stop-asking at this call
  static void Callback(void* data, uint8_t cause, const std::string& context, bool& continueWork,
                       bool& stopAsking) {
    auto* self = static_cast<TRecorder*>(data);
    self->Calls.emplace_back(cause, context);
    const int n = static_cast<int>(self->Calls.size());
    continueWork = n != self->StopAt;
    stopAsking = n == self->StopAskingAt;
  }
};

const std::vector<std::pair<int, std::string>> kAllLosses = {
    {3, "Extra"}, {4, "Code"}, {4, "Pic"}, {3, "Extra"}, {3, "Extra"}, {2, "Dept"},
    {3, "Extra"}, {1, "ByDept"}, {3, "Extra"}};

TEST(TableAlteration, FullRebuildConvertsReportsAndDropsInOrder) {
  TCursorEnvironment env;
  TTempDir privateDir;
  env.Engine.Session.SetPrivateDirectory(privateDir.Path());
  FillConversionTable(env);
  TRecorder recorder;
  TNORVEXCursor* cursor = env.NewCursor("conv", true);
  cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
  TNORVEXTableStructure s = ConvertedStructure();
  cursor->AlterTable(s, false, false, true);
  EXPECT_EQ(recorder.Calls, kAllLosses);
  EXPECT_TRUE(FilesIn(privateDir.Path()).empty());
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
    bool codeBlank = false, picBlank = false, blank = false;
    cursor->GetField(1, record.data(), &id, blank);
    cursor->GetField(2, record.data(), &code, codeBlank);
    cursor->GetField(3, record.data(), num, blank);
    cursor->GetField(4, record.data(), notes, blank);
    cursor->GetField(6, record.data(), &pic, picBlank);
    const TRow& r = Rows()[static_cast<size_t>(id - 1)];
    SCOPED_TRACE(id);
    ids.push_back(GetI32(record.data() + 5));
    if (std::string(r.Code) == "zz" || std::string(r.Code).empty()) {
      EXPECT_TRUE(codeBlank);
    } else {
      EXPECT_EQ(code, std::stoi(r.Code));
    }
    EXPECT_EQ(std::string(num), std::to_string(r.Num));
    EXPECT_EQ(std::string(notes), r.Notes.substr(0, 512));
    EXPECT_TRUE(picBlank);
    if (std::string(r.Text).empty()) {
      cursor->GetField(5, record.data(), &pic, blank);
      EXPECT_TRUE(blank);
    } else {
      EXPECT_EQ(test::ReadBlobText(*cursor, record, 5), r.Text);
    }
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 5})) << "record IDs kept; the blank required and duplicate go";
  EXPECT_EQ(cursor->GetLastRecordID(), 5);
  cursor->Free();
}

TEST(TableAlteration, AnswersOfTheDataLostCallback) {
  struct Case {
    const char* What;
    int StopAt, StopAskingAt;
    size_t Calls;
    bool Altered;
  };
  const Case cases[] = {
      {"stop at the first", 1, 0, 1, false},
      {"stop at the duplicate", 8, 0, 8, false},
      {"stop asking at the second", 0, 2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TCursorEnvironment env;
    TTempDir privateDir;
    env.Engine.Session.SetPrivateDirectory(privateDir.Path());
    FillConversionTable(env);
    const TBytes data = test::ReadBytes(env.FilePath("conv.dat"));
    const TBytes index = test::ReadBytes(env.FilePath("conv.idx"));
    const TBytes blobs = test::ReadBytes(env.FilePath("conv.blb"));
    TRecorder recorder;
    recorder.StopAt = c.StopAt;
    recorder.StopAskingAt = c.StopAskingAt;
    TNORVEXCursor* cursor = env.NewCursor("conv", true);
    cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
    TNORVEXTableStructure s = ConvertedStructure();
    cursor->AlterTable(s, true, false, true);
    EXPECT_EQ(recorder.Calls.size(), c.Calls);
    EXPECT_TRUE(FilesIn(privateDir.Path()).empty());
    if (!c.Altered) {
      EXPECT_EQ(test::ReadBytes(env.FilePath("conv.dat")), data);
      EXPECT_EQ(test::ReadBytes(env.FilePath("conv.idx")), index);
      EXPECT_EQ(test::ReadBytes(env.FilePath("conv.blb")), blobs);
    } else {
      EXPECT_EQ(TRawDataFile(env.FilePath("conv.dat")).RecordCount, 3);
    }
    cursor->Free();
  }
}

TEST(TableAlteration, WithoutACallbackTheWorkGoesOnAsIfToldToContinue) {
  TRawDataFile* results[2] = {nullptr, nullptr};
  std::vector<std::unique_ptr<TRawDataFile>> keep;
  for (int run = 0; run < 2; ++run) {
    TCursorEnvironment env;
    FillConversionTable(env);
    TRecorder recorder;
    TNORVEXCursor* cursor = env.NewCursor("conv", true);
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
  EXPECT_EQ(FilesIn(env.Dir.Path()), (std::vector<std::string>{"people.blb", "people.dat", "people.idx"}));
  cursor->OpenCursor();
  EXPECT_EQ(cursor->FieldCount(), 7);
  EXPECT_EQ(cursor->GetFieldDefinition(3).FieldName, "Division");
  std::vector<uint8_t> record(cursor->RecordSize());
  for (const char* index : {"", "ByID", "ByName", "ByDeptSalary"}) {
    SCOPED_TRACE(index);
    cursor->SetIndexName(index);
    cursor->SetToBegin();
    std::map<int32_t, test::TPerson> seen;
    while (cursor->GetNextRecord(record.data()) == 0) {
      seen[GetI32(record.data() + 5)] = test::GetPerson(*cursor, record.data());
      bool blank = false;
      double bonus = 1;
      cursor->GetField(7, record.data(), &bonus, blank);
      EXPECT_TRUE(blank);
    }
    EXPECT_EQ(seen, people);
  }
  cursor->Free();
}

}  // namespace
}  // namespace norvex
