/*
 * Raises an exception at the first control byte found in a name.
 */
#include "engine/foundation/name_rules.h"

#include <cstdint>

#include "engine/foundation/exceptions.h"

namespace norvex {

void CheckNameWithoutControlCharacters(const std::string& name, const char* kind) {
  for (const char c : name) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative.
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F)
      throw Exception(std::string(kind) + " names may not hold control characters (bytes 0 to 31 and 127)");
  }
}

}  // namespace norvex
