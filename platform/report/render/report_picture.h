#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "platform/report/render/page_model.h"

class QPainter;

namespace norvex {

// Pictures come from templates and from the database, and neither is trusted. Only PNG, JPEG and BMP are
// read, each recognised by its signature. A picture is refused from its header when it has more pixels than
// MaxPixels, before anything is decoded; its bytes must hold the whole image (the decoders would quietly fill
// in what a cut file lacks); and the decoder allocates at most AllocationLimitMiB. A refused picture draws an
// empty box and never stops a report.
struct TReportPictureLimits {
  static constexpr int64_t MaxPixels = 40'000'000;
  static constexpr int AllocationLimitMiB = 64;
  // Bytes kept for one picture, as for one bytes value of a template; a larger BLOB draws an empty box.
  static constexpr size_t MaxBytes = 16u << 20;
};

enum class TReportPictureStatus : uint8_t { Ok, Empty, UnknownFormat, TooLarge, Truncated, Unreadable };

struct TReportPictureInfo {
  TReportPictureStatus Status = TReportPictureStatus::Empty;
  int Width = 0, Height = 0;  // pixels, from the header (0 when it could not be read)
};

// Reads the header and checks that the bytes hold the whole image; decodes nothing.
TReportPictureInfo InspectReportPicture(std::string_view bytes);

// Decodes a picture under the limits; a null image when it is refused (status says why).
QImage DecodeReportPicture(std::string_view bytes, TReportPictureStatus* status = nullptr);

// Where a picture of natural size (µm) goes for a box and a mode. Proportional and centred pictures sit in the
// middle of the box; a centred one larger than its box reaches beyond it (the painter clips it).
QRectF ReportPictureRect(const QRectF& box, const QSizeF& natural, TReportPictureMode mode);

// Decoded pictures by identity, kept while one document is drawn: each picture is decoded once, and a PDF
// holds it once however many pages show it (the PDF writer shares images by their cache key).
class TReportPictureCache {
 public:
  const QImage& Image(const TReportPictureBytes& picture);

 private:
  std::map<const void*, std::pair<TReportPictureBytes, QImage>> FImages;  // the bytes keep the key alive
};

// Draws a picture op on a painter whose coordinates are µm: the picture in its box by its mode, clipped to the
// box; a picture that cannot be shown draws an empty box (a thin grey frame).
void PaintReportPicture(QPainter& painter, const TReportDrawOp& op, TReportPictureCache& cache);

}  // namespace norvex
