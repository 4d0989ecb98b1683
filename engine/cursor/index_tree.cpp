#include <algorithm>
#include <array>

#include "engine/cursor/cursor.h"
#include "engine/cursor/page_hold.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_page.h"

// Insertion and deletion of keys in the B-tree of the active index.
//
// A descent records its path in the cursor's walk state: per level (1 = root) the parent page's number and the
// entry chosen on the level's page. Splits, first-key changes and underflows climb back along it without
// searching again. Every page fetched is held only inside the scope that fetched it (TPageHold), so it is
// given back on every path, failures included.
//
// Inner pages keep at least MaximumKeys div 2 entries by merging with or balancing against a sibling under
// the same parent; a root inner page left with one entry hands the root to its child. Leaves are only
// reclaimed when empty, as inner pages left without entries are (which only pages of at most three keys
// meet). So every tree written keeps all leaves at one depth and every parent entry over a page with keys.

namespace norvex {

namespace {

bool IsUpper(const TNORVEXPage& page) { return page.GetPageType() <= NORVEX_PAGE_INTERNAL; }

int32_t Total(const TNORVEXPage& page) { return static_cast<int32_t>(page.GetTotalLowerKeyCount()); }

// A page of the tree, held. The caller holds the write lock, so a fetch that asks for a restart means the
// tree cannot be trusted; so does a page number outside the file.
TNORVEXPage* FetchPage(TNORVEXCursor& cursor, int32_t number) {
  if (number < 1 || number > cursor.GetPhysicalPagesUsed()) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  TNORVEXPage* page = nullptr;
  if (!cursor.GetPage(number, page)) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  return page;
}

TNORVEXPage* TakeTreePage(TNORVEXCursor& cursor) {
  TNORVEXPage* page = nullptr;
  if (!cursor.GetNextFreePage(page)) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  return page;
}

// Unlinked and given to the free list.
void FreeTreePage(TNORVEXCursor& cursor, TNORVEXPage* page) {
  page->SetLeftNumber(0);
  page->SetRightNumber(0);
  cursor.SetNextFreePage(page);
}

// Copies entry `from` of the source behind entry `position` of the destination, which then designates it.
void CopyEntry(const TNORVEXPage& source, int32_t from, TNORVEXPage& dest, int32_t& position) {
  dest.InsertKey(source.GetKey(from), position);
  dest.SetRecordNumber(position, source.GetRecordNumber(from));
  dest.SetLowerKeyCount(position, source.GetLowerKeyCount(from));
}

// Moves the last entry of `from` to the front of `to`, keeping both compressed sizes current.
void MoveLastToFront(TNORVEXPage& from, TNORVEXPage& to) {
  int32_t last = from.GetNumberOfKeys();
  int32_t position = 0;
  CopyEntry(from, last, to, position);
  to.CalculateCompressedSize(position, true, false);
  from.CalculateCompressedSize(last, false, false);
  from.DeleteKey(last);
}

// Moves the first entry of `from` to the end of `to`, keeping both compressed sizes current.
void MoveFirstToEnd(TNORVEXPage& from, TNORVEXPage& to) {
  int32_t position = to.GetNumberOfKeys();
  CopyEntry(from, 1, to, position);
  to.CalculateCompressedSize(position, true, false);
  int32_t first = 1;
  from.CalculateCompressedSize(first, false, false);
  from.DeleteKey(first);
}

// Sets a neighbour's link to a page: the left neighbour's right number or the right neighbour's left number.
void Relink(TNORVEXCursor& cursor, int32_t neighbour, bool setLeft, int32_t value) {
  if (neighbour == 0) return;
  TPageHold page(cursor, FetchPage(cursor, neighbour));
  if (setLeft)
    page->SetLeftNumber(value);
  else
    page->SetRightNumber(value);
}

// Whether each inner page passed was dirty before its count changed, by level (1 = root).
using TDirtyBefore = std::array<bool, NORVEX_MAX_INDEX_LEVELS + 1>;

// From the root to the leaf the key belongs on, recording the path (the walk state starts at level 1) and
// adjusting the lower key count of every inner entry passed by delta. Returns the leaf, held. lastFirst: an
// insert compares each page's last key before searching it (see InsertScan).
TNORVEXPage* DescendToLeaf(TNORVEXCursor& cursor, const uint8_t* key, bool inserting,
                           TDirtyBefore* dirtyBefore = nullptr, bool lastFirst = false) {
  TNORVEXPage* root = nullptr;
  bool notDelivered = false;
  if (!cursor.GetRootPage(root, notDelivered)) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  TPageHold page(cursor, root);
  while (true) {
    int32_t position = 0;
    if (inserting)
      cursor.InsertScan(*page, key, position, lastFirst);
    else
      cursor.DeleteScan(*page, key, position);
    cursor.SetIndexKeyCounter(position);
    if (!IsUpper(*page)) return page.Release();
    if (dirtyBefore != nullptr) (*dirtyBefore)[cursor.CurIndexLevel()] = page->IsDirty();
    if (inserting)
      page->IncLowerKeyCount(position);
    else
      page->DecLowerKeyCount(position);
    if (cursor.CurIndexLevel() >= NORVEX_MAX_INDEX_LEVELS) cursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    const int32_t child = page->GetRecordNumber(position);
    const int32_t parent = page->Number();
    page.Reset(nullptr);
    cursor.IncCurIndexLevel();
    cursor.SetParentNumber(parent);
    page.Reset(FetchPage(cursor, child));
  }
}

// Whether the subtree under the page is sound; see VerifyNextIndexPage.
bool VerifySubtree(TNORVEXCursor& cursor, int32_t pageNumber, const uint8_t* parentKey, int32_t expectedCount,
                   int32_t depth) {
  if (depth > NORVEX_MAX_INDEX_LEVELS || pageNumber < 1 || pageNumber > cursor.GetPhysicalPagesUsed()) return false;
  TNORVEXPage* fetched = nullptr;
  try {
    if (!cursor.GetPage(pageNumber, fetched)) return false;
  } catch (const ENORVEXEngineError& e) {
    // A page that cannot even be unpacked is a failed verdict, which repair acts on.
    if (e.FErrorCode == NORVEX_INDEXCORRUPT) return false;
    throw;
  }
  TPageHold page(cursor, fetched);
  const int32_t count = page->GetNumberOfKeys();
  if (count == 0 || page->GetPageType() > NORVEX_PAGE_ROOT_LEAF) return false;
  if (parentKey != nullptr && cursor.CompareKeys(page->GetKey(1), parentKey, cursor.KeySize()) != 0) return false;
  int64_t total = 0;
  if (!IsUpper(*page)) {
    const int32_t records = cursor.GetPhysicalRecordsUsed();
    for (int32_t n = 1; n <= count; ++n) {
      const int32_t record = page->GetRecordNumber(n);
      if (record <= 0 || record > records) return false;
    }
    total = count;
  } else {
    for (int32_t n = 1; n <= count; ++n) {
      const int32_t lower = page->GetLowerKeyCount(n);
      if (!VerifySubtree(cursor, page->GetRecordNumber(n), page->GetKey(n), lower, depth + 1)) return false;
      total += lower;
    }
  }
  return page->NoKeyStatistics() || total == expectedCount;
}

// Gives back the counts a deleting descent took from the inner pages above the leaf it reached, leaving each
// page as clean as it was. The walk state still holds the path; the level is left where it was.
void RestoreDescentCounts(TNORVEXCursor& cursor, const TDirtyBefore& dirtyBefore) {
  const uint8_t leafLevel = cursor.CurIndexLevel();
  for (uint8_t level = leafLevel; level > 1; --level) {
    const int32_t pageNumber = cursor.GetParentNumber();
    cursor.DecCurIndexLevel();
    TPageHold page(cursor, FetchPage(cursor, pageNumber));
    page->IncLowerKeyCount(cursor.GetIndexKeyCounter());
    if (!dirtyBefore[level - 1]) page->SetIsDirty(false);
  }
  while (cursor.CurIndexLevel() < leafLevel) cursor.IncCurIndexLevel();
}

}  // namespace

// ---- Public operations ----

void TNORVEXCursor::AddIndexKey(const uint8_t* key, int32_t recordNumber) { BeginIndexKeyInsert(key, recordNumber); }

void TNORVEXCursor::RemoveIndexKey(const uint8_t* key) { BeginIndexKeyDelete(key); }

void TNORVEXCursor::UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  BeginIndexKeyDelete(oldKey);
  BeginIndexKeyInsert(newKey, recordNumber);
}

bool TNORVEXCursor::VerifyNextIndexPage(int32_t pageNumber, const uint8_t* parentKey, int32_t expectedCount) {
  return VerifySubtree(*this, pageNumber, parentKey, expectedCount, 1);
}

// ---- Insertion ----

void TNORVEXCursor::BeginIndexKeyInsert(const uint8_t* key, int32_t recordNumber) {
  if (GetRootPageNumber() == 0) {
    TPageHold page(*this, TakeTreePage(*this));
    page->SetPageType(NORVEX_PAGE_ROOT_LEAF);
    int32_t position = 0;
    page->InsertKey(key, position);
    page->SetRecordNumber(position, recordNumber);
    page->CalculateCompressedSize(position, true, false);
    SetRootPageNumber(page->Number());
    return;
  }
  FCurIndexLevel = 1;
  ClearIndexKeyCounters();
  ClearParentNumbers();
  // Keys that come in ascending order (a result's appends, record IDs) land behind the last key of the
  // rightmost leaf time after time: while they do, each page on the way is asked about its last key first.
  TPageHold leaf(*this, DescendToLeaf(*this, key, true, nullptr, FInsertedAtEnd[FIndexPos]));
  FInsertedAtEnd[FIndexPos] = GetIndexKeyCounter() == leaf->GetNumberOfKeys();
  InsertIndexKey(leaf.get(), key, recordNumber, 0);
}

void TNORVEXCursor::InsertIndexKey(TNORVEXPage* page, const uint8_t* key, int32_t number, int32_t lowerKeyCount) {
  int32_t position = GetIndexKeyCounter();
  page->InsertKey(key, position);
  SetIndexKeyCounter(position);
  page->SetRecordNumber(position, number);
  page->SetLowerKeyCount(position, lowerKeyCount);
  page->CalculateCompressedSize(position, true, false);
  UpdateUpperIndexKeys(page, page->GetKey(position));
  if (!page->PageDataOverflowed()) return;

  const bool wasRoot = page->GetPageType() == NORVEX_PAGE_ROOT || page->GetPageType() == NORVEX_PAGE_ROOT_LEAF;
  TPageHold newPage(*this, TakeTreePage(*this));
  SplitPage(page, newPage.get());
  if (wasRoot) {
    // The tree grows by one level.
    TPageHold root(*this, TakeTreePage(*this));
    root->SetPageType(NORVEX_PAGE_ROOT);
    int32_t entry = 0;
    root->InsertKey(page->GetKey(1), entry);
    root->SetRecordNumber(entry, page->Number());
    root->SetLowerKeyCount(entry, Total(*page));
    root->InsertKey(newPage->GetKey(1), entry);
    root->SetRecordNumber(entry, newPage->Number());
    root->SetLowerKeyCount(entry, Total(*newPage));
    SetRootPageNumber(root->Number());
    SetIndexKeyCounter(2);
    return;
  }
  const int32_t parentNumber = GetParentNumber();
  if (parentNumber == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  TPageHold parent(*this, FetchPage(*this, parentNumber));
  const uint8_t level = FCurIndexLevel;
  DecCurIndexLevel();
  parent->SetLowerKeyCount(GetIndexKeyCounter(), Total(*page));
  InsertIndexKey(parent.get(), newPage->GetKey(1), newPage->Number(), Total(*newPage));
  FCurIndexLevel = level;
}

void TNORVEXCursor::SplitPage(TNORVEXPage* page, TNORVEXPage* newPage) {
  const int32_t count = page->GetNumberOfKeys();
  const int32_t keep = count - count / 2;
  const bool upper = IsUpper(*page);
  const uint8_t type = upper ? NORVEX_PAGE_INTERNAL : NORVEX_PAGE_LEAF;
  page->SetPageType(type);
  newPage->SetPageType(type);
  int32_t position = 0;
  for (int32_t n = keep + 1; n <= count; ++n) {
    CopyEntry(*page, n, *newPage, position);
    // The moved keys keep their counts against the keys moved with them.
    newPage->SetDuplicateByteCount(position, page->GetDuplicateByteCount(n));
    newPage->SetTrailingByteCount(position, page->GetTrailingByteCount(n));
  }
  page->SetNumberOfKeys(static_cast<uint16_t>(keep));

  const int32_t right = page->GetRightNumber();
  Relink(*this, right, true, newPage->Number());
  newPage->SetRightNumber(right);
  newPage->SetLeftNumber(page->Number());
  page->SetRightNumber(newPage->Number());
  page->SetIsDirty(true);
  newPage->SetIsDirty(true);

  page->RecalculateTotalCompressedSize();
  if (newPage->GetNumberOfKeys() > 0) newPage->CalculateCompressedSize(1, true, true);
  newPage->RecalculateTotalCompressedSize();
  const int32_t room = GetIndexPageBufferSize();
  if (!upper && FKeyCompressionType != 0) {
    // Halving the keys need not halve the packed bytes: entries move across until both pages fit.
    if (page->GetCompressedSize() > room) {
      while (page->GetCompressedSize() > room && page->GetNumberOfKeys() > 1) MoveLastToFront(*page, *newPage);
    } else {
      while (newPage->GetCompressedSize() > room && newPage->GetNumberOfKeys() > 1) MoveFirstToEnd(*newPage, *page);
    }
  }
  if (page->GetCompressedSize() > room || newPage->GetCompressedSize() > room) RaiseCursorError(NORVEX_INDEXCORRUPT);
}

void TNORVEXCursor::UpdateUpperIndexKeys(TNORVEXPage* page, const uint8_t* key) {
  const uint8_t level = FCurIndexLevel;
  while (GetParentNumber() != 0 && std::max(GetIndexKeyCounter(), 1) == 1) {
    TPageHold parent(*this, FetchPage(*this, GetParentNumber()));
    DecCurIndexLevel();
    parent->UpdateKey(key, std::max(GetIndexKeyCounter(), 1));
  }
  FCurIndexLevel = level;
}

// ---- Deletion ----

void TNORVEXCursor::BeginIndexKeyDelete(const uint8_t* key) {
  if (GetRootPageNumber() == 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
  FCurIndexLevel = 1;
  ClearIndexKeyCounters();
  ClearParentNumbers();
  TDirtyBefore dirtyBefore{};
  TPageHold leaf(*this, DescendToLeaf(*this, key, false, &dirtyBefore));
  // Without this check the deletion would take the nearest key below and remove a neighbour. The one descent
  // took its counts on the way down; a key that is not there gives them back, so the tree is left as found.
  if (CompareIndexKeys(leaf->GetKey(GetIndexKeyCounter()), key, FKeySize) != 0) {
    leaf.Reset(nullptr);
    RestoreDescentCounts(*this, dirtyBefore);
    RaiseCursorError(NORVEX_INDEXCORRUPT);
  }
  DeleteIndexKey(leaf.get());
}

void TNORVEXCursor::DeleteIndexKey(TNORVEXPage* page) {
  int32_t position = GetIndexKeyCounter();
  page->CalculateCompressedSize(position, false, false);
  page->DeleteKey(position);
  SetIndexKeyCounter(position);
  const int32_t count = page->GetNumberOfKeys();
  if (count > 0) UpdateUpperIndexKeys(page, page->GetKey(position));
  const int32_t parentNumber = GetParentNumber();

  if (count == 0) {
    // An empty page leaves the tree; its parent loses the entry over it.
    if (parentNumber == 0) {
      SetRootPageNumber(0);
      FreeTreePage(*this, page);
      return;
    }
    Relink(*this, page->GetRightNumber(), true, page->GetLeftNumber());
    Relink(*this, page->GetLeftNumber(), false, page->GetRightNumber());
    FreeTreePage(*this, page);
    TPageHold parent(*this, FetchPage(*this, parentNumber));
    const uint8_t level = FCurIndexLevel;
    DecCurIndexLevel();
    DeleteIndexKey(parent.get());
    FCurIndexLevel = level;
    return;
  }
  if (!IsUpper(*page)) return;

  if (parentNumber == 0) {
    // A root over a single child hands the root to it, as often as that child is such a page itself.
    TNORVEXPage* root = page;
    TPageHold child(*this, nullptr);
    while (root->GetNumberOfKeys() == 1 && IsUpper(*root)) {
      TPageHold next(*this, FetchPage(*this, root->GetRecordNumber(1)));
      next->SetPageType(IsUpper(*next) ? NORVEX_PAGE_ROOT : NORVEX_PAGE_ROOT_LEAF);
      next->SetLeftNumber(0);
      next->SetRightNumber(0);
      SetRootPageNumber(next->Number());
      FreeTreePage(*this, root);
      child.Reset(next.Release());
      root = child.get();
    }
    return;
  }
  if (count >= page->GetMaximumKeys() / 2) return;

  // Underflow: merge with or balance against a sibling under the same parent.
  TPageHold parent(*this, FetchPage(*this, parentNumber));
  const uint8_t level = FCurIndexLevel;
  DecCurIndexLevel();
  const int32_t c = GetIndexKeyCounter();
  const int32_t parentCount = parent->GetNumberOfKeys();
  if (c < 1 || c > parentCount || (c == 1 && parentCount < 2)) RaiseCursorError(NORVEX_INDEXCORRUPT);
  const int32_t maximum = page->GetMaximumKeys();
  if (c > 1) {
    TPageHold left(*this, FetchPage(*this, parent->GetRecordNumber(c - 1)));
    if (count + left->GetNumberOfKeys() < maximum) {
      MergeLeftPage(page, left.get());
      parent->SetLowerKeyCount(c - 1, Total(*left));
      DeleteIndexKey(parent.get());
    } else {
      BalanceLeftPage(page, left.get());
      parent->UpdateKey(page->GetKey(1), c);
      parent->SetLowerKeyCount(c, Total(*page));
      parent->SetLowerKeyCount(c - 1, Total(*left));
    }
  } else {
    TPageHold right(*this, FetchPage(*this, parent->GetRecordNumber(c + 1)));
    if (count + right->GetNumberOfKeys() < maximum) {
      MergeRightPage(page, right.get());
      parent->UpdateKey(right->GetKey(1), c + 1);
      parent->SetLowerKeyCount(c + 1, Total(*right));
      DeleteIndexKey(parent.get());
    } else {
      BalanceRightPage(page, right.get());
      parent->SetLowerKeyCount(c, Total(*page));
      parent->UpdateKey(right->GetKey(1), c + 1);
      parent->SetLowerKeyCount(c + 1, Total(*right));
    }
  }
  FCurIndexLevel = level;
}

void TNORVEXCursor::MergeLeftPage(TNORVEXPage* page, TNORVEXPage* sibling) {
  int32_t position = sibling->GetNumberOfKeys();
  for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) CopyEntry(*page, n, *sibling, position);
  const int32_t right = page->GetRightNumber();
  sibling->SetRightNumber(right);
  Relink(*this, right, true, sibling->Number());
  page->SetNumberOfKeys(0);
  FreeTreePage(*this, page);
}

void TNORVEXCursor::MergeRightPage(TNORVEXPage* page, TNORVEXPage* sibling) {
  int32_t position = 0;
  for (int32_t n = 1; n <= page->GetNumberOfKeys(); ++n) CopyEntry(*page, n, *sibling, position);
  const int32_t left = page->GetLeftNumber();
  sibling->SetLeftNumber(left);
  Relink(*this, left, false, sibling->Number());
  page->SetNumberOfKeys(0);
  FreeTreePage(*this, page);
}

void TNORVEXCursor::BalanceLeftPage(TNORVEXPage* page, TNORVEXPage* sibling) {
  // The left sibling keeps the first half of both pages' entries, rounded up.
  const int32_t all = page->GetNumberOfKeys() + sibling->GetNumberOfKeys();
  const int32_t keep = all - all / 2;
  while (sibling->GetNumberOfKeys() > keep) MoveLastToFront(*sibling, *page);
  while (sibling->GetNumberOfKeys() < keep) MoveFirstToEnd(*page, *sibling);
}

void TNORVEXCursor::BalanceRightPage(TNORVEXPage* page, TNORVEXPage* sibling) {
  // The page keeps the first half of both pages' entries, rounded down.
  const int32_t all = page->GetNumberOfKeys() + sibling->GetNumberOfKeys();
  const int32_t keep = all / 2;
  while (page->GetNumberOfKeys() > keep) MoveLastToFront(*page, *sibling);
  while (page->GetNumberOfKeys() < keep) MoveFirstToEnd(*sibling, *page);
}

}  // namespace norvex
