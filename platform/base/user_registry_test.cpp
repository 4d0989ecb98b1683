/*
 * Tests the settings store against real files in a temporary folder. The cases cover file
 * placement and mode, key and name comparison, escaping, deletion and concurrent writers. Most use
 * one store object or two on the same file; the last starts two helper processes to exercise the
 * lock. Expected results are read back through the public methods, apart from the file checks in
 * the first test.
 */
#include "platform/base/user_registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/foundation/env_test_support.h"

// POSIX leaves it to the program to declare environ; posix_spawn below hands it on to the helpers.
extern char** environ;

namespace norvex {
namespace {

constexpr char kListWindows[] = "\\Software\\Corvessa HQ\\Manager\\ListWindows\\";

// Gives each test an empty folder. The process id in its name keeps test processes running at the
// same time apart, and SetUp clears what an earlier run with the same id may have left.
class UserRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() / ("user_registry_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::filesystem::path FDir;
};

TEST_F(UserRegistry, FileLivesUnderTheConfigFolderPrivateToTheUser) {
  test::ScopedEnv config("XDG_CONFIG_HOME", FDir.c_str());
  TUserRegistry registry;
  EXPECT_EQ(registry.FileName(), (FDir / "corvessa" / "registry").string());
  // No file exists yet, so this shows that reading a missing store finds nothing instead of
  // raising.
  EXPECT_FALSE(registry.KeyExists("\\Software\\Corvessa HQ\\Manager"));
  registry.WriteString("\\Software\\Corvessa HQ\\Manager", "Login", "1234");
  struct stat info {};
  ASSERT_EQ(stat(registry.FileName().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Save renames the temporary file over the store, so it must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(registry.FileName() + ".new"));
}

TEST_F(UserRegistry, CaptionWithSlashAndKeysInAnotherCase) {
  TUserRegistry registry((FDir / "registry").string());
  const std::string key = std::string(kListWindows) + "Stores / Regions\\Columns";
  EXPECT_FALSE(registry.KeyExists(key));
  EXPECT_FALSE(registry.ReadString(key, "Count").has_value());
  registry.WriteInteger(key, "Count", 3);
  registry.WriteString(key, "Column1", "StoreName\t120\tStore Name");
  registry.WriteBool(std::string(kListWindows) + "Stores / Regions", "ShowFind", true);

  // Another store object on the same file (another process does the same) reads it back, in any case.
  const TUserRegistry other((FDir / "registry").string());
  // Differs from key in letter case, lacks the leading backslash and has a trailing one, yet must
  // find the same key.
  const std::string lower = "software\\corvessa hq\\manager\\listwindows\\stores / regions\\COLUMNS\\";
  EXPECT_TRUE(other.KeyExists(lower));
  EXPECT_EQ(other.ReadInteger(lower, "count"), 3);
  EXPECT_EQ(other.ReadString(lower, "COLUMN1"), "StoreName\t120\tStore Name");
  EXPECT_EQ(other.ReadBool(std::string(kListWindows) + "STORES / REGIONS", "showfind"), true);
  // "/" does not split the path: neither "Stores " nor " Regions" is a key of its own.
  EXPECT_FALSE(other.KeyExists(std::string(kListWindows) + "Stores "));
  EXPECT_FALSE(other.KeyExists(std::string(kListWindows) + " Regions\\Columns"));
  // A text is not an integer; a missing value is absent.
  EXPECT_FALSE(other.ReadInteger(lower, "Column1").has_value());
  EXPECT_FALSE(other.ReadString(lower, "Column2").has_value());
  // Names come back as first written and in that order, though the lookup used a lower-case path.
  EXPECT_EQ(other.ValueNames(lower), (std::vector<std::string>{"Count", "Column1"}));
}

TEST_F(UserRegistry, AwkwardTextsRoundTrip) {
  TUserRegistry registry((FDir / "registry").string());
  // Each text goes through key, name and value alike. "%41" would come back as "A" if "%" were not
  // escaped, and the CR LF would split a line of the file.
  const std::vector<std::string> texts = {"", "a=b", "[x]", "line 1\r\nline 2", "100%", "%41", "  blanks  "};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string key = "\\K[" + texts[i] + "]";
    const std::string name = "n=" + std::to_string(i) + texts[i];
    registry.WriteString(key, name, texts[i]);
    EXPECT_EQ(registry.ReadString(key, name), texts[i]);
  }
}

TEST_F(UserRegistry, OverwriteDeleteValueAndKey) {
  TUserRegistry registry((FDir / "registry").string());
  registry.WriteString("\\A\\B", "V", "one");
  // Same key and value as the line above in other letters, so it must overwrite: one name remains,
  // holding "two".
  registry.WriteString("\\a\\b", "v", "two");
  registry.WriteString("\\A\\B\\C", "W", "below");
  registry.WriteString("\\A\\BC", "X", "beside");
  EXPECT_EQ(registry.ReadString("\\A\\B", "V"), "two");
  EXPECT_EQ(registry.ValueNames("\\A\\B").size(), 1u);
  registry.CreateKey("\\Empty");
  EXPECT_TRUE(registry.KeyExists("\\EMPTY"));
  EXPECT_TRUE(registry.DeleteValue("\\A\\B", "V"));
  EXPECT_FALSE(registry.DeleteValue("\\A\\B", "V"));
  // Removing its last value does not remove the key.
  EXPECT_TRUE(registry.KeyExists("\\A\\B"));
  EXPECT_TRUE(registry.DeleteKey("\\a\\b"));
  EXPECT_FALSE(registry.KeyExists("\\A\\B\\C"));
  // \A\BC begins with the same letters as the deleted \A\B but is a sibling, not a key below it.
  EXPECT_EQ(registry.ReadString("\\A\\BC", "X"), "beside");
  EXPECT_FALSE(registry.DeleteKey("\\A\\B"));
}

// Two processes writing into one store at once: each write re-reads the store under the lock, so no value of
// either is lost.
TEST_F(UserRegistry, TwoProcessesWritingLoseNothing) {
  const std::string file = (FDir / "registry").string();
  const std::string helper = std::string(NORVEX_HELPER_DIR) + "/platform_base_user_registry_helper";
  constexpr int kCount = 60;
  std::vector<pid_t> pids;
  for (const char* prefix : {"a", "b"}) {
    // posix_spawn takes non-const argument pointers, so the arguments are copied into strings that
    // own writable buffers.
    std::string program = helper, store = file, name = prefix, count = std::to_string(kCount);
    char* argv[] = {program.data(), store.data(), name.data(), count.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  // Waiting starts only after both helpers are running; waiting inside the loop above would make
  // them take turns and never compete for the lock.
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const TUserRegistry registry(file);
  const std::string key = "\\software\\corvessa hq\\manager\\shared";
  // The prefixes keep the names apart, so 60 from each helper must make 120; a lost update would
  // show as a smaller count.
  EXPECT_EQ(registry.ValueNames(key).size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(registry.ReadInteger(key, "a" + std::to_string(i)), i);
    EXPECT_EQ(registry.ReadInteger(key, "b" + std::to_string(i)), i);
  }
}

}  // namespace
}  // namespace norvex
