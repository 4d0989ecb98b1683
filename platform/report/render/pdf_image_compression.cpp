#include "platform/report/render/pdf_image_compression.h"

// Compiled as C++17 (see CMakeLists.txt). libqpdf's API in its std::shared_ptr form only, without its old
// pointer class.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/report/report_errors.h"

namespace norvex {

namespace {

class TQualityConfig : public Pl_DCT::CompressConfig {
 public:
  explicit TQualityConfig(int quality) : FQuality(quality) {}
  void apply(jpeg_compress_struct* info) override { jpeg_set_quality(info, FQuality, TRUE); }

 private:
  int FQuality;
};

// Components per pixel of an image the recompression handles, or 0.
int Components(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (!filter.isNameAndEquals("/DCTDecode")) return 0;
  if (!dict.getKey("/DecodeParms").isNull() || !dict.getKey("/Decode").isNull()) return 0;
  if (!dict.getKey("/BitsPerComponent").isInteger() || dict.getKey("/BitsPerComponent").getIntValue() != 8) return 0;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (space.isNameAndEquals("/DeviceRGB")) return 3;
  if (space.isNameAndEquals("/DeviceGray")) return 1;
  return 0;
}

// The image's stream encoded again, or nullptr when that is not smaller (or the data cannot be decoded).
std::shared_ptr<Buffer> Recompressed(QPDFObjectHandle image, int components, int quality) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
  if (!width.isInteger() || !height.isInteger()) return nullptr;
  const long long w = width.getIntValue(), h = height.getIntValue();
  if (w <= 0 || h <= 0 || w > 65500 || h > 65500) return nullptr;
  try {
    std::shared_ptr<Buffer> raw = image.getRawStreamData();
    Pl_Buffer pixels("decoded image");
    Pl_DCT decode("image decoder", &pixels);
    decode.write(raw->getBuffer(), raw->getSize());
    decode.finish();
    std::shared_ptr<Buffer> samples = pixels.getBufferSharedPointer();
    if (samples->getSize() != static_cast<size_t>(w * h * components)) return nullptr;
    Pl_Buffer encoded("encoded image");
    TQualityConfig config(quality);
    Pl_DCT encode("image encoder", &encoded, static_cast<JDIMENSION>(w), static_cast<JDIMENSION>(h), components,
                  components == 3 ? JCS_RGB : JCS_GRAYSCALE, &config);
    encode.write(samples->getBuffer(), samples->getSize());
    encode.finish();
    std::shared_ptr<Buffer> result = encoded.getBufferSharedPointer();
    return result->getSize() < raw->getSize() ? result : nullptr;
  } catch (const std::exception&) {
    // Data the decoder refuses stays as the writer stored it; the viewer meets the same data either way.
    return nullptr;
  }
}

}  // namespace

std::string RecompressPdfImages(std::string_view pdf, int quality) {
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("report", pdf.data(), pdf.size());
    bool changed = false;
    for (QPDFObjectHandle& object : document.getAllObjects()) {
      if (!object.isStream()) continue;
      QPDFObjectHandle dict = object.getDict();
      if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
      const int components = Components(dict);
      if (components == 0) continue;
      if (std::shared_ptr<Buffer> smaller = Recompressed(object, components, quality)) {
        object.replaceStreamData(smaller, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
        changed = true;
      }
    }
    if (!changed) return std::string(pdf);
    QPDFWriter writer(document);
    writer.setOutputMemory();
    // Streams stay as they are stored; only the replaced images change.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
  } catch (const std::exception& e) {
    throw EReportError(std::string("Cannot compress the PDF's images: ") + e.what());
  }
}

}  // namespace norvex
