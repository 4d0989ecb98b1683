// Filter bitmaps built from index ranges against the evaluator: for generated filters over a table with indexes
// of every kind, the bitmap of the graded and rewritten tree equals the set of live records for which the
// evaluator gives true on the same tree, without a range, with one, and as a use-existing filter.
#include <gtest/gtest.h>

#include <cstdio>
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
using test::TMixRows;

// Filter text over the mix table: comparisons against constants below, at, between and above the stored values
// and at the type limits, NULL constants, prefixes, UPPER/LOWER forms, IN, BETWEEN, NOT and AND/OR nests.
class TFilterGenerator {
 public:
  // The generator draws from the same TMixRows as the table fill and the filter options, so one
  // more draw anywhere changes the filters that follow.
  explicit TFilterGenerator(TMixRows& rows) : FRows(rows) {}

  // Of 100 rolls, 45 give a single condition, 10 a NOT, 25 an AND and 20 an OR. From depth 4 on
  // only leaves follow, which limits a filter to sixteen of them. The parentheses keep the drawn
  // nesting whatever the precedence of the operators.
  std::string Tree(int32_t depth) {
    const int32_t roll = FRows.Pick(100);
    if (depth >= 4 || roll < 45) return Leaf();
    if (roll < 55) return "NOT (" + Tree(depth + 1) + ")";
    const char* op = roll < 80 ? " AND " : " OR ";
    return "(" + Tree(depth + 1) + ")" + op + "(" + Tree(depth + 1) + ")";
  }

  std::string Leaf() {
    static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const int32_t field = 2 + FRows.Pick(8);
    const std::string name = FieldName(field);
    // Booleans are compared for equality only: the evaluator does not order them.
    const int32_t form = field == test::mfFlag ? 8 + FRows.Pick(2) * FRows.Pick(2) : FRows.Pick(10);
    // Forms 0 to 3 are lists and ranges, which Flag never reaches: its form is 8 or, one time in
    // four, 9. Name uses 4 to 6 for UPPER and LOWER and 7 for a prefix; what is left ends in the
    // plain comparison at the bottom.
    if (form == 0) return name + " IN (" + Constant(field) + ", " + Constant(field) + ", " + Constant(field) + ")";
    if (form == 1) return name + " NOT IN (" + Constant(field) + ", " + Constant(field) + ")";
    if (form == 2) return name + " BETWEEN " + Constant(field) + " AND " + Constant(field);
    if (form == 3) return name + " NOT BETWEEN " + Constant(field) + " AND " + Constant(field);
    if (field == test::mfName && form < 7) {
      const char* fn = FRows.Chance(50) ? "UPPER" : "LOWER";
      const std::string wrapped = std::string(fn) + "(Name)";
      // The constant gets the same function as the column, so both sides are in one case.
      const std::string value = std::string(fn) + "(" + Constant(field) + ")";
      if (form == 4) return wrapped + " " + kOps[FRows.Pick(6)] + " " + value;
      if (form == 5) return wrapped + " IN (" + value + ", " + std::string(fn) + "(" + Constant(field) + "))";
      return wrapped + " BETWEEN " + value + " AND " + std::string(fn) + "(" + Constant(field) + ")";
    }
    if (field == test::mfName && form == 7) return "Name " + std::string(FRows.Chance(50) ? "=" : "<>") + " '" + Prefix() + "*'";
    if (field == test::mfFlag) {
      if (form == 9) return name + (FRows.Chance(50) ? " IN (" : " NOT IN (") + Constant(field) + ", " + Constant(field) + ")";
      return name + (FRows.Chance(50) ? " = " : " <> ") + Constant(field);
    }
    return name + " " + kOps[FRows.Pick(6)] + " " + Constant(field);
  }

  static std::string FieldName(int32_t field) {
    static const char* kNames[] = {"", "ID", "S", "I", "L", "F", "D", "B", "Name", "Flag"};
    return kNames[field];
  }

  std::string Prefix() {
    std::string text = FRows.Text();
    // Keeps at least one character: abc gives a, ab or abc.
    return text.substr(0, 1 + FRows.Pick(static_cast<int32_t>(text.size())));
  }

  std::string Constant(int32_t field) {
    if (FRows.Chance(8)) return "NULL";
    switch (field) {
      case test::mfS: {
        // -32768 and 32767 are the ends of a 16-bit integer; 100000 and -100000 lie beyond them.
        static const char* kLimits[] = {"-32768", "32767", "100000", "-100000", "100", "-7", "7"};
        return FRows.Chance(35) ? kLimits[FRows.Pick(7)] : std::to_string(FRows.Pick(15) - 7);
      }
      case test::mfI: {
        static const char* kLimits[] = {"2147483647", "-2147483647 - 1", "21", "-21"};
        return FRows.Chance(20) ? kLimits[FRows.Pick(4)] : std::to_string(FRows.Pick(43) - 21);
      }
      case test::mfL: {
        static const char* kLimits[] = {"9223372036854775807", "-9223372036854775807 - 1", "0"};
        // Twelve zeros lift the small numbers out of the 32-bit range: 3 becomes 3000000000000.
        return FRows.Chance(20) ? kLimits[FRows.Pick(3)] : std::to_string(FRows.Pick(43) - 21) + "000000000000";
      }
      case test::mfF: {
        static const char* kValues[] = {"0", "-0.0", "1.5", "-2.25", "1e300", "-1e300", "0.5", "0.75", "1e301"};
        return kValues[FRows.Pick(9)];
      }
      case test::mfD: return test::DateLiteral(44988 + FRows.Pick(25));
      case test::mfB: {
        char text[32];
        // Gives quarter steps from -5.50 to 5.50, which two decimals write exactly; a pick of 23
        // gives 0.25.
        std::snprintf(text, sizeof(text), "%.2f", (FRows.Pick(45) - 22) * 0.25);
        return text;
      }
      case test::mfName: {
        if (FRows.Chance(3)) return "'" + std::string(600, 'a') + "'";
        if (FRows.Chance(5)) return "'abcdefghijk'";
        return "'" + FRows.Text() + "'";
      }
      default: return FRows.Chance(50) ? "TRUE" : "FALSE";
    }
  }

 private:
  TMixRows& FRows;
};

class FilterBitmaps : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {
 public:
  void SetUp() override {
    Env.CreateTable("mix", test::MixStructure(std::get<0>(GetParam()), std::get<1>(GetParam())));
    Cursor = Env.NewCursor("mix");
    Cursor->OpenCursor();
    Rows.Fill(*Cursor, 260);
  }

  // Adds the filter, evaluates it with UpdateFilter and answers its bitmap's slots; false when the text was
  // refused (a type the verifier does not accept).
  bool Run(const std::string& text, TNORVEXAddFilterOptions options, std::set<int32_t>& bitmap,
           std::set<int32_t>& evaluated, TNORVEXFilter*& filter, int32_t& handle, int64_t& reads) {
    // Only adding the filter may be refused; an engine error from a later step is not caught and
    // fails the test.
    try {
      Cursor->AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, options, handle);
    } catch (const ENORVEXEngineError&) {
      return false;
    }
    filter = Cursor->FindFilter(handle);
    filter->Activate();
    Cursor->CheckForActiveFilters();
    // The counter is read right before and after UpdateFilter, and EvaluatedSlots runs later, so
    // reads covers the building of the bitmap alone.
    const int64_t before = Cursor->FilterRecordReads();
    Cursor->UpdateFilter(*filter);
    reads = Cursor->FilterRecordReads() - before;
    bitmap = BitmapSlots(*filter->FFilterBitmap);
    evaluated = EvaluatedSlots(*Cursor, filter->FFilterTokens);
    return true;
  }

  void Check(int32_t filters, bool withRange, bool useExisting) {
    TFilterGenerator generator(Rows);
    std::set<int32_t> inRange;
    if (withRange) {
      // IDs 40 .. 200 of the primary index.
      Cursor->SetIndexPos(0);
      test::TRecordBytes low(*Cursor);
      test::TRecordBytes high(*Cursor);
      low.I32(test::mfID, 40);
      high.I32(test::mfID, 200);
      Cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
      // Both ends belong to the range, which makes 161 slots. Taking IDs as slots relies on the
      // row with ID n lying in slot n.
      for (int32_t slot = 40; slot <= 200; ++slot) inRange.insert(slot);
    }
    int32_t existingHandle = 0;
    std::set<int32_t> existing;
    if (useExisting) {
      // This filter stays in place for the whole run, and its bitmap is copied once, before the
      // generated filters are added.
      Cursor->AddFilter(nullptr, "ID > 100 OR Name < 'b'", nullptr, false, nullptr, {}, existingHandle);
      Cursor->ActivateFilter(existingHandle);
      existing = BitmapSlots(*Cursor->FindFilter(existingHandle)->FFilterBitmap);
    }
    int32_t accepted = 0;
    int32_t levels[3] = {};
    for (int32_t i = 0; i < filters; ++i) {
      const std::string text = generator.Tree(0);
      TNORVEXAddFilterOptions options;
      options.UseExisting = useExisting;
      options.CalculateCosts = Rows.Chance(50);
      options.CaseInsensitive = Rows.Chance(15);
      options.NoPartialMatch = Rows.Chance(10);
      SCOPED_TRACE(text + (options.CaseInsensitive ? " [case-insensitive]" : "") +
                   (options.NoPartialMatch ? " [no partial match]" : "") + (options.CalculateCosts ? " [costs]" : ""));
      std::set<int32_t> bitmap;
      std::set<int32_t> evaluated;
      TNORVEXFilter* filter = nullptr;
      int32_t handle = 0;
      int64_t reads = 0;
      if (!Run(text, options, bitmap, evaluated, filter, handle, reads)) continue;
      ++accepted;
      // The level serves as an index here, so its values must stay within 0 to 2.
      ++levels[filter->FOptimizeLevel];
      std::set<int32_t> expected;
      for (int32_t slot : evaluated) {
        if (withRange && inRange.count(slot) == 0) continue;
        // A filter answered fully from indexes is not limited to the existing bitmap; at other
        // levels it is. If the evaluator accepts slot 50 and the existing filter does not, 50 is
        // expected at olFull and left out otherwise.
        if (useExisting && filter->FOptimizeLevel != olFull && existing.count(slot) == 0) continue;
        expected.insert(slot);
      }
      EXPECT_EQ(bitmap, expected) << "level " << int(filter->FOptimizeLevel);
      // A tree folded to a constant (an out-of-range comparison) marks the live records by reading them.
      if (filter->FOptimizeLevel == olFull && ContainsFields(filter->FFilterTokens)) {
        EXPECT_EQ(reads, 0);
      }
      // Each filter is dropped before the next is added, and the pointer in filter must not be
      // used after this.
      Cursor->DropFilter(handle);
      if (HasFailure()) break;
    }
    // After a failure the loop has stopped early and the counts say nothing. Of 120 filters more
    // than 90 must be accepted; with 100 accepted, olFull and olPartial must each have more than
    // 10.
    if (!HasFailure()) {
      EXPECT_GT(accepted, filters * 3 / 4);
      // The indexed paths are exercised, not only the record reads.
      EXPECT_GT(levels[olFull], accepted / 10);
      EXPECT_GT(levels[olPartial], accepted / 10);
    }
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  // The parameters add 0, 7, 1033 or 1040 to the seed, so each pair gets a seed of its own that is
  // the same on every run.
  TMixRows Rows{20261214u + (std::get<0>(GetParam()) ? 7u : 0u) + std::get<1>(GetParam())};
};

TEST_P(FilterBitmaps, EqualTheEvaluatorWithoutARange) { Check(120, false, false); }

TEST_P(FilterBitmaps, EqualTheEvaluatorWithARange) { Check(60, true, false); }

TEST_P(FilterBitmaps, EqualTheEvaluatorAsUseExistingFilters) { Check(60, false, true); }

// Two values for each parameter make four pairs, so the three tests run twelve times.
INSTANTIATE_TEST_SUITE_P(DirectionsAndLocales, FilterBitmaps,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0u, 0x0409u)));

}  // namespace
}  // namespace norvex
