#include "engine/server/password_verifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace norvex {
namespace {

// Keys derived by Python's hashlib.pbkdf2_hmac('sha256', password, salt, count), the reference.
TEST(PasswordVerifier, KnownKeysVerify) {
  const std::string salt0123 = "000102030405060708090a0b0c0d0e0f";
  struct Case {
    std::string stored;
    const char* password;
    bool match;
  };
  const std::string first =
      "$nvxpbkdf2$1000$" + salt0123 + "$1df9c331ca935ed6b769ff79d06f5775c19ebdadfcd5bc89388a3e2a0743485a";
  const std::string empty = "$nvxpbkdf2$1$aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa$"
                            "a3d9d9bbe4bc5f98c9bf754abe92d0a79c69dfe9f1f1f18804cb5a27a4e321a8";
  const Case cases[] = {
      {first, "Secret pw", true},
      {first, "secret pw", false},  // passwords compare exactly
      {first, "Secret pw ", false},
      {empty, "", true},
      {empty, "x", false},
      // Plain passwords of older files compare as they are.
      {"GtRoven", "GtRoven", true},
      {"GtRoven", "gtroven", false},
      {"", "", true},
      {"abc", "abcd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.password);
    EXPECT_EQ(VerifyPassword(c.stored, c.password), c.match);
  }
}

// Keys derived by Python's hashlib.pbkdf2_hmac('sha256', password, salt, count), the reference, around the HMAC
// block size (a key longer than 64 bytes is hashed first), with every byte value in the passwords (byte i is
// (i * 37 + 11) & 0xff), the salt f0 f1 ... ff, and counts from one round to the default.
TEST(PasswordVerifier, KeysMatchTheReferenceAroundTheBlockSize) {
  const std::string salt = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  struct Case {
    size_t length;
    int32_t count;
    const char* key;
  };
  const Case cases[] = {
      {0, 1, "0b06a41a4a68b7db5abb17a6687aced3905f1340c784ec2672fd56ac29112f5b"},
      {1, 2, "5c5b2c55faa6c8e8b65004f8fd92d5bdcb23fed0cc5c8fa67cf9c51cd423fc89"},
      {31, 7, "7fcd511cb76f8f125edcc9bcfcee114cf34ac4acd6f9805cae3c177f350f5df6"},
      {63, 3, "d75da17c5c679555e1f25fad3d217204c65b4909d0c3824c0ceb01cc64bb59a0"},
      {64, 3, "36abedb3369d1fba447e730f12f32ee33dd8cd5d13b367a6e72666a8fa6b0908"},
      {65, 3, "3b8c0022fad3e6a7e200a10cd9911b50d0b2f3ad71f99c414cf78bd48f5385d0"},
      {100, 1000, "cf4a92101552de9c1cbeafe3aae80faff9f41dbb037eb51988d14de8a267ab5b"},
      {256, 2, "e8d74a0aa30878ff774e5d1fbeb8b6e707a41cde02070faf98194b4835367077"},
      {8, 100000, "70679ac5d7ed218b1d43cec59046a8393bd8f24984dc7268b24e3b7dee074039"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.count) + " rounds");
    std::string password;
    for (size_t i = 0; i < c.length; ++i) password += static_cast<char>((i * 37 + 11) & 0xff);
    const std::string stored = "$nvxpbkdf2$" + std::to_string(c.count) + "$" + salt + "$" + c.key;
    EXPECT_TRUE(VerifyPassword(stored, password));
    EXPECT_FALSE(VerifyPassword(stored, password + "x"));
    if (!password.empty()) {
      std::string changed = password;
      changed.back() = static_cast<char>(changed.back() ^ 1);
      EXPECT_FALSE(VerifyPassword(stored, changed));
    }
  }
}

TEST(PasswordVerifier, NewVerifiersAreSaltedAndWellFormed) {
  const std::string a = MakePasswordVerifier("pw", 10);
  const std::string b = MakePasswordVerifier("pw", 10);
  EXPECT_NE(a, b) << "each verifier has its own salt";
  EXPECT_TRUE(IsPasswordVerifier(a));
  EXPECT_EQ(a.rfind("$nvxpbkdf2$10$", 0), 0u);
  EXPECT_EQ(a.find("pw"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(a, "pw"));
  EXPECT_TRUE(VerifyPassword(b, "pw"));
  EXPECT_FALSE(VerifyPassword(a, "PW"));
  EXPECT_TRUE(IsPasswordVerifier(MakePasswordVerifier("pw", 0))) << "a count below 1 counts as 1";
}

// Damaged verifiers never derive with a count read from them that is out of bounds, and match nothing, not even
// their own text.
TEST(PasswordVerifier, MalformedVerifiersMatchNothing) {
  const std::string salt(32, 'a');
  const std::string key(64, 'b');
  const std::string cases[] = {
      "$nvxpbkdf2$0$" + salt + "$" + key,
      "$nvxpbkdf2$10000001$" + salt + "$" + key,
      "$nvxpbkdf2$999999999999$" + salt + "$" + key,
      "$nvxpbkdf2$$" + salt + "$" + key,
      "$nvxpbkdf2$10$" + salt.substr(1) + "$" + key,
      "$nvxpbkdf2$10$" + salt + "$" + key + "0",
      "$nvxpbkdf2$10$" + salt + "$" + std::string(64, 'G'),
      "$nvxpbkdf2$1x$" + salt + "$" + key,
      "$nvxpbkdf2$10$" + salt,
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(IsPasswordVerifier(c));
    EXPECT_FALSE(VerifyPassword(c, c));
    EXPECT_FALSE(VerifyPassword(c, ""));
  }
}

}  // namespace
}  // namespace norvex
