#pragma once

#include <cstdint>

namespace norvex {

// Brings a stored value to its one byte form, so that DISTINCT, grouping and merges can compare whole records:
// a BCD value in its shortest form for the given decimals, a float zero without its sign. Values of other
// types are left as they are.
void NormalizeValue(uint8_t dataType, uint8_t decimals, uint8_t* value);

}  // namespace norvex
