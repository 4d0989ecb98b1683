#include "engine/foundation/like.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace norvex {
namespace {

struct LikeCase {
  const char* value;
  const char* pattern;
  char escape;
  bool match;
};

TEST(LikeString, Patterns) {
  const LikeCase cases[] = {
      // "_" takes exactly one character, "%" any run; letters are case-sensitive.
      {"ABC", "A_C", 0, true},        {"ABC", "a%", 0, false},       {"ABC", "A%", 0, true},
      {"AC", "A_C", 0, false},        {"ABBC", "A_C", 0, false},     {"", "%", 0, true},
      {"", "_", 0, false},            {"", "", 0, true},             {"a", "", 0, false},
      {"", "a", 0, false},            {"abc", "abc", 0, true},       {"abc", "ab", 0, false},
      {"ab", "abc", 0, false},        {"abc", "%c", 0, true},        {"abc", "%b", 0, false},
      {"abc", "%b%", 0, true},        {"abcbc", "%bc", 0, true},     {"aXbXc", "%X%X%", 0, true},
      {"aXb", "%X%X%", 0, false},     {"mississippi", "%iss%ppi", 0, true},
      {"mississippi", "m%is%is%is%", 0, false},                      {"abc", "a%%c", 0, true},
      // A trailing run of unescaped "%" matches an empty rest.
      {"abc", "abc%", 0, true},       {"abc", "abc%%", 0, true},     {"abc", "abc%%%", 0, true},
      {"", "%%", 0, true},            {"abc", "%%", 0, true},        {"ab", "abc%%", 0, false},
      // Escapes make "%", "_" and the escape itself literal.
      {"50%", "50!%", '!', true},     {"500", "50!%", '!', false},   {"abc%", "abc!%%", '!', true},
      {"abc", "abc!%%", '!', false},  {"abc%%", "abc!%%", '!', true}, {"a_c", "a!_c", '!', true},
      {"abc", "a!_c", '!', false},    {"a!c", "a!!c", '!', true},    {"a%c", "a\\%c", '\\', true},
      {"axc", "a\\%c", '\\', false},  {"abc", "abc!", '!', false},   {"x%y", "%!%%", '!', true},
      // "%" as the escape character: "%%" is a literal "%", and a lone final "%" still matches any rest.
      {"a%", "a%%", '%', true},       {"a", "a%%", '%', false},      {"abc", "a%", '%', true},
      // Without an escape character "!" is an ordinary character.
      {"50!x", "50!%", 0, true},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "' LIKE '" + c.pattern + "' ESCAPE " +
                 (c.escape ? std::string(1, c.escape) : std::string("none")));
    EXPECT_EQ(LikeString(0, c.value, c.pattern, c.escape), c.match);
  }
}

TEST(LikeString, LocaleZeroComparesExactBytes) {
  EXPECT_FALSE(LikeString(0, "\xE9", "e", 0));  // e acute is not e in byte order
  EXPECT_TRUE(LikeString(0, "\xE9t\xE9", "_t\xE9", 0));
}

// The SQL standard's definition, written as a plain recursion: the single-backtrack matcher must agree with it.
bool ReferenceLike(const std::string& v, size_t i, const std::string& p, size_t j, char escape) {
  if (j == p.size()) return i == v.size();
  if (escape != 0 && p[j] == escape) {
    if (j + 1 == p.size()) return false;
    return i < v.size() && v[i] == p[j + 1] && ReferenceLike(v, i + 1, p, j + 2, escape);
  }
  if (p[j] == '%') return ReferenceLike(v, i, p, j + 1, escape) || (i < v.size() && ReferenceLike(v, i + 1, p, j, escape));
  if (p[j] == '_') return i < v.size() && ReferenceLike(v, i + 1, p, j + 1, escape);
  return i < v.size() && v[i] == p[j] && ReferenceLike(v, i + 1, p, j + 1, escape);
}

TEST(LikeString, AgreesWithTheStandardDefinitionOnRandomPatterns) {
  std::mt19937 rng(20261213);
  const std::string valueChars = "ab%!";
  const std::string patternChars = "ab%_!";
  auto randomText = [&](const std::string& alphabet, int maxLen) {
    std::string s(rng() % static_cast<unsigned>(maxLen + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int n = 0; n < 20000; ++n) {
    const std::string v = randomText(valueChars, 7);
    const std::string p = randomText(patternChars, 7);
    const char escape = (n % 2 == 0) ? '!' : 0;
    ASSERT_EQ(LikeString(0, v, p, escape), ReferenceLike(v, 0, p, 0, escape))
        << "'" << v << "' LIKE '" << p << "' escape " << (escape ? "!" : "none");
  }
}

}  // namespace
}  // namespace norvex
