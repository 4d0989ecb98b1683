#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetPerson;
using test::PutPerson;
using test::TPerson;

// A session component with one database component on the shared directory and an open cursor on "people".
struct TSide {
  TSide(const std::string& name, const std::string& directory) : Session(nullptr), Database(&Session) {
    Session.SetSessionName(name);
    Database.SetDatabaseName(name + "Data");
    Database.SetDirectory(directory);
    Database.Open();
  }
  ~TSide() {
    if (Cursor != nullptr) Cursor->Free();
  }
  void OpenCursor() {
    Cursor = TNORVEXCursor::Create(*Database.Handle());
    Cursor->SetTableName("people");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
  }
  void Append(const TPerson& p) {
    PutPerson(*Cursor, Record.data(), p);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  // The names this side reads from the first record on, in physical order.
  std::string Names() {
    std::string names;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0)
      names += (names.empty() ? "" : ",") + GetPerson(*Cursor, Record.data()).Name;
    return names;
  }

  TNORVEXSession Session;
  TNORVEXDatabase Database;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

std::string TransactionErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Two sessions on one directory: a row A appends inside a transaction reaches B only when A commits; a
// rolled-back row is never seen, by B or by A. The events fire around the steps in order: the start event
// before the transaction exists, commit and rollback events after it has ended.
TEST(DatabaseTransactions, TwoSessionsSeeCommittedRowsOnly) {
  TNORVEXRuntime runtime;
  test::TTempDir dir;
  {
    TNORVEXDatabase setup(nullptr);
    setup.SetDatabaseName("Setup");
    setup.SetDirectory(dir.Path());
    setup.Open();
    TNORVEXCursor* creator = TNORVEXCursor::Create(*setup.Handle());
    creator->SetTableName("people");
    creator->SetExclusive(true);
    TNORVEXTableStructure people = test::PeopleStructure();
    creator->CreateTable(people, false, false);
    creator->Free();
  }
  TSide a("A", dir.Path()), b("B", dir.Path());
  a.OpenCursor();
  b.OpenCursor();

  std::vector<std::string> events;
  auto note = [&](const std::string& event) {
    events.push_back(event + " in=" + std::to_string(a.Database.InTransaction()));
  };
  a.Database.SetOnStartTransaction([&](TCustomConnection*) { note("start"); });
  a.Database.SetOnCommit([&](TCustomConnection*) { note("commit"); });
  a.Database.SetOnRollback([&](TCustomConnection*) { note("rollback"); });

  EXPECT_EQ(TransactionErrorText([&] { a.Database.Rollback(); }), "Database 'AData' has no active transaction");
  a.Database.StartTransaction();
  EXPECT_EQ(TransactionErrorText([&] { a.Database.StartTransaction(); }),
            "Database 'AData' already has an active transaction");
  a.Append({1, "Ann", "Sales", 500, 0});
  EXPECT_EQ(a.Names(), "Ann");
  a.Database.Commit();
  EXPECT_EQ(b.Names(), "Ann");
  EXPECT_EQ(b.Cursor->GetRecordCount(), 1);

  const std::vector<std::string> tables = {"people"};
  a.Database.StartTransaction(&tables);
  a.Append({2, "Bob", "Sales", 400, 0});
  EXPECT_EQ(a.Names(), "Ann,Bob");
  a.Database.Rollback();
  EXPECT_EQ(a.Names(), "Ann");
  EXPECT_EQ(b.Names(), "Ann");
  EXPECT_EQ(b.Cursor->GetRecordCount(), 1);

  // A rollback over all tables undoes the append as well; a later commit brings only its own row.
  a.Database.StartTransaction();
  a.Append({3, "Cid", "Sales", 300, 0});
  a.Database.Rollback();
  a.Database.StartTransaction();
  a.Append({4, "Dee", "Sales", 200, 0});
  a.Database.Commit(false);
  EXPECT_EQ(b.Names(), "Ann,Dee");
  EXPECT_EQ(a.Names(), "Ann,Dee");

  EXPECT_EQ(events, (std::vector<std::string>{"start in=0", "commit in=0", "start in=0", "rollback in=0",
                                              "start in=0", "rollback in=0", "start in=0", "commit in=0"}));
}

}  // namespace
}  // namespace norvex
