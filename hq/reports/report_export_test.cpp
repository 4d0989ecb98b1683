/*
 * Checks exported files byte by byte against prefixes laid out by hand, then the naming rules, the
 * date limits and both dialog paths. The fixture opens an item and a folder table; tests add
 * reports, queue dialog answers, run ExportReports and look at what lands in Files. An answer has
 * to be queued before the call that shows its dialog. One test reads a header back and another
 * imports an exported file, which holds writer and reader to the same layout.
 */
#include "hq/reports/report_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hq/reports/report_header.h"
#include "hq/reports/report_import.h"
#include "hq/reports/report_transfer_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"

namespace norvex {
namespace {

// 2024-02-03 14:05:09 and 2023-11-30 08:00:00 as OLE dates; the bytes are those of Python's
//   v = (datetime(2024,2,3,14,5,9) - datetime(1899,12,30)); struct.pack('<d', v.days + v.seconds/86400)
constexpr double kFebruary3 = 45325.586909722224;
// The literal carries a terminating zero as a ninth byte, so the tests copy it with an explicit
// length of 8.
const char kFebruary3Bytes[] = "\xd5\xe5\xf6\xc7\xb2\x21\xe6\x40";
constexpr double kNovember30 = 45260.333333333336;
const char kNovember30Bytes[] = "\xab\xaa\xaa\xaa\x8a\x19\xe6\x40";

// The 417 bytes a file starts with, laid out by hand from the file offsets.
struct TExpectedPrefix {
  // Starting from zeros turns the bytes a test does not set into expectations too: unused room has
  // to be written as zero.
  std::string Bytes = std::string(417, '\0');
  void Put(size_t at, const std::string& bytes) { Bytes.replace(at, bytes.size(), bytes); }
  // One length byte, then the text: 30 letters at offset 52 put the value 30 there and fill 53 to
  // 82, right up to the next field at 83.
  void Text(size_t at, const std::string& ansi) { Put(at, std::string(1, static_cast<char>(ansi.size())) + ansi); }
};

class ReportExport : public ::testing::Test, public test::TReportLibraryFixture {
 protected:
  void SetUp() override {
    Items = SystemTable("ReportItem", "BY NUMBER");
    Items->Open();
    FolderTable = SystemTable("ReportFolder");
    FolderTable->Open();
  }
  void TearDown() override {
    Items.reset();
    FolderTable.reset();
  }
  std::unique_ptr<TNORVEXTable> Items;
  std::unique_ptr<TNORVEXTable> FolderTable;
};

// Selects two reports, so the export takes the folder path and asks once for both. The first
// report fills or overfills several fields, the second leaves most of them empty.
TEST_F(ReportExport, TheFileIsTheVersionByteTheHeaderAtItsOffsetsAndTheTemplate) {
  const int32_t customers = AddFolder("Customers");  // after "My Reports" (1) and "Favorites" (2)
  test::TStoredReport first;
  first.Name = "Weekly";
  first.Folder = customers;
  first.Author = std::string(40, 'A');  // 30 bytes kept
  first.Version = "2.1";
  first.Category = "Caf\xC3\xA9 \xE2\x82\xAC";  // "Café €": 43 61 66 e9 20 80 (iconv -t CP1252)
  first.FactoryReport = 7;
  first.Description = std::string(250, 'd');
  first.Password = "ABCDEFGHIJKLMNO";
  first.DateCreated = kNovember30;
  first.DateModified = kFebruary3;
  const int32_t a = AddReport(first);
  test::TStoredReport second;
  second.Name = "Daily";
  second.Folder = -2;  // the recycle bin has no row: "My Reports"
  second.Description = "x";
  second.DateCreated = kFebruary3;
  second.DateModified = kNovember30;
  second.ItemType = 2;
  const int32_t b = AddReport(second);

  TFileDialogScript files;
  files.Answer({Files});
  ExportReports(*Items, *FolderTable, a, {std::to_string(a), std::to_string(b)});
  EXPECT_EQ(files.Pending(), 0u);

  TExpectedPrefix one;
  one.Put(0, "\x01");
  one.Text(1, "Customers");
  one.Text(52, std::string(30, 'A'));
  one.Text(83, "2.1");
  one.Text(94, "Caf\xE9 \x80");
  // The length is passed because the literal contains zeros, which would end a plain C string
  // after the 7. The number is stored low byte first.
  one.Put(125, std::string("\x07\x00\x00\x00", 4));
  one.Text(129, std::string(250, 'd'));
  one.Text(380, "ABCDEFGHIJKLMNO");
  // The password takes 380 to 395, a length byte and 15 characters; 396 to 400 stay zero in the
  // expectation before the dates start.
  one.Put(401, std::string(kNovember30Bytes, 8));
  one.Put(409, std::string(kFebruary3Bytes, 8));
  const std::string weekly = ReadFile(Files + "/Weekly.rtm");
  ASSERT_GE(weekly.size(), 417u);
  EXPECT_EQ(weekly.substr(0, 417), one.Bytes);
  EXPECT_EQ(weekly.substr(417), test::SmallTemplate());

  // The second file of the run: nothing of the first one's longer texts is left in its unused bytes.
  TExpectedPrefix two;
  two.Put(0, "\x01");
  two.Text(1, "My Reports");
  two.Text(129, "x");
  two.Put(401, std::string(kFebruary3Bytes, 8));
  two.Put(409, std::string(kNovember30Bytes, 8));
  const std::string daily = ReadFile(Files + "/Daily.ctm");
  ASSERT_GE(daily.size(), 417u);
  EXPECT_EQ(daily.substr(0, 417), two.Bytes);
}

TEST_F(ReportExport, HeaderFieldsReadBackAndOverlongLengthBytesAreClampedToTheirRoom) {
  TReportHeader h;
  h.DefaultFolder = "Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD";  // a character Windows-1252 lacks becomes "?"
  h.Author = "Ann";
  h.FactoryReport = -3;
  h.DateCreated = -693593;
  h.DateModified = 2958465.5;
  const std::string prefix = WriteReportFilePrefix(9, h);
  ASSERT_EQ(prefix.size(), 417u);
  EXPECT_EQ(prefix[0], '\x09');
  // The reader takes the header without the version byte, so its offsets are one lower than in the
  // file: the author's 52 there is 51 here.
  const TReportHeader read = ReadReportHeader(std::string_view(prefix).substr(1));
  EXPECT_EQ(read.DefaultFolder, "Caf\xC3\xA9 \xE2\x82\xAC ?");
  EXPECT_EQ(read.Author, "Ann");
  EXPECT_EQ(read.FactoryReport, -3);
  EXPECT_EQ(read.DateCreated, -693593);
  EXPECT_EQ(read.DateModified, 2958465.5);

  std::string all(416, 'z');
  // Each of these is a length byte. 255 exceeds even the largest room of 250, so the reader has to
  // stop at the end of each field instead of running into the next.
  for (size_t at : {0, 51, 82, 93, 128, 379}) all[at] = '\xFF';
  const TReportHeader clamped = ReadReportHeader(all);
  EXPECT_EQ(clamped.DefaultFolder, std::string(50, 'z'));
  EXPECT_EQ(clamped.Author, std::string(30, 'z'));
  EXPECT_EQ(clamped.Version, std::string(10, 'z'));
  EXPECT_EQ(clamped.Category, std::string(30, 'z'));
  EXPECT_EQ(clamped.Description, std::string(250, 'z'));
  EXPECT_EQ(clamped.Password, std::string(15, 'z'));
}

// The upper limit is the end of a day: 2958465.999 still lies within the last one, 2958466 is past
// it. Infinity and NaN have to be refused as well.
TEST(ReportFileDates, OnlyNumbersFromTheFirstToTheLastDayOfTheCalendar) {
  // Day numbers of 0001-01-01 and 9999-12-31 from Python: (date(1,1,1) - date(1899,12,30)).days.
  const std::pair<double, bool> cases[] = {
      {0, true},          {45325.5, true},     {-693593, true},    {2958465.999, true}, {-693594, false},
      {2958466, false},   {1e300, false},      {-1e300, false},    {NAN, false},        {INFINITY, false},
  };
  for (const auto& [date, valid] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(IsReportFileDate(date), valid);
  }
}

// Slashes go while dots stay, so "../x" becomes ".. x", a plain file name. A known extension wins
// over the item type: "Q1.ctm" keeps its own although type 1 would give ".rtm".
TEST(ReportExportNames, ForbiddenCharactersBecomeSpacesAndExtensionsFollowTheItemType) {
  const std::pair<const char*, const char*> proposed[] = {
      {"A/B:C", "A B C"},  {"a\\b*c?d\"e<f>g|h", "a b c d e f g h"}, {"../x", ".. x"},
      {"Tab\there", "Tab here"}, {"", "Report"},                      {"///", "Report"},
  };
  for (const auto& [name, file] : proposed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReportExportFileName(name), file);
  }
  struct Case {
    const char* name;
    int type;
    const char* file;
  };
  const Case cases[] = {
      {"Sales", 1, "Sales.rtm"},   {"Sales.rtm", 1, "Sales.rtm"}, {"Sales.RTM", 1, "Sales.RTM"},
      {"Q1.ctm", 1, "Q1.ctm"},     {"Code", 2, "Code.ctm"},       {"Data", 3, "Data.dtm"},
      {"Other", 4, "Other"},       {"tm", 1, "tm.rtm"},           {"x.txt", 1, "x.txt.rtm"},
      {"m .d", 1, "m .d"},  // " .d" occurs in ".rtm .dtm .ctm", as the rule reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithReportExtension(c.name, c.type), c.file);
  }
}

// The dialog's answer has no extension, so the ".rtm" on disk comes from the export itself. With
// an empty selection, n alone decides which report is written.
TEST_F(ReportExport, OneReportGoesThroughTheSaveDialogWithItsProposedName) {
  test::TStoredReport r;
  r.Name = "A/B:C";
  const int32_t n = AddReport(r);
  TFileDialogScript files;
  files.Answer({Files + "/chosen"});
  ExportReports(*Items, *FolderTable, n, {});
  ASSERT_EQ(files.Shown().size(), 1u);
  const TFileDialogOptions& shown = files.Shown().front();
  EXPECT_EQ(shown.Title, "Export Template Report to File");
  EXPECT_EQ(shown.Filter, "Report Files|*.rtm|Code Files|*.ctm|Data Module|*.dtm");
  EXPECT_EQ(shown.DefaultExtension, "rtm");
  EXPECT_EQ(shown.FileName, "A B C");
  EXPECT_TRUE(shown.OverwritePrompt);
  EXPECT_TRUE(std::filesystem::exists(Files + "/chosen.rtm"));

  // Cancelled, a report that is not there, and n <= 0: nothing written.
  files.Cancel();
  ExportReports(*Items, *FolderTable, n, {});
  ExportReports(*Items, *FolderTable, n + 100, {});
  ExportReports(*Items, *FolderTable, 0, {});
  // Only the first call and the cancelled one reached a dialog; the missing report and n = 0
  // return before it.
  EXPECT_EQ(files.Shown().size(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Files), {}), 1);
}

// Of the five entries, one meets a directory, "x" is no number and "999" has no row; the other two
// must still be written.
TEST_F(ReportExport, AMultipleExportWritesInsideTheFolderAndGoesOnPastAFileItCannotWrite) {
  test::TStoredReport r;
  r.Name = "Locked";
  const int32_t locked = AddReport(r);
  r.Name = "../x";
  const int32_t dots = AddReport(r);
  r.Name = "Q1.ctm";  // a report whose name ends like a code module keeps it
  const int32_t q1 = AddReport(r);
  std::filesystem::create_directory(Files + "/Locked.rtm");  // a folder where the file would go

  TFileDialogScript files;
  files.Answer({Files});
  TDialogScript script;
  script.Expect("File \"" + Files + "/Locked.rtm\" cannot be saved", TDialogAnswer::Ok);
  ExportReports(*Items, *FolderTable, locked, {std::to_string(locked), "x", std::to_string(dots), "999",
                                               std::to_string(q1)});
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(std::filesystem::exists(Files + "/.. x.rtm"));
  EXPECT_TRUE(std::filesystem::exists(Files + "/Q1.ctm"));
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "/x.rtm"));
  // Three entries: the two files and the directory "Locked.rtm", which the cleanup after the
  // failed write must not remove.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Files), {}), 3);

  // "Q1.ctm" comes back as a code module: the extension tells the item type.
  TReportImportOptions options;
  options.Folder = 1;
  EXPECT_TRUE(ImportReportFiles({Files + "/Q1.ctm"}, options));
  const std::vector<TRow> rows = Reports();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().Report.Name, "Q1");
  EXPECT_EQ(rows.back().Report.ItemType, 2);
}

}  // namespace
}  // namespace norvex
