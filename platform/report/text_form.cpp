/*
 * Turns a tree of report objects into text and parses such text back into a tree. The writer walks
 * the tree depth first and appends to one string, checking names on the way, so a refusal surfaces
 * as an exception and no partial text is returned. The reader is a recursive-descent parser over a
 * scanner with one current token, FTok: Next loads it, and the object, value, set and list
 * routines start with FTok on their first token and leave it on the one after their last.
 * Position, line and column move together, which lets errors point at their place.
 */
#include "platform/report/text_form.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/report/binary_form.h"
#include "platform/report/report_errors.h"

namespace norvex {

namespace {

// The ranges are spelled out, so the locale has no say and a negative char, meaning a byte above
// 127, is simply refused.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// One pass with a flag that says whether the next character must begin a name part. "Font.Name"
// passes when dotted; "a..b" fails because the second dot stands where a letter or "_" is due, and
// without dotted the first dot already fails.
bool IsReportIdentifier(const std::string& s, bool dotted) {
  if (s.empty()) return false;
  bool atStart = true;
  for (char c : s) {
    if (atStart) {
      if (!IsIdentStart(c)) return false;
      atStart = false;
    } else if (c == '.' && dotted) {
      atStart = true;
    } else if (!IsIdentChar(c)) {
      return false;
    }
  }
  // Still waiting for a part here means the name ended in a dot, as in "Font.".
  return !atStart;
}

namespace {

// The reader turns these two words into Boolean values, so an identifier spelled this way would
// come back as another kind.
bool IsBooleanWord(const std::string& s) { return ReportSameName(s, "True") || ReportSameName(s, "False"); }

class TTextWriter {
 public:
  std::string Write(const TReportObject& root) {
    WriteObject(root, 0);
    // FOut is a member, so without the move it would be copied. The writer is spent afterwards,
    // which suits its single use in WriteObjectText.
    return std::move(FOut);
  }

 private:
  [[noreturn]] static void Fail(const std::string& message) { throw EReportStreamError(message); }

  static void CheckName(const std::string& name, bool dotted, const char* what) {
    // The message quotes at most 40 characters of the name, so a huge name does not flood it.
    if (!IsReportIdentifier(name, dotted)) Fail(std::string(what) + " cannot be written as text: " + name.substr(0, 40));
  }

  // Writes the properties before the children, the only order ReadObject accepts. Each level adds
  // two blanks, and "end" lines up with its "object".
  void WriteObject(const TReportObject& object, size_t indent) {
    CheckName(object.ClassName, false, "Class name");
    FOut.append(indent, ' ');
    FOut += "object ";
    if (!object.Name.empty()) {
      CheckName(object.Name, false, "Object name");
      FOut += object.Name;
      FOut += ": ";
    }
    FOut += object.ClassName;
    FOut += '\n';
    for (const TReportProperty& p : object.Properties) {
      CheckName(p.Name, true, "Property name");
      FOut.append(indent + 2, ' ');
      FOut += p.Name;
      FOut += " = ";
      WriteValue(p.Value);
      FOut += '\n';
    }
    for (const auto& child : object.Children) WriteObject(*child, indent + 2);
    FOut.append(indent, ' ');
    FOut += "end\n";
  }

  // Used for single identifiers and for set elements alike, so both are held to the same rule.
  void WriteIdentifier(const std::string& name) {
    CheckName(name, true, "Identifier");
    if (IsBooleanWord(name)) Fail("Identifier cannot be written as text: " + name);
    FOut += name;
  }

  void WriteValue(const TReportValue& v) {
    switch (v.Kind) {
      case TReportValueKind::Integer:
        FOut += std::to_string(v.Integer);
        break;
      case TReportValueKind::Double:
        WriteDouble(v.Double);
        break;
      case TReportValueKind::String:
        WriteString(v.Text);
        break;
      case TReportValueKind::Identifier:
        WriteIdentifier(v.Text);
        break;
      case TReportValueKind::False:
        FOut += "False";
        break;
      case TReportValueKind::True:
        FOut += "True";
        break;
      case TReportValueKind::Set:
        FOut += '[';
        for (size_t i = 0; i < v.Items.size(); ++i) {
          if (i > 0) FOut += ", ";
          // Only the element's Text is used, and ReadSet gives every element back as an
          // identifier.
          WriteIdentifier(v.Items[i].Text);
        }
        FOut += ']';
        break;
      case TReportValueKind::List:
        FOut += '(';
        for (size_t i = 0; i < v.Items.size(); ++i) {
          if (i > 0) FOut += ' ';
          // Recursion lets lists hold any other kind, further lists included. Blanks separate the
          // items, because ReadList takes no commas.
          WriteValue(v.Items[i]);
        }
        FOut += ')';
        break;
      case TReportValueKind::Bytes: {
        static const char hex[] = "0123456789ABCDEF";
        FOut += '{';
        // Going through unsigned char keeps both indexes within 0 to 15; the byte 0xAF gives "A"
        // and then "F".
        for (unsigned char c : v.Text) {
          FOut += hex[c >> 4];
          FOut += hex[c & 15];
        }
        FOut += '}';
        break;
      }
      default:
        Fail("Unknown value kind");
    }
  }

  void WriteDouble(double d) {
    if (!std::isfinite(d)) Fail("A double that is not finite cannot be written as text");
    char buffer[64];
    // Without a precision to_chars gives the shortest digits that read back to the same double, at
    // most 24 characters, so the buffer has ample room.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string s(buffer, result.ptr);
    // The value 5.0 arrives as "5", which would read back as an Integer, so it becomes "5.0". With
    // an exponent the insertion goes before the "e": "1e-300" becomes "1.0e-300".
    if (s.find('.') == std::string::npos) {
      const size_t e = s.find('e');
      s.insert(e == std::string::npos ? s.size() : e, ".0");
    }
    FOut += s;
  }

  // Printable ASCII goes inside quotes; every other byte is written as #nnn between them. Never split.
  void WriteString(const std::string& s) {
    if (s.empty()) {
      FOut += "''";
      return;
    }
    // Tracks whether a quote is open, so that quotes are written only where printable and other
    // bytes meet. The bytes a, 10, b give 'a'#10'b'. A digit is printable and therefore quoted, so
    // it can't run into a preceding number: byte 10 followed by "5" gives #10'5', not #105.
    bool quoted = false;
    for (unsigned char c : s) {
      if (c >= 32 && c < 127) {
        if (!quoted) FOut += '\'';
        quoted = true;
        if (c == '\'') FOut += '\'';
        FOut += static_cast<char>(c);
      } else {
        if (quoted) FOut += '\'';
        quoted = false;
        FOut += '#';
        FOut += std::to_string(c);
      }
    }
    if (quoted) FOut += '\'';
  }

  std::string FOut;
};

enum class TTok { End, Ident, Integer, Double, String, Symbol, Bytes };

// Line and Column hold where the token starts, so an error about a long token points at its
// beginning. The default Kind is End, which Next relies on when the input runs out.
struct TToken {
  TTok Kind = TTok::End;
  std::string Text;  // the identifier, the string's bytes, the symbol, the bytes
  int64_t Integer = 0;
  double Double = 0;
  int Line = 1;
  int Column = 1;
};

class TTextReader {
 public:
  explicit TTextReader(std::string_view text) : FText(text) {}

  std::unique_ptr<TReportObject> Read() {
    // Hex and #nnn spell out a template's bytes at most four times over.
    if (FText.size() > 4 * TReportStreamLimits::MaxTemplateBytes) Fail("Text larger than 256 MiB", 1, 1);
    Next();
    // Next has to run first, since FTok says End until a token has been scanned.
    if (!IsWord("object")) FailAt("\"object\" expected");
    std::unique_ptr<TReportObject> root = ReadObject(1);
    if (FTok.Kind != TTok::End) FailAt("Text after the end of the root object");
    return root;
  }

 private:
  [[noreturn]] static void Fail(const std::string& message, int line, int column) {
    throw EReportStreamError(message, line, column);
  }
  [[noreturn]] void FailAt(const std::string& message) const { Fail(message, FTok.Line, FTok.Column); }

  bool IsWord(const char* word) const { return FTok.Kind == TTok::Ident && ReportSameName(FTok.Text, word); }
  bool IsSymbol(char c) const { return FTok.Kind == TTok::Symbol && FTok.Text[0] == c; }

  // Past the end this yields a zero character, which matches no digit, quote, sign or letter, so
  // most tests need no separate check for the end.
  char Peek(size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }
  bool AtEnd() const { return FPos >= FText.size(); }
  // Needs a character at FPos. The column counts bytes from 1, and only "\n" starts a new line;
  // "\r" counts as a column.
  void Advance() {
    if (FText[FPos] == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    ++FPos;
  }
  void CheckChar() const {
    const unsigned char c = static_cast<unsigned char>(FText[FPos]);
    if (c >= 127 || (c < 32 && c != '\t' && c != '\r' && c != '\n')) {
      Fail("Character " + std::to_string(c) + " is not allowed in the text form", FLine, FColumn);
    }
  }

  // Skips blanks, then scans one token, choosing its kind from the first character. FTok is reset
  // before that, so nothing of the previous token remains, and at the end of the input it stays
  // End.
  void Next() {
    while (!AtEnd()) {
      CheckChar();
      const char c = Peek();
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      Advance();
    }
    FTok = TToken();
    FTok.Line = FLine;
    FTok.Column = FColumn;
    if (AtEnd()) return;
    const char c = Peek();
    if (IsIdentStart(c)) {
      const size_t start = FPos;
      while (!AtEnd() && (IsIdentChar(Peek()) || (Peek() == '.' && IsIdentStart(Peek(1))))) Advance();
      // The loop above takes a dot only when a name part follows, so "Font.Name" is one token
      // while "a.5" stops after "a" and the dot is refused by the following call.
      FTok.Kind = TTok::Ident;
      FTok.Text = std::string(FText.substr(start, FPos - start));
    } else if (IsDigit(c) || ((c == '-' || c == '+') && (IsDigit(Peek(1)) || Peek(1) == '.'))) {
      ReadNumber();
    } else if (c == '\'' || c == '#') {
      ReadString();
    } else if (c == '{') {
      ReadBytes();
    } else if (std::strchr("=:[](),", c)) {
      FTok.Kind = TTok::Symbol;
      FTok.Text = std::string(1, c);
      Advance();
    } else {
      Fail(std::string("Unexpected character '") + c + "'", FLine, FColumn);
    }
  }

  // Marks out the extent of the number first and converts it afterwards. A point or an exponent
  // makes it a Double, so "5" is an Integer and "5.0" or "5e0" is not.
  void ReadNumber() {
    const size_t start = FPos;
    bool isDouble = false;
    if (Peek() == '-' || Peek() == '+') Advance();
    while (!AtEnd() && IsDigit(Peek())) Advance();
    if (Peek() == '.') {
      isDouble = true;
      Advance();
      while (!AtEnd() && IsDigit(Peek())) Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      isDouble = true;
      Advance();
      if (Peek() == '-' || Peek() == '+') Advance();
      while (!AtEnd() && IsDigit(Peek())) Advance();
    }
    // Refuses a number that runs straight into something else, such as "12abc" or "1.2.3", instead
    // of splitting it into two tokens.
    if (!AtEnd() && (IsIdentChar(Peek()) || Peek() == '.')) Fail("Malformed number", FTok.Line, FTok.Column);
    std::string text(FText.substr(start, FPos - start));
    // from_chars accepts a leading "-" but not a "+", so the plus sign is stepped over.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    std::from_chars_result result;
    if (isDouble) {
      FTok.Kind = TTok::Double;
      result = std::from_chars(first, last, FTok.Double);
      if (result.ec == std::errc() && !std::isfinite(FTok.Double)) result.ec = std::errc::result_out_of_range;
    } else {
      FTok.Kind = TTok::Integer;
      result = std::from_chars(first, last, FTok.Integer);
    }
    // Comparing ptr with last catches a partly converted text: "1e" converts as 1 and leaves the
    // "e" behind. An integer outside the int64_t range ends here too, through ec.
    if (result.ec != std::errc() || result.ptr != last) Fail("Malformed number " + text, FTok.Line, FTok.Column);
  }

  // Quoted pieces and #nnn bytes written next to one another make one string.
  void ReadString() {
    FTok.Kind = TTok::String;
    for (;;) {
      if (Peek() == '\'') {
        Advance();
        for (;;) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail("Unterminated string", FLine, FColumn);
          CheckChar();
          // A quote is either the end or the first half of a doubled one. After stepping over it,
          // a second quote falls through and is added as one character, so 'it''s' gives it's.
          if (Peek() == '\'') {
            Advance();
            if (Peek() != '\'') break;
          }
          FTok.Text += Peek();
          Advance();
        }
      } else if (Peek() == '#') {
        // Saved before the digits are consumed, so that the error points at the "#".
        const int line = FLine, column = FColumn;
        Advance();
        unsigned value = 0;
        int digits = 0;
        // Stopping after four digits keeps value at 9999 or less, so it can't overflow. Leading
        // zeros are accepted up to that length: #0065 is 65, while #256 and a fifth digit are
        // refused.
        while (!AtEnd() && IsDigit(Peek()) && digits < 4) {
          value = value * 10 + static_cast<unsigned>(Peek() - '0');
          ++digits;
          Advance();
        }
        if (digits == 0 || value > 255 || (!AtEnd() && IsDigit(Peek()))) Fail("Malformed #nnn byte", line, column);
        FTok.Text += static_cast<char>(value);
      } else {
        break;
      }
      if (FTok.Text.size() > TReportStreamLimits::MaxValueBytes) Fail("String longer than 16 MiB", FLine, FColumn);
    }
  }

  // Collects all digits before pairing them, so the odd count and the size limit are checked ahead
  // of conversion. Blanks between the digits are refused like any other character that is not a
  // hex digit.
  void ReadBytes() {
    FTok.Kind = TTok::Bytes;
    Advance();
    std::string digits;
    for (;;) {
      if (AtEnd()) Fail("Unterminated bytes value", FTok.Line, FTok.Column);
      CheckChar();
      const char c = Peek();
      if (c == '}') break;
      if (!std::isxdigit(static_cast<unsigned char>(c))) Fail("Hex digit expected", FLine, FColumn);
      digits += c;
      Advance();
    }
    Advance();
    if (digits.size() % 2 != 0) Fail("Odd number of hex digits", FTok.Line, FTok.Column);
    if (digits.size() / 2 > TReportStreamLimits::MaxValueBytes) Fail("Bytes longer than 16 MiB", FTok.Line, FTok.Column);
    // Relies on isxdigit having passed every digit. Setting bit 0x20 turns capitals into small
    // letters: "F" becomes "f", and "f" - "a" + 10 is 15.
    auto nibble = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < digits.size(); i += 2) {
      FTok.Text += static_cast<char>(nibble(digits[i]) * 16 + nibble(digits[i + 1]));
    }
  }

  std::string ExpectIdent(const char* what) {
    if (FTok.Kind != TTok::Ident) FailAt(std::string(what) + " expected");
    std::string s = FTok.Text;
    Next();
    return s;
  }

  // The root object is level 1, and child objects and lists each add one to the same count. This
  // bounds the recursion, and so the stack, whatever the input holds.
  void CheckLevel(int level) const {
    if (level > TReportStreamLimits::MaxNesting) FailAt("Nested deeper than 32 levels");
  }

  // At "object": reads through the matching "end".
  std::unique_ptr<TReportObject> ReadObject(int level) {
    CheckLevel(level);
    Next();
    auto object = std::make_unique<TReportObject>();
    const int line = FTok.Line, column = FTok.Column;
    std::string first = ExpectIdent("Object name or class");
    if (IsSymbol(':')) {
      Next();
      object->Name = std::move(first);
      object->ClassName = ExpectIdent("Class name");
    } else {
      object->ClassName = std::move(first);
    }
    // The scanner lets dotted names through as one token, so object and class names are checked
    // again here without dots.
    if (!IsReportIdentifier(object->Name, false) && !object->Name.empty()) Fail("Bad object name", line, column);
    if (!IsReportIdentifier(object->ClassName, false)) Fail("Bad class name", line, column);
    for (;;) {
      if (FTok.Kind != TTok::Ident) FailAt("Property, object or end expected");
      // "object" and "end" are keywords unless a property of that name is being set.
      const bool keyword = IsWord("object") || IsWord("end");
      if (keyword) {
        // Looks one token ahead and then rewinds. Token, position, line and column must all be put
        // back together, or later tokens and error positions would be off.
        const TToken saved = FTok;
        const size_t pos = FPos;
        const int l = FLine, c = FColumn;
        Next();
        const bool assignment = IsSymbol('=');
        FTok = saved;
        FPos = pos;
        FLine = l;
        FColumn = c;
        if (!assignment) break;
      }
      std::string name = FTok.Text;
      Next();
      if (!IsSymbol('=')) FailAt("\"=\" expected");
      Next();
      if (object->Properties.size() >= TReportStreamLimits::MaxProperties) {
        FailAt("More than 4096 properties in one object");
      }
      // A property given twice keeps its later value, as a second assignment would.
      object->SetValue(name, ReadValue(level));
    }
    while (IsWord("object")) object->Children.push_back(ReadObject(level + 1));
    // After the first child only further objects or "end" are accepted, so a property placed after
    // a child is refused here.
    if (!IsWord("end")) FailAt("\"end\" expected");
    Next();
    return object;
  }

  TReportValue ReadValue(int level) {
    TReportValue v;
    switch (FTok.Kind) {
      case TTok::Integer:
        v = TReportValue::Int(FTok.Integer);
        break;
      case TTok::Double:
        v = TReportValue::Float(FTok.Double);
        break;
      case TTok::String:
        v = TReportValue::Str(FTok.Text);
        break;
      case TTok::Bytes:
        v = TReportValue::Binary(FTok.Text);
        break;
      case TTok::Ident:
        if (IsWord("True")) {
          v = TReportValue::Bool(true);
        } else if (IsWord("False")) {
          v = TReportValue::Bool(false);
        } else {
          CheckIdentLength();
          v = TReportValue::Ident(FTok.Text);
        }
        break;
      case TTok::Symbol:
        if (IsSymbol('[')) return ReadSet();
        if (IsSymbol('(')) return ReadList(level);
        // FailAt does not return, so control falls neither into the next case nor to the Next call
        // below.
        FailAt("Value expected");
      case TTok::End:
        FailAt("Value expected");
    }
    Next();
    return v;
  }

  void CheckIdentLength() const {
    if (FTok.Text.size() > 255) FailAt("Identifier longer than 255 characters");
  }

  TReportValue ReadSet() {
    TReportValue set = TReportValue::SetOf({});
    Next();
    if (IsSymbol(']')) {
      Next();
      return set;
    }
    for (;;) {
      if (FTok.Kind != TTok::Ident || IsWord("True") || IsWord("False")) FailAt("Set element expected");
      CheckIdentLength();
      set.Items.push_back(TReportValue::Ident(FTok.Text));
      Next();
      if (IsSymbol(']')) break;
      if (!IsSymbol(',')) FailAt("\",\" or \"]\" expected");
      Next();
    }
    Next();
    return set;
  }

  // A list counts as one level below its holder, so a list in a property of a level 3 object is at
  // level 4. An unclosed list ends in ReadValue, which refuses the End token.
  TReportValue ReadList(int level) {
    CheckLevel(level + 1);
    TReportValue list = TReportValue::ListOf({});
    Next();
    while (!IsSymbol(')')) list.Items.push_back(ReadValue(level + 1));
    Next();
    return list;
  }

  // A view, not a copy: the caller's text must outlive the reader. Tokens copy their characters,
  // so the finished tree does not depend on it.
  std::string_view FText;
  size_t FPos = 0;
  int FLine = 1;
  int FColumn = 1;
  TToken FTok;
};

}  // namespace

std::string WriteObjectText(const TReportObject& root) { return TTextWriter().Write(root); }

std::unique_ptr<TReportObject> ReadObjectText(std::string_view text) { return TTextReader(text).Read(); }

}  // namespace norvex
