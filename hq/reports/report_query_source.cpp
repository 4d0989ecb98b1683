/*
 * Opens a report's SQL as a read-only result and refuses whatever is not a single SELECT.
 * OpenQuery checks twice before anything runs: HasSecondStatement scans the text, then the
 * prepared query reports its statement type.
 */
#include "hq/reports/report_query_source.h"

#include <exception>

#include "engine/components/query.h"
#include "engine/components/remote_read_size.h"
#include "engine/foundation/expr/expr_parser.h"
#include "platform/base/code_page.h"
#include "platform/dataset/params.h"
#include "platform/report/report_errors.h"

namespace norvex {

std::unique_ptr<TDataSet> TNORVEXReportQuerySource::OpenQuery(const std::string& databaseName,
                                                              const std::string& sql, const TParams& params) {
  if (HasSecondStatement(sql)) throw EReportError(SOnlySelectSuppliesData);
  auto query = std::make_unique<TNORVEXQuery>(nullptr);
  // The session comes before the database name, which belongs to that session.
  if (!SessionName.empty()) query->SetSessionName(SessionName);
  query->SetDatabaseName(databaseName);
  query->SetSQLText(sql);
  query->SetRequestLive(false);
  query->SetReadOnly(true);
  if (params.Count() > 0) query->PSSetParams(params);
  // Preparing makes the statement type known without running it; a refusal here frees the query
  // through its unique_ptr.
  query->Prepare();
  if (query->SQLStatementType() != stSelect) throw EReportError(SOnlySelectSuppliesData);
  query->Open();
  // A report reads every row of its data: a remote result comes in blocks.
  UseBlockRemoteReads(*query);
  return query;
}

bool TNORVEXReportQuerySource::HasSecondStatement(const std::string& sql) {
  std::string text = UTF8ToAnsi(sql);
  TNORVEXExprParser parser(nullptr);
  try {
    parser.SetExpression(text.c_str(), 1, 1);
    parser.NextToken();
    while (!parser.CheckToken(NORVEX_TOKEN_END)) {
      if (parser.CheckToken(';')) {
        parser.NextToken();
        // One trailing ";" is accepted: "SELECT 1;" gives false, but "SELECT 1;;" gives true,
        // since the second ";" is a further token.
        return !parser.CheckToken(NORVEX_TOKEN_END);
      }
      parser.NextToken();
    }
  } catch (const std::exception&) {
    // Text that cannot be tokenized is refused rather than let through.
    return true;
  }
  return false;
}

}  // namespace norvex
