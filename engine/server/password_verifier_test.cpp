#include "engine/server/password_verifier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Keys derived by OpenSSL's PKCS5_PBKDF2_HMAC, the reference, around the HMAC block size (a key longer than 64
// bytes is hashed first), with every byte value in the password and counts from one round to the default.
TEST(PasswordVerifier, KeysMatchTheReferenceAroundTheBlockSize) {
  auto hex = [](const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) text += std::string{digits[b >> 4], digits[b & 15]};
    return text;
  };
  std::vector<uint8_t> salt(16);
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0xf0 + i);
  struct Case {
    size_t length;
    int32_t count;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {31, 7}, {63, 3}, {64, 3}, {65, 3}, {100, 1000}, {256, 2}, {8, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.count) + " rounds");
    std::string password;
    for (size_t i = 0; i < c.length; ++i) password += static_cast<char>((i * 37 + 11) & 0xff);
    std::vector<uint8_t> key(32);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                static_cast<int>(salt.size()), c.count, EVP_sha256(), static_cast<int>(key.size()),
                                key.data()),
              1);
    const std::string stored = "$nvxpbkdf2$" + std::to_string(c.count) + "$" + hex(salt) + "$" + hex(key);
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
