#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/expr/expr_services.h"

namespace norvex {
namespace test {

// What the double raised: the exception tests catch.
struct TRaisedExprError {
  uint16_t Code = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Expression services for tests: records and throws what is raised, holds custom functions by upper-case
// name, and installs itself for its lifetime.
class TTestExprServices : public TNORVEXExprServices {
 public:
  TTestExprServices() { InstallExprServices(this); }
  ~TTestExprServices() override { UninstallExprServices(this); }
  TTestExprServices(const TTestExprServices&) = delete;
  TTestExprServices& operator=(const TTestExprServices&) = delete;

  [[noreturn]] void RaiseError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                               std::string_view message, int32_t line, int32_t column) override {
    ++Raised;
    throw TRaisedExprError{code, std::string(databaseName), std::string(tableName), std::string(message), line,
                           column};
  }

  const TNORVEXFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) override {
    for (const auto& [key, definition] : Functions) {
      if (SameText(key, name)) return definition.get();
    }
    return nullptr;
  }

  std::string GetDataExtension() override { return DataExtension; }

  void CustomFunction(const std::string&, uint16_t, const TNORVEXFieldDefinition*, const uint8_t*, uint8_t,
                      uint8_t, int32_t& resultSize, void*& resultBuffer) override {
    resultSize = 0;
    resultBuffer = nullptr;
  }

  uint16_t GetDefaultDataSize(TNORVEXNativeDataType dataType, TNORVEXNativeSubType) override {
    return dataType == NORVEX_STRING ? 513 : 8;
  }

  // Registers a custom function with its parameter count and result type.
  void AddFunction(const std::string& name, uint8_t paramCount, uint8_t resultType) {
    auto definition = std::make_unique<TNORVEXFunctionDefinition>();
    definition->FunctionName = name;
    definition->ParamCount = paramCount;
    definition->ResultType = resultType;
    Functions[name] = std::move(definition);
  }

  std::map<std::string, std::unique_ptr<TNORVEXFunctionDefinition>> Functions;
  std::string DataExtension = ".dat";
  int Raised = 0;
};

}  // namespace test
}  // namespace norvex
