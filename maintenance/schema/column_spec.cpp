/*
 * Splits a column spec into name and size in one function and its clause in the other, which
 * ignores "~" and so works even when the size is malformed.
 */
#include "maintenance/schema/column_spec.h"

#include "engine/foundation/numeric_utils.h"

namespace norvex {

TColumnSpec ParseColumnSpec(const std::string& spec) {
  TColumnSpec result;
  // Zero-based positions: position 2 or later is index 1 or later.
  const size_t tilde = spec.find('~');
  if (tilde != std::string::npos && tilde >= 1) {
    result.Name = spec.substr(0, tilde);
    const size_t semicolon = spec.find(';', tilde + 1);
    // For "Street 1~60;..." the marks are at 8 and 11, so two characters from index 9 give "60".
    if (semicolon != std::string::npos) result.Size = StrToInteger(spec.substr(tilde + 1, semicolon - tilde - 1));
    return result;
  }
  const size_t semicolon = spec.find(';');
  if (semicolon != std::string::npos && semicolon >= 1) {
    result.Name = spec.substr(0, semicolon);
    if (spec.compare(semicolon + 1, 4, "DROP") == 0) result.Size = -1;
    return result;
  }
  result.Name = spec;
  return result;
}

std::string GetColumnClause(const std::string& spec) {
  const size_t semicolon = spec.find(';');
  if (semicolon == std::string::npos || semicolon < 1) return {};
  return spec.substr(semicolon + 1);
}

}  // namespace norvex
