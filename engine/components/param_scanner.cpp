// The scanner of SQL text for parameter markers, which also splits a text of several statements.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/components/params.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Type names after "::".
TFieldType ParamTypeFromName(const std::string& ansiName) {
  struct Entry {
    const char* name;
    TFieldType type;
  };
  static const Entry entries[] = {
      {"SMALLINT", ftSmallint},   {"WORD", ftWord},           {"INTEGER", ftInteger},    {"INT", ftInteger},
      {"LARGEINT", ftLargeint},   {"AUTOINC", ftAutoInc},     {"DECIMAL", ftBCD},        {"NUMERIC", ftBCD},
      {"FLOAT", ftFloat},         {"MONEY", ftCurrency},      {"CHARACTER", ftFixedChar}, {"CHAR", ftFixedChar},
      {"VARCHAR", ftString},      {"WIDECHAR", ftWideString}, {"GUID", ftGuid},          {"BYTES", ftBytes},
      {"BINARY", ftBytes},        {"VARBYTES", ftVarBytes},   {"VARBINARY", ftVarBytes}, {"DATE", ftDate},
      {"TIME", ftTime},           {"TIMESTAMP", ftDateTime},  {"BOOLEAN", ftBoolean},    {"BOOL", ftBoolean},
      {"BIT", ftBoolean},         {"LONGVARBINARY", ftBlob},  {"BLOB", ftBlob},          {"LONGVARCHAR", ftMemo},
      {"MEMO", ftMemo},           {"GRAPHIC", ftGraphic},
  };
  // Upper-casing makes the match ignore case, so "int" finds INT. A missing or unlisted type name
  // leaves the parameter ftUnknown.
  std::string upper = ansiName;
  for (char& c : upper) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  for (const Entry& e : entries) {
    if (upper == e.name) return e.type;
  }
  return ftUnknown;
}

bool IsNameChar(char c) { return IsAlphaNumeric(c) || IsNonLeading(c); }

// One pass over 8-bit text; positions are 0-based here.
class TSqlScanner {
 public:
  TSqlScanner(const std::string& text, size_t pos, int32_t line) : FText(text), FPos(pos), FLine(line) {
    FLineStart = pos;
  }

  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek(size_t ahead = 0) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }

  // Copies blanks, counting line ends; answers whether any were there.
  bool SkipBlanks() {
    const size_t start = FPos;
    // Peek answers a zero character at the end, which passes as a blank, so AtEnd has to stop this
    // loop.
    while (!AtEnd() && static_cast<uint8_t>(Peek()) <= 32) {
      const char c = Peek();
      Copy(1);
      if (c == '\r' && Peek() == '\n') Copy(1);
      if (c == '\n' || c == '\r') NewLine();
    }
    return FPos != start;
  }

  // Copies a comment ("--" to the line end; of "/* */" only the delimiters); answers whether one was there.
  bool SkipComment() {
    // The line end is left for SkipBlanks, which counts it.
    if (Peek() == '-' && Peek(1) == '-') {
      while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Copy(1);
      return true;
    }
    if (Peek() == '/' && Peek(1) == '*') {
      Copy(2);
      // The text inside is passed over by moving FPos alone, so it does not reach the output and a
      // marker in it makes no parameter. Its line ends still count.
      while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) {
        const char c = Peek();
        ++FPos;
        if (c == '\r' && Peek() == '\n') ++FPos;
        if (c == '\n' || c == '\r') NewLine();
      }
      if (!AtEnd()) Copy(2);
      return true;
    }
    return false;
  }

  void SkipBlanksAndComments() {
    bool more = true;
    while (more) {
      const bool blanks = SkipBlanks();  // both run on every pass
      const bool comment = SkipComment();
      more = blanks || comment;
    }
  }

  // Copies a quoted run up to its closing quote; a doubled quote stays inside.
  void CopyQuoted(char quote) {
    // The opening quote is copied first, or the loop would take it for the closing one. A marker
    // inside is plain text: ':a' comes out unchanged.
    Copy(1);
    while (!AtEnd()) {
      if (Peek() == quote) {
        if (Peek(1) == quote) {
          Copy(2);
          continue;
        }
        Copy(1);
        return;
      }
      Copy(1);
    }
  }

  void CopyBracketed() {
    while (!AtEnd()) {
      const char c = Peek();
      Copy(1);
      if (c == ']') return;
    }
  }

  // At ":": reads a marker's name and type name, answers the name; the output gets "?".
  std::string ReadMarker(std::string& typeName) {
    ++FPos;
    std::string name;
    if (Peek() == '"') {
      ++FPos;
      while (!AtEnd()) {
        if (Peek() == '"') {
          if (Peek(1) != '"') {
            ++FPos;
            break;
          }
          // Drops the first quote of a pair; the second is then added as a plain character, so
          // :"a""b" names a"b.
          ++FPos;
        }
        name += Peek();
        ++FPos;
      }
    } else if (Peek() == '[') {
      ++FPos;
      while (!AtEnd() && Peek() != ']') name += FText[FPos++];
      if (!AtEnd()) ++FPos;
    } else {
      while (!AtEnd() && IsNameChar(Peek())) name += FText[FPos++];
    }
    // The type must follow the name directly: :id::INTEGER answers id with typeName INTEGER, and
    // the whole marker leaves only "?" in the output.
    if (Peek() == ':' && Peek(1) == ':') {
      FPos += 2;
      while (!AtEnd() && IsNameChar(Peek())) typeName += FText[FPos++];
    }
    FOut += '?';
    return name;
  }

  void Copy(size_t count) {
    FOut.append(FText, FPos, count);
    FPos += count;
  }

  void NewLine() {
    ++FLine;
    // Right only after the line end is consumed, since FPos is then the first character of the
    // next line.
    FLineStart = FPos;
    FPassedLineEnd = true;
  }

  const std::string& FText;
  size_t FPos;
  int32_t FLine;
  size_t FLineStart;
  bool FPassedLineEnd = false;
  std::string FOut;
};

}  // namespace

// Reads one statement and moves position past it, so repeated calls walk a text of several.
// Position and column count bytes of the converted 8-bit text, not of the UTF-8 input. With
// create, the old parameters are cleared at the start of each call, so a later call drops those of
// an earlier statement.
std::string TNORVEXParams::ParseSQL(const std::string& sql, int32_t& position, int32_t& line, int32_t& column,
                                    int32_t& lastLine, int32_t& lastColumn, bool create) {
  if (create) Clear();
  lastLine = line;
  lastColumn = column;
  const std::string text = UTF8ToAnsi(sql);
  // A position past the end reads nothing and stays at the end.
  const size_t start = position < 1 ? 0 : std::min(static_cast<size_t>(position - 1), text.size());
  TSqlScanner s(text, start, line);
  while (!s.AtEnd()) {
    if (s.SkipBlanks() || s.SkipComment()) continue;
    const char c = s.Peek();
    if (c == '\'' || c == '"') {
      s.CopyQuoted(c);
    } else if (c == '[') {
      s.CopyBracketed();
    } else if (c == ';') {
      // The semicolon is dropped from the output, but the blanks and comment delimiters behind it
      // are copied. Taking them here makes the next call begin at real text, or at the end if
      // nothing follows.
      ++s.FPos;
      s.SkipBlanksAndComments();
      break;
    } else if (c == ':') {
      std::string typeName;
      const std::string name = s.ReadMarker(typeName);
      if (create && !name.empty()) CreateParam(ParamTypeFromName(typeName), AnsiToUTF8(name));
    } else {
      s.Copy(1);
    }
  }
  const size_t stop = std::min(s.FPos, text.size());
  position = static_cast<int32_t>(stop + 1);
  // After a line end the column counts from the last line's start: "a\nbc;" stops at offset 5 with
  // that line starting at 2, giving column 4. Without one it moves on from the column passed in:
  // "ab;" from column 1 also gives 4.
  column = s.FPassedLineEnd ? static_cast<int32_t>(stop - s.FLineStart + 1)
                            : column + static_cast<int32_t>(stop - start);
  line = s.FLine;
  return AnsiToUTF8(s.FOut);
}

}  // namespace norvex
