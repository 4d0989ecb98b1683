#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/foundation/native_types.h"

namespace norvex {

// Most custom functions an engine holds, and most parameters one function takes.
constexpr int NORVEX_MAX_FUNCTIONS = 1024;
constexpr int NORVEX_MAX_FUNCTION_PARAMS = 64;

// The type of one parameter of a custom function.
struct TNORVEXParamDefinition {
  TNORVEXNativeDataType DataType = 0;
  TNORVEXNativeSubType SubType = 0;
};

// One custom function the components supply: made by their get-functions handler, owned by the engine manager
// from then on. Expressions find it by name, ignoring case.
struct TNORVEXFunctionDefinition {
  std::string FunctionName;  // up to 128 characters
  TNORVEXNativeDataType ResultType = 0;
  TNORVEXNativeSubType ResultSubType = 0;
  uint8_t ParamCount = 0;  // 0 to 64: the first ParamCount definitions are used
  std::array<TNORVEXParamDefinition, NORVEX_MAX_FUNCTION_PARAMS> ParamDefinitions{};
};

}  // namespace norvex
