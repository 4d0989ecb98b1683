/*
 * Turns chart settings and totals per category into text, line and polygon ops for a given box in
 * micrometres. Settings are read from a report object and validated; data rows are added up per
 * category, with those beyond the limit gathered in a rest category. Drawing first takes the title
 * and the legend off the frame and then gives what is left to the pie or to the axis plot. Colours
 * are tied to position alone, so the legend entries must stand in the same order as the slices or
 * series they name.
 */
#include "platform/report/render/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/report/report_errors.h"

namespace norvex {

namespace {

constexpr uint32_t ChartColors[] = {0x2F6EBA, 0xE0502A, 0x3FA34D, 0xF2B134, 0x8E5EA2,
                                    0x2AA7B8, 0xC8406E, 0x7A7A7A, 0x9BBB3C, 0x8C5A2B};

constexpr int32_t Gap = 1000;         // between the parts of a chart, µm
constexpr int32_t AxisPen = 200;      // axes and ticks
constexpr int32_t LineHalfWidth = 250;  // the lines of a line chart are 0.5 mm wide
constexpr int32_t MarkerHalf = 750;   // and mark each category with a square of 1.5 mm
constexpr double MaxArcStep = std::numbers::pi / 90;  // 2 degrees between the points of a slice's arc

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// Other kinds of value give empty text, which the callers treat as a default, a missing name or an
// unknown one.
std::string ListText(const TReportValue& v) {
  return v.Kind == TReportValueKind::String || v.Kind == TReportValueKind::Identifier ? v.Text : std::string();
}

// A negative size becomes 0, so text squeezed out of a narrow chart gets an empty box rather than
// an inverted one.
TReportDrawOp TextOp(const std::string& text, const TReportFont& font, int32_t left, int32_t top, int32_t width,
                     int32_t height, TReportAlignment alignment) {
  TReportDrawOp op;
  op.Kind = TReportDrawKind::Text;
  op.Text = text;
  op.Font = font;
  op.Alignment = alignment;
  op.Left = left;
  op.Top = top;
  op.Width = std::max(width, 0);
  op.Height = std::max(height, 0);
  return op;
}

// Width and height are the offsets from start to end, so a vertical line has width 0.
TReportDrawOp LineOp(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  TReportDrawOp op;
  op.Kind = TReportDrawKind::Line;
  op.Left = x0;
  op.Top = y0;
  op.Width = x1 - x0;
  op.Height = y1 - y0;
  op.PenWidth = AxisPen;
  return op;
}

// A filled polygon without an outline; its box is the corners' bounding box.
TReportDrawOp PolygonOp(std::vector<TReportPoint> points, uint32_t color) {
  TReportDrawOp op;
  op.Kind = TReportDrawKind::Polygon;
  op.PenWidth = 0;
  op.FillColor = color;
  // Needs at least one point, because the box starts from the first. The loop must run before the
  // points are moved into the op.
  int32_t minX = points.front().X, maxX = minX, minY = points.front().Y, maxY = minY;
  for (const TReportPoint& p : points) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  op.Left = minX;
  op.Top = minY;
  op.Width = maxX - minX;
  op.Height = maxY - minY;
  op.Points = std::move(points);
  return op;
}

TReportDrawOp BoxOp(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
  return PolygonOp({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, color);
}

// A value as an axis label, with as many decimals as the step needs.
std::string AxisLabel(double value, double step) {
  // Step 0.05 gives 1.3, rounded up to 2 decimals. For step 0.1 the small subtraction keeps a
  // rounding error in the logarithm from making 2 decimals out of 1.
  int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  if (std::fabs(value) < step / 2) value = 0;  // no "-0"
  // Room for the 309 digits of the largest double with sign, point and 20 decimals.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 20), value);
  return text;
}

// NaN and infinity count as 0, so that one such value cannot spoil the totals or the coordinates.
double Finite(double v) { return std::isfinite(v) ? v : 0; }

// The area left for the plot after the title and the legend, and what was drawn for them.
struct TFrame {
  int32_t X0, Y0, X1, Y1;
  std::vector<TReportDrawOp> Ops;
  // Less than 2 mm either way is too little to draw in. Asked before the title and legend are
  // placed and again afterwards, since both shrink the frame.
  bool Empty() const { return X1 - X0 < 2 * Gap || Y1 - Y0 < 2 * Gap; }
};

// Starts from the box less a margin. The title moves the top edge down and the legend moves the
// right edge in; a box that is too small comes back without ops.
TFrame TitleAndLegend(const TReportChartSettings& s, const std::vector<std::string>& entries, int32_t left,
                      int32_t top, int32_t width, int32_t height, const TReportFont& font) {
  TFrame f{left + Gap, top + Gap, left + width - Gap, top + height - Gap, {}};
  if (f.Empty()) return f;
  if (!s.Title.empty()) {
    TReportFont titleFont = font;
    titleFont.Bold = true;
    int32_t h = TReportTextMeasure::LineHeight(titleFont);
    f.Ops.push_back(TextOp(s.Title, titleFont, f.X0, f.Y0, f.X1 - f.X0, h, TReportAlignment::Center));
    f.Y0 += h + Gap;
  }
  if (s.ShowLegend && !entries.empty()) {
    const int32_t lineHeight = TReportTextMeasure::LineHeight(font);
    const int32_t swatch = lineHeight * 7 / 10;
    int32_t textWidth = 0;
    for (const std::string& e : entries) textWidth = std::max(textWidth, TReportTextMeasure::TextWidth(font, e));
    // A legend takes at most two fifths of the chart's width; longer names are cut.
    textWidth = std::min(textWidth, (f.X1 - f.X0) * 2 / 5);
    // Laid out from the right edge inwards: with X1 at 100000, a swatch of 2800 and text of 20000,
    // the legend starts at 76200 and the plot ends at 74200.
    const int32_t legendLeft = f.X1 - swatch - Gap - textWidth;
    int32_t y = f.Y0;
    // Entries that no longer fit the height are left out, though their names still counted for the
    // width.
    for (size_t i = 0; i < entries.size() && y + lineHeight <= f.Y1; ++i) {
      int32_t swatchTop = y + (lineHeight - swatch) / 2;
      f.Ops.push_back(BoxOp(legendLeft, swatchTop, legendLeft + swatch, swatchTop + swatch, ReportChartColor(i)));
      f.Ops.push_back(TextOp(entries[i], font, legendLeft + swatch + Gap, y, textWidth, lineHeight,
                             TReportAlignment::Left));
      y += lineHeight + Gap / 2;
    }
    f.X1 = legendLeft - 2 * Gap;
  }
  return f;
}

// Uses the first value of each category, and positive values only. Nothing is drawn when none is
// positive or when the total overflows to infinity.
void DrawPie(const std::vector<TReportChartData::TCategory>& categories, TFrame& f) {
  double total = 0;
  for (const auto& c : categories) {
    double v = Finite(c.Values.empty() ? 0 : c.Values[0]);
    if (v > 0) total += v;
  }
  if (!(total > 0) || !std::isfinite(total)) return;
  const double cx = (f.X0 + f.X1) / 2.0, cy = (f.Y0 + f.Y1) / 2.0;
  const double r = std::min(f.X1 - f.X0, f.Y1 - f.Y0) / 2.0;
  // Angles run clockwise from twelve o'clock; the page's y grows downwards.
  auto at = [&](double angle) { return TReportPoint{Round(cx + r * std::sin(angle)), Round(cy - r * std::cos(angle))}; };
  double start = 0;
  for (size_t i = 0; i < categories.size(); ++i) {
    double v = Finite(categories[i].Values.empty() ? 0 : categories[i].Values[0]);
    // A skipped category draws no slice, but the index still moves on, so the later slices keep
    // the colours of their legend entries.
    if (!(v > 0)) continue;
    double sweep = 2 * std::numbers::pi * v / total;
    // An eighth of the pie sweeps 45 degrees, which gives 23 steps: 24 points on the arc plus the
    // centre. A tiny slice still gets one step.
    int steps = std::max(1, static_cast<int>(std::ceil(sweep / MaxArcStep)));
    std::vector<TReportPoint> points = {{Round(cx), Round(cy)}};
    for (int k = 0; k <= steps; ++k) points.push_back(at(start + sweep * k / steps));
    f.Ops.push_back(PolygonOp(std::move(points), ReportChartColor(i)));
    start += sweep;
  }
}

// Bars and lines share the axis, ticks and category names; only the marks at the end differ.
// Returns early, with less or nothing drawn, when height or width runs out.
void DrawBarsOrLines(const TReportChartSettings& s, const std::vector<TReportChartData::TCategory>& categories,
                     const TReportFont& font, TFrame& f) {
  const int32_t lineHeight = TReportTextMeasure::LineHeight(font);
  // The category names take the bottom line; the value labels stand half a line above and below their ticks.
  const int32_t namesTop = f.Y1 - lineHeight;
  const int32_t plotBottom = namesTop - Gap / 2;
  const int32_t plotTop = f.Y0 + lineHeight / 2;
  if (plotBottom - plotTop < 2 * Gap) return;

  // Starting both at 0 keeps the base line on the axis even when the values all lie on one side of
  // it.
  double low = 0, high = 0;
  for (const auto& c : categories) {
    for (double v : c.Values) {
      low = std::min(low, Finite(v));
      high = std::max(high, Finite(v));
    }
  }
  // Equal only when both are 0, as with no categories or nothing but zeros; the axis then runs
  // from 0 to 1 instead of having no height.
  if (high == low) high = low + 1;
  // Each step gets at least two line heights where possible, so that labels do not collide: a plot
  // of 50000 with lines of 4000 allows 6 steps.
  const int maxSteps = std::clamp((plotBottom - plotTop) / (2 * lineHeight), 1, 10);
  const double step = ReportChartNiceStep(high - low, maxSteps);
  // Ticks are whole multiples of the step. Values from 0 to 37 with step 10 give ticks 0 to 4 and
  // an axis up to 40. The small offsets keep a value lying on a tick from adding another through
  // rounding.
  const double firstTick = std::floor(low / step + 1e-9), lastTick = std::ceil(high / step - 1e-9);
  const double axisLow = firstTick * step, axisHigh = std::max(lastTick, firstTick + 1) * step;
  // Maps the axis' low end to the plot's bottom and its high end to the top, as y grows downwards.
  // The axis is at least one step high, so the divisor is not 0.
  auto y = [&](double v) {
    return Round(plotBottom - (Finite(v) - axisLow) / (axisHigh - axisLow) * (plotBottom - plotTop));
  };

  std::vector<std::string> labels;
  int32_t labelWidth = 0;
  // Counts tick numbers rather than adding up the step, so errors do not build up; the extra half
  // makes sure the last tick is included.
  for (double t = firstTick; t <= lastTick + 0.5; t += 1) {
    labels.push_back(AxisLabel(t * step, step));
    labelWidth = std::max(labelWidth, TReportTextMeasure::TextWidth(font, labels.back()));
  }
  labelWidth = std::min(labelWidth, (f.X1 - f.X0) / 3);
  const int32_t axisX = f.X0 + labelWidth + Gap;
  if (f.X1 - axisX < 2 * Gap) return;

  // Axes and ticks first: the bars then cover the base line's upper half and reach the base exactly.
  f.Ops.push_back(LineOp(axisX, plotTop, axisX, plotBottom));
  // Stands at the value 0, not at the bottom of the plot, so negative bars hang below it.
  f.Ops.push_back(LineOp(axisX, y(0), f.X1, y(0)));
  for (size_t k = 0; k < labels.size(); ++k) {
    int32_t ty = y((firstTick + static_cast<double>(k)) * step);
    f.Ops.push_back(LineOp(axisX - Gap / 2, ty, axisX, ty));
    f.Ops.push_back(TextOp(labels[k], font, f.X0, ty - lineHeight / 2, labelWidth, lineHeight,
                           TReportAlignment::Right));
  }
  // Without data the empty axes stay; going on would divide by zero categories.
  if (categories.empty()) return;

  const double slot = static_cast<double>(f.X1 - axisX) / static_cast<double>(categories.size());
  const size_t series = s.Series.size();
  for (size_t i = 0; i < categories.size(); ++i) {
    const double slotLeft = axisX + slot * static_cast<double>(i);
    f.Ops.push_back(TextOp(categories[i].Name, font, Round(slotLeft), namesTop, Round(slot), lineHeight,
                           TReportAlignment::Center));
    if (s.Kind != TReportChartKind::Bar) continue;
    // Bars fill 70% of the slot: with a slot of 10000 and two series each bar is 3500 wide and the
    // first starts 1500 in.
    const double group = slot * 0.7, bar = group / static_cast<double>(series);
    for (size_t j = 0; j < series && j < categories[i].Values.size(); ++j) {
      const double barLeft = slotLeft + (slot - group) / 2 + bar * static_cast<double>(j);
      int32_t base = y(0), end = y(categories[i].Values[j]);
      // A zero, or a value too small to differ from the base after rounding, gets no bar.
      if (base == end) continue;
      f.Ops.push_back(BoxOp(Round(barLeft), std::min(base, end), Round(barLeft + bar), std::max(base, end),
                            ReportChartColor(j)));
    }
  }
  if (s.Kind != TReportChartKind::Line) return;
  for (size_t j = 0; j < series; ++j) {
    std::vector<TReportPoint> points;
    for (size_t i = 0; i < categories.size(); ++i) {
      // A missing value counts as 0 here so that the line stays unbroken, whereas a bar is simply
      // left out.
      double v = j < categories[i].Values.size() ? categories[i].Values[j] : 0;
      points.push_back({Round(axisX + slot * (static_cast<double>(i) + 0.5)), y(v)});
    }
    // Each stretch of the line is a thin band between two points, then a square marks every point.
    for (size_t i = 1; i < points.size(); ++i) {
      const double dx = points[i].X - points[i - 1].X, dy = points[i].Y - points[i - 1].Y;
      const double length = std::hypot(dx, dy);
      // Points that coincide have no direction, and the division below would be by 0.
      if (length < 1) continue;
      // The stretch's normal, scaled to half the line's width: a level stretch gives 0 and 250, so
      // the band reaches 250 to either side.
      const int32_t nx = Round(-dy / length * LineHalfWidth), ny = Round(dx / length * LineHalfWidth);
      f.Ops.push_back(PolygonOp({{points[i - 1].X + nx, points[i - 1].Y + ny},
                                 {points[i].X + nx, points[i].Y + ny},
                                 {points[i].X - nx, points[i].Y - ny},
                                 {points[i - 1].X - nx, points[i - 1].Y - ny}},
                                ReportChartColor(j)));
    }
    for (const TReportPoint& p : points) {
      f.Ops.push_back(BoxOp(p.X - MarkerHalf, p.Y - MarkerHalf, p.X + MarkerHalf, p.Y + MarkerHalf,
                            ReportChartColor(j)));
    }
  }
}

}  // namespace

// Raises EReportError, led by the chart's name, at the first problem found. Settings that are
// returned have a category field and at least one series but no more than ReportChartMaxSeries.
TReportChartSettings TReportChartSettings::FromObject(const TReportObject& chart) {
  TReportChartSettings s;
  auto text = [&](const char* name) {
    const TReportValue* v = chart.Value(name);
    return v != nullptr ? ListText(*v) : std::string();
  };
  auto fail = [&](const std::string& what) { throw EReportError(chart.Name + ": " + what); };

  std::string kind = text("ChartType");
  if (kind.empty() || ReportSameName(kind, "ctBar")) s.Kind = TReportChartKind::Bar;
  else if (ReportSameName(kind, "ctLine")) s.Kind = TReportChartKind::Line;
  else if (ReportSameName(kind, "ctPie")) s.Kind = TReportChartKind::Pie;
  else fail("unknown chart type " + kind);

  s.CategoryField = text("CategoryField");
  if (s.CategoryField.empty()) fail("the chart has no category field");
  const TReportValue* fields = chart.Value("ValueFields");
  const TReportValue* calcs = chart.Value("CalcTypes");
  if (fields != nullptr) {
    for (const TReportValue& f : fields->Items) {
      TReportChartSeries series;
      series.Field = ListText(f);
      if (series.Field.empty()) fail("a value field of the chart has no name");
      s.Series.push_back(series);
    }
  }
  if (s.Series.empty()) fail("the chart has no value field");
  if (s.Series.size() > ReportChartMaxSeries) fail("a chart shows at most 8 value fields");
  // Calc types belong to value fields by position. There may be fewer of them: with three fields
  // and a single dcCount, the first field counts and the others keep their default.
  if (calcs != nullptr) {
    if (calcs->Items.size() > s.Series.size()) fail("the chart has more calc types than value fields");
    for (size_t i = 0; i < calcs->Items.size(); ++i) {
      std::string calc = ListText(calcs->Items[i]);
      if (ReportSameName(calc, "dcCount")) s.Series[i].Calc = TReportChartCalc::Count;
      else if (!ReportSameName(calc, "dcSum")) fail("unknown calc type " + calc);
    }
  }
  s.Title = text("Title");
  const TReportValue* legend = chart.Value("ShowLegend");
  // Only a boolean false hides the legend; a missing or non-boolean value shows it.
  s.ShowLegend = legend == nullptr || !legend->IsBoolean() || legend->AsBoolean();
  return s;
}

// Starts over after the tenth colour, so index 10 looks like index 0.
uint32_t ReportChartColor(size_t index) { return ChartColors[index % std::size(ChartColors)]; }

// Finds the smallest of 1, 2, 5 or 10 times a power of ten that covers the span in maxSteps steps.
// Span 230 in 10 steps: raw is 23, power 10; steps of 10 and 20 need too many, so the answer is
// 50. A span that is zero, negative or not finite gives 1.
double ReportChartNiceStep(double span, int maxSteps) {
  if (!(span > 0) || !std::isfinite(span)) return 1;
  maxSteps = std::max(maxSteps, 1);
  const double raw = span / maxSteps;
  // The power of ten at or just below raw; log10 may land a hair off for exact powers.
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  if (power * 10 <= raw * (1 + 1e-12)) power *= 10;
  if (power > raw * (1 + 1e-12)) power /= 10;
  for (double multiple : {1.0, 2.0, 5.0}) {
    if (span / (multiple * power) <= maxSteps * (1 + 1e-9)) return multiple * power;
  }
  return 10 * power;
}

TReportChartData::TReportChartData(std::vector<TReportChartCalc> calcs) : FCalcs(std::move(calcs)) {
  FRest.Name = SReportChartOther;
  FRest.Values.assign(FCalcs.size(), 0);
}

// Needs one total per calc in the category. Nulls are skipped by both calcs; a count takes any
// other value, a sum only numbers. The values 3, null and "x" count 2 and sum to 3.
void TReportChartData::AddTo(TCategory& category, const std::vector<TReportVariant>& values) const {
  for (size_t i = 0; i < FCalcs.size() && i < values.size(); ++i) {
    const TReportVariant& v = values[i];
    if (v.IsNull()) continue;
    if (FCalcs[i] == TReportChartCalc::Count) category.Values[i] += 1;
    else if (v.IsNumber()) category.Values[i] += v.AsDouble();
  }
}

// Names keep the order in which they first appear, and the index holds their positions, which stay
// valid because rows are only added at the end.
void TReportChartData::Add(const std::string& category, const std::vector<TReportVariant>& values) {
  auto it = FIndex.find(category);
  if (it != FIndex.end()) {
    AddTo(FNamed[it->second], values);
    return;
  }
  if (FNamed.size() < ReportChartMaxCategories) {
    FIndex.emplace(category, FNamed.size());
    FNamed.push_back({category, std::vector<double>(FCalcs.size(), 0)});
    AddTo(FNamed.back(), values);
    return;
  }
  // Only a new name beyond the limit gets here; names already known go on adding to their own
  // totals.
  FHasRest = true;
  AddTo(FRest, values);
}

// Once there is a rest, the last named category is folded into it, so the result stays within the
// limit. With a limit of 3 and categories A to D, it is A, B and a rest of C plus D. This works on
// copies, so more rows can be added afterwards.
std::vector<TReportChartData::TCategory> TReportChartData::Categories() const {
  if (!FHasRest) return FNamed;
  std::vector<TCategory> shown(FNamed.begin(), FNamed.end() - 1);
  TCategory other = FRest;
  for (size_t i = 0; i < other.Values.size(); ++i) other.Values[i] += FNamed.back().Values[i];
  shown.push_back(std::move(other));
  return shown;
}

// A pie's legend names the categories and any other chart's the series, matching the index each
// drawing function colours by. The title and legend remain even when no room is left for the plot.
std::vector<TReportDrawOp> DrawReportChart(const TReportChartSettings& settings,
                                           const std::vector<TReportChartData::TCategory>& categories,
                                           int32_t left, int32_t top, int32_t width, int32_t height,
                                           const TReportFont& font) {
  std::vector<std::string> entries;
  if (settings.Kind == TReportChartKind::Pie) {
    for (const auto& c : categories) entries.push_back(c.Name);
  } else {
    for (const auto& series : settings.Series) entries.push_back(series.Field);
  }
  TFrame frame = TitleAndLegend(settings, entries, left, top, width, height, font);
  if (!frame.Empty()) {
    if (settings.Kind == TReportChartKind::Pie) DrawPie(categories, frame);
    else DrawBarsOrLines(settings, categories, font, frame);
  }
  // Ops is a member of the local frame, so it would be copied without the move.
  return std::move(frame.Ops);
}

}  // namespace norvex
