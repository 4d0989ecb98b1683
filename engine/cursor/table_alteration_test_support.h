#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/record_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

// The conversion table of the alteration tests: every kind of field change and the data losses each brings,
// as a local and a remote cursor meet them.

// Fields of the conversion table, old and new.
inline TNORVEXTableStructure ConversionStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 2048;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER),
              test::MakeField(2, "Code", NORVEX_STRING, 10),
              test::MakeField(3, "Num", NORVEX_INTEGER),
              test::MakeField(4, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              test::MakeField(5, "Text", NORVEX_STRING, 30),
              test::MakeField(6, "Pic", NORVEX_BLOB),
              test::MakeField(7, "Extra", NORVEX_STRING, 10),
              test::MakeField(8, "Dept", NORVEX_STRING, 10)};
  return s;
}

inline TNORVEXTableStructure ConvertedStructure() {
  TNORVEXTableStructure s = ConversionStructure();
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER),
              test::MakeField(2, "Code", NORVEX_INTEGER),
              test::MakeField(3, "Num", NORVEX_STRING, 20),
              test::MakeField(4, "Notes", NORVEX_STRING, 512),
              test::MakeField(5, "Text", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              test::MakeField(6, "Pic", NORVEX_INTEGER),
              test::MakeField(8, "Dept", NORVEX_STRING, 10)};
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

inline const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {1, "12", 7, std::string(600, 'a') + "tail", "hello", "", "x", "A"},
      {2, "zz", -3, "short", "", "bin", "", "B"},
      {3, "40", 0, "", "t3", "", "y", ""},
      {4, "5", 99, "", "t4", "", "", "A"},
      {5, "", 1, "n5", "t5", "", "", "C"},
  };
  return rows;
}

// Creates the conversion table "conv" of the database (replacing one there) and fills it with Rows().
inline void FillConversionTable(TNORVEXDatabaseManager& database) {
  TNORVEXCursor* cursor = TNORVEXCursor::Create(database);
  cursor->SetTableName("conv");
  cursor->SetExclusive(true);
  TNORVEXTableStructure structure = ConversionStructure();
  cursor->CreateTable(structure, true, false);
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
  int StopAt = 0;        // answer stop at this call (from 1); 0 never
  int StopAskingAt = 0;  // answer stop-asking at this call
  static void Callback(void* data, uint8_t cause, const std::string& context, bool& continueWork,
                       bool& stopAsking) {
    auto* self = static_cast<TRecorder*>(data);
    self->Calls.emplace_back(cause, context);
    const int n = static_cast<int>(self->Calls.size());
    continueWork = n != self->StopAt;
    stopAsking = n == self->StopAskingAt;
  }
};

inline const std::vector<std::pair<int, std::string>> kAllLosses = {
    {3, "Extra"}, {4, "Code"},  {4, "Pic"},    {3, "Extra"}, {3, "Extra"},
    {2, "Dept"},  {3, "Extra"}, {1, "ByDept"}, {3, "Extra"}};

// Where an alteration runs: a fresh conversion table, a closed exclusive cursor on it, the bytes of its data,
// index and BLOB files, and the record count its data file holds.
struct TAlterationSite {
  std::function<void()> Fill;
  std::function<TNORVEXCursor*()> NewCursor;
  std::function<std::vector<TBytes>()> Files;
  std::function<int32_t()> StoredRecordCount;
  // Checks after each case (the local site: no work files left behind).
  std::function<void()> AfterEach;
};

// Each answer of the data-lost callback: a stop leaves the three files byte for byte, a stop-asking lets the
// work finish without asking again.
inline void RunDataLostAnswerCases(const TAlterationSite& site) {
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
    site.Fill();
    const std::vector<TBytes> files = site.Files();
    TRecorder recorder;
    recorder.StopAt = c.StopAt;
    recorder.StopAskingAt = c.StopAskingAt;
    TNORVEXCursor* cursor = site.NewCursor();
    cursor->SetDataLostCallback(&recorder, TRecorder::Callback);
    TNORVEXTableStructure s = ConvertedStructure();
    cursor->AlterTable(s, true, false, true);
    cursor->Free();
    EXPECT_EQ(recorder.Calls.size(), c.Calls);
    if (!c.Altered) {
      EXPECT_EQ(site.Files(), files);
    } else {
      EXPECT_EQ(site.StoredRecordCount(), 3);
    }
    if (site.AfterEach) site.AfterEach();
  }
}

}  // namespace test
}  // namespace norvex
