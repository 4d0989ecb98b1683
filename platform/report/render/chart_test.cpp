/*
 * Checks charts from the totals behind them to the finished picture and the archive that stores
 * it. The first tests call the step, data and settings code directly. The scope tests print whole
 * reports over a published memory pipeline and read titles, categories and bar heights back out of
 * the draw operations on the pages. The PDF tests go further and measure pixels, so they need
 * poppler's command line tools and are skipped without them. The last tests cover polygons, the
 * shape charts are made of, in the archive format.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>

#include "norvex_source_dir.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/chart.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/text_form.h"

namespace norvex {
namespace {

using testing::RunTool;
using testing::TEngineQuerySource;
using testing::TOrderDatabase;
using V = TReportValue;

bool HaveRasterTools() { return !RunTool("command -v pdftoppm pdftotext").empty(); }

// Each channel is compared on its own, so a pixel matches only when red, green and blue are all
// within the tolerance. For 0x2F6EBA the red part is 0x2F, 47, so reds from 41 to 53 pass.
bool Near(QRgb pixel, uint32_t rgb, int tolerance = 6) {
  return std::abs(qRed(pixel) - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
         std::abs(qGreen(pixel) - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
         std::abs(qBlue(pixel) - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// A page of a PDF file as pdftoppm draws it at 150 dpi, edges not smoothed so that a fill is its own colour.
QImage Rasterise(const std::string& pdf, const std::string& prefix) {
  // Only page 1 is drawn, so the chart under test has to be on the first page. pdftoppm appends
  // the page number to the prefix, padded to the digits of the document's page count, so the name
  // "-1.png" holds for documents of up to nine pages.
  RunTool("pdftoppm -r 150 -aaVector no -f 1 -l 1 -png '" + pdf + "' '" + prefix + "'");
  QImage image(QString::fromStdString(prefix + "-1.png"));
  // If the tool wrote no file, the image is null and stays null through the conversion; callers
  // assert on that before they read pixels.
  return image.convertToFormat(QImage::Format_RGB32);
}

// A memory pipeline published for the duration of a test.
class TPublished {
 public:
  // Publishing makes the pipeline reachable by the name a template puts in DataPipelineName.
  // Declare this object after the pipeline: locals are destroyed in reverse order, so the pipeline
  // is withdrawn while it still exists, also when an ASSERT leaves the test early.
  explicit TPublished(TMemoryPipeline& p) : FPipeline(p) { PublishReportPipeline(p); }
  ~TPublished() { WithdrawReportPipeline(FPipeline); }

 private:
  TMemoryPipeline& FPipeline;
};

// Nothing is validated here, so tests can build charts with an unknown kind or no fields and leave
// the refusal to TReportChartSettings::FromObject. The kind is stored as an identifier and the
// field names as strings, a difference the text form shows: ctPie without quotes, 'Store' with
// them. The returned reference points to the child in the band, so callers can go on to set Title,
// CalcTypes or ShowLegend.
TReportObject& AddChart(TReportObject& band, const std::string& name, const char* kind, const std::string& category,
                        std::vector<std::string> values, int32_t width, int32_t height) {
  TReportObject& chart = band.AddChild("TDBChart", name);
  chart.SetValue("ChartType", V::Ident(kind));
  chart.SetValue("CategoryField", V::Str(category));
  std::vector<TReportValue> fields;
  for (std::string& v : values) fields.push_back(V::Str(std::move(v)));
  chart.SetValue("ValueFields", V::ListOf(fields));
  chart.SetValue("Width", V::Int(width));
  chart.SetValue("Height", V::Int(height));
  return chart;
}

// A report over a published pipeline whose summary holds one chart with a title and no legend.
TReportTemplate SummaryChart(const std::string& pipeline, const char* kind, const std::string& category,
                             const std::string& value, const std::string& title, int32_t width, int32_t height) {
  TReportTemplate t("TReport", "rptChart");
  t.Root().SetValue("DataPipelineName", V::Str(pipeline));
  TReportObject& summary = t.Root().AddChild("TSummaryBand", "Summary");
  // The band is 10 mm (10000 µm) higher than the chart, so the chart fits inside it.
  summary.SetValue("Height", V::Int(height + 10000));
  TReportObject& chart = AddChart(summary, "chSummary", kind, category, {value}, width, height);
  chart.SetValue("Title", V::Str(title));
  // DrawnCharts and the pie test depend on this: without a legend there are no extra texts or
  // colour samples to be taken for parts of the chart.
  chart.SetValue("ShowLegend", V::Bool(false));
  return t;
}

TEST(ReportChartSteps, NiceStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double span;
    int maxSteps;
    double step;
  };
  // The step is span / maxSteps rounded up to the next 1, 2 or 5 times a power of ten. 962.5 in 5
  // steps needs at least 192.5 and gives 200; 101 in 5 needs 20.2, just past 20, and gives 50. The
  // last row covers maxSteps 0, which has to give the same as 1, and the four before it the spans
  // that fall back to 1.
  const Case cases[] = {
      {100, 10, 10},     {100, 5, 20},      {95, 5, 20},       {101, 5, 50},       {7, 5, 2},
      {10, 5, 2},        {10.5, 5, 5},      {1, 5, 0.2},       {0.37, 5, 0.1},     {0.003, 3, 0.001},
      {962.5, 5, 200},   {962.5, 10, 100},  {1000, 10, 100},   {1001, 10, 200},    {2.5e9, 4, 1e9},
      {1, 1, 1},         {1.5, 1, 2},       {3, 1, 5},         {6, 1, 10},         {5e-7, 5, 1e-7},
      {0, 5, 1},         {-4, 5, 1},        {INFINITY, 5, 1},  {NAN, 5, 1},        {100, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.span) + " in at most " + std::to_string(c.maxSteps));
    // Steps such as 0.2 and 1e-7 have no exact binary form, so the comparison allows the few
    // last-place units of EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(ReportChartNiceStep(c.span, c.maxSteps), c.step);
  }
}

TEST(ReportChartData, SumsCountsAndOtherPastFiftyCategories) {
  struct Case {
    int categories;
    size_t shown;
    bool other;
  };
  const Case cases[] = {{1, 1, false}, {50, 50, false}, {51, 50, true}, {120, 50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.categories);
    TReportChartData data({TReportChartCalc::Sum, TReportChartCalc::Count});
    double sumPast49 = 0, countPast49 = 0;
    // Each category twice, the second pass with a Null amount that the count does not see either.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 1; i <= c.categories; ++i) {
        // The second pass must change no total: C3 stays at sum 4.5 and count 1. It also brings
        // back categories that are already known, among them those past the fiftieth, which must
        // not appear twice or push out a named one.
        TReportVariant amount = pass == 0 ? TReportVariant(i * 1.5) : TReportVariant();
        data.Add("C" + std::to_string(i), {amount, amount});
        if (i > 49 && pass == 0) {
          // The limit is 49 and not 50 because "Other" takes the fiftieth place itself. With 51
          // categories C50 and C51 share it: the sum is 75 + 76.5 = 151.5 and the count 2. With
          // exactly 50, C50 keeps its own name and these totals are not used.
          sumPast49 += i * 1.5;
          countPast49 += 1;
        }
      }
    }
    std::vector<TReportChartData::TCategory> shown = data.Categories();
    ASSERT_EQ(shown.size(), c.shown);
    // Leaves out the last place when it is "Other", which is checked separately below; i + 1 is
    // the number in the category's name.
    for (size_t i = 0; i + (c.other ? 1 : 0) < shown.size(); ++i) {
      EXPECT_EQ(shown[i].Name, "C" + std::to_string(i + 1));
      EXPECT_DOUBLE_EQ(shown[i].Values[0], (i + 1) * 1.5);
      EXPECT_DOUBLE_EQ(shown[i].Values[1], 1);
    }
    if (c.other) {
      EXPECT_EQ(shown.back().Name, "Other");
      EXPECT_DOUBLE_EQ(shown.back().Values[0], sumPast49);
      EXPECT_DOUBLE_EQ(shown.back().Values[1], countPast49);
    }
  }
}

TEST(ReportChartSettings, ASettingTheChartCannotShowIsRefusedWithTheChartsName) {
  struct Case {
    const char* what;
    const char* kind;
    const char* category;
    int values;
    std::vector<const char*> calcs;
    const char* message;  // empty: accepted
  };
  // The rows mark the borders of what is accepted: eight value fields pass and nine fail, fewer
  // calc types than fields pass and more fail. Each message begins with the chart's name, so a
  // user can find the chart in the template.
  const Case cases[] = {
      {"bar", "ctBar", "Store", 1, {}, ""},
      {"eight counted lines", "ctLine", "Store", 8, {"dcCount", "dcSum", "dcCount"}, ""},
      {"pie", "ctPie", "Store", 1, {"dcCount"}, ""},
      {"unknown kind", "ctRadar", "Store", 1, {}, "chMine: unknown chart type ctRadar"},
      {"no category", "ctBar", "", 1, {}, "chMine: the chart has no category field"},
      {"no value", "ctBar", "Store", 0, {}, "chMine: the chart has no value field"},
      {"nine values", "ctBar", "Store", 9, {}, "chMine: a chart shows at most 8 value fields"},
      {"unknown calc", "ctBar", "Store", 2, {"dcSum", "dcAverage"}, "chMine: unknown calc type dcAverage"},
      {"calc too many", "ctBar", "Store", 1, {"dcSum", "dcSum"}, "chMine: the chart has more calc types than value fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReportObject band("TSummaryBand", "Summary");
    std::vector<std::string> values;
    for (int i = 0; i < c.values; ++i) values.push_back("F" + std::to_string(i));
    TReportObject& chart = AddChart(band, "chMine", c.kind, c.category, values, 100000, 60000);
    std::vector<TReportValue> calcs;
    for (const char* calc : c.calcs) calcs.push_back(V::Ident(calc));
    // Set in every case, so the rows without calc types also show that an empty list is accepted.
    chart.SetValue("CalcTypes", V::ListOf(calcs));
    if (*c.message == '\0') {
      TReportChartSettings s = TReportChartSettings::FromObject(chart);
      ASSERT_EQ(s.Series.size(), static_cast<size_t>(c.values));
      for (size_t i = 0; i < s.Series.size(); ++i) {
        // A series past the end of the calc list falls back to a sum. In the eight-field case the
        // list is count, sum, count, so series 0 and 2 count while series 1 and 3 to 7 sum.
        bool counted = i < c.calcs.size() && std::string(c.calcs[i]) == "dcCount";
        EXPECT_EQ(s.Series[i].Calc, counted ? TReportChartCalc::Count : TReportChartCalc::Sum) << i;
      }
      continue;
    }
    try {
      TReportChartSettings::FromObject(chart);
      // Reached only when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const EReportError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ReportChartClass, IsRegisteredAndKeptByTheTextAndBinaryForms) {
  TReportTemplate t("TReport", "rptChart");
  TReportObject& chart = AddChart(t.Root().AddChild("TSummaryBand", "Summary"), "chSales", "ctPie", "Store",
                                  {"Amount", "Customer"}, 120000, 80000);
  chart.SetValue("CalcTypes", V::ListOf({V::Ident("dcSum"), V::Ident("dcCount")}));
  chart.SetValue("Title", V::Str("Sales 'per' store"));
  chart.SetValue("ShowLegend", V::Bool(false));

  TReportObject fresh;
  // Only the class name is set, so the values read below are the defaults registered for TDBChart.
  // If the class or one of these properties were not registered, there would be no such default to
  // read.
  fresh.ClassName = "TDBChart";
  EXPECT_EQ(fresh.Value("ChartType")->Text, "ctBar");
  EXPECT_TRUE(fresh.Value("ShowLegend")->AsBoolean());
  EXPECT_EQ(fresh.Value("Width")->Integer, 101600);
  EXPECT_EQ(fresh.Value("Height")->Integer, 63500);

  const std::string text = t.SaveToText();
  for (const char* line : {"    object chSales: TDBChart", "      ChartType = ctPie", "      CategoryField = 'Store'",
                           "      ValueFields = ('Amount' 'Customer')", "      CalcTypes = (dcSum dcCount)",
                           "      Title = 'Sales ''per'' store'", "      ShowLegend = False"}) {
    // The added line break makes the property end where the expected text ends, so a longer value
    // does not match. The leading spaces check the nesting, and the title checks that a quote
    // inside a string is written twice.
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
  }
  TReportTemplate fromText;
  fromText.LoadFromText(text);
  EXPECT_TRUE(fromText.Root().SameAs(t.Root()));
  TReportTemplate fromBinary;
  fromBinary.LoadFromBinary(t.SaveToStored());
  EXPECT_TRUE(fromBinary.Root().SameAs(t.Root()));
}

// The parts of each chart drawn on a page: the charts have titles and no legends, so a bold text starts a
// chart, centred texts are its categories and polygons its bars.
struct TDrawnChart {
  std::string Title;
  std::vector<std::string> Categories;
  std::vector<int32_t> Bars;  // heights
};

// Rebuilds the charts from the flat list of operations, relying on their order: a bold text opens
// a new chart, and what follows belongs to it until the next bold text. Operations before the
// first title are passed over. It fits bar charts only, since lines and pies use polygons for
// other shapes.
std::vector<TDrawnChart> DrawnCharts(const TReportPage& page) {
  std::vector<TDrawnChart> charts;
  for (const TReportDrawOp& op : page.Ops) {
    if (op.Kind == TReportDrawKind::Text && op.Font.Bold) charts.push_back({op.Text, {}, {}});
    else if (charts.empty()) continue;
    else if (op.Kind == TReportDrawKind::Text && op.Alignment == TReportAlignment::Center)
      charts.back().Categories.push_back(op.Text);
    else if (op.Kind == TReportDrawKind::Polygon) charts.back().Bars.push_back(op.Height);
  }
  return charts;
}

TEST(ReportChartScope, GroupFootersSummaryAndDetailTotalTheirOwnRecords) {
  TMemoryPipeline pipeline("plSales", {{"Region", TReportVariant::String},
                                       {"Item", TReportVariant::String},
                                       {"Qty", TReportVariant::Integer}});
  TPublished published(pipeline);
  pipeline.AddRow({std::string("East"), std::string("Nuts"), int64_t{1}});
  pipeline.AddRow({std::string("East"), std::string("Figs"), int64_t{3}});
  pipeline.AddRow({std::string("West"), std::string("Nuts"), int64_t{4}});

  TReportTemplate t("TReport", "rptScope");
  t.Root().SetValue("DataPipelineName", V::Str("plSales"));
  // Every chart gets the same fields and differs only in its band, so a difference in the totals
  // can come only from the band's scope. The title doubles as the key to tell the charts apart on
  // the page.
  auto chart = [](TReportObject& band, const std::string& title) {
    band.SetValue("Height", V::Int(62000));
    TReportObject& c = AddChart(band, "ch" + title, "ctBar", "Item", {"Qty"}, 150000, 60000);
    c.SetValue("Title", V::Str(title));
    c.SetValue("ShowLegend", V::Bool(false));
  };
  TReportObject& group = t.Root().AddChild("TGroup", "grpRegion");
  group.SetValue("BreakName", V::Str("Region"));
  chart(group.AddChild("TGroupFooterBand", "GroupFooter"), "Footer");
  chart(t.Root().AddChild("TDetailBand", "Detail"), "Detail");
  chart(t.Root().AddChild("TSummaryBand", "Summary"), "Summary");

  TReportEngine engine;
  engine.SetTemplate(t);
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  std::vector<TDrawnChart> charts;
  for (const TReportPage& page : engine.Pages()) {
    for (TDrawnChart& c : DrawnCharts(page)) charts.push_back(std::move(c));
  }
  struct Expected {
    const char* title;
    std::vector<std::string> categories;
    std::vector<double> values;
  };
  // In printing order. A detail chart totals the records so far and does not start again with a
  // new group: at the third record Nuts is 1 + 4 = 5. A group footer totals its own group, so West
  // has only Nuts with 4, and the summary totals all three records.
  const Expected expected[] = {
      {"Detail", {"Nuts"}, {1}},
      {"Detail", {"Nuts", "Figs"}, {1, 3}},
      {"Footer", {"Nuts", "Figs"}, {1, 3}},
      {"Detail", {"Nuts", "Figs"}, {5, 3}},
      {"Footer", {"Nuts"}, {4}},
      {"Summary", {"Nuts", "Figs"}, {5, 3}},
  };
  ASSERT_EQ(charts.size(), std::size(expected));
  for (size_t i = 0; i < charts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(charts[i].Title, expected[i].title);
    EXPECT_EQ(charts[i].Categories, expected[i].categories);
    ASSERT_EQ(charts[i].Bars.size(), expected[i].values.size());
    // The bars stand in the ratio of the totals (to a µm of rounding).
    for (size_t b = 1; b < charts[i].Bars.size(); ++b) {
      // The ratio is checked by cross multiplication, which needs no division. Each height may be
      // off by about 1 µm, and each error is multiplied by the other bar's total, so twice the
      // larger total bounds the difference. A chart with a single bar has no ratio, and only its
      // number of bars is checked.
      EXPECT_NEAR(charts[i].Bars[b] * expected[i].values[0], charts[i].Bars[0] * expected[i].values[b],
                  2 * std::max(expected[i].values[0], expected[i].values[b]));
    }
  }
}

TEST(ReportChartScope, MoreThanFiftyCategoriesEndInOther) {
  TMemoryPipeline pipeline("plMany", {{"Name", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  TPublished published(pipeline);
  for (int i = 1; i <= 60; ++i) pipeline.AddRow({"N" + std::to_string(i), int64_t{1}});
  TReportEngine engine;
  engine.SetTemplate(SummaryChart("plMany", "ctBar", "Name", "Qty", "Many", 200000, 100000));
  engine.SetCachePages(true);
  ASSERT_TRUE(engine.Print());
  std::vector<TDrawnChart> charts = DrawnCharts(engine.Pages().back());
  ASSERT_EQ(charts.size(), 1u);
  ASSERT_EQ(charts[0].Categories.size(), 50u);
  EXPECT_EQ(charts[0].Categories[48], "N49");
  EXPECT_EQ(charts[0].Categories[49], "Other");
  ASSERT_EQ(charts[0].Bars.size(), 50u);
  // The tolerance is 11 because any rounding in the first bar's height is multiplied by eleven
  // here.
  EXPECT_NEAR(charts[0].Bars[49], 11.0 * charts[0].Bars[0], 11);  // "Other" holds N50 to N60
}

TEST(ReportChartDrawing, EachKindDrawsItsShapes) {
  TReportChartSettings s;
  s.CategoryField = "Store";
  s.Series = {{"Amount", TReportChartCalc::Sum}, {"Orders", TReportChartCalc::Count}};
  s.ShowLegend = false;
  // Holds a negative value and a zero on purpose. A bar chart still draws South's -5 but nothing
  // for West's 0 orders, and a pie has no slice for South.
  const std::vector<TReportChartData::TCategory> data = {
      {"North", {10, 2}}, {"South", {-5, 4}}, {"West", {20, 0}}};
  struct Case {
    TReportChartKind kind;
    size_t polygons;
  };
  // Bars: one per value but the zero; lines: per series two stretches and three markers; pie: the positive
  // values of the first series.
  const Case cases[] = {{TReportChartKind::Bar, 5}, {TReportChartKind::Line, 10}, {TReportChartKind::Pie, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    s.Kind = c.kind;
    // The box lies away from the page's corner, so an operation placed relative to the page
    // instead of the box fails the checks below.
    const int32_t left = 10000, top = 20000, width = 150000, height = 90000;
    std::vector<TReportDrawOp> ops = DrawReportChart(s, data, left, top, width, height, TReportFont{});
    size_t polygons = 0;
    for (const TReportDrawOp& op : ops) {
      if (op.Kind == TReportDrawKind::Polygon) ++polygons;
      // Everything stays inside the chart's box.
      EXPECT_GE(op.Left, left);
      EXPECT_GE(op.Top, top);
      EXPECT_LE(op.Left + op.Width, left + width);
      EXPECT_LE(op.Top + op.Height, top + height);
    }
    EXPECT_EQ(polygons, c.polygons);
  }
  // A box without room draws nothing.
  EXPECT_TRUE(DrawReportChart(s, data, 0, 0, 1500, 90000, TReportFont{}).empty());
}

// The chart of sums per store from the order fixture, rendered from the PDF by poppler: each bar, counted in
// pixels of its colour, stands in the ratio of its store's sum.
TEST(ReportChartPdf, BarsOfSumsPerStoreStandInTheRatioOfTheSums) {
  if (!HaveRasterTools()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  TOrderDatabase db;
  TEngineQuerySource source;
  TReportTemplate t = testing::CustomerOrderTemplate();
  TReportObject& root = t.Root();
  // Keeps only the data views of the fixture's template. Its printed bands go, so the summary
  // added next is the only one and its chart lands on the first page, the one Rasterise draws.
  std::erase_if(root.Children, [](const auto& c) { return !ReportSameName(c->ClassName, "TDataView"); });
  TReportObject& summary = root.AddChild("TSummaryBand", "Summary");
  summary.SetValue("Height", V::Int(130000));
  TReportObject& chart = AddChart(summary, "chStores", "ctBar", "Store", {"Amount"}, 190000, 120000);
  chart.SetValue("Title", V::Str("Sales per store"));

  TReportEngine engine;
  engine.SetTemplate(t);
  engine.SetQuerySource(&source);
  engine.SetDeviceType(TReportDeviceType::PDFFile);
  engine.OutputFileName = db.Dir.Path() + "/chart.pdf";
  ASSERT_TRUE(engine.Print());

  std::map<std::string, double> sums;
  // The expected sums come straight from the fixture's rows, independent of the query and of the
  // chart's own totals.
  for (const testing::TOrderRow& r : db.Rows) sums[r.Store] += r.Amount;
  const std::vector<std::string> stores = {"North", "South", "West"};  // the data view's order

  const std::string text = RunTool("pdftotext -layout '" + engine.OutputFileName + "' -");
  for (const char* word : {"Sales per store", "North", "South", "West", "Amount"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  }

  QImage image = Rasterise(engine.OutputFileName, db.Dir.Path() + "/chart");
  ASSERT_FALSE(image.isNull());
  const uint32_t color = ReportChartColor(0);
  // The lowest row in the bars' colour is their common base; just above it each bar is one run of the colour.
  int base = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Rows are visited from top to bottom, so the last assignment leaves the lowest matching
      // row.
      if (Near(image.pixel(x, y), color)) base = y;
    }
  }
  ASSERT_GT(base, 0);
  std::vector<int> middles;
  // Runs one column past the image, where in is false without a pixel being read, so that a run
  // touching the right edge is closed too.
  for (int x = 0, start = -1; x <= image.width(); ++x) {
    bool in = x < image.width() && Near(image.pixel(x, base - 2), color);
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      // x is already one past the run: a bar in columns 100 to 149 is closed at x = 150 and its
      // middle is (100 + 149) / 2 = 124. Measuring there keeps clear of the bar's side edges.
      middles.push_back((start + x - 1) / 2);
      start = -1;
    }
  }
  // The legend is on in this chart and uses the same colour. Its sample must not cross the scanned
  // row, or there would be a fourth run.
  ASSERT_EQ(middles.size(), stores.size());
  // Heights in pixels; there must be one scale (pixels per unit) that gives each of them to one pixel.
  double low = 0, high = 1e9;
  for (size_t i = 0; i < stores.size(); ++i) {
    int pixels = 0;
    for (int y = 0; y < image.height(); ++y) pixels += Near(image.pixel(middles[i], y), color) ? 1 : 0;
    SCOPED_TRACE(stores[i] + " " + std::to_string(pixels) + " pixels for " + std::to_string(sums[stores[i]]));
    // Above 300 pixels, an error of one pixel is less than a third of a percent, so the ratio
    // check below stays sharp.
    EXPECT_GT(pixels, 300);
    // A bar of n pixels for sum s allows scales from (n - 1) / s to (n + 1) / s, and low and high
    // keep the part common to all bars. For example, 400 pixels for 100 allow 3.99 to 4.01 and 201
    // pixels for 50 allow 4.00 to 4.04, which leaves 4.00 to 4.01. If low ends above high, no
    // single scale fits.
    low = std::max(low, (pixels - 1) / sums[stores[i]]);
    high = std::min(high, (pixels + 1) / sums[stores[i]]);
  }
  EXPECT_LE(low, high);
}

// A pie of 1, 2 and 3 kept in an archive, exported again as PDF and drawn by poppler, and drawn by the screen
// device: the slices' colours lie at the angles the values give, clockwise from twelve o'clock.
TEST(ReportChartPdf, PieSlicesLieAtTheirAnglesThroughTheArchive) {
  if (!HaveRasterTools()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  TMemoryPipeline pipeline("plPie", {{"Fruit", TReportVariant::String}, {"Qty", TReportVariant::Integer}});
  TPublished published(pipeline);
  pipeline.AddRow({std::string("Apples"), int64_t{1}});
  pipeline.AddRow({std::string("Pears"), int64_t{2}});
  pipeline.AddRow({std::string("Plums"), int64_t{3}});

  test::TTempDir dir;
  TReportEngine engine;
  engine.SetTemplate(SummaryChart("plPie", "ctPie", "Fruit", "Qty", "Fruit", 150000, 100000));
  engine.SetDeviceType(TReportDeviceType::ArchiveFile);
  engine.OutputFileName = dir.Path() + "/pie.raf";
  ASSERT_TRUE(engine.Print());
  TArchiveReader archive(engine.OutputFileName);
  ASSERT_EQ(archive.Pages().size(), 1u);
  const std::string pdf = dir.Path() + "/pie.pdf";
  ASSERT_TRUE(WriteReportPdf(pdf, archive.Pages(), "Pie"));
  const std::string text = RunTool("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Fruit"), std::string::npos);
  EXPECT_EQ(text.find("Apples"), std::string::npos) << "the legend is off";

  struct Device {
    const char* name;
    QImage image;
  };
  // Both pictures are made from the pages read back from the archive, not from the engine's own,
  // so a polygon damaged in storage would show in either.
  const Device devices[] = {{"pdf", Rasterise(pdf, dir.Path() + "/pie")},
                            {"screen", RenderReportPage(archive.Pages()[0], 1, 1, 150.0 / 96 * 100)
                                           .convertToFormat(QImage::Format_RGB32)}};
  const uint32_t colors[] = {ReportChartColor(0), ReportChartColor(1), ReportChartColor(2)};
  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.image.isNull());
    // The pie's centre and radius from the bounding box of its colours.
    int minX = d.image.width(), maxX = -1, minY = d.image.height(), maxY = -1;
    for (int y = 0; y < d.image.height(); ++y) {
      for (int x = 0; x < d.image.width(); ++x) {
        QRgb p = d.image.pixel(x, y);
        if (Near(p, colors[0]) || Near(p, colors[1]) || Near(p, colors[2])) {
          minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
      }
    }
    // If no slice colour was found, maxX is still -1 and the test stops here. It also ensures a
    // radius above 100 pixels, so that the probe nearest to an edge, 5 degrees away at 0.3 of the
    // radius, is still more than 2 pixels from it.
    ASSERT_GT(maxX, minX + 200);
    EXPECT_NEAR(maxX - minX, maxY - minY, 2);
    const double cx = (minX + maxX) / 2.0, cy = (minY + maxY) / 2.0, r = (maxX - minX) / 2.0;
    // Slices of 60, 120 and 180 degrees: probes a little inside each edge and in the middle of each.
    struct Probe {
      double degrees;
      int slice;
    };
    const Probe probes[] = {{5, 0},   {30, 0},  {55, 0},   {65, 1},   {120, 1},
                            {175, 1}, {185, 2}, {270, 2},  {355, 2}};
    for (const Probe& p : probes) {
      for (double at : {0.3, 0.6, 0.9}) {
        const double a = p.degrees * std::numbers::pi / 180;
        // Sine goes with x and cosine is subtracted from y, because rows count downwards: 0
        // degrees is straight up and angles grow clockwise. With r = 200, the probe at 120 degrees
        // and 0.6 of the radius lies 104 pixels right of the centre and 60 below it, inside the
        // second slice.
        const int x = static_cast<int>(std::lround(cx + at * r * std::sin(a)));
        const int y = static_cast<int>(std::lround(cy - at * r * std::cos(a)));
        EXPECT_TRUE(Near(d.image.pixel(x, y), colors[p.slice]))
            << p.degrees << " degrees at " << at << " of the radius: " << std::hex << d.image.pixel(x, y);
      }
    }
  }
}

TEST(ReportArchive, PolygonsKeepTheirCornersAndACutOneFails) {
  TReportPage page;
  page.Width = 215900;
  page.Height = 279401;
  TReportDrawOp polygon;
  polygon.Kind = TReportDrawKind::Polygon;
  polygon.PenWidth = 0;
  polygon.FillColor = 0x2F6EBA;
  // A negative coordinate and both ends of the 32-bit range must survive unchanged. The smallest
  // value is written as a subtraction because 2147483648 itself does not fit a 32-bit int.
  polygon.Points = {{1000, 2000}, {-3, 4000}, {2147483647, -2147483647 - 1}};
  TReportDrawOp text;
  text.Text = "after";
  // The text after the polygon shows that reading goes on at the right byte once the corners are
  // read.
  page.Ops = {polygon, text};
  const std::string bytes = WriteReportArchive({page});
  std::vector<TReportPage> back = ReadReportArchive(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], page);
  // Every proper prefix, the empty one included, must fail with the stream error; none may pass as
  // a shorter but valid archive.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(ReadReportArchive(std::string_view(bytes).substr(0, cut)), EReportStreamError);
  }
  // A point count larger than the bytes that follow.
  const size_t pointCount = 12 + 8 + 4 + 4 + 1 + 16 + 4 + 4 + 5 + 8 + 1 + 1 + 4 + 4;
  std::string bad = bytes;
  ASSERT_EQ(bad[pointCount], 3);
  // The count is stored lowest byte first, so setting its fourth byte turns 3 into 0x10000003,
  // over 268 million points. The reader must report that as a stream error and not fail in some
  // other way.
  bad[pointCount + 3] = 0x10;
  EXPECT_THROW(ReadReportArchive(bad), EReportStreamError);
}

// fuzz/make_archive_corpus.py writes this archive from the file format by hand.
TEST(ReportArchive, APolygonWrittenFromTheFormatReadsAndWritesBackTheSame) {
  // Binary mode keeps the bytes as they are, since the test ends with a byte for byte comparison.
  // A file that cannot be opened gives an empty string, caught by the assertion below.
  std::ifstream in(std::string(NORVEX_SOURCE_DIR) + "/fuzz/corpus/archive/polygon", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  std::vector<TReportPage> pages = ReadReportArchive(bytes);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].Ops.size(), 2u);
  const TReportDrawOp& slice = pages[0].Ops[0];
  EXPECT_EQ(slice.Kind, TReportDrawKind::Polygon);
  EXPECT_EQ(slice.FillColor, 0xE0502Au);
  EXPECT_EQ(slice.PenWidth, 0);
  EXPECT_EQ(slice.Points, (std::vector<TReportPoint>{{50000, 50000}, {50000, 20000}, {80000, 50000}}));
  EXPECT_EQ(pages[0].Ops[1].Text, "Slice");
  // A writer and reader that shared the same mistake would still agree in the round trip above.
  // Comparing with bytes made independently ties both to the format, so a change of the format
  // needs the corpus file changed too.
  EXPECT_EQ(WriteReportArchive(pages), bytes);
}

}  // namespace
}  // namespace norvex
