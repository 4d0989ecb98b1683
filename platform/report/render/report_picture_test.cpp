/*
 * Builds PNG, JPEG and BMP bytes in memory, cuts some short or changes the size their headers
 * claim, and checks that whole pictures within the limits are shown while the others leave an
 * empty box. The same kinds of pictures then travel through the outputs: the screen image, the
 * PDF, the archive and the two stored forms of a template. The helpers at the top forge what an
 * ordinary encoder will not write. The ReportPictures fixture prints one report over a small
 * database table, and its tests read the written file back with command-line tools or with the
 * archive reader.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <zlib.h>

#include "norvex_source_dir.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/pdf_image_compression.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/render/report_picture.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

using testing::RunTool;
using V = TReportValue;

// A failed save is recorded as a test failure, but the function still returns what was written. A
// quality of -1 asks for the writer's default. The result is copied by size because picture bytes
// contain zeros, which would end a C string early.
std::string Encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality));
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A picture with detail in it, so that JPEG is the smaller way to store it; fixed for a given size.
QImage Photo(int width, int height, QImage::Format format = QImage::Format_RGB32) {
  QImage image(width, height, format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red grows to the right and green downwards, while blue jumps from pixel to pixel and
      // supplies the detail. At 200 x 150, the pixel (1, 0) gets r = 255 / 200 = 1, g = 0 and b =
      // 259 % 256 = 3.
      int r = (x * 255) / width, g = (y * 255) / height, b = ((x * 37 + y * 91) * 7) % 256;
      // With ARGB32 the left half is opaque and the right half starts fully transparent at the
      // top: at height 64 its last row has alpha 63 * 255 / 64 = 251. The soft mask that the PDF
      // test looks for comes from this.
      int a = format == QImage::Format_ARGB32 ? (x < width / 2 ? 255 : (y * 255) / height) : 255;
      image.setPixel(x, y, qRgba(r, g, b, a));
    }
  }
  return image;
}

// One flat colour, so a test can predict a pixel even after scaling. Store it as PNG or BMP, since
// JPEG may shift the colour.
QImage Filled(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The checksum PNG puts at the end of a chunk, computed bit by bit without a table. 0u - (crc & 1)
// is all ones when the lowest bit is set and zero otherwise, so the polynomial is mixed in without
// a branch. Empty input gives ~0xFFFFFFFF = 0.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Highest byte first, as PNG stores its numbers: 60000 is 0xEA60 and becomes 00 00 EA 60.
std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data. An IEND chunk
// therefore has length 0 and a checksum over its four letters.
std::string PngChunk(const std::string& type, const std::string& data) {
  return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A whole, well-formed PNG whose header claims width x height; its few data bytes are far too few for that.
std::string PngClaiming(uint32_t width, uint32_t height) {
  // After width and height come bit depth 8, colour type 2 (RGB) and zeros for compression, filter
  // and interlace. The explicit length is needed because the literal contains zeros.
  std::string header = BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + PngChunk("IEND", "");
}

// A whole black RGB PNG of that size, its rows compressed one by one (a few hundred kilobytes for millions of
// pixels).
std::string PngWhole(uint32_t width, uint32_t height) {
  // A PNG row is one filter byte and three bytes per pixel, so 40 pixels make 121 zeros: no
  // filter, then black. The same row is fed again for the whole height, so the unpacked picture is
  // not held in memory.
  const std::string row(1 + 3 * static_cast<size_t>(width), '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  std::string data;
  char out[1 << 16];
  // One round more than there are rows: the last one supplies no input and lets Z_FINISH write out
  // what zlib still holds. For height 30, rounds 0 to 29 feed rows and round 30 closes the stream.
  for (uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A full output buffer may mean that input or output is still waiting, so deflate is called
    // again until it leaves room. Going on too early would lose input, as the next round sets
    // next_in and avail_in anew.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      data.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string header = BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", data) +
         PngChunk("IEND", "");
}

// A JPEG made by the writer with the frame header's height and width changed.
std::string JpegClaiming(uint16_t width, uint16_t height) {
  std::string jpeg = Encode(Photo(16, 16), "JPEG");
  // FF C0 starts the baseline frame header. Two length bytes and a precision byte follow the
  // marker, so the height is at offset 5 and the width at 7, high byte first. The image data still
  // belongs to the 16 x 16 picture, so the result suits tests of the header and not of decoding.
  size_t sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width);
  return jpeg;
}

// Lets a failed comparison print a word and not a number. The switch has no default, so a compiler
// can warn when a status is added.
const char* StatusName(TReportPictureStatus s) {
  switch (s) {
    case TReportPictureStatus::Ok: return "Ok";
    case TReportPictureStatus::Empty: return "Empty";
    case TReportPictureStatus::UnknownFormat: return "UnknownFormat";
    case TReportPictureStatus::TooLarge: return "TooLarge";
    case TReportPictureStatus::Truncated: return "Truncated";
    case TReportPictureStatus::Unreadable: return "Unreadable";
  }
  return "?";
}

// Inspection and decoding must agree on the status of every case. A cut or too large picture still
// reports the size its header claims; 0 x 0 is expected where no header could be read.
TEST(ReportPicture, OnlyWholePicturesOfAllowedSizesAreDecoded) {
  const std::string jpeg = Encode(Photo(200, 150), "JPEG", 90);
  const std::string png = Encode(Photo(200, 150, QImage::Format_ARGB32), "PNG");
  const std::string bmp = Encode(Photo(200, 150), "BMP");
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  QByteArray progressive;
  {
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    // QImage::save has no switch for progressive output, so the writer is used directly. Such a
    // file spreads the picture over several scans, and a check that was content with the first
    // scan would accept the copy cut at three quarters.
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(Photo(200, 150)));
  }
  const std::string scans(progressive.constData(), static_cast<size_t>(progressive.size()));
  ASSERT_NE(scans.find("\xFF\xC2"), std::string::npos);  // a progressive frame
  struct Case {
    const char* name;
    std::string bytes;
    TReportPictureStatus status;
    int width, height;
  };
  // 8000 x 5001 is 40,008,000 pixels, just over the limit of 40,000,000. Taking two bytes off the
  // JPEG removes its end marker, and taking two off the PNG damages the checksum of its last
  // chunk; in both the image data itself is complete.
  const Case cases[] = {
      {"jpeg", jpeg, TReportPictureStatus::Ok, 200, 150},
      {"png", png, TReportPictureStatus::Ok, 200, 150},
      {"bmp", bmp, TReportPictureStatus::Ok, 200, 150},
      {"progressive jpeg", scans, TReportPictureStatus::Ok, 200, 150},
      {"progressive jpeg cut", scans.substr(0, scans.size() * 3 / 4), TReportPictureStatus::Truncated, 200, 150},
      {"nothing", "", TReportPictureStatus::Empty, 0, 0},
      {"gif", gif, TReportPictureStatus::UnknownFormat, 0, 0},
      {"text", "hello, world", TReportPictureStatus::UnknownFormat, 0, 0},
      // Cut in the middle of the image data: the decoders would make up the rest.
      {"jpeg cut", jpeg.substr(0, jpeg.size() / 2), TReportPictureStatus::Truncated, 200, 150},
      {"jpeg without its end", jpeg.substr(0, jpeg.size() - 2), TReportPictureStatus::Truncated, 200, 150},
      {"png cut", png.substr(0, png.size() - 2), TReportPictureStatus::Truncated, 200, 150},
      {"bmp cut", bmp.substr(0, bmp.size() / 2), TReportPictureStatus::Truncated, 200, 150},
      {"jpeg header only", jpeg.substr(0, 40), TReportPictureStatus::Unreadable, 0, 0},
      // Refused from the header: 3.6 billion pixels would never be decoded.
      {"png 60000 x 60000", PngClaiming(60000, 60000), TReportPictureStatus::TooLarge, 60000, 60000},
      {"jpeg 60000 x 60000", JpegClaiming(60000, 60000), TReportPictureStatus::TooLarge, 60000, 60000},
      {"png just over", PngClaiming(8000, 5001), TReportPictureStatus::TooLarge, 8000, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReportPictureInfo info = InspectReportPicture(c.bytes);
    EXPECT_STREQ(StatusName(info.Status), StatusName(c.status));
    EXPECT_EQ(info.Width, c.width);
    EXPECT_EQ(info.Height, c.height);
    // Starts as Ok, so a refusal that failed to set the status would show up below as a mismatch.
    TReportPictureStatus status = TReportPictureStatus::Ok;
    QImage image = DecodeReportPicture(c.bytes, &status);
    EXPECT_EQ(image.isNull(), c.status != TReportPictureStatus::Ok);
    if (c.status == TReportPictureStatus::Ok) {
      EXPECT_EQ(image.size(), QSize(200, 150));
    }
    EXPECT_STREQ(StatusName(status), StatusName(c.status));
  }
  // 40 million pixels are within the pixel limit, but their 160 MB are beyond the decoder's allocation limit
  // (the decoder says so in its log); a small picture of the same making is read.
  const std::string black = PngWhole(8000, 5000);
  // 8000 x 5000 is exactly the pixel limit, and inspection does not decode, so it answers Ok. The
  // refusal comes later from the decoder and reaches the caller as Unreadable, not as TooLarge.
  EXPECT_STREQ(StatusName(InspectReportPicture(black).Status), "Ok");
  TReportPictureStatus status = TReportPictureStatus::Ok;
  EXPECT_TRUE(DecodeReportPicture(black, &status).isNull());
  EXPECT_STREQ(StatusName(status), "Unreadable");
  const std::string small = PngWhole(40, 30);
  EXPECT_FALSE(DecodeReportPicture(small).isNull());
}

TEST(ReportPicture, TheModesPlaceThePictureInItsBox) {
  // The corner of the box is away from zero, so a forgotten offset would be noticed. Proportional
  // takes the smaller scale: 20000 x 5000 could grow by 2 or by 4, becomes 40000 x 10000, and its
  // top moves to 2000 + (20000 - 10000) / 2 = 7000. Center keeps the size, so a width of 60000
  // starts at 1000 + (40000 - 60000) / 2 = -9000.
  const QRectF box(1000, 2000, 40000, 20000);
  struct Case {
    const char* name;
    QSizeF natural;
    TReportPictureMode mode;
    QRectF expected;
  };
  const Case cases[] = {
      {"stretch", {10000, 10000}, TReportPictureMode::Stretch, box},
      {"proportional wide", {20000, 5000}, TReportPictureMode::Proportional, {1000, 7000, 40000, 10000}},
      {"proportional tall", {10000, 10000}, TReportPictureMode::Proportional, {11000, 2000, 20000, 20000}},
      {"proportional small grows", {2000, 1000}, TReportPictureMode::Proportional, {1000, 2000, 40000, 20000}},
      {"centred", {10000, 4000}, TReportPictureMode::Center, {16000, 10000, 10000, 4000}},
      {"centred larger than the box", {60000, 30000}, TReportPictureMode::Center, {-9000, -3000, 60000, 30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportPictureRect(box, c.natural, c.mode), c.expected);
  }
}

TReportDrawOp PictureOp(const TReportPictureBytes& picture, int32_t left, int32_t top, int32_t width, int32_t height,
                        TReportPictureMode mode = TReportPictureMode::Stretch) {
  TReportDrawOp op;
  op.Kind = TReportDrawKind::Picture;
  op.Left = left;
  op.Top = top;
  op.Width = width;
  op.Height = height;
  op.Picture = picture;
  op.PictureMode = mode;
  return op;
}

// At 100 % the screen shows 96 dots per inch: 25400 µm are 96 dots.
TEST(ReportPicture, TheScreenShowsPicturesAndEmptyBoxesForThoseItRefuses) {
  const std::string red = Encode(Filled(8, 4, qRgb(255, 0, 0)), "PNG");
  const std::string blue = Encode(Filled(48, 48, qRgb(0, 0, 255)), "BMP");  // 48 dots at 96 dpi: 12700 µm
  const std::string cut = Encode(Photo(64, 64), "JPEG").substr(0, 300);
  TReportPage page;
  page.Width = 101600;
  page.Height = 101600;
  page.Ops = {PictureOp(TReportPictureBytes(red), 0, 0, 25400, 25400),
              PictureOp(TReportPictureBytes(blue), 50800, 0, 25400, 25400, TReportPictureMode::Center),
              PictureOp(TReportPictureBytes(cut), 0, 50800, 25400, 25400),
              PictureOp(TReportPictureBytes(PngClaiming(60000, 60000)), 50800, 50800, 25400, 25400)};
  // 101600 µm are 4 inches, hence 384 dots, and the boxes of 96 dots start at 0 or 192 in both
  // directions. A point written as 192 + 26 is therefore 26 dots into a box.
  QImage screen = RenderReportPage(page, 1, 1, 100);
  ASSERT_EQ(screen.size(), QSize(384, 384));
  auto at = [&](int x, int y) { return QColor(screen.pixel(x, y)); };
  // Stretched over the whole box; nothing beyond it.
  EXPECT_EQ(at(2, 2), QColor(255, 0, 0));
  // An 8 x 4 picture drawn in proportion would leave this far corner white, so the point shows
  // that Stretch ignores the proportions.
  EXPECT_EQ(at(93, 93), QColor(255, 0, 0));
  EXPECT_EQ(at(100, 50), QColor(Qt::white));
  // Centred at its own size: a 48-dot square in the middle of the 96-dot box.
  EXPECT_EQ(at(192 + 48, 48), QColor(0, 0, 255));
  // The square starts at (96 - 48) / 2 = 24 and ends at 72, so 26 is inside while 20 and 76 are
  // outside. The points keep off the edges, where colours may blend.
  EXPECT_EQ(at(192 + 26, 26), QColor(0, 0, 255));
  EXPECT_EQ(at(192 + 20, 20), QColor(Qt::white));
  EXPECT_EQ(at(192 + 76, 76), QColor(Qt::white));
  // The refused ones: a grey frame around a white box.
  for (int left : {0, 192}) {
    SCOPED_TRACE(left);
    EXPECT_EQ(at(left + 48, 192 + 48), QColor(Qt::white));
    EXPECT_EQ(at(left + 48, 192 + 4), QColor(Qt::white));
    int darkest = 255;
    // The frame runs along dot row 192, but a thin line may land on either side of it or blend
    // over two rows. So the darkest of five rows counts, and red equal to blue serves as the sign
    // of grey.
    for (int y = 190; y <= 194; ++y) {
      darkest = std::min(darkest, at(left + 48, y).red());
      EXPECT_EQ(at(left + 48, y).red(), at(left + 48, y).blue());
    }
    EXPECT_LT(darkest, 200);
  }
}

// The quantisation tables (DQT segments) of a JPEG, in order.
std::vector<std::string> QuantisationTables(const std::string& jpeg) {
  std::vector<std::string> tables;
  // Starts behind the two-byte start marker. The length of a segment counts itself but not its
  // marker: 67 means 65 bytes of table data and a step of 69. The walk stops at DA, because the
  // compressed data after it is not made of such segments.
  size_t i = 2;
  while (i + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[i]) == 0xFF) {
    uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
    size_t length = static_cast<size_t>(static_cast<uint8_t>(jpeg[i + 2])) << 8 | static_cast<uint8_t>(jpeg[i + 3]);
    if (marker == 0xDA) break;
    if (marker == 0xDB) tables.push_back(jpeg.substr(i + 4, length - 2));
    i += 2 + length;
  }
  return tables;
}

// A file that cannot be opened gives an empty string and no error, so a test has to notice it by
// the content.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TListedImage {
  int Page = 0;
  std::string Type;
  int Width = 0, Height = 0;
  std::string Colour, Encoding;
  int Object = 0;  // the PDF object: a picture drawn again lists again with the same one
};

// The rows of `pdfimages -list`.
std::vector<TListedImage> ListImages(const std::string& pdf) {
  std::vector<TListedImage> images;
  std::istringstream lines(RunTool("pdfimages -list '" + pdf + "'"));
  std::string line;
  // The first two lines are the column headings and a rule. A later line counts if its columns
  // parse in this order and is dropped otherwise; number, components, bits and interpolate are
  // read just to step over them.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    TListedImage image;
    int number = 0, components = 0, bits = 0;
    std::string interpolate;
    if (words >> image.Page >> number >> image.Type >> image.Width >> image.Height >> image.Colour >> components >>
        bits >> image.Encoding >> interpolate >> image.Object) {
      images.push_back(image);
    }
  }
  return images;
}

bool HaveImageTools() { return !RunTool("command -v pdfimages cjpeg qpdf").empty(); }

// A report over a table of pictures: a JPEG and a transparent PNG held by the template, and per row the
// picture of a GRAPHIC field shown by a TDBImage; a cut picture and a 60,000 x 60,000 one in the title.
class ReportPictures : public ::testing::Test {
 protected:
  ReportPictures() {
    Db.Database->Execute("CREATE TABLE \"ProductPicture\" (\"Code\" VARCHAR(10), \"Picture\" GRAPHIC)");
    // Rows P1, P2 and P4 hold the same picture and P3 holds NULL, which gives the tests a repeated
    // picture and a row with nothing to show. The NULL row has SQL of its own without :p, so no
    // parameter is left without a value.
    const std::string pictures[] = {Db3, Db3, "", Db3};
    for (int i = 0; i < 4; ++i) {
      TNORVEXQuery insert(nullptr);
      insert.SetDatabaseName("AppDatabase");
      insert.SetSQLText(pictures[i].empty() ? "INSERT INTO \"ProductPicture\" VALUES (:c, NULL)"
                                            : "INSERT INTO \"ProductPicture\" VALUES (:c, :p)");
      insert.ParamByName("c")->SetAsString("P" + std::to_string(i + 1));
      if (!pictures[i].empty()) insert.ParamByName("p")->SetAsBlob(pictures[i]);
      insert.ExecSQL();
    }
    Dictionary.Fields = {{"ProductPicture", "Code", "", "dtString"},
                         {"ProductPicture", "Picture", "", "dtGraphic", false}};
    // The engine is handed pointers to Source and Dictionary, so both must outlive it. The order
    // of the members below ensures that, as members are destroyed in reverse.
    Engine.SetQuerySource(&Source);
    Engine.SetDataDictionary(&Dictionary);
    Engine.SetTemplate(Template());
  }

  TReportTemplate Template() {
    TReportTemplate t = testing::TableReportTemplate("rptPictures", "dvPictures", "plPictures", "ProductPicture",
                                                     {"Code", "Picture"}, {"Code"});
    TReportObject& root = t.Root();
    auto image = [](TReportObject& band, const char* cls, const char* name, int32_t left, int32_t width,
                    int32_t height) -> TReportObject& {
      TReportObject& i = band.AddChild(cls, name);
      i.SetValue("Left", V::Int(left));
      i.SetValue("Width", V::Int(width));
      i.SetValue("Height", V::Int(height));
      return i;
    };
    // The title is printed once and holds two good pictures and two that must be refused; the
    // detail band is printed once per row. That makes the 4 + 4 picture ops counted in the PDF
    // test.
    TReportObject& title = root.AddChild("TTitleBand", "Title");
    title.SetValue("Height", V::Int(50800));
    image(title, "TImage", "imgJpeg", 0, 50800, 38100).SetValue("Picture", V::Binary(Jpeg));
    TReportObject& png = image(title, "TImage", "imgPng", 63500, 38100, 38100);
    png.SetValue("Picture", V::Binary(TransparentPng));
    png.SetValue("PictureMode", V::Ident("pmCenter"));
    image(title, "TImage", "imgCut", 114300, 25400, 25400).SetValue("Picture", V::Binary(Cut));
    image(title, "TImage", "imgHuge", 152400, 25400, 25400).SetValue("Picture", V::Binary(Huge));
    TReportObject& detail = root.AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(27940));
    TReportObject& code = detail.AddChild("TDBText", "txtCode");
    code.SetValue("DataField", V::Str("Code"));
    TReportObject& dbImage = image(detail, "TDBImage", "dbiPicture", 50800, 25400, 25400);
    dbImage.SetValue("DataField", V::Str("Picture"));
    dbImage.SetValue("PictureMode", V::Ident("pmStretch"));
    return t;
  }

  std::string File(const std::string& name) { return Db.Dir.Path() + "/" + name; }

  // The pictures differ in pixel size, and the PDF test relies on that to tell them apart. They
  // are set before the constructor body runs, which stores Db3 in the table.
  const std::string Jpeg = Encode(Photo(160, 120), "JPEG", 90);
  const std::string TransparentPng = Encode(Photo(96, 64, QImage::Format_ARGB32), "PNG");
  const std::string Db3 = Encode(Photo(80, 100), "PNG");
  const std::string Cut = Encode(Photo(120, 90), "JPEG").substr(0, 700);
  const std::string Huge = PngClaiming(60000, 60000);
  testing::TOrderDatabase Db;
  testing::TEngineQuerySource Source;
  TReportDataDictionary Dictionary;
  TReportEngine Engine;
};

TEST_F(ReportPictures, ThePdfHoldsEachPictureOnceAtItsSizeAsJpegOfQuality75) {
  if (!HaveImageTools()) GTEST_SKIP() << "poppler-utils, qpdf and libjpeg-turbo-progs come from scripts/install-deps";
  Engine.SetCachePages(true);
  Engine.SetDeviceType(TReportDeviceType::PDFFile);
  Engine.OutputFileName = File("pictures.pdf");
  ASSERT_TRUE(Engine.Print());
  // Every row drew its picture op; the row without one an empty box.
  int ops = 0;
  for (const TReportPage& page : Engine.Pages()) {
    for (const TReportDrawOp& op : page.Ops) ops += op.Kind == TReportDrawKind::Picture;
  }
  EXPECT_EQ(ops, 4 + 4);
  // Starts at -1, so a command that never set the status would not pass for success.
  int status = -1;
  RunTool("qpdf --check '" + Engine.OutputFileName + "'", &status);
  EXPECT_EQ(status, 0);

  std::map<std::pair<int, int>, std::vector<TListedImage>> bySize;
  int jpegs = 0;
  for (const TListedImage& image : ListImages(Engine.OutputFileName)) {
    bySize[{image.Width, image.Height}].push_back(image);
    jpegs += image.Encoding == "jpeg";
  }
  // The cut and the huge picture are in no image; the field's picture, shown on three rows, is one object.
  ASSERT_EQ(bySize.size(), 3u);
  // The second number is how often the picture is listed: once for the title, three times for rows
  // P1, P2 and P4. Equal object numbers show that its data is stored once.
  for (auto [size, uses] : {std::pair{std::pair{160, 120}, 1}, std::pair{std::pair{80, 100}, 3}}) {
    SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
    const std::vector<TListedImage>& listed = bySize[size];
    ASSERT_EQ(listed.size(), static_cast<size_t>(uses));
    for (const TListedImage& image : listed) {
      EXPECT_EQ(image.Type, "image");
      EXPECT_EQ(image.Colour, "rgb");
      EXPECT_EQ(image.Encoding, "jpeg");
      EXPECT_EQ(image.Object, listed[0].Object);
    }
  }
  std::vector<TListedImage> transparent = bySize[{96, 64}];
  // JPEG has no alpha channel, so a transparent picture becomes two images of the same size: the
  // colours as JPEG and the alpha as a grey mask.
  ASSERT_EQ(transparent.size(), 2u);
  EXPECT_EQ(transparent[0].Type, "image");
  EXPECT_EQ(transparent[0].Encoding, "jpeg");
  EXPECT_EQ(transparent[1].Type, "smask");
  EXPECT_EQ(transparent[1].Colour, "gray");

  // The stored JPEG has the tables cjpeg writes at quality 75.
  RunTool("pdfimages -j '" + Engine.OutputFileName + "' '" + File("img") + "'");
  ASSERT_TRUE(Photo(160, 120).save(QString::fromStdString(File("photo.ppm")), "PPM"));
  // The tables follow from the quality setting and not from the picture's content, so a file made
  // by cjpeg can serve as the reference.
  RunTool("cjpeg -quality 75 -outfile '" + File("photo75.jpg") + "' '" + File("photo.ppm") + "'");
  const std::vector<std::string> expected = QuantisationTables(ReadFile(File("photo75.jpg")));
  ASSERT_EQ(expected.size(), 2u);
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Db.Dir.Path())) {
    const std::string name = entry.path().filename().string();
    // The directory also holds photo75.jpg and other files, so names are filtered. pdfimages
    // writes a file per listing, repeats included, which gives 1 + 3 + 1 = 5 JPEGs.
    if (name.rfind("img-", 0) != 0 || entry.path().extension() != ".jpg") continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(QuantisationTables(ReadFile(entry.path().string())), expected);
    ++compared;
  }
  EXPECT_EQ(compared, jpegs);
  EXPECT_EQ(jpegs, 5);
}

TEST_F(ReportPictures, TheArchiveKeepsThePicturesAndStoresEachOnce) {
  Engine.SetCachePages(true);
  Engine.SetDeviceType(TReportDeviceType::ArchiveFile);
  Engine.OutputFileName = File("pictures.raf");
  ASSERT_TRUE(Engine.Print());
  const std::string bytes = ReadFile(Engine.OutputFileName);
  TArchiveReader archive(Engine.OutputFileName);
  ASSERT_EQ(archive.Pages(), Engine.Pages());
  // Writing what was read must give the same bytes, so reading loses nothing that the writer
  // stores.
  EXPECT_EQ(WriteReportArchive(archive.Pages()), bytes);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x02\x00\x00\x00", 4));
  // Pictures that cannot be shown are kept with their original bytes too. The second search starts
  // one byte further on and finds any other copy.
  for (const std::string* picture : {&Jpeg, &TransparentPng, &Db3, &Cut, &Huge}) {
    size_t first = bytes.find(*picture);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(bytes.find(*picture, first + 1), std::string::npos);
  }
  // Read back, the rows share one picture, and the screen shows it as the pages made did.
  std::vector<const void*> rows;
  for (const TReportDrawOp& op : archive.Pages()[0].Ops) {
    // Bytes compares content, while Identity tells whether ops share one stored picture; the two
    // rows compared below must do more than look alike.
    if (op.Kind == TReportDrawKind::Picture && op.Picture.Bytes() == Db3) rows.push_back(op.Picture.Identity());
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], rows[2]);
  EXPECT_EQ(RenderReportPage(archive.Pages()[0], 1, 1, 50), RenderReportPage(Engine.Pages()[0], 1, 1, 50));
}

TEST(ReportArchive, PicturesAreReadOnlyInTheFormTheWriterWrites) {
  TReportPage page;
  page.Width = 215900;
  page.Height = 279401;
  const TReportPictureBytes a(std::string("picture a")), b(std::string("picture b"));
  TReportDrawOp text;
  text.Text = "x";
  // The first and the last op have equal content in separate objects, so the writer must find the
  // repeat by content: three picture ops, two stored pictures.
  page.Ops = {PictureOp(a, 1, 2, 3, 4), text, PictureOp(b, 5, 6, 7, 8, TReportPictureMode::Center),
              PictureOp(TReportPictureBytes(std::string("picture a")), 9, 9, 9, 9, TReportPictureMode::Proportional)};
  const std::string bytes = WriteReportArchive({page});
  // "CRA1", version, picture count, the two pictures, page count, page size and paper, op count.
  const size_t pages = 12 + 2 * (4 + 9);
  const size_t firstOp = pages + 4 + 8 + 4 + 4;
  ASSERT_EQ(bytes.substr(12, 4), std::string("\x09\x00\x00\x00", 4));
  std::vector<TReportPage> back = ReadReportArchive(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], page);
  EXPECT_EQ(back[0].Ops[0].Picture.Identity(), back[0].Ops[3].Picture.Identity());

  testing::ExpectEveryCutRefused(bytes);
  // Within an op the picture number is at 17 and the mode, behind its four bytes, at 21. Offset 12
  // + 13 + 4 + 8 = 37 is the last letter of the second picture; changing it to a makes two equal
  // entries.
  const std::vector<testing::TArchivePatch> patches = {
      {"no pictures", 8, std::string("\x00\x00\x00\x00", 4)},
      {"picture count past the bytes", 8, std::string("\xFF\xFF\xFF\x0F", 4)},
      {"the same picture twice", 12 + 13 + 4 + 8, "a"},
      {"first picture number not 0", firstOp + 17, std::string("\x01", 1)},
      {"picture number past the table", firstOp + 17, std::string("\x07", 1)},
      {"picture mode", firstOp + 21, std::string("\x03", 1)},
      {"version 1 with a picture", 4, std::string("\x01", 1)},
  };
  testing::ExpectEveryPatchRefused(bytes, patches);
  // A picture that no op shows.
  TReportPage onlyA = page;
  onlyA.Ops.erase(onlyA.Ops.begin() + 2);
  std::string withA = WriteReportArchive({onlyA});
  // Put together from withA: the first 8 bytes, a count of 2, the 13 bytes of picture a, a second
  // entry of length 9, then the rest from offset 25. The pages stay the same, so the refusal is
  // about the unused picture.
  std::string withExtra = withA.substr(0, 8) + std::string("\x02\x00\x00\x00", 4) + withA.substr(12, 13) +
                          std::string("\x09\x00\x00\x00", 4) + "picture b" + withA.substr(25);
  EXPECT_EQ(ReadReportArchive(withA), std::vector<TReportPage>{onlyA});
  EXPECT_THROW(ReadReportArchive(withExtra), EReportStreamError);
}

// fuzz/make_archive_corpus.py writes this archive from the file format by hand.
TEST(ReportArchive, AnArchiveWithAPictureWrittenFromTheFormatReadsAndWritesBackTheSame) {
  const std::string bytes = ReadFile(std::string(NORVEX_SOURCE_DIR) + "/fuzz/corpus/archive/picture");
  ASSERT_FALSE(bytes.empty());
  std::vector<TReportPage> pages = ReadReportArchive(bytes);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].Ops.size(), 2u);
  const TReportDrawOp& picture = pages[0].Ops[1];
  EXPECT_EQ(picture.Kind, TReportDrawKind::Picture);
  EXPECT_EQ(picture.Left, 6350);
  EXPECT_EQ(picture.Width, 50800);
  EXPECT_EQ(picture.PictureMode, TReportPictureMode::Proportional);
  TReportPictureInfo info = InspectReportPicture(picture.Picture.Bytes());
  EXPECT_STREQ(StatusName(info.Status), "Ok");
  EXPECT_EQ(info.Width, 2);
  EXPECT_EQ(info.Height, 2);
  // One stored picture serves ops on two pages, so sharing has to hold across pages and not just
  // within one.
  EXPECT_EQ(pages[1].Ops.at(0).Picture.Identity(), picture.Picture.Identity());
  EXPECT_EQ(pages[1].Ops.at(0).PictureMode, TReportPictureMode::Center);
  EXPECT_EQ(WriteReportArchive(pages), bytes);
}

TEST(ReportPictureClasses, PicturesTravelInTheTextAndBinaryForms) {
  const std::string png = Encode(Filled(3, 2, qRgb(1, 2, 3)), "PNG");
  TReportTemplate t("TReport", "rpt");
  TReportObject& band = t.Root().AddChild("TDetailBand", "Detail");
  TReportObject& image = band.AddChild("TImage", "imgLogo");
  image.SetValue("Picture", V::Binary(png));
  TReportObject& dbImage = band.AddChild("TDBImage", "dbiPhoto");
  dbImage.SetValue("DataField", V::Str("Photo"));
  // PictureMode was set on neither object, so the value has to come from the defaults of the
  // class.
  EXPECT_EQ(image.Value("PictureMode")->Text, "pmProportional");
  EXPECT_EQ(dbImage.Value("PictureMode")->Text, "pmProportional");
  TReportTemplate fromText, fromBinary;
  fromText.LoadFromText(t.SaveToText());
  fromBinary.LoadFromBinary(t.SaveToBinary());
  EXPECT_TRUE(fromText.Root().SameAs(t.Root()));
  EXPECT_TRUE(fromBinary.Root().SameAs(t.Root()));
  EXPECT_EQ(fromText.Root().FindObject("imgLogo")->Value("Picture")->Text, png);
}

// A recompression that cannot make an image smaller keeps it, and leaves the PDF as it was.
TEST(ReportPdfImages, ImagesThatGrowAreKept) {
  if (!HaveImageTools()) GTEST_SKIP() << "poppler-utils, qpdf and libjpeg-turbo-progs come from scripts/install-deps";
  TReportPage page;
  page.Width = 101600;
  page.Height = 101600;
  page.Ops = {PictureOp(TReportPictureBytes(Encode(Photo(64, 48), "JPEG", 95)), 0, 0, 50800, 38100)};
  const std::string pdf = WriteReportPdfBytes({page}, "Pictures");
  // Guards the next check, where two empty strings would also be equal.
  ASSERT_FALSE(pdf.empty());
  // The picture was stored at quality 95, so quality 100 is expected to need more bytes and the
  // input must come back unchanged. The smaller result at 30 shows that the function does
  // recompress when that pays.
  EXPECT_EQ(RecompressPdfImages(pdf, 100), pdf);
  EXPECT_LT(RecompressPdfImages(pdf, 30).size(), pdf.size());
  EXPECT_THROW(RecompressPdfImages("not a pdf"), EReportError);
}

}  // namespace
}  // namespace norvex
