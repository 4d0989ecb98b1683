// Filters that use the bitmaps of the filters ahead of them hold only the records that passed those filters
// when they were evaluated. When a filter ahead lets more through (deactivated, dropped or reset), the set
// must still be exactly the records that pass every active filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace {

using test::GetNameRow;

// Walks a table holding IDs 1 to 40 under several filters and compares the IDs found with lists
// known in advance. The fixture builds the table and the cursor; each test adds an expression
// filter first and then a callback filter for even IDs that starts from the bitmaps ahead of it.
// The tests then change the earlier filter and walk again, since records it had shut out are
// absent from the later bitmap until that is rebuilt.
bool AcceptEven(void*, TNORVEXCursor* cursor, int32_t, uint8_t* recordBuffer, int32_t) {
  return GetNameRow(*cursor, recordBuffer).ID % 2 == 0;
}

struct TOuter : TNORVEXBaseObject {
  int32_t Value = 0;
};

// Supplies the outer row's value when a filter is reset. The client must be a TOuter, and the four
// bytes written match the data size given to the parameter token.
bool OuterValue(TNORVEXBaseObject* client, void*, TNORVEXExprToken* token) {
  PutNative<int32_t>(token->Value(), static_cast<TOuter*>(client)->Value);
  token->FIsNull = false;
  return true;
}

class FiltersUsingExisting : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Env.NewCursor("names");
    Cursor->OpenCursor();
    for (int32_t id = 1; id <= 40; ++id) test::AppendNameRow(*Cursor, {id, "n", ""});
  }
  // Reads from the start until GetNextRecord returns nonzero, and also expects the record count to
  // agree with the number of rows walked.
  std::vector<int32_t> Walk() {
    std::vector<uint8_t> record(Cursor->RecordSize());
    std::vector<int32_t> ids;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(*Cursor, record.data()).ID);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(ids.size()));
    return ids;
  }
  static std::vector<int32_t> Evens(int32_t upTo) {
    std::vector<int32_t> ids;
    for (int32_t id = 2; id <= upTo; id += 2) ids.push_back(id);
    return ids;
  }
  // UseExisting makes the order of adding matter: only active filters added before this one narrow
  // its starting set.
  int32_t AddEven() {
    int32_t handle = 0;
    Cursor->AddFilter(nullptr, nullptr, nullptr, false, AcceptEven, {.UseExisting = true}, handle);
    return handle;
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

TEST_F(FiltersUsingExisting, StayExactWhenAFilterAheadIsDeactivatedOrDropped) {
  int32_t ahead = 0;
  Cursor->AddFilter(nullptr, "ID <= 20", nullptr, false, nullptr, {}, ahead);
  const int32_t even = AddEven();
  Cursor->ActivateFilter(0);
  EXPECT_EQ(Walk(), Evens(20));
  Cursor->DeactivateFilter(ahead);
  // The IDs 22 to 40 must come back, although the even filter's bitmap was last built from a set
  // that ended at 20.
  EXPECT_EQ(Walk(), Evens(40));
  Cursor->ActivateFilter(ahead);
  EXPECT_EQ(Walk(), Evens(20));
  Cursor->DropFilter(ahead);
  EXPECT_EQ(Walk(), Evens(40));
  // Behind a filter that uses existing bitmaps itself.
  int32_t last = 0;
  Cursor->AddFilter(nullptr, "ID > 30", nullptr, false, nullptr, {.UseExisting = true}, last);
  Cursor->ActivateFilter(last);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{32, 34, 36, 38, 40}));
  Cursor->DeactivateFilter(even);
  // The odd IDs above 30 return here: the last filter had been evaluated over even IDs only.
  EXPECT_EQ(Walk(), (std::vector<int32_t>{31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
  Cursor->DropFilter(0);
}

TEST_F(FiltersUsingExisting, StayExactWhenAFilterAheadIsReset) {
  // ID <= outer value, the constant made from the outer row.
  TNORVEXExprToken param;
  param.FTokenType = etFIELD;
  param.FFieldName = "Outer";
  param.FDataType = NORVEX_INTEGER;
  param.SetDataSize(4);
  auto* field = new TNORVEXExprToken;
  field->FTokenType = etFIELD;
  field->FFieldName = "ID";
  field->FFieldNumber = 1;
  field->FDataType = NORVEX_INTEGER;
  field->SetDataSize(4);
  auto* constant = new TNORVEXExprToken;
  constant->FTokenType = etCONST;
  constant->FDataType = NORVEX_INTEGER;
  constant->SetDataSize(4);
  // The constant only points to the parameter, which lives on the stack and so has to outlast the
  // resets below.
  constant->FParamExpToken = &param;
  auto* tree = new TNORVEXExprToken;
  tree->FTokenType = etBINARY;
  tree->FTokenOperator = eoLE;
  tree->FDataType = NORVEX_BOOLEAN;
  // A boolean result takes two bytes; the evaluation reads it as a uint16_t.
  tree->SetDataSize(2);
  tree->FLeftExpToken = field;
  tree->FRightExpToken = constant;
  field->FUpperExpToken = tree;
  constant->FUpperExpToken = tree;
  int32_t ahead = 0;
  Cursor->AddFilter(nullptr, nullptr, tree, true, nullptr, {}, ahead);
  AddEven();
  Cursor->ActivateFilter(0);
  TOuter outer;
  // The values go up as well as down. After 10, a set that could only shrink would still end at 10
  // when the value becomes 30, and after 4 it would hold just 2 and 4 when 40 asks for all twenty
  // even IDs.
  for (int32_t value : {10, 30, 4, 40}) {
    SCOPED_TRACE(value);
    outer.Value = value;
    Cursor->ResetFilter(ahead, nullptr, &outer, OuterValue, 0);
    EXPECT_EQ(Walk(), Evens(value));
  }
  Cursor->DropFilter(0);
}

}  // namespace
}  // namespace norvex
