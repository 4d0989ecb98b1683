/*
 * Helpers for 8-bit strings in two families: std::string functions, most of which return a new
 * value, and char pointer functions that work in place or write to a buffer the caller has made
 * large enough. Search positions are 1-based, with 0 for not found. Lengths and positions count
 * bytes. CalculateReplaceSize gives the text length ReplaceString will produce, so it is called
 * first to size the buffer. SameText and CompareTStrings leave the comparison of characters to the
 * operating system layer.
 */
#include "engine/foundation/string_utils.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_list.h"

namespace norvex {

// Pads but never cuts: a text already at or over length comes back unchanged. PadLeft("7", 3, '0')
// gives "007".
std::string PadLeft(const std::string& text, int length, char c) {
  if (length <= static_cast<int>(text.size())) return text;
  return std::string(static_cast<size_t>(length) - text.size(), c) + text;
}

std::string PadRight(const std::string& text, int length, char c) {
  if (length <= static_cast<int>(text.size())) return text;
  return text + std::string(static_cast<size_t>(length) - text.size(), c);
}

std::string Replicate(const std::string& text, int count) {
  std::string result;
  if (count <= 0) return result;
  result.reserve(text.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

std::string GetLeft(const std::string& text, int count) {
  if (count <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(count));
}

std::string GetRight(const std::string& text, int count) {
  if (count <= 0) return std::string();
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

std::string Substr(const std::string& text, int start, int count) {
  // A start below 1 is moved to 1 without shortening count, so Substr("abc", -1, 2) gives "ab".
  if (start < 1) start = 1;
  if (count <= 0 || static_cast<size_t>(start) > text.size()) return std::string();
  return text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(count));
}

int At(const std::string& part, const std::string& text) {
  // std::string::find would match an empty part at the start; here an empty part counts as not
  // found.
  if (part.empty()) return 0;
  const size_t p = text.find(part);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

int Rat(const std::string& part, const std::string& text) {
  if (part.empty()) return 0;
  const size_t p = text.rfind(part);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Cuts the first piece off text and returns it: "a;b" yields "a" and leaves "b". Without a
// separator the whole text is taken and text is left empty.
std::string Extract(std::string& text, char separator) {
  const size_t p = text.find(separator);
  std::string piece;
  if (p == std::string::npos) {
    piece.swap(text);
  } else {
    piece = text.substr(0, p);
    text.erase(0, p + 1);
  }
  return piece;
}

void StringToList(const std::string& text, char separator, TNORVEXStringList& list) {
  list.Clear();
  // The pieces Extract would give, read in place rather than by cutting the front off the rest each time.
  size_t pos = 0;
  // An empty piece between separators is kept but one after a final separator is not: "a;;b;"
  // gives "a", "" and "b".
  while (pos < text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    list.Add(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Strips control characters as well as blanks. The unsigned cast matters where char is signed, as
// bytes from 128 up would otherwise be negative and be trimmed too.
std::string TrimText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string StripCRLFs(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') result += c;
  }
  return result;
}

std::string ConvertQuotes(char quote, const std::string& text) {
  // A quote argument that is neither quote character selects both kinds, but a pair must still be
  // two of the same kind.
  const bool anyQuote = quote != '\'' && quote != '"';
  auto isQuote = [&](char c) { return anyQuote ? (c == '\'' || c == '"') : c == quote; };
  // From the end: a pair is two adjacent equal quote characters; after collapsing one, the scan resumes
  // before the pair, so "'''" becomes "''". The result is built backwards in one pass (literals come from
  // clients and may be long).
  std::string result;
  result.reserve(text.size());
  size_t i = text.size();
  while (i > 0) {
    const char c = text[i - 1];
    result += c;
    i -= (i >= 2 && isQuote(c) && text[i - 2] == c) ? 2 : 1;
  }
  std::reverse(result.begin(), result.end());
  return result;
}

// Writes text as a quoted literal, with bytes below 32 as decimal codes outside the quotes. For a,
// line feed, b the quote closes before the code and reopens after it, giving 'a'+#10+'b'. A quote
// inside the text is doubled, and empty text gives ''.
std::string ConvertToLiteral(const std::string& text) {
  std::string result = "'";
  bool open = true;  // a quoted part is open
  for (char c : text) {
    const auto code = static_cast<uint8_t>(c);
    if (code < 32) {
      if (open) result += '\'';
      open = false;
      result += "+#";
      result += std::to_string(code);
    } else {
      if (!open) result += "+'";
      open = true;
      if (c == '\'') result += '\'';
      result += c;
    }
  }
  if (open) result += '\'';
  return result;
}

std::string CharSetToString(const TNORVEXCharSet& set) {
  std::string result;
  // Starts at 1, so byte 0 is left out of the string even when the set holds it; the others come
  // in ascending order.
  for (int c = 1; c < 256; ++c) {
    if (set.test(static_cast<size_t>(c))) result += static_cast<char>(c);
  }
  return result;
}

TNORVEXCharSet StringToCharSet(const std::string& text) {
  TNORVEXCharSet set;
  // Without the cast a byte from 128 up could be negative and turn into an index far outside the
  // set.
  for (char c : text) set.set(static_cast<uint8_t>(c));
  return set;
}

char* LeftTrimString(char* text, char c) {
  size_t skip = 0;
  while (text[skip] != '\0' && text[skip] == c) ++skip;
  // Source and target overlap, hence memmove; the extra byte carries the terminator along.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* RightTrimString(char* text, char c) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == c) --n;
  text[n] = '\0';
  return text;
}

// Trimming the right end first leaves fewer bytes for the left trim to move.
char* TrimString(char* text, char c) { return LeftTrimString(RightTrimString(text, c), c); }

// Needs room in dest for the copied bytes plus a terminator; a count of zero or less gives an
// empty string.
char* LeftString(const char* source, int count, char* dest) {
  size_t n = 0;
  if (count > 0) {
    const size_t len = std::strlen(source);
    n = static_cast<size_t>(count) < len ? static_cast<size_t>(count) : len;
  }
  std::memmove(dest, source, n);
  dest[n] = '\0';
  return dest;
}

char* RightString(const char* source, int count, char* dest) {
  const size_t len = std::strlen(source);
  // Unlike GetRight, a count above the length gives an empty string, not the whole text.
  if (count <= 0 || static_cast<size_t>(count) > len) {
    dest[0] = '\0';
    return dest;
  }
  std::memmove(dest, source + len - static_cast<size_t>(count), static_cast<size_t>(count) + 1);
  return dest;
}

char* RepeatString(const char* source, int count, char* dest) {
  // At least one copy is written, where Replicate returns nothing for such a count. dest needs
  // count * len + 1 bytes and must not overlap source.
  if (count < 1) count = 1;
  const size_t len = std::strlen(source);
  for (int i = 0; i < count; ++i) std::memcpy(dest + static_cast<size_t>(i) * len, source, len);
  dest[static_cast<size_t>(count) * len] = '\0';
  return dest;
}

int PosString(const char* part, const char* text) {
  if (part[0] == '\0') return 0;
  const char* p = std::strstr(text, part);
  return p == nullptr ? 0 : static_cast<int>(p - text) + 1;
}

int OccursString(const char* part, const char* text) {
  const size_t len = std::strlen(part);
  if (len == 0) return 0;
  int count = 0;
  // Resumes after each hit, so overlapping matches are not counted: "aa" occurs once in "aaa".
  for (const char* p = std::strstr(text, part); p != nullptr; p = std::strstr(p + len, part)) ++count;
  return count;
}

// The result leaves out the terminator, so the buffer needs one byte more. Replacing "a" by "xyz"
// in "banana" gives 6 + 3 * (3 - 1) = 12.
int CalculateReplaceSize(const char* oldPart, const char* newPart, const char* text) {
  const int oldLen = static_cast<int>(std::strlen(oldPart));
  const int newLen = static_cast<int>(std::strlen(newPart));
  return static_cast<int>(std::strlen(text)) + OccursString(oldPart, text) * (newLen - oldLen);
}

char* ReplaceString(const char* oldPart, const char* newPart, const char* text, char* dest) {
  const size_t oldLen = std::strlen(oldPart);
  const size_t newLen = std::strlen(newPart);
  // An empty oldPart would match at the same place forever in the loop below. This path may copy
  // within one buffer, whereas the loop uses memcpy and needs dest apart from text.
  if (oldLen == 0 || std::strcmp(oldPart, newPart) == 0) {
    std::memmove(dest, text, std::strlen(text) + 1);
    return dest;
  }
  char* out = dest;
  const char* p = text;
  for (const char* hit = std::strstr(p, oldPart); hit != nullptr; hit = std::strstr(p, oldPart)) {
    std::memcpy(out, p, static_cast<size_t>(hit - p));
    out += hit - p;
    std::memcpy(out, newPart, newLen);
    out += newLen;
    // Goes on in the source text after the old part, so inserted text is never searched again.
    p = hit + oldLen;
  }
  const size_t rest = std::strlen(p);
  std::memcpy(out, p, rest + 1);
  return dest;
}

bool IsAlpha(char c) {
  const auto b = static_cast<uint8_t>(c);
  // Underscore and bytes 128 to 254 count as letters; 255 does not.
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsNumeric(char c) { return c >= '0' && c <= '9'; }

bool IsAlphaNumeric(char c) { return IsAlpha(c) || IsNumeric(c); }

bool IsNonLeading(char c) { return c == '!' || c == '$' || c == '@'; }

bool IsSpace(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 42 && b <= 47) || (b >= 58 && b <= 62) || b == 92 || b == 96;
}

int CompareMBCSChar(uint32_t locale, const char* p1, const char* p2) {
  return OSCompareCharNoAccent(locale, *p1, *p2);
}

void MBCSInc(uint32_t /*locale*/, const char*& p) {
  // Stays on the terminator, so repeated calls cannot step past the end.
  if (*p != '\0') ++p;
}

bool SameText(const std::string& a, const std::string& b) {
  // Texts of different byte length are unequal without asking the system.
  return a.size() == b.size() && OSCompareStrings(0, a.c_str(), b.c_str(), 0, true) == 0;
}

bool CompareTStrings(uint32_t locale, const TNORVEXStringList* list1, const TNORVEXStringList* list2) {
  // Two null lists are equal; a null and a real list are not, even if the latter is empty.
  if (list1 == nullptr || list2 == nullptr) return list1 == list2;
  if (list1->Count() != list2->Count()) return false;
  for (int i = 0; i < list1->Count(); ++i) {
    if (OSCompareStrings(locale, list1->Get(i).c_str(), list2->Get(i).c_str(), 0, true) != 0) return false;
  }
  return true;
}

}  // namespace norvex
