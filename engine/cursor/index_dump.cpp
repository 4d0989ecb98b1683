// The diagnostic listing of an index's pages and the space its pages use and leave free.
#include <cstring>
#include <functional>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"

namespace norvex {

namespace {

// The page type is the subscript, so the headings must stay in the order of the type codes.
// DumpPage refuses a type above NORVEX_PAGE_ROOT_LEAF before it reads here.
const char* const kPageHeadings[] = {"\r\n\r\nRoot Page # ", "\r\n\r\nInternal Page # ", "\r\n\r\nExternal Page # ",
                                     "\r\n\r\nRoot/External Page # "};
const std::string kRule(30, '=');

// Relies on the upper page types having codes up to NORVEX_PAGE_INTERNAL. Entries of such a page
// point to child pages, those of the other types to records.
bool IsUpper(const TNORVEXPage& page) { return page.GetPageType() <= NORVEX_PAGE_INTERNAL; }

// A page fetched through the cursor and given back at the end of the scope.
class TFetchedPage {
 public:
  // The number is checked against the used pages first, because it may come from a damaged parent
  // page. A failed fetch is tried once more before it counts as corruption. When the constructor
  // throws, the destructor does not run, so no page is given back that was never obtained.
  TFetchedPage(TNORVEXCursor& cursor, int32_t number) : FCursor(cursor) {
    if (number < 1 || number > cursor.GetPhysicalPagesUsed()) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    if (!cursor.GetPage(number, FPage) && !cursor.GetPage(number, FPage)) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  }
  ~TFetchedPage() { FCursor.PutPage(FPage); }
  TFetchedPage(const TFetchedPage&) = delete;
  TFetchedPage& operator=(const TFetchedPage&) = delete;
  const TNORVEXPage* operator->() const { return FPage; }
  const TNORVEXPage& operator*() const { return *FPage; }

 private:
  TNORVEXCursor& FCursor;
  TNORVEXPage* FPage = nullptr;
};

// The index made active for a walk under the table's read lock; both given back on every path.
class TIndexWalk {
 public:
  // The old position is remembered before the switch. If the switch throws, the destructor never
  // runs, so the lock has to be given back here by hand.
  TIndexWalk(TNORVEXCursor& cursor, uint8_t indexPos) : FCursor(cursor), FIndexPos(cursor.IndexPos()) {
    FCursor.ReadLockTable();
    try {
      FCursor.InternalSetIndexPos(indexPos);
    } catch (...) {
      FCursor.ReadUnlockTable();
      throw;
    }
  }
  // The position goes back while the lock is still held. An exception leaving a destructor would
  // end the program, so a failed switch is swallowed and the unlock still happens.
  ~TIndexWalk() {
    try {
      FCursor.InternalSetIndexPos(FIndexPos);
    } catch (...) {
      // The walk's own outcome is what the caller hears of.
    }
    FCursor.ReadUnlockTable();
  }
  TIndexWalk(const TIndexWalk&) = delete;
  TIndexWalk& operator=(const TIndexWalk&) = delete;

 private:
  TNORVEXCursor& FCursor;
  uint8_t FIndexPos;
};

// Visits every page of the active index from the root, parents before their children; a tree deeper than
// the walk state holds is damaged.
void WalkPages(TNORVEXCursor& cursor, int32_t number, int32_t depth,
               const std::function<void(const TNORVEXPage&)>& visit) {
  // The root counts as depth 1. The limit also ends the recursion when damaged pointers lead in a
  // circle.
  if (depth > NORVEX_MAX_INDEX_LEVELS) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  // The page stays fetched until its whole subtree is visited, so one page per level is held at a
  // time.
  TFetchedPage page(cursor, number);
  visit(*page);
  if (!IsUpper(*page)) return;
  for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) WalkPages(cursor, page->GetRecordNumber(n), depth + 1, visit);
}

// Each call catches its own errors, so a bad child ends only its own recursion and the parent's
// loop goes on with the next sibling. Text appended before the error stays in the listing.
void DumpPage(TNORVEXCursor& cursor, int32_t number, int32_t depth, std::string& text) {
  try {
    if (depth > NORVEX_MAX_INDEX_LEVELS) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    TFetchedPage page(cursor, number);
    const uint8_t type = page->GetPageType();
    if (type > NORVEX_PAGE_ROOT_LEAF) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    text += kPageHeadings[type];
    text += std::to_string(number);
    text += "\r\n" + kRule + "\r\nKey Count: " + std::to_string(page->GetNumberOfKeys());
    text += "\r\nTotal Page Size: " + std::to_string(page->GetCompressedSize()) + "\r\n" + kRule + "\r\n";
    const uint16_t keySize = cursor.KeySize();
    for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) {
      const char* key = reinterpret_cast<const char*>(page->GetKey(n));
      // Shows the raw key up to its first zero byte, and at most the key size since a key need not
      // contain one. The integer key 01 80 00 00 05 therefore shows two bytes, and a blank's key,
      // which starts with 00, shows none.
      text.append(key, strnlen(key, keySize));
      text += "\r\nRow/Page Pointer: " + std::to_string(page->GetRecordNumber(n)) + "\r\n\r\n";
    }
    if (!IsUpper(*page)) return;
    for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) DumpPage(cursor, page->GetRecordNumber(n), depth + 1, text);
  } catch (const std::exception&) {
    // A page that cannot be read ends its own part of the listing; the rest still shows.
  }
}

}  // namespace

std::string TNORVEXCursor::DumpIndex(uint8_t indexPosToDump) {
  TIndexWalk walk(*this, indexPosToDump);
  std::string text;
  const int32_t root = GetRootPageNumber();
  if (root != 0) DumpPage(*this, root, 1, text);
  return text;
}

// Unlike DumpIndex, a damaged page raises out of the walk to the caller. An index without a root
// page leaves the zeros set at the start.
void TNORVEXCursor::GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                                       int32_t& externalCount, int64_t& externalSpace, int32_t& keyCount) {
  internalCount = externalCount = keyCount = 0;
  internalSpace = externalSpace = 0;
  TIndexWalk walk(*this, indexPosToCheck);
  const int32_t root = GetRootPageNumber();
  if (root == 0) return;
  const int64_t keySize = FKeySize;
  const bool compressed = FKeyCompressionType != NORVEX_KEY_COMPRESS_NONE;
  WalkPages(*this, root, 1, [&](const TNORVEXPage& page) {
    const int64_t keys = page.GetNumberOfKeys();
    if (IsUpper(page)) {
      ++internalCount;
      // An upper entry takes the key and 8 bytes, a leaf entry the key and 4: with a key size of
      // 5, 100 entries make 1300 bytes here and 900 in a leaf.
      internalSpace += keys * (keySize + 8);
      return;
    }
    ++externalCount;
    // Counted in leaf pages only, since upper entries repeat no further records but lead to pages.
    keyCount += static_cast<int32_t>(keys);
    externalSpace += compressed ? page.GetCompressedSize() : keys * (keySize + 4);
  });
}

void TNORVEXCursor::GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int64_t& internalSpace,
                                           int32_t& externalCount, int64_t& externalSpace) {
  internalCount = externalCount = 0;
  internalSpace = externalSpace = 0;
  TIndexWalk walk(*this, indexPosToCheck);
  const int32_t root = GetRootPageNumber();
  if (root == 0) return;
  const int64_t keySize = FKeySize;
  const int64_t area = GetIndexPageBufferSize();
  const bool compressed = FKeyCompressionType != NORVEX_KEY_COMPRESS_NONE;
  WalkPages(*this, root, 1, [&](const TNORVEXPage& page) {
    const int64_t keys = page.GetNumberOfKeys();
    if (IsUpper(page)) {
      ++internalCount;
      internalSpace += area - keys * (keySize + 8);
      return;
    }
    ++externalCount;
    // The compressed size counts only when the leaf holds more keys than GetMaximumKeys gives;
    // otherwise its keys are counted at full size, as in an index without compression.
    const bool packed = compressed && keys > page.GetMaximumKeys();
    externalSpace += area - (packed ? page.GetCompressedSize() : keys * (keySize + 4));
  });
}

}  // namespace norvex
