/*
 * Shows a component of the report model in the designer, as a text and as a drawing.
 * PaintDesignComponent chooses by class between a line, a filled shape and a dotted frame; the
 * frame holds the text from DesignText in the font that DesignFont reads from the object. The
 * model is only read, and properties that are missing fall back to defaults.
 */
#include "platform/report/widgets/design_items.h"

#include <QPainter>

#include "platform/base/code_page.h"
#include "platform/report/render/page_paint.h"
#include "platform/report/template_model.h"
#include "platform/report/widgets/design_view.h"

namespace norvex {
namespace {

std::string Text(const TReportObject& o, const char* name) { return PropertyText(o, name); }

bool Is(const TReportObject& o, const char* className) { return ReportSameName(o.ClassName, className); }

bool HasStyle(const TReportObject& o, const char* style) {
  const TReportValue* v = o.Value("Font.Style");
  if (v == nullptr) return false;
  for (const TReportValue& i : v->Items) {
    if (ReportSameName(i.Text, style)) return true;
  }
  return false;
}

TReportFont DesignFont(const TReportObject& o) {
  TReportFont f;
  if (std::string name = Text(o, "Font.Name"); !name.empty()) f.Name = name;
  if (const TReportValue* size = o.Value("Font.Size")) {
    const double s = size->Kind == TReportValueKind::Double ? size->Double : static_cast<double>(size->Integer);
    // Sizes outside the open range 0 to 1000 keep the default of TReportFont.
    if (s > 0 && s < 1000) f.Size = s;
  }
  f.Bold = HasStyle(o, "fsBold");
  f.Italic = HasStyle(o, "fsItalic");
  f.Underline = HasStyle(o, "fsUnderline");
  const TReportValue* colour = o.Value("Font.Color");
  if (colour != nullptr && colour->Kind == TReportValueKind::Integer) {
    // The mask keeps the red part, which the painting gets by shifting right by 16, within the 0
    // to 255 that QColor takes.
    f.Color = static_cast<uint32_t>(colour->Integer) & 0xFFFFFF;
  }
  return f;
}

}  // namespace

QString DesignText(const TReportObject& c) {
  std::string text;
  if (Is(c, "TLabel")) {
    text = Text(c, "Caption");
  } else if (Is(c, "TDBText") || Is(c, "TDBCalc")) {
    text = Text(c, "DataField");
    if (Is(c, "TDBCalc")) text = (ReportSameName(Text(c, "DBCalcType"), "dcCount") ? "Count(" : "Sum(") + text + ")";
  } else if (Is(c, "TCalcText")) {
    text = Text(c, "Expression");
  } else if (Is(c, "TSystemVariable")) {
    text = Text(c, "VarType");
  } else if (Is(c, "TMemo")) {
    const TReportValue* lines = c.Value("Lines");
    if (lines != nullptr && !lines->Items.empty()) text = lines->Items.front().Text;
  }
  // Classes without a branch above, and those whose property is empty, show the object's name
  // instead.
  if (text.empty()) text = c.Name;
  return QString::fromStdString(AnsiToUTF8(text));
}

void PaintDesignComponent(QPainter& painter, const TReportObject& c, const QRectF& box) {
  painter.save();
  if (Is(c, "TLine")) {
    QPen pen(Qt::black);
    // The width is in scene units, so the line grows with the zoom, unlike the cosmetic frame
    // below.
    pen.setWidthF(265);
    painter.setPen(pen);
    const std::string pos = Text(c, "Position");
    if (ReportSameName(pos, "lpBottom")) {
      painter.drawLine(box.bottomLeft(), box.bottomRight());
    } else if (ReportSameName(pos, "lpLeft")) {
      painter.drawLine(box.topLeft(), box.bottomLeft());
    } else if (ReportSameName(pos, "lpRight")) {
      painter.drawLine(box.topRight(), box.bottomRight());
    } else {
      // Every other position, a missing one included, draws the top edge.
      painter.drawLine(box.topLeft(), box.topRight());
    }
  } else if (Is(c, "TShape")) {
    const TReportValue* brush = c.Value("BrushColor");
    const QRgb rgb = brush != nullptr && brush->Kind == TReportValueKind::Integer
                         ? static_cast<QRgb>(brush->Integer & 0xFFFFFF)
                         : 0xFFFFFF;
    QPen pen(Qt::black);
    pen.setWidthF(265);
    painter.setPen(pen);
    painter.setBrush(QColor(qRed(rgb), qGreen(rgb), qBlue(rgb)));
    painter.drawRect(box);
  } else {
    QPen frame(QColor(160, 160, 160));
    frame.setCosmetic(true);
    frame.setStyle(Qt::DotLine);
    painter.setPen(frame);
    painter.drawRect(box);
    const TReportFont font = DesignFont(c);
    painter.setPen(QColor(static_cast<int>(font.Color >> 16), static_cast<int>((font.Color >> 8) & 0xFF),
                          static_cast<int>(font.Color & 0xFF)));
    painter.setFont(ReportQFont(font));
    // The clip is set after the frame is drawn, so it cuts only text that is longer than the box;
    // restore() lifts it again.
    painter.setClipRect(box);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, DesignText(c));
  }
  painter.restore();
}

}  // namespace norvex
