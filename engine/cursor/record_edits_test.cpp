#include <gtest/gtest.h>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_edits_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// Two sessions of this process (each an engine of its own, so that their record locks meet as two processes'
// do) on the documents table, with the lock protocol of the case.
class RecordEdits : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (test::TTestEngine* engine : {&Env.Engine, &Second}) {
      engine->SetTimeouts(1);
      engine->Session.SetLockProtocol(GetParam() ? TLockProtocol::lpPessimistic
                                                 : TLockProtocol::lpOptimistic);
      // A lock held by the other session fails after a short wait.
      engine->Session.SetLockRetries(2);
      engine->Session.SetLockWait(20);
      engine->Session.SetStrictChangeDetection(true);
    }
    Env.CreateTable("docs", test::DocumentsStructure());
    Own = Env.NewCursor("docs");
    Own->OpenCursor();
    test::AppendDocuments(*Own);
    TNORVEXDatabaseManager* database = Second.Session.OpenDatabase("Test", Env.Dir.Path(), {});
    Other = TNORVEXCursor::Create(*database);
    Other->SetTableName("docs");
    Other->OpenCursor();
  }

  test::TCursorEnvironment Env;
  test::TTestEngine Second;
  TNORVEXCursor* Own = nullptr;
  TNORVEXCursor* Other = nullptr;
};

TEST_P(RecordEdits, EditConflicts) { test::RunEditConflictCases(*Own, *Other, GetParam()); }

TEST_P(RecordEdits, BlobEditsDownToEmpty) { test::RunBlobEditCases(*Own, *Other); }

TEST_P(RecordEdits, CloneWithAnotherRecordsBlobOpen) { test::RunCloneWithOpenBlobCase(*Own, *Other); }

INSTANTIATE_TEST_SUITE_P(Protocols, RecordEdits, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Pessimistic" : "Optimistic");
                         });

}  // namespace
}  // namespace norvex
