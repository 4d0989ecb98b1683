#pragma once

// The report library over an engine database of orders, holding one report with a criterion: for the tests of
// previews through the library.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "hq/reports/report_core.h"
#include "hq/schema/report_library_tables.h"
#include "platform/base/user_registry.h"
#include "platform/report/render/render_test_support.h"

namespace norvex::test {

// The library's tables in the orders' folder and report 1, "Orders", the order list of the layout with the
// criterion Store = "North"; the server's clock is fixed.
inline std::unique_ptr<TformReportCore> OrdersLibrary(testing::TOrderDatabase& orders,
                                                      testing::TEngineQuerySource& source, TUserRegistry& registry,
                                                      const testing::TOrderLayout& layout = {}) {
  CreateReportLibraryTables(orders.Dir.Path());
  TReportCoreSettings settings;
  settings.SystemDatabase = orders.Dir.Path();
  settings.SessionName = "";
  settings.ServerNow = [] { return 45000.0; };
  settings.Registry = &registry;
  settings.QuerySource = &source;
  std::unique_ptr<TformReportCore> core = InitializeReportCore(nullptr, settings);
  TReportTemplate report = testing::CustomerOrderTemplate(layout);
  TReportObject& field = report.Root().FindObject("dvOrders")->AddChild("TSearchField", "sfStore");
  field.SetValue("TableName", TReportValue::Str("CustomerOrder"));
  field.SetValue("FieldName", TReportValue::Str("Store"));
  field.SetValue("SearchOperator", TReportValue::Ident("soEqual"));
  field.SetValue("SearchExpression", TReportValue::Str("North"));
  EXPECT_TRUE(core->Initialize());
  core->Store.Template() = std::move(report);
  core->SaveReport("Orders", 1);
  return core;
}

}  // namespace norvex::test
