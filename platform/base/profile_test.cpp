/*
 * Checks the profile reader against small files on disk and the integer parser against bare text.
 * The fixture gives each test an empty folder, and Write replaces the one settings file in it, so
 * a profile must be constructed after the Write whose content it is to see. Expected results sit
 * in tables, and SCOPED_TRACE names the row that failed.
 */
#include "platform/base/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace norvex {
namespace {

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Removing it first clears what an interrupted run may have left.
    FDir = std::filesystem::temp_directory_path() / ("profile_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Write(const std::string& content) {
    const std::string name = (FDir / "settings.ini").string();
    // The temporary stream is destroyed at the end of this statement, so the content is in the
    // file before the name is returned.
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }
  std::filesystem::path FDir;
};

TEST_F(ProfileFile, ValuesFollowTheProfileRules) {
  // "Orphan" stands before any section, and "Later" stands in a second section whose name differs
  // only in letter case; both are expected to read as missing.
  const TProfile profile(Write(
      "; comment\r\n"
      "Orphan=1\r\n"
      "[Server Parameters]\r\n"
      "  server port  =  22050  \r\n"
      "Text = \"  quoted  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Word=abc\r\n"
      "Mixed=12abc\r\n"
      "Negative=-5\r\n"
      "Hex=$1F\r\n"
      "CHex=0x10\r\n"
      "Huge=4294967296\r\n"
      "Empty=\r\n"
      "Zero=0\r\n"
      "Seven=7\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "NoEquals\r\n"
      "[Other]\r\n"
      "Seven=8\r\n"
      "[server parameters]\r\n"
      "Later=1\r\n"));
  ASSERT_TRUE(profile.Exists());
  const std::string s = "Server Parameters";
  struct Case {
    const char* key;
    const char* text;  // ReadString with default "dflt"
    int32_t integer;   // ReadInteger with default -99
  };
  // A number of -99 marks text that is no number, is out of range or is missing. "4294967296" is
  // exactly 2^32: it gets through the digit loop and is refused by the 32-bit range test after it.
  const Case cases[] = {
      {"Server Port", "22050", 22050}, {"SERVER PORT", "22050", 22050}, {"Text", "  quoted  ", -99},
      {"Single", "x", -99},            {"Half", "\"open", -99},         {"Word", "abc", -99},
      {"Mixed", "12abc", -99},         {"Negative", "-5", -5},          {"Hex", "$1F", 31},
      {"CHex", "0x10", 16},            {"Huge", "4294967296", -99},     {"Empty", "", -99},
      {"Zero", "0", 0},                {"Twice", "first", -99},         {"Missing", "dflt", -99},
      {"Orphan", "dflt", -99},         {"Later", "dflt", -99},          {"NoEquals", "dflt", -99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(profile.ReadString(s, c.key, "dflt"), c.text);
    EXPECT_EQ(profile.ReadInteger(s, c.key, -99), c.integer);
  }
  // Both names differ in case from the file. The answer 8 comes from [Other], not the 7 that the
  // same key has in the first section.
  EXPECT_EQ(profile.ReadInteger("other", "seven", 0), 8);
  EXPECT_TRUE(profile.ReadBool(s, "Seven", false));
  EXPECT_FALSE(profile.ReadBool(s, "Zero", true));
  EXPECT_TRUE(profile.ReadBool(s, "Word", true));   // not a number: the default
  EXPECT_FALSE(profile.ReadBool(s, "Word", false));
  // A key with an empty value exists, although ReadInteger gives the default for it.
  EXPECT_TRUE(profile.ValueExists(s, "empty"));
  EXPECT_FALSE(profile.ValueExists(s, "Missing"));
}

TEST_F(ProfileFile, MissingFileGivesDefaultsAndLongValuesAreCut) {
  const TProfile missing((FDir / "none.ini").string());
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.ReadInteger("Server Parameters", "Server Port", 22007), 22007);
  EXPECT_EQ(missing.ReadString("Server Parameters", "Server Name", "SKELDER"), "SKELDER");

  // The section is closed by plain "\n" here, so line ends without "\r" are covered as well.
  const TProfile longValue(Write("[A]\nKey=" + std::string(5000, 'v') + "\n"));
  EXPECT_EQ(longValue.ReadString("A", "Key", ""), std::string(2047, 'v'));
}

TEST(ProfileTextToInt, RangeEdges) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // "-" and "$" fail because no digit follows, and " 12" because the parser does not trim. The
  // long run of nines is stopped inside the digit loop, before the 64-bit number could overflow.
  const Case cases[] = {{"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
                        {"2147483648", false, 0},         {"+12", true, 12},
                        {"-", false, 0},                  {"$", false, 0},
                        {"$FFFFFFFF", true, -1},          {"1 2", false, 0},
                        {" 12", false, 0},                {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t value = 0;
    EXPECT_EQ(ProfileTextToInt(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace norvex
