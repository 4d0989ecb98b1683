#pragma once

// A runtime with a fresh data folder and a fresh $CORVESSA_ROOT, a progress that records what a run shows and
// a clock that stands still, and readers of the folder's tables that go through the components only.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/file_test_support.h"
#include "hq/schema/company_database.h"
#include "hq/schema/schema_run.h"

namespace norvex {
namespace test {

class TRecordingProgress : public ISchemaProgress {
 public:
  void ShowAction(const std::string& action) override { Actions.push_back(action); }
  void StatementRunning(const std::vector<std::string>& lines) override { Statements.push_back(lines); }
  void BackupStarted() override { ++BackupsStarted; }
  void BackupEnded(bool succeeded, const std::string& error) override {
    BackupsEnded.emplace_back(succeeded, error);
    if (AfterBackup) AfterBackup(succeeded);
  }
  void Notice(const std::string& text) override { Notices.push_back(text); }

  std::vector<std::string> Actions;
  std::vector<std::vector<std::string>> Statements;
  int BackupsStarted = 0;
  std::vector<std::pair<bool, std::string>> BackupsEnded;
  std::vector<std::string> Notices;
  std::function<void(bool succeeded)> AfterBackup;
};

class TFixedClock : public ISchemaClock {
 public:
  explicit TFixedClock(double value) : Value(value) {}
  double Now() override { return Value; }
  double Value;
};

// A local date-time as days since 1899-12-30, counted by the standard calendar.
inline double LocalDateTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  const sys_days zero{std::chrono::year{1899} / December / 30};
  return static_cast<double>((date - zero).count()) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

inline std::string TypeText(const TNORVEXFieldDef& d) {
  switch (d.DataType()) {
    case ftString: return "text " + std::to_string(d.Size());
    case ftInteger: return "integer";
    case ftFloat: return "float";
    case ftAutoInc: return "auto-increment";
    case ftDate: return "date";
    case ftDateTime: return "timestamp";
    case ftCurrency: return "money";
    case ftMemo: return "memo";
    case ftBlob: return "BLOB";
    case ftBoolean: return "boolean";
    default: return "type " + std::to_string(static_cast<int>(d.DataType()));
  }
}

inline std::string OptionsText(const TNORVEXIndexDef& d) {
  std::string text;
  auto add = [&](const char* word) { text += (text.empty() ? "" : " ") + std::string(word); };
  if (d.Options() & (1u << ixPrimary)) add("primary");
  if (d.Options() & (1u << ixUnique)) add("unique");
  if (d.Options() & (1u << ixCaseInsensitive)) add("NOCASE");
  if (d.Options() & ~((1u << ixPrimary) | (1u << ixUnique) | (1u << ixCaseInsensitive))) add("other");
  if (d.Compression() != icNone) add("packed");
  if (d.NoKeyStatistics()) add("no stats");
  return text.empty() ? "plain" : text;
}

// The structure listing of one table, read back through a table component of its own.
inline std::string Listing(const std::string& folder, const std::string& name) {
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(name);
  table.FieldDefs().Update();
  table.IndexDefs().Update();
  std::string text = name + "\n";
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TNORVEXFieldDef& d = *table.FieldDefs().Items(i);
    text += "  " + d.Name() + ": " + TypeText(d) + "\n";
    EXPECT_FALSE(d.Required()) << name << "." << d.Name();
    EXPECT_EQ(d.DefaultValue() + d.MinValue() + d.MaxValue() + d.Description(), "") << name << "." << d.Name();
    EXPECT_EQ(d.CharCase(), fcNoChange) << name << "." << d.Name();
    EXPECT_EQ(d.Compression(), 0) << name << "." << d.Name();
  }
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const TNORVEXIndexDef& d = *table.IndexDefs().Items(i);
    text += "  index \"" + d.Name() + "\" on " + d.Fields() + ": " + OptionsText(d) + "\n";
  }
  // The table's own settings.
  EXPECT_EQ(table.LocaleID(), 0u) << name;
  EXPECT_EQ(table.UserMajorVersion(), 1) << name;
  EXPECT_EQ(table.UserMinorVersion(), 0) << name;
  EXPECT_FALSE(table.Encrypted()) << name;
  EXPECT_EQ(table.Description(), "") << name;
  EXPECT_EQ(table.IndexPageSize(), 4096) << name;
  EXPECT_EQ(table.BlobBlockSize(), 512) << name;
  EXPECT_EQ(table.TextIndexFields(), "") << name;
  return text;
}

class TSchemaFolderFixture {
 public:
  TSchemaFolderFixture() {
    Session().SetLockRetryCount(1);
    Session().SetLockWaitTime(1);
  }

  // 14:05:09 on 3 February 2024.
  static double ClockTime() { return LocalDateTime(2024, 2, 3, 14, 5, 9); }

  // The company tables of a new company with their default rows, in the data folder.
  void MakeNewCompanyTables(const std::string& dataName = "ZUL Data") {
    TSchemaRun run(dataName, Progress, Clock);
    MakeCompanyTables(run, Data.Path(), nullptr);
  }

  // Runs SQL text on the data folder (or another).
  void Sql(const std::string& text, const std::string& folder = {}) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(folder.empty() ? Data.Path() : folder);
    query.SetSQLText(text);
    query.ExecSQL();
  }

  // The fields of every row in the order of the index ("" the primary), each row's values joined by "|".
  std::vector<std::string> Rows(const std::string& table, const std::vector<std::string>& fields,
                                const std::string& index = {}, const std::string& folder = {}) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(folder.empty() ? Data.Path() : folder);
    t.SetTableName(table);
    t.SetIndexName(index);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) row += (i ? "|" : "") + t.FieldByName(fields[i])->AsString();
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }

  // The field definitions of a table as "name size" ("name" alone for a field without size).
  std::vector<std::string> Columns(const std::string& table, const std::string& folder = {}) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(folder.empty() ? Data.Path() : folder);
    t.SetTableName(table);
    t.FieldDefs().Update();
    std::vector<std::string> columns;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      const TNORVEXFieldDef& d = *t.FieldDefs().Items(i);
      columns.push_back(d.Name() + (d.Size() > 0 ? " " + std::to_string(d.Size()) : ""));
    }
    return columns;
  }

  bool TableExists(const std::string& table, const std::string& folder = {}) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(folder.empty() ? Data.Path() : folder);
    t.SetTableName(table);
    return t.Exists();
  }

  TNORVEXRuntime Runtime;
  TTempDir Root;
  ScopedEnv RootVariable{"CORVESSA_ROOT", Root.Path().c_str()};
  TTempDir Data;
  TRecordingProgress Progress;
  TFixedClock Clock{ClockTime()};
};

}  // namespace test
}  // namespace norvex
