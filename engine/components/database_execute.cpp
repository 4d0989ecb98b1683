/*
 * Runs SQL text on this database through the caller's query or a temporary one, which the
 * unique_ptr frees even when the statement raises.
 */
#include <memory>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"

namespace norvex {

int32_t TNORVEXDatabase::Execute(const std::string& sql, const TNORVEXParams* params, TNORVEXQuery* query) {
  Open();
  std::unique_ptr<TNORVEXQuery> temporary;
  if (query == nullptr) {
    temporary = std::make_unique<TNORVEXQuery>(nullptr);
    query = temporary.get();
  }
  // Closed before its session, database and text are changed.
  query->Close();
  query->SetSessionName(FSessionName);
  query->SetDatabaseName(FDatabaseName);
  query->SetSQLText(sql);
  if (params != nullptr) query->Params().Assign(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace norvex
