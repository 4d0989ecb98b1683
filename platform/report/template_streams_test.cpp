/*
 * Checks the binary and text forms of report templates and the object model behind them. A small
 * builder writes binary streams by hand, so the reader is held to fixed bytes and not only to what
 * the writer produces, while the fixtures supply larger templates for round trips from binary to
 * text and back. Input that is cut, malformed or over a limit must end in EReportStreamError,
 * which carries an offset for binary and a line and column for text. The last two tests turn to
 * class defaults, template kinds and the removal of code modules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/report/binary_form.h"
#include "platform/report/class_registry.h"
#include "platform/report/report_errors.h"
#include "platform/report/report_fixtures_test_support.h"
#include "platform/report/text_form.h"

namespace norvex {
namespace {

using testing::CodeModuleFixture;
using testing::DataModuleFixture;
using testing::ReportFixture;

// Builds a binary stream byte by byte and remembers where its 32-bit lengths sit.
struct TStreamBuilder {
  // The signature is part of the buffer from the start, so recorded offsets count from the first
  // byte of the stream, as the offsets in stream errors do.
  std::string Bytes = "CRT1";
  std::vector<size_t> LengthOffsets;

  TStreamBuilder& Byte(uint8_t b) {
    Bytes.push_back(static_cast<char>(b));
    return *this;
  }
  // One length byte and then the text, so the text may have at most 255 characters. An empty
  // string writes a single 0, the same byte that ends a list of properties, children or set names.
  TStreamBuilder& Short(const std::string& s) {
    Byte(static_cast<uint8_t>(s.size()));
    Bytes += s;
    return *this;
  }
  TStreamBuilder& U32(uint32_t v) {
    // Lowest byte first: 0x01000001 is written as 01 00 00 01.
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  TStreamBuilder& U64(uint64_t v) {
    // Lowest byte first as well: 215900 is 0x34B5C and becomes 5C 4B 03 and five zero bytes.
    // Doubles go through here as their raw bits.
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  TStreamBuilder& Long(const std::string& s) {
    // Taken before the length is written, so it points at the length's first byte. For "Tiny"
    // below that is 34: 4 for the signature, 8 for the class, 8 for the name, 13 for the property
    // name and 1 for the tag.
    LengthOffsets.push_back(Bytes.size());
    U32(static_cast<uint32_t>(s.size()));
    Bytes += s;
    return *this;
  }
};

// A report with one label, written by hand.
TStreamBuilder TwoObjectStream() {
  // An object is its class, its name, its properties closed by 0, and its children closed by 0. A
  // property is its name, a tag byte and the value; the False and True tags have no value bytes.
  TStreamBuilder b;
  b.Short("TReport").Short("rptTiny");
  b.Short("DocumentName").Byte(3).Long("Tiny");
  b.Short("PrinterSetup.PaperWidth").Byte(1).U64(215900);
  b.Short("Scale").Byte(2).U64(0x3FF8000000000000ull);  // 1.5
  b.Short("OutlineEnabled").Byte(5);
  b.Short("AllowPrintToFile").Byte(6);
  // The set's names follow one another without a count, and the 0 stands where the next name's
  // length would be.
  b.Short("NoDataBehaviors").Byte(7).Short("ndMessageDialog").Short("ndBlankPage").Byte(0);
  // Each list element carries its own tag. The first closing 0 ends the inner list that holds
  // mmUnits, the second ends the outer one.
  b.Short("Margins").Byte(8).Byte(1).U64(6350).Byte(8).Byte(4).Short("mmUnits").Byte(0).Byte(0);
  // The length is given because the literal begins with a zero byte, which would otherwise end the
  // string at once.
  b.Short("Picture").Byte(9).Long(std::string("\x00\xFF\x80", 3));
  b.Byte(0);  // end of properties
  b.Short("TLabel").Short("lblName");
  b.Short("Caption").Byte(3).Long("Name:");
  b.Byte(0);  // end of the label's properties
  b.Byte(0);  // the label has no children
  b.Byte(0);  // end of the report's children
  return b;
}

std::string Stored(const TReportTemplate& t) { return t.SaveToStored(); }

void ExpectStreamError(const std::string& bytes) {
  // Another exception type fails the check too: callers are promised this one for malformed input.
  EXPECT_THROW(ReadObjectBinary(bytes), EReportStreamError);
}

TEST(TemplateStreams, EveryKindRoundTripsThroughTheTextForm) {
  struct Case {
    const char* Name;
    TReportTemplate Template;
    const char* Extension;
  };
  Case cases[] = {{"report", ReportFixture(), "rtm"},
                  {"code module", CodeModuleFixture(), "ctm"},
                  {"data module", DataModuleFixture(), "dtm"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Template.Extension(), c.Extension);
    const std::string stored = Stored(c.Template);
    // The substr call below drops the last byte, which is right only if that byte is the end byte.
    ASSERT_EQ(stored.back(), '\0');
    const std::string text = ObjectBinaryToText(stored);
    // The text converter returns the stream without its end byte, so one is added before comparing
    // with the stored form.
    EXPECT_EQ(ObjectTextToBinary(text) + std::string(1, '\0'), stored);
    // The stream without its end byte reads the same.
    EXPECT_EQ(ObjectBinaryToText(stored.substr(0, stored.size() - 1)), text);
    // A template read back from either form writes the same text and the same bytes.
    TReportTemplate fromBinary;
    fromBinary.LoadFromBinary(stored);
    EXPECT_EQ(fromBinary.SaveToText(), text);
    EXPECT_TRUE(fromBinary.Root().SameAs(c.Template.Root()));
    TReportTemplate fromText;
    fromText.LoadFromText(text);
    EXPECT_EQ(fromText.SaveToStored(), stored);
    EXPECT_EQ(fromText.Extension(), c.Extension);
  }
}

TEST(TemplateStreams, TextFormSpellsValuesAsDocumented) {
  // The expected pieces include line breaks and leading blanks, so they pin the nesting depth and
  // the end of the line as well as the spelling. Bytes outside printable ASCII leave the quotes
  // and become # and their decimal value, so byte 233 after caf gives 'caf'#233.
  const std::string text = ReportFixture().SaveToText();
  const char* expected[] = {
      "object rptInvoice: TReport\n  DocumentName = 'Report'\n",
      "\n  Quotes = 'it''s a ''quoted'' text'\n",
      "\n  Lines = 'first'#13#10'second'#13#10\n",
      "\n  Empty = ''\n",
      "\n  HighBytes = 'caf'#233' '#128#159#255\n",
      "\n  Zero = 'a'#0'b'\n",
      "\n  EmptyBlob = {}\n",
      "\n  Tenth = 0.1\n",
      "\n  Tiny = 1.0e-300\n",
      "\n  NegZero = -0.0\n",
      "\n  MinInt = -9223372036854775808\n",
      "\n  EmptySet = []\n",
      "\n  NoDataBehaviors = [ndMessageDialog, ndBlankPage]\n",
      "\n  OutlineEnabled = False\n",
      "\n  Nested = (1 ('x' () [a, b]) {0080} False clRed -2.5)\n",
      "\n  object dvOrders: TDataView\n",
      "\n    object sfDate: TSearchField\n      TableName = ''\n",
      "\n    end\n  end\n",
      "\n    object GroupFooter: TGroupFooterBand\n      Height = 8467\n",
      "\n    object TUnknownAxis\n    end\n",
      "\n        DBCalcType = dcCount\n",
  };
  for (const char* piece : expected) {
    SCOPED_TRACE(piece);
    EXPECT_NE(text.find(piece), std::string::npos);
  }
  EXPECT_NE(text.find("Blob = {000102030405"), std::string::npos);
  EXPECT_NE(text.find("FDFEFF}\n"), std::string::npos);
  // Bytes are taken as unsigned so that a failure prints them as 0 to 255 and not as negative
  // numbers.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << int(c);
}

TEST(TemplateStreams, ALongStringStaysOneStringOnOneLine) {
  // Grown to at least 300 characters, more than a one-byte length could express, so the value must
  // be stored with the 32-bit length and must not be split in the text.
  std::string sql = "SELECT \"Number\", \"Order Date\" FROM \"Order\" WHERE \"Order Date\" > Now() - 30";
  while (sql.size() < 300) sql += " AND \"Total Amount\" > 0";
  TReportTemplate t("TDataModule", "dm");
  t.Root().AddChild("TDataView", "dv").SetValue("SQLText", TReportValue::Str(sql));
  const std::string text = ObjectBinaryToText(t.SaveToStored());
  std::string quoted = sql;
  // Doubles each apostrophe as the text form does. The search resumes at p + 2, behind the pair;
  // at p + 1 it would find the same apostrophe again and never finish. The query above holds only
  // double quotes, so here nothing changes.
  for (size_t p = quoted.find('\''); p != std::string::npos; p = quoted.find('\'', p + 2)) quoted.insert(p, "'");
  // Four blanks of indent, because the data view is a child of the root and its properties sit one
  // level deeper.
  EXPECT_NE(text.find("    SQLText = '" + quoted + "'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Now("), std::string::npos);
}

TEST(TemplateStreams, GoldenBytesReadAndWriteIdentically) {
  const TStreamBuilder golden = TwoObjectStream();
  std::unique_ptr<TReportObject> root = ReadObjectBinary(golden.Bytes);
  EXPECT_EQ(root->ClassName, "TReport");
  EXPECT_EQ(root->Name, "rptTiny");
  // Stops the test here on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(root->Properties.size(), 8u);
  EXPECT_EQ(root->Properties[0].Value, TReportValue::Str("Tiny"));
  EXPECT_EQ(root->Properties[1].Value, TReportValue::Int(215900));
  EXPECT_EQ(root->Properties[2].Value, TReportValue::Float(1.5));
  EXPECT_EQ(root->Properties[5].Value, TReportValue::SetOf({"ndMessageDialog", "ndBlankPage"}));
  EXPECT_EQ(root->Properties[6].Value,
            TReportValue::ListOf({TReportValue::Int(6350), TReportValue::ListOf({TReportValue::Ident("mmUnits")})}));
  EXPECT_EQ(root->Properties[7].Value, TReportValue::Binary(std::string("\x00\xFF\x80", 3)));
  ASSERT_EQ(root->Children.size(), 1u);
  EXPECT_EQ(root->Children[0]->Name, "lblName");
  // The writer adds no end byte, so its output equals the hand-written stream exactly.
  EXPECT_EQ(WriteObjectBinary(*root), golden.Bytes);
  EXPECT_EQ(ObjectTextToBinary(ObjectBinaryToText(golden.Bytes)), golden.Bytes);
  EXPECT_EQ(ObjectBinaryToText(golden.Bytes),
            "object rptTiny: TReport\n"
            "  DocumentName = 'Tiny'\n"
            "  PrinterSetup.PaperWidth = 215900\n"
            "  Scale = 1.5\n"
            "  OutlineEnabled = False\n"
            "  AllowPrintToFile = True\n"
            "  NoDataBehaviors = [ndMessageDialog, ndBlankPage]\n"
            "  Margins = (6350 (mmUnits))\n"
            "  Picture = {00FF80}\n"
            "  object lblName: TLabel\n"
            "    Caption = 'Name:'\n"
            "  end\n"
            "end\n");
}

TEST(TemplateStreams, EveryTruncationIsAStreamError) {
  const std::string stored = Stored(ReportFixture());
  // Stops two bytes short of the full size. The prefix that lacks just the end byte is a complete
  // stream and is checked to read after the loop.
  for (size_t length = 0; length + 1 < stored.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectStreamError(stored.substr(0, length));
  }
  EXPECT_NO_THROW(ReadObjectBinary(stored.substr(0, stored.size() - 1)));
}

TEST(TemplateStreams, HugeLengthFieldsAreStreamErrors) {
  const TStreamBuilder golden = TwoObjectStream();
  // The three lengths belong to DocumentName, Picture and Caption, so strings and binary data are
  // both covered, in the root and in a child.
  ASSERT_EQ(golden.LengthOffsets.size(), 3u);
  for (size_t offset : golden.LengthOffsets) {
    SCOPED_TRACE(offset);
    // 0x01000001 is 16 MiB plus one byte, 0x7FFFFFFF is the largest signed 32-bit value, and
    // 0xFFFFFFFF would be -1 if the length were read as signed.
    for (uint32_t length : {0xFFFFFFFFu, 0x01000001u, 0x7FFFFFFFu}) {
      std::string bytes = golden.Bytes;
      for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(length >> (8 * i));
      try {
        ReadObjectBinary(bytes);
        ADD_FAILURE() << "read a length of " << length;
      } catch (const EReportStreamError& e) {
        // The error must name the place of the length field itself, not the position after it.
        EXPECT_EQ(e.Offset(), static_cast<int64_t>(offset));
      }
    }
  }
}

TEST(TemplateStreams, EverySingleByteChangeReadsOrRaisesAStreamError) {
  const std::string stored = Stored(DataModuleFixture());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Depending on the place they hit, these act as a terminator (0), as the tags of an integer, a
    // set or a list (1, 7, 8), or as short lengths of 127 and 255 that may run past the data.
    // Other exception types are not caught and fail the test.
    for (uint8_t b : {0x00, 0x01, 0x07, 0x08, 0x7F, 0xFF}) {
      std::string bytes = stored;
      bytes[i] = static_cast<char>(b);
      try {
        const std::unique_ptr<TReportObject> root = ReadObjectBinary(bytes);
        // Whatever reads writes back to a stream that reads the same.
        EXPECT_TRUE(ReadObjectBinary(WriteObjectBinary(*root))->SameAs(*root));
      } catch (const EReportStreamError&) {
      }
    }
  }
}

// Each level writes a class, a name and the end of its properties but leaves its child list open,
// so the next object becomes its child. The second loop then closes the child lists from the
// innermost outwards.
std::string Nested(int levels) {
  TStreamBuilder b;
  for (int i = 0; i < levels; ++i) b.Short("TGroup").Short("g").Byte(0);
  for (int i = 0; i < levels; ++i) b.Byte(0);
  return b.Bytes;
}

// The first 8 is the tag of property L and each further 8 is the only element of the list before
// it. The two final zeros end the root's properties and children. The root counts as a level
// itself, so a depth of 31 reaches level 32 and still reads, while 32 does not.
std::string NestedList(int depth) {
  TStreamBuilder b;
  b.Short("TReport").Short("r").Short("L");
  for (int i = 0; i < depth; ++i) b.Byte(8);
  for (int i = 0; i < depth; ++i) b.Byte(0);
  b.Byte(0).Byte(0);
  return b.Bytes;
}

std::string ManyProperties(int count) {
  TStreamBuilder b;
  b.Short("TReport").Short("r");
  // The names must differ, because the reader folds a repeated name into one property. The False
  // tag keeps each entry down to its name and one byte.
  for (int i = 0; i < count; ++i) b.Short("P" + std::to_string(i)).Byte(5);
  b.Byte(0).Byte(0);
  return b.Bytes;
}

TEST(TemplateStreams, MalformedStreamsAndLimits) {
  const std::string good = TwoObjectStream().Bytes;
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Reads;
  };
  std::string badTag = good;
  // DocumentName has 12 characters, so this is the byte right behind it, the tag. The value 10 is
  // one above the highest known tag, Bytes (9).
  badTag[good.find("DocumentName") + 12] = 10;
  const Case cases[] = {
      {"empty", "", false},
      {"wrong signature", "CRT2" + good.substr(4), false},
      {"end byte", good + std::string(1, '\0'), true},
      {"a byte after the end byte", good + std::string("\0\0", 2), false},
      {"another byte instead of the end byte", good + "x", false},
      {"unknown tag", badTag, false},
      {"object without a class", TStreamBuilder().Short("").Short("x").Byte(0).Byte(0).Bytes, false},
      {"32 levels", Nested(32), true},
      {"33 levels", Nested(33), false},
      {"lists to level 32", NestedList(31), true},
      {"lists beyond level 32", NestedList(32), false},
      {"4096 properties", ManyProperties(4096), true},
      {"4097 properties", ManyProperties(4097), false},
      {"a string longer than 16 MiB",
       TStreamBuilder().Short("TReport").Short("r").Short("S").Byte(3).U32(0x01000001).Bytes +
           std::string(0x01000001, 'x') + std::string("\0\0", 2),
       false},
  };
  // Limits are tested in pairs, the largest value that reads and the next one that does not. The
  // over-long string is really present in full, so its refusal comes from the length limit and not
  // from data running out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Reads) {
      EXPECT_NO_THROW(ReadObjectBinary(c.Bytes));
    } else {
      ExpectStreamError(c.Bytes);
    }
  }
  EXPECT_THROW(ReadObjectBinary(std::string(TReportStreamLimits::MaxTemplateBytes + 1, 'C')), EReportStreamError);
}

TEST(TemplateStreams, MalformedTextGivesLineAndColumn) {
  struct Case {
    const char* Text;
    int Line;
    int Column;
  };
  // Lines and columns count from 1. In "  X = {AG}" the brace is column 7 and the G, the first
  // character that is no hex digit, is column 9. An odd number of digits or a number that does not
  // fit is reported where the value starts, and a missing "end" where the text stops.
  const Case cases[] = {
      {"", 1, 1},
      {"objekt a: TReport\nend\n", 1, 1},
      {"object a: TReport\n  X = \nend\n", 4, 1},  // "end" is read as the value
      {"object a: TReport\n  X = 'open\nend\n", 2, 12},
      {"object a: TReport\n  X = #300\nend\n", 2, 7},
      {"object a: TReport\n  X = {ABC}\nend\n", 2, 7},
      {"object a: TReport\n  X = {AG}\nend\n", 2, 9},
      {"object a: TReport\n  X = [a b]\nend\n", 2, 10},
      {"object a: TReport\n  X = 99999999999999999999\nend\n", 2, 7},
      {"object a: TReport\n  X = 1.5.2\nend\n", 2, 7},
      {"object a: TReport\n  X = 1e999\nend\n", 2, 7},
      {"object a: TReport\n  X = (1 2\nend\n", 4, 1},
      {"object a: TReport\n  X = 'caf\xC3\xA9'\nend\n", 2, 11},
      {"object a: TReport\n  X 1\nend\n", 2, 5},
      {"object a: TReport\n  object b: TLabel\nend\n", 4, 1},
      {"object a: TReport\nend\nend\n", 3, 1},
      {"object a: TReport\n  X = @\nend\n", 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      ObjectTextToBinary(c.Text);
      // Reached only when the text was accepted; without it such a case would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const EReportStreamError& e) {
      EXPECT_EQ(e.Line(), c.Line) << e.what();
      EXPECT_EQ(e.Column(), c.Column) << e.what();
    }
  }
}

TEST(TemplateStreams, TextReaderTakesCrLfAndNestingLimits) {
  EXPECT_EQ(ObjectTextToBinary("object a: TReport\r\n  X = 1\r\nend\r\n"),
            ObjectTextToBinary("object a: TReport\n  X = 1\nend\n"));
  // "end" and "object" are property names when "=" follows.
  const std::unique_ptr<TReportObject> root = ReadObjectText("object a: TReport\n  end = 1\n  object = 2\nend\n");
  ASSERT_EQ(root->Properties.size(), 2u);
  EXPECT_EQ(root->Properties[0].Name, "end");
  std::string deep;
  // The objects have no name, which the text form allows: the class follows "object" directly,
  // without a colon.
  for (int i = 0; i < 33; ++i) deep += "object TGroup\n";
  for (int i = 0; i < 33; ++i) deep += "end\n";
  EXPECT_THROW(ReadObjectText(deep), EReportStreamError);
  // Cuts one level off the 33: the 14 characters of the first "object TGroup" line at the front
  // and the 4 of one "end" line at the back, 18 in all. The 32 levels left are the most that read.
  EXPECT_NO_THROW(ReadObjectText(deep.substr(std::string("object TGroup\n").size(), deep.size() - 18)));
}

TEST(TemplateStreams, APropertyGivenTwiceKeepsItsLaterValueOnce) {
  // "height" matches "Height" when case is ignored, so the value 3 replaces 1 in the first
  // position, and the first spelling stays.
  const std::unique_ptr<TReportObject> text =
      ReadObjectText("object a: TReport\n  Height = 1\n  Width = 2\n  height = 3\nend\n");
  TStreamBuilder b;
  b.Short("TReport").Short("a");
  b.Short("Height").Byte(1).U64(1).Short("Width").Byte(1).U64(2).Short("height").Byte(1).U64(3);
  b.Byte(0).Byte(0);
  const std::unique_ptr<TReportObject> binary = ReadObjectBinary(b.Bytes);
  // Both readers must apply the rule alike, or a template would change on its way through the
  // other form.
  for (const TReportObject* object : {text.get(), binary.get()}) {
    ASSERT_EQ(object->Properties.size(), 2u);
    EXPECT_EQ(object->Properties[0].Name, "Height");
    EXPECT_EQ(object->Value("Height")->Integer, 3);
    EXPECT_EQ(object->Value("Width")->Integer, 2);
  }
  EXPECT_EQ(ObjectBinaryToText(b.Bytes), "object a: TReport\n  Height = 3\n  Width = 2\nend\n");
}

TEST(TemplateStreams, WhatTheTextCannotHoldIsRefused) {
  struct Case {
    const char* Name;
    TReportProperty Property;
  };
  // These have no spelling that would read back as the same value. The identifier True, for
  // instance, would return as a boolean, and "a b" would break into two words.
  const Case cases[] = {
      {"not a number", {"X", TReportValue::Float(std::numeric_limits<double>::quiet_NaN())}},
      {"infinity", {"X", TReportValue::Float(std::numeric_limits<double>::infinity())}},
      {"identifier True", {"X", TReportValue::Ident("True")}},
      {"identifier with a blank", {"X", TReportValue::Ident("a b")}},
      {"property name with a blank", {"Paper Width", TReportValue::Int(1)}},
      {"set element false", {"X", TReportValue::SetOf({"false"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TReportObject root("TReport", "r");
    // The binary form can carry all of these, so writing the bytes succeeds and the error has to
    // come from the conversion to text.
    root.Properties.push_back(c.Property);
    const std::string bytes = WriteObjectBinary(root);
    EXPECT_THROW(ObjectBinaryToText(bytes), EReportStreamError);
  }
  TReportObject badName("TReport", "my report");
  EXPECT_THROW(WriteObjectText(badName), EReportStreamError);
  // One character more than a one-byte length can express. The writer must refuse it, since a
  // length cut to 8 bits would be 0 and read as an empty name.
  TReportObject longName("TReport", std::string(256, 'a'));
  EXPECT_THROW(WriteObjectBinary(longName), EReportStreamError);
}

TEST(TemplateModel, ClassesGiveDefaultsKindsAndExtensions) {
  const TReportTemplate report;
  const TReportObject& root = report.Root();
  struct Case {
    const char* Property;
    TReportValue Value;
  };
  const Case cases[] = {
      {"DocumentName", TReportValue::Str("Report")},
      {"PrinterSetup.PaperName", TReportValue::Str("Letter")},
      {"printersetup.paperwidth", TReportValue::Int(215900)},
      {"PrinterSetup.PaperHeight", TReportValue::Int(279401)},
      {"PrinterSetup.MarginLeft", TReportValue::Int(6350)},
      {"PrinterSetup.MarginBottom", TReportValue::Int(6350)},
      {"OutlineEnabled", TReportValue::Bool(false)},
      {"ArchiveFileName", TReportValue::Str("($MyDocuments)\\ReportArchive.raf")},
      {"DefaultFileDeviceType", TReportValue::Str("PDF")},
      {"AllowPrintToFile", TReportValue::Bool(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Property);
    // Ends the test on a missing value, because the next line dereferences the pointer. The
    // lower-case paper width entry also shows that the lookup ignores case.
    ASSERT_NE(root.Value(c.Property), nullptr);
    EXPECT_EQ(*root.Value(c.Property), c.Value);
  }
  EXPECT_EQ(report.Kind(), TReportTemplateKind::Report);
  EXPECT_EQ(TReportTemplate("TCodeModule").Kind(), TReportTemplateKind::CodeModule);
  EXPECT_EQ(TReportTemplate("tdatamodule").Extension(), "dtm");
  EXPECT_EQ(TReportTemplate("TSomethingElse").Extension(), "rtm");

  // A property the object does not hold falls back to its class's default; an unknown class has none.
  TReportObject label("TLabel", "l");
  ASSERT_NE(label.Value("Caption"), nullptr);
  EXPECT_EQ(label.Value("Caption")->Text, "");
  EXPECT_EQ(TReportObject("TUnknown", "u").Value("Caption"), nullptr);
  const char* classes[] = {"TReport", "TCodeModule", "TDataModule", "TDataView", "TSearchField", "TTitleBand",
                           "TPageHeaderBand", "TGroup", "TGroupHeaderBand", "TGroupFooterBand", "TDetailBand",
                           "TSummaryBand", "TPageFooterBand", "TLabel", "TDBText", "TDBCalc", "TCalcText",
                           "TSystemVariable", "TMemo", "TLine", "TShape"};
  // Find returns null for a class that is not registered, so dropping one of these from the
  // registry fails here with its name.
  for (const char* name : classes) EXPECT_NE(TReportClassRegistry::Instance().Find(name), nullptr) << name;
}

TEST(TemplateModel, FreeCodeModulesDropsOnlyTheCode) {
  TReportTemplate t = ReportFixture();
  const size_t before = t.Root().Children.size();
  t.FreeCodeModules();
  // The fixture has exactly one code module among the root's children, so the count falls by one.
  EXPECT_EQ(t.Root().Children.size(), before - 1);
  EXPECT_EQ(t.Root().FindObject("Code"), nullptr);
  // Looked up in lower case on purpose: FindObject ignores case and searches the whole subtree, so
  // an object outside the code module must still be found.
  EXPECT_NE(t.Root().FindObject("ctamount"), nullptr);
}

}  // namespace
}  // namespace norvex
