#pragma once

#include <string>

namespace norvex {

// The bare table name of a name as a caller or a peer gives it: no directory, no data extension, at most 60
// characters.
std::string StripTableName(const std::string& value, const std::string& dataExtension);

}  // namespace norvex
