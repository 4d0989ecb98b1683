/*
 * Checks that a text's font colour survives from the report template and its code through the
 * generated pages to the screen image, the PDF and the archive. The FontColors fixture builds a
 * small ledger report in its constructor, and Generate runs the engine and hands out the single
 * page that its tests examine. Drawn output is judged by classifying pixels into inks and matching
 * them with the boxes of the text operations. The archive format tests build pages by hand instead
 * and check versions, round trips and the refusal of altered bytes.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <fstream>
#include <map>
#include <sstream>

#include "norvex_source_dir.h"
#include "platform/report/pipeline.h"
#include "platform/report/render/archive.h"
#include "platform/report/render/devices.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/render/report_engine.h"
#include "platform/report/report_code.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

using testing::RunTool;
using V = TReportValue;

// Colours are 0xRRGGBB numbers. The report code in the fixture writes the same values in decimal:
// 16711680 is Red and 255 is Blue.
constexpr uint32_t Red = 0xFF0000, Blue = 0x0000FF, Green = 0x008000, Black = 0x000000;

// The shell's "command -v" prints a tool's path when it finds it and nothing otherwise, so empty
// output means the tool is missing.
bool HavePdfTools() { return !RunTool("command -v pdftotext").empty() && !RunTool("command -v pdftoppm").empty(); }

// A file that cannot be opened yields an empty string, which is why the tests assert a size of at
// least 8 before they look at the version bytes.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The colour a pixel was drawn in: the cores of glyphs hold their pen's colour, and a glyph's edges, blended with
// the white paper, fall under none.
enum class TInk { None, Black, Red, Blue, Green };

// The ranges do not overlap, so the order of the tests does not matter. Green text, 0x008000, has
// a green part of 128 and passes the limit of 100. A red edge half blended with white, about (255,
// 128, 128), fails the limit of 70 and counts as None, as does a grey edge of a black glyph.
TInk InkOf(QRgb p) {
  const int r = qRed(p), g = qGreen(p), b = qBlue(p);
  if (r > 190 && g < 70 && b < 70) return TInk::Red;
  if (b > 190 && r < 70 && g < 70) return TInk::Blue;
  if (g > 100 && r < 50 && b < 50) return TInk::Green;
  if (r < 80 && g < 80 && b < 80) return TInk::Black;
  return TInk::None;
}

TInk InkOfFont(uint32_t rgb) {
  switch (rgb) {
    case Red: return TInk::Red;
    case Blue: return TInk::Blue;
    case Green: return TInk::Green;
    case Black: return TInk::Black;
  }
  // An unlisted colour fails the test but does not stop it. A new colour in the fixture needs a
  // case here and a range in InkOf.
  ADD_FAILURE() << "no ink for " << rgb;
  return TInk::None;
}

const char* InkName(TInk ink) {
  // Indexed by the enum's value, so the names must stay in the order of TInk.
  const char* names[] = {"none", "black", "red", "blue", "green"};
  return names[static_cast<int>(ink)];
}

// Every coloured pixel of a page drawn at dotsPerMicron lies in the box of a text of that colour, and every text
// shows pixels of its colour in its box and none of another.
void ExpectInksInTheirBoxes(const QImage& image, const TReportPage& page, double dotsPerMicron) {
  struct TBox {
    // Points into page.Ops, so the page must outlive the boxes.
    const TReportDrawOp* Op;
    QRect Dots;
    std::map<TInk, int> Seen;
  };
  std::vector<TBox> boxes;
  for (const TReportDrawOp& op : page.Ops) {
    if (op.Kind != TReportDrawKind::Text) continue;
    // A dot of slack around the box for the rounding of the scale.
    const QRect dots(static_cast<int>(op.Left * dotsPerMicron) - 1, static_cast<int>(op.Top * dotsPerMicron) - 1,
                     static_cast<int>(op.Width * dotsPerMicron) + 3, static_cast<int>(op.Height * dotsPerMicron) + 3);
    boxes.push_back({&op, dots, {}});
  }
  int strays = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const TInk ink = InkOf(image.pixel(x, y));
      if (ink == TInk::None) continue;
      bool inABox = false;
      for (TBox& box : boxes) {
        if (!box.Dots.contains(x, y)) continue;
        // A pixel counts for every box that contains it, so overlapping boxes of different colours
        // would fail the check below.
        ++box.Seen[ink];
        inABox = true;
      }
      // Black outside the boxes is tolerated. Other strays are all counted, but only the first
      // five are reported one by one; the total is checked after the loop.
      if (!inABox && ink != TInk::Black && strays++ < 5) {
        ADD_FAILURE() << InkName(ink) << " at " << x << ", " << y << " outside every text";
      }
    }
  }
  EXPECT_EQ(strays, 0);
  for (TBox& box : boxes) {
    const TInk expected = InkOfFont(box.Op->Font.Color);
    SCOPED_TRACE(box.Op->Text + " in " + InkName(expected));
    // Asks for several solid pixels, so a text that was not drawn, or drawn in another colour,
    // fails here.
    EXPECT_GE(box.Seen[expected], 5);
    for (const auto& [ink, count] : box.Seen) {
      // Seen gains an entry for another ink only when a pixel of it was counted, so reaching the
      // expectation below means a failure that names the ink and its count.
      if (ink != expected) {
        EXPECT_EQ(count, 0) << InkName(ink);
      }
    }
  }
}

// A ledger: a green title and, per record, the name and the amount; the report's code colours the amount red
// (in the band's BeforePrint) and the name blue (in the name's OnPrint) when the amount is negative.
class FontColors : public ::testing::Test {
 protected:
  // The name plLedger ties three things together: the pipeline, the root's DataPipelineName and
  // the lookups in the report code. Renaming it means changing all of them.
  FontColors() : Ledger("plLedger", {{"Name", TReportVariant::String}, {"Amount", TReportVariant::Double}}) {
    PublishReportPipeline(Ledger);
    for (const auto& [name, amount] : Rows) Ledger.AddRow({name, amount});
    TReportObject& root = Engine.Template().Root();
    root.SetValue("DataPipelineName", V::Str("plLedger"));
    TReportObject& title = root.AddChild("TTitleBand", "Title");
    title.SetValue("Height", V::Int(12000));
    TReportObject& heading = Place(title.AddChild("TLabel", "lblTitle"), 0, 80000);
    heading.SetValue("Caption", V::Str("Ledger"));
    heading.SetValue("Font.Color", V::Int(Green));
    TReportObject& detail = root.AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(9000));
    Place(detail.AddChild("TDBText", "txtName"), 0, 60000).SetValue("DataField", V::Str("Name"));
    TReportObject& amount = Place(detail.AddChild("TDBText", "txtAmount"), 100000, 40000);
    amount.SetValue("DataField", V::Str("Amount"));
    amount.SetValue("DisplayFormat", V::Str("0.00"));
    amount.SetValue("Alignment", V::Ident("taRightJustify"));
    TReportObject& code = root.AddChild("TCodeModule", "Code");
    // Both procedures also set black in their else branch, so a record's colour does not depend on
    // the one before it: Sales, after the negative Rent, is set back to 0.
    code.SetValue("Code", V::Str("procedure DetailBeforePrint;\n"
                                 "begin\n"
                                 "  if plLedger['Amount'] < 0 then txtAmount.Font.Color := 16711680\n"
                                 "  else txtAmount.Font.Color := 0;\n"
                                 "end;\n"
                                 "procedure NamePrint;\n"
                                 "begin\n"
                                 "  if plLedger['Amount'] < 0 then txtName.Font.Color := 255\n"
                                 "  else txtName.Font.Color := 0;\n"
                                 "end;\n"));
    // Each entry names an object, its event and the procedure to run. The procedure names must
    // match those in the code text above.
    SetReportCodeHandlers(code, {{"Detail", "BeforePrint", "DetailBeforePrint"}, {"txtName", "OnPrint", "NamePrint"}});
    Engine.SetCachePages(true);
  }

  // Gives an object its position and a bold 14 point font and returns the same object, so that
  // further values can be set in one expression. The height of 7000 fits both bands, which are
  // 12000 and 9000 high. Large bold strokes leave more solid pixels, the only ones InkOf counts.
  static TReportObject& Place(TReportObject& c, int32_t left, int32_t width) {
    c.SetValue("Left", V::Int(left));
    c.SetValue("Width", V::Int(width));
    c.SetValue("Height", V::Int(7000));
    c.SetValue("Font.Size", V::Float(14));
    c.SetValue("Font.Style", V::SetOf({"fsBold"}));
    return c;
  }

  // The expectations do not stop the test, so at(0) guards the empty case by throwing instead of
  // reading past the end. The tests rely on the whole ledger fitting on one page.
  const TReportPage& Generate() {
    EXPECT_TRUE(Engine.Print());
    EXPECT_EQ(Engine.Pages().size(), 1u);
    return Engine.Pages().at(0);
  }

  // Negative and positive amounts alternate, so the code has to switch from colour to black and
  // back again between neighbouring records.
  const std::vector<std::pair<std::string, double>> Rows = {
      {"Rent", -850}, {"Sales", 1200.5}, {"Refund", -12.25}, {"Interest", 3.75}};
  TMemoryPipeline Ledger;
  TReportEngine Engine;
};

TEST_F(FontColors, TheGeneratedPagesCarryEachTextsColour) {
  const TReportPage& page = Generate();
  std::map<std::string, uint32_t> colours;
  // Texts are the keys, and all nine are distinct, so none hides another. Comparing whole maps
  // also fails on any additional text. The format 0.00 turns -850 into "-850.00".
  for (const TReportDrawOp& op : page.Ops) colours[op.Text] = op.Font.Color;
  const std::map<std::string, uint32_t> expected = {
      {"Ledger", Green},  {"Rent", Blue},   {"-850.00", Red},   {"Sales", Black}, {"1200.50", Black},
      {"Refund", Blue},   {"-12.25", Red},  {"Interest", Black}, {"3.75", Black}};
  EXPECT_EQ(colours, expected);
  // What the code set while it ran stays out of the template.
  EXPECT_EQ(Engine.Template().Root().FindObject("txtAmount")->Value("Font.Color"), nullptr);
}

TEST_F(FontColors, TheScreenAndThePdfDrawEachTextInItsColour) {
  if (!HavePdfTools()) GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  const TReportPage& page = Generate();
  {
    SCOPED_TRACE("screen at 100 %");
    // The factor must repeat the scale RenderReportPage uses at 100 %, 96 dots to 25400 microns,
    // or the boxes would miss their texts.
    ExpectInksInTheirBoxes(RenderReportPage(page, 1, 1, 100), page, 96 / 25400.0);
  }
  test::TTempDir dir;
  const std::string pdf = dir.Path() + "/ledger.pdf";
  ASSERT_TRUE(WriteReportPdf(pdf, Engine.Pages(), "Ledger"));
  // With -singlefile pdftoppm adds only ".png" to the given name, without a page number, which
  // gives the ledger.png loaded next. At 72 dpi the matching factor is 72 / 25400.
  RunTool("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + dir.Path() + "/ledger'");
  QImage drawn(QString::fromStdString(dir.Path() + "/ledger.png"));
  // A failed conversion leaves no image to load, so the test stops here before examining pixels.
  ASSERT_FALSE(drawn.isNull());
  {
    SCOPED_TRACE("PDF at 72 dpi");
    ExpectInksInTheirBoxes(drawn, page, 72 / 25400.0);
  }
  // Extracting the text shows that the PDF holds real characters and not just their shapes.
  std::string text = RunTool("pdftotext -layout '" + pdf + "' -");
  for (const char* shown : {"Ledger", "Rent", "-850.00", "Sales", "1200.50", "Refund", "-12.25", "Interest", "3.75"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
}

TEST_F(FontColors, TheArchiveDeviceKeepsTheColours) {
  // Copied, not held by reference, because the second Print below runs the same engine again and
  // may replace its pages.
  const TReportPage page = Generate();
  test::TTempDir dir;
  Engine.SetDeviceType(TReportDeviceType::ArchiveFile);
  Engine.OutputFileName = dir.Path() + "/ledger.raf";
  ASSERT_TRUE(Engine.Print());
  const std::string bytes = ReadFile(Engine.OutputFileName);
  ASSERT_GE(bytes.size(), 8u);
  // The version is a four-byte number at offset 4, lowest byte first. The explicit length is
  // needed because the literal contains zero bytes, at which the string would otherwise end.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x03\x00\x00\x00", 4));
  TArchiveReader archive(Engine.OutputFileName);
  // Compares the whole page, not just the colours; the drawings at 50 % are then compared as
  // images.
  ASSERT_EQ(archive.Pages(), std::vector<TReportPage>{page});
  EXPECT_EQ(RenderReportPage(archive.Pages()[0], 1, 1, 50), RenderReportPage(page, 1, 1, 50));
}

TEST(FontColorTemplates, TheColourTravelsInTheTextAndBinaryForms) {
  TReportTemplate t("TReport", "rpt");
  TReportObject& label = t.Root().AddChild("TDetailBand", "Detail").AddChild("TLabel", "lblDue");
  label.SetValue("Font.Color", V::Int(Red));
  TReportTemplate fromText, fromBinary;
  fromText.LoadFromText(t.SaveToText());
  fromBinary.LoadFromBinary(t.SaveToBinary());
  EXPECT_TRUE(fromText.Root().SameAs(t.Root()));
  EXPECT_TRUE(fromBinary.Root().SameAs(t.Root()));
  // Reads the number itself as well, so the test does not rest on SameAs alone to notice a lost
  // colour.
  EXPECT_EQ(fromText.Root().FindObject("lblDue")->Value("Font.Color")->Integer, Red);
}

// The paper name is left unset; the offsets computed in the last archive test count on it being
// empty.
TReportPage LetterPage(std::vector<TReportDrawOp> ops) {
  TReportPage page;
  page.Width = 215900;
  page.Height = 279401;
  page.Ops = std::move(ops);
  return page;
}

// Kind and the font's name and size keep their defaults. The byte offsets in the last archive test
// depend on them, for example on "Arial" as the font name.
TReportDrawOp TextOp(const std::string& text, uint32_t colour) {
  TReportDrawOp op;
  op.Left = 6350;
  op.Top = 6350;
  op.Width = 50800;
  op.Height = 4233;
  op.Text = text;
  op.Font.Color = colour;
  return op;
}

// fuzz/make_archive_corpus.py writes these archives from the file format by hand: those of versions 1 and 2
// read as black text, and every one writes back to the same bytes.
TEST(FontColorArchive, ArchivesOfEveryVersionReadWithTheirColours) {
  struct Case {
    const char* file;
    uint32_t version;
    std::map<std::string, uint32_t> colours;  // of the texts on the first page
  };
  const Case cases[] = {
      {"two_pages", 1, {{"Customer Orders", Black}, {"912.50", Black}, {"", Black}, {"Page 1 of 2", Black}}},
      {"picture", 2, {{"Logo", Black}}},
      {"coloured", 3, {{"Overdue", Red}, {"-12.50", Blue}, {"Paid", Black}, {"", Black}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = ReadFile(std::string(NORVEX_SOURCE_DIR) + "/fuzz/corpus/archive/" + c.file);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), c.version);
    const std::vector<TReportPage> pages = ReadReportArchive(bytes);
    std::map<std::string, uint32_t> colours;
    for (const TReportDrawOp& op : pages.at(0).Ops) {
      // Pictures add no entry, so the "picture" archive expects only its "Logo" text. Other
      // operations without a text share the empty key.
      if (op.Kind != TReportDrawKind::Picture) colours[op.Text] = op.Font.Color;
    }
    EXPECT_EQ(colours, c.colours);
    // Writing back to equal bytes also means that the writer picks the same version the file was
    // made with.
    EXPECT_EQ(WriteReportArchive(pages), bytes);
  }
}

// The writer picks the version by content: 1 for black pages without pictures, 2 when a picture is
// added, and 3 as soon as any font colour is not black, with or without pictures.
TEST(FontColorArchive, OnlyColouredPagesAreWrittenAsVersionThree) {
  TReportDrawOp line = TextOp("", Black);
  line.Kind = TReportDrawKind::Line;
  struct Case {
    const char* name;
    std::vector<TReportDrawOp> ops;
    uint8_t version;
  };
  TReportDrawOp picture = line;
  picture.Kind = TReportDrawKind::Picture;
  picture.Picture = TReportPictureBytes(std::string("picture"));
  // A line shows no text, yet its font colour is part of the operation and must survive the round
  // trip, so it alone calls for version 3.
  TReportDrawOp colouredLine = line;
  colouredLine.Font.Color = Red;
  const Case cases[] = {
      {"black text", {TextOp("a", Black), line}, 1},
      {"black text and a picture", {TextOp("a", Black), picture}, 2},
      {"red text", {TextOp("a", Black), TextOp("b", Red)}, 3},
      {"red text and a picture", {picture, TextOp("b", Red)}, 3},
      {"a line whose font is coloured", {colouredLine}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TReportPage> pages = {LetterPage(c.ops)};
    const std::string bytes = WriteReportArchive(pages);
    EXPECT_EQ(static_cast<uint8_t>(bytes.at(4)), c.version);
    EXPECT_EQ(ReadReportArchive(bytes), pages);
  }
}

TEST(FontColorArchive, AColouredArchiveIsReadOnlyInTheFormTheWriterWrites) {
  const std::string bytes = WriteReportArchive({LetterPage({TextOp("Due", Red)})});
  // "CRA1", version, picture count, page count; page size, paper name (empty), op count; then the op: kind, box,
  // "Due", "Arial", size, style, alignment, pen width, fill colour and the font colour last.
  const size_t colour = 16 + 8 + 4 + 4 + 1 + 16 + 7 + 9 + 8 + 1 + 1 + 4 + 4;
  ASSERT_EQ(bytes.size(), colour + 4);
  // Red, 0xFF0000, is stored lowest byte first, as 00 00 FF 00.
  EXPECT_EQ(bytes.substr(colour), std::string("\x00\x00\xFF\x00", 4));
  testing::ExpectEveryCutRefused(bytes);
  // Each patch gives a description, an offset and the bytes to put there. Writing 01 at colour + 3
  // makes the colour 0x01FF0000. Black in a version 3 archive is refused because the writer would
  // have stored that page as version 1. Under version 1 or 2 the four colour bytes would be left
  // over.
  const std::vector<testing::TArchivePatch> patches = {
      {"a colour past 0xFFFFFF", colour + 3, std::string("\x01", 1)},
      {"only black text", colour, std::string("\x00\x00\x00\x00", 4)},
      {"a version after 3", 4, std::string("\x04", 1)},
      {"version 0", 4, std::string("\x00", 1)},
      {"picture count past the bytes", 8, std::string("\xFF\xFF\xFF\x0F", 4)},
      {"a picture count without the picture", 8, std::string("\x01", 1)},
      {"read as version 2, which holds no font colour", 4, std::string("\x02", 1)},
      {"read as version 1", 4, std::string("\x01", 1)},
  };
  testing::ExpectEveryPatchRefused(bytes, patches);
}

}  // namespace
}  // namespace norvex
