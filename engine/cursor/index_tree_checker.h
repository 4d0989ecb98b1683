#pragma once

// Test support: a full structural check of one B-tree against the keys it must hold. Used by the cursor's
// tests and by their second-process helper, so it needs nothing but the engine.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace test {

// One key the index must hold and the record slot it points to.
struct TExpectedKey {
  std::vector<uint8_t> Key;
  int32_t Record = 0;
};

namespace detail {

// A page fetched through the cursor and given back at the end of the scope.
class TCheckedPage {
 public:
  TCheckedPage(TNORVEXCursor& cursor, int32_t number) : FCursor(cursor) {
    if (number >= 1 && number <= cursor.GetPhysicalPagesUsed() && !cursor.GetPage(number, FPage)) FPage = nullptr;
  }
  ~TCheckedPage() {
    if (FPage != nullptr) FCursor.PutPage(FPage);
  }
  TCheckedPage(const TCheckedPage&) = delete;
  TCheckedPage& operator=(const TCheckedPage&) = delete;
  TNORVEXPage* operator->() const { return FPage; }
  TNORVEXPage& operator*() const { return *FPage; }
  explicit operator bool() const { return FPage != nullptr; }

 private:
  TNORVEXCursor& FCursor;
  TNORVEXPage* FPage = nullptr;
};

inline bool IsUpperPage(const TNORVEXPage& page) { return page.GetPageType() <= NORVEX_PAGE_INTERNAL; }

// The pages of the active index's tree, level by level; empty text when every page was reached once.
inline std::string CollectTreePages(TNORVEXCursor& cursor, std::set<int32_t>& pages) {
  std::vector<int32_t> level;
  if (cursor.GetRootPageNumber() != 0) level.push_back(cursor.GetRootPageNumber());
  for (int depth = 1; !level.empty(); ++depth) {
    if (depth > NORVEX_MAX_INDEX_LEVELS) return "index " + std::to_string(cursor.IndexPos()) + " deeper than 64";
    std::vector<int32_t> next;
    for (int32_t number : level) {
      if (!pages.insert(number).second) return "page " + std::to_string(number) + " reached twice";
      TCheckedPage page(cursor, number);
      if (!page) return "page " + std::to_string(number) + " not delivered";
      if (!IsUpperPage(*page)) continue;
      for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) next.push_back(page->GetRecordNumber(n));
    }
    level = std::move(next);
  }
  return {};
}

inline std::string Hex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace detail

// Checks the B-tree of the cursor's active index against the keys it must hold, given in index order, and
// answers an empty text when it is sound, else the first fault found:
//   - root 0 exactly when no key is expected; a root of type 0 or 3, inner pages of type 1, leaves of type 2;
//     every leaf at one depth; no page reached twice; no page without keys or overflowing;
//   - the pages of each level chained left to right in tree order, the left links mirroring the right ones;
//   - keys ascending by CompareKeys within and across pages; every inner key byte-equal to its child's first
//     key; with key statistics every lower key count equal to its subtree's key count;
//   - the leaf chain equal to the expected keys and record slots;
//   - with key statistics, the descent of FindScan giving every expected key its rank as ordinal; every key
//     found by SearchIndexKeys and passing VerifyIndexKey;
//   - the pages of every index's tree, the free list and the text index's parameter pages equal the pages the
//     index file uses;
//   - VerifyNextIndexPage (root, none, expected count) true.
// The cursor must not need a restart for its page fetches (exclusive, or holding the table's read lock).
inline std::string CheckIndexTree(TNORVEXCursor& cursor, const std::vector<TExpectedKey>& expected) {
  using detail::TCheckedPage;
  const uint16_t keySize = cursor.KeySize();
  const int32_t root = cursor.GetRootPageNumber();
  const auto at = [](int32_t page) { return " (page " + std::to_string(page) + ")"; };
  if (root == 0 && !expected.empty()) return "no root page, " + std::to_string(expected.size()) + " keys expected";

  std::set<int32_t> treePages;
  std::vector<TExpectedKey> leafKeys;
  std::map<int32_t, int64_t> expectedCounts;  // child page -> lower key count of its parent entry
  bool statistics = true;
  std::vector<uint8_t> previousKey;
  std::vector<int32_t> level;
  if (root != 0) level.push_back(root);
  for (int depth = 1; !level.empty(); ++depth) {
    if (depth > NORVEX_MAX_INDEX_LEVELS) return "tree deeper than 64 levels";
    std::vector<int32_t> next;
    bool leaves = false;
    for (size_t i = 0; i < level.size(); ++i) {
      const int32_t number = level[i];
      if (!treePages.insert(number).second) return "page reached twice" + at(number);
      TCheckedPage page(cursor, number);
      if (!page) return "page not delivered" + at(number);
      const uint8_t type = page->GetPageType();
      const bool upper = detail::IsUpperPage(*page);
      if (depth == 1 ? (type != NORVEX_PAGE_ROOT && type != NORVEX_PAGE_ROOT_LEAF)
                     : (type != NORVEX_PAGE_INTERNAL && type != NORVEX_PAGE_LEAF))
        return "page type " + std::to_string(type) + " at depth " + std::to_string(depth) + at(number);
      if (i == 0) leaves = !upper;
      if (leaves == upper) return "leaves at more than one depth" + at(number);
      statistics = !page->NoKeyStatistics();
      const int32_t count = page->GetNumberOfKeys();
      if (count == 0) return "page without keys" + at(number);
      if (page->PageDataOverflowed()) return "page overflows" + at(number);
      if (page->GetLeftNumber() != (i > 0 ? level[i - 1] : 0)) return "left link wrong" + at(number);
      if (page->GetRightNumber() != (i + 1 < level.size() ? level[i + 1] : 0)) return "right link wrong" + at(number);
      for (int32_t n = 1; n <= count; ++n) {
        const uint8_t* key = page->GetKey(n);
        if (!previousKey.empty() && cursor.CompareKeys(previousKey.data(), key, keySize) >= 0)
          return "keys out of order at entry " + std::to_string(n) + at(number);
        previousKey.assign(key, key + keySize);
        if (upper) {
          const int32_t child = page->GetRecordNumber(n);
          TCheckedPage childPage(cursor, child);
          if (!childPage) return "child " + std::to_string(child) + " not delivered" + at(number);
          if (childPage->GetNumberOfKeys() == 0) return "child without keys" + at(child);
          if (std::memcmp(childPage->GetKey(1), key, keySize) != 0)
            return "inner entry " + std::to_string(n) + " differs from its child's first key" + at(number);
          expectedCounts[child] = page->GetLowerKeyCount(n);
          next.push_back(child);
        } else {
          leafKeys.push_back({std::vector<uint8_t>(key, key + keySize), page->GetRecordNumber(n)});
        }
      }
    }
    if (leaves) {
      if (!next.empty()) return "leaf level with children";
    }
    previousKey.clear();
    level = std::move(next);
  }

  // Subtree sizes, bottom-up from the leaf chain: count the leaf keys under each page.
  if (statistics && root != 0) {
    std::map<int32_t, int64_t> sizes;
    // A page's size is the sum of its entries' subtree sizes; computed by recursion over delivered pages.
    std::function<int64_t(int32_t)> size = [&](int32_t number) -> int64_t {
      auto found = sizes.find(number);
      if (found != sizes.end()) return found->second;
      TCheckedPage page(cursor, number);
      int64_t total = 0;
      if (!detail::IsUpperPage(*page)) {
        total = page->GetNumberOfKeys();
      } else {
        for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) total += size(page->GetRecordNumber(n));
      }
      sizes[number] = total;
      return total;
    };
    for (const auto& [child, count] : expectedCounts) {
      if (size(child) != count)
        return "lower key count " + std::to_string(count) + " for a subtree of " + std::to_string(size(child)) +
               at(child);
    }
  }

  if (leafKeys.size() != expected.size())
    return "leaf chain holds " + std::to_string(leafKeys.size()) + " keys, " + std::to_string(expected.size()) +
           " expected";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].Key.size() != keySize || std::memcmp(expected[i].Key.data(), leafKeys[i].Key.data(), keySize) != 0)
      return "key " + std::to_string(i + 1) + " is " + detail::Hex(leafKeys[i].Key.data(), keySize) + ", expected " +
             detail::Hex(expected[i].Key.data(), expected[i].Key.size());
    if (expected[i].Record != leafKeys[i].Record)
      return "key " + std::to_string(i + 1) + " points to record " + std::to_string(leafKeys[i].Record) +
             ", expected " + std::to_string(expected[i].Record);
  }

  for (size_t i = 0; i < expected.size(); ++i) {
    const uint8_t* key = expected[i].Key.data();
    if (statistics) {
      int32_t ordinal = 1;
      bool found = false;
      int32_t number = root;
      for (int depth = 1; depth <= NORVEX_MAX_INDEX_LEVELS; ++depth) {
        TCheckedPage page(cursor, number);
        int32_t position = 0;
        found = cursor.FindScan(*page, key, false, position, ordinal);
        if (!detail::IsUpperPage(*page)) break;
        number = page->GetRecordNumber(position);
      }
      if (!found || ordinal != static_cast<int32_t>(i + 1))
        return "descent gives key " + std::to_string(i + 1) + " the ordinal " + std::to_string(ordinal) +
               (found ? "" : " (not found)");
    }
    if (!cursor.SearchIndexKeys(key)) return "SearchIndexKeys misses key " + std::to_string(i + 1);
    if (!cursor.VerifyIndexKey(key, expected[i].Record)) return "VerifyIndexKey refuses key " + std::to_string(i + 1);
  }

  // Every page of the index file is in some index's tree or on the free list, once.
  std::set<int32_t> allPages = treePages;
  const uint8_t active = cursor.IndexPos();
  std::string fault;
  for (int slot = 0; slot < NORVEX_INDEX_SLOTS && fault.empty(); ++slot) {
    if (slot == active || (slot > cursor.GetIndexCount() && slot != NORVEX_TEXT_INDEX_SLOT)) continue;
    cursor.InternalSetIndexPos(static_cast<uint8_t>(slot));
    fault = detail::CollectTreePages(cursor, allPages);
  }
  cursor.InternalSetIndexPos(active);
  if (!fault.empty()) return fault;
  uint8_t header[NORVEX_INDEX_HEADER_SIZE];
  cursor.GetIndexHeader(header);
  TNORVEXIndexHeader indexHeader;
  ReadIndexHeader(header, indexHeader);
  int32_t freePages = 0;
  for (int32_t number = indexHeader.NextFreePage; number != 0;) {
    if (!allPages.insert(number).second) return "free page in a tree or on the free list twice" + at(number);
    TCheckedPage page(cursor, number);
    if (!page) return "free page not delivered" + at(number);
    ++freePages;
    number = page->GetRightNumber();
  }
  // The text index's parameter pages: a chain of data pages linked by their right numbers.
  for (int32_t number = cursor.GetDataRootPageNumber(); number != 0;) {
    if (!allPages.insert(number).second) return "data page in a tree or on a list twice" + at(number);
    TNORVEXPage* page = nullptr;
    if (number > cursor.GetPhysicalPagesUsed() || !cursor.GetDataPage(number, page))
      return "data page not delivered" + at(number);
    number = page->GetRightNumber();
    cursor.PutPage(page);
  }
  if (static_cast<int32_t>(allPages.size()) != cursor.GetPhysicalPagesUsed())
    return std::to_string(allPages.size()) + " pages in trees and on the free list, " +
           std::to_string(cursor.GetPhysicalPagesUsed()) + " used";

  if (root != 0 && !cursor.VerifyNextIndexPage(root, nullptr, static_cast<int32_t>(expected.size())))
    return "VerifyNextIndexPage refuses the tree";
  return {};
}

}  // namespace test
}  // namespace norvex
