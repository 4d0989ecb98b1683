#pragma once

#include <memory>
#include <string>

#include "platform/report/render/query_source.h"

namespace norvex {

// The head office's query source for reports: exactly one SELECT, prepared as a read-only canned result on the
// named database; anything else (another statement type, or more text after a ";" outside strings, names and
// comments) is refused before it runs.
class TNORVEXReportQuerySource : public IReportQuerySource {
 public:
  std::unique_ptr<TDataSet> OpenQuery(const std::string& databaseName, const std::string& sql,
                                      const TParams& params) override;

  // A ";" outside strings, names and comments with more text after it; a text the tokenizer cannot read counts
  // as one.
  static bool HasSecondStatement(const std::string& sql);

  // The session the named database belongs to; empty: the process's default session. The program's databases
  // are those of the data module's remote session.
  std::string SessionName;
};

}  // namespace norvex
