#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/report/language_value.h"
#include "platform/report/render/page_model.h"
#include "platform/report/template_model.h"

namespace norvex {

// A chart in a report (class TDBChart): the values of up to eight fields, each summed or counted per value of a
// category field, drawn as bars, lines or the slices of a pie. The chart is drawn with the page model's own
// operations (texts, lines, rectangles and polygons), so the screen, the printer, the PDF file and the archive
// all show the same picture.
//
// Template properties (beside the placement of every component):
//   ChartType      ctBar, ctLine or ctPie
//   CategoryField  the field whose values name the categories
//   ValueFields    a list of 1 to 8 field names, one series each
//   CalcTypes      a list of dcSum or dcCount per value field, in the same order; dcSum where it is missing
//   Title          drawn above the chart when not empty
//   ShowLegend     the series (bars, lines) or the categories (pie) with their colours, right of the chart
// A pie shows its first value field.

enum class TReportChartKind : uint8_t { Bar, Line, Pie };
enum class TReportChartCalc : uint8_t { Sum, Count };

inline constexpr size_t ReportChartMaxSeries = 8;
// Categories past this many are not drawn one by one: the last place shows them all together as "Other".
inline constexpr size_t ReportChartMaxCategories = 50;
inline constexpr const char* SReportChartOther = "Other";

struct TReportChartSeries {
  std::string Field;
  TReportChartCalc Calc = TReportChartCalc::Sum;
};

struct TReportChartSettings {
  TReportChartKind Kind = TReportChartKind::Bar;
  std::string CategoryField;
  std::vector<TReportChartSeries> Series;
  std::string Title;
  bool ShowLegend = true;

  // Reads a TDBChart object; EReportError (with the chart's name) for an unknown chart or calc type, a missing
  // category field, no value field or more than eight.
  static TReportChartSettings FromObject(const TReportObject& chart);
};

// The fixed colours (0xRRGGBB) of series and of pie slices, by index, taken round when there are more.
uint32_t ReportChartColor(size_t index);

// The smallest step of 1, 2 or 5 times a power of ten that cuts span into at most maxSteps steps; 1 for a span
// that is not a positive finite number.
double ReportChartNiceStep(double span, int maxSteps);

// The totals of a chart per category, in the order the categories first appear. A sum adds the numbers among
// a field's values, a count the values that are not Null.
class TReportChartData {
 public:
  struct TCategory {
    std::string Name;
    std::vector<double> Values;  // one per series
  };

  explicit TReportChartData(std::vector<TReportChartCalc> calcs);

  // One record: its category's text and the value of each series' field, in the order of the series.
  void Add(const std::string& category, const std::vector<TReportVariant>& values);

  // What the chart draws: every category when there are at most ReportChartMaxCategories, otherwise the first
  // ones and, in the last place, "Other" with the totals of all the rest.
  std::vector<TCategory> Categories() const;

 private:
  void AddTo(TCategory& category, const std::vector<TReportVariant>& values) const;

  std::vector<TReportChartCalc> FCalcs;
  std::vector<TCategory> FNamed;  // at most ReportChartMaxCategories
  std::unordered_map<std::string, size_t> FIndex;
  TCategory FRest;  // the categories that came after FNamed was full
  bool FHasRest = false;
};

// Lays a chart out in its box (µm on the page) as draw operations: the title, the legend, and for bars and
// lines a value axis with steps of ReportChartNiceStep and the category names below the plot; for a pie the
// slices clockwise from twelve o'clock. font is used for every text, the title in bold. Nothing is drawn where
// the box leaves no room.
std::vector<TReportDrawOp> DrawReportChart(const TReportChartSettings& settings,
                                           const std::vector<TReportChartData::TCategory>& categories,
                                           int32_t left, int32_t top, int32_t width, int32_t height,
                                           const TReportFont& font);

}  // namespace norvex
