#include "hq/text_helpers.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace norvex {

TPhoneSettings& PhoneSettings() {
  static TPhoneSettings settings;
  return settings;
}

std::string KeepOnlyDigits(const std::string& text, int count) {
  const int length = static_cast<int>(text.size());
  if (count <= 0 || count > length) count = length;
  std::string result;
  for (int i = 0; i < count; ++i)
    if (text[i] >= '0' && text[i] <= '9') result += text[i];
  result.append(text, static_cast<size_t>(count), std::string::npos);
  return result;
}

std::string KeepOnlyAlphaNums(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) result += c;
  }
  return result;
}

std::string MakeSQLSafe(const std::string& text) {
  std::string result;
  for (const char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result;
}

namespace {

// Characters first to last (1-based, inclusive) of the text; what lies past its end is left out.
std::string Range(const std::string& text, size_t first, size_t last) {
  if (first > text.size() || last < first) return std::string();
  return text.substr(first - 1, std::min(last, text.size()) - first + 1);
}

// The pieces one after another, appended to one string (a literal put in front of a temporary string makes GCC 12
// at -O3 warn falsely about overlapping copies inside the library).
std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string result;
  for (const std::string_view piece : pieces) result.append(piece);
  return result;
}

// Any letter: ASCII letters, and any byte of a character outside ASCII (the letters of other alphabets).
bool HasLetter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
  });
}

}  // namespace

std::string FormatPhone(const std::string& text, bool) { return FormatPhone(text, PhoneSettings()); }

std::string FormatPhone(const std::string& text, const TPhoneSettings& settings) {
  if (text.empty()) return std::string();
  if (HasLetter(text)) return text;
  const int n = settings.Length;
  const std::string d = KeepOnlyDigits(text, std::min(static_cast<int>(text.size()), n));
  const size_t l = d.size();
  switch (settings.Style) {
    case 0: {
      if (l <= 3) return d;
      if (l >= 8) {
        std::string result = Join({"(", Range(d, 1, 3), ") ", Range(d, 4, 6), "-", Range(d, 7, 10)});
        if (l > 10) result += Join({" ", Range(d, 11, l)});
        return result;
      }
      return Join({"(", settings.DefaultAreaCode.substr(0, 3), ") ", Range(d, 1, 3), "-", Range(d, 4, 7)});
    }
    case 1:
      return Join({Range(d, 1, 5), " ", Range(d, 6, l)});
    case 2:
      if (l == static_cast<size_t>(n)) return Join({"(", Range(d, 1, 2), ")", Range(d, 3, 6), "-", Range(d, 7, l)});
      return Join({Range(d, 1, 4), "-", Range(d, 5, l)});
    case 3: {
      // Three groups of three, three and the rest, each present only when it has digits.
      std::string result;
      for (const std::string& group : {Range(d, 1, 3), Range(d, 4, 6), Range(d, 7, l)}) {
        if (group.empty()) continue;
        if (!result.empty()) result += ' ';
        result += group;
      }
      return result;
    }
    default:
      return d;
  }
}

}  // namespace norvex
