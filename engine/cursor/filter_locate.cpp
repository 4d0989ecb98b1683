// Locating through a temporary filter: the way of Locate for fields that lead no usable index.
#include <stdexcept>

#include "engine/cursor/cursor.h"

namespace norvex {

bool TNORVEXCursor::FilterLocate(uint16_t /*numberOfFields*/, const int16_t* /*fields*/,
                                 const uint8_t* /*recordBuffer*/, bool /*isCaseInsensitive*/,
                                 uint16_t /*lastPartialLength*/, uint8_t* /*newRecordBuffer*/) {
  // The search is a filter on the fields, which the cursor's filter layer evaluates; without it there is no
  // way to search, and answering "not found" would be a wrong result.
  throw std::logic_error("Locate on fields that lead no usable index needs the cursor's filters");
}

}  // namespace norvex
