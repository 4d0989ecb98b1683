// Cached updates of a table component, applied into a real table that a second session changes meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/components/record_view.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::MakeField;
using test::MessageOf;

// ID (unique index "ByID"), Name, Qty.
TNORVEXTableStructure StockStructure() {
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 20),
              MakeField(3, "Qty", NORVEX_INTEGER)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByID";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyUnique = true;
  return s;
}

uint16_t CodeOf(const std::exception& error) {
  const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&error);
  return engine != nullptr ? engine->FErrorCode : 0;
}

class CachedUpdates : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateTable("stock", StockStructure());
    Other = std::make_unique<TNORVEXSession>(nullptr);
    Other->SetSessionName("B");
    Other->SetLockRetryCount(1);
    Other->SetLockWaitTime(1);
    A = NewTable("stock");
    B = NewTable("stock", "B");
    A->SetIndexName("ByID");
    B->SetIndexName("ByID");
    A->Open();
    for (int32_t id = 1; id <= 5; ++id) {
      A->Append();
      A->FieldByName("ID")->SetAsInteger(id);
      A->FieldByName("Name")->SetAsString("item " + std::to_string(id));
      A->FieldByName("Qty")->SetAsInteger(id * 10);
      A->Post();
    }
    A->First();
    B->Open();
  }
  void TearDown() override {
    A.reset();
    B.reset();
    Other.reset();
  }

  // "id:name:qty" of every record, in ID order, as a table shows them.
  static std::string Rows(TNORVEXTable& table) {
    std::string rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows += std::to_string(table.FieldByName("ID")->AsInteger()) + ":" +
              table.FieldByName("Name")->AsString() + ":" +
              std::to_string(table.FieldByName("Qty")->AsInteger()) + " ";
    }
    return rows;
  }
  // The table as another session reads it now.
  std::string Stored() {
    B->Refresh();
    return Rows(*B);
  }
  static void SetName(TNORVEXTable& table, int32_t id, const std::string& name) {
    ASSERT_TRUE(table.FindKey({id}));
    table.Edit();
    table.FieldByName("Name")->SetAsString(name);
    table.Post();
  }

  std::unique_ptr<TNORVEXSession> Other;
  std::unique_ptr<TNORVEXTable> A;
  std::unique_ptr<TNORVEXTable> B;
};

const char* const kOriginal = "1:item 1:10 2:item 2:20 3:item 3:30 4:item 4:40 5:item 5:50 ";

TEST_F(CachedUpdates, ThreeChangesApplied) {
  A->BeginCachedUpdates();
  EXPECT_TRUE(A->CachingUpdates());
  SetName(*A, 2, "changed");
  ASSERT_TRUE(A->FindKey({4}));
  A->Delete();
  A->Append();
  A->FieldByName("ID")->SetAsInteger(9);
  A->FieldByName("Name")->SetAsString("new");
  A->FieldByName("Qty")->SetAsInteger(90);
  A->Post();
  const std::string cached = "1:item 1:10 2:changed:20 3:item 3:30 5:item 5:50 9:new:90 ";
  EXPECT_EQ(Rows(*A), cached);
  EXPECT_EQ(Stored(), kOriginal);  // nothing reaches the table before the apply
  A->ApplyCachedUpdates();
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(Stored(), cached);
  EXPECT_EQ(Rows(*A), cached);
  // The data set is on the table again: a change goes straight to it.
  SetName(*A, 1, "direct");
  EXPECT_EQ(Stored(), "1:direct:10 2:changed:20 3:item 3:30 5:item 5:50 9:new:90 ");
}

TEST_F(CachedUpdates, BeginTwiceApplyWithoutCachingRefreshAndCancel) {
  // Apply without caching does nothing.
  A->ApplyCachedUpdates();
  A->CancelCachedUpdates();
  EXPECT_FALSE(A->CachingUpdates());
  A->BeginCachedUpdates();
  SetName(*A, 1, "cached");
  // A second begin keeps the cache and its change.
  A->BeginCachedUpdates();
  ASSERT_TRUE(A->FindKey({1}));
  EXPECT_EQ(A->FieldByName("Name")->AsString(), "cached");
  // A refresh fills the cache from the table again: the pending change is gone, caching goes on.
  A->Refresh();
  EXPECT_TRUE(A->CachingUpdates());
  EXPECT_EQ(Rows(*A), kOriginal);
  SetName(*A, 3, "dropped");
  A->CancelCachedUpdates();
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(Rows(*A), kOriginal);
  EXPECT_EQ(Stored(), kOriginal);
}

TEST_F(CachedUpdates, RangeFilterAndMasterLinkComeBackWhenCachingEnds) {
  A->SetRange({2}, {4});
  A->SetFilter("\"Qty\" <> 30");
  A->SetFiltered(true);
  EXPECT_EQ(Rows(*A), "2:item 2:20 4:item 4:40 ");
  A->BeginCachedUpdates();
  EXPECT_FALSE(A->Filtered());
  EXPECT_EQ(A->Filter(), "");
  EXPECT_FALSE(A->Ranged());
  // The cache holds the records the table showed.
  EXPECT_EQ(Rows(*A), "2:item 2:20 4:item 4:40 ");
  SetName(*A, 2, "dropped");
  A->CancelCachedUpdates();
  EXPECT_TRUE(A->Filtered());
  EXPECT_EQ(A->Filter(), "\"Qty\" <> 30");
  EXPECT_TRUE(A->Ranged());
  EXPECT_EQ(Rows(*A), "2:item 2:20 4:item 4:40 ");
  // After an apply too.
  A->BeginCachedUpdates();
  SetName(*A, 4, "applied");
  A->ApplyCachedUpdates();
  EXPECT_TRUE(A->Filtered());
  EXPECT_TRUE(A->Ranged());
  EXPECT_EQ(Rows(*A), "2:item 2:20 4:applied:40 ");
}

TEST_F(CachedUpdates, ClosingDiscardsChangesAndKeepsFilterAndMasterLink) {
  // A detail of B's records by ID.
  TDataSource source(nullptr);
  source.SetDataSet(B.get());
  B->First();
  A->Close();
  A->SetMasterSource(&source);
  A->SetMasterFields("ID");
  A->SetFilter("\"Qty\" > 0");
  A->SetFiltered(true);
  A->Open();
  EXPECT_EQ(Rows(*A), "1:item 1:10 ");
  // Ending the cache puts the link back: the detail follows its master again.
  A->BeginCachedUpdates();
  EXPECT_EQ(A->MasterSource(), nullptr);
  A->CancelCachedUpdates();
  EXPECT_EQ(A->MasterSource(), &source);
  B->Next();
  EXPECT_EQ(Rows(*A), "2:item 2:20 ");
  B->First();
  EXPECT_EQ(Rows(*A), "1:item 1:10 ");
  A->BeginCachedUpdates();
  EXPECT_EQ(A->MasterSource(), nullptr);
  A->Edit();
  A->FieldByName("Name")->SetAsString("discarded");
  A->Post();
  A->Close();
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(A->MasterSource(), &source);
  EXPECT_EQ(A->MasterFields(), "ID");
  EXPECT_TRUE(A->Filtered());
  EXPECT_EQ(A->Filter(), "\"Qty\" > 0");
  A->Open();
  EXPECT_EQ(Rows(*A), "1:item 1:10 ");
  B->Next();
  EXPECT_EQ(Rows(*A), "2:item 2:20 ");
  A->Close();
  A->SetMasterSource(nullptr);
  EXPECT_EQ(Stored(), kOriginal);
}

// Records 2 and 4 are changed in the cache; another session changes record 2 in the table meanwhile.
class CachedUpdateConflicts : public CachedUpdates {
 protected:
  void SetUp() override {
    CachedUpdates::SetUp();
    A->BeginCachedUpdates();
    SetName(*A, 2, "mine 2");
    SetName(*A, 4, "mine 4");
    B->Refresh();
    SetName(*B, 2, "theirs");
  }

  struct TCall {
    uint16_t Code;
    TUpdateType Type;
    std::string Name, OldName;
    int32_t RecNo;
    int32_t Qty;
  };
  // Notes each call and answers with the next action.
  void Answer(std::vector<TUpdateAction> actions, std::function<void(TNORVEXRecordView&)> correct = nullptr) {
    A->OnCachedUpdateError = [this, actions, correct](TDataSet& sender, TNORVEXRecordView& record,
                                                      const std::exception& e, TUpdateType type,
                                                      TUpdateAction& action) {
      EXPECT_EQ(&sender, A.get());
      EXPECT_EQ(action, uaFail);
      Calls.push_back({CodeOf(e), type, record.FieldByName("Name")->AsString(),
                       record.FieldByName("Name")->OldValue().AsString(), record.RecNo(),
                       record.FieldByName("Qty")->AsInteger()});
      if (correct) correct(record);
      action = actions.at(std::min(Calls.size(), actions.size()) - 1);
    };
  }

  std::vector<TCall> Calls;
};

TEST_F(CachedUpdateConflicts, SkipGoesOn) {
  Answer({uaSkip});
  A->ApplyCachedUpdates();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Code, NORVEX_KEYORRECDELETED);
  EXPECT_EQ(Calls[0].Type, utUpdate);
  EXPECT_EQ(Calls[0].Name, "mine 2");
  EXPECT_EQ(Calls[0].OldName, "theirs");
  EXPECT_GT(Calls[0].RecNo, 0);
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(Stored(), "1:item 1:10 2:theirs:20 3:item 3:30 4:mine 4:40 5:item 5:50 ");
  EXPECT_EQ(Rows(*A), Stored());
}

TEST_F(CachedUpdateConflicts, RetryMeetsTheRecordAgainWithTheCorrection) {
  // The correction goes into the record a retry applies; the retry fails again and meets it.
  Answer({uaRetry, uaSkip}, [](TNORVEXRecordView& record) {
    EXPECT_TRUE(record.Updating());
    record.FieldByName("Qty")->SetAsInteger(record.FieldByName("Qty")->AsInteger() + 1);
  });
  A->ApplyCachedUpdates();
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].Code, NORVEX_KEYORRECDELETED);
  EXPECT_EQ(Calls[1].Name, "mine 2");
  EXPECT_EQ(Calls[1].RecNo, Calls[0].RecNo);
  EXPECT_EQ(Calls[0].Qty, 20);
  EXPECT_EQ(Calls[1].Qty, 21);
  EXPECT_EQ(Stored(), "1:item 1:10 2:theirs:20 3:item 3:30 4:mine 4:40 5:item 5:50 ");
}

TEST_F(CachedUpdateConflicts, AbortEndsSilentlyWithEarlierRecordsApplied) {
  // Record 1 changes first (it comes first), record 2 is aborted, record 4 never applied.
  SetName(*A, 1, "mine 1");
  Answer({uaAbort});
  EXPECT_THROW(A->ApplyCachedUpdates(), EAbort);
  EXPECT_EQ(Calls.size(), 1u);
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(Stored(), "1:mine 1:10 2:theirs:20 3:item 3:30 4:item 4:40 5:item 5:50 ");
  EXPECT_EQ(Rows(*A), Stored());
}

TEST_F(CachedUpdateConflicts, FailAndNoHandlerRaiseTheError) {
  uint16_t code = 0;
  try {
    A->ApplyCachedUpdates();
  } catch (const std::exception& e) {
    code = CodeOf(e);
  }
  EXPECT_EQ(code, NORVEX_KEYORRECDELETED);
  EXPECT_FALSE(A->CachingUpdates());
  EXPECT_EQ(Rows(*A), Stored());
}

class TActionBytes : public TNORVEXTable {
 public:
  TActionBytes() : TNORVEXTable(nullptr) {}
  using TNORVEXTable::UpdateActionToByte;
};

TEST(CachedUpdateActions, ByteForTheCursor) {
  // Fail raises again, abort ends silently, retry applies again, skip and applied go on.
  const std::pair<int, uint8_t> cases[] = {{uaFail, 0},  {uaAbort, 1},   {uaSkip, 3},
                                           {uaRetry, 2}, {uaApplied, 3}, {5, 0}};
  for (const auto& [action, byte] : cases) {
    SCOPED_TRACE(action);
    EXPECT_EQ(TActionBytes::UpdateActionToByte(static_cast<TUpdateAction>(action)), byte);
  }
}

// items with a memo: the handler reads the record's BLOBs and the table's through the record view.
TEST(CachedUpdateBlobs, HandlerReadsBothMemos) {
  test::TDataSetFixture env;
  env.CreateTable("items");
  TNORVEXSession other(nullptr);
  other.SetSessionName("B");
  other.SetLockRetryCount(1);
  other.SetLockWaitTime(1);
  auto a = env.NewTable("items");
  auto b = env.NewTable("items", "B");
  a->Open();
  a->Append();
  a->FieldByName("Name")->SetAsString("bolt");
  a->FieldByName("Notes")->SetAsString("original memo");
  a->Post();
  a->BeginCachedUpdates();
  a->First();
  a->Edit();
  a->FieldByName("Notes")->SetAsString("cached memo");
  a->Post();
  b->Open();
  b->First();
  b->Edit();
  b->FieldByName("Notes")->SetAsString("their memo");
  b->FieldByName("Name")->SetAsString("their bolt");
  b->Post();
  std::string seen, seenOld;
  int calls = 0;
  a->OnCachedUpdateError = [&](TDataSet&, TNORVEXRecordView& record, const std::exception&, TUpdateType,
                               TUpdateAction& action) {
    ++calls;
    seen = record.FieldByName("Notes")->AsString();
    seenOld = record.FieldByName("Notes")->OldValue().AsString();
    action = uaSkip;
  };
  a->ApplyCachedUpdates();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "cached memo");
  EXPECT_EQ(seenOld, "their memo");
  a->First();
  EXPECT_EQ(a->FieldByName("Notes")->AsString(), "their memo");
  // A handler that writes a memo and skips: the view lets go of the apply's buffers when the apply ends,
  // so the next apply's handler starts clean.
  for (const char* memo : {"first apply", "second apply"}) {
    SCOPED_TRACE(memo);
    a->BeginCachedUpdates();
    a->First();
    a->Edit();
    a->FieldByName("Qty")->SetAsInteger(a->FieldByName("Qty")->AsInteger() + 1);
    a->Post();
    b->Refresh();
    b->First();
    b->Edit();
    b->FieldByName("Name")->SetAsString(memo);
    b->Post();
    calls = 0;
    a->OnCachedUpdateError = [&](TDataSet&, TNORVEXRecordView& record, const std::exception&, TUpdateType,
                                 TUpdateAction& action) {
      ++calls;
      record.FieldByName("Notes")->SetAsString(memo);
      action = uaSkip;
    };
    a->ApplyCachedUpdates();
    EXPECT_EQ(calls, 1);
    a->First();
    EXPECT_EQ(a->FieldByName("Name")->AsString(), memo);
    EXPECT_EQ(a->FieldByName("Notes")->AsString(), "their memo");
  }
  b.reset();
  a.reset();
}

}  // namespace
}  // namespace norvex
