/*
 * Generates small reports and checks the drawn pages, exported files, callbacks and errors that
 * come out. The order-list tests share a fixture holding a database, a query source and one
 * engine, and load a fresh template before printing; the other engine tests build a template in
 * code, some of them fed by a published in-memory pipeline. Expected page counts and totals are
 * worked out from the layout's measures and the fixture's rows, independently of the engine.
 * Settings and handlers have to be in place before Print, and the pages can be read afterwards
 * only with the page cache on.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <regex>

#include "norvex_source_dir.h"
#include "platform/qt/dialogs.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"

namespace norvex {
namespace {

using testing::RunTool;
using testing::TEngineQuerySource;
using testing::TOrderDatabase;
using testing::TOrderLayout;

class ReportGeneration : public ::testing::Test {
 protected:
  ReportGeneration() {
    Dictionary.Fields = {{"CustomerOrder", "Business Day", "", "dtDate"},
                         {"CustomerOrder", "Date Created", "", "dtDateTime"}};
    // The sources are set once here, while Load resets the engine later. The tests therefore rely
    // on Reset leaving the query source and the dictionary in place.
    Engine.SetQuerySource(&Source);
    Engine.SetDataDictionary(&Dictionary);
  }

  std::string File(const std::string& name) { return Db.Dir.Path() + "/" + name; }

  // Starts from a reset engine, so callers choose the device and edit the template after this
  // call; edits made earlier go with the old template.
  void Load(const TOrderLayout& layout = {}) {
    Engine.Reset();
    Engine.SetTemplate(testing::CustomerOrderTemplate(layout));
  }

  // Prints to a PDF and returns its path. The check is an EXPECT because gtest's ASSERT macros
  // return without a value, which a function returning a string cannot do.
  std::string Export(const std::string& name) {
    Engine.SetDeviceType(TReportDeviceType::PDFFile);
    Engine.OutputFileName = File(name);
    EXPECT_TRUE(Engine.Print());
    return Engine.OutputFileName;
  }

  // The number of pages the layout rules give for the fixture, worked out from the band heights alone.
  int ExpectedPages(const TOrderLayout& layout) {
    // A band may reach down to the top of the footer: the paper height less the bottom margin and
    // the footer band, 273051 µm less Footer. The title is on the first page alone, so y starts
    // lower there than on later pages.
    const int32_t top = 6350, footerTop = 279401 - 6350 - TOrderLayout::Footer;
    int pages = 1;
    int32_t y = top + TOrderLayout::Title + TOrderLayout::Header;
    auto place = [&](int32_t h) {
      // What the page holds before its first band. The second condition below compares y with it,
      // so a band too tall for an empty page is placed anyway instead of starting one blank page
      // after another.
      int32_t reserved = TOrderLayout::Header + (pages == 1 ? TOrderLayout::Title : 0);
      if (y + h > footerTop && y > top + reserved) {
        ++pages;
        y = top + TOrderLayout::Header;
      }
      y += h;
    };
    // Three stores of twenty rows give the fixture's 60 orders. Group bands go through the same
    // placing rule as details, so a group header or footer can also be the band that starts a
    // page.
    for (int store = 0; store < 3; ++store) {
      place(TOrderLayout::GroupHeader);
      for (int i = 0; i < 20; ++i) place(layout.Detail);
      place(TOrderLayout::GroupFooter);
    }
    place(TOrderLayout::Summary);
    return pages;
  }

  TOrderDatabase Db;
  TEngineQuerySource Source;
  TReportDataDictionary Dictionary;
  // Declared last so that it is destroyed first: the engine holds plain pointers to Source and
  // Dictionary, which have to outlive it.
  TReportEngine Engine;
};

bool HaveTools() { return !RunTool("command -v pdfinfo pdftotext pdffonts qpdf").empty(); }

TEST_F(ReportGeneration, TheOrderListAsPdfIsLetterSizedWithEmbeddedSubsetsAndTheTotals) {
  if (!HaveTools()) GTEST_SKIP() << "poppler-utils and qpdf are installed by scripts/install-deps";
  Load();
  std::string pdf = Export("orders.pdf");
  const int pages = ExpectedPages({});
  // With a single page, the check of the last page's number below would only repeat the check of
  // the first.
  ASSERT_GE(pages, 2);

  std::string info = RunTool("pdfinfo '" + pdf + "'");
  // The paper converts at 72 points to 25400 µm: 215900 becomes 612 and 279401 becomes 792.003,
  // which is reported as 792.
  EXPECT_NE(info.find("Page size:       612 x 792 pts (letter)"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +Report\n"))) << info;
  // The newline in the pattern ends the number, so an expected 3 does not match a count of 30.
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +" + std::to_string(pages) + "\n"))) << info;
  EXPECT_EQ(Engine.Pages().size(), 0u);  // the page cache is off

  int status = -1;
  RunTool("qpdf --check '" + pdf + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunTool("pdfinfo '" + pdf + "'").find("Encrypted:      yes"), std::string::npos);

  // Every font embedded, each font program far smaller than the font file it came from.
  std::string fonts = RunTool("pdffonts '" + pdf + "'");
  int fontLines = 0;
  std::istringstream lines(fonts);
  for (std::string line; std::getline(lines, line);) {
    // The table's heading and ruler lines name no font type and are skipped; only font rows are
    // counted.
    if (line.find("TrueType") == std::string::npos && line.find("CID") == std::string::npos) continue;
    ++fontLines;
    // The pattern is anchored at the line's end: three yes/no columns, then the object number and
    // generation. The first of the three says whether the font is embedded and must be yes; the
    // other two may be either.
    EXPECT_TRUE(std::regex_search(line, std::regex(" yes +(yes|no) +(yes|no) +\\d+ +\\d+$"))) << line;
    EXPECT_NE(line.find("Liberation"), std::string::npos) << line;
  }
  EXPECT_GE(fontLines, 2) << fonts;
  // The rewritten copy has its object streams expanded, so references to font programs stand as
  // plain text that the regex can find.
  std::string qdf = File("orders.qdf");
  RunTool("qpdf --qdf --object-streams=disable '" + pdf + "' '" + qdf + "'");
  std::ifstream in(qdf, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::regex fontFile("/FontFile2 (\\d+) 0 R");
  // The regular face's size serves as the yardstick for the embedded programs, whichever face they
  // came from. A program holding a whole font of similar size would exceed a quarter of it.
  const auto ttf = std::filesystem::file_size("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  int programs = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), fontFile); it != std::sregex_iterator(); ++it) {
    std::string program = RunTool("qpdf --show-object=" + (*it)[1].str() + " --filtered-stream-data '" + pdf + "'");
    ++programs;
    EXPECT_GT(program.size(), 0u);
    EXPECT_LT(program.size(), ttf / 4);
  }
  EXPECT_GE(programs, 2);

  // The group sums and the totals, worked out from the fixture.
  std::string text = RunTool("pdftotext -layout '" + pdf + "' -");
  // The fixture deals its rows to the stores in turn, so row i belongs to store i % 3: rows 0, 3
  // and 6 go to the first, rows 1, 4 and 7 to the second. The report has to regroup them by
  // sorting.
  double sums[3] = {0, 0, 0}, total = 0;
  for (int i = 0; i < 60; ++i) {
    sums[i % 3] += Db.Rows[static_cast<size_t>(i)].Amount;
    total += Db.Rows[static_cast<size_t>(i)].Amount;
  }
  for (double s : sums) {
    char expected[64];
    // The text is a regex once formatted: snprintf copies " +" unchanged, and the regex reads it
    // as one or more spaces between label and amount. A sum of 12.5 gives "Store total +12.50\n",
    // so the amount must have two decimals, no thousands separator and nothing after it.
    std::snprintf(expected, sizeof expected, "Store total +%.2f\n", s);
    EXPECT_TRUE(std::regex_search(text, std::regex(expected))) << expected << "\n" << text;
  }
  char grand[64];
  std::snprintf(grand, sizeof grand, "Grand total +%.2f\n", total);
  EXPECT_TRUE(std::regex_search(text, std::regex(grand))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("Orders +60\n"))) << text;
  // The first page can show the total only if page numbers are filled in after the whole report
  // has been laid out.
  EXPECT_NE(text.find("Page 1 of " + std::to_string(pages)), std::string::npos);
  EXPECT_NE(text.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos);
  EXPECT_NE(text.find("North"), std::string::npos);
  EXPECT_NE(text.find("3/1/2024"), std::string::npos);

  // Word boxes: the first detail column starts at the left margin, the footer ends above the bottom margin.
  std::string boxes = RunTool("pdftotext -bbox -f 1 -l 1 '" + pdf + "' -");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(boxes, m,
                                std::regex("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" "
                                           "yMax=\"[0-9.]+\">North</word>")))
      << boxes;
  // The left margin of 6350 µm is 6350 * 72 / 25400 = 18 points.
  EXPECT_NEAR(std::stod(m[1]), 18.0, 0.05);
  ASSERT_TRUE(std::regex_search(
      boxes, m, std::regex("<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">of</word>")));
  // Word boxes are measured down from the page's top, so the bottom margin begins at 792 - 18 =
  // 774. The word "of" comes from the page number line; its lower edge must stay above that, and
  // its upper edge must lie below 755, which allows the footer 18 points and one point of slack.
  EXPECT_LT(std::stod(m[2]), 774.0);
  EXPECT_GT(std::stod(m[1]), 792.0 - 18.0 - 18.0 - 1);  // inside the footer band
}

// A criterion that matches no order leaves the query without rows. The dialog and the OnNoData
// handler are both expected, and Print still succeeds with one page of the normal width on which
// not even the title or page header is drawn.
TEST_F(ReportGeneration, NoDataShowsTheMessageAndOneBlankPage) {
  Load();
  TReportObject* view = Engine.Template().Root().FindObject("dvOrders");
  TReportObject& field = view->AddChild("TSearchField", "sfStore");
  field.SetValue("TableName", TReportValue::Str("CustomerOrder"));
  field.SetValue("FieldName", TReportValue::Str("Store"));
  field.SetValue("SearchExpression", TReportValue::Str("Nowhere"));
  // The expected dialog is registered before Print, which raises it while running; Pending being 0
  // afterwards shows that it did appear.
  TDialogScript script;
  script.Expect(SReportNoData, TDialogAnswer::Ok);
  int noData = 0;
  Engine.OnNoData = [&] { ++noData; };
  Engine.SetCachePages(true);
  EXPECT_TRUE(Engine.Print());
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_EQ(noData, 1);
  ASSERT_EQ(Engine.Pages().size(), 1u);
  EXPECT_TRUE(Engine.Pages()[0].Ops.empty());
  EXPECT_EQ(Engine.Pages()[0].Width, 215900);
}

TEST_F(ReportGeneration, CancelFromAPageHandlerKeepsThePagesMadeAndLeavesNoExportFile) {
  TOrderLayout tall;
  // The printable height is 279401 - 2 * 6350 = 266701 µm, so at most seven of these rows fit on a
  // page even before the header and footer take their share. Sixty rows then need far more pages
  // than the two made before the cancel.
  tall.Detail = 38100;
  ASSERT_GE(ExpectedPages(tall), 10);
  for (TReportDeviceType device : {TReportDeviceType::Screen, TReportDeviceType::PDFFile,
                                   TReportDeviceType::ArchiveFile}) {
    SCOPED_TRACE(static_cast<int>(device));
    // Loading again for each device gives every pass a reset engine and a new template, so pages
    // kept from the pass before cannot satisfy the count of two.
    Load(tall);
    Engine.SetCachePages(true);
    Engine.SetDeviceType(device);
    Engine.OutputFileName = File("cancelled.out");
    std::vector<std::string> statuses;
    std::vector<bool> busy;
    Engine.OnStatusChange = [&](const std::string& s) { statuses.push_back(s); };
    Engine.OnPrintStateChange = [&] { busy.push_back(Engine.Busy()); };
    Engine.OnPageAdded = [&](int page) {
      EXPECT_TRUE(Engine.Busy());
      // The handler runs once page 2 is complete, so that page is kept and page 3 is not started.
      // The status list below, which ends at "Page 2", confirms it.
      if (page == 2) Engine.Cancel();
    };
    EXPECT_FALSE(Engine.Print());
    EXPECT_EQ(Engine.Pages().size(), 2u);
    EXPECT_FALSE(Engine.Busy());
    // One change to busy and one back to idle: a cancelled print must notify its listeners of the
    // end just as a finished one does.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Page 1", "Page 2"}));
    EXPECT_FALSE(std::filesystem::exists(Engine.OutputFileName));
  }
  // Cancelled while the file device writes: the partial file goes.
  std::vector<TReportPage> pages = Engine.Pages();
  // The callback is the writer's question whether to stop. It answers yes the first time and no
  // afterwards, so a count of exactly one shows that the writer took the first answer and did not
  // ask again.
  int asked = 0;
  EXPECT_FALSE(WriteReportPdf(File("partial.pdf"), pages, "Report", [&] { return ++asked == 1; }));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(std::filesystem::exists(File("partial.pdf")));
  // The printer route writing to a file obeys the same question: it returns false and leaves
  // nothing behind.
  EXPECT_FALSE(PrintReportPages(pages, "Report", "", File("partial.pdf"), [] { return true; }));
  EXPECT_FALSE(std::filesystem::exists(File("partial.pdf")));
}

TEST_F(ReportGeneration, TheScreenShowsACachedPageAtItsZoom) {
  Load();
  Engine.SetCachePages(true);
  Engine.SetDeviceType(TReportDeviceType::Screen);
  ASSERT_TRUE(Engine.Print());
  ASSERT_GE(Engine.Pages().size(), 2u);
  const int count = static_cast<int>(Engine.Pages().size());
  QImage page = RenderReportPage(Engine.Pages()[0], 1, count, 100);
  // At 100 percent the page is drawn at 96 dots per inch: 215900 * 96 / 25400 = 816 wide and
  // 279401 * 96 / 25400 = 1056 high. At 50 percent the width halves to 408.
  EXPECT_EQ(page.width(), 816);
  EXPECT_EQ(page.height(), 1056);
  // Counting dark pixels shows that text was really painted, without tying the test to the exact
  // shape of the glyphs.
  int dark = 0;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x) dark += qGray(page.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 1000);
  // Nothing is drawn in the left margin (18 pt = 24 px at 96 dpi).
  for (int y = 0; y < page.height(); ++y) {
    // The loop ends one pixel short of the margin's edge at 24, which leaves room for the soft
    // edge of a glyph starting there. ASSERT stops at the first stray pixel instead of reporting
    // thousands.
    for (int x = 0; x < 23; ++x) ASSERT_EQ(page.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
  }
  QImage half = RenderReportPage(Engine.Pages()[0], 1, count, 50);
  EXPECT_EQ(half.width(), 408);
}

TEST_F(ReportGeneration, ThePrinterPrintingToAFileAndTheArchiveGiveThePdfDevicesText) {
  if (!HaveTools()) GTEST_SKIP() << "poppler-utils and qpdf are installed by scripts/install-deps";
  Load();
  std::string direct = Export("direct.pdf");
  // The text of the direct PDF is the reference for the other two routes. The same loaded template
  // is printed each time, so a difference can only come from the device.
  std::string directText = RunTool("pdftotext -layout '" + direct + "' -");
  ASSERT_FALSE(directText.empty());

  Engine.SetDeviceType(TReportDeviceType::Printer);
  // With this name set, the printer device writes a PDF there and no real printer is needed.
  Engine.PrintToFileName = File("printed.pdf");
  ASSERT_TRUE(Engine.Print());
  EXPECT_EQ(RunTool("pdftotext -layout '" + Engine.PrintToFileName + "' -"), directText);

  Engine.SetDeviceType(TReportDeviceType::ArchiveFile);
  Engine.OutputFileName = File("orders.raf");
  ASSERT_TRUE(Engine.Print());
  TArchiveReader archive(Engine.OutputFileName);
  // The archive is read back and turned into a PDF without the engine, so the stored pages alone
  // must carry the whole text, page numbers included.
  ASSERT_TRUE(WriteReportPdf(File("from-archive.pdf"), archive.Pages(), "Report"));
  EXPECT_EQ(RunTool("pdftotext -layout '" + File("from-archive.pdf") + "' -"), directText);
  std::string pagesLine = "Pages:           " + std::to_string(ExpectedPages({}));
  EXPECT_NE(RunTool("pdfinfo '" + File("from-archive.pdf") + "'").find(pagesLine), std::string::npos);
  EXPECT_NE(RunTool("pdfinfo '" + direct + "'").find(pagesLine), std::string::npos);
}

TEST_F(ReportGeneration, CriteriaAndHandEditedSQLAreCheckedBeforeAnyQueryRuns) {
  Load();
  TReportObject* view = Engine.Template().Root().FindObject("dvOrders");
  TReportObject& field = view->AddChild("TSearchField", "sfStore");
  field.SetValue("TableName", TReportValue::Str("CustomerOrder"));
  field.SetValue("FieldName", TReportValue::Str("Store"));
  // The criterion is mandatory and has no value yet, so the first Print must throw before the
  // source is asked for anything.
  field.SetValue("Mandatory", TReportValue::Bool(true));
  try {
    Engine.Print();
    ADD_FAILURE() << "a mandatory criterion without a value was accepted";
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "Store cannot be left blank");
  }
  EXPECT_EQ(Source.Calls, 0);
  // The exception must leave the engine idle, or the following calls on the same engine could not
  // print.
  EXPECT_FALSE(Engine.Busy());

  // The auto-search hook fills the criterion in (or declines, and nothing is generated).
  Engine.OnAutoSearch = [](std::vector<TReportSearchField>&) { return false; };
  // The criterion is still blank here, yet Print returns false and does not throw: the hook is
  // asked before mandatory values are checked.
  EXPECT_FALSE(Engine.Print());
  EXPECT_EQ(Source.Calls, 0);
  Engine.OnAutoSearch = [](std::vector<TReportSearchField>& fields) {
    fields.at(0).Operator = TSearchOperator::Equal;
    fields.at(0).Expression = "West";
    return true;
  };
  Engine.SetCachePages(true);
  EXPECT_TRUE(Engine.Print());
  EXPECT_EQ(Source.Calls, 1);
  // The value appears in the SQL as the parameter :p1 and not as the text "West", so what a user
  // types does not become part of the statement.
  EXPECT_NE(Source.LastSQL.find("WHERE \"CustomerOrder\".\"Store\" = :p1"), std::string::npos) << Source.LastSQL;
  Engine.OnAutoSearch = [](std::vector<TReportSearchField>& fields) {
    EXPECT_EQ(fields.at(0).Expression, "West");  // kept from the last run
    return true;
  };
  EXPECT_TRUE(Engine.Print());
  // The hook is removed, but the criterion keeps its "West"; the hand-edited statements below run
  // with that value still in the template.
  Engine.OnAutoSearch = nullptr;

  view->SetValue("SQLEdited", TReportValue::Bool(true));
  // The refused texts are a statement that is no SELECT, a second statement after a semicolon, and
  // one placed after a line comment. In the last, the line break ends the comment, so the
  // semicolon behind it counts; a check that treated the rest of the text as comment would miss
  // it.
  const char* refused[] = {"DELETE FROM \"CustomerOrder\"",
                           "SELECT * FROM \"CustomerOrder\"; DELETE FROM \"CustomerOrder\"",
                           "SELECT * FROM \"CustomerOrder\" -- x\n; DELETE FROM \"CustomerOrder\""};
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    view->SetValue("SQLText", TReportValue::Str(sql));
    try {
      Engine.Print();
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), SOnlySelectSuppliesData);
    }
    // All 60 orders still being there shows that the DELETE was stopped before it reached the
    // database, not merely reported.
    EXPECT_EQ(Db.Count(), 60);
    EXPECT_FALSE(Engine.Busy());
  }
  // A hand-edited SELECT generates; its criteria are ignored, and a ";" inside a string is no second statement.
  view->SetValue("SQLText", TReportValue::Str("SELECT * FROM \"CustomerOrder\" WHERE \"Customer\" <> ';' "
                                              "ORDER BY \"Store\", \"Business Day\", \"Customer\""));
  ASSERT_TRUE(Engine.Print());
  // The page count is that of all 60 rows. Had "West" still been applied, only one store's 20 rows
  // would have been printed.
  EXPECT_EQ(static_cast<int>(Engine.Pages().size()), ExpectedPages({}));
}

TEST(ReportMemoryPipeline, DrivesAReportWithGroupsMemosAndClippedText) {
  TMemoryPipeline pipeline("plMemory", {{"Name", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  // Publishing makes the pipeline available under its name, which the template then gives as
  // DataPipelineName. Rows can still be added afterwards, as long as they are there before Print.
  PublishReportPipeline(pipeline);
  pipeline.AddRow({std::string("Apple"), int64_t{3}});
  pipeline.AddRow({std::string("Apple"), int64_t{4}});
  pipeline.AddRow({std::string("A very long name that cannot fit in its narrow box at all"), int64_t{5}});
  using V = TReportValue;
  TReportTemplate t("TReport", "rptMemory");
  t.Root().SetValue("DataPipelineName", V::Str("plMemory"));
  TReportObject& group = t.Root().AddChild("TGroup", "grpName");
  group.SetValue("BreakName", V::Str("Name"));
  group.AddChild("TGroupFooterBand", "GroupFooter").AddChild("TDBCalc", "calcQty").SetValue("DataField", V::Str("Qty"));
  // The total starts again with each group: 3 + 4 = 7 for the two "Apple" rows, then 5 for the
  // long name. No calculation type is set, so the default, a sum, applies.
  group.FindObject("calcQty")->SetValue("ResetGroup", V::Str("grpName"));
  TReportObject& detail = t.Root().AddChild("TDetailBand", "Detail");
  detail.AddChild("TDBText", "txtName").SetValue("DataField", V::Str("Name"));
  TReportObject& memo = t.Root().AddChild("TSummaryBand", "Summary").AddChild("TMemo", "memNote");
  memo.SetValue("Lines", V::ListOf({V::Str("one two three four five six seven eight nine ten"), V::Str("last")}));
  // The memo is narrow enough to make its first entry wrap, and its width differs from the default
  // of the other components, which lets the loop below pick out its lines.
  memo.SetValue("Width", V::Int(20000));
  memo.SetValue("Height", V::Int(50000));
  t.Root().FindObject("Summary")->SetValue("Height", V::Int(50000));

  TReportEngine engine;
  engine.SetTemplate(t);
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  ASSERT_EQ(engine.Pages().size(), 1u);
  std::vector<std::string> texts;
  int memoLines = 0;
  for (const TReportDrawOp& op : engine.Pages()[0].Ops) {
    texts.push_back(op.Text);
    // Bands without a height are 8467 µm high. Two details, a footer, a detail and a footer come
    // first, so the summary starts at 6350 + 5 * 8467 = 48685, past the limit of 31751 used here.
    if (op.Left == 6350 && op.Width == 20000 && op.Top > 6350 + 3 * 8467) {
      ++memoLines;
      EXPECT_LE(TReportTextMeasure::TextWidth(op.Font, op.Text), 20000) << op.Text;
    }
  }
  EXPECT_EQ(texts[0], "Apple");
  EXPECT_EQ(texts[1], "Apple");
  EXPECT_EQ(texts[2], "7");  // the group's total, then the next group
  EXPECT_EQ(texts[4], "5");
  // The wrapped entry must give at least three lines, and "last" starts a line of its own.
  EXPECT_GE(memoLines, 4);
  EXPECT_EQ(texts.back(), "last");
  // The long name stays in its box: the screen shows nothing right of it.
  QImage image = RenderReportPage(engine.Pages()[0], 1, 1, 100);
  // A box of the default width 25400 at the left margin ends at (6350 + 25400) * 96 / 25400 = 120
  // pixels; the extra pixel allows for rounding. The long name is in the fourth band, whose top is
  // also at pixel 120, and the 16 rows checked stay inside that band.
  const int boxRight = static_cast<int>((6350 + 25400) * 96 / 25400.0) + 1;
  const int rowTop = static_cast<int>((6350 + 8467 * 3) * 96 / 25400.0);
  for (int y = rowTop; y < rowTop + 16; ++y) {
    for (int x = boxRight + 1; x < image.width(); ++x) ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x;
  }
  WithdrawReportPipeline(pipeline);
}

TEST(ReportArchive, ACutOrOverstatedArchiveFailsCleanly) {
  TReportPage page;
  page.Width = 215900;
  page.Height = 279401;
  page.PaperName = "Letter";
  TReportDrawOp text;
  text.Text = "Page";
  text.Variable = TReportPageVariable::PageNoDesc;
  TReportDrawOp line;
  line.Kind = TReportDrawKind::Line;
  page.Ops = {text, line};
  // The page number operation is stored as finished text, which is why the same page given twice
  // reads differently when it comes back.
  std::string bytes = WriteReportArchive({page, page});
  std::vector<TReportPage> back = ReadReportArchive(bytes);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].Ops[0].Text, "Page 2 of 2");  // resolved when written
  EXPECT_EQ(back[1].Ops[1], line);

  testing::ExpectEveryCutRefused(bytes);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  // Offset of the first page's operation count: 12 bytes of file header, 8 for the page's width
  // and height, 4 for the length of the paper name and 6 for "Letter", which makes 30.
  const size_t firstOpCount = 12 + 8 + 4 + 6;
  const Case cases[] = {{"page count", 8, 0xFFFFFFFFu},
                        {"version", 4, 2},
                        {"op count", firstOpCount, 0xFFFFFFFFu},
                        {"paper name length", 20, 0xFFFFFFFFu},
                        {"text length", firstOpCount + 4 + 17, 0x7FFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = bytes;
    // Overwrites four bytes in a fresh copy, lowest byte first: the value 2 becomes 02 00 00 00.
    // Only one field is wrong in each case, so a refusal can be traced to it.
    for (int i = 0; i < 4; ++i) bad[c.offset + static_cast<size_t>(i)] = static_cast<char>(c.value >> (8 * i));
    // The exception type matters: a reader that tried to reserve memory for the overstated count
    // would fail with another one, and so fail the test.
    EXPECT_THROW(ReadReportArchive(bad), EReportStreamError);
  }
  // Bytes left over after the last page are refused too, and a file that cannot be opened gives
  // the same kind of error as a damaged one.
  EXPECT_THROW(ReadReportArchive(bytes + "x"), EReportStreamError);
  EXPECT_THROW(TArchiveReader("/nonexistent/archive.raf"), EReportStreamError);
}

TEST(ReportArchive, TheDefaultNameIsInTheDocumentsFolder) {
  // The placeholder is replaced by a real folder and backslashes become slashes; the plain name
  // below shows that the slashes are changed without a placeholder as well.
  std::string name = ResolveReportArchiveName("($MyDocuments)\\ReportArchive.raf");
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(name.find("($MyDocuments)"), std::string::npos);
  EXPECT_NE(name.find("/ReportArchive.raf"), std::string::npos);
  EXPECT_EQ(ResolveReportArchiveName("a\\b.raf"), "a/b.raf");
}

TEST(ReportFonts, TemplateFontsAreDrawnWithTheirMetricTwins) {
  EXPECT_EQ(ReportFontFamily("Arial"), "Liberation Sans");
  // The lookup ignores case, and a family without a twin, such as the last one here, comes back
  // under its own name.
  EXPECT_EQ(ReportFontFamily("times new roman"), "Liberation Serif");
  EXPECT_EQ(ReportFontFamily("Courier New"), "Liberation Mono");
  EXPECT_EQ(ReportFontFamily("DejaVu Sans"), "DejaVu Sans");
  // Liberation Mono's advance is 0.6 em: ten characters at 10 pt are 6 em = 60 pt wide.
  TReportFont mono;
  mono.Name = "Courier New";
  // In µm the width is 60 * 25400 / 72 = 21166, and 30 either way is allowed for rounding. The
  // size is not set, so this also relies on a new font being 10 points.
  EXPECT_NEAR(TReportTextMeasure::TextWidth(mono, "0123456789"), 60 * 25400 / 72, 30);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Records the calls of the generation in order, and changes one label's text.
class TRecordingHandler : public IReportEventHandler {
 public:
  // Entries are a plain name on entering and the same name with a slash on leaving, so the flat
  // list shows the nesting. Components have only the first kind, as there is no call after they
  // print.
  void ReportBeforePrint() override { Calls.push_back("report"); }
  void ReportAfterPrint() override { Calls.push_back("/report"); }
  void PageBeforePrint(int page) override { Calls.push_back("page " + std::to_string(page)); }
  void PageAfterPrint(int page) override { Calls.push_back("/page " + std::to_string(page)); }
  void BandBeforePrint(const TReportObject& band) override { Calls.push_back(band.Name); }
  void BandAfterPrint(const TReportObject& band) override { Calls.push_back("/" + band.Name); }
  void ComponentBeforePrint(const TReportObject& c) override { Calls.push_back(c.Name); }
  // The text is passed by reference, and what is left in it is what gets drawn.
  void GetText(const TReportObject& c, std::string& text) override {
    if (c.Name == "lblHello") text += "!";
  }
  std::vector<std::string> Calls;
};

TEST(ReportEvents, TheHandlerSeesReportPagesBandsAndComponentsInOrder) {
  using V = TReportValue;
  TReportEngine engine;
  engine.Template().Root().AddChild("TPageHeaderBand", "Header").AddChild("TLabel", "lblHello").SetValue(
      "Caption", V::Str("Hello"));
  engine.Template().Root().AddChild("TSummaryBand", "Summary");
  TRecordingHandler handler;
  engine.SetEventHandler(&handler);
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  // The label's call falls between those of its band, and the page closes before the report does.
  // The template has no data pipeline, yet the summary prints and the page is made.
  EXPECT_EQ(handler.Calls, (std::vector<std::string>{"report", "page 1", "Header", "lblHello", "/Header", "Summary",
                                                     "/Summary", "/page 1", "/report"}));
  ASSERT_EQ(engine.Pages().size(), 1u);
  EXPECT_EQ(engine.Pages()[0].Ops.at(0).Text, "Hello!");
}

TEST(ReportPaper, OtherPapersKeepTheirSizeAndAPaperWithoutRoomIsRefused) {
  if (!HaveTools()) GTEST_SKIP() << "poppler-utils and qpdf are installed by scripts/install-deps";
  char dir[] = "/tmp/report_paper_XXXXXX";
  // mkdtemp replaces the X's in place, so the name has to be a writable array and not a string
  // literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  TReportEngine engine;
  TReportPrinterSetup a5;
  a5.PaperName = "A5";
  a5.PaperWidth = 148000;
  a5.PaperHeight = 210000;
  engine.SetPrinterSetup(a5);
  engine.Template().Root().AddChild("TSummaryBand", "Summary").AddChild("TLabel", "lbl").SetValue(
      "Caption", TReportValue::Str("small"));
  engine.SetDeviceType(TReportDeviceType::PDFFile);
  engine.OutputFileName = std::string(dir) + "/a5.pdf";
  ASSERT_TRUE(engine.Print());
  std::string info = RunTool("pdfinfo '" + engine.OutputFileName + "'");
  // 148 x 210 mm; the PDF writer keeps page sizes in whole points.
  EXPECT_NE(info.find("Page size:       420 x 595 pts (A5)"), std::string::npos) << info;

  TReportPrinterSetup none = a5;
  // Two margins of 74000 use up the whole paper width of 148000, leaving a printable width of
  // zero.
  none.MarginLeft = none.MarginRight = 74000;
  engine.SetPrinterSetup(none);
  EXPECT_THROW(engine.Print(), EReportError);
  EXPECT_FALSE(engine.Busy());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Both totals and their bands have empty names, so the engine has to tell the totals apart by
// something other than the name; otherwise the group's restart would spoil the report's total.
TEST(ReportTotals, TotalsWithoutNamesKeepTheirOwnCounts) {
  using V = TReportValue;
  TMemoryPipeline pipeline("plTotals", {{"Kind", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  PublishReportPipeline(pipeline);
  for (int i = 1; i <= 4; ++i) pipeline.AddRow({std::string(i <= 2 ? "a" : "b"), int64_t{i}});
  TReportEngine engine;
  TReportObject& root = engine.Template().Root();
  root.SetValue("DataPipelineName", V::Str("plTotals"));
  TReportObject& group = root.AddChild("TGroup", "grpKind");
  group.SetValue("BreakName", V::Str("Kind"));
  TReportObject& groupTotal = group.AddChild("TGroupFooterBand", "").AddChild("TDBCalc", "");
  groupTotal.SetValue("DataField", V::Str("Qty"));
  // The group is called "grpKind"; the other spelling checks that the reference is matched without
  // regard to case. The total in the summary names no group and runs through the whole report.
  groupTotal.SetValue("ResetGroup", V::Str("GRPKIND"));
  root.AddChild("TSummaryBand", "").AddChild("TDBCalc", "").SetValue("DataField", V::Str("Qty"));
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  std::vector<std::string> texts;
  for (const TReportDrawOp& op : engine.Pages().at(0).Ops) texts.push_back(op.Text);
  // Group "a" adds 1 + 2, group "b" adds 3 + 4, and the summary adds all four rows.
  EXPECT_EQ(texts, (std::vector<std::string>{"3", "7", "10"}));
  WithdrawReportPipeline(pipeline);
}

TEST(ReportTotals, MeasuresOutsideAPageAreRefused) {
  using V = TReportValue;
  struct Case {
    const char* name;
    const char* property;
    int64_t value;
    bool onBand;
  };
  // Three of the values are multiples of 2 to the 32nd and would become a harmless 0 if cut to 32
  // bits. The range must therefore be checked on the full 64-bit number before it is narrowed.
  const Case cases[] = {{"negative band height", "Height", -1, true},
                        {"band height past any paper", "Height", int64_t{1} << 40, true},
                        {"component far left", "Left", -(int64_t{1} << 40), false},
                        {"component width", "Width", int64_t{1} << 33, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReportEngine engine;
    TReportObject& band = engine.Template().Root().AddChild("TDetailBand", "Detail");
    TReportObject& label = band.AddChild("TLabel", "lbl");
    (c.onBand ? band : label).SetValue(c.property, V::Int(c.value));
    EXPECT_THROW(engine.Print(), EReportError);
    EXPECT_FALSE(engine.Busy());
  }
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(ReportGeneration, ACancelPostedToTheEventLoopStopsAfterThePageBeingMade) {
  TOrderLayout tall;
  tall.Detail = 38100;
  Load(tall);
  Engine.SetCachePages(true);
  // As a preview's Cancel button would: the click is handled while the engine yields after a page.
  QTimer::singleShot(0, [&] { Engine.Cancel(); });
  // The timer is due at once but can fire only when events are handled, which first happens after
  // page 1. The cancel thus takes effect there, and the status stays at the last page made.
  EXPECT_FALSE(Engine.Print());
  EXPECT_EQ(Engine.Pages().size(), 1u);
  EXPECT_EQ(Engine.Status(), "Page 1");

  // Reset drops the pages and the template; the next report starts from the defaults.
  Engine.Reset();
  EXPECT_TRUE(Engine.Pages().empty());
  EXPECT_TRUE(Engine.Template().Root().Children.empty());
  EXPECT_EQ(Engine.PrinterSetup().DocumentName, "Report");
  EXPECT_EQ(Engine.PrinterSetup().PaperHeight, 279401);
  EXPECT_EQ(Engine.DataPipelineName(), "");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST(ReportTotals, NestedGroupsCloseInnerFirstWhenTheOuterBreaks) {
  using V = TReportValue;
  TMemoryPipeline pipeline("plNested", {{"Kind", TReportVariant::String}, {"Sub", TReportVariant::String}});
  PublishReportPipeline(pipeline);
  // The inner value stays "y" across the outer break: the inner group still starts again.
  for (auto [kind, sub] : {std::pair{"A", "x"}, {"A", "x"}, {"A", "y"}, {"B", "y"}}) {
    pipeline.AddRow({std::string(kind), std::string(sub)});
  }
  TReportEngine engine;
  TReportObject& root = engine.Template().Root();
  root.SetValue("DataPipelineName", V::Str("plNested"));
  // The outer level is added first, and that order decides the nesting: the "Kind" group encloses
  // the "Sub" group.
  for (const char* level : {"Kind", "Sub"}) {
    TReportObject& group = root.AddChild("TGroup", std::string("grp") + level);
    group.SetValue("BreakName", V::Str(level));
    group.AddChild("TGroupHeaderBand", "").AddChild("TDBText", "").SetValue("DataField", V::Str(level));
    TReportObject& count = group.AddChild("TGroupFooterBand", "").AddChild("TDBCalc", "");
    count.SetValue("DataField", V::Str(level));
    // Counts rows instead of adding values, which suits a text field. Each count starts again with
    // the group of its own level.
    count.SetValue("DBCalcType", V::Ident("dcCount"));
    count.SetValue("ResetGroup", V::Str(std::string("grp") + level));
  }
  root.AddChild("TDetailBand", "").AddChild("TLabel", "").SetValue("Caption", V::Str("d"));
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  std::string shown;
  for (const TReportDrawOp& op : engine.Pages().at(0).Ops) shown += op.Text + " ";
  // The first break is inner only: "2" closes x and y opens. When A ends, the inner count 1 prints
  // before the outer count 3, then both headers print again for B. Without the inner restart, the
  // last y group would show 2 and have no header.
  EXPECT_EQ(shown, "A x d d 2 y d 1 3 B y d 1 1 ");
  WithdrawReportPipeline(pipeline);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST(ReportTotals, FootersAndTheSummaryShowTheRowsTheyClose) {
  using V = TReportValue;
  TMemoryPipeline pipeline("plClose", {{"Kind", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  PublishReportPipeline(pipeline);
  for (auto [kind, qty] : {std::pair{"A", 1}, {"A", 2}, {"B", 3}}) pipeline.AddRow({std::string(kind), int64_t{qty}});
  TReportEngine engine;
  TReportObject& root = engine.Template().Root();
  root.SetValue("DataPipelineName", V::Str("plClose"));
  TReportObject& group = root.AddChild("TGroup", "grpKind");
  group.SetValue("BreakName", V::Str("Kind"));
  // A break is noticed only once the next row has been read, but the footer must still show the
  // row that belongs to the closing group.
  group.AddChild("TGroupFooterBand", "").AddChild("TDBText", "").SetValue("DataField", V::Str("Kind"));
  TReportObject& summary = root.AddChild("TSummaryBand", "");
  summary.AddChild("TDBText", "").SetValue("DataField", V::Str("Kind"));
  summary.AddChild("TCalcText", "ctLast").SetValue("Expression", V::Str("[Qty] * 10"));
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  std::string shown;
  for (const TReportDrawOp& op : engine.Pages().at(0).Ops) shown += op.Text + " ";
  // The footers give "A" and "B". The summary prints after the last row and still sees it: "B",
  // and 3 * 10 = 30 for the expression. There is no detail band, and the groups still follow the
  // rows.
  EXPECT_EQ(shown, "A B B 30 ");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// fuzz/make_archive_corpus.py writes this archive from the file format by hand.
TEST(ReportArchive, AnArchiveWrittenFromTheFormatReadsAndWritesBackTheSame) {
  std::ifstream in(std::string(NORVEX_SOURCE_DIR) + "/fuzz/corpus/archive/two_pages", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  std::vector<TReportPage> pages = ReadReportArchive(bytes);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].PaperName, "Letter");
  ASSERT_EQ(pages[0].Ops.size(), 5u);
  const TReportDrawOp& title = pages[0].Ops[0];
  EXPECT_EQ(title.Text, "Customer Orders");
  EXPECT_TRUE(title.Font.Bold);
  EXPECT_EQ(title.Height, 4233);
  EXPECT_EQ(pages[0].Ops[1].Font.Name, "Courier New");
  EXPECT_EQ(pages[0].Ops[1].Alignment, TReportAlignment::Right);
  EXPECT_EQ(pages[0].Ops[2].Kind, TReportDrawKind::Line);
  EXPECT_EQ(pages[0].Ops[3].FillColor, 0xC0C0C0u);
  EXPECT_TRUE(pages[0].Ops[4].Font.Italic && pages[0].Ops[4].Font.Underline && !pages[0].Ops[4].Font.Bold);
  EXPECT_EQ(pages[0].Ops[4].Font.Size, 8.5);
  EXPECT_EQ(pages[1].Width, 148000);
  // The accented letter is the single byte E9, so text is kept in the archive's one-byte encoding
  // and not converted to UTF-8.
  EXPECT_EQ(pages[1].Ops[0].Text, "caf\xe9");
  // Writing the pages again must give the same bytes, which also shows that reading dropped
  // nothing the format stores.
  EXPECT_EQ(WriteReportArchive(pages), bytes);
  // A style byte with bits the format does not define is refused.
  std::string bad = bytes;
  // Up to the operation count it is the sum used above; then come 4 for that count, 1 for the
  // kind, 16 for the position and size, 4 and 15 for "Customer Orders", 4 and 5 for the font's
  // name and 8 more bytes, which gives 87.
  const size_t titleStyle = 12 + 8 + 4 + 6 + 4 + 1 + 16 + 4 + 15 + 4 + 5 + 8;
  // Makes sure the sum landed on the style byte: the title is bold and nothing else, which is
  // stored as 1. If the layout changed, this would stop the test before it altered some other
  // field.
  ASSERT_EQ(bad[titleStyle], 1);
  bad[titleStyle] = 8;
  EXPECT_THROW(ReadReportArchive(bad), EReportStreamError);
}

}  // namespace
}  // namespace norvex
