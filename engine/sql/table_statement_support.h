#pragma once

// What the table and index statements share: the target cursor opened for one step, and the statement's
// callbacks relayed from the cursor's table operations.
#include <cstdint>
#include <string>

#include "engine/cursor/cursor.h"

namespace norvex {

class TNORVEXQueryManager;

// Opens the target cursor for the life of the object. Close() closes it and lets a failure of the close pass;
// the destructor closes a cursor still open after a failure and drops the close's own failure, since the first
// error is the one that tells what happened.
class TOpenedTarget {
 public:
  explicit TOpenedTarget(TNORVEXCursor& cursor) : FCursor(cursor) { FCursor.OpenCursor(); }
  ~TOpenedTarget() {
    if (!FCursor.IsOpen()) return;
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
      // Only after a failure, whose error is the one passed on.
    }
  }
  TOpenedTarget(const TOpenedTarget&) = delete;
  TOpenedTarget& operator=(const TOpenedTarget&) = delete;

  void Close() { FCursor.CloseCursor(false); }

 private:
  TNORVEXCursor& FCursor;
};

// The kinds of callback a table operation reports to.
enum TRelayKind : uint8_t {
  rkProgress = 1,
  rkDataLost = 2,
  rkSteppedProgress = 4,
  rkLog = 8,
};

// Installs on the cursor a relay to the statement's callback of each kind asked for, but only where the
// statement manager has that callback: a cursor operation without a data-lost callback goes on by itself.
// The relays are removed again on every path. The operation's send flag for a kind is Sends(kind): it is true
// exactly where a relay listens.
class TCallbackRelays {
 public:
  TCallbackRelays(TNORVEXQueryManager& query, TNORVEXCursor& cursor, uint8_t kinds);
  ~TCallbackRelays();
  TCallbackRelays(const TCallbackRelays&) = delete;
  TCallbackRelays& operator=(const TCallbackRelays&) = delete;

  bool Sends(TRelayKind kind) const { return (FInstalled & kind) != 0; }

 private:
  TNORVEXCursor& FCursor;
  uint8_t FInstalled = 0;
};

}  // namespace norvex
