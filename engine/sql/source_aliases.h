#pragma once

#include <string>

#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_list.h"

namespace norvex {

// The correlation names of an alias set ("a;b;c"), sorted and searched as file names are compared.
class TNORVEXSourceAliasStringList : public TNORVEXStringList {
 public:
  // The names of the set, sorted.
  explicit TNORVEXSourceAliasStringList(const std::string& aliases) {
    SetSorted(true);
    size_t start = 0;
    for (;;) {
      const size_t end = aliases.find(';', start);
      Add(aliases.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  int CompareStrings(const std::string& a, const std::string& b) const override {
    const int c = OSCompareFileNames(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  // Every name of this list is in the other.
  bool ContainedIn(const TNORVEXSourceAliasStringList& other) const {
    for (int i = 0; i < Count(); ++i) {
      int at = 0;
      if (!other.Find(Get(i), at)) return false;
    }
    return true;
  }
};

}  // namespace norvex
