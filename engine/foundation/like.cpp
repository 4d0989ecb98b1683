#include "engine/foundation/like.h"

#include "engine/foundation/string_utils.h"

namespace norvex {

namespace {

// Where the pattern's final run of unescaped "%" starts, or npos when it does not end in one. Escape pairs are
// walked as units, so the "%" of "!%" never counts. With "%" itself as the escape every "%" escapes, and there
// is no such run.
size_t TrailingWildcardsStart(std::string_view pattern, char escape) {
  size_t runStart = std::string_view::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (escape != '\0' && pattern[i] == escape) {
      runStart = std::string_view::npos;
      ++i;  // the escaped character
    } else if (pattern[i] == '%') {
      if (runStart == std::string_view::npos) runStart = i;
    } else {
      runStart = std::string_view::npos;
    }
  }
  return runStart;
}

}  // namespace

bool LikeString(uint32_t locale, std::string_view value, std::string_view pattern, char escape) {
  const size_t trailing = TrailingWildcardsStart(pattern, escape);
  // The rest of the pattern is a lone "%" (as before any escape is looked at) or only unescaped "%". The
  // pattern position always stands at the start of a character or of an escape pair.
  auto onlyWildcardsLeft = [&](size_t p) {
    return p < pattern.size() && (p >= trailing || (p + 1 == pattern.size() && pattern[p] == '%'));
  };
  size_t v = 0;
  size_t p = 0;
  bool haveBack = false;
  size_t backP = 0;
  size_t backV = 0;

  // Back to the remembered "%" with the value one character further than last time; false when no point
  // is remembered. The point is forgotten: the "%" remembers the new position when it is met again.
  auto backtrack = [&]() {
    if (!haveBack) return false;
    haveBack = false;
    p = backP;
    v = backV < value.size() ? backV + 1 : value.size();
    return true;
  };

  for (;;) {
    if (onlyWildcardsLeft(p)) return true;
    if (v >= value.size()) {
      if (p < pattern.size()) {
        if (backtrack()) continue;
        return false;
      }
      return true;
    }
    if (p >= pattern.size()) {  // pattern exhausted while value is not
      if (backtrack()) continue;
      return false;
    }

    bool literal = false;
    if (escape != '\0' && pattern[p] == escape) {
      ++p;
      literal = true;
      if (p >= pattern.size()) {  // an escape with nothing after it matches no character
        if (backtrack()) continue;
        return false;
      }
    }
    const char pc = pattern[p];
    if (!literal && pc == '%') {
      haveBack = true;
      backP = p;
      backV = v;
      ++p;
      continue;
    }
    if ((!literal && pc == '_') || CompareMBCSChar(locale, &value[v], &pattern[p]) == 0) {
      ++v;
      ++p;
      continue;
    }
    if (backtrack()) continue;
    return false;
  }
}

}  // namespace norvex
