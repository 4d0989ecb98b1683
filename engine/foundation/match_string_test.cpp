#include "engine/foundation/match_string.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace norvex {
namespace {

struct MatchCase {
  const char* value;
  const char* pattern;
  bool sql;
  const char* escape;
  bool caseSensitive;
  bool match;
};

TEST(MatchString, Patterns) {
  const MatchCase cases[] = {
      // How the server uses it: plain syntax, no escape, ignoring case.
      {"192.168.1.25", "192.168.1.*", false, "", false, true},
      {"192.168.2.25", "192.168.1.*", false, "", false, false},
      {"Admin", "adm*", false, "", false, true},
      {"Admin", "adm*", false, "", true, false},
      {"\xC9T\xC9", "\xE9t*", false, "", false, true},  // Windows-1252 letters fold too
      {"\xC9T\xC9", "\xE9t*", false, "", true, false},
      {"", "*", false, "", false, true},
      {"", "", false, "", false, true},
      {"a", "", false, "", false, false},
      {"", "a", false, "", false, false},
      {"", "**", false, "", false, false},
      {"anything", "*", false, "", false, true},
      {"jsmith", "*smith", false, "", false, true},
      {"jsmith", "j*h", false, "", false, true},
      {"jsmith", "j*x", false, "", false, false},
      {"a%b", "a%b", false, "", false, true},   // "%" is ordinary in plain syntax
      {"axb", "a%b", false, "", false, false},
      {"a_b", "a_b", false, "", false, true},   // so is "_"
      {"axb", "a_b", false, "", false, false},
      // Quirks kept as they are: a final run of wildcards needs at least one character.
      {"ab", "ab**", false, "", false, false},
      {"abc", "ab**", false, "", false, true},
      {"ab", "ab*", false, "", false, true},
      {"", "%", true, "", false, true},
      {"ab", "ab%%", true, "", false, false},
      // SQL syntax: "%" and "_" are wildcards, "*" is ordinary.
      {"abc", "a_c", true, "", false, true},
      {"abc", "a%", true, "", false, true},
      {"abc", "a*", true, "", false, false},
      {"a*", "a*", true, "", false, true},
      {"ac", "a_c", true, "", false, false},
      // The escape text makes the next character literal.
      {"50%", "50!%", true, "!", false, true},
      {"500", "50!%", true, "!", false, false},
      {"a*b", "a\\*b", false, "\\", false, true},
      {"axb", "a\\*b", false, "\\", false, false},
      {"a!", "a!", false, "!", false, true},  // a lone escape at the end is an ordinary character
      {"a?", "a!", false, "!", false, false},
      {"a!", "a!", false, "", false, true},
      {"A*B", "a\\*b", false, "\\", false, true},
      {"a*b", "a\\*b", false, "\\\\", false, false},  // an escape text of two characters never matches one
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "' against '" + c.pattern + "' sql=" + std::to_string(c.sql) +
                 " escape='" + c.escape + "' caseSensitive=" + std::to_string(c.caseSensitive));
    EXPECT_EQ(MatchString(c.value, c.pattern, c.sql, c.escape, c.caseSensitive), c.match);
  }
}

// The recursive definition, word for word; exponential, so only for short texts.
bool Recursive(const std::string& v, const std::string& p, bool sql, const std::string& escape) {
  const std::string wildcard = sql ? "%" : "*";
  if (p == wildcard) return true;
  if (v.empty()) return p.empty();
  if (!p.empty() && p.substr(0, 1) == escape && p.size() >= 2) {
    return v[0] == p[1] && Recursive(v.substr(1), p.substr(2), sql, escape);
  }
  if (!p.empty() && p[0] == wildcard[0]) {
    return Recursive(v, p.substr(1), sql, escape) || Recursive(v.substr(1), p, sql, escape);
  }
  if (sql && !p.empty() && p[0] == '_') return Recursive(v.substr(1), p.substr(1), sql, escape);
  return !p.empty() && v[0] == p[0] && Recursive(v.substr(1), p.substr(1), sql, escape);
}

TEST(MatchString, AgreesWithTheRecursiveDefinition) {
  std::mt19937 rng(4711);
  const std::string alphabet = "ab*%_!";
  auto randomText = [&](int maxLen) {
    std::string s(rng() % static_cast<unsigned>(maxLen + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int n = 0; n < 20000; ++n) {
    const std::string v = randomText(7);
    const std::string p = randomText(7);
    const bool sql = n % 2 == 0;
    const std::string escape = (n % 3 == 0) ? "" : "!";
    ASSERT_EQ(MatchString(v, p, sql, escape, true), Recursive(v, p, sql, escape))
        << "'" << v << "' against '" << p << "' sql=" << sql << " escape='" << escape << "'";
  }
}

TEST(MatchString, ManyWildcardsStayPolynomial) {
  // The plain recursion explores an exponential number of splits here; the memoised match answers at once.
  const std::string value(200, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  EXPECT_FALSE(MatchString(value, pattern + "*b", false, "", false));
  EXPECT_TRUE(MatchString(value + "b", pattern + "*b", false, "", false));
  EXPECT_TRUE(MatchString(value, pattern + "*", false, "", false));
}

}  // namespace
}  // namespace norvex
