/*
 * Turns a page's draw ops into QPainter calls, and measures and wraps text with the same fonts. A
 * report font becomes a QFont only in ReportQFont, which measuring, wrapping and painting share,
 * so a measured width agrees with what is drawn. PaintReportPage walks the ops in list order, so a
 * later op covers an earlier one, and ReportOpText fills in page numbers at that moment.
 */
#include "platform/report/render/page_paint.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <cmath>

#include "platform/base/code_page.h"
#include "platform/report/render/report_picture.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

constexpr double MicronsPerPoint = 25400.0 / 72.0;

QString ToQString(const std::string& ansi) { return QString::fromStdString(AnsiToUTF8(ansi)); }

QColor ToColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

std::string ReportOpText(const TReportDrawOp& op, int pageNo, int pageCount) {
  switch (op.Variable) {
    case TReportPageVariable::None: return op.Text;
    case TReportPageVariable::PageNo: return std::to_string(pageNo);
    case TReportPageVariable::PageCount: return std::to_string(pageCount);
    case TReportPageVariable::PageNoDesc:
      return "Page " + std::to_string(pageNo) + " of " + std::to_string(pageCount);
  }
  return op.Text;
}

std::string ReportFontFamily(const std::string& name) {
  if (ReportSameName(name, "Arial")) return "Liberation Sans";
  if (ReportSameName(name, "Times New Roman")) return "Liberation Serif";
  if (ReportSameName(name, "Courier New")) return "Liberation Mono";
  return name;
}

QFont ReportQFont(const TReportFont& font) {
  QFont f(QString::fromStdString(ReportFontFamily(font.Name)));
  // One font pixel stands for one µm: 10 points are 3527.8 µm, rounded to 3528. Qt refuses a pixel
  // size of 0 or less, hence the lower bound of 1.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.Size * MicronsPerPoint))));
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  f.setUnderline(font.Underline);
  // Hinting would fit glyphs to a device's pixels, and widths would then differ between devices.
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
  f.setStyleStrategy(QFont::PreferOutline);
  return f;
}

int32_t TReportTextMeasure::TextWidth(const TReportFont& font, const std::string& text) {
  QFontMetricsF metrics(ReportQFont(font));
  // Rounded up, so a box of this width is not narrower than the text.
  return static_cast<int32_t>(std::ceil(metrics.horizontalAdvance(ToQString(text))));
}

int32_t TReportTextMeasure::LineHeight(const TReportFont& font) {
  QFontMetricsF metrics(ReportQFont(font));
  return static_cast<int32_t>(std::ceil(metrics.ascent() + metrics.descent()));
}

// Fills lines greedily: the outer loop takes one paragraph at a time, the inner one adds words
// while the line still fits. Empty text gives one empty line, and a text ending in a line break
// gets an empty last line.
std::vector<std::string> TReportTextMeasure::WrapText(const TReportFont& font, const std::string& text,
                                                      int32_t width) {
  QFontMetricsF metrics(ReportQFont(font));
  auto fits = [&](const std::string& s) { return metrics.horizontalAdvance(ToQString(s)) <= width; };
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::string line;
    size_t i = 0;
    while (i < paragraph.size()) {
      size_t wordEnd = paragraph.find(' ', i);
      if (wordEnd == std::string::npos) wordEnd = paragraph.size();
      std::string word = paragraph.substr(i, wordEnd - i);
      // Two spaces in a row give an empty word, which keeps the extra space inside a line; at a
      // line's start it is dropped, since an empty line takes the word alone.
      std::string candidate = line.empty() ? word : line + " " + word;
      if (fits(candidate)) {
        line = candidate;
      } else {
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // A word too wide for a line of its own is broken between characters.
        while (!word.empty() && !fits(word)) {
          // At least one character is taken even if it is wider than the width, so the loop ends
          // for a width of 0 too. A byte is a whole character in Windows-1252, so no cut splits
          // one.
          size_t n = 1;
          while (n < word.size() && fits(word.substr(0, n + 1))) ++n;
          lines.push_back(word.substr(0, n));
          word.erase(0, n);
        }
        line = word;
      }
      i = wordEnd + 1;
    }
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

void PaintReportPage(QPainter& painter, const TReportPage& page, int pageNo, int pageCount,
                     TReportPictureCache* pictures) {
  TReportPictureCache ownPictures;
  if (pictures == nullptr) pictures = &ownPictures;
  for (const TReportDrawOp& op : page.Ops) {
    QRectF box(op.Left, op.Top, op.Width, op.Height);
    switch (op.Kind) {
      case TReportDrawKind::Text: {
        // The clip, font and pen set here must not reach the next op; restore() undoes them.
        painter.save();
        painter.setClipRect(box);
        painter.setFont(ReportQFont(op.Font));
        painter.setPen(ToColor(op.Font.Color));
        int flags = Qt::AlignTop | Qt::TextSingleLine;
        flags |= op.Alignment == TReportAlignment::Right    ? Qt::AlignRight
                 : op.Alignment == TReportAlignment::Center ? Qt::AlignHCenter
                                                            : Qt::AlignLeft;
        // Drawn in a box as wide as the text needs, so that clipping and not eliding cuts what does not fit.
        QRectF textBox = box;
        QFontMetricsF metrics(painter.font());
        QString text = ToQString(ReportOpText(op, pageNo, pageCount));
        double need = metrics.horizontalAdvance(text);
        // Widening the box to the right would shift right-aligned or centred text, so only
        // left-aligned text gets it. The clip still cuts at the op's own box.
        if (need > box.width() && op.Alignment == TReportAlignment::Left) textBox.setWidth(need + 1);
        painter.drawText(textBox, flags, text);
        painter.restore();
        break;
      }
      case TReportDrawKind::Line: {
        QPen pen(Qt::black);
        // Qt draws a pen of width 0 as a line one device pixel wide, not as nothing.
        pen.setWidthF(op.PenWidth);
        painter.setPen(pen);
        painter.drawLine(QPointF(op.Left, op.Top), QPointF(op.Left + op.Width, op.Top + op.Height));
        break;
      }
      case TReportDrawKind::Rectangle: {
        QPen pen(Qt::black);
        pen.setWidthF(op.PenWidth);
        painter.setPen(pen);
        painter.setBrush(ToColor(op.FillColor));
        painter.drawRect(box);
        // Without this reset the fill would carry over to later ops.
        painter.setBrush(Qt::NoBrush);
        break;
      }
      case TReportDrawKind::Picture:
        PaintReportPicture(painter, op, *pictures);
        break;
      case TReportDrawKind::Polygon: {
        QPolygonF polygon;
        for (const TReportPoint& p : op.Points) polygon << QPointF(p.X, p.Y);
        // A width of 0 must select NoPen, as a zero-width pen would still draw an outline. The
        // op's default is 265, so a polygon is outlined unless its maker sets 0.
        if (op.PenWidth > 0) {
          QPen pen(Qt::black);
          pen.setWidthF(op.PenWidth);
          painter.setPen(pen);
        } else {
          painter.setPen(Qt::NoPen);
        }
        painter.setBrush(ToColor(op.FillColor));
        painter.drawPolygon(polygon);
        painter.setBrush(Qt::NoBrush);
        break;
      }
    }
  }
}

}  // namespace norvex
