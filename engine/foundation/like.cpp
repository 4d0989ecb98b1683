#include "engine/foundation/like.h"

#include "engine/foundation/string_utils.h"

namespace norvex {

namespace {

// True when the rest of the pattern is one or more "%" none of which is escaped. With "%" itself as the
// escape character only a lone "%" counts, as before any escape is looked at.
bool OnlyWildcardsLeft(std::string_view rest, char escape) {
  if (rest == "%") return true;
  if (rest.empty() || escape == '%') return false;
  return rest.find_first_not_of('%') == std::string_view::npos;
}

}  // namespace

bool LikeString(uint16_t locale, std::string_view value, std::string_view pattern, char escape) {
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
    if (OnlyWildcardsLeft(pattern.substr(p), escape)) return true;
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
