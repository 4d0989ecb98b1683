/*
 * Cuts text into tokens in a single pass. The same scanner serves expressions and report code: the
 * code flag turns on comments and the extra punctuation and decides what a '[' means. Each round
 * skips blanks, picks the token's kind from its first character and consumes as much as belongs to
 * it. The first fault throws, so no partial list is returned. A finished list ends with an End
 * token, which lets a parser look at the current token without first checking for the end.
 */
#include "platform/report/language_lexer.h"

#include <charconv>
#include <cmath>

#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Takes a zero-based index; the 1 added here makes the reported position count like
// TReportToken::Position.
[[noreturn]] void Fail(const std::string& message, size_t position) {
  throw EReportSyntaxError(message, position + 1);
}

}  // namespace

namespace {

std::vector<TReportToken> Tokenize(std::string_view text, bool code) {
  std::vector<TReportToken> tokens;
  size_t i = 0;
  // Reads as '\0' past the end of the text, so lookahead needs no bounds checks of its own.
  auto peek = [&](size_t ahead) { return i + ahead < text.size() ? text[i + ahead] : '\0'; };
  while (true) {
    // Blanks and comments may alternate, so code goes round until neither is found; an expression
    // needs just the one run of blanks.
    for (;;) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
      if (!code) break;
      if (peek(0) == '{') {
        const size_t start = i;
        while (i < text.size() && text[i] != '}') ++i;
        if (i >= text.size()) Fail("Unterminated comment", start);
        ++i;
      } else if (peek(0) == '(' && peek(1) == '*') {
        const size_t start = i;
        // Skipping both opening characters first keeps the star of "(*)" from also counting as the
        // start of the closing "*)".
        i += 2;
        while (i < text.size() && !(text[i] == '*' && peek(1) == ')')) ++i;
        if (i >= text.size()) Fail("Unterminated comment", start);
        i += 2;
      } else if (peek(0) == '/' && peek(1) == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else {
        break;
      }
    }
    TReportToken t;
    t.Position = i + 1;
    if (i >= text.size()) {
      tokens.push_back(t);
      return tokens;
    }
    const char c = text[i];
    if (IsNameStart(c)) {
      const size_t start = i;
      while (i < text.size() && IsNameChar(text[i])) ++i;
      t.Text = std::string(text.substr(start, i - start));
      t.Kind = TReportTokenKind::Name;
      // Keywords are matched against the whole name, so "divider" stays a Name.
      if (ReportSameName(t.Text, "div")) t.Kind = TReportTokenKind::Div;
      if (ReportSameName(t.Text, "mod")) t.Kind = TReportTokenKind::Mod;
      if (ReportSameName(t.Text, "and")) t.Kind = TReportTokenKind::And;
      if (ReportSameName(t.Text, "or")) t.Kind = TReportTokenKind::Or;
      if (ReportSameName(t.Text, "not")) t.Kind = TReportTokenKind::Not;
    } else if (IsDigit(c)) {
      const size_t start = i;
      bool isDouble = false;
      while (i < text.size() && IsDigit(text[i])) ++i;
      // The dot joins the number only when a digit follows, so 1..5 in report code gives Integer
      // 1, DotDot and Integer 5.
      if (peek(0) == '.' && IsDigit(peek(1))) {
        isDouble = true;
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
      }
      if (peek(0) == 'e' || peek(0) == 'E') {
        isDouble = true;
        ++i;
        if (peek(0) == '+' || peek(0) == '-') ++i;
        if (!IsDigit(peek(0))) Fail("Malformed number", start);
        while (i < text.size() && IsDigit(text[i])) ++i;
      }
      // Refuses 12abc as a whole instead of splitting it into 12 and a name.
      if (IsNameChar(peek(0))) Fail("Malformed number", start);
      const char* first = text.data() + start;
      const char* last = text.data() + i;
      std::from_chars_result r;
      if (isDouble) {
        t.Kind = TReportTokenKind::Double;
        r = std::from_chars(first, last, t.Double);
        if (r.ec == std::errc() && !std::isfinite(t.Double)) r.ec = std::errc::result_out_of_range;
      } else {
        t.Kind = TReportTokenKind::Integer;
        r = std::from_chars(first, last, t.Integer);
      }
      // A sign is a separate token, so the largest integer literal is 9223372036854775807, and one
      // more fails here even after a minus.
      if (r.ec != std::errc()) Fail("Number out of range", start);
    } else if (c == '\'' || c == '#') {
      t.Kind = TReportTokenKind::String;
      // Quoted parts and # codes that touch build one token, so 'a'#13#10'b' is four bytes; a
      // blank between them ends it.
      for (;;) {
        if (peek(0) == '\'') {
          const size_t start = i;
          ++i;
          for (;;) {
            if (i >= text.size()) Fail("Unterminated string", start);
            // In 'it''s' the first quote of the pair is stepped over and the second is appended,
            // giving it's; a lone quote closes the part.
            if (text[i] == '\'') {
              if (peek(1) != '\'') break;
              ++i;
            }
            t.Text += text[i++];
          }
          ++i;
        } else if (peek(0) == '#') {
          const size_t start = i++;
          unsigned value = 0;
          int digits = 0;
          // Stopping after four digits keeps value at or below 9999, so it cannot overflow. #0065
          // is byte 65, while #256 and a fifth digit are refused.
          while (IsDigit(peek(0)) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
            ++digits;
          }
          if (digits == 0 || value > 255 || IsDigit(peek(0))) Fail("Malformed character code", start);
          t.Text += static_cast<char>(value);
        } else {
          break;
        }
      }
    } else if (c == '[' && !code) {
      const size_t start = i++;
      while (i < text.size() && text[i] != ']') ++i;
      if (i >= text.size()) Fail("Unterminated field name", start);
      t.Kind = TReportTokenKind::Field;
      t.Text = std::string(text.substr(start + 1, i - start - 1));
      ++i;
    } else {
      // From here peek(0) is the character after c, which the two-character tokens test, and
      // errors point back to c with i - 1.
      ++i;
      switch (c) {
        case '+': t.Kind = TReportTokenKind::Plus; break;
        case '-': t.Kind = TReportTokenKind::Minus; break;
        case '*': t.Kind = TReportTokenKind::Star; break;
        case '/': t.Kind = TReportTokenKind::Slash; break;
        case '=': t.Kind = TReportTokenKind::Equal; break;
        case '(': t.Kind = TReportTokenKind::LeftParen; break;
        case ')': t.Kind = TReportTokenKind::RightParen; break;
        case ',': t.Kind = TReportTokenKind::Comma; break;
        case ';':
          if (!code) Fail("Unexpected character ';'", i - 1);
          t.Kind = TReportTokenKind::Semicolon;
          break;
        case '[':
          t.Kind = TReportTokenKind::LeftBracket;
          break;
        case ']':
          if (!code) Fail("Unexpected character ']'", i - 1);
          t.Kind = TReportTokenKind::RightBracket;
          break;
        case ':':
          if (!code) Fail("Unexpected character ':'", i - 1);
          t.Kind = TReportTokenKind::Colon;
          if (peek(0) == '=') {
            t.Kind = TReportTokenKind::Assign;
            ++i;
          }
          break;
        case '.':
          if (!code) Fail("Unexpected character '.'", i - 1);
          t.Kind = TReportTokenKind::Dot;
          if (peek(0) == '.') {
            t.Kind = TReportTokenKind::DotDot;
            ++i;
          }
          break;
        case '<':
          t.Kind = TReportTokenKind::Less;
          if (peek(0) == '>') t.Kind = TReportTokenKind::NotEqual;
          if (peek(0) == '=') t.Kind = TReportTokenKind::LessEqual;
          if (t.Kind != TReportTokenKind::Less) ++i;
          break;
        case '>':
          t.Kind = TReportTokenKind::Greater;
          if (peek(0) == '=') {
            t.Kind = TReportTokenKind::GreaterEqual;
            ++i;
          }
          break;
        default:
          Fail(std::string("Unexpected character '") + c + "'", i - 1);
      }
    }
    tokens.push_back(std::move(t));
  }
}

}  // namespace

std::vector<TReportToken> TokenizeReportExpression(std::string_view text) { return Tokenize(text, false); }

std::vector<TReportToken> TokenizeReportCode(std::string_view text) { return Tokenize(text, true); }

}  // namespace norvex
