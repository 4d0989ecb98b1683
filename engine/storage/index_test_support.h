#pragma once

#include <string>
#include <vector>

#include "engine/foundation/index_definition.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace test {

// A unique index over the fields, with the key size given as the cursor would compute it.
inline TNORVEXIndexDefinition KeyIndexDefinition(const std::string& name, const std::vector<int16_t>& fields,
                                                 uint16_t keySize) {
  TNORVEXIndexDefinition d;
  d.IndexName = name;
  d.KeySize = keySize;
  d.KeyUnique = true;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  return d;
}

// The text index over the fields.
inline TNORVEXIndexDefinition TextIndexDefinition(const std::vector<int16_t>& fields) {
  TNORVEXIndexDefinition d = KeyIndexDefinition(NORVEX_TEXT_INDEX_NAME, fields, NORVEX_TEXT_INDEX_KEY_SIZE);
  d.KeyUnique = false;
  d.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  d.NoKeyStatistics = true;
  return d;
}

}  // namespace test
}  // namespace norvex
