#pragma once

#include <array>

namespace norvex {

class TNORVEXStringList;

// The words a new full-text index ignores unless its table names others, upper-case, in this order.
inline constexpr std::array<const char*, 22> NORVEXDefaultStopWords = {
    "A",  "AN", "AND",  "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL",
};

// Appends the default stop words to the list, in the order above (a sorted list places them by its own order).
void AddDefaultStopWords(TNORVEXStringList& list);

}  // namespace norvex
