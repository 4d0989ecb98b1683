#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/field_definition.h"
#include "platform/base/variant.h"

namespace norvex {

// A custom function's result for the engine: Empty or Null give no buffer (a null value). A BLOB result, and
// a string result of over 512 characters, take only a text variant whole (with a terminating zero for a string
// or memo). Any other result is stored by its variant kind in a 513-byte block and converted to the result
// type; a kind without a stored form (unsigned 16-, 32-, 64-bit, signed 8-bit, arrays), a text of over 512
// characters, or a value that does not convert gives no buffer. The block comes from AllocMem; the engine
// frees it.
void ConvertCustomFunctionResult(const Variant& result, uint8_t resultType, uint8_t resultSubType,
                                 int32_t& resultSize, void*& resultBuffer);

// The engine instance's custom-function callback (clientData: the instance): the arguments become a
// parameter collection of the call's own, OnCustomFunction gets the upper-case name, and the result is
// converted as above. The handler's exceptions pass on.
void CustomFunctionCallback(void* clientData, const std::string& name, uint16_t paramCount,
                            const TNORVEXFieldDefinition* paramDefinitions, const uint8_t* paramBuffer,
                            uint8_t resultType, uint8_t resultSubType, int32_t& resultSize, void*& resultBuffer);

}  // namespace norvex
