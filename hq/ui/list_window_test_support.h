/*
 * Each test gets its own small world: two databases in a temporary folder, one filled with five
 * stores and the other with the rows that describe their fields. MakeList then hands out list
 * windows wired to both, and Column reads back what such a window holds. The fixture owns all of
 * these, while the windows get plain pointers to the databases, so windows must go before
 * databases.
 */
#pragma once

// A list window over local databases: the application folder with a small Store table, the system folder with
// DataField, and a settings store of the test's own (XDG_CONFIG_HOME in the test's folder).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/file_test_support.h"
#include "hq/ui/data_set_model.h"
#include "hq/ui/list_window.h"

namespace norvex {
namespace test {

class ListWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders come first because the setting and both databases are pointed at them next.
    for (const char* folder : {"app", "system", "config"}) std::filesystem::create_directories(Path(folder));
    FConfig = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", Path("config").c_str());
    App = MakeDatabase("ListApp", "app");
    System = MakeDatabase("ListSystem", "system");
    App->Execute(
        "CREATE TABLE \"Store\" (\"Code\" VARCHAR(10), \"Name\" VARCHAR(30), \"City\" VARCHAR(20), \"Rank\" INTEGER,"
        " \"Active\" BOOLEAN, \"Date Modified\" TIMESTAMP, \"Notes\" MEMO)");
    // Each row is ready SQL, so quotes are already doubled: 'O''Brien''s' is stored as O'Brien's.
    // The values tell sort orders apart: by name S2 comes first and not S1, and Rank 31 follows 4
    // as a number but would precede it as text.
    const char* rows[] = {
        "'S1', 'Grab Bag', 'Leeds', 1, TRUE, '2026-03-05 14:30:00'",
        "'S2', 'ABC Foods', 'York', 2, FALSE, '2026-03-06 09:00:00'",
        "'S3', 'O''Brien''s', 'Cork', 3, TRUE, '2026-03-07 10:00:00'",
        "'S4', 'Crème Shop', 'Lyon', 4, FALSE, '2026-03-08 11:00:00'",
        "'S5', 'Zed Mart', 'Bath', 31, TRUE, '2026-03-09 12:00:00'",
    };
    // Notes is not among the named columns, so it stays null in every row.
    for (const char* row : rows) {
      App->Execute(std::string("INSERT INTO \"Store\" (\"Code\", \"Name\", \"City\", \"Rank\", \"Active\","
                               " \"Date Modified\") VALUES (") + row + ")");
    }
    System->Execute(
        "CREATE TABLE \"DataField\" (\"Table Name\" VARCHAR(60), \"Field Name\" VARCHAR(60), \"Field Alias\""
        " VARCHAR(60), \"Data Type\" VARCHAR(60), \"Sortable\" VARCHAR(1), \"Width Default\" INTEGER,"
        " \"View Default\" BOOLEAN, \"Query Requires\" BOOLEAN, \"Hidden\" BOOLEAN)");
    System->Execute("CREATE NOCASE INDEX \"BY TABLE NAME\" ON \"DataField\" (\"Table Name\")");
    // Code and Name shown; City always selected; Rank and Active offered; Notes a memo; Secret hidden.
    AddField("Store", "Code", "Code", "dtString", 8, true, true);
    // City is entered before Name, the reverse of their order in the Store table.
    AddField("Store", "City", "City", "dtString", 20, false, true);
    AddField("Store", "Name", "Name", "dtString", 30, true, false);
    AddField("Store", "Rank", "Rank", "dtInteger", 0, false, false);
    AddField("Store", "Active", "Active", "dtBoolean", 5, false, false);
    AddField("Store", "Date Modified", "Date Modified", "dtDateTime", 12, true, false);
    AddField("Store", "Notes", "Notes", "dtMemo", 20, false, false);
    // Store has no column Secret, so a query that selected this field would name a column that
    // does not exist.
    AddField("Store", "Secret", "Secret", "dtString", 20, false, false, true);
  }

  void TearDown() override {
    // The windows go while the databases they point to still exist, and the setting is put back
    // last, after everything that was made under it.
    Lists.clear();
    System.reset();
    App.reset();
    FConfig.reset();
  }

  // The name must be relative: joining an absolute path would replace the temporary folder instead
  // of extending it.
  std::string Path(const std::string& name) const { return (std::filesystem::path(Dir.Path()) / name).string(); }

  std::unique_ptr<TNORVEXDatabase> MakeDatabase(const std::string& name, const std::string& folder) {
    auto database = std::make_unique<TNORVEXDatabase>(nullptr);
    database->SetDatabaseName(name);
    database->SetDirectory(Path(folder));
    return database;
  }

  // The INSERT names no columns, so the values must follow the order of DataField's CREATE TABLE,
  // where sortable stands before width although it is the last parameter here. Sortable is stored
  // as the text T or F, the other flags as booleans.
  void AddField(const std::string& table, const std::string& name, const std::string& alias, const std::string& type,
                int width, bool view, bool required, bool hidden = false, bool sortable = true) {
    auto quote = [](const std::string& text) {
      std::string out = "'";
      for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    System->Execute("INSERT INTO \"DataField\" VALUES (" + quote(table) + ", " + quote(name) + ", " + quote(alias) +
                    ", " + quote(type) + ", " + (sortable ? "'T'" : "'F'") + ", " + std::to_string(width) + ", " +
                    (view ? "TRUE" : "FALSE") + ", " + (required ? "TRUE" : "FALSE") + ", " +
                    (hidden ? "TRUE" : "FALSE") + ")");
  }

  // A list set up as its owner does, in the owner's order, without the first run.
  TformChildList& MakeList(const std::string& caption = "Stores", const std::string& table = "Store",
                           const std::string& registryPath = "\\Software\\Corvessa HQ\\Pat") {
    // The window lives on the heap, so the returned reference stays good when later calls make
    // Lists grow; it ends with TearDown.
    Lists.push_back(std::make_unique<TformChildList>(nullptr));
    TformChildList& list = *Lists.back();
    list.resize(640, 400);
    list.SetListCaption(caption);
    list.SetDataConnection(App.get());
    list.SetListRegistryPath(registryPath);
    list.SetSystemDataConnection(System.get());
    list.SetPrimaryKeyField("Code");
    list.SetCenterKeyField("Code");
    list.SetCenterNameField("Name");
    list.SetFieldTableName(table);
    return list;
  }

  // The texts of a column of the grid's rows, reading every row.
  static std::vector<std::string> Column(TformChildList& list, const std::string& field) {
    TDataSetModel& model = list.Model();
    int column = -1;
    for (size_t i = 0; i < list.ColumnList().size(); ++i) {
      // The tab ends the field name in an entry, so asking for "Date" does not match the entry of
      // "Date Modified".
      if (list.ColumnList()[i].rfind(field + "\t", 0) == 0) column = static_cast<int>(i);
    }
    std::vector<std::string> texts;
    // The row count is asked for again on each pass, so rows the model adds while being read are
    // included.
    for (int row = 0; row < model.rowCount(); ++row) {
      // A field without a column in the grid, such as City while it is not shown, is read from the
      // model by name.
      texts.push_back(column < 0 ? model.RowFieldText(row, field) : model.index(row, column).data().toString().toStdString());
    }
    return texts;
  }

  // Members are destroyed in reverse order, so Runtime and the folder outlast the databases, and
  // the databases outlast the windows, even where TearDown has not cleared them.
  TNORVEXRuntime Runtime;
  TTempDir Dir;
  std::unique_ptr<TNORVEXDatabase> App, System;
  std::vector<std::unique_ptr<TformChildList>> Lists;

 private:
  std::unique_ptr<ScopedEnv> FConfig;
};

}  // namespace test
}  // namespace norvex
