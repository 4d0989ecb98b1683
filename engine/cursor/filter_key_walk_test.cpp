// A walk through the filter keys leaves the index position of a cached record to be placed later. Whatever
// follows such a step must see what it sees after a step that descended the index at once: the same cursor
// work with the table's read lock held over the steps (which makes every step descend) is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TNameRow;

constexpr int32_t kRows = 300;

// The IDs of the rows the filter passes, in ID order.
std::vector<int32_t> KimIDs() {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < kRows; ++i)
    if (i % 30 == 7) ids.push_back(i * 3 + 1);
  return ids;
}

// A cursor on the table in ID order with the filter "Last = 'Kim'" active, which few enough rows pass to be
// walked through its keys.
struct TView {
  int32_t ID() { return GetNameRow(*Cursor, Record.data()).ID; }
  // The ID a move delivered ("-" at an end).
  std::string Moved(int32_t code) { return code == 0 ? std::to_string(ID()) : "-"; }

  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
};

// A names table of kRows rows appended in a shuffled order (so that slots do not follow the IDs), one in 30
// of them named Kim.
struct TKimTable {
  explicit TKimTable(uint32_t indexCacheBytes = 0) {
    Env.Engine.Engine.FFilterIndexThreshhold = 4;
    if (indexCacheBytes != 0) Env.Engine.Engine.FMaxIndexBufferSize = indexCacheBytes;
    Env.CreateTable("names", test::NamesStructure());
    TNORVEXCursor* loader = Env.NewCursor("names");
    loader->OpenCursor();
    std::vector<int32_t> order(kRows);
    for (int32_t i = 0; i < kRows; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(20261215));
    for (const int32_t i : order)
      test::AppendNameRow(*loader, {i * 3 + 1, i % 30 == 7 ? "Kim" : "N" + std::to_string(i % 97), "F"});
    loader->Free();
  }
  TView View() {
    TView view;
    view.Cursor = Env.NewCursor("names");
    view.Cursor->OpenCursor();
    view.Record.assign(view.Cursor->RecordSize(), 0);
    int32_t handle = 0;
    view.Cursor->AddFilter(nullptr, "Last = 'Kim'", nullptr, false, nullptr, {}, handle);
    view.Cursor->ActivateFilter(handle);
    return view;
  }

  test::TCursorEnvironment Env;
};

struct TFollowUp {
  const char* Name;
  // What the cursor shows after it, as text.
  std::function<std::string(TView&)> Run;
};

std::string Position(TView& v) {
  const int32_t code = v.Cursor->GetCurrentRecord(v.Record.data(), false);
  return "cur " + v.Moved(code) + " no " + std::to_string(v.Cursor->GetRecordNumber()) + " phys " +
         std::to_string(v.Cursor->GetPhysicalRecordNumber()) + (v.Cursor->BOF() ? " bof" : "") +
         (v.Cursor->EOF_() ? " eof" : "");
}

std::string Moves(TView& v, int32_t count, bool forward) {
  std::string text;
  for (int32_t i = 0; i < count; ++i)
    text += v.Moved(forward ? v.Cursor->GetNextRecord(v.Record.data()) : v.Cursor->GetPriorRecord(v.Record.data())) +
            " ";
  return text + Position(v);
}

const TFollowUp kReadingFollowUps[] = {
    {"position", [](TView& v) { return Position(v); }},
    {"next", [](TView& v) { return Moves(v, 12, true); }},
    {"prior", [](TView& v) { return Moves(v, 12, false); }},
    {"key",
     [](TView& v) {
       const uint8_t* key = v.Cursor->GetKey();
       if (key == nullptr) return std::string("none");
       std::string text;
       for (uint16_t i = 0; i < v.Cursor->KeySize(); ++i) text += std::to_string(key[i]) + ".";
       return text;
     }},
    {"bookmark",
     [](TView& v) {
       std::vector<uint8_t> mark(static_cast<size_t>(v.Cursor->GetBookmarkSize()));
       v.Cursor->GetBookmark(mark.data());
       v.Cursor->SetToEnd();
       const bool found = v.Cursor->SetToBookmark(mark.data(), false, false);
       return std::string(found ? "found " : "lost ") + Position(v) + " " + Moves(v, 2, true);
     }},
    {"other index and back",
     [](TView& v) {
       v.Cursor->SetIndexName("ByFirst");
       std::string text = Position(v) + " ";
       v.Cursor->SetIndexName("");
       return text + Position(v) + " " + Moves(v, 2, true);
     }},
};

const TFollowUp kWritingFollowUps[] = {
    {"modify out of the filter",
     [](TView& v) {
       EXPECT_EQ(v.Cursor->GetCurrentRecord(v.Record.data(), true), 0);
       v.Cursor->PutField(2, v.Record.data(), "Lee", false, false);
       v.Cursor->ModifyRecord(v.Record.data(), true, true, false);
       return Position(v) + " " + Moves(v, 3, true) + " " + Moves(v, 3, false);
     }},
    {"delete",
     [](TView& v) {
       EXPECT_EQ(v.Cursor->GetCurrentRecord(v.Record.data(), false), 0);
       v.Cursor->DeleteRecord(v.Record.data(), true);
       return Position(v) + " " + Moves(v, 3, true) + " " + Moves(v, 3, false);
     }},
};

// Walks `steps` records from the start (the read lock held over the walk for the reference), then runs the
// follow-up; the IDs walked and what the follow-up shows.
std::string WalkThenFollow(TView v, const TFollowUp& followUp, int32_t steps, bool reference) {
  EXPECT_FALSE(v.Cursor->FilterKeys().empty());
  if (reference) v.Cursor->ReadLockTable();
  std::string text;
  v.Cursor->SetToBegin();
  for (int32_t i = 0; i < steps; ++i) text += v.Moved(v.Cursor->GetNextRecord(v.Record.data())) + " ";
  if (reference) {
    EXPECT_FALSE(v.Cursor->PositionDeferred());
    v.Cursor->ReadUnlockTable();
  } else if (steps > 1) {
    // The first step from the start descends to the first key; the later ones (also the one that finds the
    // end, standing on the last key) are deferred.
    EXPECT_TRUE(v.Cursor->PositionDeferred());
  }
  try {
    text += "| " + followUp.Run(v);
  } catch (const std::exception& e) {
    text += std::string("| failed: ") + e.what();
  }
  v.Cursor->Free();
  return text;
}

TEST(FilterKeyWalk, EveryOperationAfterADeferredStepSeesWhatItSeesAfterADescent) {
  const auto kims = static_cast<int32_t>(KimIDs().size());
  TKimTable table;
  for (const TFollowUp& followUp : kReadingFollowUps) {
    for (const int32_t steps : {1, 4, kims, kims + 1}) {
      SCOPED_TRACE(std::string(followUp.Name) + " after " + std::to_string(steps) + " steps");
      const std::string deferred = WalkThenFollow(table.View(), followUp, steps, false);
      EXPECT_EQ(deferred, WalkThenFollow(table.View(), followUp, steps, true));
      EXPECT_EQ(deferred.find("failed"), std::string::npos) << deferred;
    }
  }
  // A write changes the table: each side gets its own.
  for (const TFollowUp& followUp : kWritingFollowUps) {
    SCOPED_TRACE(followUp.Name);
    std::string seen[2];
    for (const bool reference : {false, true}) {
      SCOPED_TRACE(reference ? "reference" : "deferred");
      TKimTable own;
      seen[reference ? 1 : 0] = WalkThenFollow(own.View(), followUp, 4, reference);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0].find("failed"), std::string::npos) << seen[0];
  }
}

TEST(FilterKeyWalk, TheWalkDeliversTheFilterSetInIndexOrder) {
  TKimTable table;
  TView v = table.View();
  std::vector<int32_t> forward, backward;
  v.Cursor->SetToBegin();
  while (v.Cursor->GetNextRecord(v.Record.data()) == 0) forward.push_back(v.ID());
  v.Cursor->SetToEnd();
  while (v.Cursor->GetPriorRecord(v.Record.data()) == 0) backward.push_back(v.ID());
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, KimIDs());
  EXPECT_EQ(backward, KimIDs());
  v.Cursor->Free();
}

// Another process deletes a passing record and adds one after the activation. Under strict change detection
// every move holds the read lock, which finds the table changed: the walk, which then descends for each
// record, shows the table as it is now. (Without it a deferred walk shows the records as the activation read
// them until the cursor next meets a cache miss or a refresh.)
TEST(FilterKeyWalk, AnotherProcessesChangesAreSeenUnderStrictChangeDetection) {
  TKimTable table(4096);
  table.Env.Engine.Session.SetStrictChangeDetection(true);
  TView v = table.View();
  std::vector<int32_t> expected = KimIDs();
  test::TOtherProcess child("cursor_helper", "norvex_cursor_");
  const int32_t gone = expected[3];
  ASSERT_EQ(child.Run("namesdelete " + table.Env.Dir.Path() + " names " + std::to_string(gone)).Result, 1);
  ASSERT_EQ(child.Run("namesappend " + table.Env.Dir.Path() + " names 5000 Kim New").Result, 1);
  expected.erase(expected.begin() + 3);
  expected.push_back(5000);
  std::vector<int32_t> ids;
  v.Cursor->SetToBegin();
  while (v.Cursor->GetNextRecord(v.Record.data()) == 0) {
    ids.push_back(v.ID());
    EXPECT_FALSE(v.Cursor->PositionDeferred());
  }
  EXPECT_EQ(ids, expected);
  // After a refresh a walk without strict detection sees them as well.
  table.Env.Engine.Session.SetStrictChangeDetection(false);
  v.Cursor->Refresh();
  ids.clear();
  v.Cursor->SetToBegin();
  while (v.Cursor->GetNextRecord(v.Record.data()) == 0) ids.push_back(v.ID());
  EXPECT_EQ(ids, expected);
  v.Cursor->Free();
}

}  // namespace
}  // namespace norvex
