// The framework's provider pieces: parameter lists, the default update error and the selection of index
// definitions by type.
#include "platform/dataset/provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

// Follows one parameter from unassigned through a value to cleared, then copies the list. The two
// names differ only in case, so lookups must settle on the first one.
TEST(FrameworkParams, ValuesBoundAndLookup) {
  TParams params;
  TParam* id = params.CreateParam(ftInteger, "ID");
  TParam* twin = params.CreateParam(ftString, "id");
  EXPECT_FALSE(id->Bound());
  // A new parameter holds an unassigned value, which IsNull reports as null although nothing was
  // bound.
  EXPECT_TRUE(id->IsNull());
  id->SetValue(Variant(5));
  EXPECT_TRUE(id->Bound());
  // Both "ID" and "id" match here; the one created first wins.
  EXPECT_EQ(params.FindParam("Id"), id);
  EXPECT_EQ(params.ParamByName("iD"), id);
  EXPECT_EQ(params.FindParam("none"), nullptr);
  try {
    params.ParamByName("none");
    // Reached only if nothing was thrown; it fails the test, so a silent return of null cannot
    // pass.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'none' not found");
  }
  id->Clear();
  EXPECT_TRUE(id->IsNull());
  // Clearing leaves a bound null, which differs from a parameter that never got a value.
  EXPECT_TRUE(id->Bound());

  twin->SetValue(Variant("x"));
  TParams copy;
  copy.Assign(params);
  // Stops the test on a short list, before Items(1) is read below.
  ASSERT_EQ(copy.Count(), 2);
  // The second item keeps its own spelling and value, so a repeated name survives the copy.
  EXPECT_EQ(copy.Items(1)->Name(), "id");
  EXPECT_EQ(copy.Items(1)->DataType(), ftString);
  EXPECT_EQ(copy.Items(1)->Value(), Variant("x"));
  EXPECT_TRUE(copy.Items(1)->Bound());
}

// A field's value: a fixed-length text field gives ftFixedChar; an unassigned value becomes null.
TEST(FrameworkParams, AssignFieldValue) {
  testing::TMemDataSet ds({{"Code", ftFixedChar, 4}, {"Qty", ftInteger}});
  ds.AddRow({testing::TextForm("AB", 4), testing::IntForm(3)});
  ds.Open();
  TParams params;
  // Starting from ftUnknown shows that the type checked below comes from the field.
  TParam* code = params.CreateParam(ftUnknown, "c");
  code->AssignFieldValue(*ds.FieldByName("Code"), ds.FieldByName("Code")->Value());
  EXPECT_EQ(code->DataType(), ftFixedChar);
  EXPECT_TRUE(code->Bound());
  TParam* qty = params.CreateParam(ftUnknown, "q");
  // The row holds 3 in Qty, yet the parameter ends up null: the value comes from the argument, and
  // the field supplies only the type.
  qty->AssignFieldValue(*ds.FieldByName("Qty"), Variant());
  EXPECT_EQ(qty->DataType(), ftInteger);
  EXPECT_TRUE(qty->Bound());
  EXPECT_TRUE(qty->Value().IsNull());
}

// The framework's update error for any exception: its message, no context, code 0 (an update error keeps its
// own), the previous error's code, the original wrapped.
TEST(FrameworkProvider, DefaultUpdateError) {
  IProviderSupport none;
  const EUpdateError first =
      none.PSGetUpdateException(std::make_exception_ptr(EUpdateError("locked", "row 3", 77, 0, nullptr)), nullptr);
  EXPECT_STREQ(first.what(), "locked");
  EXPECT_EQ(first.Context(), "row 3");
  EXPECT_EQ(first.ErrorCode(), 77);
  EXPECT_EQ(first.PreviousError(), 0);
  // Chains the errors: the code 77 of the first becomes PreviousError of the second, whose own
  // code is 0 because a runtime_error carries none.
  const EUpdateError second = none.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("disk")), &first);
  EXPECT_STREQ(second.what(), "disk");
  EXPECT_EQ(second.ErrorCode(), 0);
  EXPECT_EQ(second.PreviousError(), 77);
  // Rethrowing the stored pointer shows that the original exception type is kept, not just its
  // text.
  EXPECT_THROW(std::rethrow_exception(second.OriginalException()), std::runtime_error);
}

// Runs one set of three definitions through several type masks, comparing the names in order, then
// checks that a copy keeps its fields, descending fields and options.
TEST(FrameworkProvider, SelectIndexDefsByType) {
  TIndexDefs defs(nullptr);
  defs.Add("", "ID", OptionBit(ixPrimary) | OptionBit(ixUnique));
  defs.Add("ByName", "Name", OptionBit(ixCaseInsensitive));
  defs.Add("ByCode", "Code;At", OptionBit(ixUnique) | OptionBit(ixDescending))->SetDescFields("At");
  struct Case { TIndexOptions types; std::vector<std::string> names; };
  const Case cases[] = {
      {0, {"", "ByName", "ByCode"}},
      {OptionBit(ixUnique), {"", "ByCode"}},
      {static_cast<TIndexOptions>(OptionBit(ixPrimary) | OptionBit(ixCaseInsensitive)), {"", "ByName"}},
      {OptionBit(ixExpression), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.types));
    std::unique_ptr<TIndexDefs> selected = SelectIndexDefs(defs, c.types);
    std::vector<std::string> names;
    for (int i = 0; i < selected->Count(); ++i) names.push_back(selected->Items(i)->Name());
    EXPECT_EQ(names, c.names);
  }
  std::unique_ptr<TIndexDefs> unique = SelectIndexDefs(defs, OptionBit(ixUnique));
  // Index 1 is ByCode here, since ByName lacks ixUnique and was left out.
  EXPECT_EQ(unique->Items(1)->Fields(), "Code;At");
  EXPECT_EQ(unique->Items(1)->DescFields(), "At");
  EXPECT_EQ(unique->Items(1)->Options(), OptionBit(ixUnique) | OptionBit(ixDescending));
}

}  // namespace
}  // namespace norvex
