#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// A column spec names one column of a company table, an optional size, and the ALTER TABLE clause that brings
// the table to it:
//   Column;Clause        the column must exist; the clause adds it
//   Column~Size;Clause   the column, when it exists, must be at least Size wide; the clause redefines it
//   Column;DROP ...      the column must not exist; the clause drops it
//   Column;              the column must exist (a check without a clause)
struct TColumnSpec {
  std::string Name;
  int32_t Size = 0;  // 0: none given; -1: the column is to be dropped
};

// Reads a spec (positions count from 1). A "~" at position 2 or later ends the name; the size between it and
// the next ";" after it is read only when there is such a ";". Otherwise a ";" at position 2 or later ends the
// name, and "DROP" in the four characters after it gives size -1. Otherwise the whole spec is the name. A size
// that is not an integer raises EConvertError ("'6x' is not a valid integer value").
TColumnSpec ParseColumnSpec(const std::string& spec);

// The text after the first ";" when that ";" is at position 2 or later, else empty.
std::string GetColumnClause(const std::string& spec);

}  // namespace norvex
