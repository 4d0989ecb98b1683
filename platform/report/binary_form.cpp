/*
 * Converts a tree of report objects to and from its binary stream. The reader walks the bytes once
 * with a single position, ReadObject and ReadValue calling themselves for children and lists, and
 * the writer mirrors that walk into one string. Both count nesting from level 1 at the root and
 * throw EReportStreamError on a broken rule, so a caller gets a complete result or none. The text
 * conversions go through the same object tree.
 */
#include "platform/report/binary_form.h"

#include <cstring>

#include "platform/report/report_errors.h"
#include "platform/report/text_form.h"

namespace norvex {

namespace {

// Reads one template and is then used up. It only views the bytes, which must stay alive until
// ReadTemplate returns; the strings in the resulting tree are copies.
class TBinaryReader {
 public:
  explicit TBinaryReader(std::string_view bytes) : FData(bytes) {}

  std::unique_ptr<TReportObject> ReadTemplate() {
    if (FData.size() > TReportStreamLimits::MaxTemplateBytes) Fail("Template larger than 64 MiB", 0);
    Need(4, "Template signature missing");
    if (std::memcmp(FData.data(), ReportStreamSignature, 4) != 0) Fail("Not a template stream", 0);
    FPos = 4;
    std::unique_ptr<TReportObject> root = ReadObject(1);
    // One 0 byte may follow the root. If the root ends at offset 20, a size of 20 passes, a size
    // of 21 needs a 0 at offset 20, and a size of 22 fails at offset 21.
    if (FPos < FData.size()) {
      if (FData[FPos] != 0) Fail("Unexpected byte after the root object", FPos);
      if (FPos + 1 < FData.size()) Fail("Bytes after the end of the template", FPos + 1);
    }
    return root;
  }

 private:
  [[noreturn]] static void Fail(const std::string& message, size_t offset) {
    throw EReportStreamError(message, static_cast<int64_t>(offset));
  }
  void Need(size_t count, const char* what) const {
    // The position never passes the end, so this subtraction cannot wrap, whereas adding a large
    // count to the position could.
    if (FData.size() - FPos < count) Fail(std::string(what) + ": stream ends early", FPos);
  }
  uint8_t Byte(const char* what) {
    Need(1, what);
    return static_cast<uint8_t>(FData[FPos++]);
  }
  std::string ShortString(const char* what) {
    // Remembers where the length byte is, so a length that is too large is reported there and not
    // at the text after it.
    const size_t at = FPos;
    const uint8_t length = Byte(what);
    if (FData.size() - FPos < length) Fail(std::string(what) + ": length exceeds the stream", at);
    std::string s(FData.substr(FPos, length));
    FPos += length;
    return s;
  }
  uint64_t Fixed(size_t width, const char* what) {
    Need(width, what);
    uint64_t value = 0;
    // The lowest byte comes first: 2C 01 00 00 gives 44 + 1 * 256 = 300. The inner cast to
    // unsigned keeps a byte of 0x80 or more from being sign-extended over the higher bits.
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(FData[FPos + i])) << (8 * i);
    FPos += width;
    return value;
  }
  std::string LongString(const char* what) {
    const size_t at = FPos;
    const uint64_t length = Fixed(4, what);
    // Both checks come before the copy, so a false length cannot cause a huge allocation.
    if (length > TReportStreamLimits::MaxValueBytes) Fail(std::string(what) + ": longer than 16 MiB", at);
    if (FData.size() - FPos < length) Fail(std::string(what) + ": length exceeds the stream", at);
    std::string s(FData.substr(FPos, static_cast<size_t>(length)));
    FPos += static_cast<size_t>(length);
    return s;
  }
  void CheckLevel(int level) const {
    if (level > TReportStreamLimits::MaxNesting) Fail("Nested deeper than 32 levels", FPos);
  }

  std::unique_ptr<TReportObject> ReadObject(int level) {
    CheckLevel(level);
    const size_t at = FPos;
    auto object = std::make_unique<TReportObject>();
    object->ClassName = ShortString("Class name");
    // Only the root can fail here: where a child could start, a 0 byte is taken as the end of the
    // child list.
    if (object->ClassName.empty()) Fail("Object without a class name", at);
    object->Name = ShortString("Object name");
    for (;;) {
      const size_t propertyAt = FPos;
      std::string name = ShortString("Property name");
      if (name.empty()) break;
      // Checked before the next value is read, so an object that already holds 4096 properties
      // accepts no further entry, not even a repeated name.
      if (object->Properties.size() >= TReportStreamLimits::MaxProperties) {
        Fail("More than 4096 properties in one object", propertyAt);
      }
      TReportValue value = ReadValue(Byte("Value tag"), level);
      // A property given twice keeps its later value, as a second assignment would.
      object->SetValue(name, std::move(value));
    }
    for (;;) {
      Need(1, "Child list");
      // The byte is only looked at: 0 ends the list, while another value is the length of the
      // child's class name and is left for ReadObject.
      if (FData[FPos] == 0) {
        ++FPos;
        break;
      }
      object->Children.push_back(ReadObject(level + 1));
    }
    return object;
  }

  TReportValue ReadValue(uint8_t tag, int level) {
    // The caller has already consumed the tag, so its offset is one back.
    const size_t at = FPos - 1;
    switch (static_cast<TReportValueKind>(tag)) {
      case TReportValueKind::Integer:
        return TReportValue::Int(static_cast<int64_t>(Fixed(8, "Integer value")));
      case TReportValueKind::Double: {
        const uint64_t bits = Fixed(8, "Double value");
        double d;
        std::memcpy(&d, &bits, 8);
        return TReportValue::Float(d);
      }
      case TReportValueKind::String:
        return TReportValue::Str(LongString("String value"));
      case TReportValueKind::Identifier:
        return TReportValue::Ident(ShortString("Identifier value"));
      case TReportValueKind::False:
        return TReportValue::Bool(false);
      case TReportValueKind::True:
        return TReportValue::Bool(true);
      case TReportValueKind::Set: {
        TReportValue set = TReportValue::SetOf({});
        for (;;) {
          std::string name = ShortString("Set element");
          if (name.empty()) break;
          set.Items.push_back(TReportValue::Ident(std::move(name)));
        }
        return set;
      }
      case TReportValueKind::List: {
        // A list uses up a level just as a child object does, which bounds the recursion: a list
        // directly in an object at level 32 is refused.
        CheckLevel(level + 1);
        TReportValue list = TReportValue::ListOf({});
        for (;;) {
          const uint8_t itemTag = Byte("List item");
          if (itemTag == 0) break;
          list.Items.push_back(ReadValue(itemTag, level + 1));
        }
        return list;
      }
      case TReportValueKind::Bytes:
        return TReportValue::Binary(LongString("Bytes value"));
    }
    // Reached by a tag that matches no case. Fail does not return, so no value is needed here.
    Fail("Unknown value tag " + std::to_string(tag), at);
  }

  std::string_view FData;
  size_t FPos = 0;
};

class TBinaryWriter {
 public:
  std::string Write(const TReportObject& root) {
    FOut.append(ReportStreamSignature, 4);
    WriteObject(root, 1);
    // The extra 1 leaves room for the end byte of a stored template, which the reader counts in
    // its own size check.
    if (FOut.size() + 1 > TReportStreamLimits::MaxTemplateBytes) Fail("Template larger than 64 MiB");
    // The buffer is moved out, so a writer serves for one template.
    return std::move(FOut);
  }

 private:
  [[noreturn]] static void Fail(const std::string& message) { throw EReportStreamError(message); }
  static void CheckLevel(int level) {
    if (level > TReportStreamLimits::MaxNesting) Fail("Nested deeper than 32 levels");
  }
  void ShortString(const std::string& s, const char* what) {
    // The length has to fit the single byte written next. The message quotes at most 40 bytes of
    // the text.
    if (s.size() > 255) Fail(std::string(what) + " longer than 255 bytes: " + s.substr(0, 40));
    FOut.push_back(static_cast<char>(s.size()));
    FOut += s;
  }
  void Fixed(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) FOut.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void LongString(const std::string& s) {
    if (s.size() > TReportStreamLimits::MaxValueBytes) Fail("Value longer than 16 MiB");
    Fixed(s.size(), 4);
    FOut += s;
  }
  void WriteObject(const TReportObject& object, int level) {
    CheckLevel(level);
    // An empty class name would be written as a 0 byte, which ends a child list when read back.
    if (object.ClassName.empty()) Fail("Object without a class name");
    if (object.Properties.size() > TReportStreamLimits::MaxProperties) Fail("More than 4096 properties in one object");
    ShortString(object.ClassName, "Class name");
    ShortString(object.Name, "Object name");
    for (const TReportProperty& p : object.Properties) {
      // An empty name would read back as the end of the property list.
      if (p.Name.empty()) Fail("Property without a name in " + object.Name);
      ShortString(p.Name, "Property name");
      WriteValue(p.Value, level);
    }
    // This 0 ends the properties and the one after the loop ends the children; both are written
    // even when there are none.
    FOut.push_back('\0');
    for (const auto& child : object.Children) WriteObject(*child, level + 1);
    FOut.push_back('\0');
  }
  void WriteValue(const TReportValue& v, int level) {
    // The kind's number is the tag itself, so renumbering TReportValueKind would change the stream
    // format.
    FOut.push_back(static_cast<char>(v.Kind));
    switch (v.Kind) {
      case TReportValueKind::Integer:
        Fixed(static_cast<uint64_t>(v.Integer), 8);
        break;
      case TReportValueKind::Double: {
        uint64_t bits;
        // Copies the bit pattern, so the double comes back exactly as it was.
        std::memcpy(&bits, &v.Double, 8);
        Fixed(bits, 8);
        break;
      }
      case TReportValueKind::String:
      case TReportValueKind::Bytes:
        LongString(v.Text);
        break;
      case TReportValueKind::Identifier:
        ShortString(v.Text, "Identifier");
        break;
      case TReportValueKind::False:
      case TReportValueKind::True:
        break;
      case TReportValueKind::Set:
        for (const TReportValue& item : v.Items) {
          // An empty element would end the set early, and the bytes after it would be read as
          // something else.
          if (item.Text.empty()) Fail("Empty set element");
          ShortString(item.Text, "Set element");
        }
        FOut.push_back('\0');
        break;
      case TReportValueKind::List:
        CheckLevel(level + 1);
        for (const TReportValue& item : v.Items) WriteValue(item, level + 1);
        FOut.push_back('\0');
        break;
      default:
        Fail("Unknown value kind");
    }
  }

  std::string FOut;
};

}  // namespace

std::unique_ptr<TReportObject> ReadObjectBinary(std::string_view bytes) { return TBinaryReader(bytes).ReadTemplate(); }

std::string WriteObjectBinary(const TReportObject& root) { return TBinaryWriter().Write(root); }

std::string ObjectBinaryToText(std::string_view bytes) { return WriteObjectText(*ReadObjectBinary(bytes)); }

// The parsed text passes through the writer, so its limits on sizes, counts and nesting hold for
// text input too.
std::string ObjectTextToBinary(std::string_view text) { return WriteObjectBinary(*ReadObjectText(text)); }

}  // namespace norvex
