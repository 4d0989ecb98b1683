#pragma once

// The schema tests' folders, progress and clock (hq/schema), with the data creator's run over the company tables
// and what its backups leave below $CORVESSA_ROOT.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hq/schema/schema_test_support.h"
#include "maintenance/schema/company_schema.h"

namespace norvex {
namespace test {

class TSchemaFixture : public TSchemaFolderFixture {
 public:
  void RunSchema(const std::string& dataName = "ZUL Data") {
    CreateCompanyTables(dataName, Data.Path(), Progress, Clock);
  }

  // Every file below $CORVESSA_ROOT, relative to it.
  std::vector<std::string> FilesBelowRoot() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root.Path())) {
      if (!entry.is_directory()) names.push_back(std::filesystem::relative(entry.path(), Root.Path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string BackupFolder() const { return Root.Path() + "/Corvessa/Backup"; }

  // The file names in the backup folder, sorted.
  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(BackupFolder(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace test
}  // namespace norvex
