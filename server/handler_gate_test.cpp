#include "server/handler_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norvex {
namespace {

TEST(HandlerGate, CloseWaitsForTheHandlersInsideAndRefusesLaterOnes) {
  THandlerGate gate;
  std::atomic<bool> closed{false};
  std::thread closer;
  {
    const THandlerPassage inside(gate);
    ASSERT_TRUE(inside.Entered());
    closer = std::thread([&] {
      gate.Close();
      closed = true;
    });
    // Once the gate refuses entries, Close has begun; it still waits for the handler inside.
    for (;;) {
      const THandlerPassage later(gate);
      if (!later.Entered()) break;
      std::this_thread::yield();
    }
    EXPECT_FALSE(closed);
  }
  closer.join();
  EXPECT_TRUE(closed);
  const THandlerPassage after(gate);
  EXPECT_FALSE(after.Entered());
  gate.Close();  // closed and idle: returns at once
}

}  // namespace
}  // namespace norvex
