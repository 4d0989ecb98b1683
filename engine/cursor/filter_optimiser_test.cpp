// The filter optimiser: levels, costs worked by hand, demotion and reordering, index choice, key counts against
// SQLite and against a leaf walk, record reads, and the named cases where a range built naively would be wrong.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/filter_optimiser_test_support.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::BitmapSlots;
using test::EvaluatedSlots;
using test::MakeField;
using test::MakeIndex;
using test::TMixRows;
using test::TRecordBytes;

// A filter added and evaluated alone: its level, bitmap, the evaluator's answer on its tree and the records read.
struct TFilterRun {
  TNORVEXOptimizeLevel Level = olNone;
  std::set<int32_t> Bitmap;
  std::set<int32_t> Evaluated;
  int64_t Reads = 0;
  // The expression text rebuilt from the tokens after AddFilter returns, so it shows the terms in
  // the order any rewriting left them, not as they were typed.
  std::string Tree;
  // Borrowed from the cursor and usable only while the filter exists. MixFilters::Run drops the
  // filter before it returns, so its callers may use the copied values but neither this pointer
  // nor Handle.
  TNORVEXFilter* Filter = nullptr;
  int32_t Handle = 0;
};

// Adds the filter, then copies the level and tree that grading produced, and only afterwards
// activates it and builds its bitmap. The filter stays on the cursor: the caller has to drop it
// through the returned Handle, or it will take part in whatever the cursor does next.
TFilterRun RunFilter(TNORVEXCursor& cursor, const std::string& text, TNORVEXAddFilterOptions options = {}) {
  TFilterRun run;
  cursor.AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, options, run.Handle);
  run.Filter = cursor.FindFilter(run.Handle);
  run.Level = run.Filter->FOptimizeLevel;
  run.Tree = BuildExpressionLiteral(run.Filter->FFilterTokens);
  run.Filter->Activate();
  cursor.CheckForActiveFilters();
  // The cursor's read counter runs on across filters, so the cost of one build is the difference
  // around UpdateFilter alone. The evaluator's pass comes after the difference is taken, so
  // nothing it reads can be charged to the filter.
  const int64_t before = cursor.FilterRecordReads();
  cursor.UpdateFilter(*run.Filter);
  run.Reads = cursor.FilterRecordReads() - before;
  run.Bitmap = BitmapSlots(*run.Filter->FFilterBitmap);
  run.Evaluated = EvaluatedSlots(cursor, run.Filter->FFilterTokens);
  return run;
}

// Gives each test its own "mix" table of 200 rows with an open cursor. The tests compare the
// bitmap a filter gets through the indexes with the slots the expression evaluator picks from the
// same rows, so no expected record list has to be written out.
class MixFilters : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("mix", test::MixStructure(false));
    Cursor = Env.NewCursor("mix");
    Cursor->OpenCursor();
    Rows.Fill(*Cursor, 200);
  }
  // Leaves no filter behind, so a test can run many filters in turn without one changing the grade
  // or the bitmap of the next.
  TFilterRun Run(const std::string& text, TNORVEXAddFilterOptions options = {}) {
    TFilterRun run = RunFilter(*Cursor, text, options);
    Cursor->DropFilter(run.Handle);
    return run;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  TMixRows Rows{77};
};

TEST_F(MixFilters, LevelsFollowTheIndexesOfTheTerms) {
  struct Case {
    const char* filter;
    TNORVEXOptimizeLevel level;
  };
  // AND needs one indexed side to be partial, since that side narrows the records to read; OR with
  // an unindexed side is olNone, since that side could match any record. Arithmetic on a field, as
  // in S + 1 = 2, also rules out its index. For Name the ten-character literal still grades full
  // and the eleven-character one does not.
  const Case cases[] = {
      {"1 = 1", olFull},
      {"ID = 3", olFull},
      {"NOT (S = 1)", olPartial},
      {"S = 1 AND I = 2", olFull},
      {"S = 1 AND Name LIKE '%a'", olPartial},
      {"Name LIKE '%a' AND Name LIKE 'b_c'", olNone},
      {"S = 1 OR Name LIKE '%a'", olNone},
      {"S = 1 OR I = 2", olFull},
      {"(S = 1 AND Name LIKE '%a') OR I = 2", olPartial},
      {"Name = 'ab*'", olFull},
      {"Name <> 'ab*'", olPartial},
      {"UPPER(Name) > UPPER('m')", olFull},
      {"LOWER(Name) = LOWER('M')", olFull},
      {"LOWER(Name) IN (LOWER('M'), LOWER('b'))", olFull},
      {"LOWER(Name) > LOWER('M')", olNone},
      {"LOWER(Name) BETWEEN LOWER('a') AND LOWER('M')", olNone},
      {"UPPER(Name) = LOWER('M')", olNone},
      {"Name = 'abcdefghij'", olFull},
      {"Name = 'abcdefghijk'", olNone},
      {"S > 100000", olFull},
      {"Flag = TRUE", olFull},
      {"S IN (1, 2, NULL)", olFull},
      {"S BETWEEN NULL AND 4", olFull},
      {"L = 0", olFull},
      {"S + 1 = 2", olNone},
      {"TEXTSEARCH('abc' IN Name)", olNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    int32_t handle = 0;
    // Only the TEXTSEARCH case may be refused. A throw means there is no filter to check or drop,
    // so the loop moves on; a throw from any other case ends the test.
    try {
      Cursor->AddFilter(nullptr, c.filter, nullptr, false, nullptr, {}, handle);
    } catch (const ENORVEXEngineError& e) {
      // rfind with position 0 can match only at the very start, which makes it a "starts with"
      // test.
      if (std::string(c.filter).rfind("TEXTSEARCH", 0) == 0) continue;  // no text index on this table
      FAIL() << e.what();
    }
    EXPECT_EQ(Cursor->FindFilter(handle)->FOptimizeLevel, c.level);
    Cursor->DropFilter(handle);
  }
}

TEST_F(MixFilters, GradingLeavesTheIndexAndPhysicalOrderAsTheyWere) {
  // The filter has terms on S, on Name and on upper-cased Name, so grading has to look at more
  // than one index. The position must come back the same both from a secondary index and from
  // physical order, which is not an index at all.
  for (uint8_t pos : {uint8_t{2}, NORVEX_INDEX_POS_PHYSICAL}) {
    Cursor->SetIndexPos(pos);
    const TFilterRun run = Run("S = 1 AND Name = 'a*' AND UPPER(Name) IN (UPPER('b'))", {true, true});
    EXPECT_EQ(Cursor->IndexPos(), pos);
    if (pos == NORVEX_INDEX_POS_PHYSICAL) {
      EXPECT_TRUE(Cursor->FiltersInEffect());
    }
  }
}

TEST_F(MixFilters, FullFiltersReadNoRecordAndPartialOnesOnlyTheCandidates) {
  // Nests an OR inside an AND and adds a "<>", so zero reads shows that the combining steps work
  // on bitmaps alone and not just that single comparisons do.
  const TFilterRun full = Run("S BETWEEN -3 AND 3 AND (Name = 'a*' OR I IN (1, 2, 3)) AND D <> " +
                              test::DateLiteral(45000));
  EXPECT_EQ(full.Level, olFull);
  EXPECT_EQ(full.Reads, 0);
  EXPECT_EQ(full.Bitmap, full.Evaluated);
  // The unindexed term first in the text: rewritten behind the indexed one, it reads only S = 1's records.
  const TFilterRun partial = Run("Name LIKE '%a%' AND S = 1");
  EXPECT_EQ(partial.Level, olPartial);
  EXPECT_EQ(partial.Tree.rfind("S =", 0), 0u) << partial.Tree;
  // Run alone to learn how many records S = 1 selects. That number is exactly what the LIKE term
  // may read: fewer would mean candidates were skipped, more that records outside S = 1 were
  // visited.
  const TFilterRun indexed = Run("S = 1");
  EXPECT_EQ(partial.Reads, static_cast<int64_t>(indexed.Bitmap.size()));
  EXPECT_EQ(partial.Bitmap, partial.Evaluated);
}

// A lower and an upper bound of one indexed field under an AND (the form a range query's WHERE takes) are
// answered from the keys between them, with costs as without: no record is read, even where one bound alone
// is far dearer than reading the other's records, and the records are the evaluator's. Bounds an index cannot
// answer as one range fall back to the terms one by one and still select what the evaluator selects.
TEST_F(MixFilters, TwoBoundsOfAFieldAreOneKeyRange) {
  struct Case {
    std::string filter;
    // When true, the level must also be full with no reads. When false, only the agreement with
    // the evaluator is checked, because the pair cannot be merged: the bounds lie on two fields,
    // or one of them is a "<>".
    bool oneRange;
  };
  // Covers the bounds in either order, a range of a single value (7 to 7), an empty one (above 9
  // and below 4), the largest 64-bit value as upper bound, and NULL as lower bound.
  const Case cases[] = {
      {"ID >= 3 AND ID <= 5", true},
      {"ID <= 5 AND ID >= 3", true},
      {"ID > 190 AND ID < 200", true},
      {"ID >= 7 AND ID <= 7", true},
      {"ID > 9 AND ID < 4", true},
      {"S >= -2 AND S < 3", true},
      {"I > -4 AND I <= 4", true},  // a descending index
      {"L >= 0 AND L <= 9223372036854775807", true},
      {"D >= " + test::DateLiteral(44995) + " AND D < " + test::DateLiteral(44998), true},
      {"Name >= 'b' AND Name < 'd'", true},
      {"S >= NULL AND S <= 3", true},
      {"Name > NULL AND Name <= 'c'", true},
      {"ID >= 3 AND S <= 5", false},
      {"ID >= 3 AND ID <> 5", false},
  };
  // Costs can demote a dear term to reading records, so each pair is run both ways: the merge into
  // one range must happen before such a demotion could take effect.
  for (const bool costs : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.filter + (costs ? ", with costs" : ""));
      TNORVEXAddFilterOptions options;
      options.CalculateCosts = costs;
      const TFilterRun run = Run(c.filter, options);
      EXPECT_EQ(run.Bitmap, run.Evaluated);
      if (!c.oneRange) continue;
      EXPECT_EQ(run.Level, olFull);
      EXPECT_EQ(run.Reads, 0);
    }
  }
}

TEST_F(MixFilters, RewritingMovesTheCheapestTermOfAnAndChainToTheFront) {
  // X AND (Y AND Z) with only Z indexed becomes Z AND (Y AND X). Constants folded by the filter build carry no
  // literal of their own.
  int32_t handle = 0;
  Cursor->AddFilter(nullptr, "Name LIKE '%a' AND (I * 2 = 4 AND S = 1)", nullptr, false, nullptr, {}, handle);
  TNORVEXFilter* filter = Cursor->FindFilter(handle);
  EXPECT_TRUE(filter->FRewritten);
  EXPECT_EQ(BuildExpressionLiteral(filter->FFilterTokens), "S =  AND I *  =  AND Name LIKE ");
  EXPECT_EQ(filter->FOptimizeLevel, olPartial);
  // Parent links name the nodes' new parents.
  TNORVEXExprToken* tree = filter->FFilterTokens;
  EXPECT_EQ(tree->FLeftExpToken->FUpperExpToken, tree);
  // The LIKE term began as the left child of the root and now hangs on the right of the inner AND,
  // so its parent link had to change from the root to that AND. The line before checks the
  // opposite move, S = 1 rising to the root.
  EXPECT_EQ(tree->FRightExpToken->FRightExpToken->FUpperExpToken, tree->FRightExpToken);
  Cursor->DropFilter(handle);
  // Nothing to move: the indexed term already leads.
  Cursor->AddFilter(nullptr, "S = 1 AND Name LIKE '%a'", nullptr, false, nullptr, {}, handle);
  EXPECT_FALSE(Cursor->FindFilter(handle)->FRewritten);
  Cursor->DropFilter(handle);
}

// CompareCosts returns one of the two pointers it was given. The cases pin its rule: with costs,
// the cheaper term wins unless it is unindexed and the other is not, and equal costs are settled
// by the better level; without costs, only the level counts and a tie keeps the left term.
TEST_F(MixFilters, CompareCostsPrefersCheapAndIndexedTerms) {
  struct Case {
    TNORVEXOptimizeLevel left, right;
    int64_t leftCost, rightCost;
    bool useCosts;
    bool right_wins;
  };
  const Case cases[] = {
      {olFull, olFull, 10, 5, true, true},       {olFull, olNone, 10, 5, true, false},
      {olNone, olNone, 10, 5, true, true},       {olPartial, olFull, 5, 5, true, true},
      {olNone, olPartial, 5, 10, false, true},   {olFull, olPartial, 10, 5, false, false},
      {olPartial, olPartial, 10, 5, false, false}, {olFull, olFull, 5, 10, true, false},
  };
  for (const Case& c : cases) {
    // Bare tokens with just a level and a cost are enough, since the comparison is called without
    // a cursor or a tree.
    TNORVEXExprToken left;
    TNORVEXExprToken right;
    left.FOptimizeLevel = c.left;
    right.FOptimizeLevel = c.right;
    left.FOptimizeCost = c.leftCost;
    right.FOptimizeCost = c.rightCost;
    EXPECT_EQ(TNORVEXCursor::CompareCosts(&left, &right, c.useCosts) == &right, c.right_wins)
        << int(c.left) << " " << int(c.right) << " " << c.leftCost << " " << c.rightCost;
  }
  // For AND, one indexed side is enough to narrow the candidates, so full with none gives partial.
  // For OR the weaker side decides, because a record missed by the indexed side may still match
  // the other.
  EXPECT_EQ(TNORVEXCursor::EvaluateAndOptimizeLevels(olFull, olNone), olPartial);
  EXPECT_EQ(TNORVEXCursor::EvaluateAndOptimizeLevels(olNone, olNone), olNone);
  EXPECT_EQ(TNORVEXCursor::EvaluateOrOptimizeLevels(olFull, olPartial), olPartial);
  EXPECT_EQ(TNORVEXCursor::EvaluateOrOptimizeLevels(olFull, olNone), olNone);
}

// The filters are only added here, never activated, so the combined level depends on which filters
// exist. It follows each add and drop: with the indexed filter gone, the LIKE alone brings it back
// to olNone.
TEST_F(MixFilters, TheFilterLevelCombinesEveryFilterByTheAndRule) {
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olNone);
  int32_t a = 0;
  int32_t b = 0;
  Cursor->AddFilter(nullptr, "S = 1", nullptr, false, nullptr, {}, a);
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olFull);
  Cursor->AddFilter(nullptr, "Name LIKE '%a'", nullptr, false, nullptr, {}, b);
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olPartial);
  Cursor->DropFilter(a);
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olNone);
}

TEST_F(MixFilters, TheSmallestQualifyingIndexIsChosen) {
  // Name has ByName (7), ByNameCI (8) and (Name, ID) (9, the larger key).
  ASSERT_LT(Cursor->GetIndexDefinition(7).KeySize, Cursor->GetIndexDefinition(9).KeySize);
  const uint8_t before = Cursor->IndexPos();
  ASSERT_TRUE(Cursor->ChangeToIndexForFields(test::mfName, false, false));
  EXPECT_EQ(Cursor->IndexPos(), 7);
  // The second argument asks for case-insensitive matching, which moves the choice from ByName to
  // ByNameCI although the field is the same.
  ASSERT_TRUE(Cursor->ChangeToIndexForFields(test::mfName, true, false));
  EXPECT_EQ(Cursor->IndexPos(), 8);
  // A number ignores the case flag.
  ASSERT_TRUE(Cursor->ChangeToIndexForFields(test::mfS, true, false));
  EXPECT_EQ(Cursor->IndexPos(), 1);
  Cursor->InternalSetIndexPos(before);
}

TEST_F(MixFilters, NamedFaultsSelectWhatTheEvaluatorSelects) {
  // Gathers bounds at the ends of the 16-, 32- and 64-bit ranges, where a key has no next or
  // previous value; texts longer than the key holds; NULL bounds; a BETWEEN with its limits
  // reversed; and zero written as 0 and -0.0. No level is asserted, only that the selection
  // matches the evaluator.
  const std::string filters[] = {
      "S = 1 AND Name <> 'a*'",
      "Name <> 'a*' AND S = 1",
      "NOT (Name <> 'a*') OR S = 2",
      "LOWER(Name) > LOWER('M')",
      "S > 100000", "S < -100000", "S >= 32767", "S <= -32768", "S <> 32767", "S <> -32768",
      "I > 2147483647", "I < -2147483647 - 1", "I <> 2147483647",
      "L > 9223372036854775807", "L < -9223372036854775807 - 1", "L <> -9223372036854775807 - 1",
      "Name = '" + std::string(600, 'a') + "'",
      "Name < 'abcdefghijk'", "Name > 'abcdefghij'",
      "Name > NULL", "Name < 'b'", "Name <= NULL", "Name >= NULL", "S > NULL", "S >= NULL", "S <> NULL",
      "S NOT BETWEEN NULL AND 4", "S NOT BETWEEN NULL AND NULL", "Name NOT BETWEEN NULL AND 'b'",
      "Name BETWEEN NULL AND 'b'", "S BETWEEN 4 AND -4", "F = 0", "F = -0.0",
  };
  for (const std::string& filter : filters) {
    SCOPED_TRACE(filter);
    const TFilterRun run = Run(filter);
    EXPECT_EQ(run.Bitmap, run.Evaluated);
  }
  // With a range of the primary index the partial "<>" still selects only inside it.
  Cursor->SetIndexPos(0);
  TRecordBytes low(*Cursor);
  TRecordBytes high(*Cursor);
  low.I32(test::mfID, 50);
  high.I32(test::mfID, 120);
  Cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
  const TFilterRun ranged = Run("Name <> 'a*'");
  // Slot numbers are tested against the ID bounds 50 and 120, so this holds only while the mix
  // rows are filled with the slot of each record equal to its ID.
  std::set<int32_t> expected;
  for (int32_t slot : ranged.Evaluated)
    if (slot >= 50 && slot <= 120) expected.insert(slot);
  EXPECT_EQ(ranged.Bitmap, expected);
  // Without this check two empty sets would compare equal and the range would prove nothing.
  EXPECT_FALSE(expected.empty());
}

TEST_F(MixFilters, LowerOrderingIsNotAnsweredFromUpperCasedKeys) {
  // '_' sorts between the upper- and lower-case letters: upper-cased keys put "_ABC" below "M", lower-case text
  // puts "_abc" below "m" too, but "[x" above "M" and below "m".
  TRecordBytes row(*Cursor);
  row.I32(test::mfID, 1000).Text(test::mfName, "_abc");
  Cursor->AppendRecord(row.Data(), false, true, false, false, false);
  const TFilterRun run = Run("LOWER(Name) > LOWER('M')");
  // With olNone no part of the answer may come from keys, so the new row has to be judged by its
  // lower-cased text.
  EXPECT_EQ(run.Level, olNone);
  EXPECT_EQ(run.Bitmap, run.Evaluated);
}

// ---- Counts ----

// NULL-free rows of I (integer, index ByI descending) and Name (text, index ByName): the grader's counts against
// SQLite's COUNT(*) of the same comparison.
class FilterCounts : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    Exec("CREATE TABLE t(i INTEGER, name TEXT)");
    TNORVEXTableStructure s;
    // A small page spreads the 600 keys over more index pages, giving the counts more page borders
    // to cross.
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "I", NORVEX_INTEGER),
                MakeField(3, "Name", NORVEX_STRING, 8)};
    s.Indexes[0] = MakeIndex("", {1}, true);
    s.Indexes[1] = MakeIndex("ByI", {2}, false, false, {true}, NORVEX_KEY_COMPRESS_DUPLICATE);
    s.Indexes[2] = MakeIndex("ByName", {3}, false, false, {false}, NORVEX_KEY_COMPRESS_FULL);
    // Counts only the secondary indexes; the primary one at position 0 is not included.
    s.IndexCount = 2;
    Env.CreateTable("counts", s);
    Cursor = Env.NewCursor("counts");
    Cursor->OpenCursor();
    // The fixed seed makes the rows the same on each run, so a count that fails can be reproduced.
    std::mt19937 random(4242);
    for (int32_t n = 0; n < 600; ++n) {
      // The cast comes before the subtraction because the generator is unsigned: a remainder of 5
      // less 30 would wrap round instead of giving -25. The values run from -30 to 30, so 600 rows
      // must contain many duplicates.
      const int32_t i = static_cast<int32_t>(random() % 61) - 30;
      std::string name;
      // The start value is drawn once, giving one to four letters, which fits the eight-character
      // field. The letters include no quote, so the name can be pasted into the INSERT below
      // unescaped.
      for (uint32_t k = 1 + random() % 4; k > 0; --k) name += "abcAB"[random() % 5];
      TRecordBytes row(*Cursor);
      row.I32(1, n).I32(2, i).Text(3, name);
      Cursor->AppendRecord(row.Data(), false, true, false, false, false);
      Exec("INSERT INTO t VALUES(" + std::to_string(i) + ", '" + name + "')");
    }
  }
  void TearDown() override { sqlite3_close(Db); }
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but
  // carries on.
  void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }
  // SQLite ignores case in column names, so one text such as "I < 12" serves both engines. Its
  // default collation compares bytes, which keeps 'aB' and 'ab' apart as the case-sensitive index
  // does.
  int32_t Count(const std::string& where) {
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, ("SELECT COUNT(*) FROM t WHERE " + where).c_str(), -1, &query, nullptr),
              SQLITE_OK);
    // Stays -1 if the query yields no row, a value no real count can equal.
    int32_t count = -1;
    if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int(query, 0);
    // Must run for each query: sqlite3_close refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(query);
    return count;
  }
  // Reads the count that grading stored on the root token. The filter is never activated, so no
  // bitmap is involved, and the count is copied out before the drop because the token belongs to
  // the filter.
  int32_t Graded(const std::string& filter) {
    int32_t handle = 0;
    TNORVEXAddFilterOptions options;
    options.CalculateCosts = true;
    Cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, options, handle);
    const int32_t count = Cursor->FindFilter(handle)->FFilterTokens->FOptimizeCount;
    Cursor->DropFilter(handle);
    return count;
  }

  sqlite3* Db = nullptr;
  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(FilterCounts, OptimisationCountsEqualSqliteCounts) {
  const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
  for (const char* op : ops) {
    // -31 and 31 lie just outside the data and -30 and 30 on its edges, so the counts of none and
    // of all 600 rows are reached as well. Among the texts, "0" sorts below and "z" above each
    // stored name.
    for (int32_t value : {-31, -30, -7, 0, 12, 30, 31}) {
      const std::string where = std::string("I ") + op + " " + std::to_string(value);
      SCOPED_TRACE(where);
      EXPECT_EQ(Graded(where), Count(where));
    }
    for (const char* text : {"a", "aB", "b", "Bc", "ccc", "A", "0", "z"}) {
      const std::string where = std::string("Name ") + op + " '" + text + "'";
      SCOPED_TRACE(where);
      EXPECT_EQ(Graded(where), Count(where));
    }
  }
  for (const char* prefix : {"a", "aB", "Ab", "c"}) {
    SCOPED_TRACE(prefix);
    // GLOB rather than LIKE, because GLOB is case-sensitive and uses the same "*" for the rest of
    // the text.
    EXPECT_EQ(Graded(std::string("Name = '") + prefix + "*'"), Count(std::string("name GLOB '") + prefix + "*'"));
  }
  EXPECT_EQ(Graded("Name < NULL"), 0);
  EXPECT_EQ(Graded("I IN (1, 2, 3)"), Count("i IN (1, 2, 3)"));
  // BETWEEN is graded as two bounds under an AND, and the count kept is the smaller of the two.
  // That is an upper limit on the rows inside both bounds, not their exact number.
  EXPECT_EQ(Graded("I BETWEEN -5 AND 7"), std::min(Count("i >= -5"), Count("i <= 7")));
}

TEST_F(FilterCounts, KeyCountsEqualALeafWalk) {
  for (uint8_t pos : {uint8_t{1}, uint8_t{2}}) {
    Cursor->SetIndexPos(pos);
    std::vector<std::vector<uint8_t>> keys;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(nullptr) == 0)
      keys.emplace_back(Cursor->GetKey(), Cursor->GetKey() + Cursor->KeySize());
    ASSERT_EQ(keys.size(), 600u);
    std::mt19937 random(99);
    for (int32_t n = 0; n < 200; ++n) {
      // The two ends are drawn independently, so begin may lie after end. The walk then finds
      // nothing and the count must be 0 too.
      std::vector<uint8_t> begin = keys[random() % keys.size()];
      std::vector<uint8_t> end = keys[random() % keys.size()];
      // Stored keys are only KeySize bytes long; the cursor is handed full-size key buffers, so
      // the rest is filled with zeros.
      begin.resize(NORVEX_KEY_BUFFER_SIZE);
      end.resize(NORVEX_KEY_BUFFER_SIZE);
      // Widened to every duplicate of the bound's value now and then.
      if (random() % 2 == 0) Cursor->SetLowBytes(begin.data(), Cursor->KeySize() - 4);
      // The last four bytes of a non-unique key are the record ID. Changing only those keeps the
      // field value, so a begin with the lowest ID and an end with the highest take in all records
      // that share the value.
      if (random() % 2 == 0) Cursor->SetHighBytes(end.data(), Cursor->KeySize() - 4);
      int32_t walked = 0;
      for (const std::vector<uint8_t>& key : keys)
        if (Cursor->CompareKeys(key.data(), begin.data(), Cursor->KeySize()) >= 0 &&
            Cursor->CompareKeys(key.data(), end.data(), Cursor->KeySize()) <= 0)
          ++walked;
      EXPECT_EQ(Cursor->CountIndexedRecords(begin.data(), end.data()), walked);
    }
  }
}

// ---- Costs ----

// Two integer fields with one index each: A (plain) and B (keys compressed). Rows i = 1 .. 10: ID = A = i,
// B = i % 3.
class TwoIndexCosts : public ::testing::Test {
 public:
  void SetUp() override {
    TNORVEXTableStructure s;
    s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "A", NORVEX_INTEGER),
                MakeField(3, "B", NORVEX_INTEGER)};
    s.Indexes[0] = MakeIndex("", {1}, true);
    s.Indexes[1] = MakeIndex("ByA", {2}, false);
    s.Indexes[2] = MakeIndex("ByB", {3}, false, false, {}, NORVEX_KEY_COMPRESS_FULL);
    s.IndexCount = 2;
    Env.CreateTable("two", s);
    Cursor = Env.NewCursor("two");
    Cursor->OpenCursor();
    for (int32_t i = 1; i <= 10; ++i) {
      TRecordBytes row(*Cursor);
      row.I32(1, i).I32(2, i).I32(3, i % 3);
      Cursor->AppendRecord(row.Data(), false, true, false, false, false);
    }
  }
  // Unlike the helper of the same name in FilterCounts, this leaves the filter in place and
  // returns its root token. The pointer is good until DropFilter(Handle), and the next call
  // overwrites Handle, so each result has to be checked and dropped first.
  TNORVEXExprToken* Graded(const std::string& filter) {
    TNORVEXAddFilterOptions options;
    options.CalculateCosts = true;
    Cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, options, Handle);
    return Cursor->FindFilter(Handle)->FFilterTokens;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  int32_t Handle = 0;
};

TEST_F(TwoIndexCosts, CostsWorkedByHand) {
  // Keys of 9 bytes: not-null byte, 4 value bytes, the 4-byte record ID of a non-unique index.
  ASSERT_EQ(Cursor->GetIndexDefinition(1).KeySize, 9);
  ASSERT_EQ(Cursor->GetIndexDefinition(2).KeySize, 9);
  const int64_t record = Cursor->GetPhysicalRecordSize();
  // The demotion checked below depends on this: reading one record must cost less than the 46 of B
  // = 1's keys.
  ASSERT_LT(record, 46);
  // A = 3: 1 key, 9 + trunc(9 * 0.4) = 12.
  TNORVEXExprToken* a = Graded("A = 3");
  EXPECT_EQ(a->FOptimizeCount, 1);
  EXPECT_EQ(a->FOptimizeCost, 12);
  Cursor->DropFilter(Handle);
  // B = 1 (i = 1, 4, 7, 10): 36 + trunc(36 * 0.3) = 46 on compressed keys.
  TNORVEXExprToken* b = Graded("B = 1");
  EXPECT_EQ(b->FOptimizeCount, 4);
  EXPECT_EQ(b->FOptimizeCost, 46);
  Cursor->DropFilter(Handle);
  // A <> 3: the keys below and above, 9 of them: 81 + 32.
  TNORVEXExprToken* ne = Graded("A <> 3");
  EXPECT_EQ(ne->FOptimizeCount, 9);
  EXPECT_EQ(ne->FOptimizeCost, 113);
  Cursor->DropFilter(Handle);
  // The AND: reading A = 3's one record (record bytes) is cheaper than B's 46: B is demoted.
  TNORVEXExprToken* both = Graded("A = 3 AND B = 1");
  // B is no longer looked up in its index but tested on the one record A = 3 leaves, so its own
  // count of 4 and cost of 46 are replaced by 1 and one record's size. The AND is then only
  // partial.
  EXPECT_EQ(both->FOptimizeLevel, olPartial);
  EXPECT_EQ(both->FRightExpToken->FOptimizeLevel, olNone);
  EXPECT_EQ(both->FRightExpToken->FOptimizeCount, 1);
  EXPECT_EQ(both->FRightExpToken->FOptimizeCost, record);
  EXPECT_EQ(both->FOptimizeCount, 1);
  EXPECT_EQ(both->FOptimizeCost, 12 + record);
  Cursor->DropFilter(Handle);
  // NOT: the operand's count, its cost plus reading its records.
  TNORVEXExprToken* negated = Graded("NOT (B = 1)");
  EXPECT_EQ(negated->FOptimizeLevel, olPartial);
  EXPECT_EQ(negated->FOptimizeCost, 46 + 4 * record);
  Cursor->DropFilter(Handle);
  // OR adds both sides; a full scan costs every slot's record.
  TNORVEXExprToken* either = Graded("A = 3 OR B = 1");
  // 1 + 4 and 12 + 46. Row 3 has B = 0, so the two sides share no row and 5 is also the exact
  // number.
  EXPECT_EQ(either->FOptimizeCount, 5);
  EXPECT_EQ(either->FOptimizeCost, 58);
  Cursor->DropFilter(Handle);
  // Only the row with A = 3 matches, but arithmetic on the field keeps the index from being used,
  // so the count is all 10 rows.
  TNORVEXExprToken* scan = Graded("A * 2 = 6");
  EXPECT_EQ(scan->FOptimizeLevel, olNone);
  EXPECT_EQ(scan->FOptimizeCount, 10);
  EXPECT_EQ(scan->FOptimizeCost, 10 * record);
  Cursor->DropFilter(Handle);
  TNORVEXExprToken* constant = Graded("1 = 1");
  // A constant grades full yet is priced like a scan of the whole table: level and cost are
  // separate measures.
  EXPECT_EQ(constant->FOptimizeLevel, olFull);
  EXPECT_EQ(constant->FOptimizeCost, 10 * record);
  Cursor->DropFilter(Handle);
}

// Both terms have an index, so their levels alone would leave the order as typed. The costs, 46
// for B = 1 and 12 for A = 3, move A to the front.
TEST_F(TwoIndexCosts, WithCostsTheCheaperTermIsEvaluatedFirst) {
  TNORVEXExprToken* tree = Graded("B = 1 AND A = 3");
  EXPECT_TRUE(Cursor->FindFilter(Handle)->FRewritten);
  EXPECT_EQ(tree->FLeftExpToken->FLeftExpToken->FFieldName, "A");
  EXPECT_EQ(tree->FRightExpToken->FLeftExpToken->FFieldName, "B");
  Cursor->DropFilter(Handle);
}

TEST(FilterIndexChoice, ACaseInsensitiveIndexServesACaseSensitiveTermOnlyWithAnyIndex) {
  test::TCursorEnvironment env;
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 12)};
  s.Indexes[0] = MakeIndex("", {1}, true);
  s.Indexes[1] = MakeIndex("ByNameCI", {2}, false, true);
  s.IndexCount = 1;
  env.CreateTable("ci", s);
  TNORVEXCursor* cursor = env.NewCursor("ci");
  cursor->OpenCursor();
  // The third argument permits an index whose case handling differs from the request. Without it
  // the call fails and leaves the index position where it was.
  EXPECT_FALSE(cursor->ChangeToIndexForFields(2, false, false));
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_TRUE(cursor->ChangeToIndexForFields(2, false, true));
  EXPECT_EQ(cursor->IndexPos(), 1);
  EXPECT_TRUE(cursor->ChangeToIndexForFields(2, true, false));
  int32_t handle = 0;
  cursor->AddFilter(nullptr, "Name = 'x'", nullptr, false, nullptr, {}, handle);
  // Case-insensitive keys cannot tell 'x' from 'X', so grading does not use the index for this
  // term even though a lookup with the permission would find it.
  EXPECT_EQ(cursor->FindFilter(handle)->FOptimizeLevel, olNone);
}

// ---- Key stepping ----

TEST(FilterKeySteps, StepsCarryThroughTheFieldAndStopAtItsEnds) {
  test::TCursorEnvironment env;
  TNORVEXTableStructure s;
  s.Fields = {MakeField(1, "S", NORVEX_SMALLINT), MakeField(2, "Name", NORVEX_STRING, 3)};
  s.Indexes[0] = MakeIndex("", {1}, true);
  s.Indexes[1] = MakeIndex("ByNameDesc", {2}, false, false, {true});
  s.IndexCount = 1;
  env.CreateTable("steps", s);
  TNORVEXCursor* cursor = env.NewCursor("steps");
  cursor->OpenCursor();
  // Smallint keys: not-null byte, two big-endian bytes with the sign turned.
  struct Case {
    std::vector<uint8_t> key;
    bool up;
    bool ok;
    std::vector<uint8_t> stepped;
  };
  // 0x80FF is 255, and one step up carries into the high byte to give 0x8100, or 256; the last
  // case borrows back the same way. 0xFFFF is 32767 and 0x0000 is -32768: there the step must
  // report failure and not carry into the not-null byte.
  const Case cases[] = {
      {{1, 0x80, 0x00}, true, true, {1, 0x80, 0x01}},  {{1, 0x80, 0xFF}, true, true, {1, 0x81, 0x00}},
      {{1, 0xFF, 0xFF}, true, false, {}},              {{1, 0x00, 0x00}, false, false, {}},
      {{1, 0x81, 0x00}, false, true, {1, 0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> key = c.key;
    key.resize(NORVEX_KEY_BUFFER_SIZE);
    // The length covers the value bytes only, without the leading not-null byte: 2 for a smallint,
    // 4 for the three-character text further down.
    const bool ok = c.up ? cursor->IncKeyBuffer(key.data(), NORVEX_SMALLINT, 2)
                         : cursor->DecKeyBuffer(key.data(), NORVEX_SMALLINT, 2);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 3), c.stepped);
    }
  }
  // A descending text: up in index order is down in value, through the characters.
  cursor->InternalSetIndexPos(1);
  std::vector<uint8_t> text = {1, 'a', 'c', 0, 0};
  text.resize(NORVEX_KEY_BUFFER_SIZE);
  // The largest text below "ac" that fits three characters is "ab" followed by 255; the fourth
  // value byte stays 0. The step back then adds one to 255, which wraps to 0 and carries 'b' to
  // 'c', restoring the first key.
  ASSERT_TRUE(cursor->IncKeyBuffer(text.data(), NORVEX_STRING, 4));
  EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.begin() + 5), (std::vector<uint8_t>{1, 'a', 'b', 255, 0}));
  ASSERT_TRUE(cursor->DecKeyBuffer(text.data(), NORVEX_STRING, 4));
  EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.begin() + 5), (std::vector<uint8_t>{1, 'a', 'c', 0, 0}));
}

}  // namespace
}  // namespace norvex
