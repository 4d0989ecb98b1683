/*
 * Turns report pages into one string of bytes and back. The writer first goes through the drawing
 * ops to choose the version and number the pictures, then writes; the reader walks the same layout
 * with a cursor that checks the bytes left before it reads. The two must change together: a new or
 * moved field affects both functions and the minimum sizes below, which bound the counts the
 * reader accepts. A small class loads an archive from a file, and a helper turns a configured name
 * into a path.
 */
#include "platform/report/render/archive.h"

#include <QStandardPaths>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/report/binary_form.h"
#include "platform/report/report_errors.h"

namespace norvex {

namespace {

// Bytes the smallest page and the smallest op take, for checking counts against the bytes left.
constexpr size_t MinPageBytes = 4 + 4 + 4 + 4;
// Kind, box, two empty strings, font size, style, alignment, pen and fill: 43 bytes. It must stay
// a lower bound, or valid archives would be refused; the font colour and the polygon's points come
// on top.
constexpr size_t MinOpBytes = 1 + 16 + 4 + 4 + 8 + 1 + 1 + 4 + 4;
// 22 bytes, less than the other ops take, so this is the bound wherever both sorts can occur.
constexpr size_t MinPictureOpBytes = 1 + 16 + 4 + 1;

// Lines, rectangles and polygons count too, because they are stored with the same font fields as
// text.
bool HasFont(TReportDrawKind kind) { return kind != TReportDrawKind::Picture; }

// Drops the top byte, so the value written stays within the 0xFFFFFF that the reader accepts.
uint32_t FontColor(const TReportDrawOp& op) { return op.Font.Color & 0xFFFFFF; }

// Builds numbers by shifting, so the result does not depend on the machine's byte order:
// 0x01020304 is written as 04 03 02 01.
class TWriter {
 public:
  void U8(uint8_t v) { FOut.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void Str(const std::string& s) {
    // The reader applies the same limit; without this check the writer could produce an archive
    // that cannot be read back.
    if (s.size() > TReportStreamLimits::MaxValueBytes) throw EReportStreamError("Archive text too long");
    U32(static_cast<uint32_t>(s.size()));
    FOut += s;
  }
  // Gives out the buffer itself, so that the signature can go in without a length and the result
  // can be moved out.
  std::string& Out() { return FOut; }

 private:
  std::string FOut;
};

// A cursor over bytes it does not own, which must outlive it. The position moves only after a
// check of the bytes left, so it cannot pass the end and Left() cannot wrap.
class TReader {
 public:
  explicit TReader(std::string_view in) : FIn(in) {}
  size_t Left() const { return FIn.size() - FPos; }
  size_t Pos() const { return FPos; }
  void Need(size_t n) {
    if (Left() < n) Fail("Archive ends early");
  }
  // The offset is the current position: for a value that was read and then refused, that is just
  // behind it.
  [[noreturn]] void Fail(const std::string& what) { throw EReportStreamError(what, static_cast<int64_t>(FPos)); }
  uint8_t U8() {
    Need(1);
    return static_cast<uint8_t>(FIn[FPos++]);
  }
  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    // The cast to uint8_t comes first because a signed char of FF would widen to FFFFFFFF and
    // spoil the higher bytes.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(FIn[FPos + i])) << (8 * i);
    FPos += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() {
    Need(8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(FIn[FPos + i])) << (8 * i);
    FPos += 8;
    return std::bit_cast<double>(bits);
  }
  std::string Str() {
    uint32_t n = U32();
    // Must come before substr, which would quietly shorten the text while the position moved on by
    // the full length.
    if (n > TReportStreamLimits::MaxValueBytes || n > Left()) Fail("Bad archive text length");
    std::string s(FIn.substr(FPos, n));
    FPos += n;
    return s;
  }
  // A count of items of at least itemBytes each.
  uint32_t Count(size_t itemBytes) {
    uint32_t n = U32();
    // Dividing avoids the overflow that n * itemBytes could have. With 100 bytes left and ops of
    // at least 43, a count above 2 is refused before the caller reserves memory for it.
    if (n > Left() / itemBytes) Fail("Bad archive count");
    return n;
  }

 private:
  std::string_view FIn;
  size_t FPos = 0;
};

}  // namespace

// Needs two passes over the ops, because the version and the picture table stand before the pages.
std::string WriteReportArchive(const std::vector<TReportPage>& pages) {
  // Pictures by their bytes, numbered in the order ops first show them, and whether some font has a colour
  // (which only version 3 holds).
  std::vector<const std::string*> pictures;
  // The keys are views of the pictures' bytes in pages, so no picture is copied; they hold because
  // pages does not change during the call.
  std::unordered_map<std::string_view, uint32_t> numbers;
  bool coloured = false;
  for (const TReportPage& page : pages) {
    for (const TReportDrawOp& op : page.Ops) {
      if (HasFont(op.Kind)) {
        coloured = coloured || FontColor(op) != 0;
        continue;
      }
      const std::string& bytes = op.Picture.Bytes();
      // A repeated picture leaves the map as it is, so showing A, B, A gives the numbers 0, 1, 0.
      if (numbers.try_emplace(bytes, static_cast<uint32_t>(pictures.size())).second) pictures.push_back(&bytes);
    }
  }
  TWriter w;
  w.Out().append(ReportArchiveSignature, 4);
  // Colour decides first: coloured text without pictures gives version 3 with a picture count of
  // 0.
  const uint32_t version = coloured ? 3 : pictures.empty() ? 1 : 2;
  w.U32(version);
  if (version > 1) {
    w.U32(static_cast<uint32_t>(pictures.size()));
    for (const std::string* bytes : pictures) w.Str(*bytes);
  }
  w.U32(static_cast<uint32_t>(pages.size()));
  const int count = static_cast<int>(pages.size());
  for (int p = 0; p < count; ++p) {
    const TReportPage& page = pages[static_cast<size_t>(p)];
    w.I32(page.Width);
    w.I32(page.Height);
    w.Str(page.PaperName);
    w.U32(static_cast<uint32_t>(page.Ops.size()));
    for (const TReportDrawOp& op : page.Ops) {
      w.U8(static_cast<uint8_t>(op.Kind));
      w.I32(op.Left);
      w.I32(op.Top);
      w.I32(op.Width);
      w.I32(op.Height);
      if (op.Kind == TReportDrawKind::Picture) {
        w.U32(numbers.at(op.Picture.Bytes()));
        w.U8(static_cast<uint8_t>(op.PictureMode));
        continue;
      }
      // Page numbers start at 1 here: the third of five pages passes 3 and 5.
      w.Str(ReportOpText(op, p + 1, count));
      w.Str(op.Font.Name);
      w.F64(op.Font.Size);
      // Bold and underlined together give 5.
      w.U8(static_cast<uint8_t>((op.Font.Bold ? 1 : 0) | (op.Font.Italic ? 2 : 0) | (op.Font.Underline ? 4 : 0)));
      w.U8(static_cast<uint8_t>(op.Alignment));
      w.I32(op.PenWidth);
      w.U32(op.FillColor);
      if (version == 3) w.U32(FontColor(op));
      if (op.Kind == TReportDrawKind::Polygon) {
        w.U32(static_cast<uint32_t>(op.Points.size()));
        for (const TReportPoint& point : op.Points) {
          w.I32(point.X);
          w.I32(point.Y);
        }
      }
    }
  }
  // Out() returns a reference, so without the move the whole archive would be copied.
  return std::move(w.Out());
}

std::vector<TReportPage> ReadReportArchive(std::string_view bytes) {
  TReader r(bytes);
  r.Need(4);
  if (bytes.substr(0, 4) != std::string_view(ReportArchiveSignature, 4)) r.Fail("Not a report archive");
  r.U32();  // signature
  uint32_t version = r.U32();
  if (version < 1 || version > ReportArchiveVersion) {
    r.Fail("Unknown report archive version " + std::to_string(version));
  }
  std::vector<TReportPictureBytes> pictures;
  if (version > 1) {
    // An empty picture still takes the 4 bytes of its length.
    uint32_t pictureCount = r.Count(4);
    if (version == 2 && pictureCount == 0) r.Fail("An archive of version 2 without pictures");
    std::unordered_set<std::string_view> seen;  // views of the pictures' own bytes, which never move
    pictures.reserve(pictureCount);
    for (uint32_t i = 0; i < pictureCount; ++i) {
      pictures.emplace_back(r.Str());
      if (!seen.insert(pictures.back().Bytes()).second) r.Fail("A picture stored twice in the archive");
    }
  }
  // Distinct pictures met so far, and so the one new number allowed next. After two pictures, 0 to
  // 2 are accepted and 3 is refused; at the end it must equal the table's size.
  uint32_t picturesShown = 0;
  bool coloured = false;
  uint32_t pageCount = r.Count(MinPageBytes);
  std::vector<TReportPage> pages;
  pages.reserve(pageCount);
  for (uint32_t p = 0; p < pageCount; ++p) {
    TReportPage page;
    page.Width = r.I32();
    page.Height = r.I32();
    if (page.Width <= 0 || page.Height <= 0) r.Fail("Bad archive page size");
    page.PaperName = r.Str();
    uint32_t opCount = r.Count(version == 1 ? MinOpBytes : MinPictureOpBytes);
    page.Ops.reserve(opCount);
    for (uint32_t i = 0; i < opCount; ++i) {
      TReportDrawOp op;
      uint8_t kind = r.U8();
      // Checked before the cast to the enum; a picture is unknown in version 1, which has no
      // picture table.
      const bool known = (kind >= 1 && kind <= 3) || kind == static_cast<uint8_t>(TReportDrawKind::Polygon) ||
                         (version > 1 && kind == static_cast<uint8_t>(TReportDrawKind::Picture));
      if (!known) r.Fail("Bad archive drawing kind");
      op.Kind = static_cast<TReportDrawKind>(kind);
      op.Left = r.I32();
      op.Top = r.I32();
      op.Width = r.I32();
      op.Height = r.I32();
      if (op.Kind == TReportDrawKind::Picture) {
        // Numbered in the order of first showing: the next one new, or one shown before.
        uint32_t number = r.U32();
        if (number > picturesShown || number >= pictures.size()) r.Fail("Bad archive picture number");
        if (number == picturesShown) ++picturesShown;
        op.Picture = pictures[number];
        uint8_t mode = r.U8();
        if (mode > 2) r.Fail("Bad archive picture mode");
        op.PictureMode = static_cast<TReportPictureMode>(mode);
        page.Ops.push_back(std::move(op));
        continue;
      }
      op.Text = r.Str();
      op.Font.Name = r.Str();
      op.Font.Size = r.F64();
      // Phrased as a negation so that NaN, for which both comparisons are false, is refused too.
      if (!(op.Font.Size > 0 && op.Font.Size < 10000)) r.Fail("Bad archive font size");
      uint8_t style = r.U8();
      if (style > 7) r.Fail("Bad archive font style");
      op.Font.Bold = style & 1;
      op.Font.Italic = style & 2;
      op.Font.Underline = style & 4;
      uint8_t alignment = r.U8();
      if (alignment > 2) r.Fail("Bad archive alignment");
      op.Alignment = static_cast<TReportAlignment>(alignment);
      op.PenWidth = r.I32();
      op.FillColor = r.U32();
      if (version == 3) {
        op.Font.Color = r.U32();
        if (op.Font.Color > 0xFFFFFF) r.Fail("Bad archive font colour");
        coloured = coloured || op.Font.Color != 0;
      }
      if (op.Kind == TReportDrawKind::Polygon) {
        uint32_t points = r.Count(8);
        op.Points.reserve(points);
        for (uint32_t k = 0; k < points; ++k) {
          TReportPoint point;
          point.X = r.I32();
          point.Y = r.I32();
          op.Points.push_back(point);
        }
      }
      page.Ops.push_back(std::move(op));
    }
    pages.push_back(std::move(page));
  }
  if (picturesShown != pictures.size()) r.Fail("A picture of the archive that no page shows");
  // Without colour the writer would have chosen version 1 or 2.
  if (version == 3 && !coloured) r.Fail("An archive of version 3 without coloured text");
  if (r.Left() != 0) r.Fail("Bytes after the last archive page");
  return pages;
}

TArchiveReader::TArchiveReader(const std::string& fileName) {
  // Binary mode keeps line-end translation from altering the bytes. An empty file opens, but then
  // fails in the reader as ending early.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EReportStreamError("Cannot open report archive " + fileName);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  FPages = ReadReportArchive(buffer.str());
}

// Replaces the first token only, matching its case exactly. Slashes are turned before the folder
// is put in, so "($MyDocuments)\out\a" becomes the documents folder followed by "/out/a".
std::string ResolveReportArchiveName(const std::string& setting) {
  std::string name = setting;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::string token = "($MyDocuments)";
  size_t at = name.find(token);
  if (at != std::string::npos) {
    std::string docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    name.replace(at, token.size(), docs);
  }
  return name;
}

}  // namespace norvex
