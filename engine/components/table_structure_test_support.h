#pragma once

// Tables made through the table component from its definitions, and the files they leave on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

constexpr TIndexOptions kPrimary = 1u << ixPrimary;
constexpr TIndexOptions kUnique = 1u << ixUnique;
constexpr TIndexOptions kNoCase = 1u << ixCaseInsensitive;
constexpr TIndexOptions kDescending = 1u << ixDescending;

// The company tables' settings: locale 0, version 1.0, no encryption, password or description, 4096-byte
// index pages, 512-byte BLOB blocks, last auto-increment value 0 and no text index.
inline void CreateCompanyStyle(TNORVEXTable& table) {
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
}

// The same settings for restructuring.
inline void AlterCompanyStyle(TNORVEXTable& table) {
  table.AlterTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "", true);
}

// The three files of a table, byte for byte.
struct TTableFiles {
  TBytes Data, Index, Blob;
  bool operator==(const TTableFiles&) const = default;
};

class TTableStructureFixture : public TDataSetFixture {
 public:
  TTableFiles Files(const std::string& table) const {
    return {ReadBytes(Dir / (table + ".dat")), ReadBytes(Dir / (table + ".idx")),
            ReadBytes(Dir / (table + ".blb"))};
  }
  bool AnyFile(const std::string& table) const {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      if (std::filesystem::exists(Dir / (table + extension))) return true;
    }
    return false;
  }
  // Code (integer), Name (text 30) and Notes (memo), without index definitions.
  std::unique_ptr<TNORVEXTable> NewSimpleTable(const std::string& name) {
    auto table = NewTable(name);
    table->FieldDefs().Add("Code", ftInteger);
    table->FieldDefs().Add("Name", ftString, 30);
    table->FieldDefs().Add("Notes", ftMemo);
    return table;
  }
  // Appends rows of Code and Name to an open table.
  static void AppendRows(TNORVEXTable& table, const std::vector<std::pair<int, std::string>>& rows) {
    for (const auto& [code, name] : rows) {
      table.Append();
      table.FieldByName("Code")->SetAsInteger(code);
      table.FieldByName("Name")->SetAsString(name);
      table.Post();
    }
  }
  // Code and Name of every row of a closed table in the order of an index.
  std::vector<std::string> Rows(const std::string& name, const std::string& index = {}) {
    auto table = NewTable(name);
    table->SetIndexName(index);
    table->Open();
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      rows.push_back(table->FieldByName("Code")->AsString() + ":" + table->FieldByName("Name")->AsString());
    }
    return rows;
  }
};

}  // namespace test
}  // namespace norvex
