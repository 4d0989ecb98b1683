#pragma once

#include <string>

namespace norvex {

// Raises Exception("<kind> names may not hold control characters (bytes 0 to 31 and 127)") when the name
// holds one: the rule for the names of server users, databases, procedures and applications, which reach logs,
// lists and file names.
void CheckNameWithoutControlCharacters(const std::string& name, const char* kind);

}  // namespace norvex
