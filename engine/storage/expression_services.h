#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/expr/expr_services.h"

namespace norvex {

class TNORVEXEngineManager;

// The engine manager's side of the expression services: every call is forwarded to what the engine manager
// has (its error context and raise, its custom-function registry and hook, its data-file extension, the
// native types' default sizes).
class TNORVEXEngineExprServices : public TNORVEXExprServices {
 public:
  explicit TNORVEXEngineExprServices(TNORVEXEngineManager& engine) : FEngine(engine) {}

  [[noreturn]] void RaiseError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                               std::string_view message, int32_t line, int32_t column) override;
  const TNORVEXFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) override;
  std::string GetDataExtension() override;
  void CustomFunction(const std::string& name, uint16_t paramCount, const TNORVEXFieldDefinition* paramDefinitions,
                      const uint8_t* paramBuffer, uint8_t resultType, uint8_t resultSubType, int32_t& resultSize,
                      void*& resultBuffer) override;
  uint16_t GetDefaultDataSize(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType) override;

 private:
  TNORVEXEngineManager& FEngine;
};

}  // namespace norvex
