#pragma once

// A runtime over a fresh directory with a database component on it, and queries bound to that database.

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

class TQueryFixture {
 public:
  TQueryFixture() {
    Session().SetLockRetryCount(1);
    Session().SetLockWaitTime(1);
    Database = std::make_unique<TNORVEXDatabase>(nullptr);
    Database->SetDatabaseName("Work");
    Database->SetDirectory(Dir.Path());
  }
  ~TQueryFixture() { Database.reset(); }

  // A closed query on the database with the text.
  std::unique_ptr<TNORVEXQuery> NewQuery(const std::string& sql = {}) {
    auto query = std::make_unique<TNORVEXQuery>(nullptr);
    query->SetDatabaseName("Work");
    if (!sql.empty()) query->SetSQLText(sql);
    return query;
  }

  // Runs statements on the database; the rows affected.
  int32_t Exec(const std::string& sql) { return Database->Execute(sql); }

  // The first column of every row of a SELECT, as text, joined with ",".
  std::string Column(const std::string& sql) {
    auto query = NewQuery(sql);
    query->Open();
    std::string out;
    for (query->First(); !query->Eof(); query->Next()) {
      if (!out.empty()) out += ",";
      out += query->Fields(0)->AsString();
    }
    return out;
  }

  TNORVEXRuntime Runtime;
  TTempDir Dir;
  std::unique_ptr<TNORVEXDatabase> Database;
};

}  // namespace test
}  // namespace norvex
