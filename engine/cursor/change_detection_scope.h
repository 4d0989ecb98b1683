#pragma once

#include <type_traits>

#include "engine/cursor/cursor.h"

namespace norvex {

// Runs one public operation of a cursor under change detection and gives back the table's read lock only when
// it was not held before the operation: the lock change detection takes under strict detection, or the one a
// cache miss takes on the way, ends with the operation, while a caller's own read lock stays held.
template <typename TWork>
auto RunUnderChangeDetection(TNORVEXCursor& cursor, TWork&& work) -> decltype(work()) {
  const bool heldBefore = cursor.TableIsReadLocked();
  auto release = [&] {
    if (!heldBefore && cursor.TableIsReadLocked()) cursor.ReadUnlockTable();
  };
  try {
    cursor.CheckForChangeDetection();
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      release();
    } else {
      auto result = work();
      release();
      return result;
    }
  } catch (...) {
    try {
      release();
    } catch (...) {
      // The operation's own failure is the one the caller hears of.
    }
    throw;
  }
}

}  // namespace norvex
