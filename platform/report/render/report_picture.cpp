/*
 * Recognises PNG, JPEG and BMP pictures by signature, checks that their bytes are complete,
 * decodes them and draws them into report boxes. Inspecting and decoding share one check, which
 * reads the size from the header and walks the file structure before a pixel is decoded, so
 * oversized or cut-off pictures end with a status instead of an image. Painting goes through a
 * cache that holds decoded images by picture identity, and a picture that gave no image is drawn
 * as a grey frame.
 */
#include "platform/report/render/report_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace norvex {

namespace {

// The cast matters where char is signed: 0xFF would otherwise widen to -1 and spoil the shifts and
// comparisons. None of these readers checks bounds, so callers test the size first.
uint8_t Byte(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
uint32_t BigEndian32(std::string_view b, size_t i) {
  return static_cast<uint32_t>(Byte(b, i)) << 24 | static_cast<uint32_t>(Byte(b, i + 1)) << 16 |
         static_cast<uint32_t>(Byte(b, i + 2)) << 8 | Byte(b, i + 3);
}
uint32_t Little16(std::string_view b, size_t i) { return Byte(b, i) | static_cast<uint32_t>(Byte(b, i + 1)) << 8; }
uint32_t Little32(std::string_view b, size_t i) { return Little16(b, i) | Little16(b, i + 2) << 16; }

// The reader's format for the picture's signature, or nullptr for bytes that are none of the three.
const char* FormatOf(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8 && Byte(b, 2) == 0xFF) return "jpeg";
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
  return nullptr;
}

// PNG: chunks (length, type, data, CRC) up to and including IEND.
bool PngComplete(std::string_view b) {
  // Starts after the 8-byte signature, which FormatOf has already matched, so the unsigned
  // subtraction below can't wrap. A chunk takes 12 bytes besides its data: length, type and CRC.
  // The CRC is skipped, not verified.
  size_t i = 8;
  while (b.size() - i >= 12) {
    uint32_t length = BigEndian32(b, i);
    // Compares against what is left rather than adding to i, so a huge length is refused before it
    // can move the position past the end.
    if (length > b.size() - i - 12) return false;
    bool end = b.substr(i + 4, 4) == "IEND";
    i += 12 + length;
    if (end) return true;
  }
  return false;
}

// JPEG: marker segments by their lengths, the entropy-coded data after each scan header up to the next marker
// (a stuffed 0xFF 0x00 and the restart markers belong to the data), until the end-of-image marker.
bool JpegComplete(std::string_view b) {
  const size_t n = b.size();
  size_t i = 2;
  for (;;) {
    if (i >= n || Byte(b, i) != 0xFF) return false;
    while (i < n && Byte(b, i) == 0xFF) ++i;
    if (i >= n) return false;
    const uint8_t marker = Byte(b, i++);
    if (marker == 0xD9) return true;
    // These markers stand alone; reading a length after them would take the next marker's bytes
    // for one.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (n - i < 2) return false;
    // The length counts its own two bytes, so 00 04 means two bytes of payload, and a value below
    // 2 can't be valid.
    const size_t length = static_cast<size_t>(Byte(b, i)) << 8 | Byte(b, i + 1);
    if (length < 2 || length > n - i) return false;
    i += length;
    if (marker != 0xDA) continue;
    for (;;) {
      const void* ff = i < n ? std::memchr(b.data() + i, 0xFF, n - i) : nullptr;
      if (ff == nullptr) return false;
      i = static_cast<size_t>(static_cast<const char*>(ff) - b.data());
      if (i + 1 >= n) return false;
      const uint8_t next = Byte(b, i + 1);
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else if (next == 0xFF) {
        // Moves one byte only, because the second 0xFF may itself begin the marker.
        ++i;
      } else {
        break;  // the next marker
      }
    }
  }
}

// BMP: uncompressed and bit-field pixels must all be there; run-length coded ones end where their data says,
// which the decoder checks.
bool BmpComplete(std::string_view b) {
  if (b.size() < 26) return false;
  const uint32_t offset = Little32(b, 10);
  const uint32_t header = Little32(b, 14);
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0;
  // The 12-byte header stores 16-bit unsigned sizes and has no compression field, so compression
  // stays 0 and the pixel count below applies.
  if (header == 12) {
    width = Little16(b, 18);
    height = Little16(b, 20);
    bits = Little16(b, 24);
  } else {
    if (b.size() < 34) return false;
    width = static_cast<int32_t>(Little32(b, 18));
    height = static_cast<int32_t>(Little32(b, 22));
    bits = Little16(b, 28);
    compression = Little32(b, 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;
  // A negative height marks rows stored top to bottom; only the number of rows matters here.
  height = std::llabs(height);
  // These bounds keep the arithmetic below within 64 bits: the widest row is 2^32 bytes, and 2^30
  // such rows make 2^62.
  if (width <= 0 || width > (1 << 30) || height > (1 << 30) || bits == 0 || bits > 32) return false;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
  // bytes rather than 9.
  const int64_t stride = (width * bits + 31) / 32 * 4;
  return static_cast<int64_t>(offset) + stride * height <= static_cast<int64_t>(b.size());
}

bool Complete(const char* format, std::string_view b) {
  if (std::strcmp(format, "png") == 0) return PngComplete(b);
  if (std::strcmp(format, "jpeg") == 0) return JpegComplete(b);
  return BmpComplete(b);
}

// The reader's allocation limit is process-wide; it is lowered for one read and put back, on the thread that
// draws (reports are generated and drawn on one thread).
class TAllocationLimit {
 public:
  TAllocationLimit() : FWas(QImageReader::allocationLimit()) {
    const int limit = TReportPictureLimits::AllocationLimitMiB;
    // Zero means no limit in Qt, so a plain minimum would leave the limit switched off. A stricter
    // limit already set is kept.
    QImageReader::setAllocationLimit(FWas > 0 ? std::min(FWas, limit) : limit);
  }
  ~TAllocationLimit() { QImageReader::setAllocationLimit(FWas); }
  TAllocationLimit(const TAllocationLimit&) = delete;
  TAllocationLimit& operator=(const TAllocationLimit&) = delete;

 private:
  int FWas;
};

// Checks a picture through a reader set up on its bytes; the reader may then decode it.
TReportPictureInfo Check(std::string_view bytes, QImageReader& reader, QBuffer& buffer, QByteArray& data) {
  TReportPictureInfo info;
  if (bytes.empty()) return info;
  const char* format = FormatOf(bytes);
  if (format == nullptr) {
    info.Status = TReportPictureStatus::UnknownFormat;
    return info;
  }
  // Wraps the bytes without copying, so they must outlive every use of the reader. Callers declare
  // data, buffer and reader in that order, so that the reader is destroyed first.
  data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  buffer.setBuffer(&data);
  buffer.open(QIODevice::ReadOnly);
  reader.setDevice(&buffer);
  reader.setFormat(format);
  // Without this the reader could pick another decoder than the one whose structure Complete
  // walks.
  reader.setAutoDetectImageFormat(false);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    info.Status = TReportPictureStatus::Unreadable;
    return info;
  }
  info.Width = size.width();
  info.Height = size.height();
  // Widened to 64 bits before multiplying, since the product of two int sizes can overflow.
  if (static_cast<int64_t>(size.width()) * size.height() > TReportPictureLimits::MaxPixels) {
    info.Status = TReportPictureStatus::TooLarge;
  } else if (!Complete(format, bytes)) {
    info.Status = TReportPictureStatus::Truncated;
  } else {
    info.Status = TReportPictureStatus::Ok;
  }
  return info;
}

// Size in microns, each axis by its own resolution: 300 pixels at 11811 dots per metre come to
// about 25400, one inch.
QSizeF NaturalSize(const QImage& image) {
  // Without a resolution in the file a pixel is taken at 96 per inch.
  auto micronsPerPixel = [](int dotsPerMeter) { return dotsPerMeter > 0 ? 1e6 / dotsPerMeter : 25400.0 / 96; };
  return QSizeF(image.width() * micronsPerPixel(image.dotsPerMeterX()),
                image.height() * micronsPerPixel(image.dotsPerMeterY()));
}

}  // namespace

TReportPictureInfo InspectReportPicture(std::string_view bytes) {
  QByteArray data;
  QBuffer buffer;
  QImageReader reader;
  return Check(bytes, reader, buffer, data);
}

// Returns a null image unless the check and the read both succeed; status may be null when the
// caller doesn't need the reason.
QImage DecodeReportPicture(std::string_view bytes, TReportPictureStatus* status) {
  QByteArray data;
  QBuffer buffer;
  QImageReader reader;
  TReportPictureInfo info = Check(bytes, reader, buffer, data);
  QImage image;
  if (info.Status == TReportPictureStatus::Ok) {
    // Lives until the end of this block, so the limit covers the read and is restored afterwards.
    TAllocationLimit limit;
    image = reader.read();
    if (image.isNull()) info.Status = TReportPictureStatus::Unreadable;
  }
  if (status != nullptr) *status = info.Status;
  return image;
}

// Proportional uses the smaller ratio so that both sides fit, enlarging small pictures too: 40 x
// 40 in a 100 x 50 box scales by 1.25 to 50 x 50, centred with 25 free on either side. Modes other
// than Stretch and Proportional keep the natural size, which may reach beyond the box.
QRectF ReportPictureRect(const QRectF& box, const QSizeF& natural, TReportPictureMode mode) {
  if (mode == TReportPictureMode::Stretch || natural.width() <= 0 || natural.height() <= 0) return box;
  QSizeF size = natural;
  if (mode == TReportPictureMode::Proportional) {
    const double scale = std::min(box.width() / natural.width(), box.height() / natural.height());
    size = natural * scale;
  }
  return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                size.height());
}

// A failed decode is stored as a null image as well, so a bad picture isn't decoded again at each
// lookup.
const QImage& TReportPictureCache::Image(const TReportPictureBytes& picture) {
  auto it = FImages.find(picture.Identity());
  if (it == FImages.end()) {
    it = FImages.emplace(picture.Identity(), std::pair(picture, DecodeReportPicture(picture.Bytes()))).first;
  }
  return it->second.second;
}

void PaintReportPicture(QPainter& painter, const TReportDrawOp& op, TReportPictureCache& cache) {
  if (op.Width <= 0 || op.Height <= 0) return;
  const QRectF box(op.Left, op.Top, op.Width, op.Height);
  const QImage& image = cache.Image(op.Picture);
  painter.save();
  if (image.isNull()) {
    QPen pen(QColor(0x80, 0x80, 0x80));
    pen.setWidthF(265);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  } else {
    // Needed for pictures larger than their box; intersecting keeps a clip the caller has already
    // set.
    painter.setClipRect(box, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ReportPictureRect(box, NaturalSize(image), op.PictureMode), image);
  }
  painter.restore();
}

}  // namespace norvex
