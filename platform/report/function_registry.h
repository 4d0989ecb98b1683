#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/report/language_value.h"

namespace norvex {

// The parameters of one call of a registered function: the arguments by position from 0, and for a function
// the result at position ParamCount().
class TReportParams {
 public:
  explicit TReportParams(size_t count) : FValues(count) {}
  // An index outside the slots raises EReportError.
  const TReportVariant& GetParamValue(int index) const;
  void SetParamValue(int index, TReportVariant value);
  size_t Count() const { return FValues.size(); }

 private:
  std::vector<TReportVariant> FValues;
};

// A function or procedure that a program adds to the report language.
class TReportFunction {
 public:
  virtual ~TReportFunction() = default;
  virtual std::string Category() const = 0;
  // The declaration shown to report designers, e.g. "function Twice(n : integer): integer;".
  virtual std::string Signature() const = 0;
  // A procedure gives no value and cannot be called from an expression.
  virtual bool IsFunction() const { return true; }
  virtual int ParamCount() const = 0;
  virtual void ExecuteFunction(TReportParams& params) = 0;
};

// The base of functions that belong to the system rather than to a topic.
class TReportSystemFunction : public TReportFunction {
 public:
  std::string Category() const override { return "System"; }
};

// The base of text functions, listed under "String".
class TReportStringFunction : public TReportFunction {
 public:
  std::string Category() const override { return "String"; }
};

using TReportFunctionFactory = std::function<std::unique_ptr<TReportFunction>()>;

// What the registry tells of one registered name.
struct TReportFunctionInfo {
  std::string Name;
  std::string Category;
  std::string Signature;
  bool IsFunction = true;
  int ParamCount = 0;
};

// The process-wide registry of report language functions by name (ignoring case). Each entry keeps its
// factory; a call creates its own instance. Safe to use from several threads.
class TReportFunctionRegistry {
 public:
  static TReportFunctionRegistry& Instance();

  // Raises EReportError when the name is taken or the factory makes nothing.
  void RegisterFunction(const std::string& name, TReportFunctionFactory factory);
  // Answers whether the name was registered.
  bool UnregisterFunction(const std::string& name);
  bool Find(const std::string& name, TReportFunctionInfo& info) const;
  std::unique_ptr<TReportFunction> Create(const std::string& name) const;
  // Entries in the order they were registered, all or those of one category (ignoring case).
  std::vector<TReportFunctionInfo> List() const;
  std::vector<TReportFunctionInfo> ListCategory(const std::string& category) const;
  std::vector<std::string> Categories() const;

 private:
  struct TEntry {
    TReportFunctionInfo Info;
    TReportFunctionFactory Factory;
  };
  mutable std::mutex FLock;
  std::vector<TEntry> FEntries;
};

}  // namespace norvex
