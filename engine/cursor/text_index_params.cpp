#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/index_page.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/text_index.h"

namespace norvex {

// The parameters are one stream of items over a chain of data pages (type 4) of the text index's slot, linked
// by their right numbers from the index header's data root of slot 31:
//
//   stop-word count (4), then per word its length L (4) and L characters; space set length (4) and bytes;
//   include set length (4) and bytes.
//
// An item never straddles two pages: one that does not fit the rest of a page's data area starts at offset 0
// of the next page. Lengths never exceed the data area.

namespace {

// A chain of parameter pages walked an item at a time; the page in hand is given back at the end.
class TParamPages {
 public:
  TParamPages(TNORVEXCursor& cursor, TNORVEXPage* first)
      : FCursor(cursor),
        FArea(cursor.GetIndexPageSize() - NORVEX_PAGE_HEADER_SIZE),
        FMaxPages(cursor.TableManager()->GetPhysicalPagesUsed()),
        FPage(first) {}
  ~TParamPages() { FCursor.PutPage(FPage); }
  TParamPages(const TParamPages&) = delete;
  TParamPages& operator=(const TParamPages&) = delete;

  int32_t Area() const { return FArea; }

  // The next n bytes of the stream (n at most the data area).
  const uint8_t* Read(int32_t n) {
    if (FPos + n > FArea) {
      const int32_t next = FPage->GetRightNumber();
      if (next == 0) Corrupt();
      Follow(next);
    }
    CheckPage();
    return Take(n);
  }
  int32_t ReadInt() { return GetI32(Read(4)); }
  // A length item: 0 to the data area.
  int32_t ReadLength() {
    const int32_t n = ReadInt();
    if (n < 0 || n > FArea) Corrupt();
    return n;
  }

  // Room for the next n bytes (n at most the data area), moving on to the next page of the chain or to a new
  // one linked behind the last.
  uint8_t* Write(int32_t n) {
    if (FPos + n > FArea) {
      const int32_t next = FPage->GetRightNumber();
      if (next != 0) {
        Follow(next);
        CheckPage();
      } else {
        TNORVEXPage* page = nullptr;
        // A first take that found the table changed holds the lock now: the second is served.
        if (!FCursor.GetNextFreeDataPage(page) && !FCursor.GetNextFreeDataPage(page)) Corrupt();
        FPage->SetRightNumber(page->Number());
        FCursor.PutPage(FPage);
        FPage = page;
        MakeDataPage(*FPage);
        FPos = 0;
      }
      FPage->SetIsDirty(true);
    }
    return Take(n);
  }
  void WriteInt(int32_t value) { PutI32(Write(4), value); }

  // A page of the chain: type 4 with its whole data area.
  static void MakeDataPage(TNORVEXPage& page) {
    page.SetPageType(NORVEX_PAGE_DATA);
    page.AllocateBuffer();
  }
  void CheckPage() const {
    if (FPage->GetPageType() != NORVEX_PAGE_DATA || FPage->Size() < FArea) Corrupt();
  }

 private:
  uint8_t* Take(int32_t n) {
    uint8_t* p = FPage->Buffer() + FPos;
    FPos += n;
    return p;
  }
  // A chain longer than the file has pages runs in a circle.
  void Follow(int32_t next) {
    if (++FPages > FMaxPages) Corrupt();
    FCursor.PutPage(FPage);
    FPage = nullptr;
    TNORVEXPage* page = nullptr;
    // A first fetch that found the table changed holds the read lock now: a page the second fetch does not
    // deliver either is a damaged chain (asking again would never end).
    if (!FCursor.GetDataPage(next, page) && !FCursor.GetDataPage(next, page)) Corrupt();
    FPage = page;
    FPos = 0;
  }
  [[noreturn]] void Corrupt() const { FCursor.RaiseCursorError(NORVEX_INDEXCORRUPT); }

  TNORVEXCursor& FCursor;
  const int32_t FArea;
  const int32_t FMaxPages;
  TNORVEXPage* FPage;
  int32_t FPos = 0;
  int32_t FPages = 1;
};

void ReadCharSet(TParamPages& pages, TNORVEXCharSet& set) {
  const int32_t length = pages.ReadLength();
  uint8_t bytes[32] = {};
  std::memcpy(bytes, pages.Read(length), static_cast<size_t>(std::min(length, 32)));
  set = BytesToCharSet(bytes);
}

void WriteCharSet(TParamPages& pages, const TNORVEXCharSet& set) {
  uint8_t bytes[32];
  CharSetToBytes(set, bytes);
  const int32_t length = std::min(32, pages.Area());
  pages.WriteInt(length);
  std::memcpy(pages.Write(length), bytes, static_cast<size_t>(length));
}

}  // namespace

void TNORVEXCursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
  if (IsRemote())
    RemoteGetTextIndexParams();
  else
    ReadTextIndexParams();
  FTextParamsRead = true;
}

const TNORVEXLocaleStringList& TNORVEXCursor::GetTextStopWords() {
  GetTextIndexParams();
  return FTextStopWords;
}

const TNORVEXCharSet& TNORVEXCursor::GetTextSpaceChars() {
  GetTextIndexParams();
  return FTextSpaceChars;
}

const TNORVEXCharSet& TNORVEXCursor::GetTextIncludeChars() {
  GetTextIndexParams();
  return FTextIncludeChars;
}

void TNORVEXCursor::SetTextIndexParams(const TNORVEXStringList* stopWords, const TNORVEXCharSet& spaceChars,
                                       const TNORVEXCharSet& includeChars) {
  FTextStopWords.Clear();
  FTextStopWords.SetLocaleID(FTableManager->GetLocaleID());
  if (stopWords != nullptr) {
    for (int i = 0; i < stopWords->Count(); ++i) FTextStopWords.Add(stopWords->Get(i));
  }
  FTextSpaceChars = spaceChars;
  FTextIncludeChars = includeChars;
  FTextParamsDirty = true;
  // The cursor now holds the newest parameters: reading the stored ones must not replace them.
  FTextParamsRead = true;
}

void TNORVEXCursor::ReadTextIndexParams() {
  FTextStopWords.Clear();
  FTextStopWords.SetLocaleID(FTableManager->GetLocaleID());
  FTextSpaceChars.reset();
  FTextIncludeChars.reset();
  const bool heldBefore = TableIsReadLocked();
  ReadLockTable();
  try {
    TNORVEXPage* root = nullptr;
    if (GetDataRootPage(root)) {
      TParamPages pages(*this, root);
      pages.CheckPage();
      const int32_t count = pages.ReadInt();
      if (count < 0) RaiseCursorError(NORVEX_INDEXCORRUPT);
      for (int32_t i = 0; i < count; ++i) {
        const int32_t length = pages.ReadLength();
        FTextStopWords.Add(std::string(reinterpret_cast<const char*>(pages.Read(length)),
                                       static_cast<size_t>(length)));
      }
      ReadCharSet(pages, FTextSpaceChars);
      ReadCharSet(pages, FTextIncludeChars);
    } else {
      TNORVEXEngineManager::GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
    }
  } catch (...) {
    if (!heldBefore) ReadUnlockTable();
    throw;
  }
  if (!heldBefore) ReadUnlockTable();
  FTextParamsDirty = false;
}

void TNORVEXCursor::WriteTextIndexParams() {
  if (!FTextParamsDirty) return;
  TNORVEXPage* page = nullptr;
  if (!GetDataRootPage(page)) {
    if (!GetNextFreeDataPage(page) && !GetNextFreeDataPage(page)) RaiseCursorError(NORVEX_INDEXCORRUPT);
    SetDataRootPageNumber(page->Number());
    TParamPages::MakeDataPage(*page);
  }
  page->SetIsDirty(true);
  TParamPages pages(*this, page);
  pages.CheckPage();
  pages.WriteInt(FTextStopWords.Count());
  for (int i = 0; i < FTextStopWords.Count(); ++i) {
    const std::string& word = FTextStopWords.Get(i);
    const int32_t length = std::min(static_cast<int32_t>(word.size()), pages.Area());
    pages.WriteInt(length);
    std::memcpy(pages.Write(length), word.data(), static_cast<size_t>(length));
  }
  WriteCharSet(pages, FTextSpaceChars);
  WriteCharSet(pages, FTextIncludeChars);
  FTextParamsDirty = false;
}

void TNORVEXCursor::WriteTextIndexParamsAtClose() {
  if (!FTextParamsDirty) return;
  // A shared cursor writes under the table's write lock, unless its operation already holds it.
  const TNORVEXTableLockManager* locks = FTableManager->TableLockManager();
  const bool heldBefore = locks == nullptr || locks->Holds(TNORVEXLockState::lsWriteLocked);
  if (!FExclusive && !heldBefore) FTableManager->WriteLockTable();
  try {
    WriteTextIndexParams();
    FlushBuffers(false, false, false, true, false);
  } catch (...) {
    if (!FExclusive && !heldBefore) FTableManager->WriteUnlockTable();
    throw;
  }
  if (!FExclusive && !heldBefore) FTableManager->WriteUnlockTable();
}

}  // namespace norvex
