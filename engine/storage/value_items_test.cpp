/*
 * Checks the unpacking of value lists against messages built by hand. The fixture frames a body
 * and opens it for reading; one test compares the rebuilt buffer byte for byte, the other runs a
 * table of mismatched slots and items, expecting the same error and an empty object each time.
 */
#include "engine/storage/value_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/message_codec.h"

namespace norvex {
namespace {

using test::FrameReference;

class ValueItems : public ::testing::Test {
 protected:
  // A plain message of the body, opened for reading.
  void Open(TNORVEXMessageBuffer& m, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> bytes =
        FrameReference::RawFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, 1340, body, 0);
    m.Grow(static_cast<int64_t>(bytes.size()));
    std::memcpy(m.Data(), bytes.data(), bytes.size());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(m.BeginUnpack({}));
  }
  // Takes ints so that character literals and values above 127 can be mixed in one braced list
  // without narrowing errors.
  static std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
  }
  static void Item(std::vector<uint8_t>& body, const std::vector<uint8_t>& bytes) {
    FrameReference::AppendItem(body, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The 9-byte item of a BLOB: not-null byte, size, 4 bytes a client may fill with anything.
  static std::vector<uint8_t> BlobHead(int32_t size) {
    // The last four bytes are deliberately not zero: the test of the rebuilt buffer would show
    // them if Unpack failed to replace them with the BLOB's number.
    std::vector<uint8_t> head = Bytes({1, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef});
    std::memcpy(head.data() + 1, &size, 4);
    return head;
  }

  TNORVEXEngineManager engine;
};

TEST_F(ValueItems, PlacesAndBlobsAreRebuiltInOrder) {
  // Mixes the edge cases: a data size of 0 leaves just the not-null byte, and the second BLOB is
  // empty. The sizing pass asks for 9 + 17 + 5 + 17 + 7 = 55 bytes; the body has 58, the three
  // extra being the first BLOB's data.
  const std::vector<TNORVEXValueSlot> slots = {{false, 4}, {true, 0}, {false, 0}, {true, 0}, {false, 2}};
  std::vector<uint8_t> body;
  Item(body, Bytes({1, 0x78, 0x56, 0x34, 0x12}));
  Item(body, BlobHead(3));
  Item(body, Bytes({'a', 'b', 'c'}));
  Item(body, Bytes({0}));
  Item(body, BlobHead(0));
  // An empty BLOB still sends its data item, a bare length of zero; without it the next value
  // would be read as the BLOB's data.
  Item(body, {});
  Item(body, Bytes({1, 7, 8}));
  TNORVEXMessageBuffer m(engine);
  Open(m, body);
  TNORVEXValueItems values;
  values.Unpack(m, slots);
  // Nothing may be left over, or a reader continuing after the list would start at the wrong item.
  EXPECT_EQ(m.RemainingSize(), 0);
  // Written by hand from the layout: 5 + 9 + 1 + 9 + 3 bytes.
  const std::vector<uint8_t> expected = Bytes({1, 0x78, 0x56, 0x34, 0x12,              //
                                               1, 3,    0,    0,    0,    0, 0, 0, 0,  //
                                               0,                                      //
                                               1, 0,    0,    0,    0,    1, 0, 0, 0,  //
                                               1, 7,    8});
  EXPECT_EQ(values.Buffer(), expected);
  EXPECT_EQ(values.Offset(0), 0);
  EXPECT_EQ(values.Offset(1), 5);
  EXPECT_EQ(values.Offset(2), 14);
  EXPECT_EQ(values.Offset(3), 15);
  EXPECT_EQ(values.Offset(4), 24);
  ASSERT_EQ(values.BlobCount(), 2);
  EXPECT_EQ(values.Blob(0), Bytes({'a', 'b', 'c'}));
  EXPECT_TRUE(values.Blob(1).empty());
}

TEST_F(ValueItems, ItemsThatDoNotFitTheirPlaceAreRefused) {
  struct Case {
    const char* name;
    std::vector<TNORVEXValueSlot> slots;
    std::vector<std::vector<uint8_t>> items;
  };
  // The largest positive size passes the test for negatives, so it must be caught by the
  // comparison with the rest of the message before a vector of that size is made.
  std::vector<uint8_t> beyond = BlobHead(0);
  const int32_t huge = 0x7fffffff;
  std::memcpy(beyond.data() + 1, &huge, 4);
  // The cases fail at different stages. The narrow value needs 9 bytes where the body has 8, so
  // the sizing pass refuses it; the wide one needs 7 of 8 and fails only when its item is read. In
  // the last case the first slot alone exceeds the message.
  const std::vector<Case> cases = {
      {"narrower than 1 + data size", {{false, 4}}, {Bytes({1, 1, 2, 3})}},
      {"wider than 1 + data size", {{false, 2}}, {Bytes({1, 1, 2, 3})}},
      {"a BLOB head of 8 bytes", {{true, 0}}, {Bytes({1, 0, 0, 0, 0, 0, 0, 0}), {}}},
      {"a BLOB head of 10 bytes", {{true, 0}}, {Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}}},
      {"a negative BLOB size", {{true, 0}}, {BlobHead(-1), {}}},
      {"a BLOB shorter than its size", {{true, 0}}, {BlobHead(10), Bytes({1, 2, 3, 4, 5})}},
      {"a BLOB longer than its size", {{true, 0}}, {BlobHead(3), Bytes({1, 2, 3, 4, 5})}},
      {"a BLOB size beyond the message", {{true, 0}}, {beyond, Bytes({1})}},
      {"a BLOB without its data", {{true, 0}}, {BlobHead(0)}},
      {"a missing value", {{false, 1}, {false, 1}}, {Bytes({1, 9})}},
      {"a negative data size", {{false, -2}}, {Bytes({})}},
      {"places the message cannot hold", std::vector<TNORVEXValueSlot>(1024, {false, 1 << 30}), {Bytes({1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body;
    // Each item is framed with its true length, so what is wrong is its fit to the slot, not the
    // framing.
    for (const auto& item : c.items) Item(body, item);
    TNORVEXMessageBuffer m(engine);
    Open(m, body);
    TNORVEXValueItems values;
    EXPECT_EQ(test::ErrorOf([&] { values.Unpack(m, c.slots); }), NORVEX_UNCOMPRESS);
    // Matters most for cases refused in the second pass, where the buffer already had its full
    // size when the error was raised.
    EXPECT_TRUE(values.Buffer().empty());
    EXPECT_EQ(values.BlobCount(), 0);
  }
}

}  // namespace
}  // namespace norvex
