#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/params.h"
#include "engine/storage/engine_error.h"
#include "platform/base/code_page.h"
#include "engine/foundation/source_tree_test_support.h"

namespace norvex {
namespace {

using test::MessageOf;

// One row as the tests compare it: name, quantity, price and the BLOB's bytes.
struct TTransferItem {
  std::string Name;
  int32_t Qty;
  double Price;
  std::string Data;
  bool operator==(const TTransferItem&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TTransferItem& item) {
  return out << "{" << item.Name << ", " << item.Qty << ", " << item.Price << ", " << item.Data.size()
             << " bytes}";
}

// Names with the delimiter, a double quote and a character outside ASCII; a BLOB with zero and 8-bit bytes.
std::vector<TTransferItem> SampleItems() {
  return {{"pear", 5, 2.5, std::string("\0\x01\xff\x80 z", 6)},
          {"Apple, red", 3, 0.75, ""},
          {"6\" nail", 9, 12, std::string(3000, '\0') + "\xe9\xfe"},
          {"caf\xc3\xa9", -1, -4.125, "plain"}};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string Unhex(const std::string& token) {
  std::string bytes;
  for (size_t i = 1; i + 1 < token.size(); i += 2) bytes += static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16));
  return bytes;
}

// The rows of a delimited file as Python's csv module reads them (fields as 8-bit text).
std::vector<std::vector<std::string>> CsvRows(const std::string& file, char delimiter) {
  const std::string script =
      SourceTreePath("engine/cursor/delimited_text_reference.py").string();
  FILE* pipe =
      popen(("python3 " + script + " read " + file + " '" + std::string(1, delimiter) + "' </dev/null").c_str(), "r");
  std::vector<std::vector<std::string>> rows;
  if (pipe == nullptr) return rows;
  std::string output;
  for (int c; (c = fgetc(pipe)) != EOF;) output += static_cast<char>(c);
  EXPECT_EQ(pclose(pipe), 0);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") break;
    std::istringstream in(line);
    std::vector<std::string> row;
    for (std::string token; in >> token;) row.push_back(Unhex(token));
    rows.push_back(row);
  }
  return rows;
}

class DataSetTransferTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateTable("items");
    CreateTable("copy");
  }

  void Fill(TNORVEXTable& table, const std::vector<TTransferItem>& items) {
    for (const TTransferItem& item : items) {
      table.Append();
      table.FieldByName("Name")->SetAsString(item.Name);
      table.FieldByName("Qty")->SetAsInteger(item.Qty);
      table.FieldByName("Price")->SetAsFloat(item.Price);
      if (!item.Data.empty()) static_cast<TBlobField*>(table.FieldByName("Data"))->SetAsBytes(item.Data);
      table.Post();
    }
  }

  // A filled, open items table.
  std::unique_ptr<TNORVEXTable> FilledItems() {
    auto table = NewTable("items");
    table->Open();
    Fill(*table, SampleItems());
    return table;
  }

  // The rows of a table in its primary order; the table is opened for the reading when it is closed.
  std::vector<TTransferItem> Rows(TNORVEXTable& table) {
    const bool wasOpen = table.Active();
    if (!wasOpen) table.Open();
    std::vector<TTransferItem> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows.push_back({table.FieldByName("Name")->AsString(), table.FieldByName("Qty")->AsInteger(),
                      table.FieldByName("Price")->AsFloat(),
                      static_cast<TBlobField*>(table.FieldByName("Data"))->AsBytes()});
    }
    if (!wasOpen) table.Close();
    return rows;
  }

  std::string File(const std::string& name) const { return Dir.Path() + "/" + name; }

  static void Names(TStringList& list, const std::vector<std::string>& names) {
    for (const std::string& name : names) list.Add(name);
  }
};

// Rows without their BLOBs, which delimited text does not carry.
std::vector<TTransferItem> WithoutData(std::vector<TTransferItem> rows) {
  for (TTransferItem& row : rows) row.Data.clear();
  return rows;
}

TEST_F(DataSetTransferTest, ExportedFieldsReadByCsvImportIntoAnEmptyCopy) {
  auto items = FilledItems();
  items->First();
  items->Next();
  TStringList fields;
  Names(fields, {"Name", "qty", "Price"});
  items->ExportTable(File("items.csv"), ',', true, &fields, "yyyy-mm-dd", "hh:nn:ss", '.');
  // The open table stays on its record.
  EXPECT_EQ(items->FieldByName("Name")->AsString(), "Apple, red");

  const std::vector<std::vector<std::string>> expected = {{"Name", "Qty", "Price"},
                                                          {"pear", "5", "2.5"},
                                                          {"Apple, red", "3", "0.75"},
                                                          {"6\" nail", "9", "12"},
                                                          {"caf\xe9", "-1", "-4.125"}};
  EXPECT_EQ(CsvRows(File("items.csv"), ','), expected);

  // Read back through the header line, into a closed table and into an open one.
  auto copy = NewTable("copy");
  copy->ImportTable(File("items.csv"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(Rows(*copy), WithoutData(SampleItems()));
  CreateTable("copy2");
  auto open = NewTable("copy2");
  open->Open();
  open->ImportTable(File("items.csv"), ',', true, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(open->RecordCount(), 4);
  EXPECT_EQ(open->FieldByName("Name")->AsString(), "pear");
  EXPECT_EQ(Rows(*open), WithoutData(SampleItems()));
}

TEST_F(DataSetTransferTest, AllFieldsWithoutAListTravelInFieldOrder) {
  auto items = FilledItems();
  items->ExportTable(File("all.txt"), '\t', false, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  const std::vector<std::vector<std::string>> rows = CsvRows(File("all.txt"), '\t');
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[0][0], "pear");
  EXPECT_EQ(rows[0][9], "");  // BLOBs are written empty

  // Without a list and without a header every field of the table takes its column in turn.
  auto copy = NewTable("copy");
  copy->ImportTable(File("all.txt"), '\t', false, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(Rows(*copy), WithoutData(SampleItems()));
}

TEST_F(DataSetTransferTest, AnUnknownExportFieldLeavesNoFile) {
  auto items = FilledItems();
  TStringList fields;
  Names(fields, {"Name", "Nope", "Qty"});
  try {
    items->ExportTable(File("out.csv"), ',', true, &fields, "yyyy-mm-dd", "hh:nn:ss", '.');
    FAIL() << "no error";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 9985);
    EXPECT_NE(std::string(e.what()).find("Nope"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(File("out.csv")));
  // The table goes on working where it was.
  EXPECT_EQ(items->State(), dsBrowse);
  EXPECT_EQ(items->RecordCount(), 4);

  // A closed table: the same, and its own cursor is gone again.
  items->Close();
  EXPECT_THROW(items->ExportTable(File("out.csv"), ',', true, &fields, "", "", '.'), ENORVEXEngineError);
  EXPECT_FALSE(std::filesystem::exists(File("out.csv")));
  // No cursor of the call is left holding the table.
  items->SetExclusive(true);
  items->Open();
  EXPECT_TRUE(items->Active());
}

TEST_F(DataSetTransferTest, ListsOfMoreThan1024NamesAreRefusedBeforeAnythingIsTouched) {
  auto items = FilledItems();
  TStringList fields;
  for (int i = 0; i < 1025; ++i) fields.Add("Name");
  WriteFile(File("in.csv"), "kiwi\r\n");
  // A pending insert would be posted by the operation: the refusal comes first and leaves it pending.
  items->Append();
  items->FieldByName("Name")->SetAsString("pending");
  for (bool import : {true, false}) {
    SCOPED_TRACE(import ? "import" : "export");
    const std::string message = MessageOf([&] {
      if (import) {
        items->ImportTable(File("in.csv"), ',', false, &fields, "", "", '.');
      } else {
        items->ExportTable(File("out.csv"), ',', false, &fields, "", "", '.');
      }
    });
    EXPECT_EQ(message, "A field list can name at most 1024 fields, not 1025");
    EXPECT_EQ(items->State(), dsInsert);
  }
  EXPECT_FALSE(std::filesystem::exists(File("out.csv")));
  items->Cancel();
  EXPECT_EQ(items->RecordCount(), 4);

  // 1024 names are taken.
  fields.Delete(0);
  items->ExportTable(File("out.csv"), ',', false, &fields, "", "", '.');
  EXPECT_EQ(CsvRows(File("out.csv"), ',').size(), 4u);
}

TEST_F(DataSetTransferTest, AnUnknownImportFieldSkipsItsColumn) {
  WriteFile(File("in.csv"), "kiwi,junk,7\r\n\"fig, dried\",\"more junk\",8\r\n");
  auto copy = NewTable("copy");
  TStringList fields;
  Names(fields, {"Name", "Nope", "Qty"});
  copy->ImportTable(File("in.csv"), ',', false, &fields, "", "", '.');
  EXPECT_EQ(Rows(*copy), (std::vector<TTransferItem>{{"kiwi", 7, 0, ""}, {"fig, dried", 8, 0, ""}}));
}

TEST_F(DataSetTransferTest, AHeaderLineNamesTheFieldsInPlaceOfTheList) {
  // The list would put the first column into Name: with a header line it is not used, the header decides.
  WriteFile(File("in.csv"), "Qty;Name\r\n4;plum\r\n");
  auto copy = NewTable("copy");
  TStringList fields;
  Names(fields, {"Name", "Qty"});
  copy->ImportTable(File("in.csv"), ';', true, &fields, "", "", '.');
  EXPECT_EQ(Rows(*copy), (std::vector<TTransferItem>{{"plum", 4, 0, ""}}));
}

TEST_F(DataSetTransferTest, ImportErrorsLeaveTheOpenTableOnItsRecords) {
  auto items = FilledItems();
  items->Last();
  WriteFile(File("bad.csv"), "kiwi,1\r\nlime,notanumber\r\n");
  TStringList fields;
  Names(fields, {"Name", "Qty"});
  try {
    items->ImportTable(File("bad.csv"), ',', false, &fields, "", "", '.');
    FAIL() << "no error";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 11309);
  }
  // The line before the failing one stays; the buffers were filled again.
  EXPECT_EQ(items->RecordCount(), 5);
  EXPECT_EQ(items->State(), dsBrowse);
  items->First();
  EXPECT_EQ(items->FieldByName("Name")->AsString(), "pear");
}

TEST_F(DataSetTransferTest, ARecordStreamReplacesOlderBytesAndLoadsIntoAnEmptyCopy) {
  auto items = FilledItems();
  TMemoryStream fresh;
  items->SaveToStream(fresh);
  ASSERT_GT(fresh.Size(), 0);

  // Older, longer contents are gone: the stream holds exactly what a fresh one gets.
  TMemoryStream used;
  const std::string older(static_cast<size_t>(fresh.Size()) + 5000, '\xab');
  used.WriteBuffer(older.data(), static_cast<int64_t>(older.size()));
  items->SaveToStream(used);
  EXPECT_EQ(used.Bytes(), fresh.Bytes());

  // Loading reads from the start, wherever the stream stands.
  auto copy = NewTable("copy");
  copy->LoadFromStream(used);
  EXPECT_EQ(Rows(*copy), SampleItems());

  // Into an open table: its buffers show the loaded records.
  CreateTable("copy2");
  auto open = NewTable("copy2");
  open->Open();
  open->LoadFromStream(fresh);
  EXPECT_EQ(open->RecordCount(), 4);
  EXPECT_EQ(open->FieldByName("Name")->AsString(), "pear");
  EXPECT_EQ(Rows(*open), SampleItems());
}

TEST_F(DataSetTransferTest, AMalformedStreamFailsAndLeavesTheTableOpen) {
  auto copy = NewTable("copy");
  copy->Open();
  TMemoryStream junk;
  junk.WriteBuffer("not a record stream", 19);
  try {
    copy->LoadFromStream(junk);
    FAIL() << "no error";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 11312);
  }
  EXPECT_EQ(copy->State(), dsBrowse);
  EXPECT_EQ(copy->RecordCount(), 0);
}

// A stream that claims more bytes than a record stream can hold and holds none.
class TOversizedStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override {
    ++Reads;
    return 0;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t Size() const override { return int64_t{1} << 31; }
  void SetSize(int64_t) override {}
  int Reads = 0;
};

TEST_F(DataSetTransferTest, AStreamTooLongForARecordStreamIsRefusedUnread) {
  auto copy = NewTable("copy");
  TOversizedStream stream;
  try {
    copy->LoadFromStream(stream);
    FAIL() << "no error";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 11312);
  }
  EXPECT_EQ(stream.Reads, 0);
  EXPECT_TRUE(Rows(*copy).empty());
}

TEST_F(DataSetTransferTest, AParameterCarriesATableByteForByte) {
  auto items = FilledItems();
  TNORVEXParams params;
  TNORVEXParam* param = params.CreateParam(ftUnknown, "rows");
  param->Assign(*items);
  EXPECT_EQ(param->DataType(), ftBlob);
  EXPECT_TRUE(param->Bound());

  // The parameter holds the record stream itself, not a text conversion of it.
  TMemoryStream stream;
  items->SaveToStream(stream);
  const std::string raw(stream.Bytes().begin(), stream.Bytes().end());
  EXPECT_EQ(param->AsBlob(), raw);
  EXPECT_EQ(param->GetDataSize(), static_cast<int64_t>(raw.size()));

  auto copy = NewTable("copy");
  param->AssignTo(*copy);
  EXPECT_EQ(Rows(*copy), SampleItems());
  // The copy's own stream is the same bytes.
  TMemoryStream again;
  copy->SaveToStream(again);
  EXPECT_EQ(again.Bytes(), stream.Bytes());
}

TEST_F(DataSetTransferTest, EachOperationReportsProgressThroughItsOwnEvent) {
  auto items = FilledItems();
  CreateTable("copy2");
  auto imported = NewTable("copy");
  auto loaded = NewTable("copy2");
  using TEvent = TProgressEvent TNORVEXDataSetRelays::*;
  const std::vector<std::pair<std::string, TEvent>> events = {
      {"import", &TNORVEXDataSetRelays::OnImportProgress},
      {"export", &TNORVEXDataSetRelays::OnExportProgress},
      {"load", &TNORVEXDataSetRelays::OnLoadFromStreamProgress},
      {"save", &TNORVEXDataSetRelays::OnSaveToStreamProgress}};
  // Every table hears every event: (event, table, percent) in order.
  struct TReport {
    std::string Event;
    TNORVEXBaseObject* Sender;
    uint16_t Percent;
  };
  std::vector<TReport> reports;
  for (TNORVEXTable* table : {items.get(), imported.get(), loaded.get()}) {
    for (const auto& [name, event] : events) {
      table->*event = [&reports, name = name](TNORVEXBaseObject* sender, uint16_t percent) {
        reports.push_back({name, sender, percent});
      };
    }
  }

  TMemoryStream stream;
  struct Case {
    const char* event;
    TNORVEXTable* table;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"export", items.get(), [&] { items->ExportTable(File("p.csv"), ',', true, nullptr, "", "", '.'); }},
      {"import", imported.get(), [&] { imported->ImportTable(File("p.csv"), ',', true, nullptr, "", "", '.'); }},
      {"save", items.get(), [&] { items->SaveToStream(stream); }},
      {"load", loaded.get(), [&] { loaded->LoadFromStream(stream); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    reports.clear();
    c.run();
    ASSERT_FALSE(reports.empty());
    uint16_t last = 0;
    for (const TReport& report : reports) {
      EXPECT_EQ(report.Event, c.event);
      EXPECT_EQ(report.Sender, static_cast<TNORVEXBaseObject*>(c.table));
      EXPECT_GE(report.Percent, last);
      last = report.Percent;
    }
    EXPECT_EQ(last, 100);
  }
  EXPECT_EQ(Rows(*loaded), SampleItems());
}

}  // namespace
}  // namespace norvex
