/*
 * Checks custom function declarations through a running instance: how namesakes merge, which bad
 * declarations stop activation, and how a separate list is copied into the instance. Each test
 * builds its own TNORVEXRuntime before touching EngineInstance. Declarations are made while the
 * engine is inactive, and activation is the step that reports the bad ones.
 */
#include "engine/components/functions.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/components/engine_instance.h"
#include "engine/components/runtime.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

// An empty answer means activation succeeded, so a case that expects a message fails then too.
std::string ActivationError() {
  try {
    EngineInstance().SetActive(true);
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(CustomFunctions, NamesakesShareNameAndType) {
  TNORVEXRuntime runtime;
  TNORVEXFunctions& list = EngineInstance().Functions();
  TNORVEXFunction* first = list.CreateFunction(ftInteger, "Twice");
  first->Params().CreateFunctionParam(ftInteger);
  TNORVEXFunction* second = list.CreateFunction(ftString, "twice");
  second->Params().CreateFunctionParam(ftString);
  second->Params().CreateFunctionParam(ftMemo);
  EXPECT_EQ(list.Items(1), first);
  EXPECT_EQ(first->ResultType(), ftString);  // the second declaration wrote the first one's type
  EXPECT_EQ(list.FindFunction("TWICE"), first);
  EXPECT_EQ(list.FindFunction("none"), nullptr);
  try {
    list.FunctionByName("none");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Function 'none' not found");
  }
  TNORVEXFunctionDefinitions slots;
  // Fatal on a mismatch, because the loop below dereferences both slots.
  ASSERT_EQ(list.GetNativeBuffer(slots), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slots[static_cast<size_t>(i)]->FunctionName, "Twice");
    EXPECT_EQ(slots[static_cast<size_t>(i)]->ResultType, 1);
    EXPECT_EQ(slots[static_cast<size_t>(i)]->ParamCount, 1);
    // 6 is the native type of ftInteger, the first declaration's parameter. The second one's
    // ftString would give 1, as the result type above does.
    EXPECT_EQ(slots[static_cast<size_t>(i)]->ParamDefinitions[0].DataType, 6);
  }
  // The second item's own parameters stay readable even though the definitions do not use them.
  EXPECT_EQ(second->Params().Items(1)->GetNativeDataType(), 3);
  EXPECT_EQ(second->Params().Items(1)->GetNativeSubType(), 22);

  EngineInstance().SetActive(true);
  EXPECT_EQ(EngineManager().FunctionCount(), 2);
  ASSERT_NE(EngineManager().GetFunctionDefinitionByName("TWICE"), nullptr);
  EXPECT_THROW(list.CreateFunction(ftInteger, "Late"), EDatabaseError);
  EXPECT_THROW(first->SetResultType(ftFloat), EDatabaseError);
  // Accepted on an active engine because the type is already ftString, so the setter returns
  // before its check.
  EXPECT_NO_THROW(first->SetResultType(ftString));
}

TEST(CustomFunctions, BadDeclarationsFailActivation) {
  struct Case {
    const char* name;
    std::function<void(TNORVEXFunctions&)> declare;
    std::string message;
  };
  const Case cases[] = {
      {"unknown result", [](TNORVEXFunctions& l) { l.CreateFunction(ftUnknown, "f"); },
       "No function result type for function 'f'"},
      {"unknown parameter",
       [](TNORVEXFunctions& l) { l.CreateFunction(ftInteger, "g")->Params().CreateFunctionParam(ftUnknown); },
       "Function parameter data type missing for function 'g'"},
      {"65 parameters",
       [](TNORVEXFunctions& l) {
         TNORVEXFunction* f = l.CreateFunction(ftInteger, "wide");
         for (int i = 0; i < 65; ++i) f->Params().CreateFunctionParam(ftInteger);
       },
       "Too many parameters for function 'wide'"},
      {"1025 functions",
       [](TNORVEXFunctions& l) {
         // The names run from f0 to f1024, so the one item past the limit of 1024 is f1024.
         for (int i = 0; i < 1025; ++i) l.CreateFunction(ftInteger, "f" + std::to_string(i));
       },
       "Too many custom functions: function 'f1024' is one more than 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runtime for each case: a leftover "f" without a result type would raise the first
    // case's message again.
    TNORVEXRuntime runtime;
    c.declare(EngineInstance().Functions());
    EXPECT_EQ(ActivationError(), c.message);
    EXPECT_FALSE(EngineInstance().Active());
    EXPECT_EQ(EngineManager().GetFunctionDefinitionByPos(1), nullptr);
  }
}

TEST(CustomFunctions, ListCopiedIntoTheInstance) {
  TNORVEXRuntime runtime;
  TNORVEXFunctions declared(nullptr);
  declared.CreateFunction(ftFloat, "Rate")->Params().CreateFunctionParam(ftDate);
  EngineInstance().SetFunctionsList(declared);
  EXPECT_TRUE(EngineInstance().Functions().IsEqual(declared));
  // Compared separately, since list equality looks at names and result types only.
  EXPECT_TRUE(EngineInstance().Functions().Items(0)->Params().IsEqual(declared.Items(0)->Params()));
  EngineInstance().SetActive(true);
  EXPECT_THROW(EngineInstance().SetFunctionsList(declared), EDatabaseError);
}

}  // namespace
}  // namespace norvex
