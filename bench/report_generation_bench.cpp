// Report generation over 5,000 rows in memory, grouped by store with totals: laying the pages out, writing them
// as an archive and reading it back, and exporting them as a PDF file. Each benchmark stops with an error when
// its answer differs from one worked out without the report platform (the page count of the band heights, the
// grand total of the rows, the pages read back).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/report/pipeline.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/report_engine.h"

namespace {

using namespace norvex;

// Both the template's bands and the page count worked out in TShared use these heights, so
// changing one here moves the report and the expected answer together. They are in µm, like the
// margins in that count.
constexpr int kRows = 5000;
constexpr int32_t kDetail = 4233, kGroup = 5080, kSummary = 5080;

// Fonts need a GUI application; the offscreen platform needs no display.
void EnsureApplication() {
  // QGuiApplication keeps references to argc and argv, so they are static and stay valid as long
  // as the application does.
  static int argc = 1;
  static char name[] = "report_generation_bench";
  static char* argv[] = {name, nullptr};
  // The static initialiser runs once, so repeated calls are harmless. The application is never
  // deleted, which keeps it out of the destruction of statics at exit.
  static QGuiApplication* app = [] {
    // Qt reads this variable while the application is constructed, so it has to be set first. The
    // last argument 1 overrides a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

struct TShared {
  TShared() : Pipeline("plBench", {{"Store", TReportVariant::String}, {"Amount", TReportVariant::Double}}) {
    EnsureApplication();
    // The first 2,500 rows are North and the rest South, so each store is one unbroken run and the
    // group on Store breaks just once between rows.
    for (int i = 0; i < kRows; ++i) {
      // Quarters are exact in a double, so the sum carries no rounding error whatever the order of
      // addition. Row 100 gives 3 * 0.25 = 0.75, and all rows together 59708.5.
      double amount = (i % 97) * 0.25;
      Pipeline.AddRow({std::string(i < kRows / 2 ? "North" : "South"), amount});
      Total += amount;
    }
    PublishReportPipeline(Pipeline);
    using V = TReportValue;
    TReportObject& root = Template.Root();
    // The template finds its data by this name, so it must equal the one given to Pipeline's
    // constructor.
    root.SetValue("DataPipelineName", V::Str("plBench"));
    TReportObject& group = root.AddChild("TGroup", "grpStore");
    group.SetValue("BreakName", V::Str("Store"));
    group.AddChild("TGroupHeaderBand", "gh").SetValue("Height", V::Int(kGroup));
    group.FindObject("gh")->AddChild("TDBText", "txtStore").SetValue("DataField", V::Str("Store"));
    TReportObject& detail = root.AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(kDetail));
    detail.AddChild("TDBText", "txtStore2").SetValue("DataField", V::Str("Store"));
    TReportObject& amount = detail.AddChild("TDBText", "txtAmount");
    amount.SetValue("DataField", V::Str("Amount"));
    amount.SetValue("Left", V::Int(50800));
    amount.SetValue("DisplayFormat", V::Str("0.00"));
    TReportObject& summary = root.AddChild("TSummaryBand", "Summary");
    summary.SetValue("Height", V::Int(kSummary));
    // BM_ReportGenerate takes the last operation of the last page for this total, so an object
    // drawn after it would break that check.
    TReportObject& total = summary.AddChild("TDBCalc", "calcTotal");
    total.SetValue("DataField", V::Str("Amount"));
    total.SetValue("DisplayFormat", V::Str("0.00"));
    char text[64];
    // Two decimals match the DisplayFormat "0.00" of calcTotal, because the check compares text:
    // 59708.5 becomes "59708.50".
    std::snprintf(text, sizeof text, "%.2f", Total);
    TotalText = text;
    // Pages by the band heights: Letter less 6350 µm margins, no header or footer.
    const int32_t top = 6350, bottom = 279401 - 6350;
    int32_t y = top;
    auto place = [&](int32_t h) {
      // A band that would cross the bottom starts a new page. With 266,701 µm usable, a page takes
      // 63 detail bands (266,679), or 61 below a group header at its top. The test y > top keeps a
      // band taller than a page from leaving an empty page before it.
      if (y + h > bottom && y > top) {
        ++Pages;
        y = top;
      }
      y += h;
    };
    place(kGroup);
    for (int i = 0; i < kRows; ++i) {
      // The South header comes before row 2,500, on page 40 below the last 45 North rows. The
      // whole count comes to 80 pages.
      if (i == kRows / 2) place(kGroup);
      place(kDetail);
    }
    place(kSummary);
  }
  TMemoryPipeline Pipeline;
  TReportTemplate Template;
  double Total = 0;
  std::string TotalText;
  // Starts at 1 because the first page is open before a band is placed; place() only counts the
  // page changes.
  size_t Pages = 1;
};

// Built on the first call. The benchmarks call it before their timed loops, so the set-up is not
// measured.
TShared& Shared() {
  static TShared shared;
  return shared;
}

// Lays the whole report out with a fresh engine and passes Print's result out through ok. The
// pages are returned by value because the engine ends with this call.
std::vector<TReportPage> Generate(TShared& shared, bool& ok) {
  TReportEngine engine;
  engine.SetTemplate(shared.Template);
  engine.SetCachePages(true);
  ok = engine.Print();
  return engine.Pages();
}

void BM_ReportGenerate(benchmark::State& state) {
  TShared& shared = Shared();
  std::vector<TReportPage> pages;
  bool ok = false;
  for (auto _ : state) {
    pages = Generate(shared, ok);
    benchmark::DoNotOptimize(pages.data());
  }
  // Only the last iteration's pages are checked. The page count is compared before back() is
  // called, and as Pages is at least 1, an empty result stops there.
  if (!ok || pages.size() != shared.Pages || pages.back().Ops.back().Text != shared.TotalText) {
    state.SkipWithError("the pages differ from the band heights or the rows' total");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_ReportGenerate)->Unit(benchmark::kMillisecond);

void BM_ReportArchiveRoundTrip(benchmark::State& state) {
  TShared& shared = Shared();
  bool ok = false;
  // The layout is done once outside the loop, so the time covers only writing the archive and
  // reading it back.
  std::vector<TReportPage> pages = Generate(shared, ok);
  std::vector<TReportPage> back;
  for (auto _ : state) {
    back = ReadReportArchive(WriteReportArchive(pages));
    benchmark::DoNotOptimize(back.data());
  }
  if (!ok || back != pages) state.SkipWithError("the archive read back differs from the pages written");
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_ReportArchiveRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ReportPdf(benchmark::State& state) {
  TShared& shared = Shared();
  bool ok = false;
  std::vector<TReportPage> pages = Generate(shared, ok);
  std::string file = (std::filesystem::temp_directory_path() / "report_generation_bench.pdf").string();
  bool written = false;
  for (auto _ : state) written = WriteReportPdf(file, pages, "Report");
  // file_size throws for a missing file, so exists is asked first and a failed export ends as size
  // 0.
  uintmax_t size = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
  // Removed before the check, so the file does not stay behind when the benchmark reports an
  // error.
  std::filesystem::remove(file);
  if (!ok || !written || size == 0) state.SkipWithError("no PDF file was written");
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReportPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
