/*
 * Runs the import on report files written for each test and reads the report and folder rows back
 * from the library tables. ReportImportRun supplies the file builder, the sample header and the
 * import call; the window tests reuse it and enter through the modal window or the file dialog
 * instead. Dialog answers are scripted before the call that raises them, and Pending and Shown
 * then tell whether the expected ones appeared. The fixture's library starts with two folders, of
 * which number 1 is "My Reports".
 */
#include "hq/reports/report_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/os_system.h"
#include "hq/reports/report_export.h"
#include "hq/reports/report_header.h"
#include "hq/reports/report_import_window.h"
#include "hq/reports/report_transfer_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/binary_form.h"

namespace norvex {
namespace {

// The whole message is spelled out here and not built with FixSqlMessage, so a change of its
// wording makes a test fail.
const char kFixSql[] =
    "The were at least 1 reports that need to have their SQL statements corrected.\nTo identify these reports, "
    "look for \"FIX SQL\" in the report description.";

class ReportImportRun : public ::testing::Test, public test::TReportLibraryFixture {
 protected:
  // A report file in the files folder; its path.
  std::string MakeFile(const std::string& name, const TReportHeader& header,
                       const std::string& templateBytes = test::SmallTemplate(), uint8_t version = 1) {
    const std::string path = Files + "/" + name;
    // The prefix comes from the program's own writer, so the tests follow the header layout; the
    // template bytes can be replaced to build faulty files.
    WriteFile(path, WriteReportFilePrefix(version, header) + templateBytes);
    return path;
  }

  // Imports as the data creator does: each report into the folder its file names.
  bool Import(const std::vector<std::string>& files, int32_t folder = 1, bool deleteAfter = false) {
    // UseFileFolders keeps its default of true, so the folder passed in counts only for files
    // whose header names none.
    TReportImportOptions options;
    options.Folder = folder;
    options.DeleteAfterImport = deleteAfter;
    return ImportReportFiles(files, options);
  }

  // The default folder is one the library already has, so a plain import adds no folder. The times
  // are quarters and halves of a day, which doubles hold exactly, so the tests can compare them
  // with EXPECT_EQ.
  static TReportHeader Header(const std::string& folder = "My Reports") {
    TReportHeader h;
    h.DefaultFolder = folder;
    h.Author = "Ann";
    h.Version = "3";
    h.Category = "Order";
    h.Description = "Orders of the day";
    h.Password = "SECRETVALUE";
    h.DateCreated = 45260.25;
    h.DateModified = 45325.5;
    return h;
  }

  // Name and folder joined as "stock@1", so one comparison checks both.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const TRow& row : Reports()) names.push_back(row.Report.Name + "@" + std::to_string(row.Report.Folder));
    return names;
  }
};

// A full round trip: the stored report is exported, then imported three times in two runs, and
// each copy must match the original apart from its name and the favorite mark.
TEST_F(ReportImportRun, AnExportedReportComesBackBesideItselfUnderTheNextFreeName) {
  test::TStoredReport r;
  r.Name = "Sales";
  r.Folder = 1;
  r.Author = "Bob";
  r.Version = "1.2";
  r.Category = "Customer";
  r.Description = "Sales by store";
  r.Password = "QWERTY";
  r.Favorite = true;
  const int32_t n = AddReport(r);
  {
    // These tables and the dialog script live in a block of their own, so they are gone before the
    // import opens the same tables.
    auto items = SystemTable("ReportItem", "BY NUMBER");
    auto folders = SystemTable("ReportFolder");
    items->Open();
    folders->Open();
    TFileDialogScript files;
    files.Answer({Files + "/Sales"});
    ExportReports(*items, *folders, n, {});
  }
  const std::string file = Files + "/Sales.rtm";
  const auto size = static_cast<int32_t>(std::filesystem::file_size(file));
  EXPECT_TRUE(Import({file}));
  EXPECT_TRUE(Import({file, file}));  // the second sees the row the first posted in the same run
  EXPECT_TRUE(std::filesystem::exists(file));  // kept: no deletion asked

  const std::vector<TRow> rows = Reports();
  // The original, one row from the first run and two from the second. The original holds "Sales",
  // so the copies start at "Sales (1)".
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].Report.Name, "Sales (1)");
  EXPECT_EQ(rows[2].Report.Name, "Sales (2)");
  EXPECT_EQ(rows[3].Report.Name, "Sales (3)");
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    const test::TStoredReport& got = rows[i].Report;
    EXPECT_EQ(got.Folder, 1);
    EXPECT_EQ(got.ItemType, 1);
    EXPECT_EQ(got.Author, "Bob");
    EXPECT_EQ(got.Version, "1.2");
    EXPECT_EQ(got.Category, "Customer");
    EXPECT_EQ(got.Description, "Sales by store");
    EXPECT_EQ(got.Password, "QWERTY");
    // The header has no place for the favorite mark, so an imported copy starts without it.
    EXPECT_FALSE(got.Favorite);
    // The header's factory number is 0, and the import leaves the field unset in a new row for
    // that.
    EXPECT_TRUE(rows[i].FactoryEmpty);
    EXPECT_EQ(got.DateCreated, r.DateCreated);
    EXPECT_EQ(got.DateModified, r.DateModified);
    EXPECT_EQ(got.Template, test::SmallTemplate());
    // Size is that of the export file, prefix and template together, not that of the template
    // alone.
    EXPECT_EQ(rows[i].Size, size);
  }
}

TEST_F(ReportImportRun, AFactoryReportReplacesTheStoredOneButKeepsItsNumberPasswordAndFavoriteMark) {
  test::TStoredReport stored;
  stored.Name = "Daily Totals";
  stored.FactoryReport = 1;
  stored.Password = "OLDPASS";
  stored.Favorite = true;
  stored.Author = "Old";
  stored.Template = test::SmallTemplate("SELECT 1");
  const int32_t n = AddReport(stored);

  TReportHeader h = Header();
  // A number other than 0 skips the search for a free name, which is what lets the import meet the
  // stored row.
  h.FactoryReport = 2;
  const std::string newTemplate = test::SmallTemplate("SELECT 2");
  const std::string file = MakeFile("daily totals.rtm", h, newTemplate);  // names compare without case
  EXPECT_TRUE(Import({file}));

  const std::vector<TRow> rows = Reports();
  // Still one row: the report was replaced, not added as "daily totals (1)".
  ASSERT_EQ(rows.size(), 1u);
  const test::TStoredReport& got = rows[0].Report;
  EXPECT_EQ(rows[0].Number, n);
  // The replacing branch does not write the name, so the stored spelling stays although the file
  // is named in lower case.
  EXPECT_EQ(got.Name, "Daily Totals");
  // The file's header carries another password, which must not get into the row.
  EXPECT_EQ(got.Password, "OLDPASS");
  EXPECT_TRUE(got.Favorite);
  EXPECT_EQ(got.FactoryReport, 2);
  EXPECT_EQ(got.Author, "Ann");
  EXPECT_EQ(got.Version, "3");
  EXPECT_EQ(got.Category, "Order");
  EXPECT_EQ(got.Description, "Orders of the day");
  EXPECT_EQ(got.DateCreated, 45260.25);
  EXPECT_EQ(got.DateModified, 45325.5);
  EXPECT_EQ(got.Template, newTemplate);
  EXPECT_EQ(rows[0].Size, static_cast<int32_t>(std::filesystem::file_size(file)));
}

TEST_F(ReportImportRun, FoldersNamedInTheFilesAreFoundWithoutCaseOrMadeAtTheTop) {
  const int32_t customers = AddFolder("Customers");
  const double before = LocalDateTimeNow();
  const std::vector<std::string> files = {
      MakeFile("a.rtm", Header("customers")),                               // found without case
      MakeFile("b.RTM", Header("Stock\nTake"), test::SmallTemplate(), 7),  // made, with a space; version 7
      MakeFile("c.CTM", Header("STOCK TAKE")),                              // the folder just made
      MakeFile("d.dtm", Header("")),                                        // none named: the given folder
      MakeFile("e.txt", Header("My Reports"))};
  // Folder 2 is the fall-back, and only d.dtm, which names no folder, may end up there.
  EXPECT_TRUE(Import(files, 2));
  const std::vector<TFolderRow> folders = Folders();
  // The two folders of the fixture, Customers, and one made for b.RTM. c.CTM must find that one
  // again, so there is no fifth.
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[3].Name, "Stock Take");
  EXPECT_EQ(folders[3].Parent, 0);
  // One second of tolerance either way, 1/86400 of a day, for rounding of the stored time.
  EXPECT_GE(folders[3].Modified, before - 1.0 / 86400);
  EXPECT_LE(folders[3].Modified, LocalDateTimeNow() + 1.0 / 86400);
  const int32_t stock = folders[3].Number;
  const std::vector<TRow> rows = Reports();
  struct Expected {
    const char* name;
    int32_t folder;
    int type;
  };
  // Item types follow the extension without case: ".CTM" gives 2 and ".dtm" 3, while ".RTM" and
  // the unknown ".txt" both give 1.
  const Expected expected[] = {{"a", customers, 1}, {"b", stock, 1}, {"c", stock, 2}, {"d", 2, 3}, {"e", 1, 1}};
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].Report.Name, expected[i].name);
    EXPECT_EQ(rows[i].Report.Folder, expected[i].folder);
    EXPECT_EQ(rows[i].Report.ItemType, expected[i].type);
  }
}

TEST_F(ReportImportRun, SqlTheEngineSpellsDifferentlyFlagsTheReportAndForeignNamesAreReplaced) {
  TReportTemplate t("TReport", "rpDaZar");
  TReportObject& view = t.Root().AddChild("TDataView", "dvSales");
  view.SetValue("SQLText", TReportValue::Str("SELECT * FROM Sales"));
  view.SetValue("DatabaseType", TReportValue::Ident("dtAdvantage"));
  view.SetValue("DataPluginName", TReportValue::Str("daZARQuery"));
  // The SQL text itself holds none of the words; the call in the code module alone must flag the
  // report, in lower case too.
  t.Root().AddChild("TRaCodeModule", "code").SetValue("Source", TReportValue::Str("x := now();"));
  TReportHeader h = Header();
  // Fills the description's room, so the mark has to push something out.
  h.Description = std::string(250, 'd');
  const std::string flagged = MakeFile("Flagged.rtm", h, t.SaveToStored());
  const std::string plain = MakeFile("Plain.rtm", Header());
  TDialogScript script;
  // Two files are imported but one is flagged, so the message must count 1.
  script.Expect(kFixSql, TDialogAnswer::Ok);
  EXPECT_TRUE(Import({flagged, plain}));
  EXPECT_EQ(script.Pending(), 0u);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Information);
  EXPECT_EQ(script.Shown()[0].Text, kFixSql);

  const std::vector<TRow> rows = Reports();
  ASSERT_EQ(rows.size(), 2u);
  // The mark takes 9 of the 250 characters, which leaves 241 of the original text.
  EXPECT_EQ(rows[0].Report.Description, "FIX SQL- " + std::string(241, 'd'));
  EXPECT_EQ(rows[1].Report.Description, "Orders of the day");
  // The stored template is turned back into text, since the replaced names are easiest to look for
  // there.
  const std::string text = ObjectBinaryToText(rows[0].Report.Template);
  EXPECT_NE(text.find("rpdaNORVEX"), std::string::npos);
  EXPECT_NE(text.find("dtNORVEX"), std::string::npos);
  EXPECT_NE(text.find("'daNORVEXQuery'"), std::string::npos);
  EXPECT_EQ(text.find("dtAdvantage"), std::string::npos);
  EXPECT_EQ(rows[0].Report.Template.back(), '\0');
}

// The two near misses show that the bracket must follow the word directly: "YEAR (d)" has a space
// and "YEARS(d)" a letter in between. "sql_" needs no bracket.
TEST(ReportImportSql, TheWordsThatFlagAReport) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT CONVERT(x, SQL_DATE)", true}, {"where Now() > d", true}, {"iif(a,b,c)", true},
      {"YEAR (d)", false},                  {"YEARS(d)", false},        {"dayofweek(d)", true},
      {"sql_", true},                       {"SELECT * FROM Sales", false},
  };
  for (const auto& [text, flagged] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NeedsSqlCorrection(text), flagged);
  }
}

TEST_F(ReportImportRun, NamesTakenInTheTargetFolderOnlyByTheFirstRowOfTheName) {
  const int32_t other = AddFolder("Other");
  test::TStoredReport r;
  r.Name = "Stock";
  r.Folder = other;
  AddReport(r);  // the first "Stock" of the name index lies in another folder
  r.Folder = 1;
  AddReport(r);
  // Exactly the longest name a report can have, so the file with 64 letters collides with it once
  // it is cut.
  r.Name = std::string(60, 'n');
  AddReport(r);
  const std::vector<std::string> files = {MakeFile("stock.rtm", Header()),
                                          MakeFile(std::string(64, 'n') + ".rtm", Header()),
                                          MakeFile("Tab\tName.rtm", Header())};
  EXPECT_TRUE(Import(files));
  const std::vector<std::string> names = Names();
  // Three rows were stored beforehand and three are imported; the new ones start at index 3.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[3], "stock@1");  // a namesake stays: the first row of the name is not in the folder
  EXPECT_EQ(names[4], std::string(56, 'n') + " (1)@1");  // cut to the name length, then made unique
  EXPECT_EQ(names[5], "Tab Name@1");
}

// Each case puts a faulty file between two good ones. The first must be imported and deleted, the
// faulty one reported and kept, and the last left alone.
TEST_F(ReportImportRun, AFaultyFileEndsTheRunThereAndOnlyImportedFilesAreDeleted) {
  TReportHeader nan = Header();
  // NaN is refused because it is not finite; 1e300 below is finite and fails on the upper bound
  // instead.
  nan.DateCreated = NAN;
  TReportHeader huge = Header();
  huge.DateModified = 1e300;
  const std::string good = test::SmallTemplate();
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
    const char* file = "Bad.rtm";
  };
  const Case cases[] = {
      {"no name", WriteReportFilePrefix(1, Header()) + good, "gives no report name", ".rtm"},
      {"417 bytes", WriteReportFilePrefix(1, Header()), "is too short to be a report file"},
      {"truncated", WriteReportFilePrefix(1, Header()) + good.substr(0, good.size() - 5),
       "is not a report template of this program"},
      {"foreign", WriteReportFilePrefix(1, Header()) + "TPF0\x0bTppReport\x09ppReport1\x00\x00",
       "is not a report template of this program"},
      {"NaN date", WriteReportFilePrefix(1, nan) + good, "holds a date that no report can have"},
      {"1e300 date", WriteReportFilePrefix(1, huge) + good, "holds a date that no report can have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The files are made anew for each case, but the library keeps its rows, so the count is
    // compared with the one taken before the import.
    std::filesystem::remove_all(Files);
    std::filesystem::create_directories(Files);
    const std::string first = MakeFile("First.rtm", Header());
    const std::string bad = Files + "/" + c.file;
    WriteFile(bad, c.bytes);
    const std::string last = MakeFile("Last.rtm", Header());
    const size_t before = Reports().size();
    TDialogScript script;
    // The text only has to occur in the message: for the truncated template the reader's own
    // explanation follows it.
    script.Expect("The file \"" + bad + "\" " + c.message, TDialogAnswer::Ok);
    // True despite the error, because First.rtm was posted before the faulty file was reached.
    EXPECT_TRUE(Import({first, bad, last}, 1, true));
    EXPECT_EQ(script.Pending(), 0u);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].Kind, TDialogKind::Error);
    const std::vector<TRow> rows = Reports();
    ASSERT_EQ(rows.size(), before + 1);
    // From the second case on the name is taken and the row is called "First (1)" and so on, so
    // only the beginning is compared.
    EXPECT_EQ(rows.back().Report.Name.substr(0, 5), "First");
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(bad));
    EXPECT_TRUE(std::filesystem::exists(last));
  }
  // The tables were closed on the failing path: they open exclusively now.
  for (const char* name : {"ReportItem", "ReportFolder"}) {
    auto table = SystemTable(name);
    table->SetExclusive(true);
    EXPECT_NO_THROW(table->Open()) << name;
  }
}

TEST_F(ReportImportRun, FullLengthBytesReadAsFieldsCutToTheirRoom) {
  std::string prefix = WriteReportFilePrefix(1, Header());
  // The file offsets of the six length bytes, each set to 255, more than any field has room for.
  for (size_t at : {1, 52, 83, 94, 129, 380}) prefix[at] = '\xFF';
  // Makes the unused bytes of each field visible, so a text read to its full room shows them. It
  // stops at 396, before the filler and the dates.
  for (size_t at = 1; at < 396; ++at)
    if (prefix[at] == '\0') prefix[at] = 'w';
  // The loop also filled the four bytes of the factory number; they go back to zero so that the
  // file stays an ordinary report.
  prefix.replace(125, 4, std::string(4, '\0'));
  const std::string file = Files + "/Long.rtm";
  WriteFile(file, prefix + test::SmallTemplate());
  EXPECT_TRUE(Import({file}));
  const std::vector<TRow> rows = Reports();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Report.Author, "Ann" + std::string(27, 'w'));
  EXPECT_EQ(rows[0].Report.Version, "3" + std::string(9, 'w'));
  EXPECT_EQ(rows[0].Report.Description.size(), 250u);
  // 11 letters of the password and 4 fill bytes make up its room of 15; one byte more would come
  // from the filler.
  EXPECT_EQ(rows[0].Report.Password, "SECRETVALUE" + std::string(4, 'w'));
  ASSERT_EQ(Folders().size(), 3u);
  // The name at its full 50 bytes is no longer "My Reports", so a third folder is made for it.
  EXPECT_EQ(Folders()[2].Name, "My Reports" + std::string(40, 'w'));
}

TEST_F(ReportImportRun, AFileAboveTheLargestTemplateIsRefusedUnread) {
  const std::string file = Files + "/Huge.rtm";
  WriteFile(file, WriteReportFilePrefix(1, Header()));
  // 100 MiB lies above the limit of 64 MiB, and the size is tested before the file is opened.
  std::filesystem::resize_file(file, 100u << 20);  // sparse: nothing of it is on the disk
  TDialogScript script;
  script.Expect("is too large to be a report file", TDialogAnswer::Ok);
  EXPECT_FALSE(Import({file}));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ReportImportRun, TablesThatCannotBeOpenedAreReportedAndNothingIsImported) {
  // Removes the files of the folder table only; the item table stays, so Reports can still be read
  // at the end.
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ReportFolder.", 0) == 0) std::filesystem::remove(entry.path());
  }
  const std::string file = MakeFile("Sales.rtm", Header());
  TDialogScript script;
  script.Expect("ReportFolder", TDialogAnswer::Ok);
  // Deletion is asked for, yet the file must stay: the import returns before it gets to the list.
  EXPECT_FALSE(Import({file}, 1, true));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(Reports().empty());
}

// Adds nothing to its base; the name keeps the window tests in a group of their own.
class ReportImportWindow : public ReportImportRun {};

TEST_F(ReportImportWindow, TheTimerImportsTheListAndClosesTheWindow) {
  const std::vector<std::string> files = {MakeFile("One.rtm", Header()), MakeFile("Two.rtm", Header())};
  std::string title, label;
  int maximum = -1, value = -1;
  bool timerActive = false;
  // Has to be set up before Execute, which does not return until the window has closed. The values
  // are copied out while the timer is still waiting, hence a progress of 0.
  DriveNextModal([&](QWidget* modal) {
    auto* window = dynamic_cast<TformReportImport*>(modal);
    // A failed assertion leaves only this lambda; the starting values of -1 and false then make
    // the checks after Execute fail too.
    ASSERT_NE(window, nullptr);
    title = window->windowTitle().toStdString();
    label = window->labMessage()->text().toStdString();
    maximum = window->pbProgress()->maximum();
    value = window->pbProgress()->value();
    timerActive = window->tmStart()->isActive() && window->tmStart()->isSingleShot();
  });
  EXPECT_TRUE(ReportImport::Execute(nullptr, &files, 1, true));
  EXPECT_EQ(title, "Import Reports");
  EXPECT_EQ(label, "Importing reports. Please Wait.....");
  EXPECT_EQ(maximum, 2);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(timerActive);
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ReportImportWindow, ChosenFilesGoToTheGivenFolderAndNothingImportedAnswersFalse) {
  const int32_t customers = AddFolder("Customers");
  // Names a folder that does not exist, to show that a folder given to ImportReports wins over the
  // one in the file.
  const std::string file = MakeFile("One.rtm", Header("Elsewhere"));
  TFileDialogScript dialogs;
  dialogs.Answer({file});
  EXPECT_TRUE(ImportReports(nullptr, customers));
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Title, "Import Report Template from File");
  EXPECT_EQ(dialogs.Shown()[0].Filter, "Report Files|*.rtm");
  EXPECT_EQ(dialogs.Shown()[0].DefaultExtension, "rtm");
  EXPECT_TRUE(dialogs.Shown()[0].MultiSelect);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].Report.Folder, customers);
  EXPECT_EQ(Folders().size(), 3u);  // the file's folder is not made
  EXPECT_TRUE(std::filesystem::exists(file));

  // A list whose only file fails: the window closes and the answer is false.
  const std::string shortFile = Files + "/Short.rtm";
  WriteFile(shortFile, "x");
  const std::vector<std::string> list = {shortFile};
  TDialogScript script;
  script.Expect("is too short", TDialogAnswer::Ok);
  EXPECT_FALSE(ReportImport::Execute(nullptr, &list, customers, false));
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Cancelled, folder 0 with no list, and ImportReports(0): no dialog, no window, no table.
  dialogs.Cancel();
  EXPECT_FALSE(ImportReports(nullptr, customers));
  EXPECT_EQ(dialogs.Shown().size(), 2u);
  // Holding the table exclusively would make an attempt to open it fail, and no error dialog is
  // scripted here.
  auto held = SystemTable("ReportItem");
  held->SetExclusive(true);
  held->Open();  // the import could not open it: it does not try
  EXPECT_FALSE(ImportReports(nullptr, 0));
  EXPECT_FALSE(ReportImport::Execute(nullptr, nullptr, 0, true));
  // Still the two dialogs from before: with folder 0 not even the file dialog is shown.
  EXPECT_EQ(dialogs.Shown().size(), 2u);
}

}  // namespace
}  // namespace norvex
