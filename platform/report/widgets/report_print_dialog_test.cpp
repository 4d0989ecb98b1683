/*
 * Checks how page lists and page ranges turn into page numbers, and drives the print dialog as a
 * user would. The fixture prints a report once and keeps its pages, which the PDF and archive
 * tests then send through the dialog. Because a modal dialog blocks its caller, those tests hand
 * the user's actions to DriveNextModal first and open the dialog afterwards. The remaining dialog
 * tests build it directly or let an engine's print open it.
 */
#include "platform/report/widgets/report_print_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <filesystem>

#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/widgets/widget_layout_check.h"
#include "platform/report/widgets/widgets_test_support.h"

namespace norvex {
namespace {

using testing::Find;
using testing::RunTool;

TEST(ReportPageList, ListsAndRangesReadAgainstThePageCount) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> pages;
  };
  // The count is 10, so "10" reads and "11" does not. In "3,3,1-3" the first 3 keeps its place,
  // the second is dropped and the range adds just 1 and 2, which gives 3, 1, 2. The last case
  // exceeds a 32-bit int and must fail, not wrap round to some page.
  const Case cases[] = {
      {"1-3,5", true, {1, 2, 3, 5}}, {"5", true, {5}},         {" 2 - 4 , 1", true, {2, 3, 4, 1}},
      {"3,3,1-3", true, {3, 1, 2}},  {"10", true, {10}},       {"11", false, {}},
      {"0", false, {}},              {"3-1", false, {}},       {"", false, {}},
      {"1,", false, {}},             {"1-", false, {}},        {"a", false, {}},
      {"1;2", false, {}},            {"-2", false, {}},        {"99999999999", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> pages;
    EXPECT_EQ(ParsePageList(c.text, 10, pages), c.ok);
    if (c.ok) {
      EXPECT_EQ(pages, c.pages);
    }
  }
}

TEST(ReportPageList, TheRangeChoosesAllTheCurrentOrTheListedPages) {
  struct Case {
    TPrintPageRange range;
    const char* list;
    int current;
    bool ok;
    std::vector<int> pages;
  };
  // Against 4 pages, All ignores the current page 7, while Current takes 3 but fails for 0 and 5,
  // either side of 1..4.
  const Case cases[] = {
      {TPrintPageRange::All, "", 7, true, {1, 2, 3, 4}},  {TPrintPageRange::Current, "", 3, true, {3}},
      {TPrintPageRange::Current, "", 0, false, {}},        {TPrintPageRange::Current, "", 5, false, {}},
      {TPrintPageRange::Pages, "4,2", 1, true, {4, 2}},    {TPrintPageRange::Pages, "5", 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.range)) + " " + c.list + " " + std::to_string(c.current));
    TReportPrintChoice choice;
    choice.Range = c.range;
    choice.PageList = c.list;
    std::vector<int> pages;
    EXPECT_EQ(SelectedPages(choice, c.current, 4, pages), c.ok);
    if (c.ok) {
      EXPECT_EQ(pages, c.pages);
    }
  }
}

class ReportPrintDialog : public ::testing::Test {
 protected:
  ReportPrintDialog() {
    std::filesystem::create_directories(Docs.Documents());
    TReportEngine engine;
    engine.SetTemplate(testing::TTenPageReport::Template());
    engine.SetCachePages(true);
    // A constructor cannot use ASSERT_TRUE, so a failed print is recorded here and the test body
    // still runs.
    EXPECT_TRUE(engine.Print());
    Pages = engine.Pages();
  }

  testing::TDocumentsFolder Docs;
  testing::TTenPageReport Report;
  std::vector<TReportPage> Pages;
  TReportPrintOptions Options;
};

TEST_F(ReportPrintDialog, FileAsPdfWritesThePdfDevicesOutput) {
  // The shell's command -v prints nothing when the tool is missing, so empty output skips the
  // test.
  if (RunTool("command -v pdftotext").empty()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  const std::string target = Docs.Dir / "chosen.pdf";
  DriveNextModal([&](QWidget* modal) {
    // A failed ASSERT leaves just this lambda, not the test; it keeps the lookups below from using
    // a null dialog.
    ASSERT_NE(modal, nullptr);
    auto* type = Find<QComboBox>(modal, "FileType");
    EXPECT_EQ(type->itemText(0).toStdString(), "PDF");
    EXPECT_EQ(type->currentText().toStdString(), "PDF");
    EXPECT_EQ(Find<QLineEdit>(modal, "FileName")->text().toStdString(), Docs.Documents() + "/Report.pdf");
    Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    Find<QRadioButton>(modal, "PageRange")->setChecked(true);
    Find<QLineEdit>(modal, "PageList")->setText("2-3,9");
    Find<QLineEdit>(modal, "FileName")->setText(QString::fromStdString(target));
    static_cast<QDialog*>(modal)->accept();
  });
  ASSERT_TRUE(PrintReportPagesWithDialog(Pages, Options));
  // Page numbers start at 1 and the vector at 0: "2-3,9" is indexes 1, 2 and 8.
  const std::vector<TReportPage> chosen = {Pages[1], Pages[2], Pages[8]};
  ASSERT_TRUE(WriteReportPdf(Docs.Dir / "device.pdf", chosen, "Report"));
  const std::string text = RunTool("pdftotext '" + target + "' -");
  EXPECT_NE(text.find("Line 11"), std::string::npos);
  EXPECT_NE(text.find("Line 90"), std::string::npos);
  // The newline ends the number, so a longer one such as 100 would not match.
  EXPECT_EQ(text.find("Line 10\n"), std::string::npos);
  EXPECT_EQ(text, RunTool("pdftotext '" + (Docs.Dir / "device.pdf") + "' -"));
}

TEST_F(ReportPrintDialog, ArchiveProposesTheArchiveSettingAndWritesWhatTheReaderOpens) {
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    Find<QComboBox>(modal, "FileType")->setCurrentText("Report Archive");
    // Choosing the type has by now replaced the proposed PDF name with the archive setting, its
    // ($MyDocuments) part resolved to the documents folder.
    EXPECT_EQ(Find<QLineEdit>(modal, "FileName")->text().toStdString(), Docs.Documents() + "/ReportArchive.raf");
    static_cast<QDialog*>(modal)->accept();
  });
  ASSERT_TRUE(PrintReportPagesWithDialog(Pages, Options));
  TArchiveReader reader(Docs.Documents() + "/ReportArchive.raf");
  EXPECT_EQ(reader.Pages(), Pages);
}

TEST_F(ReportPrintDialog, WithoutPrintToFileNoFileIsOffered) {
  Options.AllowPrintToFile = false;
  TReportPrintDialog dialog(Options);
  // Qt reports a child of an unshown dialog as not visible, so without show() the first two checks
  // would pass for the wrong reason.
  dialog.show();
  EXPECT_FALSE(Find<QRadioButton>(&dialog, "ToFile")->isVisible());
  EXPECT_FALSE(Find<QComboBox>(&dialog, "FileType")->isVisible());
  EXPECT_TRUE(Find<QRadioButton>(&dialog, "ToMail")->isVisible());
  EXPECT_EQ(DescribeWidgetTree(dialog).find("File &type"), std::string::npos);
}

TEST_F(ReportPrintDialog, ItsStructureMatchesTheGoldenFileWithoutOverlaps) {
  TReportPrintDialog dialog(Options);
  dialog.resize(420, 460);
  dialog.show();
  // The machine's printers differ: the list is emptied for the snapshot.
  Find<QComboBox>(&dialog, "Printer")->clear();
  // The proposed name holds the path of the documents folder, which need not match the one in the
  // golden file.
  Find<QLineEdit>(&dialog, "FileName")->setText("Report.pdf");
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(dialog), testing::GoldenFile("print_dialog.txt")), "");
  EXPECT_EQ(FindOverlappingSiblings(dialog), "");
  std::filesystem::create_directories("snapshots");
  EXPECT_TRUE(GrabToPng(dialog, "snapshots/print_dialog.png"));
}

TEST_F(ReportPrintDialog, EveryPrintOfTheEngineShowsTheDialog) {
  TReportEngine engine;
  engine.SetTemplate(testing::TTenPageReport::Template());
  engine.SetDeviceType(TReportDeviceType::Printer);
  InstallReportPrintDialog(engine, Options);
  const std::string target = Docs.Dir / "printed.pdf";
  // Choosing File in the dialog overrides the engine's printer device, so this print ends in a
  // file.
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    Find<QRadioButton>(modal, "ToFile")->setChecked(true);
    Find<QLineEdit>(modal, "FileName")->setText(QString::fromStdString(target));
    static_cast<QDialog*>(modal)->accept();
  });
  EXPECT_TRUE(engine.Print());
  EXPECT_TRUE(std::filesystem::exists(target));
  // Cancelling the dialog cancels the print.
  DriveNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(engine.Print());
  // A report that may not print to a file is offered no file.
  engine.Template().Root().SetValue("AllowPrintToFile", TReportValue::Bool(false));
  // The setting changed after InstallReportPrintDialog, so the dialog has to take it from the
  // template at each print, not once at installation.
  DriveNextModal([](QWidget* modal) {
    EXPECT_FALSE(Find<QRadioButton>(modal, "ToFile")->isVisible());
    static_cast<QDialog*>(modal)->reject();
  });
  EXPECT_FALSE(engine.Print());
}

}  // namespace
}  // namespace norvex
