/*
 * Connects expression parsing to the engine manager through overrides that hold nothing but a
 * reference to it, so the engine manager must outlive this object.
 */
#include "engine/storage/expression_services.h"

#include "engine/storage/data_types.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

void TNORVEXEngineExprServices::RaiseError(uint16_t code, std::string_view databaseName,
                                           std::string_view tableName, std::string_view message, int32_t line,
                                           int32_t column) {
  // The override is declared noreturn, so the engine manager's RaiseError must not come back;
  // returning from here would be undefined behaviour.
  FEngine.RaiseError(code, {.DatabaseName = databaseName,
                           .TableName = tableName,
                           .Message = message,
                           .Line = line,
                           .Column = column});
}

const TNORVEXFunctionDefinition* TNORVEXEngineExprServices::GetFunctionDefinitionByName(const std::string& name) {
  return FEngine.GetFunctionDefinitionByName(name);
}

std::string TNORVEXEngineExprServices::GetDataExtension() { return FEngine.FDataExtension; }

void TNORVEXEngineExprServices::CustomFunction(const std::string& name, uint16_t paramCount,
                                               const TNORVEXFieldDefinition* paramDefinitions,
                                               const uint8_t* paramBuffer, uint8_t resultType,
                                               uint8_t resultSubType, int32_t& resultSize, void*& resultBuffer) {
  // Result size and buffer are references handed straight through, so what the engine manager sets
  // lands in the caller's variables.
  FEngine.CustomFunction(name, paramCount, paramDefinitions, paramBuffer, resultType, resultSubType, resultSize,
                         resultBuffer);
}

uint16_t TNORVEXEngineExprServices::GetDefaultDataSize(TNORVEXNativeDataType dataType,
                                                        TNORVEXNativeSubType subType) {
  // The qualified name is needed: a bare GetDefaultDataSize would find this method and call itself
  // without end.
  return norvex::GetDefaultDataSize(dataType, subType);
}

}  // namespace norvex
