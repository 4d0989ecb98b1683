#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/string_list.h"

namespace norvex {

// A sorted string list whose order and searches follow a locale, ignoring letter case: the word lists and
// stop-word lists of full-text indexes. Lines compare with OSCompareStrings under the list's locale (0: byte
// order of the locale-0 upper-cased texts). Created sorted with duplicates ignored, so adding a line equal to
// one held answers the held line's index and adds nothing (with locale 0, apple and APPLE are one line).
class TNORVEXLocaleStringList : public TNORVEXStringList {
 public:
  TNORVEXLocaleStringList();

  uint32_t GetLocaleID() const { return FLocaleID; }
  // Does not re-sort the lines already held: set the locale before adding lines.
  void SetLocaleID(uint32_t locale) { FLocaleID = locale; }

  int CompareStrings(const std::string& a, const std::string& b) const override;

  // As Find, but a line ending in "*" is a prefix pattern: only its characters before the "*" are compared,
  // with as many leading characters of the text, so COMP* matches computer. A line that is only "*" matches
  // every text.
  virtual bool FindUsingPartials(const std::string& text, int& index) const;

  // Binary search over the lines from `index` (in) to the end comparing only the first `partialLength`
  // characters (0: whole lines). True with the index of the first matching line at or after the start, else
  // false with the insertion point. Called again with the found index + 1, it walks every line that starts
  // with the same characters.
  virtual bool FindPartial(const std::string& text, int& index, uint16_t partialLength) const;

 private:
  uint32_t FLocaleID = 0;  // locale of every comparison; 0 is byte order
};

// The comparer the sort hands to a locale list: lines index1 and index2 of the list compared under its locale,
// ignoring case (-1, 0 or 1).
int CompareLanguageStrings(const TNORVEXLocaleStringList& list, int index1, int index2);

}  // namespace norvex
