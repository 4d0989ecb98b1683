#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/function_definition.h"
#include "engine/foundation/native_types.h"

namespace norvex {

// What the expression language needs of the engine manager: raising engine errors with a position, the
// custom-function registry, the data-file extension and the default value sizes. The engine manager
// implements it and installs it for the whole process while it lives; tests install a double.
class TNORVEXExprServices {
 public:
  virtual ~TNORVEXExprServices() = default;

  // Records the error context and raises the engine error of the code. Never returns.
  [[noreturn]] virtual void RaiseError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                                       std::string_view message, int32_t line, int32_t column) = 0;

  // The registered custom function of that name (compared ignoring case), or null.
  virtual const TNORVEXFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) = 0;

  // The engine's data-file extension with its "." (stripped from source aliases).
  virtual std::string GetDataExtension() = 0;

  // Runs a custom function: resultBuffer comes in null and goes out null (a NULL result) or as an engine
  // block the caller frees with DeAllocMem.
  virtual void CustomFunction(const std::string& name, uint16_t paramCount,
                              const TNORVEXFieldDefinition* paramDefinitions, const uint8_t* paramBuffer,
                              uint8_t resultType, uint8_t resultSubType, int32_t& resultSize,
                              void*& resultBuffer) = 0;

  // The size of a value of that type whose size nobody gave.
  virtual uint16_t GetDefaultDataSize(TNORVEXNativeDataType dataType, TNORVEXNativeSubType subType) = 0;
};

// Installs the services for the process and answers the ones in use before. The caller keeps ownership.
TNORVEXExprServices* InstallExprServices(TNORVEXExprServices* services);
// Takes the services' installations away; the latest installation left is in use again (or none).
void UninstallExprServices(TNORVEXExprServices* services);
// The installed services, or null.
TNORVEXExprServices* GetExprServices();

// Raises through the installed services; without any, raises norvex::Exception with the message (a
// misconfigured process, not an engine error).
[[noreturn]] void RaiseExprError(uint16_t code, std::string_view databaseName, std::string_view tableName,
                                 std::string_view message, int32_t line, int32_t column);

// Keywords, names and function names compare ignoring case by the locale-0 table.
bool SameText(std::string_view a, std::string_view b);

}  // namespace norvex
