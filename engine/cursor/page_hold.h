#pragma once

#include "engine/cursor/cursor.h"
#include "engine/storage/index_page.h"

namespace norvex {

// Holds a fetched index page and gives it back to the cursor's cache when the scope ends, on every path.
class TPageHold {
 public:
  TPageHold(TNORVEXCursor& cursor, TNORVEXPage* page) : FCursor(cursor), FPage(page) {}
  ~TPageHold() { Reset(nullptr); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;

  TNORVEXPage* get() const { return FPage; }
  TNORVEXPage* operator->() const { return FPage; }
  TNORVEXPage& operator*() const { return *FPage; }
  void Reset(TNORVEXPage* page) {
    if (FPage != nullptr) FCursor.PutPage(FPage);
    FPage = page;
  }
  TNORVEXPage* Release() {
    TNORVEXPage* page = FPage;
    FPage = nullptr;
    return page;
  }

 private:
  TNORVEXCursor& FCursor;
  TNORVEXPage* FPage;
};

}  // namespace norvex
