#include "engine/foundation/match_string.h"

#include <vector>

#include "engine/foundation/os_locale.h"

namespace norvex {

namespace {

std::string UpperCopy(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
  return result;
}

}  // namespace

bool MatchString(const std::string& value, const std::string& pattern, bool sqlSyntax, const std::string& escape,
                 bool caseSensitive) {
  const std::string v = caseSensitive ? value : UpperCopy(value);
  const std::string p = caseSensitive ? pattern : UpperCopy(pattern);
  const char wildcard = sqlSyntax ? '%' : '*';
  const bool haveEscape = escape.size() == 1;
  const size_t n = v.size();
  const size_t m = p.size();

  // The recursion's answer for (i, j) depends only on (i, j+1), (i+1, j), (i+1, j+1) and (i+1, j+2), so the
  // table is filled from the ends of both texts, one value position at a time, keeping two rows.
  std::vector<char> next(m + 2, 0);  // row i+1
  std::vector<char> cur(m + 2, 0);   // row i
  auto onlyWildcard = [&](size_t j) { return j + 1 == m && p[j] == wildcard; };

  for (size_t j = 0; j <= m; ++j) next[j] = (j == m) || onlyWildcard(j);  // value exhausted (rules 1, 2)
  if (n == 0) return next[0] != 0;

  for (size_t i = n; i-- > 0;) {
    cur[m] = 0;  // a non-empty value never matches an empty pattern
    for (size_t j = m; j-- > 0;) {
      bool r;
      if (onlyWildcard(j)) {
        r = true;
      } else if (haveEscape && pattern[j] == escape[0] && m - j >= 2) {
        r = v[i] == p[j + 1] && next[j + 2];
      } else if (p[j] == wildcard) {
        r = cur[j + 1] || next[j];
      } else if (sqlSyntax && p[j] == '_') {
        r = next[j + 1];
      } else {
        r = v[i] == p[j] && next[j + 1];
      }
      cur[j] = r;
    }
    cur.swap(next);
  }
  return next[0] != 0;
}

}  // namespace norvex
