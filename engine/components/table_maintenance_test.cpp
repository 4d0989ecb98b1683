/*
 * Runs the maintenance operations on real table files and checks each from several sides: the raw
 * bytes on disk, the events relayed to the component, and the rows read back afterwards. Most
 * tests build a table through the fixture, run the operation from a second, closed component and
 * compare files taken before and after. Only copying and emptying are also tried on an open table,
 * since the other operations refuse an active one. The upgrade test has no table of the current
 * engine to start from, so its files are assembled byte by byte.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/table_structure_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "platform/dataset/data_link.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::kNoCase;
using test::kPrimary;
using test::TBytes;

// What a verification, repair or upgrade told the table's events: log lines with the clock masked, steps.
struct TEventLog {
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, uint16_t>> Steps;
  // The returned handler writes into this object through its captured pointer, so the log has to
  // outlive every operation run while the handler is installed.
  TLogEvent Log() {
    return [this](TNORVEXBaseObject*, const std::string& line) {
      std::string masked = line;
      for (const char* at : {" started at ", " completed at "}) {
        const size_t p = masked.find(at);
        // Cuts the line right after the marker, so "Repair of table items started at 10:15"
        // becomes "Repair of table items started at <time>". Lines with neither marker are kept
        // whole.
        if (p != std::string::npos) masked = masked.substr(0, p + std::strlen(at)) + "<time>";
      }
      Lines.push_back(masked);
    };
  }
  TSteppedProgressEvent Step() {
    return [this](TNORVEXBaseObject*, const std::string& step, uint16_t percent) { Steps.emplace_back(step, percent); };
  }
};

// Builds the whole expected log: the start line, the given lines in order, the completion line. An
// empty list therefore expects a run that had nothing to report.
std::vector<std::string> Framed(const std::string& mode, const std::string& table,
                                const std::vector<std::string>& lines) {
  std::vector<std::string> all{mode + " of table " + table + " started at <time>"};
  all.insert(all.end(), lines.begin(), lines.end());
  all.push_back(mode + " of table " + table + " completed at <time>");
  return all;
}

// Counts the data-set-change notices a control would get.
class TChangeCounter : public TDataLink {
 public:
  int Changes = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
};

class TableMaintenanceTest : public ::testing::Test, public test::TTableStructureFixture {
 protected:
  // Code (primary index), Name (index ByName) and Notes, six rows with notes of a few BLOB blocks; the rows
  // with the codes given are deleted again, leaving free slots.
  void MakeTable(const std::string& name, const std::vector<int>& deleted = {}) {
    auto table = NewSimpleTable(name);
    table->IndexDefs().Add("", "Code", kPrimary);
    table->IndexDefs().Add("ByName", "Name", kNoCase);
    test::CreateCompanyStyle(*table);
    table->Open();
    const char* const names[] = {"pear", "fig", "apple", "kiwi", "lime", "date"};
    for (int i = 0; i < 6; ++i) {
      table->Append();
      table->FieldByName("Code")->SetAsInteger(i + 1);
      table->FieldByName("Name")->SetAsString(names[i]);
      // Each row's notes repeat a letter of its own, 'a' for code 1 up to 'f' for code 6, so a
      // BLOB attached to the wrong record would show.
      table->FieldByName("Notes")->SetAsString(std::string(1500, static_cast<char>('a' + i)));
      table->Post();
    }
    for (int code : deleted) {
      // Delete acts on the active record, so the row must be located first. A failed assertion
      // here leaves only this helper, not the test that called it.
      ASSERT_TRUE(table->Locate("Code", Variant(code), 0));
      table->Delete();
    }
  }
  // The rows as "Code:Name" in code order, which is also the order they were appended in.
  const std::vector<std::string> kAll = {"1:pear", "2:fig", "3:apple", "4:kiwi", "5:lime", "6:date"};
};

TEST_F(TableMaintenanceTest, VerifyingASoundTableChangesNothing) {
  MakeTable("items");
  const test::TTableFiles before = Files("items");
  auto table = NewTable("items");
  TEventLog events;
  table->OnVerifyLog = events.Log();
  table->OnVerifyProgress = events.Step();
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_EQ(events.Lines, Framed("Verification", "items", {}));
  ASSERT_FALSE(events.Steps.empty());
  EXPECT_EQ(events.Steps.back().second, 100);
  EXPECT_TRUE(Files("items") == before);
  // The database is held for the length of the call only; a component that was closed before has
  // none afterwards.
  EXPECT_EQ(table->Database(), nullptr);

  // Without the events nothing is relayed, and a forced index rebuild alone keeps the answer True.
  auto plain = NewTable("items");
  EXPECT_TRUE(plain->VerifyTable());
  EXPECT_TRUE(plain->RepairTable(true));
  EXPECT_EQ(Rows("items"), kAll);
}

TEST_F(TableMaintenanceTest, RepairingADamagedIndexAnswersFalse) {
  MakeTable("items");
  const std::string index = Dir / "items.idx";
  // Only the index file loses its last 500 bytes. The data and BLOB files stay whole, so the
  // indexes can be rebuilt from the records.
  ASSERT_EQ(truncate(index.c_str(), static_cast<off_t>(std::filesystem::file_size(index)) - 500), 0);
  auto table = NewTable("items");
  TEventLog verify;
  table->OnVerifyLog = verify.Log();
  // Verification reports the damage but leaves it in place, which is why the repair below meets
  // the same invalid indexes.
  EXPECT_FALSE(table->VerifyTable());
  const std::string invalid = "Indexes do not match record data and are invalid";
  EXPECT_EQ(verify.Lines, Framed("Verification", "items", {invalid}));

  TEventLog repair;
  table->OnRepairLog = repair.Log();
  table->OnRepairProgress = repair.Step();
  // The answer tells whether the table was sound when the repair began, not whether the repair
  // worked. False is expected here although the log ends with the indexes fixed; the next two
  // calls answer True.
  EXPECT_FALSE(table->RepairTable());
  EXPECT_EQ(repair.Lines,
            Framed("Repair", "items", {invalid + ", starting to fix indexes", "Invalid indexes fixed"}));
  EXPECT_FALSE(repair.Steps.empty());
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_TRUE(table->RepairTable());
  EXPECT_EQ(Rows("items", "ByName"),
            (std::vector<std::string>{"3:apple", "6:date", "2:fig", "4:kiwi", "5:lime", "1:pear"}));
}

TEST_F(TableMaintenanceTest, OptimizingRewritesInIndexOrderWithoutFreeSlots) {
  MakeTable("items", {2, 4});
  const test::TTableFiles before = Files("items");
  auto table = NewTable("items");
  std::vector<uint16_t> progress;
  table->OnOptimizeProgress = [&](TNORVEXBaseObject*, uint16_t percent) { progress.push_back(percent); };
  table->OptimizeTable("ByName");
  EXPECT_FALSE(progress.empty());
  const test::TTableFiles after = Files("items");
  // The two deleted rows left free slots in the data file, and the rewrite drops them.
  EXPECT_LT(after.Data.size(), before.Data.size());
  // The old files stay under the backup extensions.
  EXPECT_EQ(test::ReadBytes(Dir / "items.dbk"), before.Data);
  EXPECT_EQ(test::ReadBytes(Dir / "items.ibk"), before.Index);
  EXPECT_EQ(test::ReadBytes(Dir / "items.bbk"), before.Blob);
  // Physical order is now the order of ByName.
  auto physical = NewTable("items");
  physical->Open();
  std::vector<std::string> names;
  TNORVEXCursor& cursor = *physical->Handle();
  // Without the physical position the scan could follow an index and would say nothing about where
  // the records lie in the file.
  cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordSize());
  while (cursor.GetNextRecord(record.data()) == 0) {
    // Declared inside the loop so that each name starts from zeroed bytes and a short one can't
    // keep the tail of a longer one before it.
    char name[31] = {};
    bool blank = false;
    cursor.GetField(2, record.data(), name, blank);
    names.emplace_back(name);
  }
  // Insertion order would have given pear, apple, lime, date.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "date", "lime", "pear"}));
  physical->Close();

  // Without backups none are left.
  std::filesystem::remove(Dir / "items.dbk");
  // The first run's backup had to be removed beforehand, or its file would still be found after
  // this run.
  table->OptimizeTable("", true);
  EXPECT_FALSE(std::filesystem::exists(Dir / "items.dbk"));
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1:pear", "3:apple", "5:lime", "6:date"}));
}

TEST_F(TableMaintenanceTest, CopiesWithAndWithoutTheirRecords) {
  MakeTable("items");
  test::TTempDir other;
  auto table = NewTable("items");
  std::vector<uint16_t> progress;
  table->OnCopyProgress = [&](TNORVEXBaseObject*, uint16_t percent) { progress.push_back(percent); };
  table->CopyTable("", "copy");
  EXPECT_FALSE(progress.empty());
  // With copyData false the structure and both indexes are copied but no records, as the count of
  // 0 and the two index definitions below confirm.
  table->CopyTable(other.Path(), "elsewhere", false);
  // An open table copies what it shows.
  table->Open();
  table->CopyTable("", "copy2");
  table->Close();

  EXPECT_EQ(Rows("copy"), kAll);
  EXPECT_EQ(Rows("copy2"), kAll);
  EXPECT_EQ(Rows("copy", "ByName").front(), "3:apple");
  auto empty = std::make_unique<TNORVEXTable>(nullptr);
  empty->SetDatabaseName(other.Path());
  empty->SetTableName("elsewhere");
  empty->Open();
  EXPECT_EQ(empty->RecordCount(), 0);
  empty->IndexDefs().Update();
  EXPECT_EQ(empty->IndexDefs().Count(), 2);
  empty->Close();
  auto notes = NewTable("copy");
  notes->Open();
  notes->Last();
  // The last row is code 6, so its notes are 1500 times 'a' + 5, which is 'f': the BLOB came
  // across whole.
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), std::string(1500, 'f'));
}

TEST_F(TableMaintenanceTest, RenamingAndDeletingMoveTheFiles) {
  MakeTable("items");
  const test::TTableFiles before = Files("items");
  auto table = NewTable("items");
  table->RenameTable("Goods");
  // Renaming also moves the component to the new name, so the same object can open and delete the
  // table below.
  EXPECT_EQ(table->TableName(), "Goods");
  EXPECT_FALSE(AnyFile("items"));
  EXPECT_TRUE(Files("Goods") == before);
  table->Open();
  EXPECT_EQ(table->RecordCount(), 6);
  table->Close();

  table->DeleteTable();
  EXPECT_FALSE(AnyFile("Goods"));
  EXPECT_FALSE(table->Exists());
  // Compared with the error for a table that never existed, so the test doesn't depend on which
  // code that is. The failed call must release the database too.
  EXPECT_EQ(ErrorOf([&] { table->DeleteTable(); }), ErrorOf([&] { NewTable("none")->DeleteTable(); }));
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(TableMaintenanceTest, EmptyingAnOpenOrAClosedTable) {
  MakeTable("items");
  auto table = NewTable("items");
  table->EmptyTable();
  EXPECT_EQ(Rows("items"), std::vector<std::string>{});
  EXPECT_EQ(table->Database(), nullptr);

  MakeTable("open");
  auto open = NewTable("open");
  open->SetExclusive(true);
  open->Open();
  // Stands on a record that is about to vanish; emptying has to clear the record buffers as well
  // as the files for IsEmpty to hold.
  open->Last();
  TDataSource source(nullptr);
  TChangeCounter link;
  source.SetDataSet(open.get());
  link.SetDataSource(&source);
  open->EmptyTable();
  EXPECT_TRUE(open->IsEmpty());
  // At least one notice is required, without fixing how many the operation sends.
  EXPECT_GE(link.Changes, 1);
  EXPECT_EQ(open->RecordCount(), 0);
  open->Append();
  open->FieldByName("Code")->SetAsInteger(9);
  open->Post();
  link.SetDataSource(nullptr);
  open->Close();
  // Name was never set, so nothing follows the colon.
  EXPECT_EQ(Rows("open"), std::vector<std::string>{"9:"});
  // The structure stays.
  auto again = NewTable("open");
  again->IndexDefs().Update();
  EXPECT_EQ(again->IndexDefs().Count(), 2);
}

// An older-format table, written byte by byte from the old layouts: version 5, fields Code (integer,
// the primary index) and Name (text 10), two records and no BLOBs.
void WriteOldTable(const std::string& directory) {
  // Nine leading bytes, then 5 for Code (a byte set to 1 and the 32-bit value) and 12 for Name.
  // Code thus starts at offset 9 and Name at 14, the offsets given to the field descriptors below,
  // and a record takes 26 bytes.
  constexpr int32_t kRecordLength = 9 + 5 + 12;
  TBytes data(127, 0);
  PutI32(&data[4], 512);  // BLOB block size
  data[8] = 5;            // version
  PutI32(&data[13], 3);   // next ending record
  PutI32(&data[17], 2);   // last record ID
  PutU16(&data[21], kRecordLength);
  PutU16(&data[23], 2);
  // Strings are stored as a length byte followed by the characters; the field names below take the
  // same form.
  data[35] = 3;
  std::memcpy(&data[36], "Old", 3);
  PutU16(&data[103], 0x0409);
  PutU16(&data[107], 1);
  // Appends one 768-byte descriptor to the file image. Both calls must come after the 127-byte
  // header is filled and before the records, which then start at 127 + 2 * 768 = 1663.
  auto field = [&](uint16_t number, const std::string& name, uint8_t type, uint8_t length, uint16_t offset) {
    TBytes d(768, 0);
    PutU16(&d[0], number);
    d[2] = static_cast<uint8_t>(name.size());
    std::memcpy(&d[3], name.data(), name.size());
    d[84] = type;
    d[86] = length;
    PutU16(&d[90], offset);
    data.insert(data.end(), d.begin(), d.end());
  };
  field(1, "Code", NORVEX_INTEGER, 0, 9);
  field(2, "Name", NORVEX_STRING, 10, 14);
  const std::pair<int32_t, const char*> rows[] = {{7, "seven"}, {8, "eight"}};
  for (int32_t r = 0; r < 2; ++r) {
    TBytes record(kRecordLength, 0);
    // Record IDs run from 1, so the second row gets 2, matching the last record ID in the header.
    PutI32(&record[5], r + 1);
    record[9] = 1;
    PutI32(&record[10], rows[r].first);
    record[14] = 1;
    std::memcpy(&record[15], rows[r].second, std::strlen(rows[r].second));
    data.insert(data.end(), record.begin(), record.end());
  }
  test::WriteBytes(directory + "/old.dat", data);

  // The file is a single block of the size the data header names, and carries the same version
  // number.
  TBytes blob(512, 0);
  blob[8] = 5;
  PutI32(&blob[13], 1);
  test::WriteBytes(directory + "/old.blb", blob);

  TBytes index(4096, 0);
  index[8] = 5;
  PutI32(&index[9], 1);
  const size_t at = 14;  // the primary index's entry: no pages, the repair builds them
  PutU16(&index[at + 31], 5);
  index[at + 35] = 1;
  index[at + 37] = 1;
  PutU16(&index[at + 54], 1);
  test::WriteBytes(directory + "/old.idx", index);
}

TEST_F(TableMaintenanceTest, UpgradingAnOlderFormat) {
  WriteOldTable(Dir.Path());
  auto table = NewTable("old");
  TEventLog events;
  table->OnUpgradeLog = events.Log();
  table->OnUpgradeProgress = events.Step();
  table->UpgradeTable();
  // Stops the test before front() and back() would be called on an empty list.
  ASSERT_GE(events.Lines.size(), 2u);
  EXPECT_EQ(events.Lines.front(), "Upgrade of table old to version 4.00 started at <time>");
  EXPECT_EQ(events.Lines.back(), "Upgrade of table old to version 4.00 completed at <time>");
  EXPECT_FALSE(events.Steps.empty());
  EXPECT_TRUE(std::filesystem::exists(Dir / "old.dup"));
  TNORVEXDataHeader header;
  ReadDataHeader(test::ReadBytes(Dir / "old.dat").data(), header);
  // The header counts versions separately from the log text: 6 here, 4.00 there.
  EXPECT_EQ(header.VersionNum, 6);
  EXPECT_EQ(header.Description, "Old");
  // The old index entry had no pages, so a sound verification shows that the upgrade built the
  // index from the records.
  EXPECT_TRUE(table->VerifyTable());
  table->Open();
  table->First();
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 7);
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "seven");
  table->Next();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "eight");
  table->Close();

  // A current table is left alone.
  TEventLog again;
  // Only the log handler is replaced; progress still goes to the first log, which is alive until
  // the test ends.
  table->OnUpgradeLog = again.Log();
  const test::TTableFiles before = Files("old");
  table->UpgradeTable();
  EXPECT_TRUE(Files("old") == before);
}

}  // namespace
}  // namespace norvex
