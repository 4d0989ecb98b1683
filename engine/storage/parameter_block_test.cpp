/*
 * Tests reading and writing of parameter blocks against message bodies assembled by hand, so that
 * a mistake made alike in reader and writer still shows. The helpers build definition records and
 * BLOB items at fixed byte positions; the fixture frames a body for reading or returns the body
 * that was packed. One test carries a string and a BLOB through both directions, another reads
 * each permitted type up to the area limit. The remaining tests cover refused input, which must
 * leave the block empty or the message position unmoved, and the write without a value area.
 */
#include "engine/storage/parameter_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/message_codec.h"

namespace norvex {
namespace {

using test::FrameReference;

// A definition record of 768 bytes written by hand at the record's byte offsets: number at 0, the name with
// its length byte at 2, native type at 164, subtype at 165, data size at 169, offset at 172.
std::vector<uint8_t> DefinitionRecord(uint16_t number, std::string_view name, uint8_t type, uint16_t size,
                                      uint16_t offset = 0, uint8_t subType = 0) {
  // Bytes not set below stay zero. The tests compare whole records with packed ones, so the writer
  // has to leave those bytes zero as well.
  std::vector<uint8_t> record(768, 0);
  std::memcpy(record.data(), &number, 2);
  record[2] = static_cast<uint8_t>(name.size());
  // The name starts at byte 3 and the type sits at 164, so a name may have at most 161 bytes.
  std::memcpy(record.data() + 3, name.data(), name.size());
  record[164] = type;
  record[165] = subType;
  std::memcpy(record.data() + 169, &size, 2);
  std::memcpy(record.data() + 172, &offset, 2);
  return record;
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The 9-byte item of a BLOB value: not-null byte, size, then 4 bytes of the sender's choice.
std::vector<uint8_t> BlobHead(uint8_t notNull, int32_t size, uint32_t spare = 0) {
  std::vector<uint8_t> head(9, 0);
  head[0] = notNull;
  // Copied in the machine's byte order; the expected area further down has 1000 as e8 03 00 00,
  // low byte first.
  std::memcpy(head.data() + 1, &size, 4);
  std::memcpy(head.data() + 5, &spare, 4);
  return head;
}

class ParameterBlock : public ::testing::Test {
 protected:
  // A plain message of the body, opened for reading.
  void Open(TNORVEXMessageBuffer& m, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> bytes =
        FrameReference::RawFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, 810, body, 0);
    m.Grow(static_cast<int64_t>(bytes.size()));
    std::memcpy(m.Data(), bytes.data(), bytes.size());
    // A failed ASSERT returns from Open alone; the calling test is marked as failed but runs on.
    ASSERT_TRUE(m.BeginUnpack({}));
  }
  // The body that PackParameters writes into a fresh message.
  std::vector<uint8_t> Packed(const std::vector<TNORVEXFieldDefinition>& definitions,
                              const std::vector<uint8_t>& values,
                              const std::vector<std::string_view>& blobs) {
    TNORVEXMessageBuffer m(engine);
    m.BeginPack(1251);
    PackParameters(m, definitions, values, blobs);
    // Position marks the end of what was packed, and skipping the header leaves just the items.
    return std::vector<uint8_t>(m.Data() + NORVEX_MESSAGE_HEADER_SIZE, m.Data() + m.Position());
  }

  // Each message buffer is built on this engine. The buffers are locals of the test bodies and
  // helpers, so they are gone before the fixture destroys it.
  TNORVEXEngineManager engine;
};

// A string and a 1,000-byte BLOB: the count, two definitions, the string's not-null byte and value, the
// BLOB's 9-byte item and its bytes.
TEST_F(ParameterBlock, StringAndBlobTravelItemByItem) {
  const std::string blob = [] {
    std::string bytes(1000, '\0');
    // Neighbouring bytes differ, so a shifted copy shows, and the pattern contains zero bytes (the
    // first at index 219, where 219 * 7 + 3 is 1536), so a copy that stops at a zero byte shows
    // too.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
  }();
  FrameReference::Body body;
  body.U16(2);
  // The peer's offsets and the BLOB's data size are of no account.
  body.Raw(DefinitionRecord(1, "Name", 1, 6, 999)).Raw(DefinitionRecord(2, "Picture", 3, 1234, 5, 26));
  body.Raw({1, 'H', 'e', 'l', 'l', 'o', 0});
  body.Raw(BlobHead(1, 1000, 0xdeadbeef)).Raw(Bytes(blob));
  TNORVEXMessageBuffer m(engine);
  Open(m, body.Data);
  TNORVEXParameterBlock block;
  UnpackParameters(m, block);
  EXPECT_EQ(m.RemainingSize(), 0);
  ASSERT_EQ(block.Count(), 2);
  EXPECT_EQ(block.Definitions[0].FieldName, "Name");
  EXPECT_EQ(block.Definitions[0].Offset, 0);
  EXPECT_EQ(block.Definitions[0].DataSize, 6);
  EXPECT_EQ(block.Definitions[1].FieldName, "Picture");
  EXPECT_EQ(block.Definitions[1].SubType, 26);
  // The string takes 1 + 6 bytes, so the BLOB starts at 7 and not at the 5 its record carried.
  EXPECT_EQ(block.Definitions[1].Offset, 7);
  EXPECT_EQ(block.Definitions[1].DataSize, 8);
  // Seven bytes of string slot, then the BLOB slot: not-null byte, size 1000, and number 0 in
  // place of the sender's 0xdeadbeef.
  const std::vector<uint8_t> area = {1, 'H', 'e', 'l', 'l', 'o', 0, 1, 0xe8, 0x03, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(block.Buffer, area);
  ASSERT_EQ(block.Blobs.size(), 1u);
  EXPECT_EQ(block.Blobs[0], Bytes(blob));

  // Sent back, the BLOB slot's last 4 bytes go out as zero and its bytes follow.
  const std::vector<uint8_t> sent =
      Packed(block.Definitions, block.Buffer, {std::string_view(blob.data(), blob.size())});
  const auto items = FrameReference::SplitItems(sent);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 2);
  EXPECT_EQ(items[1], DefinitionRecord(1, "Name", 1, 6, 0));
  // The record goes back with the size 8 and offset 7 assigned while reading, not the 1234 and 5
  // received.
  EXPECT_EQ(items[2], DefinitionRecord(2, "Picture", 3, 8, 7, 26));
  EXPECT_EQ(items[3], std::vector<uint8_t>({1, 'H', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(items[4], BlobHead(1, 1000));
  EXPECT_EQ(items[5], Bytes(blob));
  // Each of the six items adds 4 bytes of length, which gives 2,578 bytes in all.
  EXPECT_EQ(sent.size(), 2u + 4 + 2 * (4 + 768) + (4 + 7) + (4 + 9) + (4 + 1000));
}

// Every native type at its size, a null string without a zero byte and a value area of exactly 65,535 bytes
// are read.
TEST_F(ParameterBlock, EveryTypeAtItsSizeIsRead) {
  struct Type {
    uint8_t Native;
    uint16_t Size;
  };
  // Sizes that may vary appear at their edges: a string at 1 and 513, bytes at 0.
  const std::vector<Type> types = {{1, 1}, {1, 513}, {2, 4},  {4, 2},  {5, 2},  {6, 4},    {7, 8}, {8, 34},
                                   {9, 0}, {9, 17},  {10, 4}, {11, 8}, {12, 2}, {15, 300}, {18, 8}};
  FrameReference::Body body;
  body.U16(static_cast<uint16_t>(types.size() + 2));
  uint16_t number = 1;
  for (const Type& t : types) body.Raw(DefinitionRecord(number++, "p", t.Native, t.Size));
  body.Raw(DefinitionRecord(number++, "Null", 1, 4));
  int32_t area = 0;
  for (const Type& t : types) area += 1 + t.Size;
  area += 5;
  // The 15 types take 922 bytes and the null string 5, so rest is 65535 - 927 - 1 = 64607 and the
  // last slot ends exactly at the limit.
  const auto rest = static_cast<uint16_t>(65535 - area - 1);
  body.Raw(DefinitionRecord(number++, "Rest", 9, rest));
  for (const Type& t : types) {
    std::vector<uint8_t> item(1u + t.Size, 0);  // a string of zero bytes holds its terminator
    body.Raw(item);
  }
  // The not-null byte is 0, so the missing zero byte in the text is not looked for.
  body.Raw({0, 'a', 'b', 'c', 'd'});
  body.Raw(std::vector<uint8_t>(1u + rest, 0x5a));
  TNORVEXMessageBuffer m(engine);
  Open(m, body.Data);
  TNORVEXParameterBlock block;
  UnpackParameters(m, block);
  EXPECT_EQ(block.Count(), types.size() + 2);
  EXPECT_EQ(block.Buffer.size(), 65535u);
  EXPECT_EQ(block.Definitions.back().Offset, 65535 - 1 - rest);
}

// Blocks a peer must not send: each is refused with its code and leaves the block empty.
TEST_F(ParameterBlock, MalformedBlocksAreRefused) {
  struct Case {
    const char* Name;
    uint16_t Code;
    std::function<void(FrameReference::Body&)> Write;
  };
  const std::vector<Case> cases = {
      {"more than 1024 parameters", NORVEX_REMOTEINVREQUEST,
       [](FrameReference::Body& b) {
         // All 1025 definitions and values are present, so it is the count that is refused and not
         // a short message.
         b.U16(1025);
         for (int i = 0; i < 1025; ++i) b.Raw(DefinitionRecord(1, "p", 4, 2));
         for (int i = 0; i < 1025; ++i) b.Raw({1, 1, 0});
       }},
      {"a count of another width", NORVEX_UNCOMPRESS, [](FrameReference::Body& b) { b.I32(1); }},
      {"a 32-bit integer of size 1", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 6, 1)).Raw({1, 7});
       }},
      {"a string of size 0", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) { b.U16(1).Raw(DefinitionRecord(1, "p", 1, 0)).Raw({0}); }},
      {"a string past 513 bytes", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         // The item has the matching 1 + 514 bytes, which leaves the string limit as the sole
         // reason to refuse.
         b.U16(1).Raw(DefinitionRecord(1, "p", 1, 514)).Raw(std::vector<uint8_t>(515, 0));
       }},
      {"a native type no parameter has", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 13, 4)).Raw({1, 0, 0, 0, 0});
       }},
      {"a string without a zero byte", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 1, 3)).Raw({1, 'a', 'b', 'c'});
       }},
      {"a value area of 70,000 bytes", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         // The first slot takes 35,001 bytes and fits; the second brings the total to 70,000. Both
         // value items have the right width.
         b.U16(2).Raw(DefinitionRecord(1, "a", 9, 35000)).Raw(DefinitionRecord(2, "b", 9, 34998));
         b.Raw(std::vector<uint8_t>(35001, 0)).Raw(std::vector<uint8_t>(34999, 0));
       }},
      {"a value item of another width", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 6, 4)).Raw({1, 0, 0, 0});
       }},
      {"a BLOB item of 8 bytes", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 3, 8)).Raw({1, 0, 0, 0, 0, 0, 0, 0}).Raw({});
       }},
      {"BLOB bytes of another size than stated", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 3, 8)).Raw(BlobHead(1, 5)).Raw(Bytes("abc"));
       }},
      {"a negative BLOB size", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         b.U16(1).Raw(DefinitionRecord(1, "p", 3, 8)).Raw(BlobHead(1, -1)).Raw({});
       }},
      {"fewer definitions than counted", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         // Three definitions need 2,316 bytes but 779 follow the count, so the block is refused
         // before a definition is read.
         b.U16(3).Raw(DefinitionRecord(1, "p", 4, 2)).Raw({1, 1, 0});
       }},
      {"a definition of another width", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         // The 778 bytes after the count satisfy the minimum of 772, so the refusal comes from
         // reading the record itself.
         b.U16(1).Raw(std::vector<uint8_t>(767, 0)).Raw({1, 1, 0});
       }},
      {"values missing", NORVEX_UNCOMPRESS,
       [](FrameReference::Body& b) {
         // Both definitions are read; the refusal comes when the second value is missing.
         b.U16(2).Raw(DefinitionRecord(1, "p", 4, 2)).Raw(DefinitionRecord(2, "q", 4, 2)).Raw({1, 1, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FrameReference::Body body;
    c.Write(body);
    TNORVEXMessageBuffer m(engine);
    Open(m, body.Data);
    TNORVEXParameterBlock block;
    // Filled beforehand, so the checks below show that a refused read also drops what the block
    // held before.
    block.Buffer = {1, 2, 3};
    try {
      UnpackParameters(m, block);
      // Reached when nothing was thrown; it records the failure and lets the other cases run.
      ADD_FAILURE() << "read";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, c.Code);
    }
    EXPECT_EQ(block.Count(), 0);
    EXPECT_TRUE(block.Buffer.empty());
    EXPECT_TRUE(block.Blobs.empty());
  }
}

// Without a value area only a count of 0 goes out.
TEST_F(ParameterBlock, NoValueAreaSendsCountZero) {
  TNORVEXFieldDefinition integer;
  integer.DataType = 6;
  integer.DataSize = 4;
  // The definition is valid, yet it is not sent: the empty value area decides before definitions
  // are looked at.
  const auto items = FrameReference::SplitItems(Packed({integer}, {}, {}));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(FrameReference::Value<uint16_t>(items[0]), 0);
}

// A buffer whose definitions do not describe it is not sent: nothing is written.
TEST_F(ParameterBlock, InconsistentBuffersAreNotSent) {
  TNORVEXFieldDefinition integer;
  integer.DataType = 6;
  integer.DataSize = 4;
  TNORVEXFieldDefinition beyond = integer;
  // The slot would need bytes 2 to 6 of an area of 5.
  beyond.Offset = 2;
  TNORVEXFieldDefinition narrow = integer;
  narrow.DataSize = 1;
  TNORVEXFieldDefinition blob;
  blob.DataType = 3;
  blob.DataSize = 8;
  struct Case {
    const char* Name;
    std::vector<TNORVEXFieldDefinition> Definitions;
    size_t AreaSize;
  };
  // Each case breaks one rule. The BLOB's 9 bytes fit its area, so the missing bytes refuse it,
  // and the 1025 integers each pass alone at offset 0.
  const std::vector<Case> cases = {
      {"a slot past the area", {beyond}, 5},
      {"an integer of size 1", {narrow}, 5},
      {"a BLOB without bytes", {blob}, 9},
      {"more than 1024 parameters", std::vector<TNORVEXFieldDefinition>(1025, integer), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TNORVEXMessageBuffer m(engine);
    m.BeginPack(1251);
    const int32_t start = m.Position();
    try {
      // The area is not empty, since an empty one would write a count of 0 and skip the checks.
      PackParameters(m, c.Definitions, std::vector<uint8_t>(c.AreaSize, 1), {});
      ADD_FAILURE() << "sent";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_UNCOMPRESS);
    }
    // An unmoved position shows that the checks ran ahead of the first write, count included.
    EXPECT_EQ(m.Position(), start);
  }
}

}  // namespace
}  // namespace norvex
