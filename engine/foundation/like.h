#pragma once

#include <cstdint>
#include <string_view>

namespace norvex {

// The SQL LIKE match of filters and SQL: "%" matches any run of characters (none included), "_" exactly one
// character, and `escape` (0 for none) makes the character after it literal. Characters compare
// case-sensitively by CompareMBCSChar: with locale 0 as exact bytes, with another locale ignoring accents.
// A trailing run of unescaped "%" matches an empty rest, so 'abc' LIKE 'abc%%' is true, as the prefix test
// that filters build from such a pattern assumes.
//
// One pass with a single remembered backtrack point (the last "%" met): no allocation, at most
// value length x pattern length steps.
bool LikeString(uint32_t locale, std::string_view value, std::string_view pattern, char escape);

}  // namespace norvex
