#pragma once

#include <string>

namespace norvex {

// Wildcard match of a whole value against a pattern: the server's user-name, address and procedure-right
// patterns and the engine's file masks. Plain syntax: "*" matches any run of characters, none included.
// SQL syntax: "%" matches any run and "_" exactly one character. When `escape` is a single character and the
// pattern holds it followed by another character, that character is compared literally. Letters compare
// ignoring case unless `caseSensitive` (upper-cased in byte order, locale 0).
//
// The result is that of the recursive definition below, quirks included ("ab" does not match "ab**", while
// "abc" does). For value v and pattern p:
//   1. p is exactly the wildcard: true.
//   2. v is empty: true when p is empty too, else false.
//   3. p starts with the escape and has two characters or more: v's first character must equal p's second,
//      and the rest of v must match p after those two.
//   4. p starts with the wildcard: v matches p without it, or v without its first character matches p.
//   5. SQL syntax and p starts with "_": both without their first character.
//   6. else the first characters must be equal and the rests must match.
// Each (value position, pattern position) is decided once, so no pattern takes more than
// value length x pattern length steps.
bool MatchString(const std::string& value, const std::string& pattern, bool sqlSyntax, const std::string& escape,
                 bool caseSensitive);

}  // namespace norvex
