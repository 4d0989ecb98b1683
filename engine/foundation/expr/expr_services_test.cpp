#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_test_support.h"

namespace norvex {
namespace {

// Services installed one after another are in use latest first; whichever ends, the latest one still installed
// is in use again, so the others keep their custom functions and engine errors.
TEST(ExprServices, TheLatestInstallationStillInForceIsInUse) {
  TNORVEXExprServices* const before = GetExprServices();
  struct Case {
    const char* name;
    bool firstEndsFirst;
  };
  for (const Case& c : {Case{"nested", false}, Case{"overlapping", true}}) {
    SCOPED_TRACE(c.name);
    auto first = std::make_unique<test::TTestExprServices>();
    EXPECT_EQ(GetExprServices(), first.get());
    auto second = std::make_unique<test::TTestExprServices>();
    EXPECT_EQ(GetExprServices(), second.get());
    if (c.firstEndsFirst) {
      first.reset();
      EXPECT_EQ(GetExprServices(), second.get());
      second.reset();
    } else {
      second.reset();
      EXPECT_EQ(GetExprServices(), first.get());
      first.reset();
    }
    EXPECT_EQ(GetExprServices(), before);
  }
  // Installing answers the services in use before.
  test::TTestExprServices outer;
  test::TTestExprServices inner;
  EXPECT_EQ(InstallExprServices(&outer), &inner);
  UninstallExprServices(&outer);
  EXPECT_EQ(GetExprServices(), &inner);
}

}  // namespace
}  // namespace norvex
