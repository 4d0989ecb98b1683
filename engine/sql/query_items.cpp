/*
 * Lets a select item's field name serve as its result name when none is set.
 */
#include "engine/sql/query_items.h"

namespace norvex {

void TNORVEXResultField::SetFieldName(const std::string& value) {
  if (value == FFieldName) return;
  FFieldName = value;
  if (FResultName.empty() && value != "*") FResultName = value;
}

}  // namespace norvex
