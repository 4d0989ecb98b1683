#include "engine/foundation/handle_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

// Counts live instances; may remove itself, or another object, from a table when destroyed.
class Tracked : public TNORVEXHandleObject {
 public:
  explicit Tracked(int* alive) : FAlive(alive) { ++*FAlive; }
  ~Tracked() override {
    if (FTable != nullptr) FTable->RemoveObject(this, true);
    if (FVictim != nullptr) {
      FTable->RemoveObject(FVictim, true);
      delete FVictim;
    }
    --*FAlive;
  }
  TNORVEXHandleObjects* FTable = nullptr;
  Tracked* FVictim = nullptr;

 private:
  int* FAlive;
};

TEST(HandleObjects, LowestFreeNumberIsGivenAndReused) {
  int alive = 0;
  TNORVEXHandleObjects table(64, false);
  Tracked* a = new Tracked(&alive);
  Tracked* b = new Tracked(&alive);
  Tracked* c = new Tracked(&alive);
  table.AddObject(a);
  table.AddObject(b);
  table.AddObject(c);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(b->Handle(), 2);
  EXPECT_EQ(c->Handle(), 3);
  EXPECT_TRUE(table.RemoveObject(b));
  EXPECT_EQ(b->Handle(), 0);
  EXPECT_FALSE(table.RemoveObject(b));  // twice: true then false
  EXPECT_EQ(table.FindObject(2), nullptr);
  Tracked* d = new Tracked(&alive);
  table.AddObject(d);
  EXPECT_EQ(d->Handle(), 2);
  EXPECT_EQ(table.FindObject(2), d);
  EXPECT_EQ(table.FindObject(0), nullptr);
  EXPECT_EQ(table.FindObject(65), nullptr);
  EXPECT_FALSE(table.ObjectExists(4));
  EXPECT_EQ(table.NumObjects(), 4);

  // A stale number, since given to another object, removes nothing.
  b->SetHandle(2);
  EXPECT_FALSE(table.RemoveObject(b));
  EXPECT_EQ(table.FindObject(2), d);
  delete b;
}

TEST(HandleObjects, CapacityExceeded) {
  int alive = 0;
  for (int32_t size : {64, 5, 1}) {
    SCOPED_TRACE(size);
    TNORVEXHandleObjects table(size, false);
    for (int32_t i = 1; i <= size; ++i) {
      Tracked* t = new Tracked(&alive);
      table.AddObject(t);
      ASSERT_EQ(t->Handle(), i);
    }
    Tracked extra(&alive);
    try {
      table.AddObject(&extra);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Handle objects container capacity (" + std::to_string(size) + ") exceeded");
    }
    EXPECT_EQ(extra.Handle(), 0);
    EXPECT_EQ(table.NumObjects(), size + 1);
  }
  EXPECT_EQ(alive, 0);  // every table freed what it held
}

TEST(HandleObjects, NextObjectAndSetObject) {
  int alive = 0;
  TNORVEXHandleObjects table(64, false);
  for (int32_t n : {9, 1, 5}) {
    Tracked* t = new Tracked(&alive);
    t->SetHandle(n);
    table.SetObject(t);
  }
  Tracked outside(&alive);
  outside.SetHandle(65);
  table.SetObject(&outside);  // invalid number: ignored
  std::vector<int32_t> seen;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (table.NextObject(number, object)) {
    EXPECT_EQ(object->Handle(), number);
    seen.push_back(number);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 5, 9}));
  EXPECT_EQ(object, nullptr);

  TNORVEXHandleObject* five = table.FindObject(5);
  table.ClearObject(five);  // the number is free again, the object keeps it
  EXPECT_FALSE(table.ObjectExists(5));
  EXPECT_EQ(five->Handle(), 5);
  delete five;
}

TEST(HandleObjects, FreeObjectsWithDestructorsThatRemove) {
  int alive = 0;
  TNORVEXHandleObjects table(64, false);
  std::vector<Tracked*> objects;
  for (int i = 0; i < 10; ++i) {
    objects.push_back(new Tracked(&alive));
    table.AddObject(objects.back());
  }
  objects[0]->FTable = &table;  // removes itself while being freed
  objects[3]->FTable = &table;
  objects[3]->FVictim = objects[7];  // removes and frees a later object of the walk
  table.FreeObjects();
  EXPECT_EQ(alive, 0);
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  EXPECT_FALSE(table.NextObject(number, object));
}

TEST(HandleObjects, NewObjectThatCannotBeLocked) {
  int alive = 0;
  TNORVEXHandleObjects table(64, true);
  Tracked* first = new Tracked(&alive);
  table.AddObject(first, true);
  EXPECT_FALSE(table.LockObject(first, 0));  // held: not owned by a thread, a second enter waits
  table.ClearObject(first);  // frees number 1 but leaves its lock held
  Tracked* second = new Tracked(&alive);
  try {
    table.AddObject(second, true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot lock new handle object (1)");
  }
  EXPECT_EQ(second->Handle(), 1);  // still registered
  EXPECT_EQ(table.FindObject(1), second);
  EXPECT_TRUE(table.UnlockObject(second));   // the lock first took for number 1
  EXPECT_FALSE(table.UnlockObject(second));  // nothing held any more
  delete first;

  TNORVEXHandleObjects plain(64, false);
  Tracked* p = new Tracked(&alive);
  plain.AddObject(p, true);  // not lockable: acquiring is skipped
  EXPECT_FALSE(plain.LockObject(p, 0));
  EXPECT_FALSE(plain.UnlockObject(p));
}

TEST(HandleObjects, LockObjectAcrossThreads) {
  int alive = 0;
  TNORVEXHandleObjects table(4096, true);
  Tracked* object = new Tracked(&alive);
  table.AddObject(object);
  EXPECT_FALSE(table.UnlockObject(object));  // never locked
  ASSERT_TRUE(table.LockObject(object, 0));
  auto tryLock = [&] { return std::async(std::launch::async, [&] { return table.LockObject(object, 10); }).get(); };
  EXPECT_FALSE(tryLock());
  EXPECT_TRUE(table.UnlockObject(object));
  EXPECT_TRUE(tryLock());  // taken by the other thread, released here: the lock is not owned by a thread
  EXPECT_TRUE(table.UnlockObject(object));

  // Many threads creating and taking the locks of many objects at once.
  std::vector<Tracked*> objects;
  for (int i = 0; i < 200; ++i) {
    objects.push_back(new Tracked(&alive));
    table.AddObject(objects.back());
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = static_cast<size_t>(t); i < objects.size(); i += 8) {
          if (!table.LockObject(objects[i], NORVEX_INFINITE) || !table.UnlockObject(objects[i])) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // Removing with release gives the lock back.
  ASSERT_TRUE(table.LockObject(objects[0], 0));
  int32_t number = objects[0]->Handle();
  EXPECT_TRUE(table.RemoveObject(objects[0], true));
  Tracked* next = new Tracked(&alive);
  table.AddObject(next, true);
  EXPECT_EQ(next->Handle(), number);
  delete objects[0];
}

}  // namespace
}  // namespace norvex
