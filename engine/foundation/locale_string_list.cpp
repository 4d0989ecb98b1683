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
  const bool found = BinarySearch(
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
  if (found) return true;
  // A pattern line sorts by its whole text but matches by its prefix, so a line that sorts before the text may
  // follow a matching pattern (COMP*, COMPANY, then COMPUTER's place): the search above then steps past the
  // pattern. Every pattern that could match is one of the text's own prefixes followed by "*": look those up as
  // whole lines, the longest first. When none is held, no line matches, the comparisons above agreed with the
  // lines' order, and the index is the text's insertion point.
  for (size_t length = text.size() + 1; length-- > 0;) {
    int at = 0;
    if (Find(text.substr(0, length) + "*", at)) {
      index = at;
      return true;
    }
  }
  return false;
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
