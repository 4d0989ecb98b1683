/*
 * Writes one setting at a time into a fresh registry, reads all the limits back and compares the
 * one field that setting governs. The table drives everything: the setting's name picks the field
 * to read, and the taken flag picks between the written number and the built-in limit.
 */
#include "hq/import/mail_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/base/user_registry.h"

namespace norvex {
namespace {

constexpr const char* kKey = "\\Software\\Corvessa HQ\\Setup";

// Each setting read alone: whole numbers above 0 are taken; anything else keeps the built-in limit.
TEST(MailLimits, SettingsReplaceTheBuiltInLimitsOnlyWithWholeNumbersAboveZero) {
  const TMailLimits builtIn;
  struct Case {
    const char* name;
    const char* text;
    bool taken;
  } cases[] = {
      {"Mail Max Message Bytes", "1000", true},      {"Mail Max Message Bytes", "0", false},
      {"Mail Max Message Bytes", "-5", false},       {"Mail Max Message Bytes", "12abc", false},
      {"Mail Max Message Bytes", " 7", false},       {"Mail Max Message Bytes", "", false},
      {"Mail Max Archive Entry Bytes", "4096", true}, {"Mail Max Archive Bytes", "8192", true},
      {"Mail Max Archive Entries", "3", true},       {"Mail Max Parts", "5", true},
      {"Mail Max Parts", "99999999999", true},  // more than the count can hold: the largest it holds
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mail_limits_test";
  // Clears what an interrupted earlier run may have left, since the file names repeat from run to
  // run.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = '" + c.text + "'");
    // A new file for each case keeps a value written by one case from being read in the next.
    TUserRegistry registry((folder / ("settings" + std::to_string(n++))).string());
    registry.WriteString(kKey, c.name, c.text);
    const TMailLimits limits = ReadMailLimits(registry, kKey);
    const std::string name = c.name;
    uint64_t read = 0;
    // The 0 for a refused text is replaced only in the message size branch, so a refused case for
    // another setting needs the same line in its own branch.
    uint64_t wanted = c.taken ? std::strtoull(c.text, nullptr, 10) : 0;
    if (name == "Mail Max Message Bytes") {
      read = limits.MaxMessageBytes;
      if (!c.taken) wanted = builtIn.MaxMessageBytes;
    } else if (name == "Mail Max Archive Entry Bytes") {
      read = limits.Zip.MaxEntryBytes;
    } else if (name == "Mail Max Archive Bytes") {
      read = limits.Zip.MaxTotalBytes;
    } else if (name == "Mail Max Archive Entries") {
      read = limits.Zip.MaxEntries;
    } else {
      read = static_cast<uint64_t>(limits.Mime.MaxParts);
      // Follows the clamp: 99999999999 is expected back as 2147483647, while 5 stays 5.
      wanted = std::min<uint64_t>(wanted, INT32_MAX);
    }
    EXPECT_EQ(read, wanted);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvex
