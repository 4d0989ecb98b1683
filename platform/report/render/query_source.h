#pragma once

#include <memory>
#include <string>

namespace norvex {

class TDataSet;
class TParams;

// Where a report's rows come from: the program runs the data view's SQL text with its parameters and hands
// back an open, read-only data set. Called on the main thread; the report engine keeps the data set only while
// it generates. A source refuses any text that is not exactly one SELECT statement, before anything runs, with
// SOnlySelectSuppliesData.
class IReportQuerySource {
 public:
  virtual ~IReportQuerySource() = default;
  // databaseName is the resolved connection name ("AppDatabase", ...); sql and the parameters' texts are UTF-8.
  virtual std::unique_ptr<TDataSet> OpenQuery(const std::string& databaseName, const std::string& sql,
                                              const TParams& params) = 0;
};

inline constexpr const char* SOnlySelectSuppliesData = "Only a SELECT statement can supply report data";

}  // namespace norvex
