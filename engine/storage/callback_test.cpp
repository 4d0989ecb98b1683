#include "engine/storage/callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace norvex {
namespace {

using TTagCallback = int (*)(void* clientData);

int TagA(void* data) { return *static_cast<int*>(data) == 1 ? 1 : -1; }
int TagB(void* data) { return *static_cast<int*>(data) == 2 ? 2 : -2; }

TEST(Callback, SetLoadCallAndNewClientData) {
  TNORVEXCallback<TTagCallback> callback;
  EXPECT_FALSE(callback.Assigned());
  EXPECT_EQ(callback.Call(), 0);  // unassigned: not called, a value-initialised result
  int a = 1;
  int b = 2;
  callback.Set(&a, TagA);
  EXPECT_EQ(callback.Call(), 1);
  callback.SetData(&b);
  EXPECT_EQ(callback.Func(), &TagA);
  EXPECT_EQ(callback.Data(), &b);
  callback.Set(nullptr, nullptr);
  callback.SetData(&a);  // an unassigned callback gets no data
  EXPECT_EQ(callback.Data(), nullptr);
  TNORVEXCallback<TTagCallback> copy;
  callback.Set(&b, TagB);
  copy = callback;
  EXPECT_EQ(copy.Call(), 2);
}

// A thread that flips between two pairs while others call: every call must see one Set's function with the
// same Set's data (a mixed pair answers a negative tag), or nothing.
TEST(Callback, ReadersNeverSeeAMixedPair) {
  TNORVEXCallback<TTagCallback> callback;
  int a = 1;
  int b = 2;
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> calls{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto pair = callback.Load();
        if (pair.Assigned() && pair.Call() < 0) ++mixed;
        ++calls;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    switch (i % 3) {
      case 0: callback.Set(&a, TagA); break;
      case 1: callback.Set(&b, TagB); break;
      default: callback.Set(nullptr, nullptr); break;
    }
  }
  while (calls.load() < 1000) std::this_thread::yield();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace norvex
