// Resetting filters whose constants are made from outer values: the records that pass follow each new value,
// checked against the comparison done exactly in 64-bit integers, also where a value lies beyond the 32-bit
// column and had to be clamped, and the tree comes back as it was built.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;

// The outer row whose values the filter's constants are made from: fields "A" and "B", 64-bit.
struct TOuterRow : TNORVEXBaseObject {
  int64_t A = 0;
  int64_t B = 0;
  // Counts the callback's runs, so that a case can check that its resets did fetch outer values.
  int Calls = 0;
};

// Stands in for the join that supplies outer values. The evaluator hands it ParamA or ParamB, told
// apart by the field name, and it writes eight bytes straight into the token's value. The token
// must therefore have been sized for a 64-bit integer, as SetUp does.
bool OuterField(TNORVEXBaseObject* client, void* recordBuffer, TNORVEXExprToken* token) {
  auto* outer = static_cast<TOuterRow*>(client);
  EXPECT_EQ(recordBuffer, nullptr) << "a reset reads no record";
  ++outer->Calls;
  PutNative<int64_t>(token->Value(), token->FFieldName == "A" ? outer->A : outer->B);
  token->FIsNull = false;
  return true;
}

// The 32-bit column that every tree compares. Field number and type must match the first field of
// the names table.
TNORVEXExprToken* Field() {
  auto* field = new TNORVEXExprToken;
  field->FTokenType = etFIELD;
  field->FFieldName = "ID";
  field->FFieldNumber = 1;
  field->FDataType = NORVEX_INTEGER;
  field->SetDataSize(4);
  return field;
}

// A 32-bit constant made from the outer field (a 64-bit value).
TNORVEXExprToken* Constant(TNORVEXExprToken* param) {
  auto* constant = new TNORVEXExprToken;
  constant->FTokenType = etCONST;
  constant->FDataType = NORVEX_INTEGER;
  constant->SetDataSize(4);
  // This link makes the constant resettable: ResetFilterExpression rebinds only constants that
  // have it. The source is 64-bit and the constant 32-bit, so TakeResetValue can't copy the value
  // and goes through the conversion that reports clamping. The constant gets its first outer value
  // from the first reset.
  constant->FParamExpToken = param;
  return constant;
}

// A condition yields a two-byte boolean, the same size as the TRUE constants that a reset may put
// below it.
TNORVEXExprToken* Node(TNORVEXExprTokenType type, TNORVEXExprOperator op) {
  auto* node = new TNORVEXExprToken;
  node->FTokenType = type;
  node->FTokenOperator = op;
  node->FDataType = NORVEX_BOOLEAN;
  node->SetDataSize(2);
  return node;
}

// The side matters: with the constant on the left, KeepClampedMeaning mirrors the operator before
// it decides what a clamped value means, and mirrors the result back.
TNORVEXExprToken* Comparison(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right) {
  TNORVEXExprToken* node = Node(etBINARY, op);
  node->FLeftExpToken = left;
  node->FRightExpToken = right;
  left->FUpperExpToken = node;
  right->FUpperExpToken = node;
  return node;
}

// The order of the arguments is fixed: the tested field comes first, then the list elements, or
// the lower and the upper bound of a BETWEEN. KeepClampedMeaning reads them by these positions.
TNORVEXExprToken* List(TNORVEXExprOperator op, std::vector<TNORVEXExprToken*> arguments) {
  TNORVEXExprToken* node = Node(etEXTBINARY, op);
  for (size_t i = 0; i < arguments.size(); ++i) {
    arguments[i]->FUpperExpToken = node;
    node->SetArgumentExpToken(static_cast<int32_t>(i), arguments[i]);
  }
  return node;
}

class FilterReset : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    // IDs 1 to 30 without gaps, so Expected can work out the passing rows without reading the
    // table.
    for (int32_t id = 1; id <= 30; ++id) test::AppendNameRow(*Cursor, {id, "n" + std::to_string(id), ""});
    ParamA.FTokenType = etFIELD;
    ParamA.FFieldName = "A";
    ParamA.FDataType = NORVEX_LARGEINT;
    ParamA.SetDataSize(8);
    ParamB.FTokenType = etFIELD;
    ParamB.FFieldName = "B";
    ParamB.FDataType = NORVEX_LARGEINT;
    ParamB.SetDataSize(8);
  }

  // Reads the filtered set from its start. The record count must agree with the rows walked, so
  // each call checks the filter set in two ways.
  std::vector<int32_t> Walk() {
    std::vector<uint8_t> record(Cursor->RecordSize());
    std::vector<int32_t> ids;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*Cursor, record.data()).ID);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(ids.size()));
    return ids;
  }
  // Compares in 64 bits, where nothing is clamped. The IDs come out ascending, so comparing with a
  // walk checks the order as well as the rows.
  static std::vector<int32_t> Expected(const std::function<bool(int64_t)>& passes) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 30; ++id)
      if (passes(id)) ids.push_back(id);
    return ids;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  // The outer fields that the constants point to. They are members of the fixture, shared by the
  // constants of all trees, and hold whatever the callback wrote last.
  TNORVEXExprToken ParamA;
  TNORVEXExprToken ParamB;
};

constexpr int64_t kHuge = int64_t{1} << 40;  // beyond every 32-bit value

TEST_F(FilterReset, ConstantsFollowTheOuterRowAndClampedValuesKeepTheirExactMeaning) {
  struct Case {
    const char* name;
    // Builds a new tree for each case. It takes the fixture because the constants point to its
    // ParamA and ParamB.
    std::function<TNORVEXExprToken*(FilterReset&)> tree;
    std::function<bool(int64_t id, int64_t a, int64_t b)> passes;
  };
  auto a = [](FilterReset& f) { return Constant(&f.ParamA); };
  auto b = [](FilterReset& f) { return Constant(&f.ParamB); };
  // The cases with A on the left go through the mirrored operators. For A >= ID with A at -2^40,
  // the operator reads as ID <= A, becomes ID < A because the value was clamped from below, and is
  // stored as A > ID. No row passes, as in the exact comparison.
  const Case cases[] = {
      {"ID = A", [&](FilterReset& f) { return Comparison(eoEQ, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id == x; }},
      {"ID <> A", [&](FilterReset& f) { return Comparison(eoNE, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id != x; }},
      {"ID > A", [&](FilterReset& f) { return Comparison(eoGT, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id > x; }},
      {"ID >= A", [&](FilterReset& f) { return Comparison(eoGE, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id >= x; }},
      {"ID < A", [&](FilterReset& f) { return Comparison(eoLT, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id < x; }},
      {"ID <= A", [&](FilterReset& f) { return Comparison(eoLE, Field(), a(f)); },
       [](int64_t id, int64_t x, int64_t) { return id <= x; }},
      {"A < ID", [&](FilterReset& f) { return Comparison(eoLT, a(f), Field()); },
       [](int64_t id, int64_t x, int64_t) { return x < id; }},
      {"A >= ID", [&](FilterReset& f) { return Comparison(eoGE, a(f), Field()); },
       [](int64_t id, int64_t x, int64_t) { return x >= id; }},
      {"ID IN (A, B)", [&](FilterReset& f) { return List(eoIN, {Field(), a(f), b(f)}); },
       [](int64_t id, int64_t x, int64_t y) { return id == x || id == y; }},
      {"ID NOT IN (A, B)", [&](FilterReset& f) { return List(eoNOTIN, {Field(), a(f), b(f)}); },
       [](int64_t id, int64_t x, int64_t y) { return id != x && id != y; }},
      {"ID BETWEEN A AND B", [&](FilterReset& f) { return List(eoBETWEEN, {Field(), a(f), b(f)}); },
       [](int64_t id, int64_t x, int64_t y) { return id >= x && id <= y; }},
      {"ID NOT BETWEEN A AND B", [&](FilterReset& f) { return List(eoNOTBETWEEN, {Field(), a(f), b(f)}); },
       [](int64_t id, int64_t x, int64_t y) { return id < x || id > y; }},
  };
  // Outer rows in turn, clamped ones between ordinary ones: each reset must bind the same constants again.
  const std::pair<int64_t, int64_t> outers[] = {{7, 12},      {kHuge, 20},      {12, 3},        {-kHuge, 5},
                                                {5, kHuge},   {kHuge, kHuge},   {9, 9},         {-kHuge, -kHuge},
                                                {25, -kHuge}, {-kHuge, kHuge},  {30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXExprToken* tree = c.tree(*this);
    int32_t handle = 0;
    // Passing true hands the tree over to the filter. The tests that keep theirs in a
    // TNORVEXExprTree pass false.
    Cursor->AddFilter(nullptr, nullptr, tree, true, nullptr, {}, handle);
    Cursor->ActivateFilter(handle);
    TOuterRow outer;
    for (const auto& [x, y] : outers) {
      SCOPED_TRACE("A " + std::to_string(x) + ", B " + std::to_string(y));
      outer.A = x;
      outer.B = y;
      // The outer values must be set before this call, because the callback reads them during the
      // reset. For ID >= A, A at 2^40 turns the operator into a strict one and no row passes; the
      // next reset, with A at 12, must first restore >= to find rows 12 to 30.
      Cursor->ResetFilter(handle, nullptr, &outer, OuterField, 0);
      // For A = 25 and B = -2^40 the upper bound lies below the column's type, so BETWEEN passes
      // no row and NOT BETWEEN passes all 30.
      EXPECT_EQ(Walk(), Expected([&](int64_t id) { return c.passes(id, x, y); }));
    }
    EXPECT_GT(outer.Calls, 0);
    // The next case must walk under its own filter alone.
    Cursor->DropFilter(handle);
  }
}

TEST_F(FilterReset, TheCallersTreeComesBackAsItWasBuilt) {
  TNORVEXExprTree tree(List(eoIN, {Field(), Constant(&ParamA), Constant(&ParamB)}));
  TNORVEXExprTree inner(Comparison(eoEQ, Field(), Constant(&ParamA)));
  int32_t handle = 0;
  int32_t other = 0;
  Cursor->AddFilter(nullptr, nullptr, tree.get(), false, nullptr, {}, handle);
  Cursor->AddFilter(nullptr, nullptr, inner.get(), false, nullptr, {}, other);
  Cursor->ActivateFilter(handle);
  TOuterRow outer;
  outer.A = kHuge;
  outer.B = 4;
  // A lies beyond the column's type, so it is left out of the list and only ID IN (4) remains.
  Cursor->ResetFilter(handle, nullptr, &outer, OuterField, 0);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{4}));
  outer.B = kHuge;
  // Now both elements drop out. With only the field left, the node itself is turned into TRUE <>
  // TRUE, which no row passes.
  Cursor->ResetFilter(handle, nullptr, &outer, OuterField, 0);
  Cursor->ResetFilter(other, nullptr, &outer, OuterField, 0);  // inactive: only its constants change
  EXPECT_TRUE(Walk().empty());
  EXPECT_EQ(ErrorOf([&] { Cursor->ResetFilter(99, nullptr, &outer, OuterField, 0); }), NORVEX_NOSUCHFILTER);
  // Both trees still carry the changes of their last reset, and no other reset follows to undo
  // them. The checks below rest on the drop putting them back.
  Cursor->DropFilter(0);

  ASSERT_EQ(tree->FTokenType, etEXTBINARY);
  EXPECT_EQ(tree->FTokenOperator, eoIN);
  ASSERT_EQ(tree->ArgumentCount(), 3);
  EXPECT_EQ(tree->GetArgumentExpToken(1)->FParamExpToken, &ParamA);
  EXPECT_EQ(tree->GetArgumentExpToken(2)->FParamExpToken, &ParamB);
  // The condition that replaced the list had put a constant here; a list has no left operand.
  EXPECT_EQ(tree->FLeftExpToken, nullptr);
  ASSERT_EQ(inner->FTokenOperator, eoEQ);
  EXPECT_EQ(inner->FLeftExpToken->FTokenType, etFIELD);
  EXPECT_EQ(inner->FRightExpToken->FParamExpToken, &ParamA);
}

// A reset for a caller that moves the cursor next leaves it on no record: the next record is the new set's
// first, whichever record the cursor stood on before, and a walk from the start finds the same records.
TEST_F(FilterReset, AResetLeftForTheCallerStartsTheNextMoveAtTheFirstRecord) {
  TNORVEXExprTree tree(List(eoBETWEEN, {Field(), Constant(&ParamA), Constant(&ParamB)}));
  int32_t handle = 0;
  Cursor->AddFilter(nullptr, nullptr, tree.get(), false, nullptr, {}, handle);
  Cursor->ActivateFilter(handle);
  const std::pair<int64_t, int64_t> outers[] = {{3, 9}, {8, 8}, {20, 30}, {12, 4}, {-kHuge, 2}, {29, kHuge}, {1, 30}};
  std::vector<uint8_t> record(Cursor->RecordSize());
  TOuterRow outer;
  for (const auto& [x, y] : outers) {
    SCOPED_TRACE("A " + std::to_string(x) + ", B " + std::to_string(y));
    // Somewhere inside the previous set, or past its end.
    Cursor->SetToBegin();
    Cursor->GetNextRecord(record.data());
    // After the reset to 8 and 8 the set has one row, so this second move already runs past its
    // end.
    Cursor->GetNextRecord(record.data());
    outer.A = x;
    outer.B = y;
    // With rpNone the reset clears the index position instead of looking for the current record
    // again. The loop below deliberately starts without SetToBegin.
    Cursor->ResetFilter(handle, nullptr, &outer, OuterField, 0, TNORVEXCursor::TResetPosition::rpNone);
    const std::vector<int32_t> expected = Expected([&](int64_t id) { return id >= x && id <= y; });
    std::vector<int32_t> next;
    while (Cursor->GetNextRecord(record.data()) == 0) next.push_back(GetNameRow(*Cursor, record.data()).ID);
    EXPECT_EQ(next, expected);
    EXPECT_EQ(Walk(), expected);
  }
  Cursor->DropFilter(handle);
}

// Two active filters reset in turn for each outer row, each the sparser in some rows and the denser in others:
// whichever bitmap the combined set starts from, the records that pass are those of both comparisons, and the
// key ranges planned for one row leave nothing behind in those of the next (equal, not-equal, strict and
// between plans follow one another).
TEST_F(FilterReset, TwoFiltersResetInTurnPassWhatBothComparisonsPass) {
  struct Case {
    const char* name;
    TNORVEXExprOperator low;   // ID low A
    TNORVEXExprOperator high;  // ID high B, or BETWEEN A AND B
    std::function<bool(int64_t id, int64_t a, int64_t b)> passes;
  };
  const Case cases[] = {
      {"ID >= A and ID <= B", eoGE, eoLE, [](int64_t id, int64_t a, int64_t b) { return id >= a && id <= b; }},
      {"ID > A and ID <> B", eoGT, eoNE, [](int64_t id, int64_t a, int64_t b) { return id > a && id != b; }},
      {"ID <> A and ID < B", eoNE, eoLT, [](int64_t id, int64_t a, int64_t b) { return id != a && id < b; }},
      {"ID = A and ID BETWEEN A AND B", eoEQ, eoBETWEEN,
       [](int64_t id, int64_t a, int64_t b) { return id == a && id >= a && id <= b; }},
      {"ID <= A and ID NOT BETWEEN A AND B", eoLE, eoNOTBETWEEN,
       [](int64_t id, int64_t a, int64_t b) { return id <= a && (id < a || id > b); }},
  };
  // The sparser filter changes sides: for ID >= A and ID <= B, the values 28 and 29 let 3 and 29
  // rows through, while 2 and 3 let 29 and 3 through. The pair 0 and 31 lies just outside the
  // table at both ends.
  const std::pair<int64_t, int64_t> outers[] = {{1, 30}, {28, 29}, {2, 3},   {15, 15}, {0, 31},
                                                {29, 2}, {10, 20}, {30, 1},  {5, 25},  {-kHuge, kHuge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXExprTree first(Comparison(c.low, Field(), Constant(&ParamA)));
    TNORVEXExprTree second(c.high == eoBETWEEN || c.high == eoNOTBETWEEN
                               ? List(c.high, {Field(), Constant(&ParamA), Constant(&ParamB)})
                               : Comparison(c.high, Field(), Constant(&ParamB)));
    int32_t one = 0;
    int32_t two = 0;
    Cursor->AddFilter(nullptr, nullptr, first.get(), false, nullptr, {}, one);
    Cursor->AddFilter(nullptr, nullptr, second.get(), false, nullptr, {}, two);
    Cursor->ActivateFilter(one);
    Cursor->ActivateFilter(two);
    TOuterRow outer;
    for (const auto& [x, y] : outers) {
      SCOPED_TRACE("A " + std::to_string(x) + ", B " + std::to_string(y));
      outer.A = x;
      outer.B = y;
      Cursor->ResetFilter(one, nullptr, &outer, OuterField, 0);
      // Until this second reset, the second filter still holds the previous outer row's values, so
      // the combined set is only right after both.
      Cursor->ResetFilter(two, nullptr, &outer, OuterField, 0);
      EXPECT_EQ(Walk(), Expected([&](int64_t id) { return c.passes(id, x, y); }));
    }
    // Both filters use trees that the test owns, so they are dropped before the trees are freed at
    // the end of the loop body.
    Cursor->DropFilter(two);
    Cursor->DropFilter(one);
  }
}

}  // namespace
}  // namespace norvex
