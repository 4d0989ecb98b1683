#pragma once

#include <string>
#include <string_view>

namespace norvex {

// The quality the PDF device's colour pictures are stored at. The PDF writer stores them as JPEG at a fixed
// quality of its own (94), so the device encodes them again afterwards.
inline constexpr int ReportPdfImageQuality = 75;

// Decodes every JPEG (DCT) image of a PDF and encodes it again at the given quality, keeping the new stream
// only where it is smaller. Only plain 8-bit grey and RGB images are touched; their soft masks and every other
// object stay as they are. A PDF without such an image, or in which none got smaller, comes back unchanged.
// Meant for the PDFs this platform writes: one that cannot be parsed raises EReportError, and an image whose
// data cannot be decoded is left as it was.
std::string RecompressPdfImages(std::string_view pdf, int quality = ReportPdfImageQuality);

}  // namespace norvex
