// What a data provider asks of a query: its table and order as the SQL text names them, its parameters, and
// running it.

#include <string>

#include "engine/components/provider_sql_text.h"
#include "engine/components/query.h"
#include "platform/dataset/params.h"

namespace norvex {

std::string TNORVEXQuery::PSGetTableName() { return GetTableNameFromSQL(SQL().Text()); }

void TNORVEXQuery::PSSetCommandText(const std::string& commandText) {
  if (!commandText.empty()) SetSQLText(commandText);
}

std::unique_ptr<TIndexDef> TNORVEXQuery::PSGetDefaultOrder() {
  std::unique_ptr<TIndexDef> order = TNORVEXDBDataSet::PSGetDefaultOrder();
  if (order == nullptr) order = GetIndexForOrderBy(SQL().Text());
  return order;
}

TParams* TNORVEXQuery::PSGetParams() {
  FPSParams.Clear();
  for (int i = 0; i < FParams->Count(); ++i) FParams->GetParam(i)->AssignTo(*new TParam(&FPSParams));
  return &FPSParams;
}

void TNORVEXQuery::PSSetParams(const TParams& params) {
  if (params.Count() > 0) {
    FParams->BeginUpdate();
    try {
      FParams->Clear();
      for (int i = 0; i < params.Count(); ++i) static_cast<TNORVEXParam*>(FParams->Add())->Assign(*params.Items(i));
    } catch (...) {
      FParams->EndUpdate();
      throw;
    }
    FParams->EndUpdate();
  }
  Close();
}

}  // namespace norvex
