#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/components/runtime.h"
#include "hq/findserver/find_server.h"

namespace norvex {
namespace test {

// One test's folder (with the client's settings folder "client" inside), its components runtime and the
// discovery seams pointing at that folder.
class FindServerFolderTest : public ::testing::Test {
 protected:
  FindServerFolderTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Folder = std::filesystem::temp_directory_path() /
             (std::string(info->test_suite_name()) + "_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder / "client");
  }
  ~FindServerFolderTest() override { std::filesystem::remove_all(Folder); }

  TFindServerSeams Seams() {
    TFindServerSeams seams = DefaultFindServerSeams();
    seams.Folder = (Folder / "client").string();
    return seams;
  }

  std::filesystem::path Folder;
  TNORVEXRuntime Runtime;
};

}  // namespace test
}  // namespace norvex
