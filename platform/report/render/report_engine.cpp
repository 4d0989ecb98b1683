/*
 * Turns a report template and the rows of its data pipeline into pages of draw operations, then
 * sends the pages to a PDF file, an archive or a printer, or leaves them for the screen. Print
 * chooses the data and compiles the report's code, then a generator walks the rows, closing and
 * opening groups, placing bands and breaking pages. Each band's components become operations at
 * absolute positions in µm on the current page. Events go to the report's code and the program's
 * handler at each step, and a cancel is noticed when a page is finished. The pages live in the
 * engine, and the device step runs only after a complete generation.
 */
#include "platform/report/render/report_engine.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <unordered_map>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/os_system.h"
#include "platform/base/code_page.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/dataset/params.h"
#include "platform/qt/dialogs.h"
#include "platform/report/language_eval.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/chart.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/report_code_events.h"
#include "platform/report/render/report_picture.h"
#include "platform/report/report_code.h"
#include "platform/report/report_errors.h"

namespace norvex {

namespace {

using V = TReportValue;

// Accepts identifiers as well as strings, because choices such as taCenter are kept as
// identifiers. A property that is missing or of another kind gives the default.
std::string StrValue(const TReportObject& o, const char* name, const std::string& otherwise = {}) {
  const TReportValue* v = o.Value(name);
  return v != nullptr && (v->Kind == TReportValueKind::String || v->Kind == TReportValueKind::Identifier)
             ? v->Text
             : otherwise;
}

// A fractional value is rounded to the nearest whole number, so 2.6 counts as 3. Kinds other than
// numbers give the default and raise no error.
int64_t IntValue(const TReportObject& o, const char* name, int64_t otherwise = 0) {
  const TReportValue* v = o.Value(name);
  if (v == nullptr) return otherwise;
  if (v->Kind == TReportValueKind::Integer) return v->Integer;
  if (v->Kind == TReportValueKind::Double) return std::llround(v->Double);
  return otherwise;
}

double FloatValue(const TReportObject& o, const char* name, double otherwise) {
  const TReportValue* v = o.Value(name);
  if (v == nullptr) return otherwise;
  if (v->Kind == TReportValueKind::Double) return v->Double;
  if (v->Kind == TReportValueKind::Integer) return static_cast<double>(v->Integer);
  return otherwise;
}

bool BoolValue(const TReportObject& o, const char* name, bool otherwise) {
  const TReportValue* v = o.Value(name);
  return v != nullptr && v->IsBoolean() ? v->AsBoolean() : otherwise;
}

// Looks for an item in a set property such as Font.Style; a missing property counts as an empty
// set.
bool SetHas(const TReportObject& o, const char* name, const char* item) {
  const TReportValue* v = o.Value(name);
  if (v == nullptr) return false;
  for (const TReportValue& i : v->Items) {
    if (ReportSameName(i.Text, item)) return true;
  }
  return false;
}

bool IsClass(const TReportObject& o, const char* name) { return ReportSameName(o.ClassName, name); }

// Positions come as µm; a value outside what a page can hold is refused rather than overflowed.
int32_t Measure(int64_t value, const TReportObject& o, const char* what) {
  if (value < -10'000'000 || value > 10'000'000) {
    throw EReportError(o.Name + ": " + what + " " + std::to_string(value) + " is out of range");
  }
  return static_cast<int32_t>(value);
}

TReportFont FontOf(const TReportObject& o) {
  TReportFont f;
  f.Name = StrValue(o, "Font.Name", "Arial");
  f.Size = FloatValue(o, "Font.Size", 10);
  // Written as a negated range so that a size that is not a number fails it too and falls back to
  // 10.
  if (!(f.Size > 0 && f.Size < 1000)) f.Size = 10;
  f.Bold = SetHas(o, "Font.Style", "fsBold");
  f.Italic = SetHas(o, "Font.Style", "fsItalic");
  f.Underline = SetHas(o, "Font.Style", "fsUnderline");
  // The mask keeps the three colour bytes and drops whatever a template stores above them.
  f.Color = static_cast<uint32_t>(IntValue(o, "Font.Color", 0x000000)) & 0xFFFFFF;
  return f;
}

TReportAlignment AlignmentOf(const TReportObject& o) {
  std::string a = StrValue(o, "Alignment", "taLeftJustify");
  if (ReportSameName(a, "taRightJustify")) return TReportAlignment::Right;
  if (ReportSameName(a, "taCenter")) return TReportAlignment::Center;
  return TReportAlignment::Left;
}

// Setting bit 0x20 makes a letter lower case, so M and m are treated alike. "m/d/yyyy" is taken
// for a date format, "0.00" is not, and this decides how Shown prints a number.
bool LooksLikeDateFormat(const std::string& format) {
  for (char c : format) {
    char l = static_cast<char>(c | 0x20);
    if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 'n') return true;
  }
  return false;
}

std::string DateText(double value, const std::string& format) {
  return FormatDateTime(format, FloatToDateTime(value));
}

}  // namespace

// The values of the row last printed. Group footers print after the pipeline has moved to the first row of the
// next group, and the summary after the last row: both show the rows they close.
class TRowSnapshot : public TReportFieldSource {
 public:
  void Take(TReportPipeline& pipeline, const std::vector<std::string>& names) {
    FValues.clear();
    for (const std::string& name : names) {
      TReportVariant v;
      // A name the pipeline does not know is left out, so asking the snapshot for it fails in the
      // same way as asking the pipeline.
      if (pipeline.GetFieldValue(name, v)) FValues.push_back({name, v});
    }
  }
  bool GetFieldValue(const std::string& name, TReportVariant& value) override {
    for (const auto& [n, v] : FValues) {
      if (ReportSameName(n, name)) {
        value = v;
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<std::string, TReportVariant>> FValues;
};

// The field names a template reads: data fields, break fields and the [Field] references of expressions.
void CollectFieldNames(const TReportObject& o, std::vector<std::string>& names) {
  // Keeps each name once, compared as the report compares names, so the snapshot of a row reads no
  // field twice.
  auto add = [&](const std::string& name) {
    if (name.empty()) return;
    for (const std::string& n : names) {
      if (ReportSameName(n, name)) return;
    }
    names.push_back(name);
  };
  add(StrValue(o, "DataField"));
  add(StrValue(o, "BreakName"));
  std::string expression = StrValue(o, "Expression");
  // From "[Qty] * [Price]" this takes Qty and Price. A bracket that is never closed ends the
  // search.
  for (size_t open = expression.find('['); open != std::string::npos; open = expression.find('[', open + 1)) {
    size_t close = expression.find(']', open);
    if (close == std::string::npos) break;
    add(expression.substr(open + 1, close - open - 1));
  }
  for (const auto& child : o.Children) CollectFieldNames(*child, names);
}

// One run of the generation: the bands of the template over the rows of its pipeline.
class TReportEngine::TGenerator {
 public:
  TGenerator(TReportEngine& engine, const TReportObject& root, TReportPipeline* pipeline, TDataSet* dataSet,
             IReportEventHandler* events, TReportCode* code)
      : E(engine), Root(root), Pipeline(pipeline), DataSet(dataSet), Events(events) {
    if (code != nullptr) {
      // The code works directly on the generator's stored value. Entries of a std::map keep their
      // address when others are added, so the pointer stays good, but only for as long as this
      // generator lives.
      code->OnVariableValue = [this](const TReportObject& v) { return &Variables[&v]; };
    }
    CollectVariables(root);
    Setup = engine.PrinterSetup();
    PageBottom = Setup.PaperHeight - Setup.MarginBottom;
    for (const auto& child : root.Children) {
      const TReportObject& c = *child;
      // If a template has several bands of one of these classes, the last one is used. Groups are
      // kept in template order, and the loops below treat the first as the outermost.
      if (IsClass(c, "TTitleBand")) Title = &c;
      else if (IsClass(c, "TPageHeaderBand")) Header = &c;
      else if (IsClass(c, "TPageFooterBand")) Footer = &c;
      else if (IsClass(c, "TDetailBand")) Detail = &c;
      else if (IsClass(c, "TSummaryBand")) Summary = &c;
      else if (IsClass(c, "TGroup")) Groups.push_back({&c, GroupBand(c, "TGroupHeaderBand"),
                                                      GroupBand(c, "TGroupFooterBand"), {}});
    }
    // Read once, so that a report that takes a while shows the same date and time on each page.
    PrintDate = LocalDateTimeNow();
    CollectFieldNames(root, FieldNames);
  }

  // False when cancelled.
  bool Run() {
    if (Events) Events->ReportBeforePrint();
    bool hasRows = Pipeline != nullptr && Pipeline->HasRecords();
    if (Pipeline != nullptr && !hasRows) {
      if (E.OnNoData) E.OnNoData();
      if (SetHas(Root, "NoDataBehaviors", "ndMessageDialog")) Dialogs::ShowInformation(SReportNoData);
      if (SetHas(Root, "NoDataBehaviors", "ndBlankPage")) {
        // The blank page carries the paper's size and no operations, and still counts as a page
        // for the status and the callback.
        Page = TReportPage{};
        Page.Width = Setup.PaperWidth;
        Page.Height = Setup.PaperHeight;
        Page.PaperName = Setup.PaperName;
        ++PageNo;
        E.FPages.push_back(std::move(Page));
        E.SetStatus("Page " + std::to_string(PageNo));
        if (E.OnPageAdded) E.OnPageAdded(PageNo);
      }
      return true;
    }
    StartPage(true);
    if (Pipeline == nullptr) {
      // A report without data prints its bands once.
      RecordCalculated = false;
      if (Detail && !PlaceBand(*Detail)) return false;
      if (!RecordCalculated) CalcVariables();
    } else {
      Pipeline->First();
      bool first = true;
      while (!Pipeline->Eof()) {
        // The outermost group whose break value changed: its footers and those inside it close first.
        size_t changed = Groups.size();
        for (size_t g = 0; g < Groups.size(); ++g) {
          std::string value = BreakValue(Groups[g]);
          // Suppose the groups are store and then day. If only the day changes, changed is 1 and
          // just the day group closes and opens. If the store changes, changed is 0 and both do,
          // even when the day reads the same. On the first row all groups open and none closes.
          if (first || value != Groups[g].Last) {
            changed = std::min(changed, g);
          }
        }
        if (!first && changed < Groups.size()) {
          // The test compares before it decrements, so the body runs from the innermost group down
          // to changed and the unsigned index never wraps below zero.
          for (size_t g = Groups.size(); g-- > changed;) {
            if (!CloseGroup(g)) return false;
          }
        }
        for (size_t g = changed; g < Groups.size(); ++g) {
          Groups[g].Last = BreakValue(Groups[g]);
          if (Groups[g].HeaderBand && !PlaceBand(*Groups[g].HeaderBand)) return false;
        }
        first = false;
        // Totals and charts take the row before its detail band prints, so a total inside the band
        // includes the row, and a row whose band is hidden still counts.
        Accumulate();
        RecordCalculated = false;
        if (Detail && !PlaceBand(*Detail)) return false;
        // A missing or hidden detail band never reaches the calculation in PlaceBand. Without this
        // step such records would be lost from running totals.
        if (!RecordCalculated) CalcVariables();
        // Must come before Next: the footers that close this row's groups print in a later pass,
        // when the pipeline already stands on another row.
        Last.Take(*Pipeline, FieldNames);
        Pipeline->Next();
      }
      // The last row has no successor to trigger a break, so the groups still open are closed
      // here, innermost first.
      for (size_t g = Groups.size(); g-- > 0;) {
        if (!CloseGroup(g)) return false;
      }
    }
    {
      TClosing closing(*this, Pipeline != nullptr);
      if (Summary && !PlaceBand(*Summary)) return false;
    }
    if (!FinishPage()) return false;
    if (Events) Events->ReportAfterPrint();
    return true;
  }

 private:
  struct TGroupState {
    const TReportObject* Group;
    const TReportObject* HeaderBand;
    const TReportObject* FooterBand;
    std::string Last;
  };
  struct TCalc {
    double Sum = 0;
    int64_t Count = 0;
  };

  static const TReportObject* GroupBand(const TReportObject& group, const char* cls) {
    for (const auto& c : group.Children) {
      if (IsClass(*c, cls)) return c.get();
    }
    return nullptr;
  }

  // Break values are compared as text, so two values that read the same belong to one group. An
  // unknown break field stops the generation.
  std::string BreakValue(const TGroupState& g) {
    TReportVariant v;
    std::string field = StrValue(*g.Group, "BreakName");
    if (!Pipeline->GetFieldValue(field, v)) throw EReportError(g.Group->Name + ": no field " + field);
    return v.ToText();
  }

  bool CloseGroup(size_t g) {
    TClosing closing(*this);
    if (Groups[g].FooterBand && !PlaceBand(*Groups[g].FooterBand)) return false;
    // Reset only after the footer has been placed, since the footer is what shows these totals.
    // The reset group's name was noted when the rows were added up.
    for (auto& [component, calc] : Calcs) {
      if (ReportSameName(CalcResets[component], Groups[g].Group->Name)) calc = TCalc{};
    }
    // A chart in a group footer shows its group's records only.
    if (Groups[g].FooterBand) {
      // Dropping the state is enough: ChartState builds an empty one when the next record or
      // drawing asks for it.
      for (const auto& c : Groups[g].FooterBand->Children) Charts.erase(c.get());
    }
    for (const TReportObject* v : VariableList) {
      const std::string group = StrValue(*v, "ResetGroup");
      // A variable that resets by group but names none is cleared whenever a group closes; one
      // with a name waits for that group.
      if (ReportSameName(StrValue(*v, "ResetType"), "vrGroup") &&
          (group.empty() || ReportSameName(group, Groups[g].Group->Name))) {
        Variables[v] = TReportVariant();
      }
    }
    return true;
  }

  // Adds the current row to every total of the template.
  void Accumulate() { AccumulateIn(Root); }
  void AccumulateIn(const TReportObject& o) {
    for (const auto& child : o.Children) {
      const TReportObject& c = *child;
      if (IsClass(c, "TDBCalc")) {
        TCalc& calc = Calcs[&c];
        CalcResets[&c] = StrValue(c, "ResetGroup");
        TReportVariant v;
        Source(c)->GetFieldValue(StrValue(c, "DataField"), v);
        // Values of 5, null and a text give a count of 2 and a sum of 5: nulls are passed over,
        // and text is counted but not added.
        if (!v.IsNull()) {
          ++calc.Count;
          if (v.IsNumber()) calc.Sum += v.AsDouble();
        }
      }
      if (IsClass(c, "TDBChart")) AccumulateChart(c);
      AccumulateIn(c);
    }
  }

  // A component may name a pipeline other than the report's; it is then read at that pipeline's
  // own current row, without the snapshot. If the name is not found, the report's own source is
  // used.
  TReportFieldSource* Source(const TReportObject& c) {
    std::string name = StrValue(c, "DataPipelineName");
    if (!name.empty() && (Pipeline == nullptr || !ReportSameName(name, Pipeline->Name()))) {
      if (TReportPipeline* other = FindReportPipeline(name)) return other;
    }
    if (Pipeline == nullptr) throw EReportError(c.Name + ": no data pipeline");
    return MainSource();
  }

  TReportFieldSource* MainSource() { return Closing ? static_cast<TReportFieldSource*>(&Last) : Pipeline; }

  // While footers and the summary print, fields read the row last printed.
  class TClosing {
   public:
    // The old state is kept and put back by the destructor, so an early return on cancel or an
    // exception cannot leave fields reading the snapshot.
    explicit TClosing(TGenerator& g, bool on = true) : G(g), FWas(g.Closing) { G.Closing = on; }
    ~TClosing() { G.Closing = FWas; }

   private:
    TGenerator& G;
    bool FWas;
  };

  int32_t Height(const TReportObject& band) {
    int32_t h = Measure(IntValue(band, "Height", 0), band, "Height");
    if (h < 0) throw EReportError(band.Name + ": Height " + std::to_string(h) + " is out of range");
    return h;
  }

  // The lowest point that other bands may reach. With PageBottom at 270000 and a visible footer of
  // 10000, that is 260000; a hidden footer gives its room back to the other bands.
  int32_t FooterTop() const { return PageBottom - (Footer && Visible(*Footer) ? HeightOf(*Footer) : 0); }
  static int32_t HeightOf(const TReportObject& band) {
    // Clamps where Height throws, so the layout arithmetic gets a usable number from any stored
    // height.
    return static_cast<int32_t>(std::clamp<int64_t>(IntValue(band, "Height", 0), 0, 10'000'000));
  }
  static bool Visible(const TReportObject& o) { return BoolValue(o, "Visible", true); }

  void StartPage(bool withTitle) {
    Page = TReportPage{};
    Page.Width = Setup.PaperWidth;
    Page.Height = Setup.PaperHeight;
    Page.PaperName = Setup.PaperName;
    ++PageNo;
    // The event comes before anything is laid out, so what its handlers change already holds for
    // this page's title and header.
    if (Events) Events->PageBeforePrint(PageNo);
    Y = Setup.MarginTop;
    // Per-page variables are cleared before the new page's bands are drawn, so the first record on
    // the page adds to an empty value.
    for (const TReportObject* v : VariableList) {
      if (ReportSameName(StrValue(*v, "ResetType"), "vrPage")) Variables[v] = TReportVariant();
    }
    if (withTitle && PageNo == 1 && Title && Before(*Title)) Draw(*Title);
    if (Header && Before(*Header)) Draw(*Header);
  }

  // Closes the page with its footer; false when the generation was cancelled meanwhile.
  bool FinishPage() {
    // Before runs first because its handler may hide the footer. The footer then goes to its
    // reserved place at the bottom, however little of the page has been filled.
    if (Footer && Before(*Footer)) {
      Y = FooterTop();
      Draw(*Footer);
    }
    if (Events) Events->PageAfterPrint(PageNo);
    E.FPages.push_back(std::move(Page));
    E.SetStatus("Page " + std::to_string(PageNo));
    if (E.OnPageAdded) E.OnPageAdded(PageNo);
    // Lets the user interface run between pages, which gives a cancel its chance to set the flag
    // read next. Without an application object there are no events to process.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    return !E.FCancelled;
  }

  // The band's BeforePrint (which may hide or show it); whether it prints.
  bool Before(const TReportObject& band) {
    if (Events) Events->BandBeforePrint(band);
    return Visible(band);
  }

  bool PlaceBand(const TReportObject& band) {
    // A hidden band is no failure, so the result is true; false is kept for a cancelled
    // generation, and callers stop on it at once.
    if (!Before(band)) return true;
    int32_t h = Height(band);
    int32_t top = Setup.MarginTop;
    // A band taller than a whole page is drawn on a page of its own, clipped by the footer.
    if (Y + h > FooterTop() && Y > top + HeaderHeight()) {
      if (!FinishPage()) return false;
      StartPage(false);
    }
    // Variables of the record are computed on the page its detail band prints on.
    if (&band == Detail && !RecordCalculated) CalcVariables();
    Draw(band);
    return true;
  }

  void CollectVariables(const TReportObject& o) {
    for (const auto& child : o.Children) {
      if (IsClass(*child, "TVariable")) VariableList.push_back(child.get());
      CollectVariables(*child);
    }
  }

  // Each TVariable's OnCalc, once per record.
  void CalcVariables() {
    RecordCalculated = true;
    if (!Events) return;
    // The stored value is passed by reference and kept from record to record, which is how a
    // handler that adds to Value builds a running total.
    for (const TReportObject* v : VariableList) Events->CalcVariable(*v, Variables[v]);
  }

  // The height taken by the bands that StartPage drew; the title counts on the first page only.
  int32_t HeaderHeight() const {
    int32_t h = Header && Visible(*Header) ? HeightOf(*Header) : 0;
    if (PageNo == 1 && Title && Visible(*Title)) h += HeightOf(*Title);
    return h;
  }

  void Draw(const TReportObject& band) {
    int32_t h = Height(band);
    for (const auto& child : band.Children) {
      const TReportObject& c = *child;
      if (!Visible(c)) continue;
      if (Events) Events->ComponentBeforePrint(c);
      DrawComponent(c, Y);
    }
    // Components are placed from the band's top, so Y moves on only when all of them are drawn.
    Y += h;
    if (Events) Events->BandAfterPrint(band);
  }

  void DrawComponent(const TReportObject& c, int32_t bandTop) {
    TReportDrawOp op;
    // Left counts from the left margin and Top from the band's top. Measure limits each number to
    // ten million µm, which keeps these sums well inside 32 bits.
    op.Left = Setup.MarginLeft + Measure(IntValue(c, "Left"), c, "Left");
    op.Top = bandTop + Measure(IntValue(c, "Top"), c, "Top");
    op.Width = Measure(IntValue(c, "Width"), c, "Width");
    op.Height = Measure(IntValue(c, "Height"), c, "Height");
    if (IsClass(c, "TLine")) {
      op.Kind = TReportDrawKind::Line;
      // Weight is in points, 72 to the inch of 25400 µm. The default of 0.75 gives 264.58, rounded
      // to 265.
      op.PenWidth = static_cast<int32_t>(std::lround(FloatValue(c, "Weight", 0.75) * 25400.0 / 72.0));
      std::string pos = StrValue(c, "Position", "lpTop");
      // The line runs along one edge of its box, so the box is flattened onto that edge. With Top
      // 1000 and Height 500, a bottom line gets Top 1500 and Height 0.
      if (ReportSameName(pos, "lpBottom")) {
        op.Top += op.Height;
        op.Height = 0;
      } else if (ReportSameName(pos, "lpLeft")) {
        op.Width = 0;
      } else if (ReportSameName(pos, "lpRight")) {
        op.Left += op.Width;
        op.Width = 0;
      } else {
        op.Height = 0;
      }
      Page.Ops.push_back(op);
      return;
    }
    if (IsClass(c, "TImage") || IsClass(c, "TDBImage")) {
      op.Kind = TReportDrawKind::Picture;
      op.PictureMode = PictureModeOf(c);
      op.Picture = PictureOf(c);
      Page.Ops.push_back(op);
      return;
    }
    if (IsClass(c, "TDBChart")) {
      DrawChart(c, op);
      return;
    }
    if (IsClass(c, "TShape")) {
      op.Kind = TReportDrawKind::Rectangle;
      // Equals the width that a line of the default weight gets.
      op.PenWidth = 265;
      op.FillColor = static_cast<uint32_t>(IntValue(c, "BrushColor", 0xFFFFFF)) & 0xFFFFFF;
      Page.Ops.push_back(op);
      return;
    }
    op.Kind = TReportDrawKind::Text;
    op.Font = FontOf(c);
    op.Alignment = AlignmentOf(c);
    if (IsClass(c, "TMemo")) {
      std::string text;
      if (const TReportValue* lines = c.Value("Lines")) {
        for (size_t i = 0; i < lines->Items.size(); ++i) {
          if (i > 0) text += "\r\n";
          text += lines->Items[i].Text;
        }
      }
      // The handlers see the whole text before it is wrapped, so text they make longer or shorter
      // is fitted to the box as well.
      if (Events) Events->GetText(c, text);
      // Wrapped inside the box; lines below it are not drawn.
      int32_t lineHeight = TReportTextMeasure::LineHeight(op.Font);
      int32_t top = op.Top;
      for (const std::string& line : TReportTextMeasure::WrapText(op.Font, text, op.Width)) {
        // Only whole lines are drawn. In a box of 10000 with lines of 4000, two fit; the third
        // would end at 12000, and the loop stops there.
        if (top + lineHeight > op.Top + op.Height) break;
        TReportDrawOp lineOp = op;
        lineOp.Top = top;
        lineOp.Height = lineHeight;
        lineOp.Text = line;
        Page.Ops.push_back(lineOp);
        top += lineHeight;
      }
      return;
    }
    if (IsClass(c, "TSystemVariable")) {
      std::string type = StrValue(c, "VarType", "vtPageNo");
      // For page numbers and counts the operation stores the kind and no text, as the total is
      // unknown until the last page is made. For that reason GetText is called below only for
      // dates and times, which have their text already.
      if (ReportSameName(type, "vtPageNo")) op.Variable = TReportPageVariable::PageNo;
      else if (ReportSameName(type, "vtPageCount")) op.Variable = TReportPageVariable::PageCount;
      else if (ReportSameName(type, "vtPageNoDesc")) op.Variable = TReportPageVariable::PageNoDesc;
      else if (ReportSameName(type, "vtPrintDate")) op.Text = DateText(PrintDate, Format(c, "m/d/yyyy"));
      else op.Text = DateText(PrintDate, Format(c, "m/d/yyyy h:nn:ss AM/PM"));
      if (op.Variable == TReportPageVariable::None && Events) Events->GetText(c, op.Text);
      Page.Ops.push_back(op);
      return;
    }
    op.Text = TextOf(c);
    if (Events) Events->GetText(c, op.Text);
    Page.Ops.push_back(op);
  }

  // A template's picture is shared by every op that shows it; a field's pictures are shared by their bytes, so
  // that a picture repeated over the rows is held (and drawn into a PDF) once.
  TReportPictureBytes PictureOf(const TReportObject& c) {
    if (IsClass(c, "TImage")) {
      // The bytes are read from the template the first time only. A component without picture
      // bytes keeps an empty entry, which is reused in the same way.
      auto [it, added] = ImagePictures.try_emplace(&c);
      if (added) {
        const TReportValue* v = c.Value("Picture");
        if (v != nullptr && v->Kind == TReportValueKind::Bytes) it->second = TReportPictureBytes(v->Text);
      }
      return it->second;
    }
    TReportVariant v;
    std::string field = StrValue(c, "DataField");
    if (!Source(c)->GetFieldValue(field, v)) throw EReportError(c.Name + ": no field " + field);
    if (v.Kind() != TReportVariant::String) return {};
    const std::string& bytes = v.AsString();
    // Larger than any picture the platform keeps: drawn as an empty box, like any picture it cannot read.
    if (bytes.size() > TReportPictureLimits::MaxBytes) return {};
    // The hash only narrows the search; the bytes are compared as well, because different pictures
    // may share a hash.
    std::vector<TReportPictureBytes>& same = FieldPictures[std::hash<std::string>{}(bytes)];
    for (const TReportPictureBytes& p : same) {
      if (p.Bytes() == bytes) return p;
    }
    same.emplace_back(bytes);
    return same.back();
  }

  static TReportPictureMode PictureModeOf(const TReportObject& c) {
    std::string mode = StrValue(c, "PictureMode", "pmProportional");
    if (ReportSameName(mode, "pmStretch")) return TReportPictureMode::Stretch;
    if (ReportSameName(mode, "pmCenter")) return TReportPictureMode::Center;
    return TReportPictureMode::Proportional;
  }

  // A chart's totals are those of the records of its scope: the group's in a group footer, the report's in the
  // summary, the records so far anywhere else.
  struct TChartState {
    TReportChartSettings Settings;
    TReportChartData Data;
  };

  TChartState& ChartState(const TReportObject& c) {
    auto it = Charts.find(&c);
    // Made on first use, whether by a record or by drawing, so a chart can be drawn even when no
    // record has reached it.
    if (it == Charts.end()) {
      TReportChartSettings settings = TReportChartSettings::FromObject(c);
      std::vector<TReportChartCalc> calcs;
      for (const TReportChartSeries& series : settings.Series) calcs.push_back(series.Calc);
      it = Charts.emplace(&c, TChartState{settings, TReportChartData(calcs)}).first;
    }
    return it->second;
  }

  void AccumulateChart(const TReportObject& c) {
    TChartState& chart = ChartState(c);
    TReportFieldSource* source = Source(c);
    auto read = [&](const std::string& field) {
      TReportVariant v;
      if (!source->GetFieldValue(field, v)) throw EReportError(c.Name + ": no field " + field);
      return v;
    };
    const std::string& categoryField = chart.Settings.CategoryField;
    // The category is the text as it would be shown, so a date field is passed on as a formatted
    // date and not as a day number.
    std::string category = Shown(c, read(categoryField), IsDateField(categoryField));
    std::vector<TReportVariant> values;
    for (const TReportChartSeries& series : chart.Settings.Series) values.push_back(read(series.Field));
    chart.Data.Add(category, values);
  }

  void DrawChart(const TReportObject& c, const TReportDrawOp& box) {
    TChartState& chart = ChartState(c);
    for (TReportDrawOp& op : DrawReportChart(chart.Settings, chart.Data.Categories(), box.Left, box.Top, box.Width,
                                             box.Height, FontOf(c))) {
      Page.Ops.push_back(std::move(op));
    }
  }

  static std::string Format(const TReportObject& c, const char* otherwise) {
    std::string f = StrValue(c, "DisplayFormat");
    return f.empty() ? otherwise : f;
  }

  // Null gives an empty text. A number is shown as a date when its field is a date or its format
  // looks like one: 45352 in a date field without a format becomes 3/1/2024. Other numbers follow
  // their format if there is one, and the rest is plain text.
  std::string Shown(const TReportObject& c, const TReportVariant& v, bool isDate) {
    if (v.IsNull()) return {};
    std::string format = StrValue(c, "DisplayFormat");
    if (v.IsNumber() && (isDate || (!format.empty() && LooksLikeDateFormat(format)))) {
      return DateText(v.AsDouble(), format.empty() ? "m/d/yyyy" : format);
    }
    if (v.IsNumber() && !format.empty()) return ReportFormatFloat(format, v.AsDouble());
    return v.ToText();
  }

  bool IsDateField(const std::string& name) {
    // Field types are known only when a data view opened a query. With a published pipeline, a
    // number is shown as a date only if its display format asks for it.
    if (DataSet == nullptr) return false;
    TField* f = DataSet->FindField(AnsiToUTF8(name));
    return f != nullptr && (f->DataType() == ftDate || f->DataType() == ftDateTime || f->DataType() == ftTimeStamp);
  }

  std::string TextOf(const TReportObject& c) {
    if (IsClass(c, "TLabel")) return StrValue(c, "Caption");
    if (IsClass(c, "TDBText")) {
      TReportVariant v;
      std::string field = StrValue(c, "DataField");
      if (!Source(c)->GetFieldValue(field, v)) throw EReportError(c.Name + ": no field " + field);
      return Shown(c, v, IsDateField(field));
    }
    if (IsClass(c, "TDBCalc")) {
      const TCalc& calc = Calcs[&c];
      // Any type other than dcCount prints the sum, which is also the default.
      if (ReportSameName(StrValue(c, "DBCalcType", "dcSum"), "dcCount")) {
        return Shown(c, TReportVariant(calc.Count), false);
      }
      return Shown(c, TReportVariant(calc.Sum), false);
    }
    if (IsClass(c, "TVariable")) return Shown(c, Variables[&c], false);
    if (IsClass(c, "TCalcText")) {
      // The expression object is built once per component and evaluated anew for each print, so
      // long reports do not build it again for each row.
      auto [it, added] = Expressions.try_emplace(&c, nullptr);
      if (added) it->second = std::make_unique<TReportExpression>(StrValue(c, "Expression"), c.Name);
      TReportVariant v = it->second->Evaluate(Pipeline != nullptr ? MainSource() : nullptr);
      return Shown(c, v, false);
    }
    return StrValue(c, "Caption");
  }

  TReportEngine& E;
  // Properties are read from here at the moment of use. When the report has code, this is the copy
  // the code works on, so what a handler sets, such as a band's Visible, takes effect at the next
  // read.
  const TReportObject& Root;
  TReportPipeline* Pipeline;
  TDataSet* DataSet;
  TReportPrinterSetup Setup;
  int32_t PageBottom = 0;
  const TReportObject* Title = nullptr;
  const TReportObject* Header = nullptr;
  const TReportObject* Footer = nullptr;
  const TReportObject* Detail = nullptr;
  const TReportObject* Summary = nullptr;
  std::vector<TGroupState> Groups;
  // By component: names need not be unique (nor given) in a template.
  std::map<const TReportObject*, TCalc> Calcs;
  std::map<const TReportObject*, std::string> CalcResets;
  std::map<const TReportObject*, std::unique_ptr<TReportExpression>> Expressions;
  std::map<const TReportObject*, TReportPictureBytes> ImagePictures;
  std::unordered_map<size_t, std::vector<TReportPictureBytes>> FieldPictures;  // by the hash of their bytes
  std::map<const TReportObject*, TChartState> Charts;
  TReportPage Page;
  int PageNo = 0;
  // The top of the next band, measured from the top edge of the paper.
  int32_t Y = 0;
  double PrintDate = 0;
  std::vector<std::string> FieldNames;
  TRowSnapshot Last;
  bool Closing = false;
  IReportEventHandler* Events;
  std::vector<const TReportObject*> VariableList;
  std::map<const TReportObject*, TReportVariant> Variables;
  // Cleared for each record and set by CalcVariables, so a record's variables are computed once,
  // whichever of the two places gets there first.
  bool RecordCalculated = false;
};

TReportEngine::TReportEngine() { Reset(); }
TReportEngine::~TReportEngine() = default;

// Starts over with an empty report and the screen as device. The query source, the dictionary and
// the callbacks are left as they are.
void TReportEngine::Reset() {
  FTemplate = std::make_unique<TReportTemplate>("TReport");
  FPages.clear();
  FDeviceType = TReportDeviceType::Screen;
  OutputFileName.clear();
  PrintToFileName.clear();
  FCancelled = false;
  FStatus.clear();
}

void TReportEngine::SetTemplate(const TReportTemplate& value) {
  FTemplate = std::make_unique<TReportTemplate>("TReport");
  // The engine works on its own clone, so search criteria that Print writes back do not reach the
  // caller's template.
  FTemplate->SetRoot(value.Root().Clone());
}

TReportPrinterSetup TReportEngine::PrinterSetup() const {
  const TReportObject& r = FTemplate->Root();
  TReportPrinterSetup s;
  s.PaperName = StrValue(r, "PrinterSetup.PaperName", s.PaperName);
  s.PaperWidth = Measure(IntValue(r, "PrinterSetup.PaperWidth", s.PaperWidth), r, "PaperWidth");
  s.PaperHeight = Measure(IntValue(r, "PrinterSetup.PaperHeight", s.PaperHeight), r, "PaperHeight");
  s.MarginLeft = Measure(IntValue(r, "PrinterSetup.MarginLeft", s.MarginLeft), r, "MarginLeft");
  s.MarginTop = Measure(IntValue(r, "PrinterSetup.MarginTop", s.MarginTop), r, "MarginTop");
  s.MarginRight = Measure(IntValue(r, "PrinterSetup.MarginRight", s.MarginRight), r, "MarginRight");
  s.MarginBottom = Measure(IntValue(r, "PrinterSetup.MarginBottom", s.MarginBottom), r, "MarginBottom");
  s.DocumentName = StrValue(r, "DocumentName", s.DocumentName);
  s.PrinterName = StrValue(r, "PrinterSetup.PrinterName");
  // Margins that use up the whole paper are refused too: a width of 200000 with 100000 on each
  // side leaves nothing to print on. The bands can thus rely on a positive printable area.
  if (s.PaperWidth <= 0 || s.PaperHeight <= 0 || s.MarginLeft < 0 || s.MarginTop < 0 || s.MarginRight < 0 ||
      s.MarginBottom < 0 || s.MarginLeft + s.MarginRight >= s.PaperWidth ||
      s.MarginTop + s.MarginBottom >= s.PaperHeight) {
    throw EReportError("The paper has no printable area");
  }
  return s;
}

void TReportEngine::SetPrinterSetup(const TReportPrinterSetup& s) {
  TReportObject& r = FTemplate->Root();
  r.SetValue("PrinterSetup.PaperName", V::Str(s.PaperName));
  r.SetValue("PrinterSetup.PaperWidth", V::Int(s.PaperWidth));
  r.SetValue("PrinterSetup.PaperHeight", V::Int(s.PaperHeight));
  r.SetValue("PrinterSetup.MarginLeft", V::Int(s.MarginLeft));
  r.SetValue("PrinterSetup.MarginTop", V::Int(s.MarginTop));
  r.SetValue("PrinterSetup.MarginRight", V::Int(s.MarginRight));
  r.SetValue("PrinterSetup.MarginBottom", V::Int(s.MarginBottom));
  r.SetValue("DocumentName", V::Str(s.DocumentName));
  r.SetValue("PrinterSetup.PrinterName", V::Str(s.PrinterName));
}

std::string TReportEngine::DataPipelineName() const { return StrValue(FTemplate->Root(), "DataPipelineName"); }

void TReportEngine::SetDataPipelineName(const std::string& value) {
  FTemplate->Root().SetValue("DataPipelineName", V::Str(value));
}

void TReportEngine::SetBusy(bool value) {
  // Only real changes are reported, so listeners get one call for the start of a run and one for
  // its end.
  if (FBusy == value) return;
  FBusy = value;
  if (OnPrintStateChange) OnPrintStateChange();
}

void TReportEngine::SetStatus(const std::string& value) {
  FStatus = value;
  if (OnStatusChange) OnStatusChange(value);
}

bool TReportEngine::Print() {
  // Finishing a page lets the user interface run, and from there Print could be called again while
  // this run still fills FPages.
  if (FBusy) throw EReportError("The report is already being generated");
  FPages.clear();
  FCancelled = false;
  TReportObject& root = FTemplate->Root();
  const std::string pipelineName = DataPipelineName();

  // The main data view: the one that supplies the report's pipeline (or the only one).
  TReportObject* viewObject = nullptr;
  int views = 0;
  for (const auto& child : root.Children) {
    if (!IsClass(*child, "TDataView")) continue;
    ++views;
    std::string name = StrValue(*child, "DataPipelineName");
    // A data view that names no pipeline goes by its own name.
    if (name.empty()) name = child->Name;
    if (ReportSameName(name, pipelineName)) viewObject = child.get();
  }
  if (viewObject == nullptr && views == 1 && pipelineName.empty()) {
    for (const auto& child : root.Children) {
      if (IsClass(*child, "TDataView")) viewObject = child.get();
    }
  }

  static const TReportDataDictionary empty;
  const TReportDataDictionary& dictionary = FDictionary != nullptr ? *FDictionary : empty;
  std::unique_ptr<TDataSet> dataSet;
  std::unique_ptr<TDBPipeline> dbPipeline;
  TReportPipeline* pipeline = nullptr;
  if (viewObject != nullptr) {
    TDataView view = TDataView::FromObject(*viewObject, dictionary);
    if (OnAutoSearch && !view.SearchFields.empty()) {
      // Declining the search ends Print before the engine has turned busy, so no state change is
      // reported.
      if (!OnAutoSearch(view.SearchFields)) return false;
      // The criteria entered stay with the template: the next run (a preview's Customize...) starts from them.
      size_t i = 0;
      for (const auto& child : viewObject->Children) {
        // The criteria are matched to the template's search fields by position, so both lists must
        // keep the same order; the index check guards against a shorter list.
        if (!IsClass(*child, "TSearchField") || i >= view.SearchFields.size()) continue;
        const TReportSearchField& f = view.SearchFields[i++];
        child->SetValue("SearchOperator", V::Ident(SearchOperatorName(f.Operator)));
        child->SetValue("SearchExpression", V::Str(UTF8ToAnsi(f.Expression)));
        child->SetValue("ShowAllValues", V::Bool(f.ShowAll));
      }
    }
    TParams params;
    // Criteria are checked (and refused) here, before any query runs.
    std::string sql = view.BuildSQL(dictionary, params);
    if (FQuerySource == nullptr) throw EReportError("No query source for the data view " + view.Name);
    dataSet = FQuerySource->OpenQuery(view.DatabaseName, sql, params);
    if (!dataSet) throw EReportError("The data view " + view.Name + " supplied no data");
    // The pipeline reads from the data set, which is declared earlier and therefore outlives it
    // when an exception unwinds both.
    dbPipeline = std::make_unique<TDBPipeline>(UTF8ToAnsi(view.PipelineName), *dataSet);
    dbPipeline->Open();
    pipeline = dbPipeline.get();
  } else if (!pipelineName.empty()) {
    pipeline = FindReportPipeline(pipelineName);
    if (pipeline == nullptr) throw EReportError("The data pipeline " + pipelineName + " does not exist");
    // A published pipeline belongs to others: it is opened if need be, but not closed or freed
    // here.
    if (!pipeline->Active()) pipeline->Open();
  }

  // The code runs on a copy of the template, so that what it sets lasts for this generation only.
  std::unique_ptr<TReportObject> codeRoot;
  std::unique_ptr<TReportCode> code;
  std::unique_ptr<TReportCodeEvents> codeEvents;
  if (TReportCode::HasCode(root)) {
    codeRoot = root.Clone();
    // Compiled before the engine turns busy and outside the try block below, so a compile error
    // goes to the caller, whereas a fault at run time is shown in a dialog.
    code = std::make_unique<TReportCode>(*codeRoot);
    code->Limits.Statements = FStatementLimit;
    code->SetMainPipeline(pipeline);
    codeEvents = std::make_unique<TReportCodeEvents>(*code, *codeRoot, FEventHandler);
  }

  SetBusy(true);
  bool completed = false;
  try {
    TGenerator generator(*this, codeRoot ? *codeRoot : root, pipeline, dataSet.get(),
                         codeEvents ? codeEvents.get() : FEventHandler, code.get());
    completed = generator.Run();
    // The pages hold all that the device needs, so the query is released before the possibly long
    // output. The pipeline goes first because it refers to the data set.
    dbPipeline.reset();
    dataSet.reset();
    if (completed) SendToDevice();
  } catch (const EReportCodeError& e) {
    // A fault of the report's code while it runs ends the generation as a cancel does.
    SetBusy(false);
    if (!FCachePages) FPages.clear();
    Dialogs::ShowError(e.what());
    return false;
  } catch (...) {
    SetBusy(false);
    if (!FCachePages) FPages.clear();
    throw;
  }
  // The device step can be cancelled too, after Run has reported success, so the flag is looked at
  // once more.
  if (FCancelled) completed = false;
  SetBusy(false);
  // A cancelled preview keeps the pages made so far.
  if (!FCachePages && FDeviceType != TReportDeviceType::Screen) FPages.clear();
  return completed;
}

void TReportEngine::SendToDevice() {
  const TReportPrinterSetup setup = PrinterSetup();
  // Handed to the PDF writer and the printing routine so that they can ask about a cancel while
  // they work.
  auto cancelled = [this] { return FCancelled.load(); };
  switch (FDeviceType) {
    case TReportDeviceType::Screen:
      break;
    case TReportDeviceType::PDFFile:
      if (OutputFileName.empty()) throw EReportError("No file name for the PDF file");
      WriteReportPdf(OutputFileName, FPages, setup.DocumentName, cancelled);
      break;
    case TReportDeviceType::ArchiveFile: {
      std::string name = OutputFileName;
      if (name.empty()) name = ResolveReportArchiveName(StrValue(FTemplate->Root(), "ArchiveFileName"));
      std::string bytes = WriteReportArchive(FPages);
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      // Checked after closing, because buffered bytes may fail to reach the disk only then. A
      // partly written archive is removed before the error is raised.
      if (!out) {
        std::remove(name.c_str());
        throw EReportError("Cannot write the report archive " + name);
      }
      break;
    }
    case TReportDeviceType::Printer:
      if (OnPrintDialog) {
        // When a print dialog is set, it receives the pages and takes the place of direct
        // printing; a refusal there counts as a cancel, and Print returns false.
        if (!OnPrintDialog(FPages)) FCancelled = true;
        break;
      }
      PrintReportPages(FPages, setup.DocumentName, setup.PrinterName, PrintToFileName, cancelled);
      break;
  }
}

}  // namespace norvex
