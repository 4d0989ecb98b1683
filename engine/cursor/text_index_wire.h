#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/string_utils.h"

namespace norvex {

// A table's text-index parameters as requests carry them (the parameter request, and inside the create and
// alter requests). Every item is a 32-bit little-endian length followed by that many bytes:
//
//   the number of stop words as a 4-byte item (-1: no list given; the reader then takes no words), each stop
//   word as a string item, the space set and the include set each as the string of its member characters in
//   ascending order (character 0 is never a member on the wire).
struct TNORVEXTextIndexParams {
  std::optional<std::vector<std::string>> StopWords;
  TNORVEXCharSet SpaceChars;
  TNORVEXCharSet IncludeChars;
};

// Appends the items to the bytes.
void PackTextIndexParams(const TNORVEXTextIndexParams& params, std::vector<uint8_t>& bytes);

// Reads the items from offset on (moved past them): false, with params unchanged, when an item runs past the
// bytes, a length is negative or the count item is not 4 bytes or below -1.
bool UnpackTextIndexParams(const uint8_t* bytes, size_t size, size_t& offset, TNORVEXTextIndexParams& params);

}  // namespace norvex
