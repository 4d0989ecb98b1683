#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/field_type.h"

namespace norvex {

// The company database: one folder of thirteen tables, described here as data and made, converted and filled
// in the order of CompanyTables().

struct TCompanyField {
  const char* Name;
  TFieldType Type;
  int32_t Size;  // the length of a text field, else 0
};

// A named index over fields separated by ";". Named indexes are uncompressed and keep key statistics.
struct TCompanyIndex {
  const char* Name;
  const char* Fields;
  bool Unique;
  bool NoCase;
};

// What happens to a table that already exists.
enum class TExistingTableRule : uint8_t {
  Unchanged,
  Converted,  // brought up to its conversion specs
};

// The default rows a table receives.
enum class TCompanyDefaultRows : uint8_t {
  None,
  Groups,             // "Administrator" and "Employee", when the table is empty
  Permissions,        // the employees' denials, when the table is empty
  ProductCategories,  // the first categories, for a new table only
  ProgramOption,      // "CO Startup Delay" set to "30" on every run
};

// A column looked for before the conversion list is applied; when it is missing, the table also gets a
// case-insensitive index "By " + IndexField on it after the conversion.
struct TCompanyCheck {
  const char* Spec;
  const char* IndexField;
  bool KeepSpec;  // a missing column's spec leads the conversion list
};

struct TCompanyTable {
  const char* Name;
  std::vector<TCompanyField> Fields;
  // Before the named indexes: the unnamed primary index on "RecordID", unique. Without it (Company) the table
  // gets the engine's default primary index.
  bool RecordIDPrimary;
  std::vector<TCompanyIndex> Indexes;
  TExistingTableRule Rule;
  const TCompanyCheck* Check;  // none: null
  std::vector<const char*> ConversionSpecs;
  TCompanyDefaultRows DefaultRows;
};

// The thirteen tables in creation order.
const std::vector<TCompanyTable>& CompanyTables();

}  // namespace norvex
