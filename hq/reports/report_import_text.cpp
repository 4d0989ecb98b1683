/*
 * Rewrites template text with one pass per replacement pair, each pass building a new string from
 * the result of the one before.
 */
#include "hq/reports/report_import_text.h"

#include <string_view>

namespace norvex {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Needs at <= text.size(): the subtraction is unsigned and would wrap for a larger at.
bool MatchesAt(const std::string& text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

}  // namespace

std::string ReplaceDatabaseProductNames(const std::string& templateText) {
  struct TReplacement {
    std::string_view From;
    std::string_view To;
  };
  constexpr TReplacement replacements[] = {{"daZAR", "daNORVEX"}, {"dtAdvantage", "dtNORVEX"}};
  std::string text = templateText;
  for (const TReplacement& r : replacements) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (MatchesAt(text, i, r.From)) {
        out += r.To;
        // Steps over the whole match, so "xDAZAR1" gives "xdaNORVEX1".
        i += r.From.size();
      } else {
        out += text[i++];
      }
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace norvex
