#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvex {

// A generated page: what to draw, in thousandths of a millimetre (µm) from the paper's top left corner.
// Text is 8-bit Windows-1252, as everywhere in the report platform.

struct TReportFont {
  std::string Name = "Arial";  // the template's name; devices draw it with ReportFontFamily
  double Size = 10;            // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  uint32_t Color = 0x000000;  // the text's colour as 0xRRGGBB
  friend bool operator==(const TReportFont&, const TReportFont&) = default;
};

enum class TReportDrawKind : uint8_t { Text = 1, Line = 2, Rectangle = 3, Picture = 4, Polygon = 5 };

// How a picture fills its box: stretched to the box, scaled to fit it in proportion (centred), or at its own
// size centred in the box (and clipped by it).
enum class TReportPictureMode : uint8_t { Stretch = 0, Proportional = 1, Center = 2 };

// A picture's bytes (PNG, JPEG or BMP, as they came from the template or the database), shared by every op
// that shows the same picture so that pages and devices hold and decode them once. Two compare equal when
// their bytes do.
class TReportPictureBytes {
 public:
  TReportPictureBytes() = default;
  explicit TReportPictureBytes(std::string bytes)
      : FBytes(std::make_shared<const std::string>(std::move(bytes))) {}

  const std::string& Bytes() const {
    static const std::string none;
    return FBytes ? *FBytes : none;
  }
  // The same for every copy of one picture; a key for caches that keep the copy they were given.
  const void* Identity() const { return FBytes.get(); }

  friend bool operator==(const TReportPictureBytes& a, const TReportPictureBytes& b) {
    return a.FBytes == b.FBytes || a.Bytes() == b.Bytes();
  }

 private:
  std::shared_ptr<const std::string> FBytes;
};

struct TReportPoint {
  int32_t X = 0, Y = 0;  // µm from the paper's top left corner
  friend bool operator==(const TReportPoint&, const TReportPoint&) = default;
};

// Texts whose value is only known when the page is drawn (the page count is not known while pages are made).
enum class TReportPageVariable : uint8_t { None = 0, PageNo = 1, PageCount = 2, PageNoDesc = 3 };

enum class TReportAlignment : uint8_t { Left = 0, Right = 1, Center = 2 };

struct TReportDrawOp {
  TReportDrawKind Kind = TReportDrawKind::Text;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // the box; a line runs from its top left to its bottom right corner
  // Text: one line, clipped to the box, drawn from the box's top.
  std::string Text;
  TReportFont Font;
  TReportAlignment Alignment = TReportAlignment::Left;
  TReportPageVariable Variable = TReportPageVariable::None;
  // Line and rectangle: pen width in µm; rectangle fill as 0xRRGGBB.
  int32_t PenWidth = 265;
  uint32_t FillColor = 0xFFFFFF;
  // Picture: its bytes and how they fill the box. Bytes no reader accepts draw an empty box.
  TReportPictureBytes Picture;
  TReportPictureMode PictureMode = TReportPictureMode::Stretch;
  // Polygon: its corners in order, closed back to the first; filled with FillColor and outlined in black
  // only when PenWidth is above 0. The box is the corners' bounding box.
  std::vector<TReportPoint> Points;
  friend bool operator==(const TReportDrawOp&, const TReportDrawOp&) = default;
};

struct TReportPage {
  int32_t Width = 0, Height = 0;  // the paper, µm
  std::string PaperName;          // "Letter" or empty for a size given only by its measures
  std::vector<TReportDrawOp> Ops;
  friend bool operator==(const TReportPage&, const TReportPage&) = default;
};

// The text an op shows on page pageNo (from 1) of pageCount.
std::string ReportOpText(const TReportDrawOp& op, int pageNo, int pageCount);

// The font family that stands for a template's font name: "Arial", "Times New Roman" and "Courier New" are
// drawn with the metric-compatible Liberation fonts; other names stand as they are.
std::string ReportFontFamily(const std::string& name);

// Measures text in µm, the same for every device: fonts are sized in µm and measured without hinting.
class TReportTextMeasure {
 public:
  // Width of one line of text.
  static int32_t TextWidth(const TReportFont& font, const std::string& text);
  // Height of one line (ascent + descent).
  static int32_t LineHeight(const TReportFont& font);
  // Splits text into lines that fit the width: at line breaks, then between words; a word wider than the
  // width is broken between characters.
  static std::vector<std::string> WrapText(const TReportFont& font, const std::string& text, int32_t width);
};

}  // namespace norvex
