#include "engine/foundation/locale_string_list.h"

#include "engine/foundation/os_locale.h"

namespace norvex {

TNORVEXLocaleStringList::TNORVEXLocaleStringList() {
  FDuplicates = TNORVEXDuplicates::dupIgnore;
  FSorted = true;
}

int TNORVEXLocaleStringList::CompareStrings(const std::string& a, const std::string& b) const {
  return OSCompareStrings(FLocaleID, a.c_str(), b.c_str(), 0, true);
}

bool TNORVEXLocaleStringList::FindUsingPartials(const std::string& text, int& index) const {
  return BinarySearch(
      0,
      [&](const std::string& line) {
        if (!line.empty() && line.back() == '*') {
          const size_t prefix = line.size() - 1;
          if (prefix == 0) return 0;  // "*" alone: every text begins with the empty prefix
          return OSCompareStrings(FLocaleID, line.c_str(), text.c_str(), static_cast<uint32_t>(prefix), true);
        }
        return OSCompareStrings(FLocaleID, line.c_str(), text.c_str(), 0, true);
      },
      index);
}

bool TNORVEXLocaleStringList::FindPartial(const std::string& text, int& index, uint16_t partialLength) const {
  const int start = index < 0 ? 0 : index;
  return BinarySearch(
      start,
      [&](const std::string& line) {
        return OSCompareStrings(FLocaleID, line.c_str(), text.c_str(), partialLength, true);
      },
      index, /*firstMatch=*/true);
}

int CompareLanguageStrings(const TNORVEXLocaleStringList& list, int index1, int index2) {
  return list.CompareStrings(list.Get(index1), list.Get(index2));
}

}  // namespace norvex
