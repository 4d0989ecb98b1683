#pragma once

// Small tables for the join tests: integer columns x, y and z.
#include <string>

#include "engine/sql/sql_oracle_test_support.h"

namespace norvex {
namespace test {

// Rows (i mod modulus, 7i mod modulus, i mod 10) for i below rows, and a secondary index on each column named
// in indexed ("By" and the column).
inline TOracleTable MakeXyzTable(const std::string& name, const std::string& indexed, int rows, int modulus) {
  TOracleTable table;
  table.Name = name;
  TNORVEXTableStructure& s = table.Structure;
  s.Fields = {MakeField(1, "x", NORVEX_INTEGER), MakeField(2, "y", NORVEX_INTEGER), MakeField(3, "z", NORVEX_INTEGER)};
  for (char column : indexed) {
    ++s.IndexCount;
    s.Indexes[s.IndexCount].IndexName = std::string("By") + static_cast<char>(column - 'a' + 'A');
    s.Indexes[s.IndexCount].KeyFields[0] = static_cast<int16_t>(column - 'x' + 1);
  }
  for (int i = 0; i < rows; ++i)
    table.Rows.push_back({int64_t{i % modulus}, int64_t{(i * 7) % modulus}, int64_t{i % 10}});
  return table;
}

}  // namespace test
}  // namespace norvex
