/*
 * Checks contents, order and ownership of the list and the stack with objects that count
 * themselves. Each tracked object raises a counter in the fixture when built and lowers it when
 * destroyed, so the counter shows at any point what has been freed. The framework builds a new
 * fixture for each test, so counting starts at 0. Inner blocks end a container's life before the
 * final count is checked.
 */
#include "engine/foundation/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

// An object that counts how many of its kind are alive and carries a value to sort by.
class TTracked : public TNORVEXBaseObject {
 public:
  TTracked(int* alive, int value = 0) : FAlive(alive), FValue(value) { ++*FAlive; }
  ~TTracked() override { --*FAlive; }
  int Value() const { return FValue; }

 private:
  // Not owned: the counter must outlive the object, whose destructor writes through this pointer.
  int* FAlive;
  int FValue;
};

// The cast is unchecked, so the argument must be a non-null TTracked.
int ValueOf(TNORVEXBaseObject* o) { return static_cast<TTracked*>(o)->Value(); }

// Null entries appear as -1, which no test uses as an object's value.
std::vector<int> Values(const TNORVEXObjectList& list) {
  std::vector<int> values;
  for (int32_t i = 0; i < list.Count(); ++i) values.push_back(list.GetObject(i) ? ValueOf(list.GetObject(i)) : -1);
  return values;
}

// A list of `count` tracked objects valued 0, 1, 2, ...
class ObjectListTest : public ::testing::Test {
 protected:
  // Objects are handed over with no other owner, so the list passed in has to be an owning one.
  // Values restart at 0 on each call.
  void Fill(TNORVEXObjectList& list, int count) {
    for (int i = 0; i < count; ++i) list.Add(new TTracked(&alive, i));
  }
  int alive = 0;
};

TEST_F(ObjectListTest, OwningListFreesWhatItDrops) {
  {
    TNORVEXObjectList list(true);
    Fill(list, 3);
    list.Delete(1);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 2}));
    // The list has given the object up, so the unique_ptr becomes its owner.
    std::unique_ptr<TNORVEXBaseObject> first(list.Extract(0));
    EXPECT_EQ(alive, 2);  // extracted, not freed
    EXPECT_EQ(Values(list), (std::vector<int>{2}));
    // The object valued 2 is the last one listed; after it is freed, only the extracted one is
    // alive.
    EXPECT_TRUE(list.Remove(list.First()));
    EXPECT_EQ(alive, 1);
    EXPECT_FALSE(list.Remove(first.get()));
    EXPECT_EQ(list.Find(first.get()), -1);
    // Gives the destructor something to free: three objects are alive here, two in the list and
    // one in the unique_ptr.
    Fill(list, 2);
  }
  EXPECT_EQ(alive, 0);  // the destructor freed what was left, the test freed what it extracted
}

TEST_F(ObjectListTest, NonOwningListFreesNothing) {
  // Declared outside the block so that the objects outlive the list, and the count afterwards
  // shows that the list freed none.
  std::vector<std::unique_ptr<TTracked>> owned;
  {
    TNORVEXObjectList list(false);
    for (int i = 0; i < 3; ++i) {
      owned.push_back(std::make_unique<TTracked>(&alive, i));
      list.Add(owned.back().get());
    }
    list.Delete(0);
    list.SetCount(0);
  }
  EXPECT_EQ(alive, 3);
}

TEST_F(ObjectListTest, SetCountShrinksAndGrows) {
  TNORVEXObjectList list(true);
  Fill(list, 3);
  list.SetCount(1);
  EXPECT_EQ(alive, 1);
  list.SetCount(5);
  EXPECT_EQ(Values(list), (std::vector<int>{0, -1, -1, -1, -1}));
  // The list has five entries here, so a null from Last does not by itself mean that it is empty.
  EXPECT_EQ(list.Last(), nullptr);
  list.Clear();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
}

TEST_F(ObjectListTest, ExchangeMovesAnEntry) {
  // The first two rows tell a move from a swap: swapping entries 0 and 2 would give {2, 1, 0} for
  // both.
  struct Case { int32_t from, to; std::vector<int> result; };
  const Case cases[] = {
      {0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}, {0, 1, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    TNORVEXObjectList list(true);
    Fill(list, 3);
    list.Exchange(c.from, c.to);
    EXPECT_EQ(Values(list), c.result);
  }
  EXPECT_EQ(alive, 0);
}

TEST_F(ObjectListTest, InsertAndBadIndices) {
  TNORVEXObjectList list(true);
  Fill(list, 2);
  list.Insert(1, new TTracked(&alive, 7));
  // Index 3 equals the count at this point, so this insertion appends.
  list.Insert(3, new TTracked(&alive, 8));
  list.Insert(0, new TTracked(&alive, 9));
  EXPECT_EQ(Values(list), (std::vector<int>{9, 0, 7, 1, 8}));
  EXPECT_THROW(list.Delete(5), Exception);
  EXPECT_THROW(list.Extract(-1), Exception);
  EXPECT_THROW(list.Exchange(0, 5), Exception);
  // A rejected object stays with the caller. This one has automatic storage, so it is cleaned up
  // here although Insert throws, and the list must not hold it.
  TTracked stray(&alive);
  EXPECT_THROW(list.Insert(6, &stray), Exception);
  EXPECT_EQ(list.Count(), 5);
}

TEST_F(ObjectListTest, CapacityGrowsInBlocks) {
  TNORVEXObjectList list(true);
  EXPECT_EQ(list.Capacity(), 0);
  Fill(list, 256);
  EXPECT_EQ(list.Capacity(), 256);
  // 256 entries fill the first block exactly; the next one brings in a second.
  list.Add(new TTracked(&alive, 256));
  EXPECT_EQ(list.Capacity(), 512);
  list.SetCount(1);
  EXPECT_EQ(list.Capacity(), 512);  // never shrinks
}

TEST_F(ObjectListTest, SortAgreesWithStdSort) {
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  // Returns exactly -1, 0 or 1, because the sort tests for those values and not for the sign.
  const auto compare = [](TNORVEXBaseObject* a, TNORVEXBaseObject* b) -> int32_t {
    return ValueOf(a) < ValueOf(b) ? -1 : ValueOf(a) > ValueOf(b) ? 1 : 0;
  };
  for (int size : {0, 1, 2, 3, 10, 257, 1000}) {
    SCOPED_TRACE(size);
    TNORVEXObjectList list(true);
    std::vector<int> expected;
    for (int i = 0; i < size; ++i) {
      int value = static_cast<int>(random() % 50);  // many duplicates
      expected.push_back(value);
      list.Add(new TTracked(&alive, value));
    }
    std::sort(expected.begin(), expected.end());
    list.Sort(compare);
    // Only values are compared, so the order among equal objects, which the sort does not keep,
    // cannot fail the test.
    EXPECT_EQ(Values(list), expected);
  }
  EXPECT_EQ(alive, 0);
}

TEST_F(ObjectListTest, AssignSharesReferences) {
  TNORVEXObjectList owner(true);
  Fill(owner, 3);
  TNORVEXObjectList view(false);
  view.Assign(owner);
  EXPECT_EQ(Values(view), Values(owner));
  EXPECT_EQ(view.GetObject(2), owner.GetObject(2));

  // Two owners of one object would free it twice.
  TNORVEXObjectList other(true);
  Fill(other, 1);
  EXPECT_THROW(other.Assign(owner), Exception);
  // The refusal comes before the list is cleared, so its own object is still there.
  EXPECT_EQ(other.Count(), 1);

  // An owning list may take over the objects of a list that does not own them.
  TNORVEXObjectList source(false);
  // Nobody owns this object until the assignment below puts it into an owning list.
  source.Add(new TTracked(&alive, 42));
  other.Assign(source);
  EXPECT_EQ(Values(other), (std::vector<int>{42}));
  EXPECT_EQ(alive, 4);  // the object that `other` held before was freed by its Clear
}

class ObjectStackTest : public ::testing::Test {
 protected:
  int alive = 0;
};

TEST_F(ObjectStackTest, PushPopPeek) {
  TNORVEXObjectStack stack;
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.Peek(), nullptr);
  // These objects have automatic storage, so all must be popped before the stack is destroyed, or
  // it would delete them.
  TTracked a(&alive, 1), b(&alive, 2), c(&alive, 3);
  stack.Push(&a);
  stack.Push({&b, &c});
  EXPECT_EQ(stack.Count(), 3);
  EXPECT_EQ(stack.Peek(), &c);
  EXPECT_EQ(stack.Pop(), &c);
  EXPECT_EQ(stack.Pop(), &b);
  EXPECT_EQ(stack.Pop(), &a);
  EXPECT_EQ(stack.Pop(), nullptr);
  EXPECT_EQ(stack.Count(), 0);
}

TEST_F(ObjectStackTest, FreesWhatIsLeft) {
  {
    TNORVEXObjectStack stack;
    for (int i = 0; i < 300; ++i) stack.Push(new TTracked(&alive, i));
    EXPECT_EQ(stack.Capacity(), 512);
    // A popped object is the caller's to free; the other 299 are left to FreeObjects.
    delete stack.Pop();
    stack.FreeObjects();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(stack.Count(), 0);
    // The stack can be used again after FreeObjects; these two are left for its destructor.
    stack.Push({new TTracked(&alive), new TTracked(&alive)});
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace norvex
