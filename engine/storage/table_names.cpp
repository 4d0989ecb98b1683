/*
 * Converts slashes first, strips path and extension, then erases through any slash still left
 * before cutting to 60 bytes.
 */
#include "engine/storage/table_names.h"

#include "engine/foundation/file_names.h"

namespace norvex {

std::string StripTableName(const std::string& value, const std::string& dataExtension) {
  std::string name = StripFilePathAndExtension(ConvertSlashes(value), dataExtension);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name.substr(0, 60);
}

}  // namespace norvex
